"""The fake cloud's tests: its signature check on the reference vectors, what
it rejects, its routes, and its agreement with the C++ signer on random
requests (ZMX3_SIGN_TOOL names the signer's tool)."""

import datetime
import hashlib
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import uuid

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import certs  # noqa: E402
import cloud  # noqa: E402
import zmx3  # noqa: E402

EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
COMMON = [("host", "127.0.0.1:18080"), ("x-zmx-date", "2024-01-02T15:04:05Z"),
          ("x-zmx-signature-nonce", "0123456789abcdef0123456789abcdef"),
          ("accept", "application/json"), ("user-agent", "ZentaCloud (linux; amd64) test")]
KEYS = {"AKID": ("SECRET", ""), "STSID": ("SECRET", "TOK")}

BODY_B = b'{"Name":"x<y"}'
# The reference vectors, each (method, path, wire query, headers, body, Authorization).
VECTOR_A = ("GET", "/api/v1/workspaces", "PageSize=20&WorkspaceName=a+b%2Ac~",
            COMMON + [("x-zmx-version", "2021-02-04"), ("x-zmx-action", "ListWorkspaces"),
                      ("x-zmx-content-sha256", EMPTY_SHA)], b"",
            "ZMX3-HMAC-SHA256 Credential=AKID,SignedHeaders=host;x-zmx-action;"
            "x-zmx-content-sha256;x-zmx-date;x-zmx-signature-nonce;x-zmx-version,"
            "Signature=10788863f454ac838d9c48fa93b421f962938a85fc1990c30b5e559b4905eb36")
VECTOR_B = ("POST", "/api/v2/instances", "",
            COMMON + [("content-type", "application/json; charset=utf-8"),
                      ("x-zmx-action", "CreateInstance"), ("x-zmx-version", "2022-01-01"),
                      ("x-zmx-accesskey-id", "AKID"), ("x-zmx-security-token", "TOK"),
                      ("x-zmx-credentials-provider", "default/env"),
                      ("x-zmx-content-sha256",
                       "afe6960d72b0636079f5db01cfca24f5be4f2db4fe96454da46e01f822d6d958")],
            BODY_B,
            "ZMX3-HMAC-SHA256 Credential=AKID,SignedHeaders=content-type;host;"
            "x-zmx-accesskey-id;x-zmx-action;x-zmx-content-sha256;x-zmx-credentials-provider;"
            "x-zmx-date;x-zmx-security-token;x-zmx-signature-nonce;x-zmx-version,"
            "Signature=34fe6bf6ea3dc413c3e8a167004aad0721b75608941bdd9ad3f61047177e4f98")

CERTS = None
TMP = None


def setUpModule():
    global CERTS, TMP
    TMP = tempfile.mkdtemp(prefix="vok-cloud-")
    CERTS = certs.make(os.path.join(TMP, "certs"))


def tearDownModule():
    shutil.rmtree(TMP, True)


def check(vector, keys=None, **change):
    method, path, query, headers, body, auth = vector
    method = change.get("method", method)
    path = change.get("path", path)
    query = change.get("query", query)
    headers = change.get("headers", headers)
    body = change.get("body", body)
    auth = change.get("auth", auth)
    return zmx3.verify(method, path, query, headers + [("Authorization", auth)], body,
                       keys or {"AKID": ("SECRET", "TOK" if vector is VECTOR_B else "")})


def replace_header(headers, name, value):
    return [(n, value if n == name else v) for n, v in headers]


