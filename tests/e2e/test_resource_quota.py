"""`vok resource quota list|get|workloads|user-usage` against the fake cloud:
every output form, the amounts in one form, the answer variants and the
service's errors (their input is in test_resource_quota_input.py)."""

import json

import resource_fixture
from resource_fixture import QUOTA_DEFAULT, QUOTA_KEYS

WORKLOAD_DEFAULT = ["workload_id", "workload_name", "workload_type", "workload_status", "status", "position",
                    "priority", "user_name", "gmt_enqueued_time"]


class FormsTest(resource_fixture.ResourceTestCase):
    def test_quota_list_every_form(self):
        r = self.r("quota", "list", "--verbose")
        self.assertEqual(r.code, 0, r)
        lines = r.out.splitlines()
        self.assertEqual(lines[0].split(), QUOTA_DEFAULT)
        self.assertEqual(lines[1].split(), ["quota-1", "train-a", "HVX", "A100", "Ready", "8", "2"])
        # quota-3's used GPU "abc" has no number; a null element is an empty row.
        self.assertEqual(lines[4].split(), ["quota-3", "child-c", "HVX", "A100", "Ready"])
        self.assertEqual(lines[3], "")
        self.assertEqual(len(lines), 6)

        rows = self.ok_json("quota", "list", "--verbose")
        self.assertEqual(len(rows), 5)
        self.assertEqual(rows[2], {})
        one = rows[0]
        self.assertEqual(sorted(one), [k for k in QUOTA_KEYS if k != "quota_config"])
        self.assertEqual(list(one), sorted(one))
        self.assertEqual((one["gpu_capacity"], one["gpu_used"], one["node_capacity"], one["node_used"]),
                         (8, 2, 4, 3))
        details = one["quota_details"]
        self.assertEqual(details["actual_min_quota"],
                         {"cpu": 2, "gpu": 8, "gpu_type": "A100", "memory": "16Gi", "memory_mib": 16384})
        self.assertEqual(details["used_quota"], {"cpu": 0.5, "gpu": 2, "memory": "1.5Gi", "memory_mib": 1536})
        # A CPU sent as a number, and amounts that do not parse.
        self.assertEqual(details["allocated_quota"], {"cpu": 4, "gpu": 4, "memory": "512Ki", "memory_mib": 0.5})
        self.assertEqual(details["requested_quota"], {"cpu": 0.5, "gpu": "1G", "memory": "2P"})
        self.assertEqual(details["desired_min_quota"], {"memory": "1gi"})
        self.assertEqual(one["quota_cluster"]["endpoints"], {"jupyter_lab": "https://lab.example.internal"})
        self.assertEqual(one["sub_quotas"], [])
        self.assertIsNone(one["parent_quota_id"])
        self.assertEqual(one["labels"], [{"key": "official", "value": "true"}])
        three = rows[3]
        self.assertIsNone(three["gpu_used"])
        self.assertEqual(three["quota_details"]["used_quota"], {"cpu": 4, "gpu": "abc", "memory": "100m"})
        self.assertEqual((three["node_capacity"], three["node_used"]), (None, None))
        # Without --verbose the service leaves the details out: the usage keys stay, null.
        plain = self.ok_json("quota", "list")[0]
        self.assertEqual((plain["quota_details"], plain["gpu_capacity"], plain["node_used"]), (None, None, None))

        r = self.r("quota", "list", "--verbose", "-o", "json")
        self.assertIn('"empty_node_num": 9007199254740993', r.out)
        r = self.r("quota", "list", "--verbose", "-o", "yaml")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.out.startswith("-   allocate_strategy: ByNodeSpecs\n"), r.out)
        self.assertIn("            memory: \"16Gi\"\n            memory_mib: 16384\n", r.out)
        self.assertIn("            memory_mib: 0.5\n", r.out)
        self.assertIn("            empty_node_num: 9007199254740993\n", r.out)
        self.assertIn("\n- {}\n", r.out)

        r = self.r("quota", "list", "-o", "quiet")
        self.assertEqual(r.out, "quota-1\nquota-2\n{}\nquota-3\nq/1 x*~\n")

    def test_quota_get_every_form(self):
        body = self.ok_json("quota", "get", "quota-1")
        self.assertEqual(len(body), 29)
        self.assertNotIn("gpu_type", body)
        self.assertEqual(body["request_id"], "req-get-quota")
        spec = body["quota_config"]["resource_specs"][0]["specs"][0]["spec"]
        self.assertEqual(spec, {"cpu": 96, "gpu": 8, "memory": "1Ti", "memory_mib": 1048576})
        self.assertEqual(body["quota_config"]["zmx"], {"associated_products": ["trn"], "zmx_quota_id": "zmx-1"})
        self.assertEqual(body["quota_config"]["user_vpc"]["extended_cidrs"], ["10.0.0.0/8"])
        self.assertEqual(body["quota_config"]["self_quota_preemption_config"]["preempted_priorities"],
                         [1, None, 3])
        self.assertEqual((body["gpu_capacity"], body["node_capacity"]), (8, 4))

        r = self.r("quota", "get", "quota-1")
        self.assertEqual(r.code, 0, r)
        self.assertRegex(r.out, r"(?m)^quota_config\.resource_specs\[0\]\.specs\[0\]\.spec\.memory_mib +1048576$")
        self.assertRegex(r.out, r"(?m)^quota_details\.allocated_quota\.memory_mib +0\.5$")
        self.assertRegex(r.out, r"(?m)^quota_details\.node_statistics\.empty_node_num +9007199254740993$")
        self.assertRegex(r.out, r"(?m)^quota_cluster\.endpoints\.jupyter_lab +https://lab\.example\.internal$")
        self.assertRegex(r.out, r"(?m)^sub_quotas +\[\]$")
        r = self.r("quota", "get", "quota-1", "-o", "yaml")
        self.assertIn("request_id: req-get-quota\n", r.out)
        self.assertIn("                memory_mib: 1048576\n", r.out)
        self.assertEqual(self.r("quota", "get", "q/1 x*~", "-o", "quiet").out, "q/1 x*~\n")

        # --brief: the service leaves out the details; the keys stay.
        brief = self.ok_json("quota", "get", "quota-1", "--brief")
        self.assertEqual(len(brief), 29)
        self.assertIsNone(brief["quota_details"])
        self.assertNotIn("resource_specs", brief["quota_config"])

    def test_workloads_every_form(self):
        r = self.r("quota", "workloads", "quota-1")
        self.assertEqual(r.code, 0, r)
        lines = r.out.splitlines()
        self.assertEqual(lines[0].split(), WORKLOAD_DEFAULT)
        self.assertEqual(lines[1].split(), ["trn00000001", "job-1", "trn", "Running", "Dequeued", "1", "1",
                                            "user-u-me", "2024-06-02T09:30:00Z"])
        self.assertEqual(len(lines), 3)
        rows = self.ok_json("quota", "workloads", "quota-1", "--all-users")
        self.assertEqual([w["workload_id"] for w in rows], ["trn00000001", "nbk00000002", "trn00000003"])
        self.assertEqual(len(rows[0]), 23)
        self.assertEqual(rows[0]["position"], 1)  # sent as a text
        self.assertEqual(rows[1]["resource"], {"cpu": 2, "gpu": 0, "memory": "1.5Gi", "memory_mib": 1536})
        self.assertEqual((rows[2]["use_oversold_resource"], rows[0]["use_oversold_resource"]), (True, None))
        r = self.r("quota", "workloads", "quota-1", "-o", "yaml")
        self.assertIn("    resource:\n        cpu: 0.5\n        gpu: 1\n        memory: \"16Gi\"\n"
                      "        memory_mib: 16384\n", r.out)
        r = self.r("quota", "workloads", "quota-1", "-o", "quiet")
        self.assertEqual(r.out, "trn00000001\nnbk00000002\n")

    def test_user_usage_every_form_and_variants(self):
        r = self.r("quota", "user-usage", "quota-1")
        self.assertEqual(r.code, 0, r)
        self.assertEqual([line.split() for line in r.out.splitlines()],
                         [["user_id", "username", "workload_count"], ["u-me", "user-u-me", "2"],
                          ["u-other", "user-u-other", "1"]])
        rows = self.ok_json("quota", "user-usage", "quota-1")
        self.assertEqual(rows[0]["resources"], {
            "submitted": {"cpu": 2.5, "gpu": 1, "memory": "16Gi", "memory_mib": 16384},
            "used": {"cpu": 0.5, "gpu": 1, "memory": "512Ki", "memory_mib": 0.5}})
        self.assertEqual(rows[1]["workload_count"], 1)  # sent as a text
        self.assertEqual(rows[1]["resources"]["submitted"],
                         {"cpu": 1, "gpu": "abc", "memory": "1G", "memory_mib": 953.67431640625})
        r = self.r("quota", "user-usage", "quota-1", "-o", "yaml")
        self.assertIn("            memory_mib: 953.67431640625\n", r.out)
        # (quota, the user ids printed): both keys -> the new one; only the
        # old key; the new key empty -> the old one; one absent user -> one
        # empty row.
        cases = [("quota-1", "u-me\nu-other\n"), ("quota-2", "u-old\nu-me\n"), ("quota-3", "u-other\n"),
                 ("quota-4", "{}\n")]
        for quota, out in cases:
            with self.subTest(quota=quota):
                r = self.r("quota", "user-usage", quota, "-o", "quiet")
                self.assertEqual((r.code, r.out), (0, out), r)
        self.assertEqual(self.ok_json("quota", "user-usage", "quota-4"), [{}])


