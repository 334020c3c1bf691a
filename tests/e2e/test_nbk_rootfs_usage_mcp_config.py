"""`vok nbk instance rootfs-usage` (the background scan, its polls and its
record) and `vok nbk instance mcp-config` (the direct tool-client block)."""

import json

import cloud_fixture
import mcp_fixture
from mcp_fixture import INSTANCE

START = ("rm -f '/tmp/.nbk_rootfs_usage.out' '/tmp/.nbk_rootfs_usage.done'; nohup sh -c 'du -h --max-depth=2 "
         "--exclude='\\''/mnt/data'\\'' --exclude='\\''/mnt/workspace'\\'' '\\''/'\\'' 2>/dev/null | sort -rh > "
         "/tmp/.nbk_rootfs_usage.out; echo $? > /tmp/.nbk_rootfs_usage.done' >/dev/null 2>&1 &")
POLL = "cat '/tmp/.nbk_rootfs_usage.done' 2>/dev/null"


class RootfsTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()

    def shell(self):
        return [a["cmd"] for t, a, _ in self.calls() if t == "shell_exec"]

    def test_scan_polls_reads_and_cleans_up(self):
        r = self.r("rootfs-usage", "--interval", "1", "-o", "json")
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(r.out, json.dumps({
            "depth": 2,
            "entries": [{"path": "/usr", "size": "1.2G"}, {"path": "/var", "size": "800M"}],
            "excludes": ["/mnt/data", "/mnt/workspace"], "instance_id": INSTANCE, "path": "/"}, indent=2) + "\n")
        self.assertEqual(self.shell(), ["cat /proc/self/mountinfo", START, POLL, POLL,
                                        "cat '/tmp/.nbk_rootfs_usage.out'",
                                        "rm -f '/tmp/.nbk_rootfs_usage.out' '/tmp/.nbk_rootfs_usage.done'"])
        timeouts = [a.get("timeout") for t, a, _ in self.calls() if t == "shell_exec"]
        self.assertEqual(timeouts, [30, 30, 30, 30, 60, 30])
        # Each shell call reported a session, so each is followed by a kill.
        self.assertEqual([t for t, _, _ in self.calls()][:4], ["shell_exec", "shell_kill"] * 2)

    def test_flags_shape_the_record(self):
        self.mcp_settings({"marker": ["1"], "du": ""})
        r = self.r("rootfs-usage", "--path", "/opt", "--exclude", "/opt/", "--show-excludes=false", "-d", "3",
                   "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"depth": 3, "entries": [], "instance_id": INSTANCE, "path": "/opt"})
        self.assertEqual(r.err, "[warn] the remote scan exited with status 1; results may be incomplete.\n")
        self.assertIn("du -h --max-depth=3 --exclude='\\''/opt'\\'' '\\''/opt'\\'' 2>", self.shell()[1])

        self.mcp_settings({"marker": ["0"]})
        r = self.r("rootfs-usage", "--path", "/mnt/data/x", "-o", "json")
        self.assertEqual(json.loads(r.out)["excludes"], [])

    def test_refusals_and_time_out(self):
        for args, msg in ((["--depth", "0"], "--depth must be >= 1"), (["--interval", "0"], "--interval must be >= 1"),
                          (["--via", "x"], 'invalid --via "x"; expected gateway|vpc|internet')):
            with self.subTest(args=args):
                r = self.r("rootfs-usage", "-o", "json", *args)
                self.assertEqual((r.code, r.json_err()["message"]), (2, msg))
        self.assertEqual(self.mcp_records(), [])

        for t in ("0", "-5"):
            with self.subTest(timeout=t):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                r = self.r("rootfs-usage", "--timeout", t, "-o", "json")
                self.assertEqual(r.code, 4, r)
                self.assertEqual(r.json_err(), {"error": "Timeout",
                                                "message": f"the rootfs scan on nbk-1001 did not finish within {t}s",
                                                "hint": "Narrow the scan with --path or --exclude, or raise --timeout."})
                self.assertEqual(self.shell().count(POLL), 1)

    def test_the_tools_own_error_ends_the_scan_at_its_step(self):
        out = "cat '/tmp/.nbk_rootfs_usage.out'"
        for cmd, step, calls in (("cat /proc/self/mountinfo", "reading the instance's mount table", 1),
                                 (START, "starting the scan", 2),
                                 (POLL, "polling the scan", 3),
                                 (out, "reading the scan's result", 5)):
            with self.subTest(step=step):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                self.mcp_settings({"shell": {cmd: {"text": "sh: du: Permission denied", "is_error": True}}})
                r = self.r("rootfs-usage", "--interval", "1")
                self.assertEqual((r.code, r.out), (4, ""), r)
                self.assertEqual(r.err, "Error: %s: sh: du: Permission denied\n" % step, r)
                self.assertEqual(len(self.shell()), calls, self.shell())
                r = self.r("rootfs-usage", "--interval", "1", "-o", "json")
                self.assertEqual(r.json_err()["error"], "VokmcpError", r)


class MCPConfigTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()

    def test_prints_the_block_with_the_token(self):
        self.point_forwards(intranet=self.direct_info["port"], internet=self.direct_info["tls_port"])
        cases = [("vpc", "http", self.direct_info["port"]), ("internet", "https", self.direct_info["tls_port"])]
        for via, scheme, port in cases:
            with self.subTest(via=via):
                args = ["mcp-config", "-o", "json"] + (["--via", via] if via != "internet" else [])
                r = self.r(*args)
                self.assertEqual((r.code, r.err), (0, ""), r)
                self.assertEqual(r.out, json.dumps({"mcpServers": {"vokmcp-nbk": {
                    "headers": {"Authorization": "Bearer mcp-tok-1"}, "transport": "streamable-http",
                    "url": f"{scheme}://127.0.0.1:{port}/mcp"}}}, indent=2) + "\n")
        # No endpoint was cached: mcp-config reads and writes none.
        self.assertNotIn("mcp_endpoints", self.state()["instances"][INSTANCE])

    def test_unready_endpoint_still_prints_with_a_warning(self):
        port = self.direct_info["port"]
        self.point_forwards(intranet=port, internet=port)
        self.mcp_settings({"ready": "starting"}, info=self.direct_info)
        r = self.r("mcp-config", "--via", "vpc")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, f"[warn] vpc endpoint 127.0.0.1:{port} did not report ready (or is unreachable "
                                "from here); the config is still printed.\n")
        # The public address is printed as https even when nothing answered there.
        r = self.r("mcp-config", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["mcpServers"]["vokmcp-nbk"]["url"], f"https://127.0.0.1:{port}/mcp")
        self.assertTrue(r.err.startswith("[warn] internet endpoint"), r.err)

    def answer_internet_address(self, host, port):
        body = {"RequestId": "r-1", "InstanceId": INSTANCE, "Status": "Running",
                "UserVpc": {"ForwardInfos": [{"ForwardPort": "9806", "ConnectInfo": {
                    "Phase": "Ready", "Internet": {"Endpoint": host, "Port": port}}}]}}
        self.script(f"GET /api/v2/instances/{INSTANCE}",
                    {"status": 200, "body": json.dumps(body), "headers": [["Content-Type", "application/json"]],
                     "times": 0})

    def test_an_address_that_is_no_host_and_port_is_refused_as_exec_refuses_it(self):
        port = str(self.direct_info["tls_port"])
        cases = [
            ("evil@127.0.0.1", port, ", without user information"),
            ("127.0.0.1/evil", port, ', without "/"'),
            ("127.0.0.1", port + "/x?", ', without "/"'),
            ("127.0.0.1", "abc", '; the port "abc" is not a number from 1 to 65535'),
            ("127.0.0.1", "99999", '; the port "99999" is not a number from 1 to 65535'),
        ]
        for host, given_port, fault in cases:
            with self.subTest(host=host, port=given_port):
                cloud_fixture.control(self.info, "POST", "/reset")
                cloud_fixture.control(self.direct_info, "POST", "/reset")
                self.use()
                self.answer_internet_address(host, given_port)
                message = (f'the instance\'s MCP internet endpoint "{host}:{given_port}" is refused: expected '
                           f"host:port{fault}")
                seen = {}
                for args in (["mcp-config", "-o", "json"], ["exec", "-o", "json", "--via", "internet", "--", "ls"]):
                    r = self.r(*args)
                    self.assertEqual((r.code, r.out), (2, ""), r)
                    report = r.json_err()
                    self.assertEqual((report["error"], report["message"]), ("McpBadAddress", message))
                    seen[args[0]] = report["hint"]
                self.assertEqual(seen, {"mcp-config": "Check the MCP custom service's address on the instance.",
                                        "exec": "Check the MCP custom service's address on the instance, or use "
                                                "--via gateway."})
                # Nothing went to the address, and it was not kept.
                self.assertEqual(self.mcp_records(self.direct_info), [])
                self.assertNotIn("mcp_endpoints", self.state()["instances"][INSTANCE])

    def test_a_kept_address_that_is_no_host_and_port_is_resolved_again(self):
        # As an older run may have kept it.
        state = self.state()
        state["instances"][INSTANCE]["mcp_endpoints"] = {
            "internet": {"endpoint": "evil@127.0.0.1", "port": str(self.direct_info["tls_port"]), "scheme": "https"}}
        self.write_state(state)
        self.point_forwards(internet=self.direct_info["tls_port"])
        r = self.r("exec", "--via", "internet", "--", "ls")
        self.assertEqual((r.code, r.out), (0, "ran: ls\n"), r)
        self.assertEqual(self.state()["instances"][INSTANCE]["mcp_endpoints"]["internet"]["endpoint"], "127.0.0.1")

    def test_refusals(self):
        cases = [
            (["--via", "gateway"], 2, "BadInput",
             'invalid --via "gateway"; mcp-config needs a direct endpoint (vpc|internet)', None),
            (["nbk-1004", "--via", "vpc"], 2, "McpNotReady",
             "the instance's MCP custom service is not ready yet (phase=ready)", "Retry shortly."),
            (["nbk-1003"], 2, "McpNotExposed", "this instance does not expose an MCP custom service (forward port 9806)",
             "Configure the MCP custom service on the instance."),
        ]
        for args, code, kind, msg, hint in cases:
            with self.subTest(args=args):
                r = self.r("mcp-config", "-o", "json", *args)
                self.assertEqual(r.code, code, r)
                want = {"error": kind, "message": msg}
                if hint:
                    want["hint"] = hint
                self.assertEqual(r.json_err(), want)
        self.assertEqual(self.mcp_records(), [])
