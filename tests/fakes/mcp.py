"""The notebook tool service: the data-plane gateway (the JSON-RPC tool
endpoint /mcp, the custom-service admin endpoints) and an instance's direct
custom-service endpoint (/mcp and /ready), over http and https.

  POST /mcp                          tools/call of shell_exec, shell_kill,
                                     file_read, file_write
  GET  /ready                        {"status": "ready"} (setting "ready")
  GET  /v1/admin/auth/token          gateway only: the current custom-service token
  POST /v1/admin/auth/token/rotate   gateway only: a new one (the body must be {})

Authorisation: on the gateway every request needs the header
vok-cirrova-com-authorization with a token starting "gt-" (the cloud's
GetToken issues those); on a direct endpoint, "Authorization: Bearer T" with
the current custom-service token (setting "bearer", default "mcp-tok-1").
Anything else answers 401. Setting "reject": N answers the next N calls to
/mcp with 401 whatever they carry.

The instance's files live in memory ("files": {PATH: TEXT}; /data/out.csv and
/tmp/hello.txt at the start). Shell commands are answered by what they are:
  cat /proc/self/mountinfo        the "mountinfo" setting
  rm -f '/tmp/.nbk_rootfs_usage.out' ...; nohup sh -c ...   the scan's start
  cat '/tmp/.nbk_rootfs_usage.done' 2>/dev/null   the next of "marker" (["", "0"];
                                  the last one stays)
  cat '/tmp/.nbk_rootfs_usage.out'   the "du" setting
  stat -c %s -- 'P'               P's size, the "stat" setting when set, or an error
  rm -f 'P' ...                   removes the files
  anything else                   "shell": {CMD: {"output", "exit_code"} |
                                  {"text": RAW} | {"error": OBJ}}, else
                                  "ran: CMD" with status 0; "is_error": true
                                  in a CMD's answer marks the result isError
                                  (with "text" or none: no envelope)
  The "shell" setting is looked up first, for the commands above too.
Each shell answer is an envelope {"output", "exit_code", "session_id"} in a
text item, with structuredContent.session_id as well.

Settings ("read": "json" | "plain", "write_error": null | "text" | "notext",
"admin": "active" | "short" | "noexpiry" | "inactive" | "fail" | "500" |
"nonjson") pick the answers' forms; /reset restores them all. Request bodies
are kept whole in the record up to 16 MiB.
"""

import base64
import json
import shlex
import threading

import base
import certs
from tls_proxy import TlsTerminatingProxy

GATEWAY_DOMAIN = "nbk-gateway.zentacloudapi.com"
GATEWAY_HEADER = "vok-cirrova-com-authorization"
SCAN_OUT = "/tmp/.nbk_rootfs_usage.out"
SCAN_DONE = "/tmp/.nbk_rootfs_usage.done"

MOUNTINFO = (
    "22 1 0:21 / / rw,relatime - overlay overlay rw\n"
    "30 22 0:30 / /mnt/data rw - nfs nfs rw\n"
    "31 22 0:31 / /mnt/data/sub rw - nfs nfs rw\n"
    "32 22 0:32 / /mnt/workspace rw - nfs nfs rw\n"
    "short line\n"
)
DU = "1.2G\t/usr\r\n800M\t/var\r\n"


def _defaults():
    return {
        "files": {"/data/out.csv": "a,b\n1,2\n", "/tmp/hello.txt": "hello\n"},
        "shell": {}, "marker": ["", "0"], "mountinfo": MOUNTINFO, "du": DU, "stat": None,
        "read": "json", "write_error": None, "admin": "active", "bearer": "mcp-tok-1",
        "reject": 0, "ready": "ready", "rotations": 0,
    }


