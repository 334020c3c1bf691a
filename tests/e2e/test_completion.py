"""Completion: the __complete protocol and the scripts that call it."""

import shutil
import unittest

import harness

MALFORMED = "{ this is not json"


class CompletionTest(harness.VokTestCase):
    def test_complete_output_values(self):
        for config in [None, MALFORMED]:
            if config:
                self.write_config(config)
            r = self.vok("__complete", "--output", "")
            self.assertEqual((r.code, r.out, r.err), (0, "table\njson\nyaml\nquiet\n:4\n", ""))
            r = self.vok("__complete", "nbk", "-o", "q")
            self.assertEqual(r.out, "quiet\n:4\n")

    def test_complete_config_keys(self):
        if not self.has_command("config", "set"):
            self.skipTest("the config commands are not in the tree yet")
        self.write_config(MALFORMED)
        r = self.vok("__complete", "config", "set", "")
        self.assertEqual(r.code, 0)
        lines = r.out.splitlines()
        self.assertEqual(lines[-1], ":4")
        keys = [l.split("\t")[0] for l in lines[:-1]]
        self.assertEqual(keys, sorted(keys, key=lambda k: k.encode()))
        self.assertIn("region", keys)
        self.assertEqual(self.vok("__complete", "config", "set", "region", "").out, ":4\n")

    def test_complete_metric_names_through_the_real_tree(self):
        # The registration finds the command by name in the built tree; a
        # renamed or moved command would lose its completion silently.
        for config in [None, MALFORMED]:
            if config:
                self.write_config(config)
            r = self.vok("__complete", "nbk", "instance", "metrics", "--metric", "card_gpu")
            self.assertEqual((r.code, r.err), (0, ""), r)
            lines = r.out.splitlines()
            self.assertEqual(len(lines), 15, r.out)
            self.assertEqual(lines[-1], ":4")
            names = [l.split("\t")[0] for l in lines[:-1]]
            self.assertEqual(names[0], "CARD_GPU_ACCELERATOR_MEMORY_UTIL")
            self.assertEqual(names[-1], "CARD_GPU_TENSORTFLOPS_USED")
            self.assertTrue(all("\t" in l and l.endswith(")") for l in lines[:-1]), lines)
            r = self.vok("__complete", "nbk", "instance", "metrics", "--metric=instance_gpu_temp")
            self.assertEqual(r.out, "--metric=INSTANCE_GPU_TEMPERATURE\t\u5b9e\u4f8b GPU \u6e29\u5ea6 (\u2103)\n:4\n")

    def test_bash_script_completes(self):
        script = self.vok("completion", "bash")
        self.assertEqual(script.code, 0)
        path = self.tmp + "/vok.bash"
        with open(path, "w") as f:
            f.write(script.out)
        # (COMP_WORDS as bash splits them, the line up to the cursor) -> COMPREPLY
        cases = [
            (["vok", "--output", "j"], "vok --output j", ["json"]),
            (["vok", "-o", ""], "vok -o ", ["table", "json", "yaml", "quiet"]),
            (["vok", "--output", "=", "y"], "vok --output=y", ["yaml"]),
            (["vok", "--output", "="], "vok --output=", ["=table", "=json", "=yaml", "=quiet"]),
            (["vok", "nb"], "vok nb", ["nbk"] if self.has_command("nbk") else []),
        ]
        for words, line, want in cases:
            driver = (
                f"source {path}\n"
                f"COMP_WORDS=({' '.join(repr(w) for w in words)})\n"
                f"COMP_CWORD={len(words) - 1}\n"
                f"COMP_LINE={line!r}\n"
                "COMP_POINT=${#COMP_LINE}\n"
                "__vok_complete\n"
                "printf '%s\\n' \"${COMPREPLY[@]}\"\n"
            )
            r = self.run_cmd(["bash", "--norc", "--noprofile", "-c", driver])
            self.assertEqual(r.code, 0, r)
            got = [l for l in r.out.splitlines() if l]
            self.assertEqual(got, want, (words, r))


    def script(self, shell):
        r = self.vok("completion", shell)
        self.assertEqual((r.code, r.err), (0, ""))
        path = f"{self.tmp}/vok.{shell}"
        with open(path, "w") as f:
            f.write(r.out)
        return path

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_script_completes(self):
        path = self.script("zsh")
        # The completion system is stood in for: _describe prints its
        # candidates, _files says that file names would be offered.
        driver = (
            "compdef() { :; }\n"
            '_describe() { local arr=$4; print -rl -- "${(@P)arr}"; }\n'
            "_files() { print FILES; }\n"
            f"source {path}\n"
            "words=(vok --output j); CURRENT=3; _vok\n"
            "words=(vok config set region ''); CURRENT=5; _vok || print NONE\n"
            "words=(vok config list ''); CURRENT=4; _vok\n"
        )
        r = self.run_cmd(["zsh", "-f", "-c", driver])
        self.assertEqual((r.code, r.out), (0, "json\nNONE\nFILES\n"), r)

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_script_completes(self):
        path = self.script("fish")
        r = self.run_cmd(["fish", "--no-config", "-c",
                          f"source {path}; complete -C 'vok --output j'; complete -C 'vok --output=y'"])
        self.assertEqual((r.code, r.out), (0, "json\n--output=yaml\n"), r)


if __name__ == "__main__":
    unittest.main()
