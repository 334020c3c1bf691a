"""Fake web terminal of a training-job pod: a WebSocket server, plain and
TLS, speaking the terminal's JSON text frames ({"operation": "stdout" |
"stdin" | "resize", "data", "cols", "rows"} and a line feed). The URL path
picks the scenario, so a test chooses its case by the address that the fake
cloud's GetWebTerminal hands out; the query (a token) is ignored here, and
the tests look for it in every standard error instead.

Each connection waits for the client's "stdin" frame, reads the nonce out of
the typed line ("echo VOKEXEC''BEGIN<nonce>; ...") and then plays a
transcript around it: a prompt and the echo of the typed line, the begin
marker, the command's output, "VOKEXECEND<nonce>:<status>" and a new prompt.

    /status/N        output "hello", status N (the digits as given, "000" too)
    /chunked/N       the whole transcript cut into frames of N bytes
    /binary          every frame as a binary message
    /fragments       every message in three fragments, a ping between each
    /mixed           keys in other cases, unknown keys, a "Stdout" frame and
                     other operations (to be skipped)
    /crlf            output "a\\rb\\r\\n" + "c\\r" with the pair split across
                     frames and a lone CR just before the end marker
    /closing/C[/WHY] output "bye", then the end marker and ":7" with nothing
                     after it, then a close with code C and the reason WHY
                     (percent-decoded to bytes: "%FF" is that byte) ("none":
                     no code, "drop": no close frame, the link just ends,
                     "reset": no close frame, the link is reset)
    /drop-before[/reset]  a complaint of the container runtime, then the link
                     ends (is reset)
    /drop-after[/reset]   the begin marker and "partial", then the link ends
                     (is reset)
    /cut             the begin marker and "partial", then half a frame
    /silent          the begin marker and 40 bytes of output, then nothing
    /not-a-frame     a text message that is not JSON (200 bytes)
    /shell           the typed line really runs: `sh -i` under a pty, in a
                     fresh directory holding "pod-file.txt"; the shell's
                     exit closes with 1000
    /stall           the handshake is never answered
    /403 (any NNN)   the handshake is refused with that status

Listeners: "ws" (plain), and with a certs directory "wss" (the CA's leaf
for localhost and 127.0.0.1) and "wss-wrong" (wrong-name.pem).

Record, one entry per connection:
  {"kind": "terminal", "seq", "conn", "target", "headers", "tls", "sni",
   "frames": [{"opcode", "fin", "masked", "mask_b64", "payload" (UTF-8 text
   or null), "payload_b64", "close_code", "at_ms"}], "ended": "close" |
   "eof" | "drop" | "reset", "at_ms"}
"""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import urllib.parse

import base
from websocket import accept_key, close_frame, frame, read_frame

NONCE = re.compile(r"VOKEXEC''BEGIN([0-9a-f]+); ")


class _Session:
    """One connection: the socket, its reader, the record and a send lock
    (the shell scenario sends from a second thread)."""

    def __init__(self, service, conn, entry):
        self.service = service
        self.conn = conn
        self.reader = base.Reader(conn.sock)
        self.entry = entry
        self.lock = threading.Lock()
        self.close_sent = False

    def send(self, data):
        with self.lock:
            if not self.close_sent:
                self.conn.sock.sendall(data)

    def send_close(self, code, reason=b""):
        with self.lock:
            if not self.close_sent:
                self.close_sent = True
                self.conn.sock.sendall(close_frame(code, reason))

    def stdout(self, text, opcode=0x1):
        self.send(frame(opcode, json.dumps({"operation": "stdout", "data": text}) + "\n"))

    def take(self):
        f = read_frame(self.reader)
        payload = f["payload"]
        rec = {"opcode": f["opcode"], "fin": f["fin"], "masked": f["masked"],
               "mask_b64": base.b64(f["mask"]), "payload": base.text_or_none(payload),
               "payload_b64": base.b64(payload), "close_code": None,
               "at_ms": round(self.service.elapsed() * 1000, 3)}
        if f["opcode"] == 0x8 and len(payload) >= 2:
            rec["close_code"] = struct.unpack("!H", payload[:2])[0]
        self.entry["frames"].append(rec)
        return f

    def until_stdin(self):
        """The typed data of the client's first "stdin" frame."""
        while True:
            f = self.take()
            if f["opcode"] == 0x8:
                raise base.Closed("the client closed first")
            if f["opcode"] in (0x1, 0x2):
                try:
                    msg = json.loads(f["payload"])
                except ValueError:
                    continue
                if isinstance(msg, dict) and msg.get("operation") == "stdin":
                    return msg.get("data", "")

    def drain(self):
        """Reads the client's frames until it closes (answered with the same
        code) or goes; pings are answered."""
        while True:
            try:
                f = self.take()
            except base.Closed:
                self.entry["ended"] = self.entry["ended"] or "eof"
                return
            if f["opcode"] == 0x8:
                self.entry["ended"] = self.entry["ended"] or "close"
                payload = f["payload"]
                try:
                    self.send_close(struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None)
                except OSError:
                    pass
                return
            if f["opcode"] == 0x9:
                self.send(frame(0xA, f["payload"]))

    def end_link(self, reset=False):
        """Ends TCP without a close frame: a FIN, or a reset (SO_LINGER 0)
        as a load balancer or a killed container gives."""
        if reset:
            self.entry["ended"] = "reset"
            time.sleep(0.2)  # what was sent arrives; a reset drops what is still unsent
            base.abort(self.conn.sock)
            return
        self.entry["ended"] = "drop"
        base.shut(self.conn.sock)


