"""Core of the loopback fakes: an HTTP/1.1 server that records every request
and answers from scripts, with the faults the network tests need.

Everything binds to loopback. Every socket has a time-out and every thread is
a daemon, so a fake that a test forgets to stop still ends with the process.

In process:

    with base.Server(tls=certs.server_context(c)) as srv:
        srv.script("GET /a", [{"status": 200, "body": "hi"}])
        ... srv.port, srv.tls_port, srv.requests(), srv.accepted() ...

Later fakes add routes: srv.route("POST", "/api/jobs", handler) where
handler(request) returns an Answer, a dict in the answer schema (see run.py)
or None to fall through. Scripted answers always win over routes, so a test
can inject a fault into any service route.

The server parses HTTP itself instead of using http.server: the tests need
the raw request target ("//a?b" kept), header names as sent and in order, and
answers that http.server cannot write (no reason phrase, a 1xx first, cuts).
"""

import base64
import select
import socket
import ssl
import threading
import time

# The wire layer is part of this module's interface: proxy, socks5 and the
# later fakes use base.read_head, base.header, base.Reader and the rest.
from httpwire import (  # noqa: F401
    MAX_HEAD, PATTERN, BadMessage, Closed, Reader, abort, b64, close_notify, close_quietly, header,
    header_values, is_chunked, pattern_bytes, read_chunked, read_head, read_request_body,
    readable, shut, split_target, status_line, text_or_none)

LOOPBACK = "127.0.0.1"
LOOPBACK6 = "::1"

IO_TIMEOUT = 30.0          # any single read or write in the middle of an exchange
KEEP_ALIVE_TIMEOUT = 60.0  # an idle kept-alive connection is closed after this
RECORD_BODY_LIMIT = 1 << 20  # bytes of a request body kept in the record
TUNNEL_RECORD_LIMIT = 64 * 1024  # bytes of a tunnel's upstream traffic kept


# --------------------------------------------------------------------- answers

