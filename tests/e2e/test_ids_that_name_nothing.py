"""An id that names nothing (empty, "." or "..") is refused by every command
that takes one, positional or by flag, before any request: sent, an empty id
is a call on the collection's path and a dot travels as a dot segment. An
empty positional id is no id left out either: it never falls back to the
current instance."""

import json
import os

import cloud_fixture

# (the command with {id} where the id goes, the noun of its message)
COMMANDS = [
    (["workspace", "get", "{id}"], "workspace"),
    (["dataset", "get", "{id}"], "dataset"),
    (["nbk", "instance", "get", "{id}"], "instance"),
    (["nbk", "instance", "start", "{id}"], "instance"),
    (["nbk", "instance", "stop", "{id}"], "instance"),
    (["nbk", "instance", "delete", "{id}", "-y"], "instance"),
    (["nbk", "instance", "update", "{id}", "--name", "x"], "instance"),
    (["nbk", "instance", "use", "{id}"], "instance"),
    (["nbk", "instance", "wait", "{id}", "--for", "Running"], "instance"),
    (["nbk", "instance", "logs", "{id}"], "instance"),
    (["nbk", "instance", "save", "{id}"], "instance"),
    (["nbk", "instance", "metrics", "{id}"], "instance"),
    (["nbk", "instance", "sanity-check", "{id}"], "instance"),
    (["nbk", "instance", "rootfs-usage", "{id}"], "instance"),
    (["nbk", "instance", "mcp-config", "{id}"], "instance"),
    (["nbk", "instance", "proxy", "start", "{id}"], "instance"),
    (["nbk", "instance", "proxy", "stop", "{id}"], "instance"),
    (["nbk", "instance", "cp", "--instance", "{id}", "nbk:/tmp/a.txt", "a.txt"], "instance"),
    (["nbk", "instance", "sanity-check", "nbk-1001", "--task-id", "{id}"], "task"),
    (["nbk", "instance", "apply", "-f", "-", "--instance-id", "{id}"], "instance"),
    (["trn", "job", "get", "{id}"], "job"),
    (["trn", "job", "stop", "{id}", "-y"], "job"),
    (["trn", "job", "delete", "{id}", "-y"], "job"),
    (["trn", "job", "wait", "{id}"], "job"),
    (["trn", "job", "logs", "{id}"], "job"),
    (["trn", "job", "events", "{id}"], "job"),
    (["trn", "job", "resubmit", "{id}"], "job"),
    (["trn", "job", "exec", "{id}", "--", "ls"], "job"),
    (["trn", "job", "logs", "dlc-1", "--pod", "{id}"], "pod"),
    (["trn", "job", "events", "dlc-1", "--pod", "{id}"], "pod"),
    (["trn", "job", "exec", "dlc-1", "--pod", "{id}", "--", "ls"], "pod"),
    (["resource", "quota", "get", "{id}"], "quota"),
    (["resource", "quota", "workloads", "{id}"], "quota"),
    (["resource", "quota", "user-usage", "{id}"], "quota"),
    (["resource", "group", "get", "{id}"], "resource group"),
]


class IdsThatNameNothingTest(cloud_fixture.CloudTestCase):
    def run_vok(self, args, stdin=None):
        env = self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_ENDPOINT_TRN=self.host,
                            VOK_ENDPOINT_VOKSTUDIO=self.host, VOK_REGION="zn-east-1")
        return self.vok(*args, env=env, stdin=stdin)

    def test_refused_before_any_request(self):
        # A current instance that an id-less command would act on.
        with open(os.path.join(self.config_dir, "state.json"), "w") as f:
            json.dump({"current_instance_id": "nbk-1001", "instances": {}}, f)
        config = json.dumps({"InstanceName": "n", "ImageId": "img-1", "HvxSpec": "hvx.c6.large"})
        for bad, shown in (("", "empty"), (".", '"."'), ("..", '".."')):
            for args, noun in COMMANDS:
                with self.subTest(id=bad, args=args):
                    cloud_fixture.control(self.info, "POST", "/reset")
                    r = self.run_vok([bad if a == "{id}" else a for a in args], stdin=config)
                    self.assertEqual((r.code, r.out, r.err), (2, "", f"Error: {noun} id must not be {shown}\n"))
                    self.assertEqual(self.requests(), [])

    def test_ids_that_name_something_still_go(self):
        # Dots within an id, or an id that only looks odd, are ids.
        cloud_fixture.control(self.info, "POST", "/reset")
        self.script("GET /api/v1/jobs/...", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                             "body": json.dumps({"JobId": "...", "Status": "Running"})})
        r = self.run_vok(["trn", "job", "get", "...", "-o", "quiet"])
        self.assertEqual((r.code, r.out), (0, "...\n"), r)
        r = self.run_vok(["resource", "quota", "get", " ", "-o", "json"])
        self.assertNotEqual(r.code, 2, r)
        self.assertEqual([rec["path"] for rec in self.requests()][-1], "/api/v1/quotas/%20")


if __name__ == "__main__":
    import unittest
    unittest.main()
