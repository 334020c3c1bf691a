"""Fake WebSocket server (RFC 6455 server side), plain and TLS, whose every
connection follows a script written in the request path, so a test picks
its case by the URL alone and needs no control call:

    /ws/<handshake>/<action>/<action>...   (the query is ignored)

handshake: "ok" (101 with the right accept key), "glued" (101 and the first
action's bytes in one write, so frames arrive with the head), "badaccept",
"noupgrade" (no Upgrade header), "extension" (picks an extension nobody
offered), "protocol" (answers Sec-WebSocket-Protocol with the first one
offered, or "chat" when none was), or a status number (403: that answer, no
upgrade). "ok" may take modifiers after "+":
  sid=ID      the 101 carries X-Zmx-Ws-Session-Id: ID
  later=hold  a later connection to the same target (path and query) gets
              101 and no actions, only the closing read
  later=N     a later connection to the same target gets status N

actions, each "name" or "name:arg[:arg]" with percent-encoded args:
  text:T            one text frame holding T
  binary:HEX        one binary frame
  frag:OP:FIN:T     a raw data frame: OP 1 text, 2 binary, 0 continuation
  ping:T            a ping holding T; the client's pong is waited for
                    (recorded) before the next action
  pong:T            an unasked pong
  close:CODE[:WHY]  a close frame with the code; "close" alone: no payload
  raw:HEX           bytes as given (a masked frame, reserved bits, ...)
  wait:MS           a pause
  expect            waits for one client data frame (recorded)
  echo              echoes the client's data frames until it closes
  drop              ends TCP at once, without a close frame
  reset             resets the TCP link (SO_LINGER 0), without a close frame
  hold              sends nothing more until the client goes (deadlines)
  nopong            like hold, but the client's pings go unanswered
  ack[:TYPE]        waits for one client data frame holding a QUIB message
                    and answers with a QUIB text frame of TYPE (default
                    "AckEvent") whose ack-id is that message's id
After the last action the server reads the client's frames until it closes
(a close is answered with a close of the same code, then TCP ends) or goes.

Record: one entry per connection, filled in as it goes:
  {"kind": "websocket", "seq", "conn", "target", "request_line", "headers"
   (as sent, in order), "raw_head", "tls", "sni", "key", "frames": [{"fin",
   "rsv", "opcode", "masked", "mask_b64", "payload_b64", "close_code",
   "close_reason"}], "later": how many connections to this target came first,
   "ended": "close" | "eof" | "error" | "drop" | "reset"}
Client frames are unmasked before they are recorded; "masked" tells whether
they came masked.
"""

import base64
import hashlib
import struct
import time
import urllib.parse

import base

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


def frame(opcode, payload=b"", fin=True, rsv=0):
    """A server frame (never masked)."""
    if isinstance(payload, str):
        payload = payload.encode()
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def close_frame(code=None, reason=b""):
    if code is None:
        return frame(0x8)
    if isinstance(reason, str):
        reason = reason.encode()
    return frame(0x8, struct.pack("!H", code) + reason)


def read_frame(reader):
    """One client frame: dict with the payload unmasked."""
    b0, b1 = reader.exact(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", reader.exact(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", reader.exact(8))[0]
    masked = bool(b1 & 0x80)
    mask = reader.exact(4) if masked else b""
    data = reader.exact(n)
    if masked:
        data = bytes(c ^ mask[i % 4] for i, c in enumerate(data))
    return {"fin": bool(b0 & 0x80), "rsv": (b0 >> 4) & 7, "opcode": b0 & 0x0F,
            "masked": masked, "mask": mask, "payload": data}


def quib_ack(payload, kind):
    """A QUIB text frame of `kind` acknowledging the QUIB message in `payload`."""
    head = payload.split(b"\n\n", 1)[0].decode("utf-8", "replace")
    msg_id = ""
    for line in head.split("\n"):
        name, sep, value = line.partition(":")
        if sep and name.strip() == "id":
            msg_id = value.strip()
    return ("type:%s\nack-id:%s\n\n{}" % (kind, msg_id)).encode()


