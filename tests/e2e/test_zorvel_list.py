"""`vok workspace list`, `dataset list` and `image list` against the fake
cloud: the forms, controls in the service's texts, --columns, the requests
sent, the rows' rules, the order of the checks, the fixture sets and the
service's errors."""

import json

import zorvel_fixture

WS_DEFAULT = ("workspace_id", "workspace_name", "display_name", "status", "is_default", "env_types",
              "gmt_create_time", "gmt_modified_time")


class ListFormatTest(zorvel_fixture.ZorvelTestCase):
    def test_workspace_list_every_form(self):
        r = self.z("workspace", "list", "--page-size", "4")
        self.assertEqual(r.code, 0, r)
        lines = r.out.splitlines()
        self.assertEqual(lines[0].split(), list(WS_DEFAULT))
        self.assertEqual(len(lines), 5)
        # ws-1003: IsDefault absent is an empty cell, the absent EnvTypes list
        # the word null; ws-1004's given empty list is [].
        cells = {line.split()[0]: line.split() for line in lines[1:]}
        self.assertEqual(cells["ws-1003"][3:5], ["ENABLED", "null"])
        self.assertEqual(cells["ws-1004"][3:6], ["ENABLED", "true", "[]"])
        self.assertEqual(cells["ws-1002"][4:6], ["true", '["dev","prod"]'])

        rows = self.ok_json("workspace", "list", "--page-size", "4")
        self.assertEqual(len(rows[0]), 11)
        by_id = {row["workspace_id"]: row for row in rows}
        self.assertEqual((by_id["ws-1003"]["is_default"], by_id["ws-1003"]["env_types"]), (None, None))
        # "ResourceGroupId" in a listed row is not its key: the field stays absent.
        self.assertIsNone(by_id["ws-1003"]["resource_group_id"])
        self.assertEqual(by_id["ws-1001"]["resource_group_id"], "rg-alpha")
        self.assertEqual(by_id["ws-1004"]["env_types"], [])
        self.assertEqual(list(rows[0]), sorted(rows[0]))

        r = self.z("workspace", "list", "--page-size", "4", "-o", "yaml")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.out.startswith('-   creator: "1557702098194904"\n'), r.out)
        self.assertIn("    workspace_id: ws-1003\n", r.out)
        self.assertIn("    is_default: null\n", r.out)

        r = self.z("workspace", "list", "--page-size", "4", "-o", "quiet")
        self.assertEqual(r.out, "ws-1001\nws-1002\nws-1003\nws-1004\n")

    def test_dataset_and_image_lists(self):
        rows = self.ok_json("dataset", "list", "--workspace-id", "ws-1002")
        self.assertEqual(len(rows), 1)
        self.assertEqual(len(rows[0]), 12)
        self.assertEqual((rows[0]["dataset_id"], rows[0]["dataset_name"]), ("ds-2", "data-2"))
        self.assertIsNone(rows[0]["description"])  # null in the answer: absent, not ""
        self.assertIsNone(rows[0]["provider_type"])
        r = self.z("dataset", "list", "-o", "quiet", "--page-size", "3")
        self.assertEqual(r.out, "ds-1\nds-2\nds/odd id\n")
        r = self.z("dataset", "list", "--page-size", "1")
        self.assertEqual(r.out.splitlines()[0].split(),
                         ["dataset_id", "dataset_name", "data_type", "data_source_type", "accessibility",
                          "workspace_id", "uri", "gmt_create_time"])

        r = self.z("image", "list", "--page-size", "1")
        self.assertEqual(r.out.splitlines()[0].split(),
                         ["image_id", "image_name", "chip_type", "accessibility", "source_type",
                          "workspace_id", "image_uri", "gmt_create_time"])
        r = self.z("image", "list", "--page-size", "2", "-o", "yaml")
        self.assertIn("    size: 2048\n", r.out)
        r = self.z("image", "list", "--page-size", "3", "-o", "quiet")
        self.assertEqual(r.out, "img-1\nimg-2\nimg-3\n")

    def test_image_rows(self):
        rows = self.ok_json("image", "list", "--page-size", "6")
        got = {row["image_id"]: (row["image_uri"], row["repo_namespace"], row["chip_type"])
               for row in rows}
        self.assertEqual(got, {
            # Two chip labels: the later wins.
            "img-1": ("h/ns/r:t", "ns", "PPU"),
            # Keyless label skipped; a valueless chip label is "".
            "img-2": ("h/r", None, ""),
            # A doubled slash makes an empty piece; a null label is skipped.
            "img-3": ("h//r", "", None),
            "img-4": ("", None, ""),
            "img-5": (None, None, None),
            "img-6": ("h/ns/", "ns", None),
        })
        # Integers beyond 2^53 come out exact in JSON.
        r = self.z("image", "list", "--page-size", "1", "-o", "json")
        self.assertIn('"size": 9007199254740993', r.out)
        r = self.z("image", "list", "--page-size", "6", "--columns", "image_id,chip_type,repo_namespace")
        self.assertEqual(r.out, "image_id  chip_type  repo_namespace\n"
                                "img-1     PPU        ns\n"
                                "img-2\nimg-3\nimg-4\nimg-5\n"
                                "img-6                ns\n")

    def test_controls_from_the_service_are_escaped_in_table_and_quiet(self):
        # A name that would retitle the window, clear the screen and fake a row.
        hostile = "\u001b]0;owned\u0007\u001b[2Jx\u009b\u007f\r\nfake-line"
        shown = "\\x1b]0;owned\\a\\x1b[2Jx\\u009b\\x7f\\r\\nfake-line"
        row = {"WorkspaceId": "ws-" + hostile, "WorkspaceName": hostile, "Status": "ENABLED"}
        answer = {"status": 200, "headers": [["Content-Type", "application/json"]],
                  "body": json.dumps({"RequestId": "req-hostile", "TotalCount": 1, "Workspaces": [row]})}
        # (form, the whole output)
        cases = [
            ("table", "workspace_id%s  workspace_name%s  status\nws-%s  %s  ENABLED\n"
             % (" " * (len(shown) + 3 - 12), " " * (len(shown) - 14), shown, shown)),
            # Quoted, so that the escapes cannot pass for another id's own text.
            ("quiet", "\"ws-%s\"\n" % shown),
        ]
        for form, want in cases:
            with self.subTest(form=form):
                self.script("GET /api/v1/workspaces", answer)
                r = self.z("workspace", "list", "--columns", "workspace_id,workspace_name,status", "-o", form)
                self.assertEqual((r.code, r.out), (0, want), r)
                if form == "quiet":
                    self.assertEqual(r.err, "[warn] 1 id(s) hold control characters or begin with a double quote: "
                                            "printed in double quotes with backslash escapes\n")
        # JSON and YAML carry the name in their own escapes, as the service
        # sent it: no control reaches the terminal raw, C1 (U+009B) and DEL
        # included, and the JSON reads back the same text.
        self.script("GET /api/v1/workspaces", answer)
        r = self.z("workspace", "list", "-o", "json")
        self.assertEqual(json.loads(r.out)[0]["workspace_name"], hostile)
        self.assertIn("x\\u009b\\u007f\\r\\nfake-line", r.out)
        self.assertFalse(any(ord(ch) < 0x20 and ch != "\n" or 0x7f <= ord(ch) <= 0x9f for ch in r.out), r.out)
        # So does a JSON error report.
        self.script("GET /api/v1/workspaces", {"status": 400, "headers": [["Content-Type", "application/json"]],
                                               "body": json.dumps({"RequestId": "req-hostile", "Code": "Bad",
                                                                   "Message": hostile})})
        r = self.z("workspace", "list", "-o", "json")
        self.assertEqual(r.code, 4, r)
        self.assertIn(hostile, r.json_err()["message"])
        self.assertFalse(any(ord(ch) < 0x20 and ch != "\n" or 0x7f <= ord(ch) <= 0x9f for ch in r.err), r.err)
        self.script("GET /api/v1/workspaces", answer)
        r = self.z("workspace", "list", "-o", "yaml")
        self.assertIn('    workspace_name: "\\u001B]0;owned\\u0007\\u001B[2Jx\\u009B\\u007F\\r\\nfake-line"\n',
                      r.out)


