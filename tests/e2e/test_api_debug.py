"""`vok api --debug`: the request trace on standard error, with every secret
header, query value and body key redacted, while the wire still carries them;
and --endpoint, which silences the trace."""

import base64
import json
import re

import cloud_fixture
from cloud_fixture import SECRET, STS_AK, STS_SECRET, STS_TOKEN

QUERY_TOKEN = "qTok-Very-Secret-5150"
PASSWORD = "pw-Nested-Secret-8086"
IMAGE_TOKEN = "img-Auth-Secret-6502"
BODY_AK = "AKID-IN-BODY-68000"
PROXY_USER, PROXY_PASSWORD = "proxyuser", "Proxy-Passw0rd-Z80"


class ApiDebugTest(cloud_fixture.CloudTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxy_info = cloud_fixture.start_for_class(cls, "proxy", "--user", PROXY_USER,
                                                       "--password", PROXY_PASSWORD)

    def setUp(self):
        super().setUp()
        cloud_fixture.control(self.proxy_info, "POST", "/reset")

    def sts_env(self, **extra):
        return self.keys_env(VOK_ACCESS_KEY_ID=STS_AK, VOK_ACCESS_KEY_SECRET=STS_SECRET,
                             VOK_SECURITY_TOKEN=STS_TOKEN, **extra)

    def big_body(self):
        """A request body over 5000 bytes with secrets at several depths."""
        return json.dumps({
            "Name": "job<1>",
            "Padding": "p" * 4800,
            "Spec": {"Auth": {"password": PASSWORD}, "Items": [{"ImageAuthToken": IMAGE_TOKEN}, {"k": 1}]},
            "Credentials": [{"accessKeyId": BODY_AK}],
            "Big": 9007199254740993,
            "One": 1.0,
        })

    def secrets(self):
        proxy_basic = base64.b64encode(f"{PROXY_USER}:{PROXY_PASSWORD}".encode()).decode()
        return [SECRET, STS_SECRET, STS_TOKEN, QUERY_TOKEN, PASSWORD, IMAGE_TOKEN, BODY_AK,
                PROXY_PASSWORD, proxy_basic]

    def assert_no_secrets(self, r):
        for s in self.secrets():
            self.assertNotIn(s, r.out)
            self.assertNotIn(s, r.err)

    def answer(self, body='{"Done": true, "Id": "x"}'):
        self.script("/dbg", {"status": 200, "body": body,
                             "headers": [["Content-Type", "application/json"], ["x-zmx-request-id", "R-dbg"]]})

    def test_trace_redacts_and_wire_keeps(self):
        self.answer()
        body = self.big_body()
        r = self.vok("--debug", "api", "zorvel", "Create", "--version", "2022-01-01", "--method", "POST",
                     "--path", "/dbg", "--param", "Token=" + QUERY_TOKEN, "--param", "PageSize=5",
                     "--body-json", body, "-o", "json", env=self.sts_env())
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"Done": True, "Id": "x"})
        self.assert_no_secrets(r)
        lines = r.err.splitlines()
        for line in lines:
            self.assertTrue(line.startswith("[debug] "), line)

        rec = self.only_request()
        # The wire carries what was asked for: the secrets and the exact integer.
        self.assertIn(QUERY_TOKEN, rec["target"])
        self.assertIn(PASSWORD, rec["body"])
        self.assertIn('"Big":9007199254740993', rec["body"])
        self.assertEqual(self.header(rec, "x-zmx-security-token"), STS_TOKEN)

        self.assertEqual(lines[0], f"[debug] --> POST http://{self.host}/dbg?PageSize=5&Token=(redacted)")
        auth = self.header(rec, "Authorization")
        self.assertIn(f"[debug]     Authorization: (masked, {len(auth)} chars)", lines)
        self.assertIn(f"[debug]     x-zmx-security-token: (masked, {len(STS_TOKEN)} chars)", lines)
        self.assertIn(f"[debug]     Host: {self.host}", lines)
        self.assertIn("[debug]     x-zmx-action: Create", lines)
        self.assertIn("[debug]     x-zmx-version: 2022-01-01", lines)
        self.assertIn("[debug]     x-zmx-credentials-provider: static_sts", lines)
        self.assertFalse(any(l.lower().startswith("[debug]     content-length:") for l in lines), lines)
        # Header lines in byte order of their names as stored.
        names = [l[len("[debug]     "):].split(":", 1)[0] for l in lines
                 if l.startswith("[debug]     ") and not l.startswith("[debug]     body: ")]
        self.assertEqual(names, sorted(names))

        body_lines = [l for l in lines if l.startswith("[debug]     body: ")]
        self.assertEqual(len(body_lines), 2, lines)
        shown = json.loads(body_lines[0][len("[debug]     body: "):])
        self.assertEqual(shown["Spec"]["Auth"]["password"], "(redacted)")
        self.assertEqual(shown["Spec"]["Items"][0]["ImageAuthToken"], "(redacted)")
        self.assertEqual(shown["Credentials"][0]["accessKeyId"], "(redacted)")
        self.assertEqual(shown["Padding"], "p" * 4800)  # shown whole, never cut
        self.assertNotIn("(truncated)", body_lines[0])
        # The trace goes through floating point: 2^53+1 rounds, 1.0 is 1.
        self.assertIn('"Big":9007199254740992', body_lines[0])
        self.assertIn('"One":1,', body_lines[0])
        self.assertIn("[debug] <-- 200 OK (RequestId: R-dbg)", lines)
        self.assertEqual(body_lines[1], "[debug]     body: (25 bytes) keys: Done, Id")

    def test_response_heads(self):
        cases = [
            ("/error/big", 0, "[debug]     body: (4096+ bytes) keys: "),
            ("/error/bigger", 0, "[debug]     body: (4096+ bytes; add --output json to see it)"),
            ("/error/html", 4, "[debug]     body: ("),
            ("/error/notfound", 1, "[debug]     body: {"),
        ]
        for route, code, want in cases:
            with self.subTest(route=route):
                r = self.vok("--debug", "api", "zorvel", "Get", "--version", "v1", "--path", route, "-o", "json",
                             env=self.keys_env())
                self.assertEqual(r.code, code, r)
                body_lines = [l for l in r.err.splitlines() if l.startswith("[debug]     body: ")]
                self.assertEqual(len(body_lines), 1, r.err)
                self.assertTrue(body_lines[0].startswith(want), body_lines[0])
                if route == "/error/html":
                    self.assertRegex(body_lines[0], r"^\[debug\]     body: \(\d+ bytes, not JSON\)$")

    def test_empty_answer_prints_only_the_status(self):
        self.answer(body="")
        r = self.vok("--debug", "api", "zorvel", "Get", "--version", "v1", "--path", "/dbg", "-o", "json",
                     env=self.keys_env())
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, "{}\n")
        self.assertTrue(r.err.splitlines()[-1].startswith("[debug] <-- 200"), r.err)
        self.assertNotIn("body:", r.err)

    def test_proxy_password_never_shows(self):
        self.answer()
        proxy = f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{self.proxy_info['port']}"
        r = self.vok("--debug", "api", "zorvel", "Get", "--version", "v1", "--path", "/dbg",
                     "--param", "token=" + QUERY_TOKEN, "-o", "json",
                     env=self.sts_env(HTTP_PROXY=proxy))
        self.assertEqual(r.code, 0, r)
        self.assert_no_secrets(r)
        # It went through the proxy, which saw the credentials.
        forwards = [e for e in cloud_fixture.control(self.proxy_info, "GET", "/requests")["requests"]
                    if e["kind"] == "forward"]
        self.assertEqual(len(forwards), 1, forwards)
        self.assertTrue(forwards[0]["authorized"])
        for line in r.err.splitlines():
            if line.lower().startswith("[debug]     proxy-authorization:"):
                self.assertRegex(line, r": \(masked, \d+ chars\)$")

    def test_endpoint_flag_silences_trace_and_warning(self):
        self.answer()
        env = self.keys_env(VOK_ENDPOINT_ZORVEL=None, VOK_ENDPOINT="127.0.0.1:9", VOK_REGION="zn-east-1")
        r = self.vok("--debug", "api", "zorvel", "Get", "--version", "v1", "--path", "/dbg", "-o", "json",
                     "--endpoint", self.host, env=env)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "")
        # Without the flag, the same run through VOK_ENDPOINT warns and traces.
        self.answer()
        env = self.keys_env(VOK_ENDPOINT_ZORVEL=None, VOK_ENDPOINT=self.host, VOK_REGION="zn-east-1")
        r = self.vok("--debug", "api", "zorvel", "Get", "--version", "v1", "--path", "/dbg", "-o", "json",
                     env=env)
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.err.startswith("[warn] using the global endpoint "), r.err)
        self.assertIn(f"[debug] --> GET http://{self.host}/dbg", r.err)

    def test_no_debug_no_trace(self):
        self.answer()
        r = self.vok("api", "zorvel", "Get", "--version", "v1", "--path", "/dbg", "-o", "json",
                     env=self.sts_env())
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertFalse(re.search(r"\[debug\]", r.out))
