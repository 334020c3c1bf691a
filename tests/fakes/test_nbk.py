"""The notebook-instance service's routes on the fake cloud: raw-path
dispatch, the stateful instances (statuses per GET, stop, start, delete), the
view and row shapes, list filters and paging, the update patch, the
auxiliary operations, and the settings that /reset restores."""

import hashlib
import http.client
import json
import os
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cloud  # noqa: E402
import zmx3  # noqa: E402
from test_cloud import sign  # noqa: E402


class NbkCase(unittest.TestCase):
    def setUp(self):
        self.srv = cloud.CloudServer(keys={"AKID": "SECRET"}).start()
        self.addCleanup(self.srv.stop)

    def call(self, method, target, body=None, content_type="application/json; charset=utf-8"):
        """(status, decoded body or None) of one signed request."""
        data = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        c = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=5)
        self.addCleanup(c.close)
        c.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        headers = [(n, v) for n, v in sign(self.srv.port, method, target, data)
                   if n not in ("content-type", "Authorization")]
        if data:
            headers.append(("content-type", content_type))
        path, _, query = target.partition("?")
        headers.append(("Authorization", zmx3.authorization(
            method, path, zmx3.decode_query(query), headers, hashlib.sha256(data).hexdigest(),
            "AKID", "SECRET")))
        for n, v in headers:
            c.putheader(n, v)
        if data:
            c.putheader("content-length", str(len(data)))
        c.endheaders(data)
        r = c.getresponse()
        raw = r.read()
        is_json = r.getheader("Content-Type", "").startswith("application/json")
        return r.status, (json.loads(raw) if raw and is_json else None)

    def ok(self, method, target, body=None):
        status, got = self.call(method, target, body)
        self.assertEqual(status, 200, got)
        return got

    def status_of(self, iid):
        return self.ok("GET", "/api/v2/instances/" + iid)["Status"]

    def listed(self, query=""):
        return self.ok("GET", "/api/v2/instances?PageSize=100" + query)

    def ids(self, query=""):
        return [r["InstanceId"] for r in self.listed(query)["Instances"]]


class RoutingTest(NbkCase):
    def test_ids_are_split_before_decoding(self):
        self.assertEqual(self.ok("GET", "/api/v2/instances/nbk%2Fodd%20id")["InstanceName"], "odd")
        self.assertEqual(self.ok("PUT", "/api/v2/instances/nbk%2Fodd%20id/stop")["InstanceId"],
                         "nbk/odd id")
        # A slash sent unencoded makes another segment, so no such instance.
        self.assertEqual(self.call("GET", "/api/v2/instances/nbk/odd%20id")[0], 404)

    def test_what_is_refused(self):
        # (method, target, status, code)
        cases = [
            ("GET", "/api/v2/instances/", 400, "InvalidParameter"),
            ("DELETE", "/api/v2/instances/", 400, "InvalidParameter"),
            ("PUT", "/api/v2/instances//start", 400, "InvalidParameter"),
            ("GET", "/api/v2/sanitychecks//t1", 400, "InvalidParameter"),
            ("POST", "/api/v2/instances/nbk-1001/start", 404, "UnsupportedOperation"),
            ("POST", "/api/v2/instances/nbk-1001/stop", 404, "UnsupportedOperation"),
            ("GET", "/api/v2/instances/nbk-1001/zqm/metrics", 404, "UnsupportedOperation"),
            ("GET", "/api/v2/instance/nbk-1001/metrics", 404, "UnsupportedOperation"),
            ("GET", "/api/v2/instance/nbk-1001", 404, "UnsupportedOperation"),
            ("GET", "/api/v2/instances/nbk-1001/IdleInstanceCuller", 404, "UnsupportedOperation"),
            ("GET", "/api/v2/hvxSpecs", 404, None),
            ("PUT", "/api/v2/instances/nope/start", 404, "InstanceNotFound"),
            ("DELETE", "/api/v2/instances/nope", 404, "InstanceNotFound"),
            ("GET", "/api/v2/instances?PageNumber=x", 400, "InvalidParameter"),
            ("GET", "/api/v2/instances?PageSize=1.5", 400, "InvalidParameter"),
            ("GET", "/api/v2/instances?Labels.a=x&Labels=a%3Dx", 400, "InvalidParameter"),
            ("GET", "/api/v2/tokens?ExpireTime=3600", 400, "InvalidParameter"),
        ]
        for method, target, status, code in cases:
            with self.subTest(method=method, target=target):
                got, body = self.call(method, target)
                self.assertEqual(got, status, body)
                if code:
                    self.assertEqual(body["Code"], code)

    def test_bodies_must_be_json_objects(self):
        target = "/api/v2/instances/nbk-1001/idleinstanceculler"
        self.assertEqual(self.call("POST", target, [1])[0], 400)
        self.assertEqual(self.call("POST", target, b"CpuPercentThreshold=90",
                                   content_type="application/x-www-form-urlencoded")[0], 400)
        self.assertEqual(self.call("POST", target, {"CpuPercentThreshold": "90"})[0], 400)
        self.assertEqual(self.call("POST", target, b"{}")[0], 200)

    def test_signature_is_checked_first(self):
        c = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=5)
        self.addCleanup(c.close)
        c.request("GET", "/api/v2/instances")
        r = c.getresponse()
        self.assertEqual((r.status, json.loads(r.read())["Code"]), (403, "SignatureDoesNotMatch"))


