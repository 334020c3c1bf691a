"""Fake STS: role assumption with access keys ("AssumeRole", signed) and with
an OIDC token ("AssumeRoleWithOIDC", unsigned), on POST / of a base.Server.

The signature is checked with this module's own reading of the signing
rules: every query and form parameter but "Signature", sorted by name, each
side percent-encoded (only letters, digits and "-_.~" stay, a blank is
"%20"), joined with "&" and "="; that text encoded once more after
"POST&%2F&"; HMAC-SHA1 keyed with the secret and "&", in Base64.

    srv = StsServer(keys={"AKID": "secret"}, oidc_tokens={"token-text"})
    srv.settings({"expiration": "2030-01-01T00:00:00Z"})

Keys may carry a security token ({"AKID": ("secret", "token")}); a request
signed with such a key must send it. Every issued set of credentials is a
known key from then on, so one role can be assumed from another. Issued
values are "STS.ak-N", "sts-secret-N" and "sts-token-N" (N counts from 1).

Errors are JSON bodies {"Code", "Message"} that never repeat a secret:
400 MissingParameter / SignatureDoesNotMatch / InvalidParameter /
AuthenticationFail.OIDCToken.Invalid, 404 InvalidAccessKeyId.NotFound.
Scripted answers still win over the route (base.Server), for faults.
"""

import base64
import hashlib
import hmac
import json
import threading
import urllib.parse

import base

SIGNED_SKIP = "Signature"


def encode(s):
    return urllib.parse.quote(s, safe="-_.~")


def string_to_sign(params):
    """The text that is signed, from all query and form parameters together."""
    pairs = sorted((k, v) for k, v in params.items() if k != SIGNED_SKIP)
    canonical = "&".join("%s=%s" % (encode(k), encode(v)) for k, v in pairs)
    return "POST&%2F&" + encode(canonical)


def signature(params, secret):
    mac = hmac.new((secret + "&").encode(), string_to_sign(params).encode(), hashlib.sha1)
    return base64.b64encode(mac.digest()).decode()


def _error(status, code, message):
    return base.Answer.json({"Code": code, "Message": message, "RequestId": "fake-request"}, status=status)


class StsServer(base.Server):
    name = "sts"

    def __init__(self, keys=None, oidc_tokens=None, **kw):
        super().__init__(**kw)
        self.lock = threading.Lock()
        self.keys = {}
        for k, v in (keys or {}).items():
            self.keys[k] = tuple(v) if isinstance(v, (list, tuple)) else (v, "")
        self.oidc_tokens = set(oidc_tokens or ())
        self.expiration = "2099-01-01T00:00:00Z"
        self.issued = 0
        self.route("POST", "/", self._handle)

    def settings(self, d):
        """{"expiration": TEXT, "keys": {ID: SECRET | [SECRET, TOKEN]}, "oidc_tokens": [..]}"""
        with self.lock:
            if "expiration" in d:
                self.expiration = d["expiration"]
            for k, v in (d.get("keys") or {}).items():
                self.keys[k] = tuple(v) if isinstance(v, list) else (v, "")
            self.oidc_tokens.update(d.get("oidc_tokens") or ())

    def _issue(self, role_arn):
        with self.lock:
            self.issued += 1
            n = self.issued
            creds = {"AccessKeyId": "STS.ak-%d" % n, "AccessKeySecret": "sts-secret-%d" % n,
                     "SecurityToken": "sts-token-%d" % n, "Expiration": self.expiration}
            self.keys[creds["AccessKeyId"]] = (creds["AccessKeySecret"], creds["SecurityToken"])
        return base.Answer.json({"RequestId": "fake-request-%d" % n,
                                 "AssumedRoleUser": {"Arn": role_arn + "/session"},
                                 "Credentials": creds})

    def _handle(self, req):
        query = dict(urllib.parse.parse_qsl(req.query or "", keep_blank_values=True))
        form = dict(urllib.parse.parse_qsl((req.body or b"").decode("utf-8", "replace"),
                                           keep_blank_values=True))
        params = {**query, **form}
        for name in ("Version", "Action", "Format", "Timestamp", "RoleArn", "RoleSessionName",
                     "DurationSeconds"):
            if not params.get(name):
                return _error(400, "MissingParameter", "%s is mandatory for this action." % name)
        action = params["Action"]
        if action == "AssumeRole":
            return self._assume_role(query, params)
        if action == "AssumeRoleWithOIDC":
            if not params.get("OIDCProviderArn") or not params.get("OIDCToken"):
                return _error(400, "MissingParameter", "OIDCProviderArn and OIDCToken are mandatory.")
            with self.lock:
                known = params["OIDCToken"] in self.oidc_tokens
            if not known:
                return _error(400, "AuthenticationFail.OIDCToken.Invalid", "The OIDC token is not valid.")
            return self._issue(params["RoleArn"])
        return _error(400, "InvalidParameter", "The action is not supported.")

    def _assume_role(self, query, params):
        for name in ("SignatureMethod", "SignatureVersion", "SignatureNonce", "AccessKeyId", "Signature"):
            if not query.get(name):
                return _error(400, "MissingParameter", "%s is mandatory for this action." % name)
        if query["SignatureMethod"] != "HMAC-SHA1" or query["SignatureVersion"] != "1.0":
            return _error(400, "InvalidParameter", "The signature method is not supported.")
        with self.lock:
            known = self.keys.get(query["AccessKeyId"])
        if known is None:
            return _error(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.")
        secret, token = known
        if query.get("SecurityToken", "") != token:
            return _error(400, "InvalidSecurityToken.Mismatch", "The security token does not match the key.")
        if not hmac.compare_digest(signature(params, secret), query["Signature"]):
            return _error(400, "SignatureDoesNotMatch",
                          "Specified signature is not matched with our calculation.")
        return self._issue(params["RoleArn"])
