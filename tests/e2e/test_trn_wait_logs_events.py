"""`vok trn job wait`, `logs` and `events` against the stateful fake: the
wait outcomes and their exit codes, the pod choice, listings, following
with an interrupt, and the order of the refusals."""

import base64
import json
import os
import signal
import subprocess
import threading
import time

import cloud_fixture
import harness
import trn_fixture


LOGS_ROUTE = "GET /api/v1/jobs/dlc-running/pods/dlc-running-worker-0/logs"


def logs_answer(lines, times=1):
    return {"status": 200, "times": times, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"JobId": "dlc-running", "PodId": "dlc-running-worker-0", "RequestId": "req-logs",
                                "Logs": lines})}


def runs(lines):
    """[(line, how many times in a row)], to compare long outputs briefly."""
    out = []
    for line in lines:
        if out and out[-1][0] == line:
            out[-1] = (line, out[-1][1] + 1)
        else:
            out.append((line, 1))
    return out


class WaitTest(trn_fixture.TrnTestCase):
    def test_outcomes(self):
        cases = [
            # (job, args, fixture settings, exit code, stdout JSON or stderr fragment)
            ("dlc-running", ["--for", "RUNNING "], None, 0, {"job_id": "dlc-running", "status": "Running"}),
            ("dlc-failed", ["--interval", "1"], None, 4,
             "Error: job dlc-failed reached terminal status Failed while waiting for Succeeded\n"
             "Hint: Inspect the job with 'vok trn job get dlc-failed'.\n"),
            ("dlc-nope", ["--for", "deleted"], None, 0, {"job_id": "dlc-nope", "status": "Deleted"}),
            ("dlc-nope", ["--for", "Running"], None, 1, "Code: JobNotFound"),
            ("dlc-succeeded", ["--for", "Deleted"], None, 4, "reached terminal status Succeeded"),
            # A bad key or missing rights never pass for a deleted job.
            ("dlc-nope", ["--for", "Deleted"], {"error": "auth"}, 3, "Code: InvalidAccessKeyId.NotFound"),
            ("dlc-nope", ["--for", "Deleted"], {"error": "denied"}, 3, "Code: Forbidden.RAM"),
        ]
        for job, args, settings, code, want in cases:
            with self.subTest(job=job, args=args, settings=settings):
                cloud_fixture.control(self.info, "POST", "/reset")
                if settings:
                    self.settings(settings)
                r = self.t("wait", job, *args, *(["-o", "json"] if isinstance(want, dict) else []))
                self.assertEqual(r.code, code, r)
                if isinstance(want, dict):
                    self.assertEqual(json.loads(r.out), want)
                else:
                    self.assertEqual(r.out, "")
                    self.assertIn(want, r.err)

    def test_submitted_job_runs_to_success_and_times_out_while_queued(self):
        self.settings({"statuses": {"dlc-queued": ["Queuing", "Queuing", "Running", "Succeeded"]}})
        r = self.t("wait", "dlc-queued", "--interval", "1", "-o", "json")
        self.assertEqual((r.code, json.loads(r.out)), (0, {"job_id": "dlc-queued", "status": "Succeeded"}))
        self.assertEqual(self.actions(), ["GetJob"] * 4)
        self.assertTrue(all(self.query_of(rec) == {} for rec in self.requests()))

        self.settings({"statuses": {"dlc-queued": ["Queuing"]}})
        before = len(self.requests())
        r = self.t("wait", "dlc-queued", "--timeout", "1", "--interval", "2")
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.err, "Error: timed out after 1s waiting for dlc-queued to reach Succeeded "
                                "(last status: Queuing)\nHint: Check progress with 'vok trn job get "
                                "dlc-queued', or raise --timeout.\n")
        self.assertEqual(len(self.requests()) - before, 2)

    def test_refusals(self):
        cases = [
            (["--for", "done", "--timeout", "0"],
             'unknown status "done"; --for accepts Creating|Deleted|Dequeued|Failed|Queuing|Restarting|'
             'Running|Stopped|Stopping|Succeeded|WaitingConfig'),
            (["--for", " "], "--for is required; one of Creating|Deleted|Dequeued|Failed|Queuing|"
                             "Restarting|Running|Stopped|Stopping|Succeeded|WaitingConfig"),
            (["--timeout", "0", "--interval", "0"], "--timeout must be >= 1"),
            (["--interval", "-1"], "--interval must be >= 1"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.t("wait", "dlc-running", *args)
                self.assertEqual((r.code, r.err), (2, "Error: %s\n" % message))
        self.assertEqual(self.requests(), [])


class LogsTest(trn_fixture.TrnTestCase):
    def test_pod_choice_and_listing(self):
        r = self.t("logs", "dlc-master-worker")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "[info] reading logs from dlc-master-worker-master-0 (Master); other pods: "
                                "dlc-master-worker-worker-0, dlc-master-worker-worker-1 (use --pod to choose)\n")
        self.assertEqual(r.out.splitlines()[0].split(), ["pod", "log"])
        self.assertTrue(r.out.splitlines()[1].startswith("dlc-master-worker-master-0  "), r.out)

        r = self.t("logs", "dlc-many-workers", "--pod-uid", "u-1", "--tail", "2147483647", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.err.startswith("[info] reading logs from dlc-many-workers-worker-0 (Worker); "
                                         "other pods: dlc-many-workers-worker-1, "), r.err)
        logs = self.requests()[-1]
        self.assertEqual(logs["path"], "/api/v1/jobs/dlc-many-workers/pods/dlc-many-workers-worker-0/logs")
        self.assertEqual(self.query_of(logs), {"MaxLines": "2147483647", "PodUid": "u-1"})

        r = self.t("logs", "dlc-ps-evaluator")
        self.assertEqual(r.code, 2, r)
        self.assertEqual(r.err, "Error: cannot tell which pod of job dlc-ps-evaluator holds the logs you want, "
                                "since none of its roles is a main one; its pods:\n"
                                "  dlc-ps-evaluator-ps-0  PS  Running\n"
                                "  dlc-ps-evaluator-evaluator-0  Evaluator  Running\n"
                                "Re-run with: vok trn job logs dlc-ps-evaluator --pod dlc-ps-evaluator-ps-0\n"
                                "Or read them all with: vok trn job logs dlc-ps-evaluator --all-pods\n")
        for verb in ("logs", "events"):
            cloud_fixture.control(self.info, "POST", "/reset")  # a look-up moves the job on
            r = self.t(verb, "dlc-queued", *(["--all-pods"] if verb == "events" else []))
            self.assertEqual(r.code, 2, r)
            self.assertEqual(r.err, "Error: job dlc-queued has no pods yet, so there are no logs to read; "
                                    "check its status with 'vok trn job get dlc-queued'\n")

    def test_all_pods_null_lines_and_one_pod(self):
        self.settings({"null_line": {"dlc-running": True}})
        self.t("logs", "dlc-running", "--pod", "dlc-running-worker-1")
        rows = self.ok_json("logs", "dlc-running", "--all-pods", "--since", "1h")
        self.assertEqual([row["pod"] for row in rows],
                         ["dlc-running-worker-0", "dlc-running-worker-1", "dlc-running-worker-1",
                          "dlc-running-worker-1"])
        self.assertEqual(rows[2], {"log": "", "pod": "dlc-running-worker-1"})
        self.assertTrue(all(list(row) == ["log", "pod"] for row in rows))
        self.assertIn("StartTime", self.query_of(self.requests()[-1]))
        r = self.t("logs", "dlc-running", "--pod", "dlc-running-worker-0", "-o", "quiet")
        self.assertEqual(r.err, "")
        # Quiet lines are the log lines; the null line is an empty one.
        lines = r.out.splitlines()
        self.assertEqual(len(lines), 3)
        self.assertEqual(lines[1], "")

    def test_listing_of_plain_and_odd_answers(self):
        # A plain answer is read straight into the table; every other one is
        # read as a typed answer is, with its errors.
        def body(text):
            if isinstance(text, bytes):
                return {"status": 200, "headers": [["Content-Type", "application/json"]],
                        "body_b64": base64.b64encode(text).decode()}
            return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": text}
        cases = [
            # (answer body, exit code, standard output or the error's text)
            ('{"Logs":["a\\tb","\\u001b[2J",null,"\\u00e9t\\u00e9"],"PodId":"x"}', 0,
             "pod                   log\n"
             "dlc-running-worker-0  a\tb\n"
             "dlc-running-worker-0  \\x1b[2J\n"
             "dlc-running-worker-0\n"
             "dlc-running-worker-0  \u00e9t\u00e9\n"),
            ('{"Logs":[]}', 0, "(no results)\n"),
            ("", 0, "(no results)\n"),
            ('{"Logs":["a",12,true]}', 0,
             "pod                   log\ndlc-running-worker-0  a\ndlc-running-worker-0  12\n"
             "dlc-running-worker-0  true\n"),
            ('{"Logs":["first"],"Logs":["last"]}', 0, "pod                   log\ndlc-running-worker-0  last\n"),
            (b'{"Logs":["a\xffb"]}', 0, "pod                   log\ndlc-running-worker-0  a\ufffdb\n"),
            ("null", 4, "cannot read null into record GetPodLogsResponseBody (at $.body)"),
            ('{"Logs":["a"]} trailing', 4,
             "cannot read an object followed by other text into record GetPodLogsResponseBody (at $.body)"),
            ('{"Logs":"a"}', 4, None),
            ('{"Logs":["a"', 4, None),
            ('{"Logs":["a"],"Success":false,"Message":"no logs today","RequestId":"req-f"}', 4,
             "code: 200, no logs today request id: req-f"),
        ]
        for text, code, want in cases:
            with self.subTest(body=text):
                cloud_fixture.control(self.info, "POST", "/reset")
                self.script(LOGS_ROUTE, body(text))
                r = self.t("logs", "dlc-running", "--pod", "dlc-running-worker-0")
                self.assertEqual(r.code, code, r)
                if code == 0:
                    self.assertEqual((r.out, r.err), (want, ""))
                else:
                    self.assertEqual(r.out, "")
                    if want:
                        self.assertIn(want, r.err)

    def test_refusals_in_order(self):
        cases = [
            (["--tail", "0", "--all-pods", "--pod", "p"], "--tail must be >= 1"),
            (["--all-pods", "--pod", "p", "--pod-uid", "u"],
             "--all-pods and --pod are mutually exclusive: --all-pods reads every pod, --pod reads the one you name"),
            (["--all-pods", "--pod-uid", "u", "--follow"],
             "--all-pods and --pod-uid are mutually exclusive: a pod UID identifies one pod, so it cannot "
             "qualify a read of all of them"),
            (["--all-pods", "--follow", "--since", "x"],
             "--all-pods and --follow are mutually exclusive: following several pods interleaves their lines "
             "on one stream with no way to tell them apart; follow one pod with --pod, or drop --follow"),
            (["--since", "7w"], 'invalid --since "7w"; use a count and unit such as 7d, 48h or 90d'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.t("logs", "dlc-running", *args)
                self.assertEqual((r.code, r.err), (2, "Error: %s\n" % message))
        self.assertEqual(self.requests(), [])

    def follow(self, *args):
        env = self.env(self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))
        return subprocess.Popen([harness.VOK, "trn", "job", "logs", "dlc-running", "--follow", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=self.tmp,
                                text=True)

    def test_follow_ends_quietly_on_interrupt_mid_poll(self):
        p = self.follow("--pod", "dlc-running-worker-0")
        try:
            first = p.stdout.readline()
            self.assertIn("dlc-running-worker-0 step 1", first)
            # The next poll is held for 2 s; the interrupt lands while it is in flight.
            self.script("GET /api/v1/jobs/dlc-running/pods/dlc-running-worker-0/logs",
                        {"status": 200, "headers": [["Content-Type", "application/json"]],
                         "body": json.dumps({"Logs": [first.rstrip("\n"), "held line"]}), "delay_ms": 2000})
            time.sleep(3.8)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(out, "held line\n")
        self.assertTrue(all(line.startswith(("[info]", "[warn]")) for line in err.splitlines()), err)

    def read_lines(self, p, n, seconds):
        """The lines of `p`'s standard output once `n` have come, or those come
        within `seconds`; the rest is read on until the end, so that the
        follower is never held on a full pipe."""
        lines, enough = [], threading.Event()

        def read():
            for line in p.stdout:
                lines.append(line.rstrip("\n"))
                if len(lines) >= n:
                    enough.set()
            enough.set()
        p.reader = threading.Thread(target=read, daemon=True)
        p.reader.start()
        enough.wait(seconds)
        return list(lines)

    def stop(self, p):
        """Interrupts the follower; its exit code and its error stream."""
        p.send_signal(signal.SIGINT)
        try:
            p.wait(timeout=15)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        p.reader.join(15)
        err = p.stderr.read()
        p.stdout.close()
        p.stderr.close()
        return p.returncode, err

    def test_follow_of_huge_batches_is_quick_and_ends_on_interrupt(self):
        # A server that ignores MaxLines: the second batch repeats half of
        # the first one's end, so trying every shift would compare n*n/4 lines.
        n = 200000
        first, second = ["same"] * n, ["same"] * (n // 2) + ["new"] * (n // 2)
        cases = [
            # (args, lines shown: both batches cut to the tail, or overlapping by n/2)
            ([], [("same", 2000), ("new", 2000)]),
            (["--tail", "2147483647"], [("same", n), ("new", n // 2)]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                cloud_fixture.control(self.info, "POST", "/reset")
                self.script(LOGS_ROUTE, logs_answer(first), logs_answer(second, times=100))
                p = self.follow("--pod", "dlc-running-worker-0", *args)
                got = self.read_lines(p, sum(count for _, count in want), 60)
                code, err = self.stop(p)
                self.assertEqual(runs(got), want)
                self.assertEqual(code, 0, err)

    def test_follow_writes_lines_into_a_pipe_as_sent_and_warns_on_one_line(self):
        self.script(LOGS_ROUTE, logs_answer(["\x1b]0;PWNED\x07 step 1", "plain"]),
                    {"status": 500, "headers": [["Content-Type", "application/json"]],
                     "body": json.dumps({"Code": "InternalError", "Message": "The logs\ncould not be read.",
                                         "RequestId": "req-x"})},
                    logs_answer(["plain", "after"], times=100))
        p = self.follow("--pod", "dlc-running-worker-0")
        got = self.read_lines(p, 3, 30)
        code, err = self.stop(p)
        self.assertEqual(got, ["\x1b]0;PWNED\x07 step 1", "plain", "after"])
        self.assertEqual(code, 0, err)
        # Standard error stays escaped, whatever standard output is.
        self.assertEqual(err, "[warn] log poll failed (1/5): InternalError: code: 500, The logs\\ncould not be "
                              "read. request id: req-x\n")

    def test_follow_lines_are_raw_into_a_pipe_and_escaped_on_a_terminal(self):
        # A progress bar's carriage return, colours and a bell.
        line = "\x1b[32mepoch 1\x1b[0m 50%\r100%\x07"
        cases = [
            (False, line.encode() + b"\n"),
            (True, b"\\x1b[32mepoch 1\\x1b[0m 50%\\r100%\\a\n"),
        ]
        env = self.env(self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))
        argv = [harness.VOK, "trn", "job", "logs", "dlc-running", "--follow", "--pod", "dlc-running-worker-0"]
        for terminal, want in cases:
            with self.subTest(terminal=terminal):
                cloud_fixture.control(self.info, "POST", "/reset")
                self.script(LOGS_ROUTE, logs_answer([line], times=100))
                code, out, err = harness.follow_until(argv, env, self.tmp, b"\n", terminal=terminal)
                self.assertEqual((code, out, err), (0, want, b""))

    def test_follow_warning_leaves_out_a_code_the_answer_lacks(self):
        cases = [
            ("no Code", {"status": 502, "headers": [["Content-Type", "application/json"]],
                         "body": json.dumps({"Message": "bad gateway", "RequestId": "req-y"})},
             "code: 502, bad gateway request id: req-y"),
            ("a gateway's page", {"status": 502, "headers": [["Content-Type", "text/html"]],
                                  "body": "<html>502</html>"},
             "code: 502, Bad Gateway request id: <nil>"),
        ]
        for name, failure, warning in cases:
            with self.subTest(name):
                cloud_fixture.control(self.info, "POST", "/reset")
                self.script(LOGS_ROUTE, failure, logs_answer(["after"], times=100))
                p = self.follow("--pod", "dlc-running-worker-0")
                got = self.read_lines(p, 1, 30)
                code, err = self.stop(p)
                self.assertEqual((code, got), (0, ["after"]), err)
                self.assertEqual(err, "[warn] log poll failed (1/5): %s\n" % warning)

    def test_follow_gives_up_after_six_failures(self):
        self.settings({"log_failures": {"dlc-running": 6}})
        p = self.follow("--tail", "5")
        try:
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 4, err)
        lines = err.splitlines()
        self.assertTrue(lines[0].startswith("[info] reading logs from dlc-running-worker-0 (Worker)"), err)
        self.assertEqual([l[:29] for l in lines if l.startswith("[warn]")],
                         ["[warn] log poll failed (%d/5):" % i for i in range(1, 6)])
        errors = [l for l in lines if l.startswith("Error: ")]
        self.assertEqual(len(errors), 1, err)
        self.assertTrue(errors[0].startswith("Error: gave up following dlc-running/dlc-running-worker-0 "
                                             "after 6 consecutive failures: "), err)
        self.assertEqual(lines[-1], "Hint: Check the job with 'vok trn job get dlc-running'.")
        self.assertEqual(out, "")


class EventsTest(trn_fixture.TrnTestCase):
    def test_job_and_pod_events(self):
        before = time.time()
        rows = self.ok_json("events", "dlc-running")
        self.assertEqual(rows[0]["pod"], "")
        query = self.query_of(self.only_request())
        self.assertEqual(query.pop("MaxEventsNum"), "2000")
        start = time.mktime(time.strptime(query.pop("StartTime"), "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
        self.assertLessEqual(abs(start - (before - 7 * 86400)), 5)
        self.assertEqual(query, {})
        r = self.t("events", "dlc-running", "--since", "")
        self.assertEqual(r.out.splitlines()[0].split(), ["event"])

        rows = self.ok_json("events", "dlc-master-worker", "--all-pods", "--max", "50")
        self.assertEqual([row["pod"] for row in rows],
                         ["dlc-master-worker-master-0", "dlc-master-worker-worker-0",
                          "dlc-master-worker-worker-1"])
        self.assertEqual(self.actions()[-4:], ["GetJob", "GetPodEvents", "GetPodEvents", "GetPodEvents"])
        r = self.t("events", "dlc-running", "--pod", "dlc-running-worker-1", "--pod-uid", "u-9")
        self.assertEqual(r.out.splitlines()[0].split(), ["pod", "event"])
        self.assertEqual(self.query_of(self.requests()[-1])["PodUid"], "u-9")

    def test_a_failed_pod_call_prints_nothing(self):
        self.script("GET /api/v1/jobs/dlc-master-worker/pods/dlc-master-worker-worker-0/events",
                    {"status": 500, "headers": [["Content-Type", "application/json"]],
                     "body": json.dumps({"Code": "InternalError", "Message": "no events"})})
        r = self.t("events", "dlc-master-worker", "--all-pods")
        self.assertNotEqual(r.code, 0)
        self.assertEqual(r.out, "")

    def test_refusals_in_order(self):
        cases = [
            (["--max", "0", "--all-pods", "--pod", "p"], "--max must be >= 1"),
            (["--all-pods", "--pod", "p"],
             "--all-pods and --pod are mutually exclusive: --all-pods reads every pod, --pod reads the one you name"),
            (["--all-pods", "--pod-uid", "u"],
             "--all-pods and --pod-uid are mutually exclusive: a pod UID identifies one pod, so it cannot "
             "qualify a read of all of them"),
            (["--pod-uid", "u", "--since", "x"],
             "--pod-uid names one pod's incarnation, so it needs --pod: the job's own events are not per-pod"),
            (["--since", "0m"], 'invalid --since "0m"; must be positive'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.t("events", "dlc-running", *args)
                self.assertEqual((r.code, r.err), (2, "Error: %s\n" % message))
        self.assertEqual(self.requests(), [])
