"""The older HMAC-SHA1 signatures, checked with this module's own reading of
the rules, for requests that carry no ZMX3 Authorization:

- resource style: "authorization: zmx AK:SIGNATURE" over METHOD, accept,
  content-md5, content-type, date, the x-zmx- headers (lower-cased names,
  values as sent, those of one name joined by "," in arrival order, sorted,
  "k:v" lines) and the resource (path, then the
  sorted query: "name" or "name=value", nothing encoded), keyed with the
  secret;
- RPC style: a "Signature" query parameter over METHOD "&%2F&" and the
  sorted parameters (query without Signature, plus the form body), each side
  encoded (only letters, digits and "-_.~" stay), joined, then encoded once
  more; keyed with the secret and "&".

A key with a security token must send it (x-zmx-security-token, or the
SecurityToken parameter).
"""

import base64
import hashlib
import hmac
import urllib.parse

import zmx3


def _hmac(key, text):
    mac = hmac.new(key.encode("utf-8", "surrogateescape"), text.encode("utf-8", "surrogateescape"),
                   hashlib.sha1)
    return base64.b64encode(mac.digest()).decode()


def _encode(s):
    return urllib.parse.quote(s, safe="-_.~", encoding="utf-8", errors="surrogateescape")


def shape(headers, raw_query):
    """"roa", "rpc" or None (ZMX3 or unsigned) by what the request carries."""
    auth = zmx3._first(headers, "authorization")
    if auth is not None and auth.startswith("zmx "):
        return "roa"
    if any(k == "Signature" for k, _ in zmx3.decode_query(raw_query)):
        return "rpc"
    return None


def roa_string_to_sign(method, path, raw_query, headers):
    first = {}
    for n, v in headers:
        first.setdefault(n.lower(), v)
    # Fields whose names differ only in case are one header: one line, the
    # values joined by "," in the order they came.
    joined = {}
    for n, v in headers:
        if n.lower().startswith("x-zmx-"):
            joined.setdefault(n.lower(), []).append(v)
    lines = sorted((n, ",".join(vs)) for n, vs in joined.items())
    resource = path  # the client sends its path as it signed it
    pairs = sorted(zmx3.decode_query(raw_query))
    if pairs:
        resource += "?" + "&".join(k + ("=" + v if v else "") for k, v in pairs)
    parts = [method] + [first.get(n, "") for n in ("accept", "content-md5", "content-type", "date")]
    return "\n".join(parts) + "\n" + "".join("%s:%s\n" % kv for kv in lines) + resource


def rpc_string_to_sign(method, params):
    pairs = sorted((k, v) for k, v in params.items() if k != "Signature")
    canonical = "&".join("%s=%s" % (_encode(k), _encode(v)) for k, v in pairs)
    return method + "&%2F&" + _encode(canonical)


def verify(kind, method, path, raw_query, headers, body, keys):
    if kind == "roa":
        ak, _, got = zmx3._first(headers, "authorization")[4:].partition(":")
        token = zmx3._first(headers, "x-zmx-security-token") or ""
        want_text = roa_string_to_sign(method, path, raw_query, headers)
        key_of = lambda secret: secret
    else:
        params = dict(zmx3.decode_query(raw_query))
        ctype = zmx3._first(headers, "content-type") or ""
        if body and ctype.startswith("application/x-www-form-urlencoded"):
            params.update(zmx3.decode_query(body.decode("utf-8", "surrogateescape")))
        ak, got, token = params.get("AccessKeyId", ""), params.get("Signature", ""), params.get("SecurityToken", "")
        want_text = rpc_string_to_sign(method, params)
        key_of = lambda secret: secret + "&"
    if ak not in keys:
        return zmx3.Verdict(False, "unknown access key id", ak)
    secret, want_token = keys[ak]
    if want_token and token != want_token:
        return zmx3.Verdict(False, "security token differs", ak)
    if not hmac.compare_digest(_hmac(key_of(secret), want_text), got):
        return zmx3.Verdict(False, "signature differs", ak, want_text)
    return zmx3.Verdict(True, "", ak, want_text)
