"""The instance metadata service, on the loopback server of base.py.

    token PUT   PUT /latest/api/token (needs the ttl header) -> 200 TOKEN
    role name   GET /latest/meta-data/gkp/security-credentials/ -> ROLE + "\n"
    credentials GET /latest/meta-data/gkp/security-credentials/ROLE -> JSON

Modes:
    v2              (default) tokens are handed out; GETs with or without one pass
    token-required  GETs without the right token header get 401
    v1              the token PUT answers 404 "token not supported" (old service)
    hung-put        the token PUT gets no answer for a long time

Scripts of the control port (run.py) win over these routes, so a test can
replace any single answer (a "Failed" Code, a missing key, a bad expiry).
"""
import json
import time

import base

TOKEN = "md-token-5e1f0c"
ROLE = "vok-test-role"
ACCESS_KEY_ID = "STS.md-key-id-8a2c"
ACCESS_KEY_SECRET = "md-secret-3b9d77"
SECURITY_TOKEN = "md-sectoken-41c0aa"
EXPIRATION = "2030-01-01T00:00:00Z"
CRED_PATH = "/latest/meta-data/gkp/security-credentials/"
MODES = ("v2", "token-required", "v1", "hung-put")


def credentials_body(expiration=EXPIRATION, code="Success"):
    return json.dumps({
        "Code": code, "AccessKeyId": ACCESS_KEY_ID, "AccessKeySecret": ACCESS_KEY_SECRET,
        "SecurityToken": SECURITY_TOKEN, "LastUpdated": "2029-12-31T18:00:00Z",
        "Expiration": expiration,
    })


class MetadataServer(base.Server):
    name = "metadata"

    def __init__(self, mode="v2", ipv6=False):
        super().__init__(ipv6=ipv6)
        if mode not in MODES:
            raise ValueError("unknown metadata mode %r" % mode)
        self.mode = mode
        self.route("PUT", "/latest/api/token", self._token)
        self.route("GET", CRED_PATH, self._role)
        self.route("GET", CRED_PATH + "*", self._credentials)

    def _token(self, req):
        if self.mode == "v1":
            return {"status": 404, "body": "token not supported"}
        if self.mode == "hung-put":
            return {"status": 200, "body": TOKEN, "delay_ms": 30000}
        if req.header("X-cirrova-hvx-metadata-token-ttl-seconds") is None:
            return {"status": 400, "body": "missing ttl"}
        return {"status": 200, "body": TOKEN}

    def _refused(self, req):
        return self.mode == "token-required" and req.header("x-cirrova-hvx-metadata-token") != TOKEN

    def _role(self, req):
        if self._refused(req):
            return {"status": 401, "body": "token required"}
        return {"status": 200, "body": ROLE + "\n"}

    def _credentials(self, req):
        if self._refused(req):
            return {"status": 401, "body": "token required"}
        if req.path != CRED_PATH + ROLE:
            return {"status": 404, "body": "no such role"}
        return {"status": 200, "body": credentials_body()}


if __name__ == "__main__":
    # Self-test: each mode answers as documented.
    import http.client

    def ask(port, method, path, headers=None):
        c = http.client.HTTPConnection(base.LOOPBACK, port, timeout=5)
        c.request(method, path, headers=headers or {})
        r = c.getresponse()
        out = (r.status, r.read().decode())
        c.close()
        return out

    with MetadataServer() as s:
        ttl = {"X-Cirrova-Hvx-Metadata-Token-Ttl-Seconds": "21600"}
        assert ask(s.port, "PUT", "/latest/api/token", ttl) == (200, TOKEN)
        assert ask(s.port, "GET", CRED_PATH) == (200, ROLE + "\n")
        assert json.loads(ask(s.port, "GET", CRED_PATH + ROLE)[1])["Code"] == "Success"
    with MetadataServer("token-required") as s:
        assert ask(s.port, "GET", CRED_PATH)[0] == 401
        assert ask(s.port, "GET", CRED_PATH, {"X-Cirrova-Hvx-Metadata-Token": TOKEN})[0] == 200
    with MetadataServer("v1") as s:
        assert ask(s.port, "PUT", "/latest/api/token") == (404, "token not supported")
    print("metadata.py: ok")
