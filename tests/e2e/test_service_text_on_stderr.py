"""Text that a service or an instance wrote, on its way to standard error in
the commands' own [info] and [warn] lines: always with its controls escaped,
so that it cannot clear the screen, retitle the window or fake a line."""

import json

import mcp_fixture
import trn_fixture

HOSTILE = "w\x1b[2J-0"
SHOWN = "w\\x1b[2J-0"


class TrnLinesTest(trn_fixture.TrnTestCase):
    def test_job_and_pod_names(self):
        self.settings({"next_ids": [HOSTILE]})
        submit = ["submit", "--name", "n1", "--command", "python train.py", "--image", "img:1",
                  "--worker-spec", "s", "--wait", "--wait-interval", "1"]
        cases = [
            # (command, the line that carries the text)
            (submit, "[info] submitted %s; waiting for Succeeded\n" % SHOWN),
            (["logs", HOSTILE], "[info] reading logs from %s-worker-0 (Worker)\n" % SHOWN),
            (["exec", HOSTILE, "--timeout", "5", "--", "true"], "[info] running in %s-worker-0 (Worker)\n" % SHOWN),
        ]
        for args, line in cases:
            with self.subTest(command=args[0]):
                r = self.t(*args)
                self.assertNotIn("\x1b", r.err, r)
                self.assertTrue(r.err.startswith(line), r)
                if args[0] != "exec":  # no terminal to reach here
                    self.assertEqual(r.code, 0, r)


class NbkLinesTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()

    def test_instance_and_service_texts(self):
        def marker():
            self.mcp_settings({"marker": [HOSTILE]})
            return self.r("rootfs-usage", "-o", "json")

        def endpoint():
            info = {"Phase": "Ready", "Intranet": {"Endpoint": "127.0.0.1", "Port": HOSTILE}}
            body = {"RequestId": "r-1", "InstanceId": mcp_fixture.INSTANCE, "Status": "Running",
                    "UserVpc": {"ForwardInfos": [{"ForwardPort": "9806", "ConnectInfo": info}]}}
            self.script("GET /api/v2/instances/%s" % mcp_fixture.INSTANCE,
                        {"status": 200, "body": json.dumps(body), "headers": [["Content-Type", "application/json"]],
                         "times": 0})
            return self.r("mcp-config", "--via", "vpc")

        def payment():
            instance = {"RequestId": "req-i", "InstanceId": "nbk-9", "Status": "Running", "PaymentType": HOSTILE}
            self.script("GET /api/v2/instances/nbk-9", {"status": 200, "body": json.dumps(instance),
                                                        "headers": [["Content-Type", "application/json"]]})
            self.script("GET /api/v2/instance/nbk-9/zqm/metrics", {
                "status": 200, "headers": [["Content-Type", "application/json"]],
                "body": json.dumps({"RequestId": "req-m", "Success": True, "Period": "60", "Datapoints": "[]"})})
            return self.n("metrics", "nbk-9", "--metric", "INSTANCE_CPU_UTIL")

        cases = [
            # (run, its exit code, the line that carries the text)
            (marker, 0, "[warn] the remote scan exited with status %s; results may be incomplete.\n" % SHOWN),
            # An address with a control in it is refused, and shown escaped.
            (endpoint, 2, "Error: the instance's MCP vpc endpoint \"127.0.0.1:%s\" is refused" % SHOWN),
            (payment, 0, "[warn] nbk-9 is %s. Vigilon returns metrics only for Subscription instances" % SHOWN),
        ]
        for run, code, line in cases:
            with self.subTest(line=line[:30]):
                r = run()
                self.assertEqual(r.code, code, r)
                self.assertNotIn("\x1b", r.err, r)
                self.assertIn(line, r.err)
