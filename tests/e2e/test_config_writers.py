"""config.json under writers that run at once: every change lands, and a
rotated secret stays rotated."""

import json
import os
import re
import subprocess
import time
import unittest

import harness


class ConfigWritersTest(harness.VokTestCase):
    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def stored(self):
        with open(self.config_path()) as f:
            return json.load(f)

    def start(self, *args):
        return subprocess.Popen([harness.VOK, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(),
                                cwd=self.tmp)

    def finish(self, procs):
        """Waits for every process; returns [(code, out, err)]."""
        done = []
        for p in procs:
            out, err = p.communicate(timeout=300)
            done.append((p.returncode, out.decode(), err.decode()))
        return done

    def temporaries(self):
        return sorted(n for n in os.listdir(self.config_dir) if n.startswith("config.json.tmp"))

    def test_parallel_sets_all_land(self):
        procs = [self.start("config", "set", "region", f"v{n}", "--profile", f"p{n}")
                 for n in range(50)]
        lock = os.path.join(self.config_dir, "config.json.lock")
        for n, (code, out, err) in enumerate(self.finish(procs)):
            self.assertEqual((code, out), (0, f"Set region in profile 'p{n}'.\n"), n)
            # Fifty writers in a row may keep one waiting past a second.
            self.assertRegex(err, rf"^(\[warn\] waiting for the lock on {re.escape(lock)}, held by process \d+ "
                                  r"\(vok\)\n)?$")
        profiles = self.stored()["profiles"]
        self.assertEqual(profiles, {f"p{n}": {"region": f"v{n}"} for n in range(50)})
        self.assertEqual(self.temporaries(), [])

    def test_secret_rotation_is_never_undone_by_racing_sets(self):
        # Each racer read the old secret at start-up; without the lock, one
        # that writes after the rotation puts the old secret back. A file of
        # some size keeps every writer a while between its read and its rename.
        bulk = {f"k{i}": "x" * 1000 for i in range(300)}
        for round_no in range(2):
            self.write_config(json.dumps({"profiles": {"default": {"access_key_secret": "OLD"},
                                                       "bulk": bulk}}))
            racers = [self.start("config", "set", "workspace_id", f"w{n}") for n in range(4)]
            rotation = self.start("config", "set", "access_key_secret", "NEW")
            racers += [self.start("config", "set", "region", f"r{n}") for n in range(4)]
            for code, _, err in self.finish([rotation] + racers):
                self.assertEqual(code, 0, err)
            self.assertEqual(self.stored()["profiles"]["default"]["access_key_secret"], "NEW",
                             round_no)

    def hold(self, path):
        """A process that holds the lock of `path` until its input ends."""
        holder = subprocess.Popen(
            ["python3", "-c", "import fcntl, sys\nf = open(sys.argv[1], 'a')\nfcntl.flock(f, fcntl.LOCK_EX)\n"
             "print('held', flush=True)\nsys.stdin.read()\n", path],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def test_a_writer_that_waits_for_the_lock_names_its_holder_then_goes_on(self):
        # A writer stopped inside its lock (Ctrl-Z) is such a holder.
        self.write_config(json.dumps({"profiles": {"default": {"region": "old"}}}))
        lock = os.path.join(self.config_dir, "config.json.lock")
        holder = self.hold(lock)
        writer = self.start("config", "set", "region", "new")
        time.sleep(2)
        self.assertIsNone(writer.poll(), "the writer went past a lock that was held")
        self.assertEqual(self.stored()["profiles"]["default"]["region"], "old")
        holder.stdin.close()
        holder.wait()
        [(code, out, err)] = self.finish([writer])
        self.assertEqual((code, out), (0, "Set region in profile 'default'.\n"))
        self.assertEqual(err, f"[warn] waiting for the lock on {lock}, held by process {holder.pid} (python3)\n")
        self.assertEqual(self.stored()["profiles"]["default"]["region"], "new")

    def test_a_writer_gives_up_after_a_minute_and_changes_nothing(self):
        self.write_config(json.dumps({"profiles": {"default": {"region": "old"}}}))
        before = self.stored()
        lock = os.path.join(self.config_dir, "config.json.lock")
        holder = self.hold(lock)
        try:
            started = time.monotonic()
            [(code, out, err)] = self.finish([self.start("config", "set", "region", "new")])
            self.assertGreaterEqual(time.monotonic() - started, 60)
        finally:
            holder.stdin.close()
            holder.wait()
        self.assertEqual((code, out), (4, ""))
        held_by = f"held by process {holder.pid} (python3)"
        self.assertEqual(err, f"[warn] waiting for the lock on {lock}, {held_by}\n"
                              f"Error: lock {lock}: {held_by} for 60 s; gave up waiting, nothing was changed\n")
        self.assertEqual(self.stored(), before)
        self.assertEqual(self.temporaries(), [])


if __name__ == "__main__":
    unittest.main()
