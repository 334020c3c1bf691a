"""The frame of every run: help, version, unknown commands and flag errors,
with nothing read that these do not need."""

import re
import subprocess
import unittest

import harness

ROOT_SHORT = "VOK CLI \u2014 unified entry for Zenta Cloud VOK (NBK/TRN/Zorvel/resource)"
MALFORMED = "{ this is not json"
GROUPS = ["config", "workspace", "dataset", "image", "nbk", "trn", "resource"]


class RootTest(harness.VokTestCase):
    def test_no_words_prints_root_help(self):
        r = self.vok()
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "")
        self.assertTrue(r.out.startswith(ROOT_SHORT + "\n\nUsage:\n"), r.out)
        self.assertIn("\nFlags:\n", r.out)
        self.assertNotIn("Global Flags:", r.out)
        self.assertEqual(self.files(), [])

    def test_help_never_lists_help(self):
        self.write_config(MALFORMED)  # help reads no file
        for args in [[], *[[g, "--help"] for g in GROUPS], ["nbk", "instance"], ["help", "trn"]]:
            r = self.vok(*args)
            self.assertEqual(r.code, 0, (args, r))
            self.assertEqual(r.err, "", args)
            self.assertIsNone(re.search(r"^\s+help\s", r.out, re.M), (args, r.out))

    def test_nbk_lists_instance(self):
        self.assertTrue(self.has_command("nbk", "instance"))

    def test_help_command(self):
        r = self.vok("help", "config")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.out.startswith("Manage CLI configuration profiles.\n\n"), r.out)
        self.assertEqual(r.out, self.vok("config", "--help").out)

    def test_help_of_an_unknown_command_is_its_error(self):
        for words in (["foo"], ["lst"], ["nbk", "instanc"]):
            alone, helped = self.vok(*words), self.vok("help", *words)
            self.assertEqual((helped.code, helped.out, helped.err), (2, "", alone.err), words)

    def test_help_and_completion_to_a_full_device_fail(self):
        # Into a pipe everything fits; /dev/full refuses the first flush.
        for args in (["--help"], ["nbk", "--help"], ["help", "trn"], ["completion", "bash"], ["--version"]):
            with open("/dev/full", "w") as full:
                p = subprocess.run([harness.VOK, *args], stdout=full, stderr=subprocess.PIPE,
                                   env=self.env(), cwd=self.tmp, timeout=60)
            self.assertEqual((p.returncode, p.stderr.decode()),
                             (4, "Error: write error: the output stream failed\n"), args)

    def test_version_ignores_a_malformed_config(self):
        self.write_config(MALFORMED)
        for flag in ["--version", "-v"]:
            r = self.vok(flag)
            self.assertEqual((r.code, r.out, r.err), (0, "v1.0.1\n", ""))
        self.assertEqual(self.files(), ["config/config.json"])

    def test_unknown_command_reports(self):
        self.write_config(MALFORMED)  # the report is given before anything is read
        cases = [
            (["workspace", "foo"],
             'Error: unknown command "foo" for "vok workspace"\n'
             "Hint: Run 'vok workspace --help' to see available commands.\n"),
            # `instance` has commands, so it is suggested.
            (["nbk", "instanse"],
             'Error: unknown command "instanse" for "vok nbk"; did you mean "vok nbk instance"?\n'
             "Hint: Run 'vok nbk --help' to see available commands.\n"),
            (["nbk", "instanc"],
             'Error: unknown command "instanc" for "vok nbk"; did you mean "vok nbk instance"?\n'
             "Hint: Run 'vok nbk --help' to see available commands.\n"),
        ]
        for args, err in cases:
            r = self.vok(*args)
            self.assertEqual((r.code, r.out, r.err), (2, "", err), args)

    def test_list_suggests_config_list(self):
        if not self.has_command("config", "list"):
            self.skipTest("the config commands are not in the tree yet")
        want = ('Error: unknown command "list" for "vok"; did you mean "vok config list"?\n'
                "Hint: Run 'vok --help' to see available commands.\n")
        r = self.vok("list")
        self.assertEqual((r.code, r.out, r.err), (2, "", want))
        # The command words go before the flags are read: --profile takes
        # "config" as its value and "list" is left at the root.
        r = self.vok("--profile", "config", "list")
        self.assertEqual((r.code, r.err), (2, want))

    def test_json_report_of_an_unknown_command(self):
        r = self.vok("-o", "json", "foo")
        self.assertEqual((r.code, r.out), (2, ""))
        self.assertEqual(r.json_err(), {
            "error": "BadInput",
            "message": 'unknown command "foo" for "vok"',
            "hint": "Run 'vok --help' to see available commands.",
        })

    def test_invalid_output_fails_before_reading_configuration(self):
        if not self.has_command("config", "list"):
            self.skipTest("the config commands are not in the tree yet")
        self.write_config(MALFORMED)
        r = self.vok("--output", "xml", "config", "list")
        self.assertEqual((r.code, r.out), (2, ""))
        report = r.json_err()
        self.assertEqual(report["error"], "BadInput")
        self.assertEqual(report["message"],
                         'invalid --output "xml": expected one of table, json, yaml, quiet')
        with open(self.config_dir + "/config.json") as f:
            self.assertEqual(f.read(), MALFORMED)

    def test_flag_error_uses_the_format_parsed_so_far(self):
        r = self.vok("-o", "json", "--bogus")
        self.assertEqual(r.code, 2)
        self.assertEqual(r.json_err(), {"error": "BadInput", "message": "unknown flag: --bogus"})
        r = self.vok("--bogus", "-o", "json")
        self.assertEqual((r.code, r.err), (2, "Error: unknown flag: --bogus\n"))


if __name__ == "__main__":
    unittest.main()