class ToolService(base.Server):
    name = "mcp"
    record_body_limit = 16 << 20

    def __init__(self, role="gateway", **kw):
        super().__init__(**kw)
        self.role = role
        self.state_lock = threading.Lock()
        self.st = _defaults()
        self.sessions = 0
        self.route("POST", "/mcp", self._mcp)
        self.route("GET", "/ready", lambda req: base.Answer.json({"status": self.st["ready"]}))
        if role == "gateway":
            self.route("GET", "/v1/admin/auth/token", self._admin_get)
            self.route("POST", "/v1/admin/auth/token/rotate", self._admin_rotate)

    # --- control
    def settings(self, d):
        if not isinstance(d, dict):
            raise ValueError("settings are an object")
        unknown = set(d) - set(_defaults())
        if unknown:
            raise ValueError("unknown settings: %s" % ", ".join(sorted(unknown)))
        with self.state_lock:
            self.st.update(d)

    def reset(self):
        super().reset()
        with self.state_lock:
            self.st = _defaults()
            self.sessions = 0

    # --- authorisation
    def _authorized(self, req):
        if self.role == "gateway":
            return (req.header(GATEWAY_HEADER) or "").startswith("gt-")
        return req.header("authorization") == "Bearer " + self.st["bearer"]

    # --- admin
    def _admin_get(self, req):
        if not (req.header(GATEWAY_HEADER) or "").startswith("gt-"):
            return base.Answer.json({"success": False, "message": "unauthorized"}, status=401)
        form = self.st["admin"]
        data = {"active": True, "token": self.st["bearer"], "remaining_seconds": 3600,
                "expires_at": "2099-01-01T00:00:00Z"}
        if form == "short":
            data["remaining_seconds"] = 59.9
        elif form == "noexpiry":
            del data["expires_at"]
        elif form == "inactive":
            data["active"] = False
        elif form == "fail":
            return base.Answer.json({"success": False, "data": data})
        elif form == "500":
            return base.Answer.json({"success": True, "data": data}, status=500)
        elif form == "nonjson":
            return base.Answer(200, body="<html>oops</html>")
        return base.Answer.json({"success": True, "data": data})

    def _admin_rotate(self, req):
        if not (req.header(GATEWAY_HEADER) or "").startswith("gt-"):
            return base.Answer.json({"success": False}, status=401)
        if req.body != b"{}":
            return base.Answer.json({"success": False, "message": "the body must be {}"}, status=400)
        with self.state_lock:
            self.st["rotations"] += 1
            self.st["bearer"] = "mcp-tok-r%d" % self.st["rotations"]
            token = self.st["bearer"]
        return base.Answer.json({"success": True, "data": {"token": token, "expires_at": "2099-01-01T00:00:00Z"}})

    # --- tools
    def _mcp(self, req):
        with self.state_lock:
            if self.st["reject"] > 0:
                self.st["reject"] -= 1
                return base.Answer(401, body="unauthorized\n")
        if not self._authorized(req):
            return base.Answer(401, body="unauthorized\n")
        try:
            call = json.loads(req.body)
            name = call["params"]["name"]
            args = call["params"]["arguments"]
        except (ValueError, KeyError, TypeError) as e:
            return base.Answer.json({"jsonrpc": "2.0", "id": None,
                                     "error": {"code": -32700, "message": "bad call: %s" % e}})
        handler = {"shell_exec": self._shell, "shell_kill": lambda a: _text("killed"),
                   "file_read": self._read, "file_write": self._write}.get(name)
        if handler is None:
            return base.Answer.json({"jsonrpc": "2.0", "id": call.get("id"),
                                     "error": {"code": -32601, "message": "unknown tool " + name}})
        with self.state_lock:
            result = handler(args)
        if "error" in result:
            return base.Answer.json({"jsonrpc": "2.0", "id": call.get("id"), "error": result["error"]})
        return base.Answer.json({"jsonrpc": "2.0", "id": call.get("id"), "result": result})

    def _envelope(self, output, code):
        self.sessions += 1
        sid = "s-%d" % self.sessions
        return {"content": [{"type": "text", "text": json.dumps(
                    {"output": output, "exit_code": code, "session_id": sid})}],
                "isError": False, "structuredContent": {"session_id": sid}}

    def _shell(self, args):
        cmd = args.get("cmd", "")
        st = self.st
        if cmd in st["shell"]:
            a = st["shell"][cmd]
            if "output" not in a and a.get("is_error"):
                return {"content": [{"type": "text", "text": a["text"]}] if "text" in a else [], "isError": True}
            if "text" in a:
                return _text(a["text"])
            if "error" in a:
                return {"error": a["error"]}
            out = self._envelope(a.get("output", ""), a.get("exit_code", 0))
            out["isError"] = bool(a.get("is_error"))
            return out
        if cmd == "cat /proc/self/mountinfo":
            return self._envelope(st["mountinfo"], 0)
        if cmd.startswith("rm -f '%s'" % SCAN_OUT) and "nohup sh -c" in cmd:
            return self._envelope("", 0)
        if cmd == "cat '%s' 2>/dev/null" % SCAN_DONE:
            marker = st["marker"]
            value = marker.pop(0) if len(marker) > 1 else marker[0]
            return self._envelope(value, 0 if value else 1)
        if cmd == "cat '%s'" % SCAN_OUT:
            return self._envelope(st["du"], 0)
        words = _split(cmd)
        if words[:4] == ["stat", "-c", "%s", "--"] and len(words) == 5:
            if st["stat"] is not None:
                return self._envelope(st["stat"], 0)
            if words[4] in st["files"]:
                return self._envelope("%d\n" % _size(st["files"][words[4]]), 0)
            return self._envelope("stat: cannot statx '%s': No such file or directory\n" % words[4], 1)
        if words[:2] == ["rm", "-f"] and len(words) > 2:
            for p in words[2:]:
                st["files"].pop(p, None)
            return self._envelope("", 0)
        return self._envelope("ran: %s\n" % cmd, 0)

    def _read(self, args):
        path = args.get("path", "")
        content = self.st["files"].get(path)
        if content is None:
            if path.endswith(".notext"):
                return {"content": [], "isError": True}
            return {"content": [{"type": "text", "text": "No such file: " + path}], "isError": True}
        if self.st["read"] == "plain":
            return _text(content)
        return _text(json.dumps({"content": content}))

    def _write(self, args):
        form = self.st["write_error"]
        if form == "text":
            return {"content": [{"type": "text", "text": "disk full"}], "isError": True}
        if form == "notext":
            return {"content": [], "isError": True}
        data = base64.b64decode(args.get("content", ""), validate=True)
        self.st["files"][args.get("path", "")] = data.decode("utf-8", "surrogateescape")
        return _text("wrote %d bytes" % len(data))


