"""`vok trn job list`, `get`, `stop` and `delete` against the stateful fake:
the requests sent, the rows and the detail, the order of the checks, the
confirmation road and the service's errors; and the 32-bit range of the
counts that list, logs and events send."""

import calendar
import json
import time

import cloud_fixture
import trn_fixture

ROW_KEYS = sorted([
    "job_id", "display_name", "job_type", "username", "user_id", "status", "sub_status",
    "reason_code", "reason_message", "workspace_id", "workspace_name", "resource_id",
    "resource_name", "resource_type", "resource_level", "cluster_id", "priority",
    "gmt_create_time", "gmt_submitted_time", "gmt_running_time", "gmt_finish_time", "duration",
    "request_cpu", "request_gpu", "request_memory", "node_count"])


def parse_stamp(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


class ListTest(trn_fixture.TrnTestCase):
    def test_default_request_and_rows(self):
        before = time.time()
        rows = self.ok_json("list", VOK_WORKSPACE_ID="ws-1001")
        query = self.query_of(self.only_request())
        start = query.pop("StartTime")
        self.assertEqual(query, {"PageNumber": "1", "PageSize": "20", "WorkspaceId": "ws-1001"})
        self.assertLessEqual(abs(parse_stamp(start) - (before - 7 * 86400)), 5)
        self.assertTrue(all(list(row) == ROW_KEYS for row in rows), rows[0])
        ids = [row["job_id"] for row in rows]
        self.assertIn("dlc-running", ids)
        self.assertNotIn("dlc-other-ws", ids)
        self.assertNotIn("dlc-old", ids)  # 30 days old: outside the window
        row = rows[ids.index("dlc-running")]
        self.assertIsInstance(row["duration"], int)
        self.assertEqual(row["node_count"], "4")

    def test_duration_forms(self):
        rows = self.ok_json("list", "--status", "Succeeded", "--display-name", "done")
        seconds = rows[0]["duration"]
        self.assertGreaterEqual(seconds, 3 * 3600)
        r = self.t("list", "--status", "Succeeded", "--display-name", "done", "-o", "yaml")
        self.assertRegex(r.out, r"\n    duration: %d\d\n" % (seconds // 10))
        r = self.t("list", "--status", "Succeeded", "--display-name", "done",
                   "--columns", "job_id,duration")
        self.assertEqual(r.out.splitlines()[1].split(), ["dlc-succeeded", "3h"])

    def test_filters_and_workspaces(self):
        cases = [
            # (args, configured workspace, query wanted besides paging and window)
            (["--all-workspaces"], "ws-1001", {"FromAllWorkspaces": "true", "ShowOwn": "true"}),
            (["--all-workspaces", "--workspace-id", "w1"], "ws-1001",
             {"FromAllWorkspaces": "true", "ShowOwn": "true", "WorkspaceId": "w1"}),
            (["--workspace-id", "w2", "--show-own"], "ws-1001", {"WorkspaceId": "w2", "ShowOwn": "true"}),
            (["--status", " Running ", "--job-type", "TFJob", "--sort-by", "GmtCreateTime",
              "--order", "sideways", "--display-name", "x"], None,
             {"Status": " Running ", "JobType": "TFJob", "SortBy": "GmtCreateTime",
              "Order": "sideways", "DisplayName": "x"}),
        ]
        for args, ws, want in cases:
            with self.subTest(args=args):
                self.ok_json("list", *args, "--since", "", VOK_WORKSPACE_ID=ws)
                query = self.query_of(self.requests()[-1])
                self.assertEqual(query.pop("PageNumber"), "1")
                self.assertEqual(query.pop("PageSize"), "20")
                self.assertEqual(query, want)

    def test_the_last_page_and_columns_keep_their_order(self):
        r = self.t("list", "--page", "2147483647", "--page-size", "2147483647",
                   "--columns", "status, job_id,,")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, "(no results)\n")
        query = self.query_of(self.only_request())
        self.assertEqual((query["PageNumber"], query["PageSize"]), ("2147483647", "2147483647"))
        r = self.t("list", "--page-size", "1", "--columns", "status, job_id,,")
        self.assertEqual(r.out.splitlines()[0].split(), ["status", "job_id"])

    def test_refusals_come_in_order_and_send_nothing(self):
        unknown = ("unknown --columns name \"bogus\"; available columns are " + ", ".join(ROW_KEYS))
        cases = [
            (["--columns", "bogus", "--page", "0"], unknown),
            (["--page", "0", "--page-size", "0", "--since", "7w"], "--page must be >= 1"),
            (["--page", "-9223372036854775808"], "--page must be >= 1"),
            (["--page-size", "0", "--since", "7w"], "--page-size must be >= 1"),
            (["--since", "7D"], 'invalid --since "7D"; use a count and unit such as 7d, 48h or 90d'),
            (["--since", " 0d "], 'invalid --since "0d"; must be positive'),
            (["extra"], None),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.t("list", *args)
                self.assertEqual(r.code, 2, r)
                if message is not None:
                    self.assertEqual(r.err, "Error: %s\n" % message)
        self.assertEqual(self.requests(), [])

    def test_empty_and_null_elements(self):
        self.settings("empty")
        self.assertEqual(self.t("list", "-o", "json").out, "[]\n")
        self.assertEqual(self.t("list", "-o", "yaml").out, "[]\n")
        cloud_fixture.control(self.info, "POST", "/reset")
        self.settings("lenient")
        rows = self.ok_json("list")
        self.assertEqual(rows[0], {})
        self.assertEqual(list(rows[1]), ROW_KEYS)


class CountRangeTest(trn_fixture.TrnTestCase):
    """The request fields are 32-bit: a count past them is refused before
    any request, never sent as another one; each option keeps its own lower
    bound."""

    def test_out_of_range_refused_in_range_sent_as_given(self):
        job = "dlc-running"
        pod = ["--pod", "dlc-running-worker-0"]
        cases = [
            # (args, refusal, or the query key and value sent)
            (["list", "--page", "4294967297"], "--page 4294967297 is out of range: at most 2147483647"),
            (["list", "--page-size", "2147483648"], "--page-size 2147483648 is out of range: at most 2147483647"),
            (["list", "--page", "-2147483649"], "--page must be >= 1"),
            (["list", "--page", "9", "--page-size", "-1"], "--page-size must be >= 1"),
            (["logs", job, *pod, "--tail", "9223372036854775807"],
             "--tail 9223372036854775807 is out of range: at most 2147483647"),
            (["logs", job, *pod, "--tail", "-4294967296"], "--tail must be >= 1"),
            (["events", job, "--max", "2147483648"], "--max 2147483648 is out of range: at most 2147483647"),
            (["events", job, "--all-pods", "--max", "-2147483649"], "--max must be >= 1"),
            (["list", "--page", "2147483647", "--page-size", "7"], {"PageNumber": "2147483647", "PageSize": "7"}),
            (["logs", job, *pod, "--tail", "2147483647"], {"MaxLines": "2147483647"}),
            (["events", job, "--pod", "dlc-running-worker-0", "--max", "2147483647"],
             {"MaxEventsNum": "2147483647"}),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                cloud_fixture.control(self.info, "POST", "/reset")
                r = self.t(*args)
                if isinstance(want, str):
                    self.assertEqual((r.code, r.out, r.err), (2, "", "Error: %s\n" % want))
                    self.assertEqual(self.requests(), [])
                    continue
                self.assertEqual(r.code, 0, r)
                query = self.query_of(self.requests()[-1])
                self.assertEqual({k: query.get(k) for k in want}, want)


class GetTest(trn_fixture.TrnTestCase):
    def test_detail_and_brief(self):
        detail = self.ok_json("get", "dlc-master-worker")
        self.assertEqual(len(detail), 48)
        self.assertEqual(list(detail), sorted(detail))
        self.assertEqual(self.query_of(self.requests()[-1]), {"NeedDetail": "true"})
        self.assertEqual([p["pod_id"] for p in detail["pods"]],
                         ["dlc-master-worker-master-0", "dlc-master-worker-worker-0",
                          "dlc-master-worker-worker-1"])
        self.assertIsInstance(detail["duration"], int)
        brief = self.ok_json("get", "dlc-master-worker", "--brief")
        self.assertEqual(self.query_of(self.requests()[-1]), {})
        self.assertEqual(len(brief), 48)
        self.assertIsNone(brief["pods"])
        self.assertIsNone(brief["job_specs"])

    def test_table_shows_the_human_duration(self):
        r = self.t("get", "dlc-succeeded", "--brief")
        self.assertEqual(r.code, 0, r)
        line = [l for l in r.out.splitlines() if l.startswith("duration ")][0]
        self.assertEqual(line.split()[1], "3h")

    def test_secrets_are_masked(self):
        body = {"DisplayName": "s", "JobType": "PyTorchJob", "JobSpecs": [
            {"Type": "Worker", "PodCount": 1, "Image": "i",
             "ImageConfig": {"Username": "u", "Password": "pw-Fixture-9"}}],
            "CredentialConfig": {"CredentialConfigItems": [{"Roles": [
                {"AssumeUserInfo": {"AccessKeyId": "ak", "SecurityToken": "tok-Fixture-7"}}]}]}}
        r = self.api("vok-trn", "CreateJob", "--method", "POST", "--path", "/api/v1/jobs",
                     "--body-json", json.dumps(body), "-o", "json", version="2020-12-03",
                     env=self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))
        self.assertEqual(r.code, 0, r)
        job_id = json.loads(r.out)["JobId"]
        for fmt in ("json", "yaml", "table"):
            r = self.t("get", job_id, "-o", fmt)
            self.assertEqual(r.code, 0, r)
            self.assertNotIn("pw-Fixture-9", r.out)
            self.assertNotIn("tok-Fixture-7", r.out)
        detail = self.ok_json("get", job_id)
        self.assertEqual(detail["job_specs"][0]["image_config"],
                         {"password": "***", "username": "u"})

    def test_data_map_keys_print_as_they_are(self):
        # Variable names, labels and tags are the user's: never renamed, never
        # merged ("A" and "a" are two variables); record fields around and
        # inside them keep their snake_case.
        envs = {"A": "1", "a": "2", "myVar": "x", "PYTHONPATH": "p"}
        body = {"DisplayName": "d", "JobType": "PyTorchJob", "Envs": envs,
                "JobSpecs": [{"Type": "Worker", "PodCount": 1, "Image": "i",
                              "ExtraPodSpec": {"PodLabels": {"App.Tier": "web"}}}],
                "Settings": {"EnableRDMA": True, "Tags": {"TeamName": "ml"}}}
        r = self.api("vok-trn", "CreateJob", "--method", "POST", "--path", "/api/v1/jobs",
                     "--body-json", json.dumps(body), "-o", "json", version="2020-12-03",
                     env=self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))
        self.assertEqual(r.code, 0, r)
        job_id = json.loads(r.out)["JobId"]
        detail = self.ok_json("get", job_id)
        self.assertEqual(detail["envs"], envs)
        self.assertEqual(detail["job_specs"][0]["extra_pod_spec"], {"pod_labels": {"App.Tier": "web"}})
        self.assertEqual(detail["settings"]["tags"], {"TeamName": "ml"})
        self.assertIs(detail["settings"]["enable_rdma"], True)
        r = self.t("get", job_id, "-o", "yaml")
        self.assertEqual(r.code, 0, r)
        self.assertIn('envs:\n    A: "1"\n    PYTHONPATH: p\n    a: "2"\n    myVar: x\n', r.out)
        self.assertIn("        TeamName: ml\n", r.out)
        r = self.t("get", job_id, "-o", "table")
        self.assertEqual(r.code, 0, r)
        rows = [line.split() for line in r.out.splitlines()]
        for key, value in envs.items():
            self.assertIn(["envs." + key, value], rows)
        self.assertIn(["job_specs[0].extra_pod_spec.pod_labels.App.Tier", "web"], rows)
        self.assertIn(["settings.tags.TeamName", "ml"], rows)

    def test_errors_and_arguments(self):
        cases = [(["get", "dlc-nope"], 1), (["get"], 2), (["get", "a", "b"], 2),
                 (["stop", "--yes"], 2), (["delete", "a", "b", "-y"], 2)]
        for args, code in cases:
            with self.subTest(args=args):
                r = self.t(*args)
                self.assertEqual(r.code, code, r)
        self.assertEqual(self.actions(), ["GetJob"])
        self.settings("forbidden")
        self.assertEqual(self.t("get", "dlc-running").code, 3)


class StopDeleteTest(trn_fixture.TrnTestCase):
    def test_dry_run_beats_yes(self):
        for verb, api in (("stop", "StopJob"), ("delete", "DeleteJob")):
            r = self.t(verb, "--dry-run", "--yes", "j1")
            self.assertEqual(r.code, 0, r)
            self.assertEqual(r.out, json.dumps(
                {"dry_run": True, "plan": {"action": verb, "target": "j1", "api": api}}, indent=2) + "\n")
        self.assertEqual(self.requests(), [])

    def test_confirmation_required(self):
        r = self.t("stop", "dlc-running")
        self.assertEqual(r.code, 5, r)
        self.assertEqual(json.loads(r.out), {
            "confirmation_required": True, "hint": "Add --yes to execute.",
            "plan": {"action": "stop", "target": "dlc-running", "api": "StopJob"}})
        self.assertEqual(self.requests(), [])

    def test_stop_then_delete(self):
        self.assertEqual(self.ok_json("stop", "-y", "dlc-running"),
                         {"action": "stopped", "job_id": "dlc-running"})
        self.assertEqual(self.ok_json("get", "dlc-running", "--brief")["status"], "Stopping")
        self.assertEqual(self.ok_json("delete", "--yes", "dlc-running"),
                         {"action": "deleted", "job_id": "dlc-running"})
        r = self.t("delete", "--yes", "dlc-running")
        self.assertEqual(r.code, 1, r)
        r = self.t("stop", "--yes", "dlc-running", "-o", "quiet")
        self.assertEqual((r.code, r.out), (1, ""))
        r = self.t("delete", "--yes", "dlc-queued", "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, "dlc-queued\n"))
