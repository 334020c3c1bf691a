"""The remote-access commands against the fake cloud and the notebook tool
service (tests/fakes/mcp.py): the gateway is reached by its real host name
through the TLS-terminating proxy named in HTTPS_PROXY, trusted through
SSL_CERT_FILE; the direct endpoints listen on 127.0.0.1 over http, https
with a test-CA leaf, and https with a self-signed leaf. One set of fakes per
module, reset before each test."""

import base64
import json
import subprocess

import cloud_fixture
import harness
import nbk_fixture

INSTANCE = "nbk-1001"
PROXY_ID = "nbk-1001"
REGION = "zn-east-1"
GATEWAY_HOST = f"{PROXY_ID}-9806.{REGION}.nbk-gateway.zentacloudapi.com"


class McpTestCase(nbk_fixture.NbkTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.certs_dir
        cls.gw, cls.gw_info = cloud_fixture.start("mcp", "--role", "gateway", "--certs", d)
        cls.direct, cls.direct_info = cloud_fixture.start("mcp", "--role", "direct", "--certs", d, "--tls", "ca")
        cls.selfsigned, cls.selfsigned_info = cloud_fixture.start(
            "mcp", "--role", "direct", "--certs", d, "--tls", "self-signed", "--no-http")

    @classmethod
    def tearDownClass(cls):
        for p in (cls.gw, cls.direct, cls.selfsigned):
            cloud_fixture.stop(p)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        for info in (self.gw_info, self.direct_info, self.selfsigned_info):
            cloud_fixture.control(info, "POST", "/reset")

    # ---- the fakes ---------------------------------------------------------

    def mcp_settings(self, d, info=None):
        cloud_fixture.control(info or self.gw_info, "POST", "/settings", d)

    def mcp_script(self, route, *answers, info=None):
        cloud_fixture.control(info or self.gw_info, "POST", "/script",
                              {"route": route, "answers": list(answers)})

    def mcp_records(self, info=None):
        return [r for r in cloud_fixture.control(info or self.gw_info, "GET", "/requests")["requests"]
                if r.get("kind") == "http"]

    def calls(self, info=None):
        """The tool calls received on /mcp, as (tool, arguments, id)."""
        out = []
        for r in self.mcp_records(info):
            if r["path"] != "/mcp":
                continue
            body = json.loads(base64.b64decode(r["body_b64"]))
            out.append((body["params"]["name"], body["params"]["arguments"], body["id"]))
        return out

    def gateway_connections(self):
        """The connections the gateway's proxy accepted since the last reset."""
        return cloud_fixture.control(self.gw_info, "GET", "/connections")["accepted"]

    def tokens_fetched(self):
        return [r for r in self.requests() if r["path"] == "/api/v2/tokens"]

    def point_forwards(self, intranet=None, internet=None, phase="Ready", instance=INSTANCE):
        """GetInstance of the instance answers forwardings to these loopback ports."""
        info = {"Phase": phase}
        if intranet:
            info["Intranet"] = {"Endpoint": "127.0.0.1", "Port": str(intranet)}
        if internet:
            info["Internet"] = {"Endpoint": "127.0.0.1", "Port": str(internet)}
        body = {"RequestId": "r-1", "InstanceId": instance, "Status": "Running",
                "InstanceUrl": f"https://nbk-gateway.invalid/notebook/?instance={PROXY_ID}",
                "UserVpc": {"ForwardInfos": [{"ForwardPort": "8080"},
                                             {"ForwardPort": "9806", "ConnectInfo": info}]}}
        self.script(f"GET /api/v2/instances/{instance}",
                    {"status": 200, "body": json.dumps(body), "headers": [["Content-Type", "application/json"]],
                     "times": 0})

    # ---- vok ---------------------------------------------------------------

    def r(self, *args, stdin=None, **extra):
        """`vok nbk instance ...` with the gateway reachable as in production."""
        env = dict(HTTPS_PROXY=f"http://127.0.0.1:{self.gw_info['port']}", SSL_CERT_FILE=self.ca)
        env.update(extra)
        return self.n(*args, stdin=stdin, **env)

    def popen(self, *args, **popen_kw):
        """`vok nbk instance ...` as r() runs it, left running: for the tests
        that act on the process while it works."""
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1",
                                     HTTPS_PROXY=f"http://127.0.0.1:{self.gw_info['port']}", SSL_CERT_FILE=self.ca))
        return subprocess.Popen([harness.VOK, "nbk", "instance", *args], env=env, cwd=self.tmp,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen_kw)

    def use(self, via=None):
        args = ["use", INSTANCE] + (["--via", via] if via else [])
        res = self.r(*args)
        self.assertEqual(res.code, 0, res)
        cloud_fixture.control(self.info, "POST", "/reset")
