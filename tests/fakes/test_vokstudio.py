"""The resource service's routes on the fake cloud: raw-target dispatch and
the wrong slash forms, the filters and switches, the answer variants, the
fixture sets, and that the signature check still comes first."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from get_case import GetCase  # noqa: E402


class VokStudioTest(GetCase):
    def test_routes_and_slash_forms(self):
        # (target, status, test of the body)
        cases = [
            ("/api/v1/quotas/", 200, lambda b: b["RequestId"] == "req-list-quotas"),
            ("/api/v1/quotas", 404, lambda b: b is None),
            ("/api/v1/resources", 200, lambda b: b["RequestId"] == "req-list-groups"),
            ("/api/v1/resources/", 404, lambda b: b is None),
            ("/api/v1/quotas/q%2F1%20x%2A~", 200, lambda b: b["QuotaId"] == "q/1 x*~"),
            ("/api/v1/quotas/q/1%20x", 404, lambda b: b is None),
            ("/api/v1/quotas//workloads", 404, lambda b: b["Code"] == "QuotaNotFound"),
            ("/api/v1/quotas/quota-9", 404, lambda b: b["Code"] == "QuotaNotFound"),
            ("/api/v1/quotas/quota-1/activeuserusages", 200, lambda b: len(b["QuotaUserUsages"]) == 2),
            ("/api/v1/quotas/quota-1/other", 404, lambda b: b is None),
            ("/api/v1/resources/rg%2Fodd%20id", 200, lambda b: b["Name"] == "elsewhere"),
            ("/api/v1/resources/rg-9", 404, lambda b: b["Code"] == "ResourceGroupNotFound"),
            ("/api/v1/quotas/?PageNumber=x", 400, lambda b: b["Code"] == "InvalidParameter"),
        ]
        for target, status, ok in cases:
            with self.subTest(target=target):
                got, raw, body = self.get(target)
                self.assertEqual(got, status, raw)
                self.assertTrue(ok(body), raw)
        rec = self.srv.requests_json()[4]
        self.assertEqual((rec["path"], rec["query"]), ("/api/v1/quotas/q%2F1%20x%2A~", None))
        self.assertTrue(rec["verdict"]["ok"])

    def test_filters_and_switches(self):
        def ids(target, key, id_key):
            status, raw, body = self.get(target)
            self.assertEqual(status, 200, raw)
            return [None if r is None else r.get(id_key) for r in body[key]]
        q = lambda t: ids("/api/v1/quotas/" + t, "Quotas", "QuotaId")  # noqa: E731
        self.assertEqual(q(""), ["quota-1", "quota-2", None, "quota-3", "q/1 x*~"])
        self.assertEqual(q("?Statuses=Creating,Deleted"), ["quota-2", None])
        self.assertEqual(q("?QuotaName=train&HasResource=true"), ["quota-1", None])
        self.assertEqual(q("?WorkspaceIds=ws-1002&PageSize=1"), ["quota-2"])
        self.assertEqual(q("?ParentQuotaId=quota-2&GPUType=A100"), [None, "quota-3"])
        self.assertNotIn("QuotaDetails", self.get("/api/v1/quotas/")[2]["Quotas"][0])
        self.assertIn("QuotaDetails", self.get("/api/v1/quotas/?Verbose=true")[2]["Quotas"][0])

        _, _, brief = self.get("/api/v1/quotas/quota-1")
        self.assertNotIn("QuotaDetails", brief)
        self.assertNotIn("GPUType", brief)
        self.assertNotIn("NodesMeta", brief)
        _, raw, whole = self.get("/api/v1/quotas/quota-1?Verbose=true&WithNodeMeta=true")
        self.assertIn("NodesMeta", whole)
        self.assertEqual(whole["QuotaDetails"]["NodeStatistics"]["AllocatedNodeNum"], "3")
        self.assertIn(b'"EmptyNodeNum": 9007199254740993', raw)
        self.assertEqual(whole["SubQuotas"], [])

        w = lambda t: ids("/api/v1/quotas/quota-1/workloads" + t, "Workloads", "WorkloadId")  # noqa: E731
        self.assertEqual(w(""), ["trn00000001", "nbk00000002"])
        self.assertEqual(w("?ShowOwn=false"), ["trn00000001", "nbk00000002", "trn00000003"])
        self.assertEqual(w("?ShowOwn=false&WorkloadType=trn&Status=Enqueued"), ["trn00000003"])
        self.assertEqual(w("?WorkloadIds=trn12345678"), [])
        self.assertEqual(w("?WithHistoricalData=true&WorkloadIds=trn12345678"), ["trn12345678"])
        self.assertEqual(w("?WorkloadStatuses=Queuing,Failed&UserIds=u-me"), ["nbk00000002"])

        u = lambda t, k="QuotaUserUsages": ids("/api/v1/quotas/" + t, k, "UserId")  # noqa: E731
        self.assertEqual(u("quota-1/activeuserusages?WorkloadCount=1"), ["u-other"])
        self.assertEqual(u("quota-1/activeuserusages?UserId=u-me"), ["u-me"])
        self.assertEqual(u("quota-1/activeuserusages", "QuotaUserUsage"), ["u-old"])
        self.assertEqual(u("quota-2/activeuserusages", "QuotaUserUsage"), ["u-old", "u-me"])
        self.assertNotIn("QuotaUserUsages", self.get("/api/v1/quotas/quota-2/activeuserusages")[2])
        self.assertEqual(u("quota-3/activeuserusages"), [])
        self.assertEqual(u("quota-4/activeuserusages"), [None])

        g = lambda t: ids("/api/v1/resources" + t, "ResourceGroups", "Name")  # noqa: E731
        self.assertEqual(g(""), ["gpu-pool", "cpu-pool"])
        self.assertEqual(g("?ShowAll=true&HasResource=true"), ["gpu-pool", "elsewhere"])
        self.assertEqual(g("?ShowAll=true&Status=Ready&ResourceType=HVX&Name=else"), ["elsewhere"])
        rows = self.get("/api/v1/resources")[2]["ResourceGroups"]
        self.assertEqual((rows[0]["ResourceGroupID"], rows[0]["NodeCount"]), ("rg-1", "3"))
        self.assertEqual((rows[1]["ResourceGroupId"], "ResourceGroupID" in rows[1]), ("rg-2", False))
        _, _, body = self.get("/api/v1/resources/rg-1")
        self.assertNotIn("WorkspaceID", body)
        self.assertNotIn("ResourceGroupID", body)
        self.assertEqual(self.get("/api/v1/resources/rg-1?IsZorvelDataEnabled=true")[2]["WorkspaceID"],
                         "ws-1001")

    def test_fixture_sets(self):
        # (set, target, status, test of the body)
        cases = [
            ("empty", "/api/v1/quotas/", 200, lambda b: b["Quotas"] == [] and b["TotalCount"] == 0),
            ("empty", "/api/v1/resources", 200, lambda b: b["ResourceGroups"] == []),
            ("empty", "/api/v1/quotas/quota-1", 404, lambda b: b["Code"] == "QuotaNotFound"),
            ("bare", "/api/v1/quotas/quota-1/workloads", 200, lambda b: b is None),
            ("bare", "/api/v1/resources/rg-1", 200, lambda b: b is None),
            ("misfit", "/api/v1/quotas/", 200, lambda b: b["TotalCount"] == 3000000000),
            ("misfit", "/api/v1/resources/rg-1", 200, lambda b: b["Name"] == {"Text": "no"}),
            ("notfound", "/api/v1/quotas/quota-1", 404, lambda b: b["Code"] == "NotFound"),
            ("forbidden", "/api/v1/resources", 403, lambda b: b["Code"] == "Forbidden"),
            ("conflict", "/api/v1/quotas/", 409, lambda b: b["Code"] == "Conflict"),
            ("server", "/api/v1/quotas/quota-1/activeuserusages", 500,
             lambda b: (b["Code"], b["RequestId"]) == ("InternalError", "req-vokstudio-error")),
            ("server", "/api/v1/quotas", 404, lambda b: b is None),
        ]
        self.check_sets("vokstudio", cases)
        self.srv.reset()
        self.assertEqual(self.get("/api/v1/quotas/")[2]["TotalCount"], 5)
        with self.assertRaises(ValueError):
            self.srv.settings({"vokstudio": "nope"})

    def test_signature_is_checked_first(self):
        self.check_signature_first("/api/v1/quotas/")


if __name__ == "__main__":
    unittest.main()
