"""The fakes' own tests: what the network tests rely on them for."""

import base64
import http.client
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest

# Nothing is written into the source tree, however this is started.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import base  # noqa: E402
import certs  # noqa: E402
from proxy import ProxyServer  # noqa: E402
from socks5 import Socks5Server  # noqa: E402

CERTS = None
TMP = None


def setUpModule():
    global CERTS, TMP
    TMP = tempfile.mkdtemp(prefix="vok-fakes-")
    CERTS = certs.make(os.path.join(TMP, "certs"))


def tearDownModule():
    shutil.rmtree(TMP, True)


def dial(port, host="127.0.0.1", timeout=5):
    return socket.create_connection((host, port), timeout=timeout)


def read_all(sock, limit=1 << 20):
    out = b""
    while len(out) < limit:
        try:
            data = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not data:
            break
        out += data
    return out


def read_until(sock, n):
    out = b""
    while len(out) < n:
        data = sock.recv(n - len(out))
        if not data:
            break
        out += data
    return out


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.srv = base.Server().start()
        self.addCleanup(self.srv.stop)

    def conn(self):
        c = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=5)
        self.addCleanup(c.close)
        return c


class FramingTest(ServerCase):
    def test_keep_alive_reuses_one_connection(self):
        self.srv.script("*", [{"body": "x" * 10, "times": 0}])
        self.srv.script("GET /chunked", [{"body": "abcdef", "framing": "chunked", "chunk_size": 2}])
        c = self.conn()
        for path in ("/1", "/chunked", "/3"):
            c.request("GET", path)
            r = c.getresponse()
            self.assertEqual(r.read(), b"abcdef" if path == "/chunked" else b"x" * 10)
        self.assertEqual(self.srv.accepted(), 1)
        self.assertEqual({r.conn for r in self.srv.requests()}, {self.srv.requests()[0].conn})

    def test_http10_and_connection_close_end_the_connection(self):
        self.srv.script("*", [{"body": "ok", "times": 0}])
        for req in (b"GET / HTTP/1.0\r\n\r\n", b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n"):
            s = dial(self.srv.port)
            s.sendall(req)
            self.assertTrue(read_all(s).endswith(b"\r\n\r\nok"))
            s.close()

    def test_raw_target_headers_and_bodies_recorded_as_sent(self):
        s = dial(self.srv.port)
        s.sendall(b"GET //a//b/../c?x=1&y HTTP/1.1\r\nhost: 127.0.0.1:1\r\nX-Mixed-Case:  v w \r\n"
                  b"x-mixed-case: 2\r\n\r\n"
                  b"POST /p? HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                  b"PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                  b"2\r\nhe\r\n3;ext=1\r\nllo\r\n0\r\nX-T: t\r\n\r\n")
        n = 0
        deadline = time.monotonic() + 5
        while len(self.srv.requests()) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
            n += 1
        a, b, c = [r.to_json() for r in self.srv.requests()]
        self.assertEqual(a["target"], "//a//b/../c?x=1&y")
        self.assertEqual(a["path"], "//a//b/../c")
        self.assertEqual(a["query"], "x=1&y")
        self.assertEqual(a["headers"], [["host", "127.0.0.1:1"], ["X-Mixed-Case", "v w"],
                                        ["x-mixed-case", "2"]])
        self.assertEqual(b["target"], "/p?")
        self.assertEqual(b["query"], "")
        self.assertEqual(b["body"], "abc")
        self.assertEqual((c["body"], c["chunked"], c["trailers"]), ("hello", True, [["X-T", "t"]]))
        self.assertEqual(base64.b64decode(c["body_b64"]), b"hello")
        s.close()

    def test_answer_bytes(self):
        cases = [
            ({"status": 200, "reason": None, "body": "a"}, b"HTTP/1.1 200\r\nContent-Length: 1\r\n\r\na"),
            ({"status": 200, "reason": "", "body": "a"}, b"HTTP/1.1 200 \r\nContent-Length: 1\r\n\r\na"),
            ({"status": 418, "reason": "Teapot Here"}, b"HTTP/1.1 418 Teapot Here\r\nContent-Length: 0\r\n\r\n"),
            ({"status": 204}, b"HTTP/1.1 204 No Content\r\n\r\n"),
            ({"headers": [["X-A", "a"], ["X-A", "b"]], "body": "z"},
             b"HTTP/1.1 200 OK\r\nX-A: a\r\nX-A: b\r\nContent-Length: 1\r\n\r\nz"),
            ({"body": "hello", "framing": "chunked", "chunk_size": 3, "trailers": [["X-T", "1"]]},
             b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\nX-T: 1\r\n\r\n"),
            ({"informational": [{"status": 100}, {"status": 103, "headers": [["Link", "</s>"]]}], "body": "b"},
             b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
             b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"),
            ({"headers": [["Content-Length", "1"]], "body": "q"}, b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nq"),
            ({"auto_headers": False, "body": "raw", "framing": "close"}, b"HTTP/1.1 200 OK\r\n\r\nraw"),
            ({"body_size": 30}, b"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n"
             b"abcdefghijklmnopqrstuvwxyzabcd"),
        ]
        for answer, want in cases:
            with self.subTest(answer=answer):
                self.srv.script("GET /x", [answer])
                s = dial(self.srv.port)
                s.sendall(b"GET /x HTTP/1.1\r\nHost: h\r\n\r\n")
                self.assertEqual(read_until(s, len(want)), want)
                s.close()

    def test_head_gets_length_but_no_body(self):
        self.srv.script("*", [{"body": "hello"}, {"body": "next"}])
        s = dial(self.srv.port)
        s.sendall(b"HEAD / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n")
        want = (b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"
                b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext")
        self.assertEqual(read_until(s, len(want)), want)
        s.close()

    def test_expect_continue_gets_100_before_the_body(self):
        self.srv.script("*", [{"body": "done"}])
        s = dial(self.srv.port)
        s.sendall(b"PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n")
        self.assertEqual(read_until(s, 25), b"HTTP/1.1 100 Continue\r\n\r\n")
        s.sendall(b"ok")
        want = b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"
        self.assertEqual(read_until(s, len(want)), want)
        self.assertEqual(self.srv.requests()[0].body, b"ok")
        s.close()


class LifecycleTest(unittest.TestCase):
    def test_same_port_on_ipv6_loopback(self):
        srv = base.Server(ipv6=True).start()
        self.addCleanup(srv.stop)
        if not srv.has_ipv6("http"):
            self.skipTest("::1 cannot be bound here")
        srv.script("*", [{"body": "six", "times": 0}])
        s = dial(srv.port, host="::1")
        s.sendall(b"GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n")
        self.assertTrue(read_until(s, 41).endswith(b"six"))
        s.close()

    def test_stop_cuts_a_stalled_answer_short(self):
        srv = base.Server().start()
        srv.script("*", [{"delay_ms": 20000}])
        s = dial(srv.port)
        s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        time.sleep(0.1)
        t = time.monotonic()
        srv.stop()
        self.assertEqual(read_all(s), b"")
        self.assertLess(time.monotonic() - t, 3)
        s.close()
        with self.assertRaises(OSError):
            dial(srv.port, timeout=1)


class ScriptTest(ServerCase):
    def test_routes_times_and_precedence(self):
        self.srv.script("*", [{"status": 500, "times": 0}])
        self.srv.script("/a", [{"status": 201}])
        self.srv.script("GET /a", [{"status": 202, "times": 2}])
        self.srv.script("/api/*", [{"status": 203, "times": 0}])
        self.srv.script("GET /q?x=1", [{"status": 204}])
        self.srv.route("GET", "/handled", lambda req: {"status": 205})
        self.srv.route("GET", "/skip", lambda req: None)
        c = self.conn()
        got = []
        for m, p in [("GET", "/a"), ("GET", "/a"), ("GET", "/a"), ("POST", "/a"), ("GET", "/api/v1"),
                     ("GET", "/q?x=1"), ("GET", "/q?x=2"), ("GET", "/handled"), ("GET", "/skip")]:
            c.request(m, p)
            r = c.getresponse()
            r.read()
            got.append(r.status)
        self.assertEqual(got, [202, 202, 201, 500, 203, 204, 500, 500, 500])
        self.srv.reset()
        c.request("GET", "/handled")
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 205, "a route answers once no script does")
        c.request("GET", "/skip")
        r = c.getresponse()
        self.assertEqual((r.status, r.read()), (404, b"no route for GET /skip\n"))

    def test_unknown_answer_key_is_refused(self):
        with self.assertRaises(ValueError):
            self.srv.script("*", [{"stauts": 200}])
        with self.assertRaises(ValueError):
            self.srv.script("*", [{"cut": "sometimes"}])

    def test_route_failure_is_a_500_naming_it(self):
        self.srv.route("GET", "/boom", lambda req: 1 / 0)
        c = self.conn()
        c.request("GET", "/boom")
        r = c.getresponse()
        self.assertEqual(r.status, 500)
        self.assertIn(b"ZeroDivisionError", r.read())


class FaultTest(ServerCase):
    def get(self, timeout=5):
        s = dial(self.srv.port, timeout=timeout)
        self.addCleanup(s.close)
        s.sendall(b"GET /f HTTP/1.1\r\nHost: h\r\n\r\n")
        return s

    def test_stall_before_headers(self):
        self.srv.script("/f", [{"delay_ms": 300, "body": "x"}])
        t = time.monotonic()
        s = self.get()
        first = s.recv(1)
        self.assertGreaterEqual(time.monotonic() - t, 0.29)
        self.assertEqual(first, b"H")

    def test_stall_inside_body(self):
        self.srv.script("/f", [{"body": "0123456789", "stall_body_ms": 300, "stall_at": 4}])
        s = self.get()
        head = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"
        self.assertEqual(read_until(s, len(head) + 4), head + b"0123")
        t = time.monotonic()
        self.assertEqual(read_until(s, 6), b"456789")
        self.assertGreaterEqual(time.monotonic() - t, 0.25)

    def test_cuts(self):
        head = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"
        for cut, reset, want in [("before_headers", False, b""), ("mid_head", False, head[:len(head) // 2]),
                                 ("after_headers", False, head), ("mid_body", False, head + b"01234"),
                                 ("mid_body", True, None)]:
            with self.subTest(cut=cut, reset=reset):
                self.srv.script("/f", [{"body": "0123456789", "cut": cut, "reset": reset}])
                s = self.get()
                if reset:
                    with self.assertRaises(ConnectionResetError):
                        while s.recv(65536):
                            pass
                else:
                    self.assertEqual(read_all(s), want)

    def test_trickle(self):
        self.srv.script("/f", [{"body": "abcdef", "trickle": {"bytes": 2, "interval_ms": 100}}])
        t = time.monotonic()
        out = read_all(self.get())
        self.assertTrue(out.endswith(b"\r\n\r\nabcdef"))
        self.assertGreaterEqual(time.monotonic() - t, 0.19)

    def test_close_after_answer_without_saying_so(self):
        self.srv.script("/f", [{"body": "a", "close_after_ms": 0}])
        out = read_all(self.get())
        self.assertEqual(out, b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na")

    def test_idle_close_serves_a_request_that_comes_in_time(self):
        self.srv.script("/f", [{"body": "a", "close_after_ms": 300, "times": 0}])
        s = self.get()
        one = b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"
        self.assertEqual(read_until(s, len(one)), one)
        s.sendall(b"GET /f HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(read_until(s, len(one)), one)
        t = time.monotonic()
        self.assertEqual(read_all(s), b"", "closed once idle")
        self.assertGreaterEqual(time.monotonic() - t, 0.25)
        self.assertEqual(self.srv.accepted(), 1)

    def test_large_generated_body_streams(self):
        size = 64 << 20
        self.srv.script("/f", [{"body_size": size, "framing": "chunked", "chunk_size": 1 << 20}])
        c = self.conn()
        c.request("GET", "/f")
        r = c.getresponse()
        total = 0
        first = r.read(26)
        total += len(first)
        while True:
            data = r.read(1 << 20)
            if not data:
                break
            total += len(data)
        self.assertEqual((first, total), (base.PATTERN, size))

    def test_never_accept_times_out(self):
        with base.NeverAccept() as na:
            t = time.monotonic()
            with self.assertRaises((socket.timeout, TimeoutError)):
                socket.create_connection(("127.0.0.1", na.port), timeout=0.3)
            self.assertLess(time.monotonic() - t, 2)


class TlsTest(unittest.TestCase):
    def serve(self, mode="ca", client_auth=None):
        srv = base.Server(tls=certs.server_context(CERTS, mode, client_auth)).start()
        self.addCleanup(srv.stop)
        srv.script("*", [{"body": "secure", "times": 0}])
        return srv

    def fetch(self, srv, ctx, host="localhost"):
        c = http.client.HTTPSConnection(host, srv.tls_port, timeout=5, context=ctx)
        self.addCleanup(c.close)
        c.request("GET", "/t")
        return c.getresponse().read()

    def test_leaves(self):
        trust_ca = certs.client_context(CERTS)
        trust_self = ssl.create_default_context(cafile=CERTS.self_signed)
        no_verify = certs.client_context(CERTS, verify=False)
        cases = [
            ("ca", trust_ca, "localhost", True),
            ("ca", trust_ca, "127.0.0.1", True),
            ("self-signed", trust_ca, "localhost", False),
            ("self-signed", trust_self, "localhost", True),
            ("self-signed", no_verify, "localhost", True),
            ("wrong-name", trust_ca, "localhost", False),
            ("wrong-name", trust_ca, "127.0.0.1", False),
            ("wrong-name", no_verify, "localhost", True),
        ]
        for mode, ctx, host, ok in cases:
            with self.subTest(mode=mode, host=host, ok=ok):
                srv = self.serve(mode)
                if ok:
                    self.assertEqual(self.fetch(srv, ctx, host), b"secure")
                else:
                    with self.assertRaises(ssl.SSLCertVerificationError):
                        self.fetch(srv, ctx, host)

    def test_wrong_name_chain_is_valid(self):
        ctx = certs.client_context(CERTS)
        ctx.check_hostname = False
        self.assertEqual(self.fetch(self.serve("wrong-name"), ctx), b"secure")

    def test_sni_recorded_only_for_names(self):
        srv = self.serve()
        self.fetch(srv, certs.client_context(CERTS), "localhost")
        self.fetch(srv, certs.client_context(CERTS), "127.0.0.1")
        self.assertEqual([(r.tls, r.sni) for r in srv.requests()], [(True, "localhost"), (True, None)])

    def test_client_certificate_required(self):
        srv = self.serve(client_auth="required")
        self.assertEqual(self.fetch(srv, certs.client_context(CERTS, client_cert=True)), b"secure")
        with self.assertRaises((ssl.SSLError, ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected)):
            self.fetch(srv, certs.client_context(CERTS))
        wrong = certs.client_context(CERTS)
        wrong.load_cert_chain(CERTS.server, CERTS.server_key)  # not from the client CA
        with self.assertRaises((ssl.SSLError, ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected)):
            self.fetch(srv, wrong)
        self.assertEqual(len(srv.requests()), 1)
        self.assertIsNotNone(srv.connections_json()["connections"][1]["tls_error"])

    def test_client_key_forms_load(self):
        for key in (CERTS.client_key, CERTS.client_rsa_key):
            ssl.create_default_context().load_cert_chain(CERTS.client_chain, key)
        with open(CERTS.client_rsa_key) as f:
            self.assertIn("BEGIN RSA PRIVATE KEY", f.read())


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class ProxyTest(unittest.TestCase):
    def setUp(self):
        self.origin = base.Server(tls=certs.server_context(CERTS)).start()
        self.addCleanup(self.origin.stop)
        self.origin.script("*", [{"body": "from origin", "headers": [["X-O", "1"]], "times": 0}])
        self.proxy = ProxyServer(auth=("u", "p:w")).start()
        self.addCleanup(self.proxy.stop)

    def test_absolute_form_forwarded_without_proxy_credentials(self):
        c = http.client.HTTPConnection("127.0.0.1", self.proxy.port, timeout=5)
        self.addCleanup(c.close)
        target = "http://127.0.0.1:%d//x?a=1" % self.origin.port
        c.request("POST", target, body=b"payload", headers={"Proxy-Authorization": basic("u", "p:w")})
        r = c.getresponse()
        self.assertEqual((r.status, r.getheader("X-O"), r.read()), (200, "1", b"from origin"))
        c.request("GET", target, headers={"Proxy-Authorization": basic("u", "p:w")})
        r = c.getresponse()
        r.read()
        p = self.proxy.requests_json()
        self.assertEqual((p[0]["kind"], p[0]["target"], p[0]["authorized"], p[0]["status"]),
                         ("forward", target, True, 200))
        o = self.origin.requests()[0]
        self.assertEqual((o.target, o.body), ("//x?a=1", b"payload"))
        self.assertIsNone(o.header("Proxy-Authorization"))
        self.assertEqual(self.origin.accepted(), 1, "the proxy keeps its upstream connection")

    def test_407_without_or_with_wrong_credentials_and_always(self):
        for headers in ({}, {"Proxy-Authorization": basic("u", "bad")}):
            with self.subTest(headers=headers):
                c = http.client.HTTPConnection("127.0.0.1", self.proxy.port, timeout=5)
                c.request("GET", "http://127.0.0.1:%d/" % self.origin.port, headers=headers)
                r = c.getresponse()
                self.assertEqual(r.status, 407)
                self.assertIn("Basic", r.getheader("Proxy-Authenticate"))
                c.close()
        self.proxy.settings({"always_407": True})
        c = http.client.HTTPConnection("127.0.0.1", self.proxy.port, timeout=5)
        c.set_tunnel("127.0.0.1", self.origin.tls_port, headers={"Proxy-Authorization": basic("u", "p:w")})
        with self.assertRaisesRegex(OSError, "407"):
            c.connect()
        c.close()
        self.assertEqual(self.origin.requests(), [])

    def test_connect_tunnel_keeps_credentials_outside(self):
        c = http.client.HTTPSConnection("127.0.0.1", self.proxy.port, timeout=5,
                                        context=certs.client_context(CERTS))
        self.addCleanup(c.close)
        c.set_tunnel("localhost", self.origin.tls_port, headers={"Proxy-Authorization": basic("u", "p:w")})
        for _ in range(2):
            c.request("GET", "/in")
            self.assertEqual(c.getresponse().read(), b"from origin")
        p = self.proxy.requests_json()
        self.assertEqual(len(p), 1)
        self.assertEqual(p[0]["request_line"], "CONNECT localhost:%d HTTP/1.0" % self.origin.tls_port)
        self.assertIn(["Proxy-Authorization", basic("u", "p:w")], p[0]["headers"])
        self.assertGreater(p[0]["tunnel"]["up_bytes"], 0)
        self.assertEqual([r.sni for r in self.origin.requests()], ["localhost", "localhost"])
        for r in self.origin.requests():
            self.assertIsNone(r.header("Proxy-Authorization"))

    def test_tunnel_handler_is_where_tls_termination_plugs_in(self):
        inner = base.Server(http=False)
        inner.script("*", [{"body": "intercepted", "times": 0}])
        ctx = certs.server_context(CERTS)

        def terminate(proxy, conn, reader, host, port, entry):
            conn.sock = ctx.wrap_socket(conn.sock, server_side=True)
            conn.tls = True
            inner.serve(conn)

        self.proxy.tunnel_handler = terminate
        c = http.client.HTTPSConnection("127.0.0.1", self.proxy.port, timeout=5,
                                        context=certs.client_context(CERTS))
        self.addCleanup(c.close)
        c.set_tunnel("localhost", 9, headers={"Proxy-Authorization": basic("u", "p:w")})
        c.request("GET", "/in")
        self.assertEqual(c.getresponse().read(), b"intercepted")
        self.assertEqual([(r.target, r.tls) for r in inner.requests()], [("/in", True)])
        self.assertEqual(self.origin.requests(), [])

    def test_plain_tunnel_records_what_went_through(self):
        self.proxy.auth = None
        s = dial(self.proxy.port)
        self.addCleanup(s.close)
        s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\nGET /t HTTP/1.1\r\nHost: x\r\n\r\n"
                  % (self.origin.port, self.origin.port))
        want = b"HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n"
        self.assertEqual(read_until(s, len(want))[:len(want)], want)
        s.close()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not self.proxy.requests_json()[0]["tunnel"]["up_b64"]:
            time.sleep(0.01)
        up = base64.b64decode(self.proxy.requests_json()[0]["tunnel"]["up_b64"])
        self.assertEqual(up, b"GET /t HTTP/1.1\r\nHost: x\r\n\r\n")

    def test_scripted_connect_head_early_bytes_trickle_and_cut(self):
        self.proxy.auth = None
        head = b"HTTP/1.1 200 OK\r\n\r\n"
        for answer, want in [
                ({"early_b64": base64.b64encode(b"first").decode()}, head + b"first"),
                ({"trickle_head": True, "trickle": {"bytes": 4, "interval_ms": 30}, "early_b64": "QQ=="},
                 head + b"A"),
                ({"cut": "mid_head", "cut_at": 5}, head[:5]),
                ({"status": 407, "cut": "mid_head", "cut_at": 12}, b"HTTP/1.1 407")]:
            with self.subTest(answer=answer):
                self.proxy.script("CONNECT *", [dict({"auto_headers": False, "reason": "OK"}, **answer)])
                s = dial(self.proxy.port)
                s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\n\r\n" % self.origin.port)
                t = time.monotonic()
                got = read_until(s, len(want))
                self.assertEqual(got, want)
                if "trickle" in answer:
                    self.assertGreaterEqual(time.monotonic() - t, 0.1)
                if "cut" in answer:
                    self.assertEqual(s.recv(1), b"")
                s.close()

    def test_scripted_connect_failure_and_non_loopback(self):
        self.proxy.auth = None
        self.proxy.script("CONNECT *", [{"status": 403, "reason": "Nope", "body": "no"}])
        for target, want in [("127.0.0.1:1", b"HTTP/1.1 403 Nope\r\n"), ("192.0.2.1:443", b"HTTP/1.1 502 "),
                             ("127.0.0.1:1", b"HTTP/1.1 502 ")]:
            with self.subTest(target=target):
                s = dial(self.proxy.port)
                s.sendall(b"CONNECT %s HTTP/1.1\r\n\r\n" % target.encode())
                self.assertEqual(read_until(s, len(want))[:len(want)], want)
                s.close()


def socks_connect(port, host, dport, methods=(0,), auth=None, atyp=None):
    """A minimal SOCKS5 client; returns (socket, method, auth status, reply, bound)."""
    s = dial(port)
    s.sendall(bytes([5, len(methods), *methods]))
    ver, method = read_until(s, 2)
    status = None
    if method == 2:
        user, password = (x.encode() for x in auth)
        s.sendall(bytes([1, len(user)]) + user + bytes([len(password)]) + password)
        status = read_until(s, 2)[1]
        if status != 0:
            return s, method, status, None, None
    if method == 0xFF:
        return s, method, status, None, None
    if atyp == 1:
        addr = bytes([1]) + socket.inet_aton(host)
    else:
        addr = bytes([3, len(host)]) + host.encode()
    s.sendall(bytes([5, 1, 0]) + addr + struct.pack(">H", dport))
    _, rep, _, batyp = read_until(s, 4)
    if batyp == 1:
        bound = socket.inet_ntoa(read_until(s, 4))
    elif batyp == 4:
        bound = socket.inet_ntop(socket.AF_INET6, read_until(s, 16))
    else:
        bound = read_until(s, read_until(s, 1)[0]).decode()
    read_until(s, 2)
    return s, method, status, rep, bound


class Socks5Test(unittest.TestCase):
    def setUp(self):
        self.origin = base.Server().start()
        self.addCleanup(self.origin.stop)
        self.origin.script("*", [{"body": "via socks", "times": 0}])

    def socks(self, users=None):
        srv = Socks5Server(users=users).start()
        self.addCleanup(srv.stop)
        return srv

    def fetch_through(self, s):
        s.sendall(b"GET /s HTTP/1.1\r\nHost: o\r\nConnection: close\r\n\r\n")
        return read_all(s)

    def test_no_auth_domain_and_ipv4(self):
        srv = self.socks()
        for host, atyp in (("localhost", 3), ("127.0.0.1", 1)):
            s, method, _, rep, _ = socks_connect(srv.port, host, self.origin.port, atyp=atyp)
            self.assertEqual((method, rep), (0, 0))
            self.assertTrue(self.fetch_through(s).endswith(b"via socks"))
            s.close()
        recs = srv.requests_json()
        self.assertEqual([(r["request"]["atyp"], r["request"]["host"]) for r in recs],
                         [(3, "localhost"), (1, "127.0.0.1")])
        self.assertEqual(recs[0]["auth"], None)

    def test_user_password(self):
        srv = self.socks({"u": "pw"})
        s, method, status, rep, _ = socks_connect(srv.port, "localhost", self.origin.port, (0, 2), ("u", "pw"))
        self.assertEqual((method, status, rep), (2, 0, 0))
        self.assertTrue(self.fetch_through(s).endswith(b"via socks"))
        s.close()
        s, _, status, _, _ = socks_connect(srv.port, "localhost", self.origin.port, (2,), ("u", "bad"))
        self.assertEqual(status, 1)
        s.close()
        s, method, _, _, _ = socks_connect(srv.port, "localhost", self.origin.port, (0,))
        self.assertEqual(method, 0xFF, "no-auth offered only, credentials wanted")
        s.close()
        recs = srv.requests_json()
        self.assertEqual(recs[0]["greeting"], {"version": 5, "methods": [0, 2]})
        self.assertEqual(recs[0]["auth"], {"version": 1, "user": "u", "password": "pw", "ok": True})
        self.assertFalse(recs[1]["auth"]["ok"])

    def test_failure_replies(self):
        srv = self.socks()
        srv.script("CONNECT *", [{"reply": 5, "bind": {"atyp": 3, "host": "bound.example", "port": 9}}])
        s, _, _, rep, bound = socks_connect(srv.port, "localhost", self.origin.port)
        self.assertEqual((rep, bound), (5, "bound.example"))
        s.close()
        s, _, _, rep, _ = socks_connect(srv.port, "192.0.2.1", 80, atyp=1)
        self.assertEqual(rep, 2, "never leaves loopback")
        s.close()
        s, _, _, rep, _ = socks_connect(srv.port, "127.0.0.1", 1, atyp=1)
        self.assertEqual(rep, 5)
        s.close()
        self.assertEqual([r["reply"] for r in srv.requests_json()], [5, 2, 5])

    def test_reply_with_early_bytes_and_trickled(self):
        srv = self.socks()
        srv.script("CONNECT *", [{"early_b64": base64.b64encode(b"first").decode()},
                                 {"trickle_head": True, "trickle": {"bytes": 1, "interval_ms": 5}}])
        s, _, _, rep, _ = socks_connect(srv.port, "127.0.0.1", self.origin.port, atyp=1)
        self.assertEqual((rep, read_until(s, 5)), (0, b"first"))
        self.assertTrue(self.fetch_through(s).endswith(b"via socks"))
        s.close()
        s, _, _, rep, _ = socks_connect(srv.port, "127.0.0.1", self.origin.port, atyp=1)
        self.assertEqual(rep, 0)
        self.assertTrue(self.fetch_through(s).endswith(b"via socks"))
        s.close()


class RunTest(unittest.TestCase):
    """run.py out of process, through its control port."""

    def start(self, *args):
        p = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "run.py"), *args],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        def stop():
            if p.poll() is None:
                p.kill()
            p.wait(5)
            p.stdin.close()
            p.stdout.close()
        self.addCleanup(stop)
        info = json.loads(p.stdout.readline())
        return p, info

    def control(self, info, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", info["control_port"], timeout=5)
        c.request(method, path, body=None if body is None else json.dumps(body))
        r = c.getresponse()
        out = (r.status, json.loads(r.read()))
        c.close()
        return out

    def test_server_control_protocol(self):
        p, info = self.start("server", "--certs", os.path.join(TMP, "certs"), "--tls", "ca")
        self.assertEqual(info["kind"], "server")
        self.assertEqual(info["certs"]["ca"], CERTS.ca)
        self.assertEqual(self.control(info, "POST", "/script",
                                      {"route": "GET /a", "answers": [{"status": 202, "body": "A"}]}),
                         (200, {"ok": True}))
        self.assertEqual(self.control(info, "POST", "/script", {"default": {"status": 203}})[0], 200)
        status, err = self.control(info, "POST", "/script", {"route": "*", "answers": [{"bogus": 1}]})
        self.assertEqual(status, 400)
        self.assertIn("bogus", err["error"])
        c = http.client.HTTPConnection("127.0.0.1", info["port"], timeout=5)
        got = []
        for path in ("/a", "/a", "/b"):
            c.request("GET", path)
            r = c.getresponse()
            r.read()
            got.append(r.status)
        c.close()
        self.assertEqual(got, [202, 203, 203])
        _, recs = self.control(info, "GET", "/requests")
        self.assertEqual([r["target"] for r in recs["requests"]], ["/a", "/a", "/b"])
        self.assertEqual(self.control(info, "GET", "/connections")[1]["accepted"], 1)
        self.control(info, "POST", "/reset", {})
        self.assertEqual(self.control(info, "GET", "/requests")[1], {"requests": []})
        self.assertEqual(self.control(info, "GET", "/connections")[1]["accepted"], 0)
        p.stdin.close()
        self.assertEqual(p.wait(5), 0)

    def test_proxy_and_socks_settings_and_sigterm(self):
        p, info = self.start("proxy", "--always-407")
        self.assertEqual(self.control(info, "POST", "/settings", {"always_407": False, "auth": None})[0], 200)
        p.terminate()
        self.assertEqual(p.wait(5), 0)
        p, info = self.start("socks5", "--user", "u", "--password", "p")
        self.assertEqual(self.control(info, "POST", "/settings", {"users": {"a": "b"}})[0], 200)
        s, method, status, _, _ = socks_connect(info["port"], "localhost", 1, (2,), ("a", "b"))
        self.assertEqual((method, status), (2, 0))
        s.close()

    def test_blackhole(self):
        _, info = self.start("blackhole")
        with self.assertRaises((socket.timeout, TimeoutError)):
            socket.create_connection(("127.0.0.1", info["port"]), timeout=0.3)


if __name__ == "__main__":
    unittest.main()
