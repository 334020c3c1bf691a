"""`vok config init` through a pipe: every path of the dialogue as one table
of {env, config file, stdin, fake answers} -> {stdout, stderr, exit code,
config file after}, against the fake cloud's workspace listing."""

import json
import os
import urllib.parse

import cloud_fixture
from config_init_fixture import (AK, DONE, ENV_AK, ENV_SECRET, HEAD, NONE_FOUND, SECRET, STEP3, closed_port,
                                 config_text, keys_prompts, listing, region_step, service_error, summary, ws,
                                 ws_choose)

ROUTE = "GET /api/v1/workspaces"
UNCHANGED = object()
REUSED_ENV = "  credentials   not written — using access_key_id from env:VOK_ACCESS_KEY_ID\n"
NO_REGION_WARN = "  [warn] a region is required — pick a number or type a region id"
TYPED = f"{AK}\n{SECRET}\n"
CODE_UNREACHABLE = 4  # a network failure, classified as the run's other errors


def two():
    return [ws("w-1", "one"), ws("w-2", "two")]


def cases():
    mixed = [ws("101", "alpha", True), None, ws("102"), ws("103", "gamma", True)]
    matches = [ws("912", "proj12"), ws("913", "data12", True)]
    return [
        dict(name="env keys reused, Enter everywhere, last default row",
             env={"VOK_ACCESS_KEY_ID": ENV_AK, "VOK_ACCESS_KEY_SECRET": ENV_SECRET, "VOK_REGION": "zn-south-1"},
             stdin="\n\n\n", fake=[listing(mixed, total="12")],
             out=HEAD + "  found: access_key_id from env:VOK_ACCESS_KEY_ID\n  Use it? [Y/n]: "
             + region_step("zn-south-1", ("zn-south-1", "env:VOK_REGION")) + STEP3
             + "  showing 3 of 12; type a workspace id directly if yours is not listed\n"
             + ws_choose(mixed, "103") + summary("zn-south-1", "  workspace_id  103  (gamma)\n", REUSED_ENV),
             file={"default": {"region": "zn-south-1", "workspace_id": "103"}}, queries=[{"PageSize": "20"}]),
        dict(name="profile keys declined, Enter keeps both, workspace by number",
             config={"default": {"access_key_id": AK, "access_key_secret": SECRET}},
             stdin="n\n\n\n1\n2\n", fake=[listing(two(), total=2)],
             out=HEAD + "  found: access_key_id from profile:default\n  Use it? [Y/n]: " + keys_prompts(AK, "***")
             + region_step() + STEP3 + ws_choose(two(), "w-1") + summary("zn-east-1", "  workspace_id  w-2  (two)\n"),
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "zn-east-1",
                               "workspace_id": "w-2"}}),
        dict(name="env keys declined: Enter keeps the real secret, not its mask; --debug traces nothing",
             args=["--debug", "config", "init"],
             env={"VOK_ACCESS_KEY_ID": ENV_AK, "VOK_ACCESS_KEY_SECRET": ENV_SECRET},
             stdin="no\n\n\n1\n\n", fake=[listing([ws("w-9", "", True)])],
             out=HEAD + "  found: access_key_id from env:VOK_ACCESS_KEY_ID\n  Use it? [Y/n]: "
             + keys_prompts(ENV_AK, "***") + region_step() + STEP3 + ws_choose([ws("w-9", "", True)], "w-9")
             + summary("zn-east-1", "  workspace_id  w-9\n"),
             file={"default": {"access_key_id": ENV_AK, "access_key_secret": ENV_SECRET, "region": "zn-east-1",
                               "workspace_id": "w-9"}}),
        dict(name="empty input aborts at the first prompt",
             config={"default": {"region": "zn-east-1"}}, stdin="",
             out=HEAD + NONE_FOUND + "  AccessKey ID: ", code=2,
             error="aborted before finishing; nothing was written", file=UNCHANGED, queries=[]),
        dict(name="a missing secret", stdin="AKONLY\n\n", out=HEAD + NONE_FOUND + keys_prompts(), code=2,
             error="both AccessKey ID and Secret are required; nothing was written", file=None),
        dict(name="three empty region answers", stdin=TYPED + "\n\n\n",
             out=HEAD + NONE_FOUND + keys_prompts() + region_step(tries=3), code=2, warns=[NO_REGION_WARN] * 3,
             error="no region was given; nothing was written", file=None, queries=[]),
        dict(name="a region that is no host-name label is asked for again",
             stdin=TYPED + "evil.example/\n-x\n1\n", fake=[listing([], total=0)],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step(tries=3) + STEP3
             + "  no workspaces visible in this region; skipping\n" + summary("zn-east-1"),
             warns=['  [warn] invalid region "evil.example/": only letters, digits and "-" are allowed',
                    '  [warn] invalid region "-x": a host-name label is 1 to 63 letters, digits and "-", '
                    'beginning and ending with a letter or digit'],
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "zn-east-1"}}),
        dict(name="region 21 passes through, empty listing skips the workspace", stdin=TYPED + "21\n",
             fake=[listing([], total=0)],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
             + "  no workspaces visible in this region; skipping\n" + summary("21"),
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "21"}}),
        dict(name="typed region id, listing without workspaces or total", stdin=TYPED + " eu-west-1 \n",
             fake=[listing(None)],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
             + "  no workspaces visible in this region; skipping\n" + summary("eu-west-1"),
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "eu-west-1"}}),
        dict(name="--region in force, --profile names the profile written, listed id typed",
             args=["--region", "zn-south-1", "config", "init", "--profile", "prod"],
             config={"default": {"region": "zn-east-1"}}, stdin=TYPED + "3\nw-2\n", fake=[listing(two(), total=2)],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step("zn-south-1", ("zn-south-1", "flag:--region"))
             + STEP3 + ws_choose(two(), "w-1") + summary("zn-north-2", "  workspace_id  w-2  (two)\n"),
             file={"default": {"region": "zn-east-1"},
                   "prod": {"access_key_id": AK, "access_key_secret": SECRET, "region": "zn-north-2",
                            "workspace_id": "w-2"}}),
        dict(name="a number within the list is always an option number",
             stdin=TYPED + "1\n1\n", fake=[listing([ws("2", "two"), ws("1", "one")], total=2)],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
             + ws_choose([ws("2", "two"), ws("1", "one")], "2") + summary("zn-east-1", "  workspace_id  2  (two)\n"),
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "zn-east-1",
                               "workspace_id": "2"}}, queries=[{"PageSize": "20"}]),
        dict(name="digits that are no id lead to the name search; its first match is the new default",
             stdin=TYPED + "1\n12\n\n",
             fake=[listing([ws("501", "alpha"), ws("502", "beta")], total=2), listing([], total=0),
                   listing(matches, total=3)],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
             + ws_choose([ws("501", "alpha"), ws("502", "beta")], "501")
             + '  3 name(s) match "12":\n  showing 2 of 3 matches; narrow the text to see the rest\n'
             + ws_choose(matches, "912") + summary("zn-east-1", "  workspace_id  912  (proj12)\n"),
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "zn-east-1",
                               "workspace_id": "912"}},
             queries=[{"PageSize": "20"}, {"PageSize": "20", "WorkspaceIds": "12"},
                      {"PageSize": "20", "WorkspaceName": "12"}]),
        dict(name="five answers that find nothing",
             stdin=TYPED + "1\nzzz\n4242\n777\nqq\nzz2\n",
             fake=[listing([ws("501", "alpha")], total=1), listing([]), listing([], total=0), listing([]),
                   service_error(500, "InternalError"), listing([]), listing([])],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3 + ws_choose([ws("501", "alpha")], "501") * 5,
             code=2, error="no workspace was selected; nothing was written", file=None,
             warns=['  [warn] no workspace name contains "zzz"',
                    '  [warn] no workspace has the id "4242", and no name contains it. Ids match only in full — '
                    'a fragment of one finds nothing.',
                    ('  [warn] could not look up "777": ', "InternalError"),
                    '  [warn] no workspace name contains "qq"', '  [warn] no workspace name contains "zz2"'],
             queries=[{"PageSize": "20"}, {"PageSize": "20", "WorkspaceName": "zzz"},
                      {"PageSize": "20", "WorkspaceIds": "4242"}, {"PageSize": "20", "WorkspaceName": "4242"},
                      {"PageSize": "20", "WorkspaceIds": "777"}, {"PageSize": "20", "WorkspaceName": "qq"},
                      {"PageSize": "20", "WorkspaceName": "zz2"}]),
        dict(name="listing fails, y saves region and keys",
             env={"VOK_ENDPOINT_ZORVEL": f"127.0.0.1:{closed_port()}"}, stdin=TYPED + "3\ny\n",
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
             + "  Could not verify. Save region and the AccessKey anyway? [y/N]: " + summary("zn-north-2"),
             warns=[("  [warn] request to zorvel.zn-north-2.zentacloudapi.com failed: ", "refused")],
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "zn-north-2"}}),
        dict(name="listing fails with a reused credential, the default no ends with the error",
             env={"VOK_ENDPOINT_ZORVEL": f"127.0.0.1:{closed_port()}", "VOK_ACCESS_KEY_ID": ENV_AK,
                  "VOK_ACCESS_KEY_SECRET": ENV_SECRET},
             config={"default": {"workspace_id": "keep-me"}}, stdin="\n1\n\n",
             out=HEAD + "  found: access_key_id from env:VOK_ACCESS_KEY_ID\n  Use it? [Y/n]: " + region_step()
             + STEP3 + "  Could not verify. Save region anyway? [y/N]: ",
             warns=[("  [warn] request to zorvel.zn-east-1.zentacloudapi.com failed: ", "refused")],
             code=CODE_UNREACHABLE, error="refused", file=UNCHANGED),
        dict(name="the service's words in a warning are shown escaped, on one line",
             stdin=TYPED + "1\ny\n",
             fake=[dict(service_error(500, "InternalError"), times=0,
                        body=json.dumps({"RequestId": "req-err", "Code": "InternalError", "Message": "w\x1b[2J-0"}))],
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
             + "  Could not verify. Save region and the AccessKey anyway? [y/N]: " + summary("zn-east-1"),
             warns=["  [warn] request to zorvel.zn-east-1.zentacloudapi.com failed: InternalError: code: 500, "
                    "w\\x1b[2J-0 request id: req-err"],
             file={"default": {"access_key_id": AK, "access_key_secret": SECRET, "region": "zn-east-1"}}),
        dict(name="keys the service refuses, n ends with its error",
             stdin="AKIDNOTKNOWN\nnot-the-secret\n1\nn\n",
             out=HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
             + "  Could not verify. Save region and the AccessKey anyway? [y/N]: ",
             warns=[("  [warn] request to zorvel.zn-east-1.zentacloudapi.com failed: ", "SignatureDoesNotMatch")],
             code=3, error="SignatureDoesNotMatch", file=None),
    ]


