"""The input of `vok resource quota list|get|workloads|user-usage`: what each
flag sends (and what is not sent at all), the configured workspace,
quota_config in the listed rows, the column choice, and the checks made
before any request."""

import resource_fixture
from resource_fixture import QUOTA_DEFAULT, QUOTA_KEYS


class RequestTest(resource_fixture.ResourceTestCase):
    def test_what_each_command_sends(self):
        page = {"PageNumber": "1", "PageSize": "20"}
        # (args, raw path, query, action)
        cases = [
            (["quota", "list"], "/api/v1/quotas/", page, "ListQuotas"),
            (["quota", "list", "--name", "train", "--resource-type", "HVX", "--status", "Ready,Creating",
              "--gpu-type", "A100", "--quota-ids", "quota-1,quota-2", "--parent-quota-id", "p",
              "--layout-mode", "Tree", "--labels", "official=true,gpu=false", "--has-resource",
              "--workspace-name", "alpha", "--sort-by", "GPU", "--order", "asc", "--verbose", "--with-config",
              "--page", "2", "--page-size", "5"],
             "/api/v1/quotas/",
             {"QuotaName": "train", "ResourceType": "HVX", "Statuses": "Ready,Creating", "GPUType": "A100",
              "QuotaIds": "quota-1,quota-2", "ParentQuotaId": "p", "LayoutMode": "Tree",
              "Labels": "official=true,gpu=false", "HasResource": "true", "WorkspaceName": "alpha",
              "SortBy": "GPU", "Order": "asc", "Verbose": "true", "PageNumber": "2", "PageSize": "5"},
             "ListQuotas"),
            # The 32-bit limits themselves are sent as they are.
            (["quota", "list", "--name", "", "--page", "2147483647", "--page-size", "2147483647"],
             "/api/v1/quotas/", {"PageNumber": "2147483647", "PageSize": "2147483647"}, "ListQuotas"),
            (["quota", "get", "quota-1"], "/api/v1/quotas/quota-1", {"Verbose": "true"}, "GetQuota"),
            (["quota", "get", "q/1 x*~", "--brief", "--with-node-meta"], "/api/v1/quotas/q%2F1%20x%2A~",
             {"WithNodeMeta": "true"}, "GetQuota"),
            (["quota", "workloads", "quota-1"], "/api/v1/quotas/quota-1/workloads", page, "ListQuotaWorkloads"),
            (["quota", "workloads", "quota-1", "--status", "Enqueued", "--workload-type", "trn",
              "--workload-status", "Queuing,Running", "--workload-ids", "trn12345678", "--user-ids", "u-me",
              "--workspace-ids", "ws-1001", "--sub-quota-ids", "quota-3", "--sort-by", "Position", "--order",
              "desc", "--all-users", "--with-historical-data"],
             "/api/v1/quotas/quota-1/workloads",
             dict(page, Status="Enqueued", WorkloadType="trn", WorkloadStatuses="Queuing,Running",
                  WorkloadIds="trn12345678", UserIds="u-me", WorkspaceIds="ws-1001", SubQuotaIds="quota-3",
                  SortBy="Position", Order="desc", ShowOwn="false", WithHistoricalData="true"),
             "ListQuotaWorkloads"),
            (["quota", "workloads", "quota-1", "--page", "2147483647", "--page-size", "2147483647"],
             "/api/v1/quotas/quota-1/workloads", {"PageNumber": "2147483647", "PageSize": "2147483647"},
             "ListQuotaWorkloads"),
            (["quota", "user-usage", "quota-1"], "/api/v1/quotas/quota-1/activeuserusages", page,
             "ListQuotaActiveUserUsages"),
            (["quota", "user-usage", "quota-1", "--workload-count", "0"], "/api/v1/quotas/quota-1/activeuserusages",
             dict(page, WorkloadCount="0"), "ListQuotaActiveUserUsages"),
            (["quota", "user-usage", "quota-1", "--workload-count", "2147483647"],
             "/api/v1/quotas/quota-1/activeuserusages", dict(page, WorkloadCount="2147483647"),
             "ListQuotaActiveUserUsages"),
            (["quota", "user-usage", "quota-1", "--workload-count", "-2147483648", "--page-size", "2147483647"],
             "/api/v1/quotas/quota-1/activeuserusages",
             {"PageNumber": "1", "PageSize": "2147483647", "WorkloadCount": "-2147483648"},
             "ListQuotaActiveUserUsages"),
            (["quota", "user-usage", "quota-1", "--user-id", "u-me", "--username", "user", "--self-only",
              "--workspace-id", "ws-1001", "--workload-count", "2", "--sort-by", "UsedGPU", "--order", "desc"],
             "/api/v1/quotas/quota-1/activeuserusages",
             dict(page, UserId="u-me", Username="user", SelfOnly="true", WorkspaceId="ws-1001", WorkloadCount="2",
                  SortBy="UsedGPU", Order="desc"),
             "ListQuotaActiveUserUsages"),
        ]
        for args, path, query, action in cases:
            with self.subTest(args=args):
                self.setUp()
                r = self.r(*args, "-o", "json")
                self.assertIn(r.code, (0, 1), r)
                self.assertEqual(self.sent(), (path, query, action))

    def test_only_quota_list_sends_the_configured_workspace(self):
        page = {"PageNumber": "1", "PageSize": "20"}
        cases = [
            (["quota", "list"], dict(page, WorkspaceIds="ws-1002")),
            (["quota", "workloads", "quota-1"], page),
            (["quota", "user-usage", "quota-1"], page),
            (["quota", "get", "quota-1"], {"Verbose": "true"}),
        ]
        for args, query in cases:
            with self.subTest(args=args):
                self.setUp()
                r = self.r(*args, VOK_WORKSPACE_ID="ws-1002")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.sent()[1], query)
        rows = self.ok_json("quota", "list", VOK_WORKSPACE_ID="ws-1002")
        self.assertEqual([q.get("quota_id") for q in rows], ["quota-2", None])


