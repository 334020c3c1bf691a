"""Fake HTTP proxy: CONNECT tunnels and absolute-form requests, to targets on
loopback only, with optional Basic credentials.

Each request the proxy receives is one record entry, apart from whatever
travels inside a tunnel:

    {"kind": "connect" | "forward", "seq", "conn", "method", "target",
     "request_line", "headers", "raw_head", "authorized": bool,
     "status": what the proxy answered (the origin's status for a forward),
     "body_b64" (forward), "tunnel": {"up_bytes", "down_bytes", "up_b64"} (connect;
     up_b64 holds the first 64 KiB the client sent through the tunnel)}

Scripted answers (base.Scripts) take the place of the real work: a CONNECT is
scripted on "CONNECT *" or "CONNECT host:port" (a 2xx answer is sent and the
tunnel then opens; anything else is answered and no tunnel opens), a forward
on its method and path ("GET /x"), on "GET *" or on "*". The head of a
scripted answer can be trickled ("trickle_head") or cut short ("cut":
"mid_head"); a 2xx CONNECT's "early_b64" bytes follow its head in the same
write, ahead of whatever the target sends.

TLS-terminating mode (for the credentials' fakes): set `tunnel_handler` to a
function (proxy, conn, reader, host, port, entry) that takes over the client
side once the 200 has been sent; the default (None) dials the target and
relays bytes. Terminating TLS is: replace conn.sock with
certs.server_context(...).wrap_socket(conn.sock, server_side=True), set
conn.tls, and call some base.Server's serve(conn), which then answers and
records the requests inside the tunnel (test_fakes shows it). `reader` holds
any bytes the client sent before the 200 (clients wait, so normally none).
"""

import base64
import socket

import base

REALM = "vok-fake-proxy"


def is_loopback_host(host):
    return host in ("localhost", "::1") or host.startswith("127.")


def split_authority(authority, default_port):
    """("host", port) of "host:port", "[v6]:port" or "host"; None when bad."""
    host, port = authority, default_port
    if authority.startswith("["):
        end = authority.find("]")
        if end < 0:
            return None
        host, rest = authority[1:end], authority[end + 1:]
        if rest:
            if not rest.startswith(":"):
                return None
            port = rest[1:]
    elif ":" in authority:
        host, port = authority.rsplit(":", 1)
    try:
        port = int(port)
    except ValueError:
        return None
    if not host or not 0 < port < 65536:
        return None
    return host, port