def _size(text):
    return len(text.encode("utf-8", "surrogateescape"))


def _text(t):
    return {"content": [{"type": "text", "text": t}], "isError": False}


def _split(cmd):
    try:
        return shlex.split(cmd)
    except ValueError:
        return []


class GatewayProxy(TlsTerminatingProxy):
    """The gateway behind a TLS-terminating proxy for its built-in host names:
    scripts and settings reach the gateway, except CONNECT routes."""

    def script(self, route, answers):
        if route.startswith("CONNECT"):
            super().script(route, answers)
        else:
            self.inner.script(route, answers)

    def settings(self, d):
        """The proxy's own ("proxy_auth": {"user", "password"} | null) here,
        the rest to the gateway."""
        d = dict(d)
        if "proxy_auth" in d:
            super().settings({"auth": d.pop("proxy_auth")})
        if d:
            self.inner.settings(d)

    def reset(self):
        super().reset()
        self.auth = None


def gateway_behind_proxy(cert_dir, regions=("zn-east-1",), alt_names=True):
    made = certs.make(cert_dir)
    names = ["*.%s.%s" % (r, GATEWAY_DOMAIN) for r in regions]
    inner = ToolService("gateway", http=False)
    return GatewayProxy(made, names, inner, alt_names=alt_names), made


def direct(cert_dir, tls=None, http=True):
    made = certs.make(cert_dir) if cert_dir else None
    ctx = certs.server_context(made, tls) if tls else None
    return ToolService("direct", tls=ctx, http=http), made