class ColumnsTest(resource_fixture.ResourceTestCase):
    def test_quota_config_in_listed_rows(self):
        # (extra args, quota_config kept)
        cases = [([], False), (["--with-config"], True), (["--columns", "quota_id,quota_config"], True),
                 (["--columns", "quota_id, status"], False)]
        for extra, kept in cases:
            with self.subTest(extra=extra):
                rows = self.ok_json("quota", "list", *extra)
                self.assertEqual("quota_config" in rows[0], kept)
                self.assertEqual(len(rows[0]), 29 if kept else 28)
                r = self.r("quota", "list", *extra, "-o", "yaml")
                self.assertEqual("    quota_config:\n" in r.out, kept, r.out)
        r = self.r("quota", "list", "--columns", "quota_id,quota_config", "--page-size", "1")
        self.assertEqual(r.out.splitlines()[0].split(), ["quota_id", "quota_config"])
        self.assertIn('"cluster_id":"c-1"', r.out)
        self.assertIn("quota_config", self.ok_json("quota", "get", "quota-2"))

    def test_column_choice(self):
        cases = [
            (["quota", "list", "--columns", " quota_id , status "], ["quota_id", "status"]),
            (["quota", "list", "--columns", " , ,"], QUOTA_DEFAULT),
            (["quota", "workloads", "quota-1", "--columns", "workload_id,resource"], ["workload_id", "resource"]),
            (["quota", "user-usage", "quota-1", "--columns", "resources"], ["resources"]),
        ]
        for args, header in cases:
            with self.subTest(args=args):
                r = self.r(*args)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.out.splitlines()[0].split(), header)
        r = self.r("quota", "workloads", "quota-1", "--columns", "workload_id,resource")
        self.assertIn('{"cpu":0.5,"gpu":1,"memory":"16Gi","memory_mib":16384}', r.out)


