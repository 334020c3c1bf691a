"""`vok config init` on a pseudo-terminal: the secret is read without echo,
and echo is back on after the answer and after Ctrl-C. Each answer is
written only once its prompt is on the screen (and, for the secret, once
echo is off), as a person would type it."""

import fcntl
import json
import os
import select
import signal
import subprocess
import termios
import time

import cloud_fixture
import harness
from config_init_fixture import AK, SECRET, listing, ws

DEADLINE_S = 20


class Terminal:
    def __init__(self, test, argv, env):
        self.test = test
        self.master, self.slave = os.openpty()
        slave = self.slave

        def own_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     preexec_fn=own_terminal, close_fds=True)
        self.screen = b""

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def read_some(self, timeout):
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # the other side is gone
            return False
        self.screen += data
        return bool(data)

    def expect(self, text):
        want = text.encode()
        end = time.monotonic() + DEADLINE_S
        while want not in self.screen:
            if time.monotonic() > end:
                self.test.fail(f"no {text!r} on the screen: {self.screen.decode(errors='replace')!r}")
            self.read_some(0.1)
        return self.screen

    def wait_echo(self, on):
        end = time.monotonic() + DEADLINE_S
        while self.echo_on() != on:
            if time.monotonic() > end:
                self.test.fail(f"echo never turned {'on' if on else 'off'}")
            time.sleep(0.01)

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self):
        end = time.monotonic() + DEADLINE_S
        while self.proc.poll() is None and time.monotonic() < end:
            self.read_some(0.1)
        while self.read_some(0.05):
            pass
        return self.proc.wait(timeout=DEADLINE_S)


class ConfigInitTerminalTest(cloud_fixture.CloudTestCase):
    def start(self):
        env = self.env({"VOK_PROTOCOL": "http", "VOK_ENDPOINT_ZORVEL": self.host})
        t = Terminal(self, [harness.VOK, "config", "init"], env)
        self.addCleanup(t.close)
        return t

    def config(self):
        path = os.path.join(self.config_dir, "config.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)["profiles"]

    def test_secret_without_echo(self):
        self.script("GET /api/v1/workspaces", listing([ws("w-1", "one"), ws("w-2", "two")], total=2))
        t = self.start()
        t.expect("  AccessKey ID: ")
        self.assertTrue(t.echo_on())
        t.type(AK + "\n")
        t.expect("  AccessKey Secret: ")
        t.wait_echo(False)
        t.type(SECRET + "\n")
        screen = t.expect("  Region: ")
        # Echo is back, and the prompter ended the secret's line itself.
        self.assertTrue(t.echo_on())
        self.assertIn(b"  AccessKey Secret: \r\n\r\n[2/4] Region", screen)
        t.type("1\n")
        t.expect("[w-1]: ")
        t.type("2\n")
        self.assertEqual(t.finish(), 0, t.screen)
        self.assertIn(AK.encode(), t.screen)  # typed with echo on: shown
        self.assertNotIn(SECRET.encode(), t.screen)
        self.assertIn(b"  workspace_id  w-2  (two)", t.screen)
        self.assertEqual(self.config(), {"default": {"access_key_id": AK, "access_key_secret": SECRET,
                                                     "region": "zn-east-1", "workspace_id": "w-2"}})

    def test_ctrl_c_at_the_secret_restores_echo(self):
        t = self.start()
        t.expect("  AccessKey ID: ")
        t.type(AK + "\n")
        t.expect("  AccessKey Secret: ")
        t.wait_echo(False)
        t.type("half-typed\x03")
        code = t.finish()
        self.assertEqual(code, -signal.SIGINT, t.screen)  # ended as an interrupted run
        self.assertTrue(t.echo_on())
        self.assertNotIn(b"half-typed", t.screen)
        self.assertIsNone(self.config())
        self.assertEqual(self.requests(), [])
