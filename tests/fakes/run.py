#!/usr/bin/env python3
"""Starts one fake out of process, for tests that are not written in Python.

    run.py server [--certs DIR] [--tls ca|self-signed|wrong-name|no-san]
                  [--client-auth required|optional] [--ipv6] [--no-http]
    run.py proxy  [--user U --password P] [--always-407] [--ipv6]
    run.py socks5 [--user U --password P] [--ipv6]
    run.py blackhole          a loopback listener that never accepts
    run.py metadata [--mode v2|token-required|v1|hung-put]   see metadata.py
    run.py sts [--key ID:SECRET[:TOKEN]]... [--oidc-token TOKEN]...   see sts.py
    run.py rsakey-sts [--key ID:PUBLIC_PEM_PATH]...                 see rsakey_sts.py
    run.py sts-tls-proxy --certs DIR [--name HOST]... [--key ID:SECRET]...
                  [--oauth-host HOST]... [--oauth-refresh TOKEN]... [--no-san]   see tls_proxy.py
    run.py cloud [--key AK:SECRET[:TOKEN]]... [--certs DIR] [--no-date-check]
                  the fake cloud (see cloud.py): HTTPS only with --certs
    run.py websocket [--certs DIR [--tls ca|wrong-name]] [--ipv6]   see websocket.py
    run.py terminal [--certs DIR [--behind-proxy HOST]]   a pod's web terminal, see terminal.py
    run.py mcp [--role gateway|direct] [--certs DIR] [--tls ca|self-signed] [--no-http] [--no-san]
                  the notebook tool service (see mcp.py): the gateway behind a
                  TLS-terminating proxy (--certs needed), or a direct endpoint
    run.py certs --dir DIR    makes the test certificates, prints their paths, exits

--no-san: the leaf of the built-in host names has no subjectAltName, only the
first name as its Common Name. --tls-version TLSv1|TLSv1.1|TLSv1.2|TLSv1.3,
taken by every kind: each TLS server of the fake speaks that version alone
(see certs.leaf_context).

Once listening, it prints one JSON line on stdout and serves until stdin
reaches its end or it gets SIGTERM (--stay: ignore stdin):

    {"kind": "server", "pid": 123, "port": 40001, "tls_port": 40002 | null,
     "control_port": 40003, "ipv6": false, "certs": {"ca": PATH, ...} | null}

"port" is the fake itself (plain HTTP for a server, the proxy, the SOCKS5
server or the never-accepting listener); "tls_port" the server's HTTPS
listener; "ipv6" whether ::1 listens on the same port numbers too. The certs
paths are those of certs.py (ca, server, server_key, client, client_key, ...).

Control port: plain HTTP/1.0 on 127.0.0.1, JSON in and out, 400 with
{"error": TEXT} for a bad request.

  POST /script    one of
                    {"route": ROUTE, "answers": [ANSWER, ...]}
                    {"default": ANSWER}            (same as route "*", "times": 0)
                    {"scripts": [{"route": ROUTE, "answers": [...]}, ...]}
                  -> {"ok": true}
  GET  /requests  -> {"requests": [RECORD, ...]}  in arrival order
  GET  /connections -> {"accepted": N, "open": N, "connections":
                        [{"id", "peer", "listener", "tls", "sni", "tls_error", "resumed",
                          "requests", "open"}]}
  POST /reset     forgets the record, the scripts and the accept count -> {"ok": true}
  POST /settings  proxy: {"auth": {"user", "password"} | null, "always_407": bool};
                  socks5: {"users": {USER: PASSWORD} | null}        -> {"ok": true}
                  mcp gateway: {"proxy_auth": {"user", "password"} | null} for
                          its proxy (/reset takes it away), the rest for the gateway
                  cloud: {"keys": {AK: SECRET | [SECRET, TOKEN] | null (removes)},
                          "date_check": bool}   (date skew and nonce replay checks)
                  cloud, the workspace service's fixture set: {"zorvel": "default" |
                          "empty" | "bare" | "nototal" | "odd" | "misfit"} (see
                          zorvel.py; /reset goes back to "default")
                  cloud, the notebook-instance service: {"nbk": {"statuses": ..,
                          "token": .., "errors": .., "answers": ..}} (see nbk.py;
                          /reset restores its store and settings)
                  cloud, the training-job store: {"trn": SET | {"set", "statuses",
                          "next_statuses", "terminal", "log_failures", "null_line",
                          "error"}} (see trn.py; /reset restores the seeded store)
                  cloud, the resource service's fixture set: {"vokstudio": SET}
                          (see vokstudio.py; /reset goes back to "default")
  GET  /info      -> the start line

ROUTE: "METHOD /path", "/path", "METHOD *" or "*"; the path is the raw
target's path (absolute-form loses scheme and authority); a path ending in "*"
matches by prefix; one holding "?" matches the whole raw target. The most
specific route with an answer left wins; each answer serves "times" requests.
Proxy and SOCKS5: "CONNECT host:port" or "CONNECT *" script the CONNECT.

ANSWER (every key optional):
  "status": 200
  "reason": "OK"       absent: the standard phrase; "": "HTTP/1.1 200 " (a blank);
                       null: "HTTP/1.1 200" (nothing after the code)
  "version": "HTTP/1.1"
  "headers": [[NAME, VALUE], ...]   sent as given, in order, repeats kept
  "body": TEXT | "body_b64": BASE64 | "body_size": N (generated: byte i is
          "abcdefghijklmnopqrstuvwxyz"[i % 26], never held in memory whole)
  "framing": "length" (Content-Length added unless given) | "chunked"
             (Transfer-Encoding: chunked added unless given) | "close" (no
             length, the server closes after the body) | "none" (no body)
  "auto_headers": true  false: add no framing header, send "headers" exactly
  "chunk_size": 0       bytes per chunk (0: one chunk; also the write size)
  "trailers": [[NAME, VALUE], ...]   after a chunked body
  "informational": [ANSWER, ...]     1xx answers (status, reason, headers) first
  "delay_ms": 0         stall after the request is read, before anything is sent
  "stall_body_ms": 0    stall inside the body, at byte "stall_at" (default: half)
  "cut": "before_headers" | "mid_head" | "after_headers" | "mid_body" (at
         byte "cut_at" of the head or the body, default half): the
         connection is closed there
  "reset": false        cut with a TCP reset instead of a FIN
  "close_notify": true  over TLS, an answer after which the connection ends
                        (framing "close", Connection: close) sends TLS
                        close_notify first; false: the TCP link just closes
  "trickle": {"bytes": 1, "interval_ms": 10}   body sent in slices with pauses
  "trickle_head": false also trickle the status line and headers
  "close_after_ms": null  after the answer, wait this long for another request
                          and close the connection if none came (0: at once),
                          without a Connection: close
  "times": 1            requests served by this answer; 0: every one, until reset
  "endless": null       "informational": "100 Continue" heads without end before
                        the answer; "trailers": trailer lines without end after
                        the last chunk (until the client goes away)
  "reply": 0, "bind": {"atyp", "host", "port"}   SOCKS5 only (see socks5.py)
  "early_b64": ""       proxy and SOCKS5: bytes sent in the same write right
                        after the answer's head or the reply, as the tunnel's
                        first bytes
  A HEAD request gets the headers (with the body's Content-Length) and no
  body; "Expect: 100-continue" gets a 100 before the body is read.

RECORD of the server:
  {"kind": "http", "seq": N, "conn": CONNECTION_ID, "method", "target" (raw,
   from the request line), "version", "request_line", "path", "query" | null,
   "headers": [[NAME, VALUE], ...] as sent and in order, "raw_head" (request
   line and headers, CRLF-separated), "body" (UTF-8 text, or null when it is
   not), "body_b64", "body_size", "body_truncated" (only 1 MiB is kept),
   "chunked", "trailers", "tls", "sni" | null, "at_ms"}
RECORD of the proxy and of the SOCKS5 server: see proxy.py and socks5.py.
RECORD of the cloud: the server's, plus "host", "action" (x-zmx-action) and
  "verdict": {"ok", "message", "access_key_id", "canonical_request"}; routes,
  errors and the 403 answer: see cloud.py.
"""

