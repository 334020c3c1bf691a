"""Secrets held in URLs, answers and settings never reach what `vok` prints:
proxy passwords, credentials-URI tokens, service error bodies, the
DEBUG=morv trace and the config listings."""

import json

import cloud_fixture

PASSWORD = "Proxy-Secret-3128"
URI_TOKEN = "uri-Token-Opaque-7f00"
URI_PASSWORD = "uri-Passw0rd-4c4c"
ANSWER_TOKEN = "answer-Token-Leak-1a2b"
ANSWER_SECRET = "answer-Secret-Leak-9e9e"
QUERY_SECRET = "query-Secret-Leak-5d5d"


class MaskingTest(cloud_fixture.CloudTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.creds_info = cloud_fixture.start_for_class(cls, "server")

    def setUp(self):
        super().setUp()
        cloud_fixture.control(self.creds_info, "POST", "/reset")

    def assert_hidden(self, r, *secrets):
        for s in secrets:
            self.assertNotIn(s, r.out, r)
            self.assertNotIn(s, r.err, r)

    def test_proxy_password_hidden_and_variable_named(self):
        # (variable, protocol, value): values the URL parser refuses, so the
        # message quotes them.
        cases = [
            ("HTTPS_PROXY", "https", f"user:{PASSWORD}@127.0.0.1:3128"),
            ("https_proxy", "https", f"http://user:{PASSWORD}@127.0.0.1:99999"),
            ("HTTP_PROXY", "http", f"user:{PASSWORD}@127.0.0.1:3128"),
            ("HTTP_PROXY", "http", f"http://user:pa/{PASSWORD}@127.0.0.1:x"),
        ]
        for variable, protocol, value in cases:
            with self.subTest(variable=variable, value=value):
                r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json",
                             env=self.keys_env(VOK_PROTOCOL=protocol, **{variable: value}))
                self.assertNotEqual(r.code, 0, r)
                self.assert_hidden(r, PASSWORD)
                msg = r.json_err()["message"]
                self.assertIn(f"proxy from {variable}: invalid URL", msg)
                self.assertIn("user:***@", msg)
                self.assertEqual(self.requests(), [])

    def test_error_body_secret_fields_masked_in_report(self):
        body = json.dumps({"Code": "Forbidden.RAM", "Message": "denied", "RequestId": "req-m",
                           "SecurityToken": ANSWER_TOKEN,
                           "Detail": {"AccessKeySecret": ANSWER_SECRET, "Kept": "visible"}})
        for fmt in ("json", "table"):
            with self.subTest(fmt=fmt):
                self.script("/leak", {"status": 403, "body": body,
                                      "headers": [["Content-Type", "application/json"]]})
                r = self.api("zorvel", "Get", "--path", "/leak", "-o", fmt)
                self.assertEqual(r.code, 3, r)
                self.assert_hidden(r, ANSWER_TOKEN, ANSWER_SECRET)
                self.assertIn("Forbidden.RAM", r.err)
                self.assertIn("visible", r.err)
                self.assertIn("(redacted)", r.err)

    def test_morv_trace_masks_every_secret_named_query_key(self):
        r = self.api("zorvel", "Echo", "--path", "/echo", "--param", "AccessKeySecret=" + QUERY_SECRET,
                     "--param", "my_password=" + QUERY_SECRET, "--param", "PageSize=7", "-o", "json",
                     env=self.keys_env(DEBUG="morv"))
        self.assertEqual(r.code, 0, r)
        # The trace's lines; the rest is the echo of what the fake received.
        trace = "\n".join(l for l in (r.out + r.err).splitlines() if l[:2] in ("> ", "< "))
        self.assertNotIn(QUERY_SECRET, trace)
        self.assertIn("AccessKeySecret=***", trace)
        self.assertIn("my_password=***", trace)
        self.assertIn("PageSize=7", trace)
        # The wire still carries the value.
        self.assertIn(QUERY_SECRET, self.only_request()["target"])

    def uri(self, path="/creds"):
        port = self.creds_info["port"]
        return f"http://user:{URI_PASSWORD}@127.0.0.1:{port}{path}?token={URI_TOKEN}&role=r"

    def uri_env(self):
        return self.keys_env(VOK_ACCESS_KEY_ID=None, VOK_ACCESS_KEY_SECRET=None)

    def set_uri(self, uri):
        for key, value in (("credential_type", "credentials_uri"), ("credentials_uri", uri)):
            r = self.vok("config", "set", key, value)
            self.assertEqual(r.code, 0, r)

    def test_failing_credentials_uri_shows_neither_token_nor_answer(self):
        # (what the credentials URI answers, or None for nothing listening;
        # a text the message must hold)
        cred_body = json.dumps({"AccessKeyId": "uri-AK", "AccessKeySecret": ANSWER_SECRET,
                                "SecurityToken": ANSWER_TOKEN, "Expiration": "tomorrow-" + ANSWER_TOKEN})
        cases = [
            ({"status": 403, "body": json.dumps({"Code": "Denied", "SecurityToken": ANSWER_TOKEN})},
             "status 403"),
            ({"status": 200, "body": cred_body}, "Expiration"),
            (None, "get credentials from GET"),
        ]
        for answer, want in cases:
            with self.subTest(answer=answer):
                cloud_fixture.control(self.creds_info, "POST", "/reset")
                if answer is None:
                    uri = self.uri().replace(str(self.creds_info["port"]), "1")
                else:
                    cloud_fixture.control(self.creds_info, "POST", "/script",
                                          {"route": "/creds", "answers": [answer]})
                    uri = self.uri()
                self.set_uri(uri)
                r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", env=self.uri_env())
                self.assertNotEqual(r.code, 0, r)
                self.assert_hidden(r, URI_TOKEN, URI_PASSWORD, ANSWER_TOKEN, ANSWER_SECRET, "tomorrow")
                msg = r.json_err()["message"]
                self.assertIn(want, msg)
                if want != "Expiration":
                    self.assertIn("GET http://user:***@127.0.0.1:", msg)
                    self.assertIn("/creds?token=***&role=***", msg)
                if answer is not None:
                    got = cloud_fixture.control(self.creds_info, "GET", "/requests")["requests"]
                    self.assertIn(URI_TOKEN, got[0]["target"])

    def test_config_listings_mask_the_credentials_uri(self):
        self.set_uri(self.uri())
        for args in (("config", "list", "-o", "json"), ("config", "show", "-o", "json"),
                     ("config", "show")):
            with self.subTest(args=args):
                r = self.vok(*args)
                self.assertEqual(r.code, 0, r)
                self.assert_hidden(r, URI_TOKEN, URI_PASSWORD)
                self.assertIn("user:***@127.0.0.1", r.out)
                self.assertIn("token=***", r.out)
