"""Runs the built vok as a user would, for the end-to-end tests.

Each test gets a fresh temporary HOME and VOK_CONFIG_DIR and an environment
cleared of everything but PATH (and the sanitizer switches), with the
instance-metadata lookup disabled, so no test can see the developer's own
~/.vok or credentials. The binary comes from VOK_BIN, which CTest sets.

    class MyTest(harness.VokTestCase):
        def test_something(self):
            r = self.vok("config", "list", "-o", "json")
            self.assertEqual(r.code, 0)
"""

import json
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import time
import tty
import unittest

VOK = os.environ.get("VOK_BIN", "")

# Passed through so that a sanitizer report fails the test loudly.
_KEPT = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


class Result:
    def __init__(self, code, out, err):
        self.code = code
        self.out = out
        self.err = err

    def __repr__(self):
        return f"Result(code={self.code}, out={self.out!r}, err={self.err!r})"

    def json_err(self):
        """The error report on stderr, which must be exactly one JSON line."""
        lines = self.err.splitlines()
        if len(lines) != 1 or not self.err.endswith("\n"):
            raise AssertionError(f"want one JSON line on stderr, got {self.err!r}")
        return json.loads(lines[0])


def follow_until(argv, env, cwd, until, terminal=False, timeout=30):
    """Runs a follower with its standard output on a pipe, or on a
    pseudo-terminal in raw mode (so the line discipline translates no byte),
    reads that output until it holds the bytes `until` (or `timeout` passes),
    then interrupts it. Standard error is a pipe either way. Returns (exit
    code, output bytes, error bytes)."""
    master = slave = None
    if terminal:
        master, slave = pty.openpty()
        tty.setraw(slave)
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave if terminal else subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env, cwd=cwd)
    if terminal:
        os.close(slave)
    fd = master if terminal else p.stdout.fileno()
    out = b""

    def read_some(wait):
        nonlocal out
        if not select.select([fd], [], [], wait)[0]:
            return False
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal's other side is gone
            return False
        out += chunk
        return bool(chunk)
    try:
        deadline = time.monotonic() + timeout
        while until not in out and time.monotonic() < deadline:
            read_some(0.1)
        p.send_signal(signal.SIGINT)
        if terminal:
            _, err = p.communicate(timeout=timeout)
            while read_some(0.2):
                pass
        else:
            rest, err = p.communicate(timeout=timeout)
            out += rest
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
        if master is not None:
            os.close(master)
    return p.returncode, out, err


class VokTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        if not VOK or not os.access(VOK, os.X_OK):
            self.fail(f"VOK_BIN does not name the built vok: {VOK!r}")
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        self.config_dir = os.path.join(self.tmp, "config")
        os.mkdir(self.home)
        os.mkdir(self.config_dir)

    def env(self, extra=None):
        env = {
            # The directory of the binary comes first, so scripts that call
            # "vok" (the completion scripts) find this one.
            "PATH": os.path.dirname(VOK) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "VOK_CONFIG_DIR": self.config_dir,
            "ZENTA_CLOUD_HVX_METADATA_DISABLED": "true",
        }
        for k in _KEPT:
            if k in os.environ:
                env[k] = os.environ[k]
        env.update(extra or {})
        return env

    def vok(self, *args, stdin=None, env=None, timeout=60):
        """Runs vok with `args`; `stdin` is text, bytes or None (no input)."""
        return self.run_cmd([VOK, *args], stdin=stdin, env=env, timeout=timeout)

    def run_cmd(self, argv, stdin=None, env=None, timeout=60):
        p = subprocess.run(
            argv,
            input=stdin if isinstance(stdin, bytes) else (stdin or "").encode(),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=self.env(env),
            cwd=self.tmp,
            timeout=timeout,
        )
        return Result(p.returncode, p.stdout.decode(), p.stderr.decode())

    def write_config(self, text):
        """config.json as vok writes it: the user's alone (0600)."""
        path = os.path.join(self.config_dir, "config.json")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        return path

    def files(self):
        """Every file under the temporary home and configuration directory."""
        found = []
        for root in (self.home, self.config_dir):
            for d, _, names in os.walk(root):
                found += [os.path.relpath(os.path.join(d, n), self.tmp) for n in names]
        return sorted(found)

    def has_command(self, *path):
        """Whether `vok <path...> --help` lists the command (it is available)."""
        *parent, name = path
        r = self.vok(*parent, "--help")
        return any(line.startswith("  " + name + " ") for line in r.out.splitlines())
