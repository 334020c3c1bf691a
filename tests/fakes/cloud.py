"""Fake cloud service front: every request's ZMX3 signature is checked (see
zmx3.py; the older HMAC-SHA1 forms by their shape, see legacy_sign.py)
before anything answers it, on plain HTTP and on HTTPS.

    srv = CloudServer(keys={"AKID": ("SECRET", "")}, tls=ctx).start()
    srv.settings({"keys": {"AK2": "S2", "STS.1": ["S", "TOK"], "OLD": None},
                  "date_check": False})

A request that fails the check gets 403 {"Code": "SignatureDoesNotMatch",
"Message", "RequestId"}; the message names what differed but never holds
the canonical request (it carries the security token): that goes only into
the request record, under "verdict". Then scripted answers (base.py) win
over the built-in routes, which answer any method:

  /echo, /echo/*   200 {"method", "path" (raw), "query" (decoded, blanks
                   kept), "body" (raw bytes as text), "provider", "accessKeyId",
                   "userAgent", "contentType"}, header x-zmx-request-id: req-echo
  /array           200 [{"InstanceId": "i-1"}, {"InstanceId": "i-2"}]
  /error/NAME      the answers of ERRORS below
  /api/v1/...      the workspace service (zorvel.py); quotas/ and resources,
                   the resource service (vokstudio.py)
  /api/v2/...      the notebook-instance service (nbk.py)

Products are told apart by host or path by the tests themselves: each record
carries the Host and the x-zmx-action it came with ("host", "action").
"""

import json
import threading

import base
import legacy_sign
import zmx3


def _json_error(status, code, message, request_id, headers=()):
    return base.Answer.json({"RequestId": request_id, "Code": code, "Message": message},
                            status=status, headers=list(headers))


def _sized_json(size, request_id):
    """A JSON object of exactly `size` bytes."""
    head = '{"RequestId": "%s", "Data": "' % request_id
    tail = '"}'
    body = head + "x" * (size - len(head) - len(tail)) + tail
    assert len(body) == size
    return base.Answer(200, body=body, headers=[("Content-Type", "application/json")])


_XML = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><RequestId>req-xml</RequestId>'
        '<Code>InternalError</Code><Message>The request processing has failed due to some '
        'unknown error.</Message></Error>')

_HTML = ("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
         "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n")


def _errors():
    return {
        "auth": _json_error(401, "InvalidAccessKeyId.NotFound", "Specified access key is not found.",
                            "req-auth"),
        "denied": _json_error(403, "Forbidden.RAM",
                              "User not authorized to operate on the specified resource.",
                              "req-denied"),
        "notfound": _json_error(404, "InstanceNotFound", "The specified instance does not exist.",
                                "req-notfound"),
        "exists": _json_error(409, "InstanceAlreadyExists", "The specified instance already exists.",
                              "req-exists"),
        "throttling": _json_error(429, "Throttling.User",
                                  "Request was denied due to user flow control.", "req-throttling",
                                  [("x-zmx-retry-after", "1500")]),
        "server": _json_error(500, "InternalError",
                              "The request processing has failed due to some unknown error.",
                              "req-server"),
        "empty": base.Answer(404),
        "html": base.Answer(502, body=_HTML, headers=[("Content-Type", "text/html")]),
        "lowercase": base.Answer.json({"requestId": "req-lowercase", "RequestId": "",
                                       "code": "ResourceNotFound",
                                       "message": "The specified resource is not found."},
                                      status=404),
        "xml": base.Answer(500, body=_XML, headers=[("Content-Type", "text/xml;charset=utf-8")]),
        "xml-blank": base.Answer(500, body=_XML,
                                 headers=[("Content-Type", "text/xml; charset=utf-8")]),
        "redirect": base.Answer(302, headers=[("Location", "https://example.invalid/moved")]),
        "big": _sized_json(4096, "req-big"),
        "bigger": _sized_json(5000, "req-bigger"),
    }


ERROR_NAMES = sorted(_errors())


def error_answer(name):
    """A fresh answer of the table below /error/, or None for an unknown name;
    the service fakes answer with the same bodies."""
    return _errors().get(name)


def _keys(d):
    """{AK: SECRET | [SECRET, TOKEN] | (SECRET, TOKEN)} -> {AK: (SECRET, TOKEN)}"""
    out = {}
    for ak, v in d.items():
        if isinstance(v, (list, tuple)):
            v = (list(v) + [""])[:2]
            out[ak] = (v[0], v[1] or "")
        else:
            out[ak] = (v, "")
    return out


