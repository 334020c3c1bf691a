"""How `exec`, `cp` and `rootfs-usage` reach the gateway: the login of a
proxy named in HTTPS_PROXY sent on the CONNECT, to that proxy alone and in
no trace, and a failure to get there that says what stood in the way after
the fixed reason."""

import base64
import os
import socket

import cloud_fixture
import mcp_fixture
from mcp_fixture import INSTANCE

USER, PASSWORD = "proxy-user", "proxy-Pass-4c1e"
LOGIN = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
HINT = (f"Verify the instance is running ('vok nbk instance get {INSTANCE}'). If the instance is healthy, "
        "contact VOK support.")


class DataPlaneConnectionsTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()
        self.mcp_settings({"proxy_auth": {"user": USER, "password": PASSWORD}})
        upload = os.path.join(self.tmp, "up.txt")
        with open(upload, "w") as f:
            f.write("up\n")
        self.commands = [
            ("exec", ["exec", "--", "true"]),
            ("cp up", ["cp", upload, "nbk:/tmp/up.txt"]),
            ("cp down", ["cp", "nbk:/data/out.csv", os.path.join(self.tmp, "down.csv")]),
            ("rootfs-usage", ["rootfs-usage", "--interval", "1"]),
        ]

    def proxy_url(self, login=""):
        return f"http://{login}127.0.0.1:{self.gw_info['port']}"

    def entries(self, kind):
        return [r for r in cloud_fixture.control(self.gw_info, "GET", "/requests")["requests"] if r["kind"] == kind]

    def test_the_proxy_login_goes_on_every_connect_and_nowhere_else(self):
        logins = [
            ("the proxy's login", f"{USER}:{PASSWORD}@", True),
            ("another password", f"{USER}:wrong@", False),
            ("no login", "", False),
        ]
        for name, args in self.commands:
            for login_name, login, taken in logins:
                with self.subTest(command=name, login=login_name):
                    cloud_fixture.control(self.gw_info, "POST", "/reset")
                    self.mcp_settings({"proxy_auth": {"user": USER, "password": PASSWORD}})
                    r = self.r("--debug", *args, HTTPS_PROXY=self.proxy_url(login))
                    connects = self.entries("connect")
                    self.assertNotEqual(connects, [])
                    self.assertTrue(all(c["authorized"] == taken for c in connects), connects)
                    if taken:
                        self.assertEqual(r.code, 0, r)
                        self.assertTrue(all(self.header(c, "Proxy-Authorization") == LOGIN for c in connects))
                    else:
                        self.assertEqual(r.code, 4, r)
                        self.assertIn("connection refused: the proxy answered 407 Proxy Authentication Required",
                                      r.err)
                    # Inside the tunnel the gateway hears no login, and no
                    # trace or message shows it.
                    for rec in self.entries("http"):
                        self.assertIsNone(self.header(rec, "Proxy-Authorization"), rec)
                    self.assertNotIn(PASSWORD, r.out + r.err)
                    self.assertNotIn(LOGIN.split()[1], r.out + r.err)

    def test_each_failure_to_reach_the_gateway_names_its_cause(self):
        self.mcp_settings({"proxy_auth": None})
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            freed = s.getsockname()[1]
        proxy = self.proxy_url()
        cases = [
            ("untrusted certificate", {"HTTPS_PROXY": proxy, "SSL_CERT_FILE": os.devnull},
             "the gateway's certificate is not trusted (unable to get local issuer certificate)"),
            ("name that does not resolve", {"HTTPS_PROXY": "http://proxy.invalid:3128"},
             "the name proxy.invalid does not resolve ("),
            ("proxy's refusal", {"HTTPS_PROXY": self.proxy_url(f"{USER}:{PASSWORD}@")},
             "the proxy answered 407 Proxy Authentication Required"),
            ("refused connection", {"HTTPS_PROXY": f"http://127.0.0.1:{freed}"},
             f"127.0.0.1:{freed} refused the connection"),
        ]
        for name, env, cause in cases:
            for debug in ([], ["--debug"]):
                with self.subTest(name, debug=debug):
                    if name == "proxy's refusal":
                        self.mcp_settings({"proxy_auth": {"user": USER, "password": "another"}})
                    r = self.r(*debug, "exec", "-o", "json", "--", "true", **env)
                    self.mcp_settings({"proxy_auth": None})
                    self.assertEqual(r.code, 4, r)
                    report = r.json_err()
                    self.assertEqual(report["error"], "VokmcpUnreachable")
                    self.assertEqual(report["hint"], HINT)
                    want = f"failed to reach vokmcp on instance {INSTANCE}: connection refused: " + cause
                    self.assertTrue(report["message"].startswith(want), report)
                    self.assertEqual(self.entries("http"), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
