"""`vok nbk instance update` against the stateful fake: the patch body as the
fake received it, removals behind confirmation, the set-and-remove pairs,
dry runs and refusals that send nothing."""

import base64
import json
import os

import nbk_fixture


class UpdateTest(nbk_fixture.NbkTestCase):
    def last_put(self):
        rec = self.requests()[-1]
        self.assertEqual((rec["method"], rec["action"]), ("PUT", "UpdateInstance"))
        return rec["path"], json.loads(base64.b64decode(rec["body_b64"]))

    def test_bodies_sent(self):
        cases = [
            (["--name", "b", "--remove-spot", "--yes", "--body-json", '{"InstanceName":"a","Priority":2.50}'],
             {"InstanceName": "b", "Priority": 2.5, "DisassociateSpot": True},
             ["DisassociateSpot", "InstanceName", "Priority"]),
            (["--priority", "-3", "--accessibility", "public", "--image-auth", "YQ=="],
             {"Accessibility": "PUBLIC", "ImageAuth": "YQ=="}, ["Accessibility", "ImageAuth"]),
            (["--remove-vpc", "-y", "--body-json", '{"UserVpc":{"VpcId":"v"},"Unknown":1}'],
             {"UserVpc": {"VpcId": "v"}, "Unknown": 1, "DisassociateVpc": True},
             ["DisassociateVpc", "Unknown", "UserVpc"]),
            (["--env", "A=1", "--env", "A=2", "--dataset", "d:/m", "--startup-script", "go", "--priority", "9",
              "--body-json", '{"UserCommand":{"OnStart":{"Content":"old"},"X":1}}'],
             {"EnvironmentVariables": {"A": "2"}, "Datasets": [{"DatasetId": "d", "MountPath": "/m"}],
              "UserCommand": {"OnStart": {"Content": "go"}}, "Priority": 9},
             ["Datasets", "EnvironmentVariables", "Priority", "UserCommand"]),
            (["--datasets", '{"not":"a list"}'], {"Datasets": {"not": "a list"}}, ["Datasets"]),
        ]
        for args, body, updated in cases:
            with self.subTest(args=args):
                got = self.ok_json("update", "nbk-1001", *args)
                self.assertEqual(got, {"action": "updated", "instance_id": "nbk-1001", "updated": updated})
                path, sent = self.last_put()
                self.assertEqual(path, "/api/v2/instances/nbk-1001")
                self.assertEqual(sent, body)
                if "--body-json" in args and "Priority" in args[-1]:
                    # Never decoded into the record: the number keeps its literal.
                    self.assertIn(b'"Priority":2.50', base64.b64decode(self.requests()[-1]["body_b64"]))
        # The id is one encoded path segment.
        self.ok_json("update", "nbk/odd id", "--name", "x")
        rec = self.requests()[-1]
        self.assertEqual(rec["target"], "/api/v2/instances/nbk%2Fodd%20id")
        self.assertEqual(self.ok_json("get", "nbk/odd id")["instance_name"], "x")

    def test_removal_needs_confirmation(self):
        r = self.n("update", "nbk-1001", "--remove-datasets", "--remove-env")
        self.assertEqual((r.code, r.err), (5, ""), r)
        self.assertEqual(json.loads(r.out), {
            "confirmation_required": True, "hint": "Add --yes to execute.",
            "plan": {"action": "update", "target": "nbk-1001", "api": "UpdateInstance",
                     "detail": {"body": {"DisassociateDatasets": True, "DisassociateEnvironmentVariables": True},
                                "removing": ["mounted datasets", "environment variables"]}}})
        r = self.n("update", "nbk-1001", "--remove-datasets", "--dry-run")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"dry_run": True, "plan": {
            "action": "update", "target": "nbk-1001", "api": "UpdateInstance",
            "detail": {"body": {"DisassociateDatasets": True}}}})
        self.assertEqual(self.requests(), [])
        self.ok_json("update", "nbk-1001", "--remove-datasets", "--yes")
        self.assertEqual(self.last_put()[1], {"DisassociateDatasets": True})
        self.assertEqual(self.ok_json("get", "nbk-1001")["datasets"], [])

    def test_refusals(self):
        with open(os.path.join(self.tmp, "d.json"), "w") as f:
            f.write("[]")
        nothing = "nothing to update: pass at least one field, a --remove-* flag, or --body-json"
        cases = [
            ([], nothing),
            (["--body-json", "{}"], nothing),
            (["--priority", "0"], nothing),
            (["--override", "A=1"], nothing),
            (["--remove-env", "--env", "A=1", "--yes"],
             "--remove-env and --env cannot be combined: passing the new value already replaces the old one"),
            (["--remove-datasets", "--body-json", '{"Datasets":[]}'],
             "--remove-datasets and --dataset/--datasets cannot be combined"),
            (["--remove-datasets", "--body-json", '{"datasets":[]}', "--yes"],
             "--remove-datasets and --dataset/--datasets cannot be combined"),
            (["--remove-env", "--body-json", '{"environmentVariables":{"A":"1"}}', "--yes"],
             "--remove-env and --env cannot be combined"),
            (["--remove-user-command", "--startup-script", "s"], "--remove-user-command and --startup-script"),
            (["--remove-driver", "--driver", "1"], "--remove-driver and --driver"),
            (["--image", "a", "--image-url", "b"], "--image and --image-url are mutually exclusive."),
            (["--dataset", "d:/m", "--datasets", "[]"], "--dataset and --datasets are mutually exclusive."),
            (["--datasets", "@d.json"], "--datasets does not read files"),
            (["--body-json", "[1]"], "invalid --body-json: "),
            (["--env", "novalue"], "invalid --env format: novalue, expected KEY=VALUE"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.n("update", "nbk-1001", *args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(msg, r.err)
        for args, msg in ((["update", "", "--name", "x"], "instance id must not be empty"),
                          (["update"], "accepts 1 arg(s), received 0")):
            r = self.n(*args)
            self.assertEqual(r.code, 2, r)
            self.assertIn(msg, r.err)
        self.assertEqual(self.requests(), [])

    def test_help_and_service_errors(self):
        r = self.n("update", "--help")
        self.assertIn("Remove mounted datasets (DisassociateDatasets). Asks for confirmation.", r.out)
        self.assertNotIn("--user-id", r.out)
        r = self.n("update", "nbk-9999", "--name", "x")
        self.assertEqual((r.code, r.out), (1, ""), r)
