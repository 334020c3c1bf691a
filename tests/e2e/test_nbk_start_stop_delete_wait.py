"""`vok nbk instance start`, `stop`, `delete` and `wait` against the
stateful fake, which moves an instance one status per look (so `wait` runs
with --interval 0): plans, confirmation, the context that delete clears, and
wait's three ends."""

import json
import os

import nbk_fixture


def plan(action, target, api):
    return {"action": action, "target": target, "api": api}


class LifecycleTest(nbk_fixture.NbkTestCase):
    def test_stop_wait_start_wait(self):
        self.assertEqual(self.ok_json("stop", "nbk-1001"), {"action": "stopped", "instance_id": "nbk-1001"})
        got = self.ok_json("wait", "nbk-1001", "--for", "stopped", "--interval", "0")
        self.assertEqual(got, {"instance_id": "nbk-1001", "status": "Stopped"})
        self.assertEqual(self.actions(), ["StopInstance", "GetInstance", "GetInstance"])
        self.assertEqual(self.query_of(self.requests()[0]), {})  # SaveImage not sent

        r = self.n("start", "nbk-1001", "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, "nbk-1001\n"))
        got = self.ok_json("wait", "nbk-1001", "--for", "  Running\t", "--interval", "0")
        self.assertEqual(got["status"], "Running")

    def test_wait_time_out_and_refusals(self):
        r = self.n("wait", "nbk-1002", "--for", "running", "--timeout", "0", "--interval", "0")
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("timed out waiting for nbk-1002 to reach running (last: Stopped)", r.err)
        self.assertEqual(self.actions(), ["GetInstance"])
        cases = [
            (["wait", "nbk-1002"], "--for is required (e.g. Running, Stopped, Failed, Deleted)."),
            (["wait", "nbk-1002", "--for", "  "], "--for is required"),
            (["wait", "nbk-1002", "--for", "Running", "--timeout", "9000000000"], "--timeout 9000000000"),
            (["wait", "nbk-1002", "--for", "Running", "--interval", "9300000000000000"], "--interval"),
            (["wait", "--for", "Running"], "no instance specified"),
            (["start", "a", "b"], "accepts at most 1 arg(s), received 2"),
            (["delete", ""], "instance id must not be empty"),
            (["delete"], "accepts 1 arg(s), received 0"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.n(*args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(msg, r.err)
        self.assertEqual(self.actions(), ["GetInstance"])

    def test_dry_runs_send_nothing(self):
        self.write_state({"current_instance_id": "nbk-1003", "instances": {}})
        for cmd, api in (("start", "StartInstance"), ("stop", "StopInstance")):
            r = self.n(cmd, "--dry-run", "-o", "yaml")
            self.assertEqual(r.code, 0, r)
            self.assertEqual(json.loads(r.out), {"dry_run": True, "plan": plan(cmd, "nbk-1003", api)})
            self.assertEqual(list(json.loads(r.out)["plan"]), ["action", "target", "api"])
        r = self.n("delete", "nbk-1001", "--dry-run")
        self.assertEqual((r.code, json.loads(r.out)),
                         (0, {"dry_run": True, "plan": plan("delete", "nbk-1001", "DeleteInstance")}))
        r = self.n("delete", "nbk-1001")
        self.assertEqual((r.code, r.err), (5, ""), r)
        self.assertEqual(json.loads(r.out), {"confirmation_required": True, "hint": "Add --yes to execute.",
                                             "plan": plan("delete", "nbk-1001", "DeleteInstance")})
        self.assertEqual(self.requests(), [])

    def test_delete_clears_the_current_instance_and_wait_sees_it_gone(self):
        self.ok_json("use", "nbk-1003")
        self.ok_json("use", "nbk-1001")
        self.ok_json("use", "nbk-1003")
        got = self.ok_json("delete", "nbk-1003", "-y")
        self.assertEqual(got, {"action": "deleted", "instance_id": "nbk-1003"})
        st = self.state()
        self.assertEqual(st["current_instance_id"], "")
        self.assertEqual(list(st["instances"]), ["nbk-1001"])

        got = self.ok_json("wait", "nbk-1003", "--for", "DELETED", "--interval", "0")
        self.assertEqual(got, {"instance_id": "nbk-1003", "status": "Deleted"})
        r = self.n("wait", "nbk-1003", "--for", "Running", "--interval", "0")
        self.assertEqual(r.code, 1, r)
        self.assertIn("instance nbk-1003 not found", r.err)

        # Deleting another instance leaves the context alone.
        self.ok_json("use", "nbk-1001")
        self.ok_json("delete", "nbk-1002", "--yes")
        self.assertEqual(self.state()["current_instance_id"], "nbk-1001")

    def test_wait_for_deleted_never_takes_a_refused_key_for_a_deleted_instance(self):
        # A code of the key is read before the missing thing it names, as the
        # report reads it, whatever the status.
        cases = [(401, "InvalidAccessKeyId.NotFound"), (403, "InvalidAccessKeyId.NotFound"),
                 (400, "InvalidSecurityToken.NotExist"), (403, "InvalidSecurityToken.NotExist")]
        for status, code in cases:
            with self.subTest(status=status, code=code):
                self.script("GET /api/v2/instances/nbk-1001",
                            {"status": status, "headers": [["Content-Type", "application/json"]],
                             "body": json.dumps({"RequestId": "r-1", "Code": code, "Message": "refused"})})
                r = self.n("wait", "nbk-1001", "--for", "Deleted", "--interval", "0", "-o", "json")
                self.assertEqual((r.code, r.out), (3, ""), r)
                self.assertEqual(r.json_err()["error"], "AuthenticationFailed")
        # A plain 404 is still the instance gone.
        self.script("GET /api/v2/instances/nbk-1001",
                    {"status": 404, "headers": [["Content-Type", "application/json"]],
                     "body": json.dumps({"RequestId": "r-1", "Code": "InstanceNotFound", "Message": "gone"})})
        self.assertEqual(self.ok_json("wait", "nbk-1001", "--for", "Deleted", "--interval", "0"),
                         {"instance_id": "nbk-1001", "status": "Deleted"})

    def test_failures(self):
        r = self.n("delete", "nbk-9999", "--yes")
        self.assertEqual(r.code, 1, r)
        self.assertFalse(os.path.exists(self.state_path()))
        self.settings({"errors": {"GetInstance": "server"}})
        r = self.n("wait", "nbk-1001", "--for", "Running", "--interval", "0")
        self.assertEqual(r.code, 4, r)
        self.settings({"errors": {"GetInstance": None, "StartInstance": "denied"}})
        self.assertEqual(self.n("start", "nbk-1002").code, 3)
        # The saved context cannot be updated: the delete stands, with a warning.
        os.mkdir(self.state_path())
        r = self.n("delete", "nbk-1002", "--yes", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["action"], "deleted")
        self.assertIn("[warn] could not remove nbk-1002 from the saved context: ", r.err)