class ColumnsTest(zorvel_fixture.ZorvelTestCase):
    def test_columns_are_resolved_as_given(self):
        # (--columns, header words)
        cases = [
            ("status, ,workspace_id,status", ["status", "workspace_id", "status"]),
            (" workspace_name ", ["workspace_name"]),
            (" , ,", list(WS_DEFAULT)),
            ("creator,resource_group_id", ["creator", "resource_group_id"]),
        ]
        for flag, header in cases:
            with self.subTest(columns=flag):
                r = self.z("workspace", "list", "--page-size", "1", "--columns", flag)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.out.splitlines()[0].split(), header)
        # The JSON form ignores the columns.
        rows = self.ok_json("workspace", "list", "--page-size", "1", "--columns", "status")
        self.assertEqual(len(rows[0]), 11)

    def test_bad_column_fails_first(self):
        no_keys = {"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None, "VOK_ENDPOINT_ZORVEL": None}
        cases = [
            (("workspace", "list"), "creator, description, display_name, env_types, gmt_create_time, "
             "gmt_modified_time, is_default, resource_group_id, status, workspace_id, workspace_name"),
            (("dataset", "list"), "accessibility, data_source_type, data_type, dataset_id, dataset_name, "
             "description, gmt_create_time, gmt_modified_time, provider_type, source_type, uri, "
             "workspace_id"),
            (("image", "list", "--type", "bogus"), "accessibility, chip_type, gmt_create_time, "
             "gmt_modified_time, image_id, image_name, image_uri, repo_namespace, size, source_type, "
             "workspace_id"),
        ]
        for cmd, names in cases:
            with self.subTest(cmd=cmd):
                r = self.z(*cmd, "--columns", "bogus", "-o", "json", **no_keys)
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.out, "")
                self.assertEqual(r.json_err()["error"], "BadInput")
                self.assertEqual(r.json_err()["message"],
                                 'unknown --columns name "bogus"; available columns are ' + names)
        self.assertEqual(self.requests(), [])