class LifecycleTest(NbkCase):
    CREATE = {"InstanceName": "fresh", "WorkspaceId": "ws-7", "HvxSpec": "hvx.c6.large",
              "ImageId": "img-1", "Tag": [{"Key": "env", "Value": "dev"}, {"Key": "solo"}],
              "Labels": [], "UserCommand": {"OnStart": {"Content": "echo hi"}},
              "CloudDisks": [{"Capacity": "100Gi", "Status": {"Usage": 1}}],
              "UserVpc": {"VpcId": "vpc-9", "ForwardInfos": [
                  {"ForwardPort": "9806", "AccessType": ["intranet", "internet"], "Enable": True},
                  {"ForwardPort": "22", "ExternalPort": "2222", "Name": "SSH"}]}}

    def test_a_created_instance_moves_one_step_per_get(self):
        iid = self.ok("POST", "/api/v2/instances", self.CREATE)["InstanceId"]
        self.assertRegex(iid, r"^nbk-\d+$")
        # A list or another call does not move it.
        self.assertEqual(self.listed("&InstanceName=fresh")["Instances"][0]["Status"], "Creating")
        self.ok("GET", "/api/v2/instances/%s/events" % iid)
        self.assertEqual([self.status_of(iid) for _ in range(4)],
                         ["Creating", "Starting", "Running", "Running"])
        self.ok("PUT", "/api/v2/instances/%s/stop" % iid)
        self.assertEqual([self.status_of(iid) for _ in range(3)], ["Stopping", "Stopped", "Stopped"])
        self.ok("PUT", "/api/v2/instances/%s/start" % iid)
        self.assertEqual([self.status_of(iid) for _ in range(3)], ["Starting", "Running", "Running"])
        events = self.ok("GET", "/api/v2/instances/%s/events" % iid)["Events"]
        self.assertRegex(events[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: Instance %s is creating$" % iid)
        self.assertEqual(len(events), 7)
        self.assertEqual(self.ok("GET", "/api/v2/instances/%s/events?MaxEventsNum=2&Reverse=true"
                                 % iid)["Events"], events[::-1][:2])

        self.ok("DELETE", "/api/v2/instances/" + iid)
        status, body = self.call("GET", "/api/v2/instances/" + iid)
        self.assertEqual(status, 404)
        self.assertIn("NotFound", body["Code"])
        self.assertNotIn(iid, self.ids())
        self.assertEqual(self.call("DELETE", "/api/v2/instances/" + iid)[0], 404)

    def test_a_slow_create_makes_the_instance_before_it_answers(self):
        self.srv.settings({"nbk": {"create_delay_ms": 400}})
        began = time.monotonic()
        iid = self.ok("POST", "/api/v2/instances", self.CREATE)["InstanceId"]
        self.assertGreaterEqual(time.monotonic() - began, 0.4)
        self.assertIn(iid, self.ids())
        self.srv.reset()
        began = time.monotonic()
        self.ok("POST", "/api/v2/instances", self.CREATE)
        self.assertLess(time.monotonic() - began, 0.4)

    def test_sequences_are_settable_and_reset(self):
        self.srv.settings({"nbk": {"statuses": {"create": ["Queuing", "Failed"], "stop": ["Stopped"]}}})
        iid = self.ok("POST", "/api/v2/instances", {"InstanceName": "q"})["InstanceId"]
        self.assertEqual([self.status_of(iid) for _ in range(3)], ["Queuing", "Failed", "Failed"])
        self.ok("PUT", "/api/v2/instances/%s/stop" % iid)
        self.assertEqual(self.status_of(iid), "Stopped")
        # A scripted answer does not reach the store.
        self.srv.reset()
        self.ok("PUT", "/api/v2/instances/nbk-1001/stop")
        self.srv.script("GET /api/v2/instances/nbk-1001",
                        [{"status": 200, "body": "{}", "headers": [["Content-Type", "application/json"]]}])
        self.assertEqual(self.ok("GET", "/api/v2/instances/nbk-1001"), {})
        self.assertEqual(self.status_of("nbk-1001"), "Stopping")
        with self.assertRaises(ValueError):
            self.srv.settings({"nbk": {"statuses": {"create": []}}})
        with self.assertRaises(ValueError):
            self.srv.settings({"nbk": {"statuses": {"pause": ["x"]}}})
        self.srv.reset()
        self.assertNotIn(iid, self.ids())
        self.assertEqual(self.status_of("nbk-1001"), "Running")

    def test_view_and_row_shapes(self):
        iid = self.ok("POST", "/api/v2/instances", self.CREATE)["InstanceId"]
        view = self.ok("GET", "/api/v2/instances/" + iid)
        self.assertEqual(view["Tags"], [{"TagKey": "env", "TagValue": "dev"}, {"TagKey": "solo"}])
        self.assertNotIn("Tag", view)
        self.assertNotIn("UserCommand", view)
        self.assertRegex(view["UserCommandId"], r"^uc-\d+$")
        digits = view["InstanceUrl"].rpartition("?instance=nbk-")[2]
        self.assertTrue(digits.isdigit(), view["InstanceUrl"])
        self.assertIn("nbk-" + digits, view["ProxyPath"])
        self.assertNotIn("ForwardInfos", view)
        ssh_in, ssh = view["UserVpc"]["ForwardInfos"]
        self.assertEqual(ssh_in["ConnectInfo"]["Phase"], "Ready")
        self.assertEqual(sorted(ssh_in["ConnectInfo"]), ["Internet", "Intranet", "Message", "Phase"])
        self.assertEqual(ssh["ConnectInfo"]["Intranet"]["Port"], "2222")
        self.assertNotIn("Internet", ssh["ConnectInfo"])
        self.assertEqual(view["CloudDisks"][0]["Status"], {"Usage": 1})
        self.assertEqual(view["Labels"], [])

        row = self.listed("&InstanceName=fresh")["Instances"][0]
        for k in ("ProxyPath", "PodIps", "NodeErrorRecovery", "UserCommandId", "RequestId",
                  "DockerConfig", "MigrationOptions"):
            self.assertNotIn(k, row)
        self.assertNotIn("Status", row["CloudDisks"][0])
        self.assertEqual(row["UserVpc"]["ForwardInfos"][1]["ConnectInfo"]["Intranet"]["Port"], "2222")
        self.assertIn("MigrationOptions", self.listed())

    def test_default_store(self):
        alpha = self.ok("GET", "/api/v2/instances/nbk-1001")
        fwd = {f["ForwardPort"]: f for f in alpha["UserVpc"]["ForwardInfos"]}
        self.assertEqual(sorted(fwd), ["8080", "9806"])
        self.assertEqual(fwd["9806"]["ConnectInfo"]["Internet"]["Port"], "9806")
        self.assertEqual([f["ForwardPort"] for f in
                          self.ok("GET", "/api/v2/instances/nbk-1003")["UserVpc"]["ForwardInfos"]], ["22"])
        self.assertEqual(self.ok("GET", "/api/v2/instances/nbk-1004")["UserVpc"]["ForwardInfos"][0]
                         ["ConnectInfo"]["Phase"], "ready")
        self.assertEqual(self.status_of("nbk-1002"), "Stopped")


class ListTest(NbkCase):
    def test_filters_and_paging(self):
        # (query, TotalCount, ids on the page)
        cases = [
            ("", 6, ["nbk-1001", "nbk-1002", "nbk-1003", "nbk-1004", "nbk-1005", "nbk/odd id"]),
            ("&ResourceId=ALL", 6, None),
            ("&ResourceId=", 5, None),
            ("&ResourceId=rg-quota-1", 1, ["nbk-1005"]),
            ("&InstanceName=lph", 1, ["nbk-1001"]),
            ("&InstanceName=a&WorkspaceId=ws-1002", 2, ["nbk-1002", "nbk-1004"]),
            ("&WorkspaceId=ws-100", 0, []),
            ("&Status=Stopped", 1, ["nbk-1002"]),
            ("&Status=stopped", 0, []),
            ("&Labels=%7B%22team%22%3A%22ml%22%7D", 1, ["nbk-1001"]),
            ("&Labels=%7B%7D", 6, None),
            ("&Tag=%5B%7B%22Key%22%3A%22env%22%7D%5D", 1, ["nbk-1001"]),
            ("&Tag=%5B%7B%22Key%22%3A%22env%22%2C%22Value%22%3A%22prod%22%7D%5D", 0, []),
        ]
        for query, total, ids in cases:
            with self.subTest(query=query):
                body = self.listed(query)
                self.assertEqual(body["TotalCount"], total)
                if ids is not None:
                    self.assertEqual([r["InstanceId"] for r in body["Instances"]], ids)
        page = self.ok("GET", "/api/v2/instances?PageNumber=2&PageSize=4")
        self.assertEqual((page["TotalCount"], len(page["Instances"])), (6, 2))
        self.assertEqual(self.ok("GET", "/api/v2/instances?PageNumber=0")["Instances"], [])
        newest = self.ids("&SortBy=GmtCreateTime&Order=DESC")
        self.assertEqual(newest[0], "nbk/odd id")

    def test_specs(self):
        got = self.ok("GET", "/api/v2/hvxspecs?AcceleratorType=GPU&SortBy=CPU&Order=DESC")
        self.assertEqual([s["InstanceType"] for s in got["HvxSpecs"]],
                         ["hvx.gn7i-c8g1.2xlarge", "hvx.gn6i-c4g1.xlarge"])
        self.assertEqual(self.ok("GET", "/api/v2/hvxspecs?AcceleratorType=")["TotalCount"], 5)
        self.assertEqual(len(self.ok("GET", "/api/v2/hvxspecs?PageNumber=2&PageSize=2")["HvxSpecs"]), 2)


class UpdateTest(NbkCase):
    def view(self):
        return self.ok("GET", "/api/v2/instances/nbk-1001")

    def test_a_patch_with_removal_switches(self):
        self.ok("PUT", "/api/v2/instances/nbk-1001", {"InstanceName": "renamed", "Labels": [],
                                                      "WorkspaceId": "ws-x"})
        v = self.view()
        self.assertEqual((v["InstanceName"], v["WorkspaceId"]), ("renamed", "ws-1001"))
        self.assertEqual(v["Labels"], [{"Key": "team", "Value": "ml"}])
        self.assertEqual(v["EnvironmentVariables"], {"LANG": "C.UTF-8"})

        self.ok("PUT", "/api/v2/instances/nbk-1001",
                {"EnvironmentVariables": {"N": 1}, "Datasets": [{"DatasetId": "ds-2"}],
                 "DisassociateDriver": False})
        v = self.view()
        self.assertEqual(v["EnvironmentVariables"], {"N": 1})
        self.assertEqual([d["DatasetId"] for d in v["Datasets"]], ["ds-2"])

        # (switch, what is gone, what stays)
        cases = [
            ("DisassociateForwardInfos", lambda v: "ForwardInfos" not in v["UserVpc"],
             lambda v: v["UserVpc"]["VpcId"] == "vpc-1"),
            ("DisassociateDatasets", lambda v: "Datasets" not in v, lambda v: "UserVpc" in v),
            ("DisassociateEnvironmentVariables", lambda v: "EnvironmentVariables" not in v,
             lambda v: "Labels" in v),
            ("DisassociateVpc", lambda v: "UserVpc" not in v, lambda v: "InstanceName" in v),
        ]
        for switch, gone, kept in cases:
            with self.subTest(switch=switch):
                self.ok("PUT", "/api/v2/instances/nbk-1001", {switch: True})
                v = self.view()
                self.assertTrue(gone(v), v)
                self.assertTrue(kept(v), v)
        self.assertEqual(self.call("PUT", "/api/v2/instances/nope", {"InstanceName": "x"})[0], 404)

    def test_culler_fills_the_view(self):
        self.assertNotIn("IdleInstanceCuller", self.view())
        self.ok("POST", "/api/v2/instances/nbk-1001/idleinstanceculler",
                {"CpuPercentThreshold": 90, "GpuPercentThreshold": 0, "MaxIdleTimeInMinutes": 30})
        self.assertEqual(self.view()["IdleInstanceCuller"],
                         {"CpuPercentThreshold": 90, "GpuPercentThreshold": 0, "MaxIdleTimeInMinutes": 30,
                          "IdleTimeInMinutes": 0, "InstanceId": "nbk-1001"})


class AuxiliaryTest(NbkCase):
    def test_sanity_task_moves_per_get(self):
        task = self.ok("POST", "/api/v2/sanitychecks/SSH", {"InstanceId": "nbk-1001"})["TaskId"]
        first = self.ok("GET", "/api/v2/sanitychecks/SSH/%s?Verbose=false" % task)
        self.assertEqual(first["Status"], "Running")
        self.assertIn("requestId", first)
        self.assertNotIn("RequestId", first)
        self.assertNotIn("CheckDetails", first)
        done = self.ok("GET", "/api/v2/sanitychecks/SSH/%s?Verbose=true" % task)
        self.assertEqual((done["Status"], done["CheckDetails"][0]["Result"]), ("Succeeded", "pass"))
        self.assertEqual(self.call("GET", "/api/v2/sanitychecks/GPU/" + task)[0], 404)
        self.assertEqual(self.call("POST", "/api/v2/sanitychecks/SSH", {"InstanceId": "nope"})[0], 404)
        self.assertEqual(self.call("POST", "/api/v2/sanitychecks/SSH", {})[0], 400)

    def test_metrics(self):
        got = self.ok("GET", "/api/v2/instance/nbk-1001/zqm/metrics?MetricName=CPU_USAGE&Period=60"
                             "&StartTime=1714550400000&EndTime=1714550700000&Length=3")
        points = json.loads(got["Datapoints"])
        self.assertEqual([p["timestamp"] for p in points], [1714550400000, 1714550460000, 1714550520000])
        self.assertEqual((got["Period"], got["NextToken"]), ("60", "nt-1714550580000"))
        self.assertEqual(self.call("GET", "/api/v2/instance/nbk-1001/zqm/metrics?MetricName=x&Length=a")[0],
                         400)
        self.assertEqual(self.call("GET", "/api/v2/instance/nope/zqm/metrics?MetricName=x")[0], 404)

    def test_token_forms(self):
        target = "/api/v2/tokens?ExpireTime=3600&InstanceId=nbk-1001"
        self.assertTrue(self.ok("GET", target)["Token"].startswith("gt-nbk-1001-3600-"))
        self.srv.settings({"nbk": {"token": "empty"}})
        self.assertEqual(self.ok("GET", target), {})
        self.srv.settings({"nbk": {"token": "null"}})
        self.assertIsNone(self.ok("GET", target))
        self.assertEqual(self.call("GET", "/api/v2/tokens?InstanceId=nope")[0], 404)
        self.assertEqual(sum(1 for r in self.srv.requests() if r.path == "/api/v2/tokens"), 4)


class SettingsTest(NbkCase):
    def test_errors_of_the_clouds_table(self):
        self.srv.settings({"nbk": {"errors": {"GetInstance": "throttling", "ListInstances": "server"}}})
        for target, status, code in (("/api/v2/instances/nbk-1001", 429, "Throttling.User"),
                                     ("/api/v2/instances/nbk-1001", 429, "Throttling.User"),
                                     ("/api/v2/instances", 500, "InternalError")):
            got, body = self.call("GET", target)
            self.assertEqual((got, body["Code"]), (status, code))
        self.srv.settings({"nbk": {"errors": {"GetInstance": None}}})
        self.assertEqual(self.call("GET", "/api/v2/instances/nbk-1001")[0], 200)
        with self.assertRaises(ValueError):
            self.srv.settings({"nbk": {"errors": {"GetInstance": "nope"}}})
        self.srv.reset()
        self.assertEqual(self.call("GET", "/api/v2/instances")[0], 200)

    def test_answer_sets(self):
        self.srv.settings({"nbk": {"answers": "odd"}})
        body = self.listed()
        self.assertEqual((body["TotalCount"], body["Success"]), ("6", "TRUE"))
        row = body["Instances"][0]
        self.assertEqual((row["ProxyPath"], row["Tags"]), ("/proxy/odd/", [{"Key": "env", "Value": "dev"}]))
        view = self.ok("GET", "/api/v2/instances/nbk-1001")
        self.assertEqual(view["UserVpc"]["ForwardInfos"][0]["ForwardPort"], 9806)
        self.assertEqual(view["UserVpc"]["ForwardInfos"][0]["ConnectInfo"]["Intranet"]["Port"], 9806)
        self.assertEqual(view["ForwardInfos"], view["UserVpc"]["ForwardInfos"])
        self.assertIsNone(self.ok("GET", "/api/v2/instances/nbk-1001/events")["Events"][0])
        self.assertEqual(self.ok("GET", "/api/v2/instance/nbk-1001/zqm/metrics?MetricName=x")["Period"], 60)

        self.srv.settings({"nbk": {"answers": "misfit"}})
        self.assertEqual(self.ok("GET", "/api/v2/instances/nbk-1001")["HttpStatusCode"], 3000000000)
        self.assertIsInstance(self.ok("GET", "/api/v2/tokens?InstanceId=nbk-1001"), list)
        self.assertIsInstance(self.ok("GET", "/api/v2/instance/nbk-1001/zqm/metrics?MetricName=x")
                              ["Datapoints"], list)
        for name, want in (("bare", None), ("null", None)):
            self.srv.settings({"nbk": {"answers": name}})
            self.assertIsNone(self.ok("GET", "/api/v2/instances/nbk-1001"))
        self.assertEqual(self.call("GET", "/api/v2/instances/nope")[0], 404)
        with self.assertRaises(ValueError):
            self.srv.settings({"nbk": {"answers": "nope"}})
        self.srv.settings({"nbk": {"token": "empty"}, "keys": {"AK2": "S2"}})  # the other keys still apply
        self.assertIn("AK2", self.srv.keys)


if __name__ == "__main__":
    unittest.main()
