"""`vok nbk instance logs`: the one-shot listing in every form, the refusals
that come before any request, and follow mode against scripted batches,
failures and signals sent to a running vok."""

import datetime
import json
import signal
import subprocess
import time

import harness
import nbk_fixture

EVENTS = "GET /api/v2/instances/{}/events"


def events_answer(lines, times=1):
    return {"status": 200, "times": times, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"RequestId": "req-ev", "Success": True, "Events": lines})}


def failure(times):
    return {"status": 400, "times": times, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"RequestId": "req-busy", "Code": "EventsBusy", "Message": "try later"})}


def api_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)


class EventsTest(nbk_fixture.NbkTestCase):
    def spawn(self, *args):
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1"))
        proc = subprocess.Popen([harness.VOK, "nbk", "instance", "logs", *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, cwd=self.tmp, text=True)
        self.addCleanup(self.reap, proc)
        return proc

    def reap(self, proc):
        """A follower a failed test left running must not poll into the next test."""
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def read_lines(self, proc, n):
        lines = [proc.stdout.readline() for _ in range(n)]
        self.assertTrue(all(l.endswith("\n") for l in lines), lines)
        return [l[:-1] for l in lines]

    def test_listing_forms(self):
        got = self.ok_json("logs", "nbk-1001")
        self.assertEqual(got, [{"event": "2024-05-01 08:00:01: Instance nbk-1001 is running"}])
        q = self.query_of(self.requests()[0])
        self.assertEqual(q, {})  # no StartTime, no MaxEventsNum

        before = datetime.datetime.now(datetime.timezone.utc)
        r = self.n("logs", "nbk-1001", "--since", " 90m ", "--max-events", "1", "-o", "quiet")
        after = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(r.code, 0, r)
        q = self.query_of(self.requests()[-1])
        self.assertEqual(q["MaxEventsNum"], "1")
        self.assertRegex(q["StartTime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        start = api_time(q["StartTime"])
        window = datetime.timedelta(minutes=90)
        self.assertTrue(before - window - datetime.timedelta(milliseconds=1) <= start <= after - window)

        r = self.n("logs", "nbk-1001", "--since", "", "--max-events", "0")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.query_of(self.requests()[-1]), {})

        self.script(EVENTS.format("nbk-1002"), events_answer([], times=3))
        self.assertEqual(self.ok_json("logs", "nbk-1002"), [])
        r = self.n("logs", "nbk-1002")
        self.assertEqual((r.code, r.out), (0, "(no results)\n"), r)
        r = self.n("logs", "nbk-1002", "-o", "yaml")
        self.assertEqual((r.code, r.out.strip()), (0, "[]"), r)

    def test_refused_before_any_request(self):
        long = "; use a count and unit such as 30m, 2h or 3d"
        cases = [
            (["--max-events", "-1"], "--max-events must not be negative"),
            (["--max-events", "2147483648"], "--max-events 2147483648 is out of range: at most 2147483647"),
            (["--max-events", "4294967296"], "--max-events 4294967296 is out of range"),
            (["--since", "2H"], 'invalid --since "2H"' + long),
            (["--since", "  "], 'invalid --since "  "' + long),
            (["--since", "-2h"], 'invalid --since "-2h"' + long),
            (["--since", "106752d"], 'invalid --since "106752d"' + long),
            (["--since", "99999999999999999999s"], 'Error: invalid --since "99999999999999999999s"\n'),
            (["--follow", "--since", "1.5h"], 'invalid --since "1.5h"' + long),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.n("logs", "nbk-1001", *args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(msg, r.err)
        r = self.n("logs")
        self.assertEqual(r.code, 2, r)
        self.assertIn("no instance specified", r.err)
        self.assertEqual([r["target"] for r in self.requests()], [])

    def test_follow_prints_each_line_once_and_ends_quietly_on_a_signal(self):
        first = ["1969-12-31 23:59:59: before the epoch", "2024-05-01 10:00:05: a", "2024-05-01 10:00:05: a",
                 "an untimestamped line", "2024-02-30 10:00:00: no such day"]
        second = ["2024-05-01 10:00:05: a", "2024-05-01 10:00:05: a", "2024-05-01 10:00:05: a",
                  "2024-05-01 10:00:01: older than the cursor", "an untimestamped line",
                  "2024-02-30 10:00:00: no such day", "2024-05-01 10:00:06: b"]
        procs = {}
        for iid, sig in (("nbk-1001", signal.SIGINT), ("nbk-1003", signal.SIGTERM)):
            self.script(EVENTS.format(iid), events_answer(first), events_answer(second))
            procs[iid] = (self.spawn(iid, "--follow", "-o", "json"), sig)
        for iid, (proc, sig) in procs.items():
            with self.subTest(signal=sig.name):
                got = self.read_lines(proc, 7)
                self.assertEqual(got, first + ["2024-05-01 10:00:05: a", "2024-05-01 10:00:06: b"])
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, out, err), (0, "", ""))
        for iid in procs:
            polls = [self.query_of(r) for r in self.requests() if r["path"].endswith(iid + "/events")]
            self.assertGreaterEqual(len(polls), 2)
            self.assertNotIn("StartTime", polls[0])
            # Each later poll asks from 10 s before the start of the one before.
            self.assertIn("StartTime", polls[1])
            now = datetime.datetime.now(datetime.timezone.utc)
            lag = now - api_time(polls[1]["StartTime"])
            self.assertTrue(datetime.timedelta(seconds=10) <= lag < datetime.timedelta(seconds=60), lag)

    def test_follow_lines_are_raw_into_a_pipe_and_escaped_on_a_terminal(self):
        # A progress bar's carriage return, colours and a bell.
        line = "2024-05-01 10:00:05: \x1b[1mpulling\x1b[0m 50%\r100%\x07"
        cases = [
            (False, line.encode() + b"\n"),
            (True, b"2024-05-01 10:00:05: \\x1b[1mpulling\\x1b[0m 50%\\r100%\\a\n"),
        ]
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1"))
        argv = [harness.VOK, "nbk", "instance", "logs", "nbk-1001", "--follow"]
        for terminal, want in cases:
            with self.subTest(terminal=terminal):
                self.script(EVENTS.format("nbk-1001"), events_answer([line], times=100))
                code, out, err = harness.follow_until(argv, env, self.tmp, b"\n", terminal=terminal)
                self.assertEqual((code, out, err), (0, want, b""))

    def test_follow_survives_five_failures_and_gives_up_on_the_sixth(self):
        self.script(EVENTS.format("nbk-1001"), failure(5), events_answer(["2024-05-01 10:00:00: up"]), failure(5),
                    events_answer(["2024-05-01 10:00:09: still here"]))
        self.script(EVENTS.format("nbk-1003"), failure(6))
        survivor = self.spawn("nbk-1001", "--follow")
        quitter = self.spawn("nbk-1003", "--follow", "-o", "json")

        started = time.monotonic()
        out, err = quitter.communicate(timeout=120)
        self.assertGreaterEqual(time.monotonic() - started, 14)  # five waits of 3 s
        self.assertEqual((quitter.returncode, out), (4, ""), err)
        # The service error's message spans lines; the report is the last one.
        lines = err.splitlines()
        warned = [l for l in lines if l.startswith("[warn]")]
        last = lines[-1]
        self.assertEqual(len(warned), 5, err)
        # Each warning is one line: the service error's code and message.
        self.assertEqual(warned[0], "[warn] transient error polling events (1/5), retrying: EventsBusy: code: 400, "
                                    "try later request id: req-busy")
        self.assertIn("try later", err)
        report = json.loads(last)
        self.assertEqual(report["error"], "PollFailed")
        self.assertTrue(report["message"].startswith(
            "giving up after 5 consecutive errors following events for nbk-1003: "), report)
        self.assertIn("try later", report["message"])
        self.assertEqual(report["hint"], "Check the instance with 'vok nbk instance get nbk-1003'.")

        self.assertEqual(self.read_lines(survivor, 2), ["2024-05-01 10:00:00: up", "2024-05-01 10:00:09: still here"])
        survivor.send_signal(signal.SIGTERM)
        out, err = survivor.communicate(timeout=30)
        self.assertEqual((survivor.returncode, out), (0, ""), err)
        self.assertEqual(err.count("(5/5)"), 2, err)
        self.assertFalse([l for l in err.splitlines() if l.startswith("Error")], err)


if __name__ == "__main__":
    import unittest
    unittest.main()