def transcript(typed, nonce, output, status):
    """The pieces a terminal shows: prompt and echo, begin marker, output,
    end marker with the status, next prompt."""
    return ["$ " + typed.rstrip("\r") + "\r\n", "VOKEXECBEGIN%s\r\n" % nonce, output,
            "VOKEXECEND%s:%s\r\n$ " % (nonce, status)]


class TerminalServer(base.TcpService):
    name = "terminal"

    def __init__(self, made=None, listen=True):
        super().__init__()
        self.port = self.tls_port = self.wrong_name_port = None
        if not listen:
            return
        self.port = self.listen("ws")
        if made is not None:
            import certs
            for label, mode in (("wss", "ca"), ("wss-wrong", "wrong-name")):
                ctx = certs.server_context(made, mode)
                base._note_sni(ctx)
                port = self.listen(label, ctx)
                if label == "wss":
                    self.tls_port = port
                else:
                    self.wrong_name_port = port

    def serve(self, conn):
        reader = base.Reader(conn.sock)
        line, headers, _ = base.read_head(reader)
        _method, _, rest = line.partition(" ")
        target = rest.rpartition(" ")[0]
        entry = {"kind": "terminal", "seq": self.next_seq(), "conn": conn.id, "target": target,
                 "headers": [list(h) for h in headers], "tls": conn.tls, "sni": conn.sni,
                 "frames": [], "ended": None, "at_ms": round(self.elapsed() * 1000, 3)}
        conn.requests += 1
        self.record(entry)
        parts = [urllib.parse.unquote(p, errors="surrogateescape") for p in target.split("?", 1)[0].split("/")[1:]
                 if p]
        scenario, args = (parts[0], parts[1:]) if parts else ("", [])
        if scenario == "stall":
            try:
                while reader.some():
                    pass  # until the client goes
            except base.Closed:
                pass
            return
        if re.fullmatch(r"\d{3}", scenario):
            ans = base.Answer(int(scenario), body="refused\n")
            conn.sock.sendall(ans.head() + ans.body)
            return
        key = base.header(headers, "sec-websocket-key") or ""
        conn.sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_key(key)).encode())
        s = _Session(self, conn, entry)
        s.reader = reader  # bytes after the head are frames
        try:
            typed = s.until_stdin()
            m = NONCE.search(typed)
            play = getattr(self, "_play_" + scenario.replace("-", "_"), None)
            if m is None or play is None:
                s.send_close(1011)
            elif play(s, typed, m.group(1), args) is False:
                return  # the link was ended on purpose
            s.drain()
        except (base.Closed, OSError):
            if entry["ended"] is None:
                entry["ended"] = "eof"

    # --- scenarios; each returns False when it ended the link itself

    def _play_status(self, s, typed, nonce, args):
        for piece in transcript(typed, nonce, "hello\r\n", args[0] if args else "0"):
            s.stdout(piece)

    def _play_chunked(self, s, typed, nonce, args):
        whole = "".join(transcript(typed, nonce, "hello\r\n", "0"))
        n = int(args[0]) if args else 1
        for i in range(0, len(whole), n):
            s.stdout(whole[i:i + n])

    def _play_binary(self, s, typed, nonce, args):
        for piece in transcript(typed, nonce, "hello\r\n", "0"):
            s.stdout(piece, opcode=0x2)

    def _play_fragments(self, s, typed, nonce, args):
        for n, piece in enumerate(transcript(typed, nonce, "hello\r\n", "0")):
            msg = (json.dumps({"operation": "stdout", "data": piece}) + "\n").encode()
            third = max(1, len(msg) // 3)
            cuts = [msg[:third], msg[third:2 * third], msg[2 * third:]]
            for i, part in enumerate(cuts):
                s.send(frame(0x1 if i == 0 else 0x0, part, fin=i == len(cuts) - 1))
                if i < len(cuts) - 1:
                    s.send(frame(0x9, "ping-%d-%d" % (n, i)))

    def _play_mixed(self, s, typed, nonce, args):
        pre, begin, _out, end = transcript(typed, nonce, "", "0")
        s.send(frame(0x1, json.dumps({"Operation": "stdout", "DATA": pre + begin, "extra": 1})))
        s.send(frame(0x1, json.dumps({"operation": "Stdout", "data": "SKIPPED-1\r\n"})))
        s.send(frame(0x1, json.dumps({"operation": "resize", "cols": 80, "rows": 24})))
        s.send(frame(0x1, json.dumps({"operation": "stderr", "data": "SKIPPED-2\r\n"})))
        s.send(frame(0x1, json.dumps({"OPERATION": "stdout", "Data": "hello\r\n", "Cols": 3})))
        s.stdout(end)

    def _play_crlf(self, s, typed, nonce, args):
        pre, begin, _out, end = transcript(typed, nonce, "", "0")
        for piece in (pre, begin, "a\rb\r", "\nc\r", end):
            s.stdout(piece)

    def _play_closing(self, s, typed, nonce, args):
        pre, begin, _out, _end = transcript(typed, nonce, "", "0")
        for piece in (pre, begin, "bye\r\n", "VOKEXECEND%s:7" % nonce):
            s.stdout(piece)
        code = args[0] if args else "1000"
        if code in ("drop", "reset"):
            s.end_link(reset=code == "reset")
            return False
        reason = args[1].encode("utf-8", "surrogateescape") if len(args) > 1 else b""
        s.send_close(None if code == "none" else int(code), reason)

    def _play_drop_before(self, s, typed, nonce, args):
        # No shell to echo the line: the runtime's complaint is all there is.
        s.stdout("  OCI runtime exec failed: exec: \"sh\": executable file not found in $PATH\r\n\r\n")
        s.end_link(reset=args[:1] == ["reset"])
        return False

    def _play_drop_after(self, s, typed, nonce, args):
        for piece in transcript(typed, nonce, "partial\r\n", "0")[:3]:
            s.stdout(piece)
        s.end_link(reset=args[:1] == ["reset"])
        return False

    def _play_cut(self, s, typed, nonce, args):
        for piece in transcript(typed, nonce, "partial\r\n", "0")[:3]:
            s.stdout(piece)
        whole = frame(0x1, json.dumps({"operation": "stdout", "data": "never seen\r\n"}))
        s.send(whole[:len(whole) // 2])
        s.end_link()
        return False

    def _play_silent(self, s, typed, nonce, args):
        for piece in transcript(typed, nonce, "", "0")[:2]:
            s.stdout(piece)
        s.stdout("started\r\n0123456789abcdefghijklmnopqrstuvwxyzABCD")

    def _play_not_a_frame(self, s, typed, nonce, args):
        s.send(frame(0x1, "<" + "x" * 198 + ">"))

    def _play_shell(self, s, typed, nonce, args):
        home = tempfile.mkdtemp(prefix="vok-fake-pod-")
        open(os.path.join(home, "pod-file.txt"), "w").close()
        master, slave = os.openpty()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "PS1": "$ ", "TERM": "dumb"}
        proc = subprocess.Popen(["sh", "-i"], stdin=slave, stdout=slave, stderr=slave, cwd=home, env=env,
                                start_new_session=True)
        os.close(slave)

        def relay():
            try:
                while True:
                    try:
                        data = os.read(master, 4096)
                    except OSError:
                        break  # EIO: the shell and every child are gone
                    if not data:
                        break
                    s.stdout(data.decode("utf-8", "replace"))
                proc.wait(timeout=5)
                s.send_close(1000)
            except (OSError, subprocess.TimeoutExpired):
                pass

        t = threading.Thread(target=relay, name="terminal-pty-%d" % s.conn.id, daemon=True)
        t.start()
        try:
            os.write(master, typed.encode())
            s.drain()
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            t.join(timeout=5)
            os.close(master)
            shutil.rmtree(home, True)
        return False


def add_args(parser):
    """The run.py options of this fake."""
    parser.add_argument("--certs")
    parser.add_argument("--behind-proxy", metavar="HOST",
                        help="serve as a TLS-terminating proxy whose tunnels to HOST reach the terminal")


def from_args(args, certs):
    """(service, info, made) for run.py."""
    made = certs.make(args.certs) if args.certs else None
    if args.behind_proxy:
        if made is None:
            raise SystemExit("run.py terminal: --behind-proxy needs --certs DIR")
        from tls_proxy import TlsTerminatingProxy
        service = TlsTerminatingProxy(made, [args.behind_proxy], TerminalServer(listen=False))
        return service, {"port": service.port, "tls_port": None, "ipv6": False}, made
    service = TerminalServer(made)
    return service, {"port": service.port, "tls_port": service.tls_port,
                     "wrong_name_port": service.wrong_name_port, "ipv6": False}, made
