"""The training-job routes on the fake cloud: raw-path dispatch with the
action check, the stateful job model (status steps, stop, delete, pods, logs),
the views and list filters, the terminal variants and the fixture sets."""

import http.client
import json
import os
import sys
import time
import unittest
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cloud  # noqa: E402
import trn  # noqa: E402
from test_cloud import sign  # noqa: E402

# The operation each (method, path shape) is, as the client signs it.
def _action(method, target):
    path = target.partition("?")[0]
    segs = path[len("/api/v1/jobs"):].split("/")[1:]
    if not segs:
        return {"GET": "ListJobs", "POST": "CreateJob"}[method]
    if len(segs) == 1:
        return {"GET": "GetJob", "DELETE": "DeleteJob"}[method]
    if len(segs) == 2:
        return {"stop": "StopJob", "events": "GetJobEvents"}[segs[1]]
    return {"events": "GetPodEvents", "logs": "GetPodLogs", "webterminal": "GetWebTerminal"}[segs[3]]


class Clock:
    def __init__(self, t=1_700_000_000.0):
        self.t = t

    def __call__(self):
        return self.t


class TrnTest(unittest.TestCase):
    def setUp(self):
        self.srv = cloud.CloudServer(keys={"AKID": "SECRET"}).start()
        self.addCleanup(self.srv.stop)
        self.clock = Clock()
        self.srv.trn.clock = self.clock
        self.srv.reset()  # seeds again, stamped by the test's clock

    def call(self, method, target, body=None, action=None, version=trn.VERSION):
        data = json.dumps(body).encode() if isinstance(body, (dict, list)) else (body or b"")
        c = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=5)
        self.addCleanup(c.close)
        c.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for n, v in sign(self.srv.port, method, target, data,
                         action=action or _action(method, target), version=version):
            c.putheader(n, v)
        if data or method == "POST":
            c.putheader("content-length", str(len(data)))
        c.endheaders()
        if data:
            c.send(data)
        r = c.getresponse()
        raw = r.read()
        return r.status, (json.loads(raw) if raw else None), raw

    def ok(self, method, target, body=None):
        status, got, raw = self.call(method, target, body)
        self.assertEqual(status, 200, raw)
        return got

    def job(self, job_id, detail=True):
        q = "?NeedDetail=true" if detail else ""
        return self.ok("GET", "/api/v1/jobs/%s%s" % (urllib.parse.quote(job_id, safe=""), q))

    def test_dispatch_checks_path_action_and_version(self):
        self.assertEqual(self.job("job/odd id")["JobId"], "job/odd id")
        # (method, target, action sent, version sent, status, code)
        cases = [
            ("GET", "/api/v1/jobs/", None, trn.VERSION, 400, "InvalidParameter"),
            ("DELETE", "/api/v1/jobs/", None, trn.VERSION, 400, "InvalidParameter"),
            ("GET", "/api/v1/jobs//pods/p/logs", None, trn.VERSION, 400, "InvalidParameter"),
            ("GET", "/api/v1/jobs/job/odd%20id", "GetJob", trn.VERSION, 404, "InvalidPath"),
            ("GET", "/api/v1/jobs/dlc-running/pods/p/webTerminal", "GetWebTerminal", trn.VERSION, 404, "InvalidPath"),
            ("PUT", "/api/v1/jobs/dlc-running/stop", "StopJob", trn.VERSION, 405, "InvalidMethod"),
            ("GET", "/api/v1/jobs/dlc-running", "ListJobs", trn.VERSION, 400, "InvalidAction"),
            ("POST", "/api/v1/jobs/dlc-running/stop", None, "2022-01-01", 400, "InvalidAction"),
            ("GET", "/api/v1/jobs/nope", None, trn.VERSION, 404, "JobNotFound"),
        ]
        for method, target, action, version, status, code in cases:
            with self.subTest(target=target, method=method, action=action):
                got_status, body, raw = self.call(method, target, action=action, version=version)
                self.assertEqual((got_status, body["Code"]), (status, code), raw)
        rec = self.srv.requests_json()[-1]
        self.assertEqual(rec["path"], "/api/v1/jobs/nope")
        self.assertTrue(rec["verdict"]["ok"], "every request still signed and checked")

    def test_status_steps_per_get_only(self):
        made = self.ok("POST", "/api/v1/jobs", {"DisplayName": "d", "WorkspaceId": "ws-1",
                                                "JobSpecs": [{"Type": "Worker", "PodCount": 2}]})
        jid = made["JobId"]
        seen = []
        for _ in range(4):
            # Neither list, events nor logs move it.
            self.ok("GET", "/api/v1/jobs?WorkspaceId=ws-1")
            self.ok("GET", "/api/v1/jobs/%s/events" % jid)
            view = self.job(jid, detail=len(seen) % 2 == 0)
            seen.append((view["Status"], [p["PodId"] for p in view.get("Pods", [])]))
        # Odd polls are brief: no Pods key at all.
        self.assertEqual(seen, [("Queuing", []), ("Running", []),
                                ("Succeeded", [jid + "-worker-0", jid + "-worker-1"]), ("Succeeded", [])])
        brief = self.job(jid, detail=False)
        for key in ("Pods", "JobSpecs", "StatusHistory"):
            self.assertNotIn(key, brief)
        self.assertNotIn("Pods", self.ok("GET", "/api/v1/jobs/%s?NeedDetail=false" % jid))
        history = self.job(jid)["StatusHistory"]
        self.assertEqual([h["Status"] for h in history], ["Queuing", "Running", "Succeeded"])

    def test_scripted_sequences_stop_and_delete(self):
        self.srv.settings({"trn": {"statuses": {"dlc-queued": ["Queuing", "Running", "Failed"]},
                                   "next_statuses": ["Running", "Running"]}})
        self.assertEqual([self.job("dlc-queued")["Status"] for _ in range(4)],
                         ["Queuing", "Running", "Failed", "Failed"])
        jid = self.ok("POST", "/api/v1/jobs", {"JobSpecs": [{"Type": "Worker"}]})["JobId"]
        self.assertEqual(self.job(jid)["Status"], "Running")
        stopped = self.ok("POST", "/api/v1/jobs/%s/stop" % jid)
        self.assertEqual(stopped["JobId"], jid)
        self.assertEqual([self.job(jid)["Status"] for _ in range(3)], ["Stopping", "Stopped", "Stopped"])
        # A finished job answers 200 and stays as it was.
        self.ok("POST", "/api/v1/jobs/dlc-succeeded/stop")
        self.assertEqual(self.job("dlc-succeeded")["Status"], "Succeeded")

        self.ok("DELETE", "/api/v1/jobs/%s" % jid)
        status, body, _ = self.call("GET", "/api/v1/jobs/%s" % jid)
        self.assertEqual((status, body["Code"]), (404, "JobNotFound"))
        self.assertEqual(self.call("DELETE", "/api/v1/jobs/%s" % jid)[0], 404)
        ids = [j["JobId"] for j in self.ok("GET", "/api/v1/jobs?PageSize=100")["Jobs"]]
        self.assertNotIn(jid, ids)
        self.assertIn("dlc-queued", ids)

        self.srv.reset()
        self.assertEqual(self.job("dlc-queued")["Status"], "Queuing", "/reset restores the store")
        self.assertEqual(self.call("GET", "/api/v1/jobs/%s" % jid)[0], 404)

    def test_pods_fresh_uid_per_run_and_role_sets(self):
        self.srv.settings({"trn": {"statuses": {"dlc-running": ["Running", "Queuing", "Running"]}}})
        first = self.job("dlc-running")["Pods"]
        self.assertEqual(self.job("dlc-running")["Status"], "Queuing")
        again = self.job("dlc-running")["Pods"]
        self.assertEqual([p["PodId"] for p in first], ["dlc-running-worker-0", "dlc-running-worker-1"])
        self.assertEqual([p["PodId"] for p in again], [p["PodId"] for p in first])
        self.assertNotEqual(again[0]["PodUid"], first[0]["PodUid"], "a new run, a new uid")
        # The role sets the pod choice is tested on.
        cases = [
            ("dlc-master-worker", [("Master", 0), ("Worker", 0), ("Worker", 1)]),
            ("dlc-ps-evaluator", [("PS", 0), ("Evaluator", 0)]),
        ]
        for jid, want in cases:
            with self.subTest(job=jid):
                pods = self.job(jid)["Pods"]
                self.assertEqual([(p["Type"], p["PodId"]) for p in pods],
                                 [(t, "%s-%s-%d" % (jid, t.lower(), i)) for t, i in want])
        many = [p["PodId"] for p in self.job("dlc-many-workers")["Pods"]]
        self.assertEqual(many[9:], ["dlc-many-workers-worker-9", "dlc-many-workers-worker-10"])

    def test_logs_grow_per_call_and_window(self):
        base_t = self.clock.t
        target = "/api/v1/jobs/dlc-running/pods/dlc-running-worker-0/logs"
        for i in range(5):
            self.clock.t = base_t + i + 0.5
            self.assertEqual(len(self.ok("GET", target)["Logs"]), i + 1, "one more line per call")
        self.ok("GET", target)  # a sixth line in the same second as the fifth
        # Finished: the lines stay as they are.
        self.srv.settings({"trn": {"statuses": {"dlc-running": ["Succeeded"]}}})
        every = self.ok("GET", target)["Logs"]
        self.assertEqual(len(every), 6)
        self.assertEqual(every[0], "%s dlc-running-worker-0 step 1" % trn.stamp(base_t))
        at = lambda s: urllib.parse.quote(trn.stamp(base_t + s))
        # (query, the steps of the lines kept)
        cases = [
            ("MaxLines=2", [5, 6]),
            ("MaxLines=10", [1, 2, 3, 4, 5, 6]),
            ("MaxLines=0", []),
            ("StartTime=%s" % at(2), [4, 5, 6]),
            ("StartTime=%s&MaxLines=1" % at(2), [6]),
            ("StartTime=%s" % at(4), []),
            ("StartTime=%s" % urllib.parse.quote(trn.stamp(base_t + 2) [:-1] + ".999Z"), [4, 5, 6]),
        ]
        for query, steps in cases:
            with self.subTest(query=query):
                got = self.ok("GET", target + "?" + query)["Logs"]
                self.assertEqual([int(line.rsplit(" ", 1)[1]) for line in got], steps)
        # Pods of a queued job, or unknown ones, are not found.
        for pod_target in ("/api/v1/jobs/dlc-queued/pods/dlc-queued-worker-0/logs",
                           "/api/v1/jobs/dlc-succeeded/pods/dlc-succeeded-worker-1/logs"):
            status, body, _ = self.call("GET", pod_target)
            self.assertEqual((status, body["Code"]), (404, "PodNotFound"))

    def test_log_failures_and_null_line(self):
        self.srv.settings({"trn": {"log_failures": {"dlc-running": 2}, "null_line": {"dlc-running": True}}})
        target = "/api/v1/jobs/dlc-running/pods/dlc-running-worker-1/logs"
        self.assertEqual([self.call("GET", target)[0] for _ in range(3)], [500, 500, 200])
        logs = self.ok("GET", target)["Logs"]
        self.assertEqual(len(logs), 3)
        self.assertIsNone(logs[1])

    def test_events_window(self):
        for i in range(3):
            self.clock.t += 1
            self.ok("GET", "/api/v1/jobs/dlc-running/events")
        got = self.ok("GET", "/api/v1/jobs/dlc-running/events?MaxEventsNum=2")
        self.assertEqual((got["JobId"], len(got["Events"])), ("dlc-running", 2))
        pod = self.ok("GET", "/api/v1/jobs/dlc-running/pods/dlc-running-worker-0/events")
        self.assertEqual((pod["PodId"], len(pod["Events"])), ("dlc-running-worker-0", 1))

    def test_detail_is_a_view(self):
        d = self.job("dlc-secrets")
        for key in ("DebuggerConfigContent", "JobMaxRunningTimeMinutes", "Options", "SuccessPolicy",
                    "TemplateId", "TemplateVersion"):
            self.assertNotIn(key, d)
        self.assertEqual(d["DataSources"], [{"DataSourceId": "d-1", "MountPath": "/mnt/d", "Uri": "oss://b/"}])
        self.assertEqual(d["UserVpc"], {"VpcId": "vpc-1", "ExtendedCidrs": ["10.0.0.0/16"]})
        self.assertEqual(d["Description"], "keeps its secrets")
        self.assertEqual(d["CredentialConfig"]["CredentialConfigItems"][0]["Roles"][0]["Policy"], "p")
        row = [j for j in self.ok("GET", "/api/v1/jobs?PageSize=100")["Jobs"] if j["JobId"] == "dlc-secrets"][0]
        for key in ("Description", "RequestId", "CustomEnvs"):
            self.assertNotIn(key, row)
        self.assertEqual(row["NodeCount"], 4)
        self.assertEqual(row["DataSources"], [{"DataSourceId": "d-1", "MountPath": "/mnt/d"}])
        running = [j for j in self.ok("GET", "/api/v1/jobs?Status=Running&PageSize=100")["Jobs"]
                   if j["JobId"] == "dlc-running"][0]
        self.assertEqual(running["Pods"][0]["PodIp"], running["Pods"][0]["Ip"])

    def test_list_filters_paging_and_errors(self):
        week = urllib.parse.quote(trn.stamp(self.clock.t - 7 * 24 * 3600))
        all_ids = [j["JobId"] for j in self.ok("GET", "/api/v1/jobs?PageSize=100")["Jobs"]]
        self.assertIn("dlc-old", all_ids)
        tags = urllib.parse.quote(json.dumps({"team": "ml"}))
        # (query, TotalCount, rows on the page)
        cases = [
            ("StartTime=%s&PageSize=100" % week, len(all_ids) - 1, len(all_ids) - 1),
            ("PageSize=3&PageNumber=2", len(all_ids), 3),
            ("PageNumber=0", len(all_ids), 0),
            ("WorkspaceId=ws-1002", 1, 1),
            ("WorkspaceId=ws-10", 0, 0),
            ("JobType=TFJob", 1, 1),
            ("DisplayName=secrets", 1, 1),
            ("DisplayName=secret", 0, 0),
            ("Tags=" + tags, 1, 1),
            ("Tags=%7B%7D", len(all_ids), len(all_ids)),
        ]
        for query, total, n in cases:
            with self.subTest(query=query):
                got = self.ok("GET", "/api/v1/jobs?" + query)
                self.assertEqual((got["TotalCount"], len(got["Jobs"])), (total, n))
        jid = self.ok("POST", "/api/v1/jobs", {"DisplayName": "new"})["JobId"]
        self.assertEqual(self.ok("GET", "/api/v1/jobs?StartTime=%s&PageSize=1" % week)["Jobs"][0]["JobId"], jid)
        for query in ("PageNumber=x", "PageSize=1.5", "Tags=%5B%5D", "Tags=nojson", "Tags="):
            with self.subTest(query=query):
                status, body, _ = self.call("GET", "/api/v1/jobs?" + query)
                self.assertEqual((status, body["Code"]), (400, "InvalidParameter"))

    def test_web_terminal_variants(self):
        target = "/api/v1/jobs/dlc-running/pods/dlc-running-worker-0/webterminal"
        uid = self.job("dlc-running")["Pods"][0]["PodUid"]
        url = self.ok("GET", target + "?IsShared=true&PodUid=" + uid)["WebTerminalUrl"]
        self.assertTrue(url.startswith("ws://127.0.0.1:%d/" % self.srv.port), url)
        self.assertIn("?token=", url)
        for query, code in (("IsShared=false", "InvalidParameter"), ("", "InvalidParameter"),
                            ("IsShared=true&PodUid=other", "PodUidMismatch")):
            with self.subTest(query=query):
                status, body, _ = self.call("GET", target + "?" + query)
                self.assertEqual((status, body["Code"]), (400, code))
        for variant, prefix in (("http", "http://127.0.0.1:"), ("empty", "")):
            self.srv.settings({"trn": {"terminal": variant}})
            url = self.ok("GET", target + "?IsShared=true")["WebTerminalUrl"]
            self.assertTrue(url.startswith(prefix) and (url == "") == (variant == "empty"), url)

    def test_a_slow_create_makes_the_job_before_it_answers(self):
        self.srv.settings({"trn": {"create_delay_ms": 400}})
        began = time.monotonic()
        job_id = self.ok("POST", "/api/v1/jobs", {"DisplayName": "slow"})["JobId"]
        self.assertGreaterEqual(time.monotonic() - began, 0.4)
        self.assertEqual(self.job(job_id)["JobId"], job_id)
        self.srv.reset()
        began = time.monotonic()
        self.ok("POST", "/api/v1/jobs", {"DisplayName": "quick"})
        self.assertLess(time.monotonic() - began, 0.4)

    def test_sets_and_errors(self):
        self.srv.settings({"trn": "forbidden"})
        status, body, _ = self.call("GET", "/api/v1/jobs/dlc-running")
        self.assertEqual((status, body["Code"]), (403, "Forbidden"))
        self.srv.settings({"trn": "bare"})
        self.assertEqual(self.call("GET", "/api/v1/jobs")[:2], (200, None))
        self.srv.settings({"trn": "lenient"})
        _, listed, _ = self.call("GET", "/api/v1/jobs")
        self.assertEqual((listed["TotalCount"], listed["Jobs"][0]), ("12", None))
        self.assertIsInstance(listed["Jobs"][1]["Duration"], str)
        _, _, raw = self.call("GET", "/api/v1/jobs/dlc-running")
        self.assertIn(b'"RoleSystemEnvs": {"Worker": {"N": 1.0}}', raw)
        self.srv.settings({"trn": "huge"})
        self.assertEqual(self.call("GET", "/api/v1/jobs")[1]["TotalCount"], 1 << 60)
        self.srv.settings({"trn": "misfit"})
        rows = self.call("GET", "/api/v1/jobs")[1]["Jobs"]
        self.assertEqual((type(rows[0]["DisplayName"]), rows[1]["DisplayName"]), (str, {"Text": "no"}))
        self.srv.settings({"trn": "empty"})
        self.assertEqual(self.call("GET", "/api/v1/jobs")[1]["TotalCount"], 0)
        # Every error class of the cloud's table, on any route.
        for name, status in (("auth", 401), ("denied", 403), ("notfound", 404), ("exists", 409),
                             ("throttling", 429), ("server", 500)):
            with self.subTest(error=name):
                self.srv.settings({"trn": {"error": name}})
                self.assertEqual(self.call("POST", "/api/v1/jobs/x/stop")[0], status)
        with self.assertRaises(ValueError):
            self.srv.settings({"trn": "nosuchset"})
        with self.assertRaises(ValueError):
            self.srv.settings({"trn": {"statuses": {"nope": ["Running"]}}})
        self.srv.reset()
        self.assertEqual(self.call("GET", "/api/v1/jobs/dlc-running")[0], 200)


if __name__ == "__main__":
    unittest.main()
