"""`vok nbk instance use` and `current` against the stateful fake: the
context kept across runs in state.json, the token cache, --via, the proxy
id, refusals before any request, and best-effort saves that fail."""

import json
import os

import nbk_fixture

NO_CONTEXT = {"current_instance_id": None,
              "hint": "No current instance set. Run 'vok nbk instance use <instance_id>' first."}


def view(**fields):
    return {"status": 200, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"InstanceId": "nbk-1001", **fields})}


class UseCurrentTest(nbk_fixture.NbkTestCase):
    def test_use_then_current_across_runs(self):
        self.assertEqual(self.ok_json("current"), NO_CONTEXT)
        r = self.n("current", "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, "\n"))

        got = self.ok_json("use", "nbk-1001")
        self.assertEqual(got, {"default_via": "gateway", "instance_id": "nbk-1001",
                               "instance_name": "alpha", "region": "zn-east-1",
                               "workspace_id": "ws-1001"})
        self.assertEqual(list(got), sorted(got))
        self.assertEqual(self.actions(), ["GetInstance", "GetToken"])
        token_q = self.query_of(self.requests()[1])
        self.assertEqual(token_q, {"ExpireTime": "3600", "InstanceId": "nbk-1001"})

        st = self.state()
        self.assertEqual(st["current_instance_id"], "nbk-1001")
        entry = st["instances"]["nbk-1001"]
        self.assertEqual((entry["alias"], entry["workspace_id"], entry["region"], entry["proxy_id"]),
                         ("alpha", "ws-1001", "zn-east-1", "nbk-1001"))
        self.assertTrue(entry["gateway_token"]["value"].startswith("gt-nbk-1001-3600-"))
        self.assertNotIn("default_via", entry)

        cur = self.ok_json("current")
        self.assertEqual(set(cur), {"instance_id", "instance_name", "workspace_id", "region",
                                    "default_via", "last_used_at"})
        self.assertEqual((cur["instance_name"], cur["default_via"]), ("alpha", "gateway"))
        self.assertRegex(cur["last_used_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        r = self.n("current", "-o", "quiet")
        self.assertEqual(r.out, "nbk-1001\n")

    def test_via_is_kept_by_a_later_use(self):
        self.assertEqual(self.ok_json("use", "nbk-1002", "--via", "vpc")["default_via"], "vpc")
        self.assertEqual(self.ok_json("use", "nbk-1002", "--force")["default_via"], "vpc")
        self.assertEqual(self.state()["instances"]["nbk-1002"]["default_via"], "vpc")
        self.assertEqual(self.ok_json("current")["default_via"], "vpc")

    def test_refusals_send_nothing_and_store_nothing(self):
        cases = [
            (["use", "nbk-1001", "--via", "Gateway"], "--via must be one of gateway|vpc|internet"),
            (["use", "", "--via", "vpc"], "instance id must not be empty"),
            (["use"], "accepts 1 arg(s), received 0"),
            (["current", "x"], "accepts no arguments, received 1"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.n(*args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(msg, r.err)
        self.assertEqual(self.requests(), [])
        self.assertFalse(os.path.exists(self.state_path()))

    def test_failed_calls_store_nothing(self):
        r = self.n("use", "nbk-9999")
        self.assertEqual(r.code, 1, r)
        self.settings({"errors": {"GetToken": "denied"}})
        r = self.n("use", "nbk-1001")
        self.assertEqual(r.code, 3, r)
        self.assertFalse(os.path.exists(self.state_path()))

    def test_answers_without_token_or_url(self):
        # No "instance" in the URL: the proxy path's digits; no token stored.
        self.script("GET /api/v2/instances/nbk-1001",
                    view(InstanceUrl="https://gw.example/nb/?other=1", ProxyPath="/proxy/nbk-42/"))
        self.settings({"token": "empty"})
        got = self.ok_json("use", "nbk-1001")
        self.assertEqual((got["instance_name"], got["workspace_id"]), ("", ""))
        entry = self.state()["instances"]["nbk-1001"]
        self.assertEqual(entry["proxy_id"], "42")
        self.assertNotIn("gateway_token", entry)
        self.assertNotIn("alias", entry)

    def test_current_without_an_entry_and_empty_argument(self):
        self.write_state({"current_instance_id": "nbk-1003", "instances": {}})
        self.assertEqual(self.ok_json("current"), {"instance_id": "nbk-1003"})

    def test_best_effort_saves_warn_and_the_context_save_fails(self):
        # A directory where the file should be: every update fails.
        os.mkdir(self.state_path())
        r = self.n("use", "nbk-1001", "--via", "internet")
        self.assertNotEqual(r.code, 0, r)
        self.assertEqual(r.out, "")
        self.assertIn("[warn] could not save the gateway token of nbk-1001: ", r.err)
        self.assertEqual(self.actions(), ["GetInstance", "GetToken"])
