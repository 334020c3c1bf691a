"""Fake SOCKS5 server (RFC 1928, user/password of RFC 1929), to targets on
loopback only.

One record entry per connection:

    {"kind": "socks5", "seq", "conn",
     "greeting": {"version": 5, "methods": [0, 2]}, "method": chosen (255: none),
     "auth": {"version": 1, "user", "password", "ok"} or null,
     "request": {"version": 5, "cmd": 1, "atyp": 1 | 3 | 4, "host", "port"} or null,
     "reply": the reply code sent (null before the request),
     "tunnel": {"up_bytes", "down_bytes", "up_b64"}}

Scripted answers on "CONNECT *" or "CONNECT host:port" (base.Scripts) replace
the reply: {"reply": 5} refuses with that code; "bind": {"atyp": 1 | 3 | 4,
"host", "port"} sets the bound address of the reply (a success still dials
the target), "delay_ms" stalls before it; "trickle_head", "cut": "mid_head"
and "early_b64" shape how the reply is written (see base.send_opening).
"""

import ipaddress
import socket
import struct

import base
from proxy import is_loopback_host

NO_AUTH, USER_PASSWORD, NO_ACCEPTABLE = 0, 2, 0xFF


def encode_address(atyp, host, port):
    if atyp == 1:
        raw = socket.inet_pton(socket.AF_INET, host)
    elif atyp == 4:
        raw = socket.inet_pton(socket.AF_INET6, host)
    else:
        name = host.encode()
        raw = bytes([len(name)]) + name
    return bytes([atyp]) + raw + struct.pack(">H", port)


class Socks5Server(base.TcpService):
    name = "socks5"

    def __init__(self, users=None, ipv6=False):
        """users: {"user": "password"} to require RFC 1929 credentials, or None."""
        super().__init__(ipv6=ipv6)
        self.users = users
        self.port = self.listen("socks5")

    def url(self, user=None, password=None):
        cred = "" if user is None else "%s:%s@" % (user, password or "")
        return "socks5://%s127.0.0.1:%d" % (cred, self.port)

    def settings(self, d):
        """Applies {"users": {"user": "password"} | null}."""
        if "users" in d:
            self.users = d["users"] or None

    def serve(self, conn):
        reader = base.Reader(conn.sock)
        sock = conn.sock
        conn.requests += 1
        entry = {"kind": "socks5", "seq": self.next_seq(), "conn": conn.id,
                 "greeting": None, "method": None, "auth": None, "request": None,
                 "reply": None, "at_ms": round(self.elapsed() * 1000, 3)}
        self.record(entry)
        ver, n = reader.exact(2)
        methods = list(reader.exact(n))
        entry["greeting"] = {"version": ver, "methods": methods}
        if ver != 5:
            return
        want = USER_PASSWORD if self.users is not None else NO_AUTH
        method = want if want in methods else NO_ACCEPTABLE
        entry["method"] = method
        sock.sendall(bytes([5, method]))
        if method == NO_ACCEPTABLE:
            return
        if method == USER_PASSWORD:
            aver, ulen = reader.exact(2)
            user = reader.exact(ulen).decode("utf-8", "replace")
            plen = reader.exact(1)[0]
            password = reader.exact(plen).decode("utf-8", "replace")
            ok = aver == 1 and self.users.get(user) == password
            entry["auth"] = {"version": aver, "user": user, "password": password, "ok": ok}
            sock.sendall(bytes([1, 0 if ok else 1]))
            if not ok:
                return
        rver, cmd, _, atyp = reader.exact(4)
        if atyp == 1:
            host = socket.inet_ntop(socket.AF_INET, reader.exact(4))
        elif atyp == 4:
            host = socket.inet_ntop(socket.AF_INET6, reader.exact(16))
        elif atyp == 3:
            host = reader.exact(reader.exact(1)[0]).decode("utf-8", "replace")
        else:
            entry["request"] = {"version": rver, "cmd": cmd, "atyp": atyp, "host": None, "port": None}
            self._reply(sock, entry, 8)
            return
        port = struct.unpack(">H", reader.exact(2))[0]
        entry["request"] = {"version": rver, "cmd": cmd, "atyp": atyp, "host": host, "port": port}
        if rver != 5 or cmd != 1:
            self._reply(sock, entry, 7)
            return
        target = ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)
        scripted = self.scripts.take("CONNECT", target)
        if scripted is not None and scripted.delay_ms and not self.wait(scripted.delay_ms / 1000.0):
            return
        if scripted is not None and scripted.reply:
            self._reply(sock, entry, scripted.reply, scripted.bind, scripted)
            return
        if not is_loopback_host(host):
            self._reply(sock, entry, 2)  # not allowed by ruleset
            return
        try:
            up = socket.create_connection((host, port), timeout=5)
        except OSError:
            self._reply(sock, entry, 5)  # connection refused
            return
        up.settimeout(base.IO_TIMEOUT)
        bind = scripted.bind if scripted is not None else None
        if bind is None:
            local = up.getsockname()
            bind = {"atyp": 4 if ":" in local[0] else 1, "host": local[0], "port": local[1]}
        entry["tunnel"] = {"up_bytes": 0, "down_bytes": 0, "up_b64": ""}
        if not self._reply(sock, entry, 0, bind, scripted):
            base.close_quietly(up)
            return
        self.relay(sock, reader, up, entry["tunnel"])

    def _reply(self, sock, entry, code, bind=None, scripted=None):
        """False when a scripted cut ended the connection."""
        entry["reply"] = code
        bind = bind or {"atyp": 1, "host": "0.0.0.0", "port": 0}
        host = bind["host"]
        if bind["atyp"] in (1, 4):
            host = str(ipaddress.ip_address(host))
        data = bytes([5, code, 0]) + encode_address(bind["atyp"], host, bind["port"])
        if scripted is None:
            sock.sendall(data)
            return True
        return self.send_opening(sock, scripted, data)
