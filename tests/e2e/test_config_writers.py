"""config.json under writers that run at once: every change lands, and a
rotated secret stays rotated."""

import json
import os
import subprocess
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
        for n, (code, out, err) in enumerate(self.finish(procs)):
            self.assertEqual((code, out, err), (0, f"Set region in profile 'p{n}'.\n", ""), n)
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


if __name__ == "__main__":
    unittest.main()