class Answer:
    """One scripted answer; see the schema in run.py. Unknown keys are an error,
    so a typo in a test's script fails loudly instead of being ignored."""

    KEYS = {
        "status", "reason", "version", "headers", "body", "body_b64", "body_size",
        "framing", "chunk_size", "auto_headers", "trailers", "informational",
        "delay_ms", "stall_body_ms", "stall_at", "cut", "cut_at", "reset", "close_notify", "trickle",
        "trickle_head", "close_after_ms", "times", "endless",
        # proxy and SOCKS5 fakes
        "reply", "bind", "early_b64",
    }

    def __init__(self, status=200, body=b"", headers=None, **kw):
        self.status = status
        self.reason = kw.pop("reason", ...)
        self.version = kw.pop("version", "HTTP/1.1")
        self.headers = [tuple(h) for h in (headers or [])]
        self.body = body.encode("utf-8") if isinstance(body, str) else bytes(body)
        self.body_size = kw.pop("body_size", None)
        self.framing = kw.pop("framing", "length")
        self.chunk_size = kw.pop("chunk_size", 0)
        self.auto_headers = kw.pop("auto_headers", True)
        self.trailers = [tuple(h) for h in kw.pop("trailers", [])]
        self.informational = [Answer.of(a) for a in kw.pop("informational", [])]
        self.delay_ms = kw.pop("delay_ms", 0)
        self.stall_body_ms = kw.pop("stall_body_ms", 0)
        self.stall_at = kw.pop("stall_at", None)
        self.cut = kw.pop("cut", None)
        self.cut_at = kw.pop("cut_at", None)
        self.reset = kw.pop("reset", False)
        self.close_notify = kw.pop("close_notify", True)
        self.trickle = kw.pop("trickle", None)
        self.trickle_head = kw.pop("trickle_head", False)
        self.close_after_ms = kw.pop("close_after_ms", None)
        self.times = kw.pop("times", 1)
        self.endless = kw.pop("endless", None)
        self.reply = kw.pop("reply", 0)
        self.bind = kw.pop("bind", None)
        self.early = base64.b64decode(kw.pop("early_b64", ""))
        if kw:
            raise ValueError("unknown answer keys: %s" % ", ".join(sorted(kw)))
        if self.framing not in ("length", "chunked", "close", "none"):
            raise ValueError("framing must be length, chunked, close or none")
        if self.endless not in (None, "informational", "trailers"):
            raise ValueError("endless must be informational or trailers")
        if self.cut not in (None, "before_headers", "mid_head", "after_headers", "mid_body"):
            raise ValueError("cut must be before_headers, mid_head, after_headers or mid_body")

    @classmethod
    def of(cls, x):
        if isinstance(x, Answer):
            return x
        if isinstance(x, int):
            return cls(status=x)
        if isinstance(x, tuple):
            return cls(*x)
        if isinstance(x, dict):
            d = dict(x)
            unknown = set(d) - cls.KEYS
            if unknown:
                raise ValueError("unknown answer keys: %s" % ", ".join(sorted(unknown)))
            body = d.pop("body", "")
            if "body_b64" in d:
                body = base64.b64decode(d.pop("body_b64"))
            return cls(status=d.pop("status", 200), body=body, headers=d.pop("headers", None), **d)
        raise TypeError("not an answer: %r" % (x,))

    @classmethod
    def json(cls, obj, status=200, headers=None):
        import json as _json
        hs = [("Content-Type", "application/json")] + list(headers or [])
        return cls(status=status, body=_json.dumps(obj).encode(), headers=hs)

    def size(self):
        return self.body_size if self.body_size is not None else len(self.body)

    def pieces(self):
        """The body in pieces (bytes), generated lazily for body_size."""
        step = self.chunk_size or 65536
        if self.body_size is None:
            data = self.body
            for i in range(0, len(data), step):
                yield data[i:i + step]
            return
        off = 0
        while off < self.body_size:
            n = min(step, self.body_size - off)
            yield pattern_bytes(off, n)
            off += n

    def head(self, head_request=False):
        hs = list(self.headers)
        if self.auto_headers and not (100 <= self.status < 200 or self.status == 204):
            names = {k.lower() for k, _ in hs}
            if self.framing == "length" and "content-length" not in names:
                hs.append(("Content-Length", str(self.size())))
            elif self.framing == "chunked" and "transfer-encoding" not in names:
                hs.append(("Transfer-Encoding", "chunked"))
        lines = [status_line(self.status, self.reason, self.version)]
        lines += ["%s: %s" % (k, v) for k, v in hs]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def has_body(self, method):
        return (self.framing != "none" and method != "HEAD"
                and not (100 <= self.status < 200) and self.status not in (204, 304))


class Scripts:
    """Scripted answers per route, consumed in order.

    A route is "METHOD /path", "/path", "METHOD *" or "*"; a path ending in
    "*" matches by prefix, and a path holding "?" matches the whole raw target.
    The most specific route with an answer left wins.
    """

    def __init__(self):
        self.lock = threading.Lock()
        self.queues = {}

    def add(self, route, answers):
        parsed = [Answer.of(a) for a in answers]
        with self.lock:
            self.queues.setdefault(route.strip(), []).extend(parsed)

    def clear(self):
        with self.lock:
            self.queues.clear()

    def _candidates(self, method, target):
        path, _ = split_target(target)
        keys = ["%s %s" % (method, target), target, "%s %s" % (method, path), path]
        prefixes = []
        for k in self.queues:
            m, _, p = k.rpartition(" ")
            if p.endswith("*") and p != "*" and (not m or m == method) and path.startswith(p[:-1]):
                prefixes.append((len(p), 1 if m else 0, k))
        keys += [k for _, _, k in sorted(prefixes, reverse=True)]
        keys += ["%s *" % method, "*"]
        return keys

    def take(self, method, target):
        with self.lock:
            for key in self._candidates(method, target):
                q = self.queues.get(key)
                if not q:
                    continue
                a = q[0]
                if a.times == 1:
                    q.pop(0)
                elif a.times > 1:
                    a.times -= 1
                return a
        return None


# ------------------------------------------------------------------- the record