class VectorTest(unittest.TestCase):
    def test_reference_vectors_verify(self):
        for name, vec in (("A", VECTOR_A), ("B", VECTOR_B)):
            with self.subTest(vector=name):
                v = check(vec)
                self.assertTrue(v.ok, v.message)
                method, path, query, headers, body, auth = vec
                self.assertEqual(zmx3.authorization(method, path, zmx3.decode_query(query), headers,
                                                    hashlib.sha256(body).hexdigest(), "AKID",
                                                    "SECRET"), auth)

    def test_canonical_request_of_vector_a(self):
        lines = check(VECTOR_A).canonical_request.split("\n")
        self.assertEqual(lines[:3], ["GET", "/api/v1/workspaces",
                                     "PageSize=20&WorkspaceName=a%20b%2Ac~"])
        self.assertEqual(lines[-3:], ["", "host;x-zmx-action;x-zmx-content-sha256;x-zmx-date;"
                                          "x-zmx-signature-nonce;x-zmx-version", EMPTY_SHA])

    def test_canonical_pieces(self):
        cases = [
            (zmx3.canonical_query([("b", "x y"), ("a", "")]), "a=&b=x%20y"),
            (zmx3.canonical_query([("q", "x*y~z"), ("a+b", "1"), ("n", None)]),
             "a%20b=1&n=&q=x%2Ay~z"),
            (zmx3.canonical_query([("k", "é/&=%")]), "k=%C3%A9%2F%26%3D%25"),
            (zmx3.canonical_path(""), "/"),
            (zmx3.canonical_path("/a+b*c%7Ed"), "/a%20b%2Ac~d"),
            (zmx3.canonical_headers([("X-Zmx-A", " 2 "), ("x-zmx-a", "1"), ("Accept", "x")])[0],
             "x-zmx-a:1,2\n"),
        ]
        for got, want in cases:
            self.assertEqual(got, want)


class RejectTest(unittest.TestCase):
    def test_accepts_and_rejects(self):
        a_query, b_headers = VECTOR_A[2], VECTOR_B[3]
        cases = [
            # name, vector, change, keys, ok, words in the message
            ("wire query encoded otherwise", VECTOR_A,
             {"query": "WorkspaceName=a%20b*c%7E&PageSize=20"}, None, True, "ok"),
            ("tampered query value", VECTOR_A, {"query": a_query.replace("20", "21", 1)}, None,
             False, "signature does not match"),
            ("query key added", VECTOR_A, {"query": a_query + "&x=1"}, None, False, "signature"),
            ("tampered path", VECTOR_A, {"path": "/api/v1/workspace"}, None, False, "signature"),
            ("tampered method", VECTOR_A, {"method": "PUT"}, None, False, "signature"),
            ("tampered header", VECTOR_B,
             {"headers": replace_header(b_headers, "x-zmx-action", "DeleteInstance")}, None,
             False, "signature"),
            ("unsigned headers change freely", VECTOR_B,
             {"headers": replace_header(b_headers, "user-agent", "other")}, None, True, "ok"),
            ("tampered body", VECTOR_B, {"body": b'{"Name":"x>y"}'}, None, False,
             "x-zmx-content-sha256"),
            ("header added after signing", VECTOR_B,
             {"headers": b_headers + [("x-zmx-extra", "1")]}, None, False,
             "received but not signed: x-zmx-extra"),
            ("content-type added after signing", VECTOR_A,
             {"headers": VECTOR_A[3] + [("Content-Type", "text/plain")]}, None, False,
             "received but not signed: content-type"),
            ("signed header dropped", VECTOR_A,
             {"headers": [h for h in VECTOR_A[3] if h[0] != "x-zmx-version"]}, None, False,
             "signed but not received: x-zmx-version"),
            ("unknown key", VECTOR_A, {}, {"OTHER": ("SECRET", "")}, False, "unknown access key"),
            ("wrong secret", VECTOR_A, {}, {"AKID": ("SECRET2", "")}, False, "signature"),
            ("wrong token", VECTOR_B, {}, {"AKID": ("SECRET", "TOK2")}, False,
             "x-zmx-security-token"),
            ("token for a key without one", VECTOR_B, {}, {"AKID": ("SECRET", "")}, False,
             "without one"),
            ("token missing", VECTOR_A, {}, {"AKID": ("SECRET", "TOK")}, False,
             "x-zmx-security-token"),
            ("malformed Authorization", VECTOR_A,
             {"auth": VECTOR_A[5].replace(",SignedHeaders", ", SignedHeaders")}, None, False,
             "not of the form"),
            ("other algorithm", VECTOR_A, {"auth": VECTOR_A[5].replace("SHA256", "SM3", 1)},
             None, False, "unsupported"),
        ]
        for name, vec, change, keys, ok, words in cases:
            with self.subTest(name):
                v = check(vec, keys, **change)
                self.assertEqual(v.ok, ok, v.message)
                self.assertIn(words, v.message)

    def test_access_key_id_must_be_the_credential(self):
        headers = replace_header(VECTOR_B[3], "x-zmx-accesskey-id", "STSID")
        auth = zmx3.authorization("POST", VECTOR_B[1], [], headers,
                                  hashlib.sha256(BODY_B).hexdigest(), "AKID", "SECRET")
        v = check(VECTOR_B, headers=headers, auth=auth)
        self.assertFalse(v.ok)
        self.assertIn("x-zmx-accesskey-id", v.message)

    def test_blank_value_is_kept(self):
        # Signed with a= in the canonical query; the default parse would drop it.
        headers = VECTOR_A[3]
        auth = zmx3.authorization("GET", "/p", [("a", ""), ("b", "1")], headers, EMPTY_SHA,
                                  "AKID", "SECRET")
        for wire in ("a=&b=1", "b=1&a"):
            self.assertTrue(check(VECTOR_A, path="/p", query=wire, auth=auth).ok, wire)
        self.assertFalse(check(VECTOR_A, path="/p", query="b=1", auth=auth).ok)

    def test_plus_in_path_signed_as_blank_code(self):
        auth = zmx3.authorization("GET", "/a+b", [], VECTOR_A[3], EMPTY_SHA, "AKID", "SECRET")
        same = zmx3.authorization("GET", "/a%20b", [], VECTOR_A[3], EMPTY_SHA, "AKID", "SECRET")
        self.assertEqual(auth, same)
        self.assertTrue(check(VECTOR_A, path="/a+b", query="", auth=auth).ok)