class RequestTest(zorvel_fixture.ZorvelTestCase):
    def test_queries_sent(self):
        # (args, extra env, path, exact query, action)
        ws = "/api/v1/workspaces"
        ds = "/api/v1/datasets"
        im = "/api/v1/images"
        official = "system.official=true"
        custom = "system.official=false"
        cases = [
            (["workspace", "list"], {}, ws, {"PageNumber": "1", "PageSize": "20"}, "ListWorkspaces"),
            # Zero and negative values are sent; the 64-bit page number takes
            # any value, a 32-bit field anything up to its limits.
            (["workspace", "list", "--page", "-1", "--page-size", "2147483647"], {}, ws,
             {"PageNumber": "-1", "PageSize": "2147483647"}, "ListWorkspaces"),
            (["workspace", "list", "--page", "4294967297", "--page-size", "0"], {}, ws,
             {"PageNumber": "4294967297", "PageSize": "0"}, "ListWorkspaces"),
            (["workspace", "list", "--page-size", "-2147483648"], {}, ws,
             {"PageNumber": "1", "PageSize": "-2147483648"}, "ListWorkspaces"),
            (["dataset", "list", "--page", "2147483647", "--page-size", "-2147483648"], {}, ds,
             {"PageNumber": "2147483647", "PageSize": "-2147483648"}, "ListDatasets"),
            (["image", "list", "--page", "-2147483648", "--page-size", "2147483647"], {}, im,
             {"PageNumber": "-2147483648", "PageSize": "2147483647", "Verbose": "true"}, "ListImages"),
            (["dataset", "list"], {"VOK_WORKSPACE_ID": "ws-cfg"}, ds,
             {"PageNumber": "1", "PageSize": "20", "WorkspaceId": "ws-cfg"}, "ListDatasets"),
            (["dataset", "list", "--workspace-id", "ws-flag"], {"VOK_WORKSPACE_ID": "ws-cfg"}, ds,
             {"PageNumber": "1", "PageSize": "20", "WorkspaceId": "ws-flag"}, "ListDatasets"),
            (["image", "list", "--page", "-3"], {}, im,
             {"PageNumber": "-3", "PageSize": "20", "Verbose": "true"}, "ListImages"),
            (["image", "list", "--type", "preset", "--workspace-id", "W"], {"VOK_WORKSPACE_ID": "ws-cfg"}, im,
             {"PageNumber": "1", "PageSize": "20", "Verbose": "true", "Labels": official}, "ListImages"),
            (["image", "list", "--type", "custom"], {"VOK_WORKSPACE_ID": "ws-cfg"}, im,
             {"PageNumber": "1", "PageSize": "20", "Verbose": "true", "Labels": custom,
              "WorkspaceId": "ws-cfg"}, "ListImages"),
            (["image", "list", "--type", "custom"], {}, im,
             {"PageNumber": "1", "PageSize": "20", "Verbose": "true", "Labels": custom}, "ListImages"),
            (["image", "list", "--type", "", "--workspace-id", "W"], {}, im,
             {"PageNumber": "1", "PageSize": "20", "Verbose": "true", "WorkspaceId": "W"}, "ListImages"),
        ]
        for args, extra, path, query, action in cases:
            with self.subTest(args=args, env=extra):
                self.z(*args, "-o", "json", **extra)
                self.assertEqual(self.sent(), (path, query, action))
                self.reset()

    def reset(self):
        zorvel_fixture.cloud_fixture.control(self.info, "POST", "/reset")

    def test_values_past_32_bits_refused(self):
        # They would wrap in the request's 32-bit fields; refused before any
        # request and before credentials are needed.
        no_keys = {"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None}
        most, least = "at most 2147483647", "at least -2147483648"
        # (command, option, value, limit)
        cases = [
            ("workspace", "--page-size", "2147483648", most),
            ("workspace", "--page-size", "4294967297", most),
            ("workspace", "--page-size", "-2147483649", least),
            ("dataset", "--page", "2147483648", most),
            ("dataset", "--page", "-2147483649", least),
            ("dataset", "--page-size", "4294967296", most),
            ("image", "--page", "2147483648", most),
            ("image", "--page-size", "-9223372036854775808", least),
        ]
        for cmd, option, value, limit in cases:
            for env in ({}, no_keys):
                with self.subTest(cmd=cmd, option=option, value=value, keys=not env):
                    r = self.z(cmd, "list", option, value, "-o", "json", **env)
                    self.assertEqual((r.code, r.out), (2, ""), r)
                    self.assertEqual(r.json_err(), {"error": "BadInput", "message": "%s %s is out of range: %s"
                                                    % (option, value, limit)})
        self.assertEqual(self.requests(), [])

    def test_type_check_comes_after_client(self):
        # Without credentials the credential error wins over a bad --type.
        r = self.z("image", "list", "--type", "bad", "-o", "json",
                   VOK_ACCESS_KEY_ID=None, VOK_ACCESS_KEY_SECRET=None)
        self.assertEqual(r.code, 3, r)
        self.assertEqual(r.json_err()["error"], "AuthenticationFailed")
        for bad in ("Preset", "bad", "preset "):
            with self.subTest(type=bad):
                r = self.z("image", "list", "--type", bad, "-o", "json")
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.json_err(), {"error": "BadInput",
                                                "message": "--type must be one of preset|custom"})
                self.assertEqual(r.out, "")
        self.assertEqual(self.requests(), [])

    def test_positional_argument_refused(self):
        r = self.z("workspace", "list", "extra", "-o", "json")
        self.assertEqual(r.code, 2, r)
        self.assertEqual(self.requests(), [])