class ConfigInitPipeTest(cloud_fixture.CloudTestCase):
    @staticmethod
    def read(path):
        with open(path) as f:
            return f.read()

    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def check_warns(self, err, want):
        err_lines = err.splitlines()
        warns = [line for line in err_lines if line.startswith("  [warn] ")]
        self.assertEqual(len(warns), len(want), warns)
        for got, w in zip(warns, want):
            if isinstance(w, tuple):
                self.assertTrue(got.startswith(w[0]), got)
                self.assertIn(w[1], err)  # a service error's message spans several lines
            else:
                self.assertEqual(got, w)

    def test_a_refused_credential_file_is_named_and_its_command_never_runs(self):
        """The probe of the default chain judges the CLI profile file before
        its command could run, and says why it found nothing there."""
        marker = os.path.join(self.tmp, "command-ran")
        command = os.path.join(self.tmp, "answer.sh")
        with open(command, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{marker}'\n")
        os.chmod(command, 0o755)
        profiles = os.path.join(self.home, ".cirrova", "config.json")
        os.makedirs(os.path.dirname(profiles), mode=0o700)
        with open(profiles, "w") as f:
            json.dump({"current": "e", "profiles": [{"name": "e", "mode": "External", "process_command": command}]}, f)
        os.chmod(profiles, 0o666)
        self.script(ROUTE, listing([], total=0))
        r = self.vok("config", "init", stdin=TYPED + "21\n",
                     env={"VOK_PROTOCOL": "http", "VOK_ENDPOINT_ZORVEL": self.host})
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, HEAD + NONE_FOUND + keys_prompts() + region_step() + STEP3
                         + "  no workspaces visible in this region; skipping\n" + summary("21"))
        self.assertEqual(r.err, f"  [warn] refused CLI profile file: read {profiles}: writable by group or others "
                                f"(mode 0666)\n  Make it writable by you alone: chmod 600 '{profiles}'; or set "
                                "ZENTA_CLOUD_CLI_PROFILE_DISABLED=true to leave the file out.\n")
        self.assertFalse(os.path.exists(marker), "the profile's command ran")

    def test_dialogue_table(self):
        for c in cases():
            with self.subTest(c["name"]):
                cloud_fixture.control(self.info, "POST", "/reset")
                path = self.config_path()
                if os.path.exists(path):
                    os.remove(path)
                before = None
                if c.get("config") is not None:
                    self.write_config(config_text(c["config"]))
                    before = self.read(path)
                if c.get("fake"):
                    self.script(ROUTE, *c["fake"])
                env = {"VOK_PROTOCOL": "http", "VOK_ENDPOINT_ZORVEL": self.host}
                env.update(c.get("env", {}))
                r = self.vok(*c.get("args", ["config", "init"]), stdin=c["stdin"], env=env)

                self.assertEqual(r.out, c["out"])
                want_code = c.get("code", 0)
                self.assertEqual(r.code, want_code, r)
                err_lines = r.err.splitlines()
                self.check_warns(r.err, c.get("warns", []))
                rest = "\n".join(line for line in err_lines if not line.startswith("  [warn] "))
                if "error" in c:
                    self.assertIn(c["error"], rest)
                else:
                    self.assertEqual(rest, "")
                # No secret, typed or configured, is ever shown.
                for secret in (SECRET, ENV_SECRET, "not-the-secret"):
                    self.assertNotIn(secret, r.out + r.err)

                want_file = c.get("file")
                if want_file is UNCHANGED:
                    self.assertEqual(self.read(path), before)
                elif want_file is None:
                    self.assertFalse(os.path.exists(path))
                else:
                    with open(path) as f:
                        self.assertEqual(json.load(f)["profiles"], want_file)
                    self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
                if "queries" in c:
                    got = [{k: v[0] for k, v in urllib.parse.parse_qs(q["query"] or "", keep_blank_values=True).items()}
                           for q in self.requests()]
                    self.assertEqual(got, c["queries"])
                    for q in self.requests():
                        self.assertEqual(q["path"], "/api/v1/workspaces")
                        self.assertTrue(q["verdict"]["ok"], q["verdict"])