class DateCheckTest(unittest.TestCase):
    NOW = datetime.datetime(2024, 1, 2, 15, 10, 0, tzinfo=datetime.timezone.utc)

    def headers(self, date, nonce="n1"):
        return [("x-zmx-date", date), ("x-zmx-signature-nonce", nonce)]

    def test_form_skew_and_replay(self):
        d = zmx3.DateCheck(skew_seconds=900, clock=lambda: self.NOW)
        self.assertIsNone(d.check(self.headers("2024-01-02T15:04:05Z")))
        self.assertIn("already used", d.check(self.headers("2024-01-02T15:04:05Z")))
        cases = [("2024-01-02T15:04:05.123Z", "form"), ("2024-01-02 15:04:05", "form"),
                 ("2024-13-02T15:04:05Z", "valid"), ("2024-01-02T14:50:00Z", "away"),
                 ("2024-01-02T15:30:00Z", "away")]
        for date, word in cases:
            self.assertIn(word, d.check(self.headers(date, "n-" + date)), date)
        self.assertIn("missing", d.check([("x-zmx-date", "2024-01-02T15:04:05Z")]))
        d.forget()
        self.assertIsNone(d.check(self.headers("2024-01-02T15:04:05Z")))


# ------------------------------------------------------------------ the server

def sign(port, method, target, body=b"", ak="AKID", secret="SECRET", token=None,
         extra=(), provider=None, host=None, action="TestAction", version="2024-01-01"):
    """Headers of a request signed now, as a client would send them."""
    path, _, query = target.partition("?")
    headers = [("host", host or "127.0.0.1:%d" % port),
               ("x-zmx-date", datetime.datetime.now(datetime.timezone.utc).strftime(
                   "%Y-%m-%dT%H:%M:%SZ")),
               ("x-zmx-signature-nonce", uuid.uuid4().hex),
               ("x-zmx-action", action), ("x-zmx-version", version),
               ("x-zmx-content-sha256", hashlib.sha256(body).hexdigest()),
               ("user-agent", "test-agent")]
    if body:
        headers.append(("content-type", "application/json; charset=utf-8"))
    if token:
        headers += [("x-zmx-accesskey-id", ak), ("x-zmx-security-token", token)]
    if provider:
        headers.append(("x-zmx-credentials-provider", provider))
    headers += list(extra)
    auth = zmx3.authorization(method, path, zmx3.decode_query(query), headers,
                              hashlib.sha256(body).hexdigest(), ak, secret)
    return headers + [("Authorization", auth)]