class AnswerTest(resource_fixture.ResourceTestCase):
    def test_empty_answers(self):
        for name in ("empty", "bare"):
            self.fixture(name)
            for form, out in (("table", "(no results)\n"), ("json", "[]\n"), ("yaml", "[]\n"), ("quiet", "")):
                # In the empty set the quota itself is gone (404).
                cmds = [("quota", "list")] if name == "empty" else [
                    ("quota", "workloads", "quota-1"), ("quota", "user-usage", "quota-1")]
                for args in cmds:
                    with self.subTest(set=name, form=form, args=args):
                        r = self.r(*args, "-o", form)
                        self.assertEqual((r.code, r.out), (0, out), r)
        # A JSON null is no page at all, unlike an empty answer.
        self.fixture("default")
        self.script("GET /api/v1/quotas/", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                            "body": "null", "times": 2})
        for form in ("json", "table"):
            r = self.r("quota", "list", "-o", form)
            self.assertEqual((r.code, r.out), (4, ""), r)
            self.assertIn("cannot read null into record ListQuotasResponseBody", r.err)
        # An empty body is no quota read back.
        self.fixture("bare")
        r = self.r("quota", "get", "quota-1", "-o", "json")
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertEqual(r.json_err(), {"error": "Error", "message": "GetQuota returned no body"})

    def test_null_items_give_empty_rows(self):
        # (command, route, list key, wire id key, row id key)
        cases = [
            (("quota", "list"), "/api/v1/quotas/", "Quotas", "QuotaId", "quota_id"),
            (("quota", "workloads", "quota-1"), "/api/v1/quotas/quota-1/workloads", "Workloads", "WorkloadId",
             "workload_id"),
            (("group", "list"), "/api/v1/resources", "ResourceGroups", "ResourceGroupID", "resource_group_id"),
        ]
        for args, path, key, wire_id, row_id in cases:
            with self.subTest(args=args):
                body = {"RequestId": "req-null", key: [{wire_id: "a"}, None, {wire_id: "b"}]}
                self.script("GET " + path, {"status": 200, "headers": [["Content-Type", "application/json"]],
                                            "body": json.dumps(body)})
                rows = self.ok_json(*args)
                self.assertEqual([row.get(row_id, "-") for row in rows], ["a", "-", "b"])
                self.assertEqual(rows[1], {})

    def test_misfit_and_service_errors(self):
        self.fixture("misfit")
        for args in (("quota", "list"), ("quota", "get", "quota-1"), ("quota", "workloads", "quota-1"),
                     ("quota", "user-usage", "quota-1")):
            with self.subTest(args=args):
                r = self.r(*args, "-o", "json")
                self.assertNotEqual(r.code, 0, r)
                self.assertEqual(r.out, "")
        # (set, exit code, code in the report)
        cases = [("notfound", 1, "NotFound", ("quota", "get", "quota-1")),
                 ("forbidden", 3, "Forbidden", ("quota", "list")),
                 ("conflict", 2, "Conflict", ("quota", "workloads", "quota-1")),
                 ("server", 4, "InternalError", ("quota", "user-usage", "quota-1"))]
        for name, code, err_code, args in cases:
            self.fixture(name)
            with self.subTest(set=name, args=args):
                r = self.r(*args)
                self.assertEqual((r.code, r.out), (code, ""), r)
                self.assertIn(err_code, r.err)
        self.fixture("default")
        r = self.r("quota", "get", "quota-9")
        self.assertEqual(r.code, 1, r)
        self.assertIn("QuotaNotFound", r.err)


if __name__ == "__main__":
    import unittest
    unittest.main()
