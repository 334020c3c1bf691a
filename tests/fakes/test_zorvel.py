"""The workspace service's routes on the fake cloud: raw-target dispatch,
paging and filters, the fixture sets, and that the signature check still
comes first."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from get_case import GetCase  # noqa: E402


class ZorvelTest(GetCase):
    def test_raw_target_dispatch_and_record(self):
        status, raw, body = self.get("/api/v1/workspaces/ws%2Fodd%20id?Verbose=false")
        self.assertEqual(status, 200, raw)
        self.assertEqual(body["WorkspaceId"], "ws/odd id")
        rec = self.srv.requests_json()[-1]
        self.assertEqual((rec["path"], rec["query"]), ("/api/v1/workspaces/ws%2Fodd%20id", "Verbose=false"))
        # A decoded slash would have made another segment.
        self.assertEqual(self.get("/api/v1/workspaces/ws/odd%20id")[0], 404)
        self.assertEqual(self.get("/api/v1/datasets/ds%2Fodd%20id")[2]["DatasetId"], "ds/odd id")
        status, _, body = self.get("/api/v1/workspaces/")
        self.assertEqual((status, body["Code"]), (404, "WorkspaceNotFound"))
        self.assertEqual(self.get("/api/v1/datasets/nope")[2]["Code"], "DatasetNotFound")

    def test_whole_records(self):
        _, raw, ws = self.get("/api/v1/workspaces/ws-1002")
        self.assertEqual(ws["ResourceGroupId"], "rg-beta")
        self.assertNotIn("resourceGroupId", ws)
        self.assertIn(b'"QuotaBytes": 9007199254740993', raw)
        self.assertEqual(sorted(ws["ExtraInfos"]), ["NestedInfo", "QuotaBytes", "TenantId"])
        _, raw, ds = self.get("/api/v1/datasets/ds-1")
        self.assertIn(b'"DataSize": 9007199254740993', raw)
        self.assertEqual((ds["Provider"], ds["RequestId"]), ("zenta", "req-get-datasets"))

    def test_paging_and_filters(self):
        # (target, TotalCount, ids on the page)
        cases = [
            ("/api/v1/workspaces", 25, 20),
            ("/api/v1/workspaces?PageNumber=2&PageSize=20", 25, 5),
            ("/api/v1/workspaces?PageNumber=-1", 25, 0),
            ("/api/v1/workspaces?PageSize=0", 25, 0),
            ("/api/v1/workspaces?WorkspaceIds=ws-1002,ws-1004", 2, 2),
            ("/api/v1/workspaces?WorkspaceName=bulk&PageSize=5", 20, 5),
            ("/api/v1/datasets", 23, 20),
            ("/api/v1/datasets?WorkspaceId=ws-1002", 1, 1),
            ("/api/v1/images?Labels=system.official%3Dtrue&PageSize=100", 22, 22),
            ("/api/v1/images?Labels=system.official%3Dfalse&WorkspaceId=ws-1001", 3, 3),
        ]
        for target, total, n in cases:
            with self.subTest(target=target):
                status, raw, body = self.get(target)
                self.assertEqual(status, 200, raw)
                self.assertEqual(body["TotalCount"], total)
                rows = body.get("Workspaces", body.get("Datasets", body.get("Images")))
                self.assertEqual(len(rows), n)
        status, _, body = self.get("/api/v1/workspaces?PageNumber=x")
        self.assertEqual((status, body["Code"]), (400, "InvalidParameter"))
        defaults = [w["WorkspaceId"] for w in self.get("/api/v1/workspaces")[2]["Workspaces"]
                    if w.get("IsDefault")]
        self.assertEqual(defaults, ["ws-1002", "ws-1004"])

    def test_image_labels_only_when_verbose(self):
        plain = self.get("/api/v1/images")[2]["Images"]
        self.assertTrue(all("Labels" not in i for i in plain))
        verbose = self.get("/api/v1/images?Verbose=true")[2]["Images"]
        self.assertEqual(verbose[1]["Labels"][1:], [{"Value": "keyless"}, {"Key": "system.chipType"}])

    def test_fixture_sets(self):
        # (set, target, status, raw body test)
        cases = [
            ("empty", "/api/v1/workspaces", 200, lambda b: b["Workspaces"] == [] and b["TotalCount"] == 0),
            ("empty", "/api/v1/datasets/ds-1", 404, lambda b: b["Code"] == "DatasetNotFound"),
            ("bare", "/api/v1/images", 200, lambda b: b is None),
            ("bare", "/api/v1/workspaces/ws-1001", 200, lambda b: b is None),
            ("nototal", "/api/v1/datasets", 200, lambda b: b == {"RequestId": "req-nototal"}),
            ("odd", "/api/v1/workspaces?PageSize=1", 200,
             lambda b: b["TotalCount"] == "12" and b["Workspaces"][0] is None and len(b["Workspaces"]) == 3),
            ("misfit", "/api/v1/images", 200, lambda b: b["Images"][1]["Name"] == {"Text": "no"}),
            ("misfit", "/api/v1/workspaces/x", 200, lambda b: b["WorkspaceName"] == {"Text": "no"}),
        ]
        self.check_sets("zorvel", cases)
        self.srv.reset()
        self.assertEqual(self.get("/api/v1/workspaces")[2]["TotalCount"], 25)
        with self.assertRaises(ValueError):
            self.srv.settings({"zorvel": "nope"})
        self.srv.settings({"zorvel": "empty", "keys": {"AK2": "S2"}})  # the other keys still apply
        self.assertIn("AK2", self.srv.keys)

    def test_signature_is_checked_first(self):
        self.check_signature_first("/api/v1/workspaces")


if __name__ == "__main__":
    unittest.main()