def parse_script(target):
    path = target.split("?", 1)[0]
    parts = path.split("/")
    if len(parts) < 3 or parts[1] != "ws":
        return None, []
    actions = []
    for seg in parts[3:]:
        if seg:
            name, *args = seg.split(":")
            actions.append((name, [urllib.parse.unquote(a) for a in args]))
    return parts[2], actions


def action_bytes(name, args):
    """The bytes one sending action writes, or None for other actions."""
    if name == "text":
        return frame(0x1, args[0] if args else "")
    if name == "binary":
        return frame(0x2, bytes.fromhex(args[0] if args else ""))
    if name == "frag":
        return frame(int(args[0]), args[2] if len(args) > 2 else "", fin=args[1] == "1")
    if name == "ping":
        return frame(0x9, args[0] if args else "")
    if name == "pong":
        return frame(0xA, args[0] if args else "")
    if name == "close":
        if not args:
            return close_frame()
        return close_frame(int(args[0]), args[1] if len(args) > 1 else "")
    if name == "raw":
        return bytes.fromhex(args[0])
    return None


class WebSocketServer(base.TcpService):
    name = "websocket"

    def __init__(self, tls=None, ipv6=False):
        super().__init__(ipv6=ipv6)
        self.port = self.listen("ws")
        self.tls_port = None
        if tls is not None:
            base._note_sni(tls)
            self.tls_port = self.listen("wss", tls)

    def serve(self, conn):
        reader = base.Reader(conn.sock)
        line, headers, raw_head = base.read_head(reader)
        method, _, rest = line.partition(" ")
        target, _, _version = rest.rpartition(" ")
        key = base.header(headers, "sec-websocket-key") or ""
        entry = {"kind": "websocket", "seq": self.next_seq(), "conn": conn.id, "method": method,
                 "target": target, "request_line": line, "headers": [list(h) for h in headers],
                 "raw_head": raw_head, "tls": conn.tls, "sni": conn.sni, "key": key,
                 "frames": [], "ended": None, "at_ms": round(self.elapsed() * 1000, 3)}
        conn.requests += 1
        with self.lock:
            entry["later"] = sum(1 for r in self.records if r.get("target") == target)
        self.record(entry)
        handshake, actions = parse_script(target)
        mods = {}
        if handshake is not None and "+" in handshake:
            handshake, *rest = handshake.split("+")
            mods = dict(m.partition("=")[::2] for m in rest)
        if entry["later"] and "later" in mods:
            if mods["later"] == "hold":
                actions = []
            else:
                handshake = mods["later"]
        if handshake is None:
            conn.sock.sendall(base.Answer(404, body="no script in the path\n").head() + b"no script in the path\n")
            return
        if handshake.isdigit():
            ans = base.Answer(int(handshake), body="refused\n")
            conn.sock.sendall(ans.head() + ans.body)
            return
        hs = [("Upgrade", "websocket"), ("Connection", "Upgrade"),
              ("Sec-WebSocket-Accept", accept_key("wrong" + key) if handshake == "badaccept" else accept_key(key))]
        if "sid" in mods:
            hs.append(("X-Zmx-Ws-Session-Id", mods["sid"]))
        if handshake == "noupgrade":
            hs = hs[1:]
        if handshake == "extension":
            hs.append(("Sec-WebSocket-Extensions", "permessage-deflate"))
        if handshake == "protocol":
            offered = base.header(headers, "sec-websocket-protocol")
            hs.append(("Sec-WebSocket-Protocol", offered.split(",")[0].strip() if offered else "chat"))
        head = ("HTTP/1.1 101 Switching Protocols\r\n" + "".join("%s: %s\r\n" % h for h in hs) + "\r\n").encode()
        if handshake == "glued" and actions and action_bytes(*actions[0]) is not None:
            conn.sock.sendall(head + action_bytes(*actions[0]))
            actions = actions[1:]
        else:
            conn.sock.sendall(head)
        try:
            for name, args in actions:
                data = action_bytes(name, args)
                if data is not None:
                    conn.sock.sendall(data)
                    if name == "ping":
                        self._until(reader, entry, lambda f: f["opcode"] == 0xA)
                elif name == "wait":
                    time.sleep(int(args[0]) / 1000.0)
                elif name == "expect":
                    self._until(reader, entry, lambda f: f["opcode"] in (0x0, 0x1, 0x2))
                elif name == "echo":
                    self._drain(conn, reader, entry, echo=True)
                    return
                elif name == "drop":
                    entry["ended"] = "drop"
                    base.shut(conn.sock)
                    return
                elif name == "reset":
                    entry["ended"] = "reset"
                    time.sleep(0.2)  # what was sent arrives; a reset drops what is still unsent
                    base.abort(conn.sock)
                    return
                elif name == "hold":
                    self._drain(conn, reader, entry)
                    return
                elif name == "nopong":
                    self._drain(conn, reader, entry, pong=False)
                    return
                elif name == "ack":
                    f = self._until(reader, entry, lambda f: f["opcode"] in (0x1, 0x2))
                    conn.sock.sendall(frame(0x1, quib_ack(f["payload"], args[0] if args else "AckEvent")))
                else:
                    raise ValueError("unknown action %r" % name)
            self._drain(conn, reader, entry)
        except (base.Closed, OSError):
            if entry["ended"] is None:
                entry["ended"] = "eof"

    def _take(self, reader, entry):
        f = read_frame(reader)
        rec = {"fin": f["fin"], "rsv": f["rsv"], "opcode": f["opcode"], "masked": f["masked"],
               "mask_b64": base.b64(f["mask"]), "payload_b64": base.b64(f["payload"]), "close_code": None}
        rec["close_reason"] = None
        if f["opcode"] == 0x8 and len(f["payload"]) >= 2:
            rec["close_code"] = struct.unpack("!H", f["payload"][:2])[0]
            rec["close_reason"] = f["payload"][2:].decode("utf-8", "replace")
        entry["frames"].append(rec)
        return f

    def _until(self, reader, entry, want):
        while True:
            f = self._take(reader, entry)
            if want(f):
                return f
            if f["opcode"] == 0x8:
                raise base.Closed("the client closed")

    def _drain(self, conn, reader, entry, echo=False, pong=True):
        while True:
            try:
                f = self._take(reader, entry)
            except base.Closed:
                entry["ended"] = "eof"
                return
            op = f["opcode"]
            if op == 0x8:
                entry["ended"] = "close"
                code = struct.unpack("!H", f["payload"][:2])[0] if len(f["payload"]) >= 2 else None
                try:
                    conn.sock.sendall(close_frame(code))
                except OSError:
                    pass
                return
            if op == 0x9 and pong:
                conn.sock.sendall(frame(0xA, f["payload"]))
            elif echo and op in (0x1, 0x2):
                conn.sock.sendall(frame(op, f["payload"]))


def add_args(parser):
    """The run.py options of this fake."""
    parser.add_argument("--certs")
    parser.add_argument("--tls", choices=["ca", "wrong-name"], default="ca")
    parser.add_argument("--ipv6", action="store_true")


def from_args(args, certs):
    """(service, info, made) for run.py: wss too when --certs is given."""
    made = ctx = None
    if args.certs:
        made = certs.make(args.certs)
        ctx = certs.server_context(made, args.tls, None)
    service = WebSocketServer(tls=ctx, ipv6=args.ipv6)
    return service, {"port": service.port, "tls_port": service.tls_port, "ipv6": service.has_ipv6("ws")}, made