class Request:
    """One request as received."""

    def __init__(self, seq, conn, method, target, version, request_line, headers,
                 raw_head, body, body_size, chunked, trailers, tls, sni, at):
        self.seq = seq
        self.conn = conn
        self.method = method
        self.target = target
        self.version = version
        self.request_line = request_line
        self.headers = headers
        self.raw_head = raw_head
        self.body = body
        self.body_size = body_size
        self.chunked = chunked
        self.trailers = trailers
        self.tls = tls
        self.sni = sni
        self.at = at
        self.path, self.query = split_target(target)

    def header(self, name, default=None):
        return header(self.headers, name, default)

    def header_values(self, name):
        return header_values(self.headers, name)

    def to_json(self):
        return {
            "kind": "http", "seq": self.seq, "conn": self.conn, "method": self.method,
            "target": self.target, "version": self.version, "request_line": self.request_line,
            "path": self.path, "query": self.query,
            "headers": [list(h) for h in self.headers], "raw_head": self.raw_head,
            "body": text_or_none(self.body), "body_b64": b64(self.body),
            "body_size": self.body_size, "body_truncated": self.body_size > len(self.body),
            "chunked": self.chunked, "trailers": [list(t) for t in self.trailers],
            "tls": self.tls, "sni": self.sni, "at_ms": round(self.at * 1000, 3),
        }


class Connection:
    def __init__(self, cid, sock, peer, listener):
        self.id = cid
        self.sock = sock
        self.peer = peer
        self.listener = listener
        self.tls = False
        self.sni = None
        self.tls_error = None
        self.resumed = False  # the TLS handshake resumed an earlier session
        self.requests = 0
        self.open = True

    def to_json(self):
        return {"id": self.id, "peer": "%s:%d" % self.peer[:2], "listener": self.listener,
                "tls": self.tls, "sni": self.sni, "tls_error": self.tls_error, "resumed": self.resumed,
                "requests": self.requests, "open": self.open}


# ------------------------------------------------------------------ TCP service

