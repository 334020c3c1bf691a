"""Fake STS for the key-pair credential: "GenerateSessionAccessKey" on GET /
of a base.Server, its SHA256withRSA query signature checked with the
registered public key by the `openssl` command.

The string to sign, as this module reads the rules: every query parameter
but "Signature", sorted by name, each side percent-encoded (only letters,
digits and "-_.~" stay, a blank is "%20"), joined with "&" and "="; that
text encoded once more after "GET&%2F&".

    srv = RsaKeyStsServer(keys={"pub-key-1": "/tmp/pub.pem"})
    srv.settings({"expiration": "2030-01-01T00:00:00Z"})

Without a set expiry a session lasts DurationSeconds from now. Issued values
are "rsa-ak-N" and "rsa-secret-N" (N counts from 1). Errors are JSON bodies
{"Code", "Message"} that never repeat a secret: 400 MissingParameter /
InvalidParameter / SignatureDoesNotMatch, 404 InvalidPublicKeyId.NotFound.
Scripted answers still win over the route (base.Server), for faults.
"""

import base64
import datetime
import os
import subprocess
import tempfile
import threading
import urllib.parse

import base


def encode(s):
    return urllib.parse.quote(s, safe="-_.~")


def string_to_sign(params):
    pairs = sorted((k, v) for k, v in params.items() if k != "Signature")
    canonical = "&".join("%s=%s" % (encode(k), encode(v)) for k, v in pairs)
    return "GET&%2F&" + encode(canonical)


def verify(public_key_pem_path, text, signature_b64):
    """True when the Base64 signature is RSA PKCS#1 v1.5 SHA-256 over text."""
    try:
        sig = base64.b64decode(signature_b64, validate=True)
    except ValueError:
        return False
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(sig)
        sig_path = f.name
    try:
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public_key_pem_path,
                            "-signature", sig_path], input=text.encode(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return r.returncode == 0
    finally:
        os.unlink(sig_path)


def _error(status, code, message):
    return base.Answer.json({"Code": code, "Message": message, "RequestId": "fake-request"},
                            status=status)


class RsaKeyStsServer(base.Server):
    name = "rsakey-sts"

    def __init__(self, keys=None, **kw):
        super().__init__(**kw)
        self.lock = threading.Lock()
        self.keys = dict(keys or {})
        self.expiration = None
        self.issued = 0
        self.route("GET", "/", self._handle)

    def settings(self, d):
        """{"expiration": TEXT | null, "keys": {PUBLIC_KEY_ID: PEM_PATH}}"""
        with self.lock:
            if "expiration" in d:
                self.expiration = d["expiration"]
            self.keys.update(d.get("keys") or {})

    def _handle(self, req):
        query = dict(urllib.parse.parse_qsl(req.query or "", keep_blank_values=True))
        for name in ("AccessKeyId", "Action", "Format", "DurationSeconds", "SignatureMethod",
                     "SignatureType", "SignatureVersion", "Version", "Timestamp",
                     "SignatureNonce", "Signature"):
            if not query.get(name):
                return _error(400, "MissingParameter", "%s is mandatory for this action." % name)
        if query["Action"] != "GenerateSessionAccessKey":
            return _error(400, "InvalidParameter", "The action is not supported.")
        if (query["SignatureMethod"], query["SignatureType"], query["SignatureVersion"]) != (
                "SHA256withRSA", "PRIVATEKEY", "1.0"):
            return _error(400, "InvalidParameter", "The signature method is not supported.")
        with self.lock:
            pub = self.keys.get(query["AccessKeyId"])
        if pub is None:
            return _error(404, "InvalidPublicKeyId.NotFound", "The public key id is not known.")
        if not verify(pub, string_to_sign(query), query["Signature"]):
            return _error(400, "SignatureDoesNotMatch", "The request signature does not match.")
        try:
            duration = int(query["DurationSeconds"])
        except ValueError:
            return _error(400, "InvalidParameter", "DurationSeconds is not a number.")
        with self.lock:
            self.issued += 1
            n = self.issued
            expiration = self.expiration
        if expiration is None:
            at = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=duration)
            expiration = at.strftime("%Y-%m-%dT%H:%M:%SZ")
        return base.Answer.json({"RequestId": "fake-request-%d" % n,
                                 "SessionAccessKey": {"SessionAccessKeyId": "rsa-ak-%d" % n,
                                                      "SessionAccessKeySecret": "rsa-secret-%d" % n,
                                                      "Expiration": expiration}})
