"""`vok api` over credential sources of the maker's files: the CLI profile
file with an external command, and the ini credentials file. What the
write-back leaves on disk, where its warning goes, and what a broken source
is reported as."""

import json
import os
import stat

import cloud_fixture
from cloud_fixture import AK, SECRET

CMD_DIR = os.path.join(cloud_fixture.ROOT, "tests", "fakes", "cmd")
# Stands for a secret that a broken source holds: it must show nowhere.
HIDDEN = "hidden-Secret-5e0b"


class CredentialSourcesTest(cloud_fixture.CloudTestCase):
    def profile_file(self):
        return os.path.join(self.home, ".cirrova", "config.json")

    def write_profile(self, command, mode=0o600):
        path = self.profile_file()
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        doc = {"current": "ext", "profiles": [{"name": "ext", "mode": "External", "process_command": command}]}
        with open(path, "w") as f:
            json.dump(doc, f)
        os.chmod(path, mode)
        return path

    def script(self, name, body):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def bare_env(self, **extra):
        return self.keys_env(**{"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None, **extra})

    def echo_api(self, *flags, env=None):
        return self.api("zorvel", "Echo", "--path", "/echo", *flags, env=env or self.bare_env())

    @staticmethod
    def keys_json():
        return json.dumps({"mode": "AK", "access_key_id": AK, "access_key_secret": SECRET},
                          separators=(",", ":"))

    # ---- the write-back ------------------------------------------------------

    def test_write_back_leaves_the_file_owner_only(self):
        old = os.umask(0)
        self.addCleanup(os.umask, old)
        # (A file others may write is refused before its command runs:
        # test_credential_file_trust.)
        for before, after in [(0o644, 0o600), (0o640, 0o600), (0o600, 0o600), (0o400, 0o400)]:
            with self.subTest(mode=oct(before)):
                path = self.write_profile(os.path.join(CMD_DIR, "print_json.sh") + " " + self.keys_json(), before)
                r = self.echo_api("-o", "json")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(json.loads(r.out)["provider"], "default/cli_profile/external")
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), after)
                with open(path) as f:
                    self.assertEqual(json.load(f)["profiles"][0]["access_key_secret"], SECRET)
                self.assertEqual([n for n in os.listdir(os.path.dirname(path)) if ".tmp-" in n], [])

    def test_failed_write_back_warns_on_stderr_and_output_stays_json(self):
        # The command takes the file away before it answers, so the write-back
        # that follows finds nothing to update.
        path = self.profile_file()
        gone = self.script("answer_and_remove.sh", f"rm -f '{path}'\nprintf '%s\\n' '{self.keys_json()}'\n")
        self.write_profile(gone)
        r = self.echo_api("-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["provider"], "default/cli_profile/external")
        self.assertTrue(r.err.startswith("Warning: failed to update external credentials in config file: "
                                         "failed to read config file: "), r)
        self.assertFalse(os.path.exists(path))

    # ---- broken sources --------------------------------------------------------

    def test_broken_source_is_named_not_reported_as_missing(self):
        ini = os.path.join(self.tmp, "credentials")
        with open(ini, "w") as f:
            f.write(f"[default]\ntype = access_key\naccess_key_secret {HIDDEN}\n")
        fail = os.path.join(CMD_DIR, "fail_stderr.sh")
        answer = os.path.join(CMD_DIR, "print_json.sh")
        cases = [
            ("malformed ini file", None, {"ZENTA_CLOUD_CREDENTIALS_FILE": ini},
             f'malformed credentials file {ini}: line 3: expected "key = value"'),
            ("command that fails", f"{fail} {HIDDEN}", {},
             f'failed to execute external command "{fail}": exit status 1'),
            ("answer without a secret", answer + " " + json.dumps({"mode": "AK", "access_key_id": HIDDEN}, separators=(",", ":")), {},
             f'invalid credential response from external command "{answer}": access_key_secret is empty'),
        ]
        for name, command, extra, message in cases:
            with self.subTest(name):
                if command:
                    self.write_profile(command)
                elif os.path.exists(self.profile_file()):
                    os.remove(self.profile_file())
                env = self.bare_env(**extra)
                report, debug = self.named_failure(env)
                self.assertEqual(report["message"], message)
                self.assertIn("Error: " + message + "\n", debug.err)

    def named_failure(self, env):
        """The JSON report of a credential failure, and the run's --debug
        result; neither shows what the source held or printed, and nothing
        is sent."""
        r = self.echo_api("-o", "json", env=env)
        self.assertEqual(r.code, 3, r)
        self.assertEqual(r.out, "")
        report = r.json_err()
        self.assertEqual(report["error"], "AuthenticationFailed")
        debug = self.echo_api("--debug", env=env)
        self.assertEqual(debug.code, 3, debug)
        self.assertNotIn(HIDDEN, r.err + debug.out + debug.err)
        self.assertEqual(self.requests(), [])
        return report, debug

    def write_profiles(self, doc):
        path = self.profile_file()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(doc if isinstance(doc, str) else json.dumps(doc))
        os.chmod(path, 0o600)
        return path

    def test_each_configured_source_is_named_with_its_own_hint(self):
        profiles = self.profile_file()
        token = os.path.join(self.tmp, "oidc-token")
        oidc = {"ZENTA_CLOUD_OIDC_TOKEN_FILE": token, "ZENTA_CLOUD_OIDC_PROVIDER_ARN": "zrn:ram::1:oidc-provider/p",
                "ZENTA_CLOUD_ROLE_ARN": "zrn:ram::1:role/r"}
        uri = f"http://127.0.0.1:9/creds?token={HIDDEN}"
        ini = os.path.join(self.tmp, "credentials.ini")
        with open(ini, "w") as f:
            f.write(f"[default]\naccess_key_id = id\naccess_key_secret = {HIDDEN}\n")
        os.chmod(ini, 0o600)
        absent = os.path.join(self.tmp, "absent.ini")
        ini_hint = f"Mend {ini}, or point ZENTA_CLOUD_CREDENTIALS_FILE elsewhere"
        only_label = 'only letters, digits and "-" are allowed'
        role = {"current": "r", "profiles": [{"name": "r", "mode": "GkpRoleArn", "access_key_id": "id",
                                              "access_key_secret": HIDDEN, "gkp_role_arn": "zrn:ram::1:role/r",
                                              "sts_region": "a@evil.example", "enable_vpc": True}]}
        cases = [
            ("ini section without type", None, {"ZENTA_CLOUD_CREDENTIALS_FILE": ini},
             f'credentials file {ini}, profile "default": no type', ini_hint),
            ("ini file named but missing", None, {"ZENTA_CLOUD_CREDENTIALS_FILE": absent},
             f"unreadable credentials file: open {absent}: No such file or directory",
             f"Mend {absent}, or point ZENTA_CLOUD_CREDENTIALS_FILE elsewhere"),
            ("STS region of the variable that is no label", None,
             {**oidc, "ZENTA_CLOUD_STS_REGION": "evil.example/x?"},
             f'invalid STS region "evil.example/x?" from ZENTA_CLOUD_STS_REGION: {only_label}',
             "ZENTA_CLOUD_STS_REGION"),
            ("STS region of a role profile that is no label", role, {},
             f'CLI profile file {profiles}, profile "r": invalid STS region "a@evil.example" from sts_region: '
             f"{only_label}", 'Mend profile "r"'),
            ("profile file that is not JSON", '{"current": "a", ' + HIDDEN, {},
             f"malformed CLI profile file {profiles}: invalid JSON at offset 17", f"Mend {profiles}"),
            ("profile of an unknown mode",
             {"current": "a", "profiles": [{"name": "a", "mode": "Magic", "access_key_secret": HIDDEN}]}, {},
             f"CLI profile file {profiles}, profile \"a\": unsupported profile mode 'Magic'", 'Mend profile "a"'),
            ("command that prints no JSON",
             {"current": "e", "profiles": [{"name": "e", "mode": "External", "process_command": "/bin/echo n" + HIDDEN}]},
             {}, "failed to parse the output of external command \"/bin/echo\": invalid character in literal null "
                 "(expecting 'u') at offset 1", 'Check the command "/bin/echo"'),
            ("OIDC token file that is missing", None, oidc,
             f"OIDC role (token file {token}): open {token}: No such file or directory", "ZENTA_CLOUD_OIDC_TOKEN_FILE"),
            ("credentials URI that cannot be reached", None, {"ZENTA_CLOUD_CREDENTIALS_URI": uri},
             "get credentials from GET http://127.0.0.1:9/creds?token=*** (from ZENTA_CLOUD_CREDENTIALS_URI) failed",
             "ZENTA_CLOUD_CREDENTIALS_URI"),
        ]
        for name, doc, extra, message, hint in cases:
            with self.subTest(name):
                if doc is not None:
                    self.write_profiles(doc)
                elif os.path.exists(profiles):
                    os.remove(profiles)
                report, _ = self.named_failure(self.bare_env(**extra))
                self.assertTrue(report["message"].startswith(message), report)
                self.assertIn(hint, report["hint"])
                self.assertNotIn("config init", report["hint"])

    def test_a_bad_sts_region_is_one_failure_with_its_hint_on_every_road(self):
        """ZENTA_CLOUD_STS_REGION that is no host-name label, reached by each
        road that assumes a role: the default chain's OIDC member, a role
        profile of the CLI profile file, a role section of the ini file, and
        a config.json profile that names the provider."""
        bad = "evil.example/x?"
        token = os.path.join(self.tmp, "oidc-token")
        with open(token, "w") as f:
            f.write("tok")
        ini = os.path.join(self.tmp, "credentials.ini")
        with open(ini, "w") as f:
            f.write(f"[default]\ntype = gkp_role_arn\naccess_key_id = id\naccess_key_secret = {HIDDEN}\n"
                    "role_arn = zrn:ram::1:role/r\nrole_session_name = s\n")
        os.chmod(ini, 0o600)
        oidc = {"ZENTA_CLOUD_OIDC_TOKEN_FILE": token, "ZENTA_CLOUD_OIDC_PROVIDER_ARN": "zrn:ram::1:oidc-provider/p",
                "ZENTA_CLOUD_ROLE_ARN": "zrn:ram::1:role/r"}
        role = {"current": "r", "profiles": [{"name": "r", "mode": "GkpRoleArn", "access_key_id": "id",
                                              "access_key_secret": HIDDEN, "gkp_role_arn": "zrn:ram::1:role/r"}]}
        roads = [  # (name, CLI profile file, config.json, variables)
            ("the default chain's OIDC member", None, None, oidc),
            ("a role profile of the CLI profile file", role, None, {}),
            ("a role section of the ini file", None, None,
             {"ZENTA_CLOUD_CREDENTIALS_FILE": ini, "ZENTA_CLOUD_CLI_PROFILE_DISABLED": "true"}),
            ("config.json naming oidc_role_arn", None,
             {"credential_type": "oidc_role_arn", "role_arn": "zrn:ram::1:role/r",
              "oidc_provider_arn": "zrn:ram::1:oidc-provider/p", "oidc_token_file": token}, {}),
            ("config.json naming gkp_role_arn", None,
             {"credential_type": "gkp_role_arn", "access_key_id": "id", "access_key_secret": HIDDEN,
              "role_arn": "zrn:ram::1:role/r", "role_session_name": "s"}, {}),
        ]
        for name, profiles, config, extra in roads:
            with self.subTest(name):
                if profiles is not None:
                    self.write_profiles(profiles)
                elif os.path.exists(self.profile_file()):
                    os.remove(self.profile_file())
                if config is not None:
                    self.write_config(json.dumps({"profiles": {"default": config}}))
                elif os.path.exists(os.path.join(self.config_dir, "config.json")):
                    os.remove(os.path.join(self.config_dir, "config.json"))
                report, _ = self.named_failure(self.bare_env(ZENTA_CLOUD_STS_REGION=bad, **extra))
                self.assertIn(f'invalid STS region "{bad}" from ZENTA_CLOUD_STS_REGION: '
                              'only letters, digits and "-" are allowed', report["message"])
                self.assertEqual(report["hint"],
                                 "Set ZENTA_CLOUD_STS_REGION to a region id (such as zn-east-1), or unset it.")


if __name__ == "__main__":
    import unittest
    unittest.main()