class ProxyServer(base.TcpService):
    name = "proxy"

    def __init__(self, auth=None, always_407=False, ipv6=False):
        """auth: (user, password) to require, or None to take every request."""
        super().__init__(ipv6=ipv6)
        self.auth = auth
        self.always_407 = always_407
        self.tunnel_handler = None
        self.port = self.listen("proxy")

    def url(self, user=None, password=None):
        cred = ""
        if user is not None:
            cred = user + (":" + password if password is not None else "") + "@"
        return "http://%s127.0.0.1:%d" % (cred, self.port)

    def settings(self, d):
        """Applies {"auth": {"user", "password"} | null, "always_407": bool}."""
        if "auth" in d:
            a = d["auth"]
            self.auth = (a["user"], a["password"]) if a else None
        if "always_407" in d:
            self.always_407 = bool(d["always_407"])

    def authorized(self, headers):
        if self.always_407:
            return False
        if self.auth is None:
            return True
        want = "Basic " + base64.b64encode(("%s:%s" % self.auth).encode()).decode()
        return base.header(headers, "proxy-authorization") == want

    def _answer(self, conn, ans, method="GET"):
        """False when a scripted cut ended the connection."""
        if not self.send_opening(conn.sock, ans, ans.head()):
            return False
        if ans.has_body(method):
            data = b"".join(ans.pieces())
            if ans.framing == "chunked":
                data = (b"%x\r\n" % len(data) + data + b"\r\n" if data else b"") + b"0\r\n\r\n"
            conn.sock.sendall(data)
        return True

    def serve(self, conn):
        reader = base.Reader(conn.sock)
        upstreams = {}
        try:
            while not self.stopping.is_set():
                if not reader.pending() and not base.readable(conn.sock, base.KEEP_ALIVE_TIMEOUT):
                    return
                try:
                    line, headers, raw_head = base.read_head(reader)
                except base.Closed:
                    return
                method, _, rest = line.partition(" ")
                target, _, version = rest.rpartition(" ")
                conn.requests += 1
                entry = {
                    "kind": "connect" if method == "CONNECT" else "forward",
                    "seq": self.next_seq(), "conn": conn.id, "method": method,
                    "target": target, "version": version, "request_line": line,
                    "headers": [list(h) for h in headers], "raw_head": raw_head,
                    "authorized": self.authorized(headers), "status": None,
                    "at_ms": round(self.elapsed() * 1000, 3),
                }
                self.record(entry)
                if method == "CONNECT":
                    if not self._connect(conn, reader, target, entry):
                        return
                    continue
                body = bytearray()
                chunked, _ = base.read_request_body(reader, headers, body.extend)
                entry["body_b64"] = base.b64(bytes(body))
                if not self._forward(conn, method, target, version, headers, bytes(body),
                                     chunked, entry, upstreams):
                    return
        finally:
            for s, _ in upstreams.values():
                base.close_quietly(s)

    # --- CONNECT
    def _deny(self, conn, entry):
        entry["status"] = 407
        self._answer(conn, base.Answer(407, body="proxy authentication required\n", headers=[
            ("Proxy-Authenticate", 'Basic realm="%s"' % REALM), ("Content-Type", "text/plain")]))

    def _connect(self, conn, reader, target, entry):
        """Returns whether the connection goes on taking requests."""
        if not entry["authorized"]:
            self._deny(conn, entry)
            return True
        scripted = self.scripts.take("CONNECT", target)
        if scripted is not None and not 200 <= scripted.status < 300:
            entry["status"] = scripted.status
            if scripted.delay_ms and not self.wait(scripted.delay_ms / 1000.0):
                return False
            return self._answer(conn, scripted, "CONNECT") and scripted.close_after_ms is None
        hp = split_authority(target, 443)
        if hp is None or not is_loopback_host(hp[0]):
            entry["status"] = 502
            self._answer(conn, base.Answer(502, body="only loopback targets\n"))
            return True
        host, port = hp
        entry["tunnel"] = {"up_bytes": 0, "down_bytes": 0, "up_b64": ""}
        if self.tunnel_handler is not None:
            entry["status"] = 200
            conn.sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.tunnel_handler(self, conn, reader, host, port, entry)
            return False
        try:
            up = socket.create_connection((host, port), timeout=5)
        except OSError as e:
            entry["status"] = 502
            self._answer(conn, base.Answer(502, body="dial failed: %s\n" % e))
            return True
        up.settimeout(base.IO_TIMEOUT)
        if scripted is not None:
            if scripted.delay_ms and not self.wait(scripted.delay_ms / 1000.0):
                base.close_quietly(up)
                return False
            entry["status"] = scripted.status
            if not self.send_opening(conn.sock, scripted, scripted.head()):
                base.close_quietly(up)
                return False
        else:
            entry["status"] = 200
            conn.sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.relay(conn.sock, reader, up, entry["tunnel"])
        return False

    # --- absolute-form
    def _forward(self, conn, method, target, version, headers, body, chunked, entry, upstreams):
        if not entry["authorized"]:
            self._deny(conn, entry)
            return True
        scripted = self.scripts.take(method, target)
        if scripted is not None:
            entry["status"] = scripted.status
            if scripted.delay_ms and not self.wait(scripted.delay_ms / 1000.0):
                return False
            return self._answer(conn, scripted, method) and scripted.close_after_ms is None
        if not target.lower().startswith("http://"):
            entry["status"] = 400
            self._answer(conn, base.Answer(400, body="absolute-form http:// target wanted\n"))
            return True
        after = target[len("http://"):]
        slash = min([i for i in (after.find("/"), after.find("?")) if i >= 0] or [len(after)])
        hp = split_authority(after[:slash], 80)
        origin_target = after[slash:] or "/"
        if origin_target.startswith("?"):
            origin_target = "/" + origin_target
        if hp is None or not is_loopback_host(hp[0]):
            entry["status"] = 502
            self._answer(conn, base.Answer(502, body="only loopback targets\n"))
            return True
        out = ["%s %s %s" % (method, origin_target, version)]
        out += ["%s: %s" % (k, v) for k, v in headers
                if k.lower() not in ("proxy-authorization", "proxy-connection")]
        data = ("\r\n".join(out) + "\r\n\r\n").encode("latin-1")
        if chunked:
            data += (b"%x\r\n" % len(body) + body + b"\r\n" if body else b"") + b"0\r\n\r\n"
        else:
            data += body
        key = hp
        try:
            if key not in upstreams:
                s = socket.create_connection(hp, timeout=5)
                s.settimeout(base.IO_TIMEOUT)
                upstreams[key] = (s, base.Reader(s))
            up, up_reader = upstreams[key]
            up.sendall(data)
            return self._relay_answer(conn, method, up, up_reader, entry, upstreams, key)
        except (OSError, base.Closed, base.BadMessage) as e:
            if key in upstreams:
                base.close_quietly(upstreams.pop(key)[0])
            if entry["status"] is None:
                entry["status"] = 502
                self._answer(conn, base.Answer(502, body="upstream failed: %s\n" % e))
                return True
            return False

    def _relay_answer(self, conn, method, up, reader, entry, upstreams, key):
        while True:
            line, headers, raw_head = base.read_head(reader)
            parts = line.split(" ", 2)
            status = int(parts[1])
            entry["status"] = status
            conn.sock.sendall(raw_head.encode("latin-1"))
            if not 100 <= status < 200 or status == 101:
                break
        keep = base.header(headers, "connection", "").lower() != "close"
        if method == "HEAD" or status in (204, 304) or 100 <= status < 200:
            pass
        elif base.is_chunked(headers):
            def sink(piece):
                conn.sock.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            trailers = base.read_chunked(reader, sink)
            conn.sock.sendall(b"0\r\n" + b"".join(
                ("%s: %s\r\n" % t).encode("latin-1") for t in trailers) + b"\r\n")
        elif base.header(headers, "content-length") is not None:
            left = int(base.header(headers, "content-length"))
            while left > 0:
                piece = reader.some(min(left, 65536))
                conn.sock.sendall(piece)
                left -= len(piece)
        else:
            try:
                while True:
                    conn.sock.sendall(reader.some())
            except base.Closed:
                pass
            keep = False
        if not keep:
            base.close_quietly(upstreams.pop(key)[0])
        return keep
