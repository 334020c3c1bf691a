"""`vok nbk instance metrics`: the catalogue, the refusals before any request,
the query sent, and the answers the datapoints can come in (empty, broken,
per card, truncated, failed)."""

import datetime
import json

import nbk_fixture

METRICS = "GET /api/v2/instance/{}/zqm/metrics"
CONSOLE = "https://vok.console.zenta.cloud/?regionId=zn-east-1&workspaceId=ws-1001#/notebook/nbk-1005/monitor"


def metrics_answer(**body):
    answer = {"RequestId": "req-m", "Success": True, "Period": "60"}
    answer.update(body)
    return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": json.dumps(answer)}


def ms(text):
    return int(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc).timestamp() * 1000)


class MetricsTest(nbk_fixture.NbkTestCase):
    def metrics(self, *args):
        return self.n("metrics", *args)

    def test_catalogue_needs_no_instance(self):
        got = self.ok_json("metrics", "--list-metrics", "--period", "7")
        self.assertEqual(len(got), 76)
        self.assertEqual(list(got[0]), ["description", "metric", "per_card", "unit"])
        self.assertEqual((got[0]["metric"], got[0]["unit"], got[0]["per_card"]),
                         ("CARD_GPU_ACCELERATOR_MEMORY_UTIL", "%", True))
        self.assertEqual(sum(1 for row in got if row["per_card"]), 14)
        r = self.metrics("--list-metrics", "-o", "quiet")
        self.assertEqual(r.out.splitlines()[-1], "INSTANCE_STATE_ACTIVE")
        r = self.metrics("--list-metrics")
        self.assertEqual(r.out.split("\n")[0].split(), ["metric", "unit", "per_card", "description"])
        self.assertIn("true", r.out.split("\n")[1])
        self.assertEqual(self.requests(), [])

    def test_refused_before_any_request(self):
        m = ["nbk-1005", "--metric", "INSTANCE_CPU_UTIL"]
        periods = "--period must be one of 60, 300 (every NBK metric reports only these)"
        cases = [
            (["nbk-1005"], "--metric is required; run with --list-metrics to see the available names"),
            (["nbk-1005", "--metric", " \t "], "--metric is required"),
            (m + ["--period", "120"], periods),
            (m + ["--period", " 60"], periods),
            (m + ["--period", "60s"], periods),
            (m + ["--length", "0"], "--length must be between 1 and 1440"),
            (m + ["--length", "1441"], "--length must be between 1 and 1440"),
            (m + ["--length", "4294967296"], "--length must be between 1 and 1440"),
            (m + ["--start", "-1h", "--end", "-2h"], "--end must be after --start"),
            (m + ["--start", "90m"], "--end must be after --start"),
            (m + ["--start", "2026-07-01T00:00:00Z", "--end", "2026-08-01T01:00:00Z"],
             "the window is 31 days; the API accepts at most 31"),
            (m + ["--start", " last week "],
             '--start must be RFC3339 (2026-08-16T11:00:00Z) or an offset like -90m, -6h, -2d; got "last week"'),
            (m + ["--end", "2300-01-01T00:00:00Z"], "--end must be RFC3339"),
            (["--metric", "INSTANCE_CPU_UTIL"], "no instance specified"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.metrics(*args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(msg, r.err)
        self.assertEqual(self.requests(), [])

    def test_query_and_result(self):
        start, end = "2026-08-16T00:00:00Z", "2026-07-16T00:00:00Z"  # exactly 31 days, backwards first
        r = self.metrics("nbk-1005", "--metric", "INSTANCE_CPU_UTIL", "--start", end, "--end", start,
                         "--period", "300", "--length", "3", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.actions(), ["GetInstance", "GetMetrics"])
        q = self.query_of(self.requests()[1])
        self.assertEqual(q, {"Namespace": "zmx_vok_nbk", "MetricName": "INSTANCE_CPU_UTIL",
                             "Dimensions": '[{"jobId":"nbk-1005","regionId":"zn-east-1","userId":"t-1"}]',
                             "StartTime": str(ms(end)), "EndTime": str(ms(start)), "Period": "300",
                             "Length": "3"})
        got = json.loads(r.out)
        self.assertEqual(list(got), sorted(got))
        self.assertEqual({k: v for k, v in got.items() if k != "datapoints"}, {
            "console_url": CONSOLE, "instance_id": "nbk-1005", "metric": "INSTANCE_CPU_UTIL",
            "next_token": got["next_token"], "payment_type": "Subscription", "period": "300",
            "truncated": True, "unit": "%"})
        self.assertTrue(got["next_token"])
        self.assertEqual([p["timestamp"] for p in got["datapoints"]],
                         ["2026-07-16T00:00:00Z", "2026-07-16T00:05:00Z", "2026-07-16T00:10:00Z"])
        self.assertEqual(list(got["datapoints"][0]), ["podname", "timestamp", "value"])
        self.assertIn("[warn] the API returned only part of this series (page limit 3) and more data remains",
                      r.err)

        self.metrics("nbk-1005", "--metric", "X", "--start", "-2d", "--next-token", "nt-1",
                     "--namespace", "", "--dimensions", "[raw]")
        q = self.query_of(self.requests()[-1])
        self.assertEqual((q["NextToken"], q["Namespace"], q["Dimensions"]), ("nt-1", "", "[raw]"))
        self.assertEqual(int(q["EndTime"]) - int(q["StartTime"]), 48 * 3600 * 1000)

        r = self.metrics("nbk-1005", "--metric", "INSTANCE_CPU_UTIL", "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, CONSOLE + "\n"), r)

    def test_payment_types(self):
        warn = ("[warn] nbk-1001 is PayAsYouGo. Vigilon returns metrics only for Subscription instances, so an "
                "empty result below is expected rather than a sign of an idle instance.\n")
        self.script(METRICS.format("nbk-1001"), metrics_answer(Datapoints="[]"))
        r = self.metrics("nbk-1001", "--metric", "INSTANCE_CPU_UTIL", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.err.startswith(warn), r.err)
        self.assertEqual(json.loads(r.out)["datapoints"], [])

        instance = {"RequestId": "req-i", "InstanceId": "nbk-9", "Status": "Running"}
        self.script("GET /api/v2/instances/nbk-9", {"status": 200, "times": 2, "body": json.dumps(instance),
                                                    "headers": [["Content-Type", "application/json"]]})
        self.script(METRICS.format("nbk-9"), dict(metrics_answer(Datapoints="[]"), times=2))
        r = self.metrics("nbk-9", "--metric", "INSTANCE_CPU_UTIL", "-o", "quiet")
        # No payment type, no warning; no workspace, no console link.
        self.assertEqual((r.code, r.out, r.err),
                         (0, "\n", "[info] no datapoints for INSTANCE_CPU_UTIL between the requested times\n"))
        q = self.query_of(self.requests()[-1])
        self.assertEqual(q["Dimensions"], '[{"jobId":"nbk-9","regionId":"zn-east-1"}]')

    def test_empty_series_print_only_the_listing(self):
        for points in ("", "[]", " null ", None):
            with self.subTest(points=points):
                body = {} if points is None else {"Datapoints": points}
                self.script(METRICS.format("nbk-1005"), metrics_answer(**body))
                r = self.metrics("nbk-1005", "--metric", "INSTANCE_CPU_UTIL")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.err, "[info] no datapoints for INSTANCE_CPU_UTIL between the requested times\n")
                lines = r.out.splitlines()
                self.assertEqual([l.split()[0] for l in lines],
                                 ["console_url", "instance_id", "metric", "next_token", "payment_type", "period",
                                  "truncated", "unit"], r.out)

    def test_per_card_rows_and_truncation(self):
        t = 1786878000000  # 2026-08-16T11:00:00Z
        points = [
            {"timestamp": t + 60000, "Value": 1, "gpu": "10", "pod": "p-0"},
            {"timestamp": t, "value": 9, "Value": 2, "gpu": "10", "pod": "p-0"},
            {"timestamp": t, "Value": 3, "gpu": "2", "pod": "p-0"},
            {"timestamp": t, "Value": 4, "gpu": 7, "pod": "p-1"},
            {"timestamp": t, "Value": 5.5, "gpu": "+3", "pod": "p-0"},
        ]
        token = "t" * 40
        self.script(METRICS.format("nbk-1005"),
                    dict(metrics_answer(Datapoints=json.dumps(points), NextToken=token), times=2))
        r = self.metrics("nbk-1005", "--metric", "CARD_GPU_SM_UTIL", "--length", "5")
        self.assertEqual(r.code, 0, r)
        head, rows = r.out.split("\n\n")
        self.assertIn("next_token    (40 chars; use --output json to read it)", head)
        self.assertIn("truncated     true", head)
        self.assertEqual([l.split() for l in rows.splitlines()], [
            ["timestamp", "value", "pod", "gpu"],
            ["2026-08-16T11:00:00Z", "3", "p-0", "2"],
            ["2026-08-16T11:00:00Z", "2", "p-0", "10"],
            ["2026-08-16T11:00:00Z", "4", "p-1", "7"],
            ["2026-08-16T11:00:00Z", "5.5", "p-0", "+3"],
            ["2026-08-16T11:01:00Z", "1", "p-0", "10"],
        ])
        self.assertEqual(r.err, (
            "[warn] the API returned only part of this series (page limit 5): it covers only cards 2, +3, 10. This "
            "metric is reported per card and the API pages by card, so the cards missing here are absent from "
            "every timestamp rather than the series being cut short \u2014 it looks complete but is not. Narrow "
            "--start/--end or raise --period. The continuation token is in the --output json result as "
            "next_token.\n"))
        got = json.loads(self.metrics("nbk-1005", "--metric", "CARD_GPU_SM_UTIL", "-o", "json").out)
        self.assertEqual(got["next_token"], token)
        self.assertEqual(got["datapoints"][1], {"gpu": "10", "pod": "p-0", "timestamp": "2026-08-16T11:00:00Z",
                                                "value": 2})

    def test_answers_without_a_body(self):
        self.settings({"answers": "bare"})
        r = self.metrics("nbk-1005", "--metric", "INSTANCE_CPU_UTIL", "-o", "json")
        self.assertEqual((r.code, r.out), (4, ""), r)
        # An empty answer carries no Success either.
        self.assertEqual(json.loads(r.err)["message"], "the API reported failure without a message")
        r = self.n("sanity-check", "nbk-1005", "-o", "json")
        self.assertEqual((r.code, json.loads(r.err)["message"]),
                         (4, "CreateSanityCheckTask returned no task id for nbk-1005"), r)
        self.assertEqual(self.ok_json("logs", "nbk-1005"), [])

    def test_unreadable_and_failed_answers(self):
        raw = "x" * 199 + "\u00e9" + "y" * 30
        self.script(METRICS.format("nbk-1005"), metrics_answer(Datapoints=raw))
        r = self.metrics("nbk-1005", "--metric", "INSTANCE_CPU_UTIL", "-o", "json")
        self.assertEqual((r.code, r.out), (4, ""), r)
        report = json.loads(r.err.splitlines()[-1])
        self.assertIn("could not parse the Datapoints payload as JSON: ", report["message"])
        # 200 bytes end inside the two-byte character; what is shown stays
        # readable text.
        self.assertIn("raw value: " + "x" * 199, report["message"])
        self.assertNotIn("y", report["message"].split("raw value: ")[1])
        self.assertIn("\u2026", report["message"])

        hint = (". \"instance_cpu_util\" is not in the metric catalogue; did you mean one of: INSTANCE_CPU_UTIL, "
                "INSTANCE_CPU_CFS_THROTTLED, INSTANCE_CPU_SET_NUM, INSTANCE_TARN_READ_BYTES_TOTAL, "
                "INSTANCE_TARN_READ_LATENCY? Run with --list-metrics for the full list.")
        cases = [
            ("instance_cpu_util", {"Message": "metric not found", "Code": "MetricNotFound"},
             "metric not found" + hint),
            ("INSTANCE_CPU_UTIL", {"Message": "quota", "Code": "Throttled"}, "quota"),
            ("gpu_util", {}, "the API reported failure without a message. Run with --list-metrics to see the "
                             "available metric names."),
        ]
        for metric, extra, want in cases:
            with self.subTest(metric=metric):
                self.script(METRICS.format("nbk-1005"), metrics_answer(Success=False, **extra))
                r = self.metrics("nbk-1005", "--metric", metric)
                self.assertEqual((r.code, r.out), (1 if "NotFound" in extra.get("Code", "") else 4, ""), r)
                self.assertIn("Error: " + want, r.err)
                self.assertIn("req-m", r.err)