class CloudCase(unittest.TestCase):
    def setUp(self):
        self.srv = cloud.CloudServer(keys={"AKID": "SECRET", "STSID": ["S2", "TOK"]},
                                     tls=certs.server_context(CERTS)).start()
        self.addCleanup(self.srv.stop)

    def send(self, method, target, body=b"", tls=False, headers=None, **kw):
        port = self.srv.tls_port if tls else self.srv.port
        if tls:
            c = http.client.HTTPSConnection("127.0.0.1", port, timeout=5,
                                            context=certs.client_context(CERTS))
        else:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        self.addCleanup(c.close)
        c.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for n, v in headers if headers is not None else sign(port, method, target, body, **kw):
            c.putheader(n, v)
        if body:
            c.putheader("Content-Length", str(len(body)))
        c.endheaders(body or None)
        r = c.getresponse()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()


class RouteTest(CloudCase):
    def test_echo_any_method_both_listeners(self):
        for method, tls in (("GET", False), ("POST", True), ("PURGE", False), ("DELETE", True)):
            with self.subTest(method=method, tls=tls):
                body = b'{"a":1}' if method == "POST" else b""
                st, hs, data = self.send(method, "/echo/x+y?a=&b=x+y&c=%2A", body, tls=tls,
                                         provider="static_ak")
                self.assertEqual(st, 200, data)
                self.assertEqual(hs["content-type"], "application/json")
                self.assertEqual(hs["x-zmx-request-id"], "req-echo")
                self.assertEqual(json.loads(data), {
                    "method": method, "path": "/echo/x+y", "query": {"a": "", "b": "x y", "c": "*"},
                    "body": body.decode(), "provider": "static_ak", "accessKeyId": "AKID",
                    "userAgent": "test-agent",
                    "contentType": "application/json; charset=utf-8" if body else None})

    def test_array(self):
        st, _, data = self.send("GET", "/array")
        self.assertEqual((st, json.loads(data)), (200, [{"InstanceId": "i-1"},
                                                        {"InstanceId": "i-2"}]))

    def test_errors(self):
        cases = [("auth", 401, "InvalidAccessKeyId.NotFound"), ("denied", 403, "Forbidden.RAM"),
                 ("notfound", 404, "InstanceNotFound"), ("exists", 409, "InstanceAlreadyExists"),
                 ("throttling", 429, "Throttling.User"), ("server", 500, "InternalError")]
        for name, status, code in cases:
            with self.subTest(name):
                st, hs, data = self.send("GET", "/error/" + name)
                self.assertEqual(st, status)
                self.assertEqual(hs["content-type"], "application/json")
                obj = json.loads(data)
                self.assertEqual(set(obj), {"RequestId", "Code", "Message"})
                self.assertEqual(obj["Code"], code)
        self.assertEqual(self.send("GET", "/error/throttling")[1]["x-zmx-retry-after"], "1500")
        st, hs, data = self.send("GET", "/error/empty")
        self.assertEqual((st, data, hs["content-length"]), (404, b"", "0"))
        st, hs, data = self.send("GET", "/error/html")
        self.assertEqual((st, hs["content-type"]), (502, "text/html"))
        self.assertIn(b"<html>", data)
        st, _, data = self.send("GET", "/error/lowercase")
        obj = json.loads(data)
        self.assertEqual((st, obj["RequestId"], obj["requestId"]), (404, "", "req-lowercase"))
        self.assertIn("code", obj)
        for name, ctype in (("xml", "text/xml;charset=utf-8"), ("xml-blank", "text/xml; charset=utf-8")):
            st, hs, data = self.send("GET", "/error/" + name)
            self.assertEqual((st, hs["content-type"]), (500, ctype))
            self.assertIn(b"<Error><RequestId>req-xml</RequestId><Code>InternalError</Code>", data)
        st, hs, data = self.send("GET", "/error/redirect")
        self.assertEqual((st, hs["location"], data), (302, "https://example.invalid/moved", b""))
        for name, size in (("big", 4096), ("bigger", 5000)):
            st, _, data = self.send("GET", "/error/" + name)
            self.assertEqual((st, len(data)), (200, size))
            self.assertIsInstance(json.loads(data), dict)

    def test_rejected_request_answers_403_without_the_canonical_request(self):
        hs = sign(self.srv.port, "POST", "/echo", b"{}", ak="STSID", secret="S2", token="TOK")
        hs = hs + [("x-zmx-late", "1")]
        st, rh, data = self.send("POST", "/echo", b"{}", headers=hs)
        self.assertEqual(st, 403)
        obj = json.loads(data)
        self.assertEqual(set(obj), {"Code", "Message", "RequestId"})
        self.assertEqual(obj["Code"], "SignatureDoesNotMatch")
        self.assertIn("x-zmx-late", obj["Message"])
        # Signed right but for another path: the record holds the canonical request.
        hs = sign(self.srv.port, "GET", "/echo", ak="STSID", secret="S2", token="TOK")
        st, _, data = self.send("GET", "/echo/other", headers=hs)
        self.assertEqual(st, 403)
        self.assertNotIn(b"TOK", data)
        rec = self.srv.requests_json()[-1]
        self.assertFalse(rec["verdict"]["ok"])
        self.assertIn("x-zmx-security-token:TOK", rec["verdict"]["canonical_request"])

    def test_unsigned_and_unknown_key(self):
        st, _, data = self.send("GET", "/echo", headers=[("Host", "127.0.0.1")])
        self.assertEqual(st, 403)
        self.assertIn(b"Authorization", data)
        st, _, data = self.send("GET", "/echo", ak="NOPE")
        self.assertEqual(st, 403)
        self.assertIn(b"unknown access key", data)

    def test_records_carry_verdict_host_and_action(self):
        self.send("GET", "/echo", host="vok-trn.zn-north-2.example")
        rec = self.srv.requests_json()[-1]
        self.assertTrue(rec["verdict"]["ok"])
        self.assertEqual(rec["verdict"]["access_key_id"], "AKID")
        self.assertEqual((rec["host"], rec["action"]), ("vok-trn.zn-north-2.example", "TestAction"))

    def test_scripts_win_over_routes_but_not_over_the_check(self):
        self.srv.script("/echo", [{"status": 503, "body": "down", "times": 0}])
        self.assertEqual(self.send("GET", "/echo")[0], 503)
        self.assertEqual(self.send("GET", "/echo", ak="NOPE")[0], 403)

    def test_date_checks_and_settings(self):
        hs = sign(self.srv.port, "GET", "/echo")
        self.assertEqual(self.send("GET", "/echo", headers=hs)[0], 200)
        st, _, data = self.send("GET", "/echo", headers=hs)
        self.assertEqual(st, 403)
        self.assertIn(b"already used", data)
        vector = VECTOR_A[3] + [("Authorization", VECTOR_A[5])]
        target = VECTOR_A[1] + "?" + VECTOR_A[2]
        st, _, data = self.send("GET", target, headers=vector)
        self.assertEqual(st, 403)
        self.assertIn(b"seconds away", data)
        self.srv.settings({"date_check": False})
        self.assertEqual(self.send("GET", "/echo", headers=hs)[0], 200)
        st, _, data = self.send("GET", target, headers=vector)
        self.assertEqual(st, 200, data)  # signed right: the workspace routes answer it
        self.srv.settings({"keys": {"NEW": ["S3", "T3"], "AKID": None}})
        self.assertEqual(self.send("GET", "/echo", ak="NEW", secret="S3", token="T3")[0], 200)
        self.assertEqual(self.send("GET", "/echo")[0], 403)