def _bind(host, port, backlog=64):
    fam = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(fam, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if fam == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    try:
        s.bind((host, port))
        s.listen(backlog)
    except OSError:
        s.close()
        raise
    s.settimeout(0.2)
    return s


def bind_pair(ipv6):
    """A loopback listener on an ephemeral port, and optionally one on ::1 with
    the same port number (None where ::1 cannot be bound)."""
    if not ipv6:
        return _bind(LOOPBACK, 0), None
    for _ in range(20):
        s4 = _bind(LOOPBACK, 0)
        try:
            return s4, _bind(LOOPBACK6, s4.getsockname()[1])
        except OSError as e:
            s4.close()
            if e.errno in (97, 99):  # no IPv6 here at all
                break
    return _bind(LOOPBACK, 0), None


class TcpService:
    """Listeners, accept loop, connection count, record and scripts; the
    subclasses say what a connection means (serve)."""

    name = "service"

    def __init__(self, ipv6=False):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.scripts = Scripts()
        self.records = []
        self.conns = []       # accepted since the last reset
        self.live = []        # every connection, for stop
        self.listeners = {}   # label -> list of sockets
        self.threads = []
        self.started = time.monotonic()
        self.ipv6 = ipv6
        self._seq = 0
        self._conn_ids = 0    # never reset, so an id names one connection

    # --- listeners
    def listen(self, label, tls_context=None):
        s4, s6 = bind_pair(self.ipv6)
        socks = [s for s in (s4, s6) if s is not None]
        self.listeners[label] = socks
        for s in socks:
            t = threading.Thread(target=self._accept_loop, args=(s, label, tls_context),
                                 name="%s-accept-%s" % (self.name, label), daemon=True)
            self.threads.append(t)
        return s4.getsockname()[1]

    def start(self):
        for t in self.threads:
            if not t.is_alive() and t.ident is None:
                t.start()
        return self

    def stop(self):
        self.stopping.set()
        for socks in self.listeners.values():
            for s in socks:
                shut(s)  # wakes a thread blocked in accept
                try:
                    s.close()
                except OSError:
                    pass
        with self.lock:
            conns = list(self.live)
        for c in conns:
            shut(c.sock)
        for t in self.threads:
            if t.is_alive():
                t.join(timeout=2)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def port_of(self, label):
        socks = self.listeners.get(label)
        return socks[0].getsockname()[1] if socks else None

    def has_ipv6(self, label):
        return len(self.listeners.get(label, [])) > 1

    # --- accept and serve
    def _accept_loop(self, lsock, label, tls_context):
        while not self.stopping.is_set():
            try:
                sock, peer = lsock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sock.settimeout(IO_TIMEOUT)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self._conn_ids += 1
                conn = Connection(self._conn_ids, sock, peer, label)
                self.conns.append(conn)
                self.live.append(conn)
            t = threading.Thread(target=self._run_conn, args=(conn, tls_context),
                                 name="%s-conn-%d" % (self.name, conn.id), daemon=True)
            t.start()

    def _run_conn(self, conn, tls_context):
        try:
            if tls_context is not None:
                conn.tls = True
                try:
                    conn.sock.settimeout(IO_TIMEOUT)
                    conn.sock = tls_context.wrap_socket(conn.sock, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    conn.tls_error = str(e)
                    return
                conn.sni = getattr(conn.sock, "vok_sni", None)
                conn.resumed = conn.sock.session_reused
            self.serve(conn)
        except (Closed, BadMessage, OSError, ssl.SSLError):
            pass
        finally:
            conn.open = False
            close_quietly(conn.sock)

    def serve(self, conn):
        raise NotImplementedError

    # --- record
    def next_seq(self):
        with self.lock:
            self._seq += 1
            return self._seq

    def record(self, entry):
        with self.lock:
            self.records.append(entry)

    def requests(self):
        with self.lock:
            return list(self.records)

    def requests_json(self):
        return [r.to_json() if hasattr(r, "to_json") else r for r in self.requests()]

    def accepted(self):
        with self.lock:
            return len(self.conns)

    def connections_json(self):
        with self.lock:
            conns = list(self.conns)
        return {"accepted": len(conns), "open": sum(1 for c in conns if c.open),
                "connections": [c.to_json() for c in conns]}

    def reset(self):
        """Forgets the record, the scripts and the connection count; connections
        still open go on but are not counted again."""
        self.scripts.clear()
        with self.lock:
            self.records.clear()
            self.live = [c for c in self.live if c.open]
            self.conns = []
            self._seq = 0

    def script(self, route, answers):
        if isinstance(answers, (dict, Answer)):
            answers = [answers]
        self.scripts.add(route, answers)

    def wait(self, seconds):
        """Sleeps, cut short when the service stops; False when stopping."""
        if seconds <= 0:
            return not self.stopping.is_set()
        return not self.stopping.wait(seconds)

    def send_paced(self, sock, data, trickle=None):
        """Sends `data` at once, or in slices of trickle["bytes"] with pauses
        of trickle["interval_ms"]; False when the service stopped meanwhile."""
        if not trickle:
            sock.sendall(data)
            return True
        step = max(1, int(trickle.get("bytes", 1)))
        pause = trickle.get("interval_ms", 10) / 1000.0
        for i in range(0, len(data), step):
            sock.sendall(data[i:i + step])
            if i + step < len(data) and not self.wait(pause):
                return False
        return True

    def send_opening(self, sock, ans, data):
        """A proxy's answer head (the CONNECT answer's, the SOCKS5 reply) with
        the scripted answer's early bytes in the same write, trickled with
        "trickle_head", or cut short with "cut": "mid_head" (after "cut_at"
        bytes, default half). False when the connection is over."""
        data += ans.early
        if ans.cut == "mid_head":
            sock.sendall(data[:ans.cut_at if ans.cut_at is not None else len(data) // 2])
            if ans.reset:
                abort(sock)
            else:
                shut(sock)
            return False
        return self.send_paced(sock, data, ans.trickle if ans.trickle_head else None)

    def relay(self, client, reader, up, stats):
        """Copies bytes both ways until both sides are done (or idle too long)."""
        kept = bytearray()

        def note_up(data):
            stats["up_bytes"] += len(data)
            room = TUNNEL_RECORD_LIMIT - len(kept)
            if room > 0:
                kept.extend(data[:room])
                stats["up_b64"] = b64(bytes(kept))

        if reader.pending():
            data = bytes(reader.buf)
            reader.buf.clear()
            note_up(data)
            up.sendall(data)

        def pump(src, dst, note):
            try:
                while not self.stopping.is_set():
                    if not readable(src, KEEP_ALIVE_TIMEOUT):
                        break
                    data = src.recv(65536)
                    if not data:
                        break
                    note(data)
                    dst.sendall(data)
            except OSError:
                pass
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        def note_down(data):
            stats["down_bytes"] += len(data)

        t = threading.Thread(target=pump, args=(up, client, note_down), daemon=True)
        t.start()
        pump(client, up, note_up)
        t.join(timeout=KEEP_ALIVE_TIMEOUT)
        close_quietly(up)

    def elapsed(self):
        return time.monotonic() - self.started


# ----------------------------------------------------------------- HTTP server

class Stop(Exception):
    """The connection is over (a scripted cut or close)."""


class Server(TcpService):
    """The loopback HTTP server; HTTPS too when given a TLS context.

    port: plain HTTP; tls_port: HTTPS (None without a context). Both share the
    routes, the scripts and the record.
    """

    name = "server"
    record_body_limit = RECORD_BODY_LIMIT  # a fake taking larger bodies raises it

    def __init__(self, tls=None, ipv6=False, http=True):
        super().__init__(ipv6=ipv6)
        self.routes = []   # (method or None, path, prefix, fn)
        self.port = self.listen("http") if http else None
        self.tls_port = None
        if tls is not None:
            _note_sni(tls)
            self.tls_port = self.listen("https", tls)

    def url(self, path="/", host=LOOPBACK):
        return "http://%s:%d%s" % (host, self.port, path)

    def tls_url(self, path="/", host=LOOPBACK):
        return "https://%s:%d%s" % (host, self.tls_port, path)

    # --- routes for later fakes
    def route(self, method, path, fn):
        """fn(request) -> Answer | dict | None; a path ending in "*" is a prefix."""
        prefix = path.endswith("*")
        self.routes.append((method, path[:-1] if prefix else path, prefix, fn))

    def answer_for(self, req):
        a = self.scripts.take(req.method, req.target)
        if a is not None:
            return a
        for method, path, prefix, fn in self.routes:
            if method and method != req.method:
                continue
            if (req.path.startswith(path) if prefix else req.path == path):
                out = fn(req)
                if out is not None:
                    return Answer.of(out)
        return Answer(404, body="no route for %s %s\n" % (req.method, req.target),
                      headers=[("Content-Type", "text/plain")])

    # --- one connection: requests until close
    def serve(self, conn):
        reader = Reader(conn.sock)
        while not self.stopping.is_set():
            if not reader.pending() and not readable(conn.sock, KEEP_ALIVE_TIMEOUT):
                return
            try:
                line, headers, raw_head = read_head(reader)
            except Closed:
                return
            except BadMessage as e:
                self._send(conn, Answer(400, body=str(e) + "\n",
                                        headers=[("Connection", "close")]).head())
                return
            method, _, rest = line.partition(" ")
            target, _, version = rest.rpartition(" ")
            if not method or not target or not version.startswith("HTTP/"):
                self._send(conn, Answer(400, body="bad request line\n",
                                        headers=[("Connection", "close")]).head())
                return
            if (header(headers, "expect", "").lower() == "100-continue"):
                self._send(conn, b"HTTP/1.1 100 Continue\r\n\r\n")
            kept = bytearray()
            total = [0]

            def sink(piece):
                total[0] += len(piece)
                room = self.record_body_limit - len(kept)
                if room > 0:
                    kept.extend(piece[:room])

            chunked, trailers = read_request_body(reader, headers, sink)
            conn.requests += 1
            req = Request(self.next_seq(), conn.id, method, target, version, line, headers,
                          raw_head, bytes(kept), total[0], chunked, trailers, conn.tls,
                          conn.sni, self.elapsed())
            self.record(req)
            try:
                ans = self.answer_for(req)
            except Exception as e:  # a broken route is the test's fault: say so
                ans = Answer(500, body="route failed: %r\n" % (e,))
            try:
                keep = self.write_answer(conn, req, ans)
            except Stop:
                return
            if not keep:
                if ans.close_notify:
                    close_notify(conn.sock)
                return
            if ans.close_after_ms is not None:
                # The server drops the kept-alive connection once idle, without
                # having said so: the client must notice before reusing it.
                if not readable(conn.sock, ans.close_after_ms / 1000.0):
                    return

    def _send(self, conn, data, trickle=None):
        if not self.send_paced(conn.sock, data, trickle):
            raise Stop()

    def _cut(self, conn, ans):
        if ans.reset:
            abort(conn.sock)
        else:
            shut(conn.sock)
        raise Stop()

    def write_answer(self, conn, req, ans):
        """Writes one answer with its faults; returns whether to keep the connection."""
        if ans.delay_ms and not self.wait(ans.delay_ms / 1000.0):
            raise Stop()
        if ans.cut == "before_headers":
            self._cut(conn, ans)
        for info in ans.informational:
            self._send(conn, info.head())
        if ans.endless == "informational":
            self._send_endless(conn, b"HTTP/1.1 100 Continue\r\n\r\n")
        head = ans.head()
        if ans.cut == "mid_head":
            self._send(conn, head[:ans.cut_at if ans.cut_at is not None else len(head) // 2])
            self._cut(conn, ans)
        self._send(conn, head, ans.trickle if ans.trickle_head else None)
        if ans.cut == "after_headers":
            self._cut(conn, ans)
        if ans.has_body(req.method):
            self._write_body(conn, ans)
        if ans.close_after_ms == 0 and ans.close_after_ms is not None:
            return False
        if ans.framing == "close" or ans.version == "HTTP/1.0":
            return False
        if (header(req.headers, "connection", "").lower() == "close"
                or header(ans.headers, "connection", "").lower() == "close"):
            return False
        if req.version == "HTTP/1.0" and header(req.headers, "connection", "").lower() != "keep-alive":
            return False
        return True

    def _write_body(self, conn, ans):
        size = ans.size()
        stall_at = None
        if ans.stall_body_ms:
            stall_at = ans.stall_at if ans.stall_at is not None else size // 2
        cut_at = None
        if ans.cut == "mid_body":
            cut_at = ans.cut_at if ans.cut_at is not None else size // 2
        chunked = ans.framing == "chunked"
        off = 0
        for piece in ans.pieces():
            while piece:
                n = len(piece)
                for mark in (stall_at, cut_at):
                    if mark is not None and off < mark < off + n:
                        n = mark - off
                part, piece = piece[:n], piece[n:]
                if off == stall_at:
                    stall_at = None
                    if not self.wait(ans.stall_body_ms / 1000.0):
                        raise Stop()
                if off == cut_at:
                    self._cut(conn, ans)
                data = (b"%x\r\n" % len(part) + part + b"\r\n") if chunked else part
                self._send(conn, data, ans.trickle)
                off += len(part)
        if stall_at is not None and off == stall_at:
            if not self.wait(ans.stall_body_ms / 1000.0):
                raise Stop()
        if cut_at is not None:
            self._cut(conn, ans)
        if chunked:
            tail = b"0\r\n" + b"".join(("%s: %s\r\n" % t).encode("latin-1") for t in ans.trailers)
            if ans.endless == "trailers":
                self._send(conn, tail)
                self._send_endless(conn, b"X-T: " + b"t" * 90 + b"\r\n")
            self._send(conn, tail + b"\r\n", ans.trickle)

    # Bounded all the same, so that a client that never stops reading cannot
    # keep a test's fake busy for ever.
    ENDLESS_LIMIT = 1 << 30
    ENDLESS_SECONDS = 60.0

    def _send_endless(self, conn, unit):
        """Sends `unit` again and again until the client goes away (or the bound)."""
        block = unit * max(1, 65536 // len(unit))
        sent, start = 0, time.monotonic()
        try:
            while sent < self.ENDLESS_LIMIT and time.monotonic() - start < self.ENDLESS_SECONDS:
                conn.sock.sendall(block)
                sent += len(block)
        except OSError:
            pass
        raise Stop()


def _note_sni(ctx):
    """Keeps the server name a client asked for on the TLS socket."""
    def cb(sslsock, name, _ctx):
        try:
            sslsock.vok_sni = name
        except AttributeError:
            pass
        return None
    if ctx.sni_callback is None:
        ctx.sni_callback = cb


# ------------------------------------------------------------- never accepting

class NeverAccept:
    """A loopback listener that never accepts, its backlog filled, so a connect
    to it hangs until the client's own time-out. (Off-machine addresses fail at
    once in a namespace with only loopback, so they cannot show a time-out.)"""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((LOOPBACK, 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(16):
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect((LOOPBACK, self.port))
            except BlockingIOError:
                pass
            _, w, _ = select.select([], [c], [], 0.2)
            if w and c.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                self.fillers.append(c)
                continue
            c.close()
            break

    def start(self):
        return self

    def stop(self):
        for c in self.fillers:
            close_quietly(c)
        close_quietly(self.sock)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
