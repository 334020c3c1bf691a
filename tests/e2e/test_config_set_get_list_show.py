"""The config commands as a user runs them: what each prints on which
stream, the exit code, and what is left in the configuration directory."""

import json
import os
import stat
import subprocess
import unittest

import harness

MALFORMED = "{ this is not json"
KEYLESS_HINT = (
    "[hint] Detected a long-term AccessKey. For production/CI, prefer keyless auth "
    "(GKP Role / OIDC); long-term AK/SK is intended for local development.\n"
)
SECRET30 = "abcdefghijklmnopqrstuvwxyz0123"


class ConfigCmdTest(harness.VokTestCase):
    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def read_config(self):
        with open(self.config_path()) as f:
            return f.read()

    def profiles(self, **profiles):
        self.write_config(json.dumps({"profiles": profiles}))

    def combined(self, *args):
        """stdout and stderr through one pipe, in the order they were written."""
        p = subprocess.run([harness.VOK, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, env=self.env(), cwd=self.tmp, timeout=60)
        return p.returncode, p.stdout.decode()

    # ---- set ---------------------------------------------------------------

    def test_first_set_writes_fresh_file(self):
        r = self.vok("config", "set", "region", "zn-north-2")
        self.assertEqual((r.code, r.out, r.err), (0, "Set region in profile 'default'.\n", ""))
        self.assertEqual(self.read_config(), (
            '{\n'
            '  "profiles": {\n'
            '    "default": {\n'
            '      "region": "zn-north-2"\n'
            '    }\n'
            '  },\n'
            '  "defaults": {\n'
            '    "output": "json",\n'
            '    "profile": "default"\n'
            '  }\n'
            '}\n'))
        self.assertEqual(stat.S_IMODE(os.stat(self.config_path()).st_mode), 0o600)
        # The lock every writer takes stays, so that all of them lock the same file.
        self.assertEqual(self.files(), ["config/config.json", "config/config.json.lock"])
        self.assertEqual(stat.S_IMODE(os.stat(self.config_path() + ".lock").st_mode), 0o600)

    def test_directory_modes(self):
        # A directory the program makes is 0700, and so becomes one of the
        # user's that was there (test_config_owner_and_mode has the table).
        os.chmod(self.config_dir, 0o755)
        self.assertEqual(self.vok("config", "set", "region", "r").code, 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.config_dir).st_mode), 0o700)

        fresh = os.path.join(self.tmp, "new", "cfg")
        r = self.vok("config", "set", "region", "r", env={"VOK_CONFIG_DIR": fresh})
        self.assertEqual(r.code, 0, r)
        self.assertEqual(stat.S_IMODE(os.stat(fresh).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(fresh + "/config.json").st_mode), 0o600)

    def test_long_term_keys_hint_on_stderr_first(self):
        for key in ["access_key_id", "access_key_secret"]:
            r = self.vok("config", "set", key, "X", "--profile", "prod")
            self.assertEqual((r.code, r.out, r.err),
                             (0, f"Set {key} in profile 'prod'.\n", KEYLESS_HINT), key)
            code, both = self.combined("config", "set", key, "X", "--profile", "prod")
            self.assertEqual((code, both), (0, KEYLESS_HINT + f"Set {key} in profile 'prod'.\n"))
        r = self.vok("config", "set", "security_token", "X")
        self.assertEqual((r.code, r.err), (0, ""))

    def test_set_ignores_output_format_and_stores_value_unchanged(self):
        r = self.vok("-o", "json", "config", "set", "workspace_id", " ws <1> ")
        self.assertEqual((r.code, r.out, r.err), (0, "Set workspace_id in profile 'default'.\n", ""))
        self.assertEqual(json.loads(self.read_config())["profiles"]["default"]["workspace_id"],
                         " ws <1> ")
        self.assertIn('" ws <1> "', self.read_config())  # HTML characters not escaped

    def test_failed_commands_change_no_file(self):
        # Unknown key on a fresh machine: nothing is created.
        r = self.vok("config", "set", "regoin", "x")
        self.assertEqual(r.code, 2, r)
        self.assertEqual(r.out, "")
        self.assertTrue(r.err.startswith(
            'Error: unknown configuration key "regoin"; did you mean "region"?\nHint: Settable keys: '),
            r.err)
        self.assertEqual(self.files(), [])

        # Wrong argument count with a malformed file: bad input (2), not the file's error (4).
        self.write_config(MALFORMED)
        r = self.vok("config", "set", "a")
        self.assertEqual((r.code, r.out), (2, ""), r)
        self.assertEqual(r.err, "Error: accepts 2 arg(s), received 1\n"
                                "Hint: Run 'vok config set --help' to see the accepted arguments and flags.\n")
        # A well-formed line with the malformed file stops before writing.
        for args in (["config", "set", "region", "x"], ["config", "get", "region"],
                     ["config", "list"], ["config", "show"]):
            r = self.vok(*args)
            self.assertEqual(r.code, 4, (args, r))
            self.assertTrue(r.err.startswith("Error: config.json is malformed: "), r.err)
        self.assertEqual(self.read_config(), MALFORMED)
        self.assertEqual(self.files(), ["config/config.json"])

        # Unknown key over an existing file.
        self.profiles(default={"region": "r"})
        before = self.read_config()
        self.assertEqual(self.vok("config", "set", "xyzzy", "1").code, 2)
        self.assertEqual(self.read_config(), before)

    # ---- get ---------------------------------------------------------------

    def test_get_unset_key(self):
        self.profiles(default={"region": ""})
        for key in ["x", "region", "access_key_secret"]:
            r = self.vok("config", "get", key)
            self.assertEqual((r.code, r.out, r.err), (2, "", f'Error: key "{key}" is not set\n'))
        r = self.vok("-o", "json", "config", "get", "x")
        self.assertEqual((r.code, r.out), (2, ""))
        report = r.json_err()
        self.assertEqual(report["error"], "BadInput")
        self.assertEqual(report["message"], 'key "x" is not set')

    def test_get_reads_the_same_profile_either_way(self):
        self.profiles(default={"region": "d"}, prod={"region": "p", "custom": "c"})
        for args in (["--profile", "prod", "config", "get", "region"],
                     ["config", "get", "region", "--profile", "prod"],
                     ["--profile", "default", "config", "get", "region", "--profile", "prod"]):
            r = self.vok(*args)
            self.assertEqual((r.code, r.out, r.err), (0, "p\n", ""), args)
        # Keys outside the table are read as stored; the format is ignored.
        r = self.vok("-o", "json", "config", "get", "custom", "--profile", "prod")
        self.assertEqual((r.code, r.out), (0, "c\n"))
        self.assertEqual(self.vok("config", "get", "region", "--profile", "ghost").code, 2)

    def test_secret_masking_by_length(self):
        cases = [  # length -> what get, list and show print
            (1, "***"), (23, "***"), (24, SECRET30[:4] + "***" + SECRET30[20:24]),
            (30, "abcd***0123"),
        ]
        for length, masked in cases:
            secret = (SECRET30 * 2)[:length]
            self.profiles(default={"access_key_secret": secret, "security_token": secret})
            r = self.vok("config", "get", "access_key_secret")
            self.assertEqual((r.code, r.out), (0, masked + "\n"), length)
            r = self.vok("-o", "json", "config", "list")
            self.assertEqual(json.loads(r.out),
                             {"access_key_secret": masked, "security_token": masked}, length)
            r = self.vok("-o", "json", "config", "show")
            shown = {e["key"]: e["value"] for e in json.loads(r.out)}
            self.assertEqual(shown["access_key_secret"], masked, length)
            self.assertEqual(shown["security_token"], masked, length)
            if length > 8:
                self.assertNotIn(secret, r.out + self.vok("config", "list").out)

        # Length 0: not set for get, an empty value in list, left out by show.
        self.profiles(default={"access_key_secret": ""})
        self.assertEqual(self.vok("config", "get", "access_key_secret").code, 2)
        self.assertEqual(json.loads(self.vok("-o", "json", "config", "list").out),
                         {"access_key_secret": ""})
        keys = [e["key"] for e in json.loads(self.vok("-o", "json", "config", "show").out)]
        self.assertEqual(keys, ["region"])

    def test_mask_is_quoted_in_yaml(self):
        self.profiles(default={"access_key_secret": "short"})
        r = self.vok("-o", "yaml", "config", "list")
        self.assertEqual(r.code, 0, r)
        self.assertIn("access_key_secret: ", r.out)
        self.assertNotIn("access_key_secret: ***\n", r.out)

    # ---- list --------------------------------------------------------------

    def test_list(self):
        self.profiles(default={"region": "zn-east-2", "access_key_id": "AKID"})
        r = self.vok("config", "list")
        self.assertEqual((r.code, r.out, r.err), (0, "access_key_id  AKID\nregion         zn-east-2\n", ""))
        r = self.vok("config", "list", "-o", "quiet")
        self.assertEqual(r.out, "AKID\n")

    def test_list_of_empty_profile(self):
        for setup in (None, {"default": {}}):
            if setup is not None:
                self.profiles(**setup)
            r = self.vok("config", "list")
            self.assertEqual((r.code, r.out, r.err), (0, "", ""), setup)
            r = self.vok("-o", "json", "config", "list")
            self.assertEqual((r.code, r.out, r.err), (0, "{}\n", ""), setup)
        r = self.vok("-o", "json", "config", "list", "--profile", "ghost")
        self.assertEqual((r.code, r.out), (0, "{}\n"))

    def test_list_accepts_no_arguments(self):
        r = self.vok("config", "list", "extra")
        self.assertEqual((r.code, r.out), (2, ""))
        self.assertEqual(r.err, "Error: vok config list accepts no arguments, received 1\n"
                                "Hint: Run 'vok config list --help' to see the accepted arguments and flags.\n")

    # ---- show --------------------------------------------------------------

    def test_show_unset_region(self):
        r = self.vok("config", "show")
        self.assertEqual((r.code, r.out, r.err), (0, "key     value  source\nregion         (unset)\n", ""))
        self.assertEqual(self.files(), [])

    def test_show_sources(self):
        self.profiles(default={"workspace_id": "ws-1", "region": "zn-east-2"})
        r = self.vok("config", "show", "--region", "zn-east-1", env={"VOK_ENDPOINT": "api.example.test"})
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, (
            "key           value             source\n"
            "endpoint      api.example.test  env:VOK_ENDPOINT\n"
            "region        zn-east-1         flag:--region\n"
            "workspace_id  ws-1              profile:default\n"))
        r = self.vok("-o", "json", "config", "show", "--profile", "other",
                     env={"NBK_REGION": "zn-west-1", "REGION": "zn-x"})
        self.assertEqual(json.loads(r.out),
                         [{"key": "region", "value": "zn-west-1", "source": "env:NBK_REGION"}])
        r = self.vok("-o", "quiet", "config", "show", env={"VOK_PROTOCOL": "http"})
        self.assertEqual(r.out, "protocol\nregion\nworkspace_id\n")

    # ---- help --------------------------------------------------------------

    def test_set_help(self):
        self.write_config(MALFORMED)  # help reads nothing
        r = self.vok("config", "set", "--help")
        self.assertEqual((r.code, r.err), (0, ""))
        self.assertTrue(r.out.startswith(
            "Set a configuration KEY to VALUE in a profile.\n\n"
            "Values resolve as: command-line flag > profile in ~/.vok/config.json > VOK_* env > "
            "ZENTA_CLOUD_* env.\n\nGeneral:\n"
            "  region             env VOK_REGION               Region id, e.g. zn-east-2."), r.out)
        for line in [
            "  endpoint_vokstudio env VOK_ENDPOINT_VOKSTUDIO   Override the API host for vokstudio (resource quota/group) only.\n",
            "\nCredentials (simplest path):\n  access_key_id      env VOK_ACCESS_KEY_ID        AccessKey id.\n",
            "  access_key_secret  env VOK_ACCESS_KEY_SECRET    AccessKey secret. (masked in `config list`)\n",
            "\nCredential provider (set credential_type first):\n  credential_type    env -                        Provider to use: ",
            "  credentials_uri    env -                        HTTP endpoint serving credentials (credential_type=credentials_uri).\n\n"
            "How credentials are chosen, in order:\n",
            "For production and CI prefer a keyless provider (GKP role / OIDC) over a\n"
            "long-term AccessKey: nothing durable is stored and rotation is automatic.\n",
            "      --profile string   Profile name (default: active profile).\n",
        ]:
            self.assertIn(line, r.out)


if __name__ == "__main__":
    unittest.main()
