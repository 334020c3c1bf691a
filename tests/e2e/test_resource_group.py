"""`vok resource group list|get` against the fake cloud in every output form,
what they send, their checks and the service's errors; and the `resource`
group itself with its two sub-groups and their suggestions."""

import resource_fixture

GROUP_DEFAULT = ["resource_group_id", "name", "resource_type", "status", "node_count", "gmt_created_time"]
GROUP_KEYS = ["creator_id", "gmt_created_time", "gmt_modified_time", "name", "node_count", "resource_group_id",
              "resource_type", "status", "user_vpc", "version", "workspace_id"]


class GroupTest(resource_fixture.ResourceTestCase):
    def test_group_list_every_form(self):
        r = self.r("group", "list")
        self.assertEqual(r.code, 0, r)
        lines = r.out.splitlines()
        self.assertEqual(lines[0].split(), GROUP_DEFAULT)
        self.assertEqual(lines[1].split(), ["rg-1", "gpu-pool", "HVX", "Ready", "3", "2024-05-01T08:00:00Z"])
        # The row keyed "ResourceGroupId" has no id: an empty first cell.
        self.assertEqual(lines[2].split(), ["cpu-pool", "Tessel", "Creating", "0"])
        self.assertTrue(lines[2].startswith(" "), lines[2])

        rows = self.ok_json("group", "list", "--all")
        self.assertEqual([list(row) for row in rows], [GROUP_KEYS] * 3)
        self.assertEqual((rows[0]["node_count"], rows[0]["user_vpc"]), (3, {"vpc_id": "vpc-1"}))
        self.assertIsNone(rows[1]["resource_group_id"])
        self.assertEqual(rows[2]["resource_group_id"], "rg/odd id")

        r = self.r("group", "list", "-o", "yaml")
        self.assertIn("    node_count: 3\n    resource_group_id: rg-1\n", r.out)
        self.assertIn("    resource_group_id: null\n", r.out)
        self.assertIn("    user_vpc:\n        vpc_id: vpc-1\n", r.out)
        r = self.r("group", "list", "--all", "-o", "quiet")
        self.assertEqual(r.out.splitlines()[0], "rg-1")
        self.assertEqual(r.out.splitlines()[2], "rg/odd id")

    def test_group_get_every_form(self):
        body = self.ok_json("group", "get", "rg-1", "--with-workspace-data")
        self.assertEqual(sorted(body), ["cluster_id", "computing_resource_provider", "creator_id", "description",
                                        "gmt_created_time", "gmt_modified_time", "name", "request_id",
                                        "resource_type", "status", "support_rdma", "tags", "user_vpc", "version",
                                        "workspace_id"])
        self.assertEqual(body["tags"], [{"tag_key": "team", "tag_value": "ml"}, None])
        self.assertEqual((body["support_rdma"], body["workspace_id"]), (False, "ws-1001"))
        # An empty list inside a nested record is left out, as the record writes it.
        self.assertEqual(body["user_vpc"], {"vpc_id": "vpc-1"})
        self.assertEqual(body["description"], "a <pool> & more")
        self.assertIsNone(self.ok_json("group", "get", "rg-1")["workspace_id"])

        r = self.r("group", "get", "rg-1")
        self.assertRegex(r.out, r"(?m)^tags\[0\]\.tag_key +team$")
        self.assertRegex(r.out, r"(?m)^support_rdma +false$")
        r = self.r("group", "get", "rg-1", "-o", "yaml")
        self.assertIn("request_id: req-get-group\n", r.out)
        self.assertIn("    -   tag_key: team\n        tag_value: ml\n", r.out)
        # The body has no id: quiet prints the name.
        self.assertEqual(self.r("group", "get", "rg/odd id", "-o", "quiet").out, "elsewhere\n")

    def test_what_group_commands_send(self):
        page = {"PageNumber": "1", "PageSize": "20"}
        cases = [
            (["group", "list"], "/api/v1/resources", page, "ListResourceGroups"),
            (["group", "list", "--name", "gpu", "--resource-type", "HVX", "--status", "Ready", "--sort-by",
              "Name", "--order", "asc", "--all", "--has-resource", "--page", "4294967297", "--page-size", "3"],
             "/api/v1/resources",
             {"Name": "gpu", "ResourceType": "HVX", "Status": "Ready", "SortBy": "Name", "Order": "asc",
              "ShowAll": "true", "HasResource": "true", "PageNumber": "4294967297", "PageSize": "3"},
             "ListResourceGroups"),
            (["group", "get", "rg-1"], "/api/v1/resources/rg-1", {}, "GetResourceGroup"),
            (["group", "get", "rg/odd id", "--with-workspace-data"], "/api/v1/resources/rg%2Fodd%20id",
             {"IsZorvelDataEnabled": "true"}, "GetResourceGroup"),
        ]
        for args, path, query, action in cases:
            with self.subTest(args=args):
                self.setUp()
                r = self.r(*args, "-o", "json", VOK_WORKSPACE_ID="ws-1002")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.sent(), (path, query, action))

    def test_checks_and_errors(self):
        # (args, message), all refused before any request
        cases = [
            (["group", "list", "--page", "0", "--page-size", "0"], "--page must be >= 1"),
            (["group", "list", "--page-size", "0"], "--page-size must be >= 1"),
            (["group", "list", "--columns", "bogus"],
             'unknown --columns name "bogus"; available columns are ' + ", ".join(GROUP_KEYS)),
            (["group", "list", "x", "y"], "vok resource group list accepts no arguments, received 2"),
            (["group", "get"], "accepts 1 arg(s), received 0"),
            (["group", "get", ""], "resource group id must not be empty"),
            (["group", "get", "", "--with-workspace-data"], "resource group id must not be empty"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.setUp()
                self.refused(self.r(*args, VOK_ACCESS_KEY_ID=None, VOK_ACCESS_KEY_SECRET=None), message)
        r = self.r("group", "list", "--columns", " name , status ", "--all")
        self.assertEqual(r.out.splitlines()[0].split(), ["name", "status"])

        self.fixture("empty")
        for form, out in (("table", "(no results)\n"), ("json", "[]\n"), ("yaml", "[]\n"), ("quiet", "")):
            r = self.r("group", "list", "-o", form)
            self.assertEqual((r.code, r.out), (0, out), r)
        # An empty answer is no group read back.
        self.fixture("bare")
        r = self.r("group", "get", "rg-1", "-o", "json")
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertEqual(r.json_err(), {"error": "Error", "message": "GetResourceGroup returned no body"})
        self.fixture("misfit")
        r = self.r("group", "get", "rg-1")
        self.assertNotEqual(r.code, 0, r)
        self.assertEqual(r.out, "")
        for name, code, args in (("forbidden", 3, ("group", "list")), ("notfound", 1, ("group", "get", "rg-1"))):
            self.fixture(name)
            r = self.r(*args)
            self.assertEqual((r.code, r.out), (code, ""), r)
        self.fixture("default")
        r = self.r("group", "get", "rg-9")
        self.assertEqual(r.code, 1, r)
        self.assertIn("ResourceGroupNotFound", r.err)


class TreeTest(resource_fixture.ResourceTestCase):
    def test_resource_lists_its_groups_and_suggests(self):
        r = self.vok("resource")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Available Commands:\n  group       Resource groups.\n  quota       Resource quotas (read-only).\n",
                      r.out)
        r = self.vok("resource", "quota", "--help")
        self.assertEqual([line.split()[0] for line in r.out.split("Available Commands:\n")[1].split("\n\n")[0]
                          .splitlines()], ["get", "list", "user-usage", "workloads"])
        for typo, want in (("quot", "quota"), ("quotas", "quota"), ("grop", "group"), ("groupp", "group")):
            with self.subTest(typo=typo):
                r = self.vok("resource", typo)
                self.assertEqual(r.code, 2, r)
                self.assertIn('Error: unknown command "%s" for "vok resource"; did you mean "vok resource %s"?\n'
                              % (typo, want), r.err)

    def test_help_texts(self):
        # (command, flag text that must show)
        cases = [
            (("quota", "list"), "Comma-separated columns for table output, e.g. 'quota_id,status,gpu_type'. "
             "Affects --output table only: json and yaml always carry every field. Default: "
             "quota_id,quota_name,resource_type,gpu_type,status,gpu_capacity,gpu_used"),
            (("quota", "workloads"), "e.g. 'workload_id,status,position'"),
            (("quota", "user-usage"), "e.g. 'username,workload_count'. Affects --output table only: json and "
             "yaml always carry every field. Default: user_id,username,workload_count"),
            (("quota", "list"), "--name string"),
            (("group", "list"), "Filter by resource group name."),
        ]
        for args, text in cases:
            with self.subTest(args=args, text=text):
                r = self.vok("resource", *args, "--help")
                self.assertEqual(r.code, 0, r)
                self.assertIn(text, " ".join(r.out.split()))
        r = self.vok("resource", "quota", "workloads", "--help")
        self.assertIn("--with-historical-data --workload-ids trn12345678", r.out)
        r = self.vok("resource", "quota", "user-usage", "--help")
        self.assertIn("--self-only --sort-by UsedGPU --order desc", r.out)


if __name__ == "__main__":
    import unittest
    unittest.main()