class RunTest(unittest.TestCase):
    def test_run_py_cloud(self):
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "run.py"), "cloud",
                              "--key", "AK:SE:TOK:EN", "--certs", os.path.join(TMP, "certs"),
                              "--no-date-check"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(p.stdout.close)
        self.addCleanup(p.wait, 10)
        self.addCleanup(p.stdin.close)
        info = json.loads(p.stdout.readline())
        self.assertEqual(info["kind"], "cloud")
        self.assertIsNotNone(info["tls_port"])
        c = http.client.HTTPConnection("127.0.0.1", info["port"], timeout=5)
        self.addCleanup(c.close)
        hs = sign(info["port"], "GET", "/array", ak="AK", secret="SE", token="TOK:EN")
        c.putrequest("GET", "/array", skip_host=True, skip_accept_encoding=True)
        for n, v in hs:
            c.putheader(n, v)
        c.endheaders()
        self.assertEqual(c.getresponse().status, 200)
        ctl = http.client.HTTPConnection("127.0.0.1", info["control_port"], timeout=5)
        self.addCleanup(ctl.close)
        ctl.request("POST", "/settings", json.dumps({"keys": {"AK": None}}))
        self.assertEqual(ctl.getresponse().read(), b'{"ok": true}')


# ------------------------------------------------------------ against the signer

