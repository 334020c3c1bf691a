"""`vok nbk instance proxy start|stop|list` as processes: a background proxy
started under captured output, traffic through its loopback port reaching
the gateway, event streams passed on piece by piece, the registry through
list and stop, and the refusals.

The background proxy dials the gateway by its built-in host name with no
proxy taken from the environment, so this module runs in a mount and
network namespace of its own: a hosts file of its own names the gateway
127.0.0.1, where the gateway fake listens on port 443 with a test-CA leaf
for that name. Where such namespaces are refused, the module is skipped."""

import ctypes
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cloud_fixture
import nbk_fixture
from mcp_fixture import GATEWAY_HOST, INSTANCE, REGION

sys.path.insert(0, os.path.join(cloud_fixture.ROOT, "tests", "fakes"))
import base  # noqa: E402
import certs  # noqa: E402
import mcp  # noqa: E402

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000

_hosts_dir = None


def _enter_own_namespace():
    """A mount and network namespace with loopback up and /etc/hosts naming
    the gateway 127.0.0.1; the reason it could not be made, or None."""
    global _hosts_dir
    if threading.active_count() != 1:
        return "the test process already runs threads"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS | CLONE_NEWNET) != 0:
        return "unshare: " + os.strerror(ctypes.get_errno())
    _hosts_dir = tempfile.mkdtemp(prefix="vok-e2e-hosts-")
    hosts = os.path.join(_hosts_dir, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n127.0.0.1 %s\n" % GATEWAY_HOST)
    for argv in (["mount", "--make-rprivate", "/"], ["ip", "link", "set", "lo", "up"],
                 ["mount", "--bind", hosts, "/etc/hosts"]):
        r = subprocess.run(argv, capture_output=True, text=True)
        if r.returncode != 0:
            return "%s: %s" % (" ".join(argv), r.stderr.strip())
    return None


def setUpModule():
    why = _enter_own_namespace()
    if why:
        raise unittest.SkipTest("no mount and network namespace of its own here (%s)" % why)


def tearDownModule():
    if _hosts_dir:
        # The bind mount keeps its file; the namespace goes with the process.
        shutil.rmtree(_hosts_dir, True)


class Gateway(mcp.ToolService):
    """The gateway fake on 127.0.0.1:443 with a leaf for the gateway names."""

    def __init__(self, made):
        super().__init__("gateway", http=False)
        cert, key = certs.named_leaf(made, "gateway-443", ["*.%s.%s" % (REGION, mcp.GATEWAY_DOMAIN)])
        ctx = base.ssl.SSLContext(base.ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        base._note_sni(ctx)
        s = base._bind(base.LOOPBACK, 443)
        self.listeners["https"] = [s]
        self.threads.append(threading.Thread(target=self._accept_loop, args=(s, "https", ctx), daemon=True))
        self.tls_port = 443


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, request, until=None, timeout=10):
    """Sends raw bytes to the proxy; the answer until the connection closes
    (or `until` occurs), with the time each piece arrived."""
    pieces = []
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        start = time.monotonic()
        s.sendall(request)
        got = b""
        while until is None or until not in got:
            data = s.recv(65536)
            if not data:
                break
            got += data
            pieces.append((time.monotonic() - start, got))
    return got, pieces


def post(port, body, headers=()):
    head = ["POST /mcp HTTP/1.1", "Host: localhost:%d" % port, "Content-Type: application/json",
            "Content-Length: %d" % len(body), "Connection: close", *headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


class ProxyProcessTest(nbk_fixture.NbkTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.gw = Gateway(certs.make(cls.certs_dir)).start()

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.gw.reset()
        self.port = free_port()

    def p(self, *args, timeout=60, **extra):
        env = self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION=REGION, SSL_CERT_FILE=self.ca, **extra)
        return self.vok("nbk", "instance", "proxy", *args, env=env, timeout=timeout)

    def use(self):
        r = self.n("use", INSTANCE)
        self.assertEqual(r.code, 0, r)

    def start_background(self, *args, timeout=30, **extra):
        t0 = time.monotonic()
        r = self.p("start", "-d", "--port", str(self.port), "-o", "json", *args, timeout=timeout, **extra)
        took = time.monotonic() - t0
        if r.code == 0:
            rec = json.loads(r.out)
            self.addCleanup(self.kill_quietly, rec["pid"])
            return r, rec, took
        return r, None, took

    @staticmethod
    def kill_quietly(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

    def registry(self):
        with open(os.path.join(self.config_dir, "proxy.json")) as f:
            return json.load(f)

    @staticmethod
    def gone(pid, within=10):
        """Whether the process ended (a zombie counts: nobody may reap it)."""
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                        return True
            except OSError:
                return True
            time.sleep(0.05)
        return False

    def test_background_proxy_forwards_streams_lists_and_stops(self):
        self.use()
        r, rec, took = self.start_background()
        self.assertEqual(r.code, 0, r)
        self.assertLess(took, 20)
        log = os.path.join(self.config_dir, "logs", "proxy-%s.log" % INSTANCE)
        self.assertEqual(list(rec), ["action", "instance_id", "log", "pid", "port", "region", "url"])
        self.assertEqual(rec, {"action": "started", "instance_id": INSTANCE, "log": log, "pid": rec["pid"],
                               "port": self.port, "region": REGION,
                               "url": "http://localhost:%d/mcp" % self.port})
        self.assertEqual(r.err, "")
        with open("/proc/%d/cmdline" % rec["pid"], "rb") as f:
            argv = f.read().split(b"\0")[1:-1]
        self.assertEqual([a.decode() for a in argv],
                         ["nbk", "instance", "proxy", "start", INSTANCE, "--port", str(self.port), "--__serve",
                          "--region", REGION, "--profile", "default"])
        fds = "/proc/%d/fd/" % rec["pid"]
        self.assertEqual([os.readlink(fds + n) for n in ("0", "1", "2")], ["/dev/null", log, log])

        # A call through the loopback port carries the gateway's header and
        # none of the client's own credentials.
        call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                           "params": {"name": "shell_exec", "arguments": {"cmd": "pwd"}}}).encode()
        got, _ = exchange(self.port, post(self.port, call, ["Authorization: Bearer client-secret",
                                                            "Cookie: sid=client-cookie", "Mcp-Session-Id: m-7"]))
        self.assertTrue(got.startswith(b"HTTP/1.1 200 "), got)
        self.assertIn(b"ran: pwd", got)
        rec_up = [x for x in self.gw.requests_json() if x.get("kind") == "http"][-1]
        self.assertEqual(rec_up["sni"], GATEWAY_HOST)
        names = {n.lower(): v for n, v in rec_up["headers"]}
        self.assertTrue(names[mcp.GATEWAY_HEADER].startswith("gt-"), names)
        self.assertEqual(names["mcp-session-id"], "m-7")
        self.assertNotIn("authorization", names)
        self.assertNotIn("cookie", names)
        self.assertNotIn(b"client-secret", json.dumps(rec_up).encode())

        # An event stream: event 1 reaches the client while the gateway still
        # holds event 2 back.
        first, second = "event: a\ndata: 1\n\n", "event: b\ndata: 2\n\n"
        self.gw.script("POST /mcp", [{"status": 200, "headers": [["Content-Type", "text/event-stream"]],
                                      "body": first + second, "framing": "chunked",
                                      "stall_at": len(first), "stall_body_ms": 2000}])
        got, pieces = exchange(self.port, post(self.port, b"{}"), until=b"data: 2")
        at_first = next(t for t, text in pieces if b"data: 1" in text)
        at_second = next(t for t, text in pieces if b"data: 2" in text)
        self.assertLess(at_first, 1.5, pieces)
        self.assertGreater(at_second - at_first, 1.0, pieces)

        # list shows it; stop ends it and empties the registry.
        r = self.p("list", "-o", "json")
        self.assertEqual(r.code, 0, r)
        rows = json.loads(r.out)
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(list(rows[0]), ["instance_id", "pid", "port", "started_at", "status"])
        self.assertEqual({k: rows[0][k] for k in ("instance_id", "pid", "port", "status")},
                         {"instance_id": INSTANCE, "pid": rec["pid"], "port": self.port, "status": "running"})
        self.assertRegex(rows[0]["started_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

        r = self.p("stop", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"action": "stopped", "instance_id": INSTANCE})
        self.assertTrue(self.gone(rec["pid"]))
        self.assertEqual(self.registry(), {"proxies": []})
        with open(log) as f:
            text = f.read()
        self.assertRegex(text, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ proxy for %s listening on 127\.0\.0\.1:%d\n"
                         % (INSTANCE, self.port))
        self.assertIn(" shutting down\n", text)

        r = self.p("stop", INSTANCE, "-o", "json")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.json_err(), {"error": "ResourceNotFound",
                                        "message": "no running proxy found for instance " + INSTANCE,
                                        "hint": "List proxies with 'vok nbk instance proxy list'."})

    def test_a_background_proxy_keeps_its_memory_to_itself(self):
        # Everything runs without the right to trace whatever it likes, as a
        # user's processes do; then only what the proxy chose keeps out a
        # process of its own user.
        bare = ["setpriv", "--bounding-set=-sys_ptrace"]
        env = self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION=REGION, SSL_CERT_FILE=self.ca)

        def proxy(*args):
            return self.run_cmd(bare + [harness_vok(), "nbk", "instance", "proxy", *args, "-o", "json"], env=env)

        def readable(pid):
            """What of the process's memory another process may open: its
            program file and the memory itself."""
            probe = ("import sys\nfor n in ('exe', 'mem'):\n"
                     "    try:\n        open('/proc/%s/' + n, 'rb').close(); print(n)\n"
                     "    except PermissionError:\n        pass\n" % pid)
            r = self.run_cmd(bare + [sys.executable, "-c", probe])
            self.assertEqual(r.code, 0, r)
            return r.out.split()

        other = subprocess.Popen(bare + ["sleep", "30"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        self.use()
        r = proxy("start", "-d", "--port", str(self.port))
        self.assertEqual(r.code, 0, r)
        pid = json.loads(r.out)["pid"]
        self.addCleanup(self.kill_quietly, pid)
        self.assertEqual(readable(other.pid), ["exe", "mem"])
        self.assertEqual(readable(pid), [])
        with open("/proc/%d/limits" % pid) as f:
            self.assertEqual([line.split()[4:6] for line in f if line.startswith("Max core file size")], [["0", "0"]])
        # It serves, is listed and is stopped as ever.
        got, _ = exchange(self.port, post(self.port, b"{}"))
        self.assertTrue(got.startswith(b"HTTP/1.1 200 "), got)
        r = proxy("list")
        self.assertEqual([(row["pid"], row["status"]) for row in json.loads(r.out)], [(pid, "running")], r)
        r = proxy("stop")
        self.assertEqual(json.loads(r.out), {"action": "stopped", "instance_id": INSTANCE}, r)
        self.assertTrue(self.gone(pid))

    def test_killed_proxy_leaves_the_list_and_a_second_start_is_refused(self):
        self.use()
        r, rec, _ = self.start_background()
        self.assertEqual(r.code, 0, r)

        r2, _, _ = self.start_background()
        self.assertEqual(r2.code, 4, r2)
        self.assertEqual(r2.json_err(), {
            "error": "ProxyAlreadyRunning",
            "message": "a proxy for %s is already running on port %d (PID %d)" % (INSTANCE, self.port, rec["pid"]),
            "hint": "Stop it with 'vok nbk instance proxy stop %s', or start on a different --port." % INSTANCE})

        os.kill(rec["pid"], signal.SIGKILL)
        self.assertTrue(self.gone(rec["pid"]))
        r = self.p("list", "-o", "json")
        self.assertEqual((r.code, json.loads(r.out)), (0, []), r)
        self.assertEqual(self.registry(), {"proxies": []})

        # A dead entry blocks nothing: the proxy starts again on that port.
        r, again, _ = self.start_background()
        self.assertEqual(r.code, 0, r)
        r = self.p("stop", "--all", "-o", "json")
        self.assertEqual((r.code, json.loads(r.out)), (0, {"action": "stopped_all", "count": 1}), r)
        self.assertTrue(self.gone(again["pid"]))
        r = self.p("stop", "--all", "-o", "json")
        self.assertEqual((r.code, json.loads(r.out)), (0, {"action": "stopped_all", "count": 0}), r)

    def test_port_in_use_is_refused_before_any_child_starts(self):
        self.use()
        with socket.socket() as held:
            held.bind(("127.0.0.1", self.port))
            held.listen(1)
            r, _, _ = self.start_background()
        self.assertEqual(r.code, 2, r)
        e = r.json_err()
        self.assertEqual((e["error"], e["hint"]), ("PortInUse", "Choose another port with --port."))
        self.assertTrue(e["message"].startswith("local port %d is not available: " % self.port), e)
        self.assertFalse(os.path.exists(os.path.join(self.config_dir, "logs", "proxy-%s.log" % INSTANCE)))
        self.assertEqual(self.registry(), {"proxies": []})

    def test_a_gateway_name_that_could_point_elsewhere_is_refused_before_any_child(self):
        self.use()
        state = self.state()
        state["instances"][INSTANCE]["proxy_id"] = "evil.example.com/"
        self.write_state(state)
        before = len(self.requests())
        for args in (["-d"], []):
            with self.subTest(args=args):
                r = self.p("start", *args, "--port", str(self.port), "-o", "json", timeout=30)
                self.assertEqual(r.code, 2, r)
                self.assertIn("evil.example.com/", r.json_err()["message"])
        self.assertEqual(len(self.requests()), before)
        self.assertFalse(os.path.exists(os.path.join(self.config_dir, "logs", "proxy-%s.log" % INSTANCE)))
        self.assertFalse(os.path.exists(os.path.join(self.config_dir, "proxy.json")))

    def test_a_child_that_cannot_get_a_token_ends_the_start_with_its_status(self):
        self.use()
        state = self.state()
        state["instances"][INSTANCE].pop("gateway_token", None)
        self.write_state(state)
        r, _, _ = self.start_background(VOK_ACCESS_KEY_SECRET="wrong-secret")
        self.assertEqual((r.code, r.out, r.err), (3, "", ""))
        with open(os.path.join(self.config_dir, "logs", "proxy-%s.log" % INSTANCE)) as f:
            self.assertIn("Error: ", f.read())
        self.assertEqual(self.registry(), {"proxies": []})

    def test_foreground_proxy_prints_its_lines_at_once_and_ends_on_interrupt(self):
        self.use()
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION=REGION, SSL_CERT_FILE=self.ca))
        p = subprocess.Popen([harness_vok(), "nbk", "instance", "proxy", "start", "--port", str(self.port)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             env=env, cwd=self.tmp, text=True)
        self.addCleanup(self.kill_quietly, p.pid)
        lines = [p.stdout.readline() for _ in range(3)]
        self.assertEqual(lines, ["MCP proxy listening on http://localhost:%d\n" % self.port,
                                 "Forwarding to instance %s (%s)\n" % (INSTANCE, REGION),
                                 "Press Ctrl+C to stop.\n"])
        got, _ = exchange(self.port, post(self.port, b"{}"))
        self.assertTrue(got.startswith(b"HTTP/1.1 200 "), got)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=15)
        self.assertEqual(p.returncode, 0, err)
        self.assertFalse(os.path.exists(os.path.join(self.config_dir, "proxy.json")))

    # ---- what a start proves, and what a failed one leaves -------------------

    def slow_tokens(self, *delays_ms):
        """The next GetToken calls answer after the given delays; no cached
        token, so every proxy process asks."""
        state = self.state()
        state["instances"][INSTANCE].pop("gateway_token", None)
        self.write_state(state)
        self.script("GET /api/v2/tokens", *[
            {"status": 200, "delay_ms": d, "headers": [["Content-Type", "application/json"]],
             "body": json.dumps({"RequestId": "r-%d" % i, "Token": "gt-slow-%d" % i})}
            for i, d in enumerate(delays_ms)])

    def serve_processes(self):
        """Pids of the serve processes of this test's port."""
        out = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    argv = f.read().split(b"\0")
                with open("/proc/%s/stat" % name) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                        continue
            except OSError:
                continue
            if b"--__serve" in argv and str(self.port).encode() in argv:
                out.append(int(name))
        return out

    def listener_pid_ok(self, pid):
        """Whether `pid` holds the socket listening on this test's port."""
        inodes = set()
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[3] == "0A" and int(cols[1].split(":")[1], 16) == self.port:
                    inodes.add(cols[9])
        fds = "/proc/%d/fd/" % pid
        held = set()
        for n in os.listdir(fds):
            try:
                held.add(os.readlink(fds + n))
            except OSError:
                pass
        return len(inodes) == 1 and ("socket:[%s]" % inodes.pop()) in held

    def test_a_listener_that_is_not_the_child_does_not_make_a_start(self):
        # Something else takes the port after the start's own check and before
        # its child listens: the child cannot serve, so the start must fail.
        self.use()
        self.slow_tokens(3000)
        log = os.path.join(self.config_dir, "logs", "proxy-%s.log" % INSTANCE)
        result = {}
        t = threading.Thread(target=lambda: result.update(r=self.start_background()))
        t.start()
        deadline = time.monotonic() + 10
        while not os.path.exists(log) and time.monotonic() < deadline:
            time.sleep(0.01)
        with socket.socket() as held:
            held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            held.bind(("127.0.0.1", self.port))
            held.listen(8)
            t.join(30)
        r, rec, _ = result["r"]
        self.assertNotEqual(r.code, 0, r)
        self.assertIsNone(rec)
        self.assertEqual((r.code, r.out, r.err), (2, "", ""), "the child's own refusal ends the start")
        self.assertEqual(self.registry(), {"proxies": []})
        self.assertEqual(self.serve_processes(), [])

    def test_a_child_whose_start_died_before_registering_it_stops_serving(self):
        # The start is held off the registry's lock after its child listens
        # and killed there: nothing lists the child, so it must not serve on.
        self.use()
        self.slow_tokens(1500)
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION=REGION, SSL_CERT_FILE=self.ca))
        start = subprocess.Popen([harness_vok(), "nbk", "instance", "proxy", "start", "-d", "--port",
                                  str(self.port), "-o", "json"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=self.tmp)
        self.addCleanup(lambda: (self.kill_quietly(start.pid), start.wait()))
        deadline = time.monotonic() + 20
        while not self.serve_processes():
            self.assertIsNone(start.poll(), "the start ended before its child came")
            self.assertLess(time.monotonic(), deadline, "no child was started")
            time.sleep(0.01)
        child = self.serve_processes()[0]
        self.addCleanup(self.kill_quietly, child)
        lock = os.open(os.path.join(self.config_dir, "proxy.json.lock"), os.O_RDONLY | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "the child never listened")
                time.sleep(0.05)
        self.assertIsNone(start.poll(), "the start waits for the lock")
        os.kill(start.pid, signal.SIGKILL)
        start.wait()
        fcntl.flock(lock, fcntl.LOCK_UN)  # the child's way out takes it
        self.assertTrue(self.gone(child), "the unregistered child still runs")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
        r = self.p("list", "-o", "json")
        self.assertEqual((r.code, json.loads(r.out)), (0, []), r)

    def test_parallel_starts_give_one_proxy(self):
        self.use()
        delays = [200 + (i * 37) % 600 for i in range(20)]
        self.slow_tokens(*delays)
        results = [None] * len(delays)

        # Twenty starts and their children at once: on two cores, with the
        # sanitizer build, each may wait a long while for its turn.
        def run(i):
            results[i] = self.start_background(timeout=180)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(delays))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(240)
        started = [rec for _, rec, _ in results if rec is not None]
        self.assertEqual(len(started), 1, [r for r, _, _ in results])
        for r, rec, _ in results:
            if rec is None:
                self.assertIn(r.code, (2, 4), r)
                if r.err:
                    self.assertIn(r.json_err()["error"], ("ProxyAlreadyRunning", "PortInUse"), r)
        pid = started[0]["pid"]
        entries = self.registry()["proxies"]
        self.assertEqual([(e["instance_id"], e["pid"], e["port"]) for e in entries], [(INSTANCE, pid, self.port)])
        self.assertTrue(self.listener_pid_ok(pid))
        deadline = time.monotonic() + 10
        while self.serve_processes() != [pid] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.serve_processes(), [pid], "every loser's child is gone, the winner stays")
        got, _ = exchange(self.port, post(self.port, b"{}"))
        self.assertTrue(got.startswith(b"HTTP/1.1 200 "), got)

    def test_a_start_that_times_out_ends_its_child(self):
        self.use()
        self.slow_tokens(25000)
        r, rec, took = self.start_background()
        self.assertIsNone(rec, r)
        self.assertEqual(r.code, 4, r)
        e = r.json_err()
        self.assertEqual(e["error"], "ProxyStartFailed")
        self.assertRegex(e["message"], r"^the background proxy for %s failed to start: the proxy did not start "
                         r"listening on port %d within 15s; its process \(PID \d+\) was stopped$"
                         % (INSTANCE, self.port))
        self.assertGreater(took, 14)
        self.assertEqual(self.serve_processes(), [])
        self.assertEqual(self.registry(), {"proxies": []})
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()

    def stalled_serve(self, instance, port):
        """A serve process of this program for `instance` on `port`, started
        by hand and stopped (SIGSTOP) while it asks for the instance, so
        that a terminate signal stays pending: a proxy that outlives it."""
        route = "/api/v2/instances/%s" % instance
        self.script("GET " + route, {"status": 200, "delay_ms": 60000,
                                     "headers": [["Content-Type", "application/json"]], "body": "{}"})
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION=REGION, SSL_CERT_FILE=self.ca))
        p = subprocess.Popen([harness_vok(), "nbk", "instance", "proxy", "start", instance, "--port", str(port),
                              "--__serve", "--region", REGION, "--profile", "default"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=env, cwd=self.tmp)
        self.addCleanup(lambda: (self.kill_quietly(p.pid), p.wait()))
        deadline = time.monotonic() + 20
        while not any(r["path"] == route for r in self.requests()):
            self.assertIsNone(p.poll(), "the serve process ended before it asked for the instance")
            self.assertLess(time.monotonic(), deadline, "the serve process never asked for the instance")
            time.sleep(0.05)
        os.kill(p.pid, signal.SIGSTOP)
        return p

    def plant_entry(self, instance, port, pid):
        reg = self.registry() if os.path.exists(os.path.join(self.config_dir, "proxy.json")) else {"proxies": []}
        reg["proxies"].append({"instance_id": instance, "port": port, "pid": pid,
                               "started_at": "2024-01-01T00:00:00Z"})
        with open(os.path.join(self.config_dir, "proxy.json"), "w") as f:
            json.dump(reg, f)

    def test_stop_all_reports_a_proxy_that_outlives_the_terminate_signal(self):
        self.use()
        r, rec, _ = self.start_background()
        self.assertEqual(r.code, 0, r)
        stubborn_port = free_port()
        stubborn = self.stalled_serve("nbk-stubborn", stubborn_port)
        self.plant_entry("nbk-stubborn", stubborn_port, stubborn.pid)

        r = self.p("stop", "--all", "-o", "json")
        self.assertEqual(r.code, 4, r)
        self.assertEqual(json.loads(r.out), {"action": "stopped_all", "count": 1})
        self.assertEqual(r.json_err(), {
            "error": "ProxyStillRunning",
            "message": "the proxy for nbk-stubborn (PID %d) did not exit after 5s" % stubborn.pid,
            "hint": "Terminate it manually: kill -9 %d" % stubborn.pid})
        self.assertTrue(self.gone(rec["pid"]))
        self.assertIsNone(stubborn.poll())
        self.assertEqual([(e["instance_id"], e["pid"]) for e in self.registry()["proxies"]],
                         [("nbk-stubborn", stubborn.pid)])

    def test_an_entry_whose_pid_is_no_proxy_of_its_own_is_stale(self):
        # A live process behind each entry, none of them the entry's proxy:
        # another instance's proxy, whose command line holds the entry's id
        # as another word; and another program that carries the words of a
        # serve line. None is listed, stopped or signalled; each entry goes.
        self.use()
        r, rec, _ = self.start_background()
        self.assertEqual(r.code, 0, r)
        words = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)", "nbk", "instance", "proxy",
                                  "start", "nbk-1", "--port", "20006", "--__serve"], stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: (words.kill(), words.wait()))
        stale = [("instance", self.port, rec["pid"]), ("nbk-1", 20006, words.pid)]
        for instance, port, pid in stale:
            self.plant_entry(instance, port, pid)
        r = self.p("list", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual([row["instance_id"] for row in json.loads(r.out)], [INSTANCE])
        self.assertEqual([e["instance_id"] for e in self.registry()["proxies"]], [INSTANCE])
        for instance, port, pid in stale:
            with self.subTest(instance=instance):
                self.plant_entry(instance, port, pid)
                r = self.p("stop", instance, "-o", "json")
                self.assertEqual(r.code, 1, r)
                self.assertEqual(r.json_err()["message"], "no running proxy found for instance " + instance)
                self.assertFalse(self.gone(pid, within=0.5))
                self.assertEqual([e["instance_id"] for e in self.registry()["proxies"]], [INSTANCE])
        self.assertIsNone(words.poll())
        r = self.p("stop", INSTANCE, "-o", "json")
        self.assertEqual(r.code, 0, r)

    def test_a_serve_started_by_hand_needs_no_readiness_channel(self):
        # No readiness variable, one naming a closed descriptor, one naming a
        # plain file, one that is no number: each serves, and the file stays
        # untouched.
        self.use()
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION=REGION, SSL_CERT_FILE=self.ca))
        stray = os.path.join(self.tmp, "stray")
        with open(stray, "w+") as f:
            for extra in ({}, {"VOK_PROXY_READY_FD": "3"}, {"VOK_PROXY_READY_FD": str(f.fileno())},
                          {"VOK_PROXY_READY_FD": "x"}):
                with self.subTest(extra=extra):
                    p = subprocess.Popen([harness_vok(), "nbk", "instance", "proxy", "start", INSTANCE, "--port",
                                          str(self.port), "--__serve"], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=dict(env, **extra),
                                         cwd=self.tmp, text=True, pass_fds=(f.fileno(),))
                    self.addCleanup(self.kill_quietly, p.pid)
                    self.assertIn("listening on 127.0.0.1:%d" % self.port, p.stderr.readline())
                    got, _ = exchange(self.port, post(self.port, b"{}"))
                    self.assertTrue(got.startswith(b"HTTP/1.1 200 "), got)
                    p.send_signal(signal.SIGTERM)
                    p.communicate(timeout=15)
                    self.assertEqual(p.returncode, 0)
            f.seek(0)
            self.assertEqual(f.read(), "")

    def test_only_the_mcp_path_reaches_the_gateway(self):
        self.use()
        r, rec, _ = self.start_background()
        self.assertEqual(r.code, 0, r)
        before = len([x for x in self.gw.requests_json() if x.get("kind") == "http"])
        for method, target in (("GET", "/v1/admin/auth/token"), ("POST", "/v1/admin/auth/token/rotate"),
                               ("GET", "/mcp/../v1/admin/auth/token"), ("GET", "/mcp/%2e%2e/v1/admin/auth/token")):
            with self.subTest(target=target):
                head = "%s %s HTTP/1.1\r\nHost: localhost:%d\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}" % (
                    method, target, self.port)
                got, _ = exchange(self.port, head.encode())
                self.assertTrue(got.startswith(b"HTTP/1.1 404 "), got)
                self.assertTrue(got.endswith(b"\r\n\r\nnot found\n"), got)
        self.assertEqual(len([x for x in self.gw.requests_json() if x.get("kind") == "http"]), before)

    def test_refusals_send_nothing(self):
        cases = [
            (["start", "--port", "0"], 2, "--port must be between 1 and 65535"),
            (["start", "-d", "--port", "65536"], 2, "--port must be between 1 and 65535"),
            (["start", "--port", "4294967296"], 2, "--port must be between 1 and 65535"),
            (["stop"], 2, "no instance specified; pass an instance id, run 'vok nbk instance use <id>' first, "
                          "or use --all"),
            (["stop", "--all", "a", "b"], 2, "accepts at most 1 arg(s), received 2"),
        ]
        for args, code, msg in cases:
            with self.subTest(args=args):
                r = self.p(*args, "-o", "json")
                self.assertEqual(r.code, code, r)
                self.assertEqual(r.json_err()["message"], msg)
        self.assertEqual(self.requests(), [])


def harness_vok():
    return nbk_fixture.cloud_fixture.harness.VOK


if __name__ == "__main__":
    unittest.main()