import argparse
import json
import os
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Nothing is written into the source tree, however this is started.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import base  # noqa: E402
import certs  # noqa: E402
from proxy import ProxyServer  # noqa: E402
from socks5 import Socks5Server  # noqa: E402


def apply_script(service, d):
    if isinstance(d, list):
        for item in d:
            apply_script(service, item)
        return
    if not isinstance(d, dict):
        raise ValueError("a script is an object or a list of objects")
    if "default" in d:
        a = dict(d["default"])
        a.setdefault("times", 0)
        service.script("*", [a])
    if "scripts" in d:
        apply_script(service, d["scripts"])
    if "route" in d:
        answers = d.get("answers", [])
        if not isinstance(answers, list):
            raise ValueError('"answers" is a list')
        service.script(d["route"], answers)


def control_server(service, info):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _reply(self, code, obj):
            data = json.dumps(obj).encode()
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def _body(self):
            n = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(n) if n else b""
            return json.loads(raw) if raw.strip() else {}

        def do_GET(self):
            if self.path == "/requests":
                self._reply(200, {"requests": service.requests_json()})
            elif self.path == "/connections":
                self._reply(200, service.connections_json())
            elif self.path == "/info":
                self._reply(200, info)
            else:
                self._reply(404, {"error": "no such control path"})

        def do_POST(self):
            try:
                body = self._body()
                if self.path == "/script":
                    apply_script(service, body)
                elif self.path == "/reset":
                    service.reset()
                elif self.path == "/settings":
                    if not hasattr(service, "settings"):
                        raise ValueError("this fake has no settings")
                    service.settings(body)
                else:
                    self._reply(404, {"error": "no such control path"})
                    return
            except (ValueError, TypeError, KeyError) as e:
                self._reply(400, {"error": str(e)})
                return
            self._reply(200, {"ok": True})

    srv = ThreadingHTTPServer((base.LOOPBACK, 0), Handler)
    srv.daemon_threads = True
    srv.timeout = 1
    threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2},
                     daemon=True).start()
    return srv