class ChecksTest(resource_fixture.ResourceTestCase):
    def test_refused_before_any_request(self):
        no_keys = {"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None}
        hist = ("--with-historical-data requires --workload-ids (the server only looks up finished workloads by "
                "explicit id)")
        # (args, extra env, message)
        cases = [
            (["quota", "list", "--page", "0", "--page-size", "0"], {}, "--page must be >= 1"),
            (["quota", "list", "--page", "1", "--page-size", "0"], {}, "--page-size must be >= 1"),
            (["quota", "workloads", "q", "--page", "-1"], {}, "--page must be >= 1"),
            (["quota", "user-usage", "q", "--page-size", "-3"], {}, "--page-size must be >= 1"),
            (["quota", "workloads", "q", "--with-historical-data"], {}, hist),
            (["quota", "workloads", "q", "--with-historical-data", "--workload-ids", ""], {}, hist),
            (["quota", "workloads", "q", "--page", "0", "--with-historical-data"], {}, "--page must be >= 1"),
            (["quota", "list", "--page", "0", "--columns", "bogus"], {}, "--page must be >= 1"),
            (["quota", "workloads", "q", "--with-historical-data", "--columns", "bogus"], {}, hist),
            (["quota", "list", "--columns", "bogus"], no_keys, 'unknown --columns name "bogus"; available columns '
             "are " + ", ".join(QUOTA_KEYS)),
            (["quota", "user-usage", "q", "--columns", "user_id,x"], no_keys,
             'unknown --columns name "x"; available columns are resources, user_id, username, workload_count'),
            (["quota", "list", "extra"], {}, "vok resource quota list accepts no arguments, received 1"),
            (["quota", "get"], {}, "accepts 1 arg(s), received 0"),
            (["quota", "workloads", "a", "b"], {}, "accepts 1 arg(s), received 2"),
            (["quota", "user-usage"], {}, "accepts 1 arg(s), received 0"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args):
                self.setUp()
                self.refused(self.r(*args, **env), message)
        r = self.r("quota", "get")
        self.assertIn("Hint: Run 'vok resource quota get --help' to see the accepted arguments and flags.\n", r.err)
        # The get commands have no --columns.
        r = self.r("quota", "get", "quota-1", "--columns", "quota_id")
        self.assertEqual(r.code, 2, r)
        self.assertIn("unknown flag: --columns", r.err)

    def test_empty_ids_and_values_past_32_bits(self):
        # An empty id would name the list route; a value past 32 bits would
        # wrap in the request. Both are refused before any request, also
        # without credentials.
        no_keys = {"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None}
        most, least = "at most 2147483647", "at least -2147483648"
        cases = [
            (["quota", "get", ""], "quota id must not be empty"),
            (["quota", "get", "", "--brief"], "quota id must not be empty"),
            (["quota", "workloads", ""], "quota id must not be empty"),
            (["quota", "workloads", "", "--page", "0"], "quota id must not be empty"),
            (["quota", "user-usage", ""], "quota id must not be empty"),
        ]
        # (command, option, value past the limit, limit)
        limits = [
            (["quota", "list"], "--page", "2147483648", most),
            (["quota", "list"], "--page-size", "2147483648", most),
            (["quota", "list"], "--page", "4294967297", most),
            (["quota", "workloads", "q"], "--page", "2147483648", most),
            (["quota", "workloads", "q"], "--page-size", "2147483648", most),
            (["quota", "user-usage", "q"], "--page", "2147483648", most),
            (["quota", "user-usage", "q"], "--page-size", "9223372036854775807", most),
            (["quota", "user-usage", "q"], "--workload-count", "2147483648", most),
            (["quota", "user-usage", "q"], "--workload-count", "4294967296", most),
            (["quota", "user-usage", "q"], "--workload-count", "-2147483649", least),
        ]
        for args, option, value, limit in limits:
            cases.append((args + [option, value], "%s %s is out of range: %s" % (option, value, limit)))
        for args, message in cases:
            for env in ({}, no_keys):
                with self.subTest(args=args, keys=not env):
                    self.setUp()
                    self.refused(self.r(*args, **env), message)

    def test_no_credentials_fails_at_the_client(self):
        r = self.r("quota", "list", VOK_ACCESS_KEY_ID=None, VOK_ACCESS_KEY_SECRET=None)
        self.assertNotEqual(r.code, 0, r)
        self.assertEqual(self.requests(), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
