"""`vok workspace get` and `dataset get` against the fake cloud: the whole
record in snake_case in every form, integers with all their digits, the path
the id travels in, and the service's errors."""

import json

import zorvel_fixture


class GetTest(zorvel_fixture.ZorvelTestCase):
    def test_workspace_get_every_form(self):
        r = self.z("workspace", "get", "ws-1002", "-o", "json")
        self.assertEqual(r.code, 0, r)
        ws = json.loads(r.out)
        self.assertEqual(ws["workspace_id"], "ws-1002")
        self.assertEqual(ws["resource_group_id"], "rg-beta")
        self.assertEqual(ws["owner"], {"display_name": "Owner", "user_id": "1557702098194904",
                                       "user_kp": "kp-1", "user_name": "owner"})
        # ExtraInfos keys are snake_cased too; numbers keep their literal.
        self.assertEqual(sorted(ws["extra_infos"]), ["nested_info", "quota_bytes", "tenant_id"])
        self.assertEqual(sorted(ws["extra_infos"]["nested_info"]), ["http_status", "inner_key"])
        self.assertIn('"quota_bytes": 9007199254740993', r.out)
        self.assertIn('"inner_key": 1.0', r.out)
        self.assertEqual(self.sent(), ("/api/v1/workspaces/ws-1002", {}, "GetWorkspace"))

        r = self.z("workspace", "get", "ws-1002", "-o", "quiet")
        self.assertEqual(r.out, "ws-1002\n")
        r = self.z("workspace", "get", "ws-1002")
        self.assertIn("owner.user_name                      owner\n", r.out)
        self.assertIn("env_types                            [\"dev\",\"prod\"]\n", r.out)
        r = self.z("workspace", "get", "ws-1002", "-o", "yaml")
        self.assertIn("workspace_id: ws-1002\n", r.out)
        self.assertIn("    user_kp: kp-1\n", r.out)

    def test_integers_keep_their_digits_in_every_form(self):
        # (args, the table line, the YAML line) of a number above 2^53.
        big = "9007199254740993"
        cases = [
            (("workspace", "get", "ws-1002"), r"extra_infos\.quota_bytes +" + big, "    quota_bytes: " + big),
            (("dataset", "get", "ds-1"), r"latest_version\.data_size +" + big, "    data_size: " + big),
            (("image", "list", "--page-size", "1", "--columns", "image_id,size"), r"img-1 +" + big,
             "    size: " + big),
        ]
        for args, table_line, yaml_line in cases:
            with self.subTest(args=args):
                r = self.z(*args)
                self.assertEqual(r.code, 0, r)
                self.assertRegex(r.out, "(?m)^" + table_line + "$")
                r = self.z(*args, "-o", "yaml")
                self.assertEqual(r.code, 0, r)
                self.assertIn("\n" + yaml_line + "\n", r.out)
        # The non-integer 1.0 keeps the short float form outside JSON.
        r = self.z("workspace", "get", "ws-1002")
        self.assertRegex(r.out, r"(?m)^extra_infos\.nested_info\.inner_key +1$")

    def test_absent_fields_do_not_appear(self):
        ws = self.ok_json("workspace", "get", "ws-1003")
        for key in ("is_default", "env_types"):
            self.assertNotIn(key, ws)
        self.assertEqual(ws["resource_group_id"], "rg-upper")  # capitalised key here

    def test_dataset_get(self):
        r = self.z("dataset", "get", "ds-1", "-o", "json")
        self.assertEqual(r.code, 0, r)
        ds = json.loads(r.out)
        self.assertEqual((ds["dataset_id"], ds["provider"], ds["request_id"]),
                         ("ds-1", "zenta", "req-get-datasets"))
        self.assertIn('"data_size": 9007199254740993', r.out)
        self.assertEqual(ds["sharing_config"]["shared_to"][0]["allowed_mount_access_levels"], ["RO"])
        self.assertEqual(ds["shared_from"], {"is_secure_mode": False, "source_workspace_id": "ws-1009"})
        rec = self.only_request()
        self.assertEqual((rec["path"], rec["query"], rec["body_size"]), ("/api/v1/datasets/ds-1", None, 0))
        r = self.z("dataset", "get", "ds-1", "-o", "quiet")
        self.assertEqual(r.out, "ds-1\n")

    def test_ids_travel_percent_encoded(self):
        # (command, id, raw path)
        cases = [
            ("workspace", "ws/odd id", "/api/v1/workspaces/ws%2Fodd%20id"),
            ("dataset", "ds/odd id", "/api/v1/datasets/ds%2Fodd%20id"),
        ]
        for cmd, ident, path in cases:
            with self.subTest(id=ident):
                r = self.z(cmd, "get", ident, "-o", "quiet")
                self.assertEqual((r.code, r.out), (0, ident + "\n"), r)
                self.assertEqual(self.sent()[0], path)
                zorvel_fixture.cloud_fixture.control(self.info, "POST", "/reset")

    def test_errors(self):
        # (args, exit code, report type)
        # An empty id would be a call on the collection's path: refused, unsent.
        r = self.z("workspace", "get", "", "-o", "json")
        self.assertEqual(r.code, 2, r)
        self.assertEqual(r.json_err(), {"error": "BadInput", "message": "workspace id must not be empty"})
        self.assertEqual(self.requests(), [])
        zorvel_fixture.cloud_fixture.control(self.info, "POST", "/reset")

        r = self.z("dataset", "get", "nope", "-o", "json")
        self.assertEqual((r.code, r.out), (1, ""), r)
        self.assertIn("Code: DatasetNotFound", r.json_err()["message"])

        self.script_error("GET /api/v1/workspaces/ws-1001", 403, "Forbidden.RAM")
        r = self.z("workspace", "get", "ws-1001", "-o", "json")
        self.assertEqual((r.code, r.out), (3, ""), r)
        self.assertEqual(r.json_err()["error"], "AccessDenied")

        for args in (("workspace", "get"), ("dataset", "get", "a", "b")):
            with self.subTest(args=args):
                r = self.z(*args, "-o", "json")
                self.assertEqual(r.code, 2, r)
                n = len(args) - 2
                self.assertIn("accepts 1 arg(s), received %d" % n, r.json_err()["message"])

    def test_odd_answers(self):
        # The API client reads an empty JSON answer as an empty object, which
        # is no workspace read back.
        self.fixture("bare")
        r = self.z("workspace", "get", "ws-1001", "-o", "json")
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertEqual(r.json_err(), {"error": "Error", "message": "GetWorkspace returned no body"})
        self.fixture("misfit")
        r = self.z("dataset", "get", "ds-1", "-o", "json")
        self.assertNotEqual(r.code, 0, r)
        self.assertEqual(r.out, "")


if __name__ == "__main__":
    import unittest
    unittest.main()