class AnswerTest(zorvel_fixture.ZorvelTestCase):
    def test_empty_answers(self):
        # Each set leaves the list empty: (set, form, output)
        for name in ("empty", "bare", "nototal"):
            self.fixture(name)
            for form, out in (("table", "(no results)\n"), ("json", "[]\n"), ("yaml", "[]\n"),
                              ("quiet", "")):
                for cmd in (("workspace", "list"), ("dataset", "list"), ("image", "list")):
                    with self.subTest(set=name, form=form, cmd=cmd):
                        r = self.z(*cmd, "-o", form)
                        self.assertEqual((r.code, r.out), (0, out), r)

    def test_odd_answers(self):
        self.fixture("odd")
        # The null element is skipped; a total sent as text is no trouble.
        rows = self.ok_json("workspace", "list")
        self.assertEqual([row["workspace_id"] for row in rows], ["ws-1001", "ws-1002"])
        self.assertEqual(len(self.ok_json("image", "list")), 2)
        self.assertEqual(len(self.ok_json("dataset", "list")), 2)

    def test_misfit_answer_is_an_error(self):
        self.fixture("misfit")
        # The second row's name is an object: the conversion error names it.
        cases = [(("workspace", "list"), "$.body.Workspaces[1].WorkspaceName"),
                 (("dataset", "list"), "$.body.Datasets[1].Name"),
                 (("image", "list"), "$.body.Images[1].Name")]
        for cmd, where in cases:
            with self.subTest(cmd=cmd):
                r = self.z(*cmd, "-o", "json")
                self.assertEqual((r.code, r.out), (4, ""), r)
                self.assertIn("(at %s)" % where, r.json_err()["message"])

    def test_debug_trace_on_stderr(self):
        r = self.z("workspace", "list", "--page-size", "1", "-o", "quiet", "--debug")
        self.assertEqual((r.code, r.out), (0, "ws-1001\n"), r)
        self.assertIn("GET http://%s/api/v1/workspaces?PageNumber=1&PageSize=1" % self.host, r.err)

    def test_service_errors(self):
        # (route, status, code, command, exit code, report type)
        cases = [
            ("GET /api/v1/workspaces", 403, "Forbidden.RAM", ("workspace", "list"), 3, "AccessDenied"),
            ("GET /api/v1/datasets", 403, "Forbidden.RAM", ("dataset", "list"), 3, "AccessDenied"),
            ("GET /api/v1/images", 401, "InvalidAccessKeyId.NotFound", ("image", "list"), 3,
             "AuthenticationFailed"),
            ("GET /api/v1/images", 404, "WorkspaceNotFound", ("image", "list"), 1, "ResourceNotFound"),
        ]
        for route, status, code, cmd, exit_code, kind in cases:
            with self.subTest(route=route, status=status):
                self.script_error(route, status, code)
                r = self.z(*cmd, "-o", "json")
                self.assertEqual(r.code, exit_code, r)
                self.assertEqual(r.out, "")
                err = r.json_err()
                self.assertEqual(err["error"], kind)
                self.assertIn("Code: " + code, err["message"])
                self.assertEqual(len(self.requests()), 1)  # one attempt
                zorvel_fixture.cloud_fixture.control(self.info, "POST", "/reset")


if __name__ == "__main__":
    import unittest
    unittest.main()