class CloudServer(base.Server):
    name = "cloud"

    def __init__(self, keys=None, date_check=True, **kw):
        super().__init__(**kw)
        self.keys_lock = threading.Lock()
        self.keys = _keys(keys or {})
        self.date_check = date_check
        self.dates = zmx3.DateCheck()
        self.route(None, "/echo", self._echo)
        self.route(None, "/echo/*", self._echo)
        self.route(None, "/array", lambda req: base.Answer.json(
            [{"InstanceId": "i-1"}, {"InstanceId": "i-2"}]))
        self.route(None, "/error/*", self._error)
        self.services = []  # (settings key, apply, reset) of each service's store
        # The workspace service's routes and fixture sets (see zorvel.py).
        import zorvel
        self.zorvel = zorvel.install(self)
        # The notebook-instance service's routes and store (see nbk.py).
        import nbk
        self.nbk = nbk.install(self)
        # The training-job service's routes and job store (see trn.py).
        import trn
        self.trn = trn.install(self)
        # The resource service's routes and fixture sets (see vokstudio.py).
        import vokstudio
        self.vokstudio = vokstudio.install(self)

    # --- control
    def settings(self, d):
        """{"keys": {AK: SECRET | [SECRET, TOKEN] | null (removes)}, "date_check": bool}"""
        if not isinstance(d, dict):
            raise ValueError("settings are an object")
        for key, apply, _ in self.services:
            if key in d:
                apply(d[key])
        keys = d.get("keys") or {}
        if not isinstance(keys, dict):
            raise ValueError('"keys" is an object')
        with self.keys_lock:
            for ak, v in keys.items():
                if v is None:
                    self.keys.pop(ak, None)
                else:
                    self.keys.update(_keys({ak: v}))
            if "date_check" in d:
                self.date_check = bool(d["date_check"])

    def reset(self):
        super().reset()
        self.dates.forget()
        for _, _, reset in self.services:
            reset()

    def add_service(self, key, apply, reset):
        """A service's store: settings hand the value under `key` to apply
        (which raises ValueError on a bad one), and /reset calls reset."""
        self.services.append((key, apply, reset))

    # --- checks
    def verify(self, req):
        headers = [(zmx3.wire_text(n), zmx3.wire_text(v)) for n, v in req.headers]
        with self.keys_lock:
            keys = dict(self.keys)
            date_check = self.date_check
        kind = legacy_sign.shape(headers, zmx3.wire_text(req.query or ""))
        if kind:
            v = legacy_sign.verify(kind, req.method, zmx3.wire_text(req.path), zmx3.wire_text(req.query or ""),
                                   headers, req.body, keys)
            date_check = False  # the legacy date is RFC 1123, which the ZMX3 check does not read
        else:
            v = zmx3.verify(req.method, zmx3.wire_text(req.path), zmx3.wire_text(req.query or ""),
                            headers, req.body, keys)
        if v.ok and req.body_size > len(req.body):
            v = zmx3.Verdict(False, "the body is too large to check", v.access_key_id)
        if v.ok and date_check:
            problem = self.dates.check(headers)
            if problem:
                v = zmx3.Verdict(False, problem, v.access_key_id, v.canonical_request)
        return v

    def answer_for(self, req):
        v = self.verify(req)
        req.verdict = v
        if not v.ok:
            return _json_error(403, "SignatureDoesNotMatch",
                               "The request signature does not conform to ZMX3 standards: "
                               + v.message, "req-signature-%d" % req.seq)
        return super().answer_for(req)

    def requests_json(self):
        out = []
        for r in self.requests():
            j = r.to_json()
            v = getattr(r, "verdict", None)
            j["verdict"] = v.to_json() if v is not None else None
            j["host"] = r.header("host")
            j["action"] = r.header("x-zmx-action")
            out.append(j)
        return out

    # --- routes
    def _echo(self, req):
        auth = zmx3.parse_authorization(req.header("authorization"))
        body = {
            "method": req.method,
            "path": zmx3.wire_text(req.path),
            "query": dict(zmx3.decode_query(zmx3.wire_text(req.query or ""))),
            "body": req.body.decode("utf-8", "replace"),
            "provider": req.header("x-zmx-credentials-provider"),
            "accessKeyId": auth[1] if auth else None,
            "userAgent": req.header("user-agent"),
            "contentType": req.header("content-type"),
        }
        for k in ("provider", "userAgent", "contentType"):
            if body[k] is not None:
                body[k] = zmx3.wire_text(body[k])
        data = json.dumps(body, ensure_ascii=False).encode("utf-8", "replace")
        return base.Answer(200, body=data, headers=[("Content-Type", "application/json"),
                                                    ("x-zmx-request-id", "req-echo")])

    def _error(self, req):
        name = req.path[len("/error/"):]
        a = _errors().get(name)
        if a is None:
            return _json_error(404, "InvalidErrorName", "no scripted error %r; known: %s"
                               % (name, ", ".join(ERROR_NAMES)), "req-error")
        return a