class Idle:
    """What a never-accepting listener offers to the control port."""

    def __init__(self, na):
        self.na = na

    def requests_json(self):
        return []

    def connections_json(self):
        return {"accepted": 0, "open": 0, "connections": []}

    def reset(self):
        pass

    def script(self, route, answers):
        raise ValueError("a never-accepting listener takes no script")

    def stop(self):
        self.na.stop()


def parse_args(argv):
    p = argparse.ArgumentParser(prog="run.py")
    sub = p.add_subparsers(dest="kind", required=True)
    s = sub.add_parser("server")
    s.add_argument("--certs")
    s.add_argument("--tls", choices=["ca", "self-signed", "wrong-name", "no-san"])
    s.add_argument("--client-auth", choices=["required", "optional"])
    s.add_argument("--ipv6", action="store_true")
    s.add_argument("--no-http", action="store_true")
    for name in ("proxy", "socks5"):
        q = sub.add_parser(name)
        q.add_argument("--user")
        q.add_argument("--password", default="")
        q.add_argument("--ipv6", action="store_true")
        if name == "proxy":
            q.add_argument("--always-407", action="store_true")
    sub.add_parser("blackhole")
    sub.add_parser("metadata").add_argument("--mode", default="v2")  # see metadata.py
    t = sub.add_parser("sts")  # see sts.py
    t.add_argument("--key", action="append", default=[])
    t.add_argument("--oidc-token", action="append", default=[])
    sub.add_parser("rsakey-sts").add_argument("--key", action="append", default=[])  # ID:PEM, see rsakey_sts.py
    u = sub.add_parser("sts-tls-proxy")  # see tls_proxy.py: the STS fake behind a TLS-terminating proxy
    u.add_argument("--certs", required=True)
    u.add_argument("--name", action="append", default=[])
    u.add_argument("--key", action="append", default=[])
    u.add_argument("--oauth-host", action="append", default=[])  # tunnels to it reach oauth_site.py
    u.add_argument("--oauth-refresh", action="append", default=[])  # refresh tokens it accepts
    u.add_argument("--no-san", action="store_true")
    w = sub.add_parser("cloud")  # see cloud.py
    w.add_argument("--key", action="append", default=[])  # AK:SECRET[:TOKEN]
    w.add_argument("--certs")
    w.add_argument("--no-date-check", action="store_true")
    import websocket
    websocket.add_args(sub.add_parser("websocket"))  # see websocket.py
    import terminal
    terminal.add_args(sub.add_parser("terminal"))  # see terminal.py
    m = sub.add_parser("mcp")  # see mcp.py: the notebook tool service
    m.add_argument("--role", choices=["gateway", "direct"], default="gateway")
    m.add_argument("--certs")
    m.add_argument("--tls", choices=["ca", "self-signed"])
    m.add_argument("--no-http", action="store_true")
    m.add_argument("--no-san", action="store_true")
    c = sub.add_parser("certs")
    c.add_argument("--dir", required=True)
    for q in sub.choices.values():
        q.add_argument("--stay", action="store_true", help="ignore stdin")
        q.add_argument("--tls-version", choices=sorted(certs.VERSIONS))
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    certs.only_version(args.tls_version)
    if args.kind == "certs":
        print(json.dumps(certs.make(args.dir).to_json()), flush=True)
        return 0
    made = None
    if args.kind == "server":
        ctx = None
        if args.no_http and not args.tls:
            print("run.py: --no-http needs --tls", file=sys.stderr)
            return 2
        if args.tls or args.client_auth:
            if not args.certs:
                print("run.py: --tls needs --certs DIR", file=sys.stderr)
                return 2
            made = certs.make(args.certs)
            ctx = certs.server_context(made, args.tls or "ca", args.client_auth)
        service = base.Server(tls=ctx, ipv6=args.ipv6, http=not args.no_http)
        info = {"port": service.port, "tls_port": service.tls_port,
                "ipv6": service.has_ipv6("http" if service.port else "https")}
    elif args.kind == "proxy":
        auth = (args.user, args.password) if args.user is not None else None
        service = ProxyServer(auth=auth, always_407=args.always_407, ipv6=args.ipv6)
        info = {"port": service.port, "tls_port": None, "ipv6": service.has_ipv6("proxy")}
    elif args.kind == "socks5":
        users = {args.user: args.password} if args.user is not None else None
        service = Socks5Server(users=users, ipv6=args.ipv6)
        info = {"port": service.port, "tls_port": None, "ipv6": service.has_ipv6("socks5")}
    elif args.kind == "metadata":
        import metadata
        service = metadata.MetadataServer(mode=args.mode)
        info = {"port": service.port, "tls_port": None, "ipv6": False}
    elif args.kind == "sts":
        import sts
        keys = {k.split(":")[0]: tuple((k.split(":") + [""])[1:3]) for k in args.key}
        service = sts.StsServer(keys=keys, oidc_tokens=args.oidc_token)
        info = {"port": service.port, "tls_port": None, "ipv6": False}
    elif args.kind == "rsakey-sts":
        import rsakey_sts
        service = rsakey_sts.RsaKeyStsServer(keys=dict(k.split(":", 1) for k in args.key))
        info = {"port": service.port, "tls_port": None, "ipv6": False}
    elif args.kind == "sts-tls-proxy":
        import tls_proxy
        made = certs.make(args.certs)
        keys = {k.split(":")[0]: tuple((k.split(":") + [""])[1:3]) for k in args.key}
        service = tls_proxy.sts_behind_proxy(args.certs, args.name or ["localhost"], keys,
                                             args.oauth_host, args.oauth_refresh, alt_names=not args.no_san)
        info = {"port": service.port, "tls_port": None, "ipv6": False}
    elif args.kind == "cloud":
        import cloud
        ctx = None
        if args.certs:
            made = certs.make(args.certs)
            ctx = certs.server_context(made, "ca", None)
        keys = {k.split(":", 2)[0]: tuple((k.split(":", 2) + [""])[1:3]) for k in args.key}
        service = cloud.CloudServer(keys=keys, date_check=not args.no_date_check, tls=ctx)
        info = {"port": service.port, "tls_port": service.tls_port, "ipv6": False}
    elif args.kind == "websocket":
        import websocket
        service, info, made = websocket.from_args(args, certs)
    elif args.kind == "terminal":
        import terminal
        service, info, made = terminal.from_args(args, certs)
    elif args.kind == "mcp":
        import mcp
        if args.role == "gateway":
            service, made = mcp.gateway_behind_proxy(args.certs, alt_names=not args.no_san)
            info = {"port": service.port, "tls_port": None, "ipv6": False}
        else:
            service, made = mcp.direct(args.certs, args.tls, http=not args.no_http)
            info = {"port": service.port, "tls_port": service.tls_port, "ipv6": False}
    else:
        service = Idle(base.NeverAccept())
        info = {"port": service.na.port, "tls_port": None, "ipv6": False}
    if hasattr(service, "start"):
        service.start()

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    info = {"kind": args.kind, "pid": os.getpid(), **info, "control_port": None,
            "certs": made.to_json() if made else None}
    ctl = control_server(service, info)
    info["control_port"] = ctl.server_address[1]
    print(json.dumps(info), flush=True)

    if not args.stay:
        def watch_stdin():
            try:
                while os.read(0, 4096):
                    pass
            except (OSError, ValueError):
                pass
            done.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    while not done.wait(0.5):
        pass
    # Nothing is kept after the end, so the process just goes: the kernel
    # closes every socket at once, with no thread to wait for.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
