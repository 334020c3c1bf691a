"""The direct channels: the private-network and public addresses of an
instance's custom service, chosen, probed and cached, with the bearer token
read or rotated through the gateway's admin endpoints."""

import json

import mcp_fixture
from mcp_fixture import INSTANCE

ROTATE = "POST /v1/admin/auth/token/rotate"


class DirectTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()

    def entry(self):
        return self.state()["instances"][INSTANCE]

    def gets(self):
        return [r for r in self.requests() if r["path"] == f"/api/v2/instances/{INSTANCE}"]

    def admin(self):
        return [(r["method"], r["path"]) for r in self.mcp_records() if r["path"].startswith("/v1/admin")]

    def test_vpc_resolves_probes_and_caches_then_reuses(self):
        port = self.direct_info["port"]
        self.point_forwards(intranet=port)
        r = self.r("exec", "--via", "vpc", "--", "ls")
        self.assertEqual((r.code, r.out), (0, "ran: ls\n"), r)
        self.assertEqual(self.entry()["mcp_endpoints"], {"vpc": {"endpoint": "127.0.0.1", "port": str(port),
                                                                 "scheme": "http"}})
        self.assertEqual(self.entry()["mcp_token"], {"value": "mcp-tok-1", "expires_at": "2099-01-01T00:00:00Z"})
        self.assertEqual(self.admin(), [("GET", "/v1/admin/auth/token")])
        direct = self.mcp_records(self.direct_info)
        self.assertEqual([(x["method"], x["path"]) for x in direct][:2], [("GET", "/ready"), ("POST", "/mcp")])
        self.assertEqual(self.header(direct[1], "authorization"), "Bearer mcp-tok-1")
        self.assertEqual(len(self.gets()), 1)

        for info in (self.info, self.gw_info, self.direct_info):
            mcp_fixture.cloud_fixture.control(info, "POST", "/reset")
        self.assertEqual(self.r("exec", "--via", "vpc", "--", "ls").code, 0)
        self.assertEqual(self.gets(), [])
        self.assertEqual(self.admin(), [])
        self.assertEqual([x["path"] for x in self.mcp_records(self.direct_info)], ["/mcp", "/mcp"])

    def test_admin_answers_that_lead_to_a_rotation(self):
        cases = [
            ("active", False, "2099-01-01T00:00:00Z"),
            ("noexpiry", False, ""),
            ("short", True, "2099-01-01T00:00:00Z"),
            ("inactive", True, "2099-01-01T00:00:00Z"),
            ("fail", True, "2099-01-01T00:00:00Z"),
            ("500", True, "2099-01-01T00:00:00Z"),
            ("nonjson", True, "2099-01-01T00:00:00Z"),
        ]
        self.point_forwards(intranet=self.direct_info["port"])
        for form, rotates, expires in cases:
            with self.subTest(form=form):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                state = self.state()
                state["instances"][INSTANCE].pop("mcp_token", None)
                self.write_state(state)
                self.mcp_settings({"admin": form})
                token = "mcp-tok-r1" if rotates else "mcp-tok-1"
                self.mcp_settings({"bearer": token}, info=self.direct_info)
                r = self.r("exec", "--via", "vpc", "--", "ls")
                self.assertEqual(r.code, 0, r)
                warn = ("[warn] rotated the instance MCP custom-service token; any previously issued token is "
                        "now invalid.\n")
                self.assertEqual(r.err, warn if rotates else "")
                got = self.entry()["mcp_token"]
                self.assertEqual(got["value"], token)
                self.assertEqual(got.get("expires_at", ""), expires)
                self.assertEqual(len(self.admin()), 2 if rotates else 1)

    def test_rate_limited_rotation(self):
        self.point_forwards(intranet=self.direct_info["port"])
        self.mcp_settings({"admin": "inactive"})
        self.mcp_settings({"bearer": "mcp-tok-r1"}, info=self.direct_info)
        limited = {"status": 429, "body": json.dumps({"message": "retry after 0.01s"}),
                   "headers": [["Content-Type", "application/json"]]}
        self.mcp_script(ROTATE, limited, limited)
        r = self.r("exec", "-o", "json", "--via", "vpc", "--", "ls")
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.json_err(), {"error": "TokenUnavailable", "message": (
            "could not obtain a custom-service token (rotation may be rate-limited); please retry shortly")})
        self.assertEqual(self.admin().count(("POST", "/v1/admin/auth/token/rotate")), 2)

        mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
        self.mcp_settings({"admin": "inactive"})
        self.mcp_script(ROTATE, limited)
        r = self.r("exec", "--via", "vpc", "--", "ls")
        self.assertEqual(r.code, 0, r)
        rotations = [x for x in self.mcp_records() if x["path"].endswith("/rotate")]
        self.assertEqual([x["body"] for x in rotations], ["{}", "{}"])
        self.assertEqual(self.header(rotations[0], "content-type"), "application/json")

    def test_transport_failure_drops_only_that_channels_cache(self):
        state = self.state()
        state["instances"][INSTANCE]["mcp_endpoints"] = {
            "vpc": {"endpoint": "127.0.0.1", "port": "1", "scheme": "http"},
            "internet": {"endpoint": "127.0.0.1", "port": "2", "scheme": "https"}}
        state["instances"][INSTANCE]["mcp_token"] = {"value": "mcp-tok-1"}
        self.write_state(state)
        r = self.r("exec", "-o", "json", "--via", "vpc", "--", "ls")
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.json_err(), {
            "error": "VokmcpUnreachable",
            "message": "failed to reach vokmcp on instance nbk-1001: connection refused: 127.0.0.1:1 refused the "
                       "connection",
            "hint": "Cached direct endpoint dropped; re-run the command to re-resolve, or run 'vok nbk instance use "
                    "nbk-1001 --via gateway' to fall back."})
        self.assertEqual(list(self.entry()["mcp_endpoints"]), ["internet"])

    def test_self_signed_endpoint_passes_the_probe_but_not_the_call(self):
        self.point_forwards(intranet=self.selfsigned_info["tls_port"])
        r = self.r("exec", "-o", "json", "--via", "vpc", "--", "ls")
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.json_err()["message"], "failed to reach vokmcp on instance nbk-1001: connection refused: "
                                                  "the endpoint's certificate is not trusted (self-signed certificate)")
        self.assertEqual(self.entry().get("mcp_endpoints"), None)
        self.assertEqual([x["path"] for x in self.mcp_records(self.selfsigned_info)], ["/ready"])

    def test_public_address_is_used_over_https_only(self):
        self.point_forwards(internet=self.direct_info["tls_port"])
        r = self.r("exec", "--via", "internet", "--", "ls")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.entry()["mcp_endpoints"]["internet"]["scheme"], "https")
        self.assertTrue(all(x["tls"] for x in self.mcp_records(self.direct_info)))

        # A cached plain-http entry is probed again at its own address, over
        # https, without reading the instance again.
        for cached_scheme in ("", "http"):
            with self.subTest(cached_scheme=cached_scheme):
                state = self.state()
                state["instances"][INSTANCE]["mcp_endpoints"]["internet"]["scheme"] = cached_scheme
                self.write_state(state)
                for info in (self.info, self.direct_info):
                    mcp_fixture.cloud_fixture.control(info, "POST", "/reset")
                self.assertEqual(self.r("exec", "--via", "internet", "--", "ls").code, 0)
                self.assertEqual(self.entry()["mcp_endpoints"]["internet"]["scheme"], "https")
                self.assertEqual(self.gets(), [])
                direct = self.mcp_records(self.direct_info)
                self.assertEqual([(x["path"], x["tls"]) for x in direct][:2], [("/ready", True), ("/mcp", True)])

        # Nothing on https: the command fails and names the gateway.
        state = self.state()
        del state["instances"][INSTANCE]["mcp_endpoints"]
        self.write_state(state)
        mcp_fixture.cloud_fixture.control(self.info, "POST", "/reset")
        self.point_forwards(internet=self.direct_info["port"])
        r = self.r("exec", "-o", "json", "--via", "internet", "--", "ls")
        self.assertEqual(r.code, 2, r)
        self.assertEqual(r.json_err(), {
            "error": "McpUnreachable", "message": "the instance's MCP internet endpoint is unreachable",
            "hint": "The public (internet) address is reached over HTTPS only. "
                    "Check network/security-group reachability, or use --via gateway."})
        self.assertFalse(any(not x["tls"] for x in self.mcp_records(self.direct_info) if x["path"] == "/ready"))

    def test_endpoint_errors(self):
        cases = [
            ("nbk-1003", "vpc", "McpNotExposed", "this instance does not expose an MCP custom service (forward port 9806)",
             "Configure the MCP custom service on the instance, or use --via gateway."),
            ("nbk-1004", "vpc", "McpNotReady", "the instance's MCP custom service is not ready yet (phase=ready)",
             "Retry shortly, or use --via gateway."),
            ("nbk-1004", "internet", "McpNotExposedVia", "the instance's MCP service does not expose a public (internet) address",
             "Add internet access to the MCP custom service on the instance, or use --via gateway."),
        ]
        for iid, via, kind, msg, hint in cases:
            with self.subTest(iid=iid, via=via):
                r = self.r("exec", "-o", "json", "--via", via, iid, "--", "ls")
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.json_err(), {"error": kind, "message": msg, "hint": hint})