PIECES = ["a", "Z", "0", "+", "*", "~", "%", "%7E", "=", "&", " ", "", "-_.", "é", "日本", "/",
          "?", "#", ";", ",", "%20"]


def rand_text(rng, n=6):
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, n)))


def rand_request(rng):
    method = rng.choice(["GET", "POST", "PUT", "DELETE", "PATCH"])
    path = rng.choice([None, "", "/"]) if rng.random() < 0.1 else "/" + rand_text(rng, 8)
    query = {}
    for _ in range(rng.randint(0, 5)):
        k = rand_text(rng, 4) or "k"
        query[k] = None if rng.random() < 0.15 else rand_text(rng)
    headers = {"host": "127.0.0.1:%d" % rng.randint(1, 65535)}
    for _ in range(rng.randint(0, 5)):
        name = rng.choice(["x-zmx-", "X-Zmx-", "x-ZMX-"]) + rng.choice(["a", "b", "meta", "v"])
        pad = " " * rng.randint(0, 2)
        headers[name] = None if rng.random() < 0.1 else pad + rand_text(rng) + pad
    if rng.random() < 0.5:
        headers["Content-Type"] = " application/json; charset=utf-8 "
    headers["user-agent"] = rand_text(rng)  # never signed
    body = rand_text(rng, 10).encode()
    headers["x-zmx-content-sha256"] = hashlib.sha256(body).hexdigest()
    return method, path, query, headers, body


def wire_query(query):
    return "&".join(urllib.parse.quote(k, safe="") + "=" + urllib.parse.quote(v or "", safe="")
                    for k, v in query.items())


class SignerAgreementTest(unittest.TestCase):
    def test_random_requests_agree_with_the_cpp_signer(self):
        tool = os.environ.get("ZMX3_SIGN_TOOL")
        if not tool:
            self.skipTest("ZMX3_SIGN_TOOL is not set: no zmx3_sign_tool target in this build")
        if not os.access(tool, os.X_OK):
            self.skipTest("%s is not built yet: cmake --build BUILD --target zmx3_sign_tool" % tool)
        rng = random.Random(int(os.environ.get("ZMX3_SEED", "20240102")))
        reqs = [rand_request(rng) for _ in range(300)]
        lines = []
        for method, path, query, headers, body in reqs:
            lines.append(json.dumps({
                "method": method, "path": path, "query": [[k, v] for k, v in query.items()],
                "headers": [[n, v] for n, v in headers.items()],
                "payload_hash": headers["x-zmx-content-sha256"], "ak": "AKID", "secret": "SECRET"},
                ensure_ascii=False))
        out = subprocess.run([tool], input=("\n".join(lines) + "\n\n").encode(),
                             stdout=subprocess.PIPE, timeout=60, check=True).stdout.decode()
        auths = out.split("\n")
        self.assertGreaterEqual(len(auths), len(reqs))
        keys = {"AKID": ("SECRET", "")}
        for i, (method, path, query, headers, body) in enumerate(reqs):
            received = [(n, v or "") for n, v in headers.items()] + [("Authorization", auths[i])]
            v = zmx3.verify(method, path or "", wire_query(query), received, body, keys)
            self.assertTrue(v.ok, "request %d %r: %s\n%s" % (i, lines[i], v.message,
                                                              v.canonical_request))
            # One changed byte anywhere that is signed is rejected.
            where = rng.choice(["path", "query", "header", "body"])
            if where == "path":
                bad = zmx3.verify(method, (path or "") + "x", wire_query(query), received, body,
                                  keys)
            elif where == "query":
                bad = zmx3.verify(method, path or "", wire_query(query) + "&zz=1", received, body,
                                  keys)
            elif where == "header":
                tampered = [(n, val + "x" if n == "host" else val) for n, val in received]
                bad = zmx3.verify(method, path or "", wire_query(query), tampered, body, keys)
            else:
                bad = zmx3.verify(method, path or "", wire_query(query), received, body + b"x",
                                  keys)
            self.assertFalse(bad.ok, "request %d tampered in %s still verifies" % (i, where))


if __name__ == "__main__":
    unittest.main()
