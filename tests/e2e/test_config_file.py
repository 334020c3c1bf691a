"""config.json with hostile content and killed writers: what every rewrite
keeps, what it refuses, that no read hangs or grows without bound, and that
a kill never leaves the file partial nor its temporary file behind (an
interrupt or terminate signal not even for the next write to remove)."""

import json
import os
import random
import signal
import stat
import subprocess
import time
import unittest

import harness

REFUSAL = (" holds invalid UTF-8 or a lone surrogate escape, which a rewrite would change; "
           "nothing was written (fix it in the file, or set it again)\n")


class ConfigFileTest(harness.VokTestCase):
    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def read_bytes(self, path=None):
        with open(path or self.config_path(), "rb") as f:
            return f.read()

    def stored(self):
        return json.loads(self.read_bytes())

    def temporaries(self):
        return sorted(n for n in os.listdir(self.config_dir) if n.startswith("config.json.tmp"))

    # ---- killed writers ------------------------------------------------------

    def write_big_config(self):
        # More than a megabyte, so that a signal often lands in the write.
        big = {"profiles": {"default": {"region": "r0"},
                            "bulk": {f"k{i}": "x" * 1000 for i in range(1500)}}}
        self.write_config(json.dumps(big))

    def signal_a_writer(self, region, sig, earliest, latest):
        """Starts `config set region <region>` and sends it `sig` at a random
        moment between `earliest` and `latest` seconds, or as soon as its
        temporary file is there; returns its exit code."""
        p = subprocess.Popen([harness.VOK, "config", "set", "region", region],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=self.env(), cwd=self.tmp)
        deadline = time.monotonic() + random.uniform(earliest, latest)
        while time.monotonic() < deadline and p.poll() is None and not self.temporaries():
            time.sleep(0.0005)
        p.send_signal(sig)
        return p.wait()

    def test_killed_writers_leave_the_file_whole_and_no_temporaries(self):
        self.write_big_config()
        seen = {"r0"}
        for n in range(1, 9):
            self.signal_a_writer(f"r{n}", signal.SIGKILL, 0.2, 3.0)
            stored = self.stored()  # whole: the old file or the new one
            self.assertIn(stored["profiles"]["default"]["region"], {f"r{n}"} | seen)
            self.assertEqual(len(stored["profiles"]["bulk"]), 1500)
            seen.add(f"r{n}")
        r = self.vok("config", "set", "region", "last", timeout=240)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.temporaries(), [])
        self.assertEqual(self.stored()["profiles"]["default"]["region"], "last")

    def test_interrupted_writers_remove_their_temporary_file(self):
        self.write_big_config()
        for n in range(40):
            sig = (signal.SIGINT, signal.SIGTERM)[n % 2]
            code = self.signal_a_writer(f"r{n}", sig, 0.0, 1.5)
            self.assertIn(code, (0, -sig), n)  # done before the signal came, or ended by it
            self.assertEqual(self.temporaries(), [], (n, sig))
            self.assertEqual(len(self.stored()["profiles"]["bulk"]), 1500)

    # ---- what a rewrite keeps and refuses ----------------------------------

    def test_misspelled_top_level_key_is_kept_and_warned_of(self):
        misspelled = b'{"Profiles":{"default":{"access_key_secret":"S"}}}'
        self.write_config(misspelled.decode())
        warning = f'[warn] {self.config_path()}: unknown key "Profiles" is ignored\n'
        r = self.vok("config", "set", "region", "x")
        self.assertEqual((r.code, r.out, r.err), (0, "Set region in profile 'default'.\n", warning))
        self.assertEqual(self.read_bytes(), (
            b'{\n'
            b'  "profiles": {\n'
            b'    "default": {\n'
            b'      "region": "x"\n'
            b'    }\n'
            b'  },\n'
            b'  "defaults": {},\n'
            b'  "Profiles": {"default":{"access_key_secret":"S"}}\n'
            b'}\n'))
        r = self.vok("-o", "json", "config", "list")
        self.assertEqual((r.code, r.out, r.err), (0, '{\n  "region": "x"\n}\n', warning))

    def test_stored_texts_a_rewrite_would_change_refuse_the_write(self):
        cases = [  # file bytes, what the error names
            (b'{"profiles":{"default":{"access_key_secret":"S\xff"}}}',
             '"access_key_secret" in profile "default"'),
            (b'{"profiles":{"default":{},"prod":{"access_key_secret":"\\ud800"}}}',
             '"access_key_secret" in profile "prod"'),
        ]
        for content, named in cases:
            with open(self.config_path(), "wb") as f:
                f.write(content)
            os.chmod(self.config_path(), 0o600)
            r = self.vok("config", "set", "region", "x")
            self.assertEqual((r.code, r.out), (4, ""), content)
            self.assertEqual(r.err, f"Error: {self.config_path()}: the value of {named}{REFUSAL}")
            self.assertEqual(self.read_bytes(), content)
            self.assertEqual(self.temporaries(), [])

    def test_value_not_utf8_on_the_command_line_is_bad_input(self):
        # A str argument with a surrogate escape reaches the program as the raw byte.
        r = self.vok("config", "set", "access_key_secret", "S\udcffS")
        self.assertEqual((r.code, r.out, r.err),
                         (2, "", 'Error: the value of "access_key_secret" is not valid UTF-8\n'))
        self.assertEqual(self.files(), [])

    def test_symlinked_config_is_written_through(self):
        real = os.path.join(self.tmp, "dotfiles")
        os.mkdir(real)
        with open(os.path.join(real, "vok.json"), "w") as f:
            f.write('{"profiles": {"default": {"access_key_id": "A"}}}')
        os.symlink("../dotfiles/vok.json", self.config_path())
        r = self.vok("config", "set", "region", "x")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(os.readlink(self.config_path()), "../dotfiles/vok.json")
        self.assertEqual(self.stored()["profiles"]["default"], {"access_key_id": "A", "region": "x"})
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(real, "vok.json")).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(real)), ["vok.json"])

    def test_modes_under_a_permissive_umask(self):
        fresh = os.path.join(self.tmp, "new", "cfg")
        p = subprocess.run([harness.VOK, "config", "set", "region", "r"], capture_output=True,
                           env=self.env({"VOK_CONFIG_DIR": fresh}), cwd=self.tmp, timeout=60,
                           preexec_fn=lambda: os.umask(0))
        self.assertEqual(p.returncode, 0, p)
        for path, mode in [(fresh, 0o700), (fresh + "/config.json", 0o600),
                           (fresh + "/config.json.lock", 0o600)]:
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)

    # ---- files that are no regular file -------------------------------------

    def test_special_files_are_refused_at_once(self):
        big = os.path.join(self.tmp, "big.json")
        with open(big, "w") as f:
            f.write('{"profiles": {"default": {"region": "' + "x" * (16 << 20) + '"}}}')
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        cases = [  # what config.json is, the error's reason
            (lambda p: os.symlink(fifo, p), "not a regular file"),
            (lambda p: os.symlink("/dev/zero", p), "not a regular file"),
            (os.mkdir, "Is a directory"),
            (lambda p: os.symlink(big, p), "larger than 16 MiB"),
        ]
        for make, reason in cases:
            make(self.config_path())
            for args in (["config", "list"], ["config", "set", "region", "x"]):
                r = self.vok(*args, timeout=120)
                self.assertEqual((r.code, r.out, r.err),
                                 (4, "", f"Error: read {self.config_path()}: {reason}\n"), args)
            if os.path.isdir(self.config_path()) and not os.path.islink(self.config_path()):
                os.rmdir(self.config_path())
            else:
                os.remove(self.config_path())

    def test_credentials_file_that_is_a_fifo_does_not_hang(self):
        fifo = os.path.join(self.tmp, "credentials")
        os.mkfifo(fifo)
        # Nothing listens on the discard port; the credential fails before any connection.
        env = {"VOK_PROTOCOL": "http", "VOK_ENDPOINT_ZORVEL": "127.0.0.1:9",
               "ZENTA_CLOUD_CREDENTIALS_FILE": fifo}
        r = self.vok("--debug", "api", "zorvel", "Echo", "--path", "/echo", "--version",
                     "2024-01-01", env=env, timeout=120)
        self.assertEqual(r.code, 3, r)
        self.assertIn(f"read {fifo}: not a regular file", r.err)


if __name__ == "__main__":
    unittest.main()
