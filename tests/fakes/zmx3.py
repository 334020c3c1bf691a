"""The fake cloud's own check of a ZMX3-HMAC-SHA256 request signature.

It is written apart from the client's signer on purpose: the two must agree
on every request, so a fault in either shows up as a rejected request.

The check rebuilds the canonical request from what was received: the method,
the raw path, the query decoded from its wire form and canonicalised again
(never the wire text itself, which the client is free to encode differently
from the signed form), the received host, content-type and x-zmx-* headers,
and the SHA-256 of the received body.

    v = verify(method, raw_path, raw_query, headers, body, keys)
    v.ok, v.message, v.access_key_id, v.canonical_request

keys: {ACCESS_KEY_ID: (SECRET, TOKEN or "")}. headers: [(name, value), ...]
as received, every text a str whose code points are the bytes' UTF-8 reading
(see wire_text). The date and nonce checks are kept apart (DateCheck), since
fixed reference requests and resent requests must still pass the signature.
"""

import datetime
import hashlib
import hmac
import re
import threading
import urllib.parse

ALGORITHM = "ZMX3-HMAC-SHA256"
_AUTH = re.compile(r"^(\S+) Credential=([^,]*),SignedHeaders=([^,]*),Signature=([^,]*)$")
_UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")
_DATE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")


def wire_text(s):
    """A latin-1 text of wire bytes (as base.py keeps them) read as UTF-8;
    bytes that are not UTF-8 survive as surrogates, so nothing is lost."""
    return s.encode("latin-1").decode("utf-8", "surrogateescape")


def _bytes(s):
    return s.encode("utf-8", "surrogateescape")


def _swaps(s):
    return s.replace("+", "%20").replace("*", "%2A").replace("%7E", "~")


def canonical_path(path):
    return _swaps(path or "/")


def _encode_value(value):
    out = []
    for b in _bytes(value):
        if b in _UNRESERVED:
            out.append(chr(b))
        elif b == 0x20:
            out.append("+")
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def canonical_query(pairs):
    """pairs: [(key, value or None)], keys unique in a signed request."""
    text = ""
    for key, value in sorted(pairs, key=lambda kv: _bytes(kv[0])):
        text += "&" + key + "="
        if value:
            text += _encode_value(value)
    return _swaps(text).lstrip("&")


def decode_query(raw_query):
    """The wire query as the signer's key/value pairs."""
    return urllib.parse.parse_qsl(raw_query or "", keep_blank_values=True,
                                  encoding="utf-8", errors="surrogateescape")


def is_signed_name(name):
    n = name.lower()
    return n == "host" or n == "content-type" or n.startswith("x-zmx-")


def canonical_headers(headers):
    """-> (block, sorted lower-case names) of the signed headers."""
    values = {}
    for name, value in headers:
        if is_signed_name(name):
            values.setdefault(name.lower(), []).append((value or "").strip(" \t"))
    names = sorted(values, key=_bytes)
    block = "".join("%s:%s\n" % (n, ",".join(sorted(values[n], key=_bytes))) for n in names)
    return block, names


def canonical_request(method, path, pairs, headers, payload_hash):
    block, names = canonical_headers(headers)
    return "\n".join([method, canonical_path(path), canonical_query(pairs), block,
                      ";".join(names), payload_hash])


def string_to_sign(canonical):
    return ALGORITHM + "\n" + hashlib.sha256(_bytes(canonical)).hexdigest()


def signature(secret, canonical):
    return hmac.new(_bytes(secret), _bytes(string_to_sign(canonical)), hashlib.sha256).hexdigest()


def authorization(method, path, pairs, headers, payload_hash, ak, secret):
    """The Authorization value this module expects (for tests and tools)."""
    cr = canonical_request(method, path, pairs, headers, payload_hash)
    _, names = canonical_headers(headers)
    return "%s Credential=%s,SignedHeaders=%s,Signature=%s" % (
        ALGORITHM, ak, ";".join(names), signature(secret, cr))


def parse_authorization(value):
    """-> (algorithm, credential, signed names, signature) or None."""
    m = _AUTH.match(value or "")
    if not m:
        return None
    return m.group(1), m.group(2), m.group(3).split(";") if m.group(3) else [], m.group(4)


class Verdict:
    def __init__(self, ok, message, access_key_id=None, canonical=None):
        self.ok = ok
        self.message = message
        self.access_key_id = access_key_id
        self.canonical_request = canonical

    def to_json(self):
        return {"ok": self.ok, "message": self.message, "access_key_id": self.access_key_id,
                "canonical_request": self.canonical_request}


def _first(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


def verify(method, path, raw_query, headers, body, keys):
    """The pure signature check of one received request -> Verdict."""
    auths = [v for n, v in headers if n.lower() == "authorization"]
    if len(auths) != 1:
        return Verdict(False, "expected one Authorization header, got %d" % len(auths))
    parsed = parse_authorization(auths[0])
    if parsed is None:
        return Verdict(False, "the Authorization header is not of the form "
                              "'%s Credential=...,SignedHeaders=...,Signature=...'" % ALGORITHM)
    algorithm, ak, signed_names, got = parsed
    if algorithm != ALGORITHM:
        return Verdict(False, "unsupported signature algorithm %r" % algorithm, ak)
    known = keys.get(ak)
    if known is None:
        return Verdict(False, "unknown access key %r" % ak, ak)
    secret, token = known

    _, names = canonical_headers(headers)
    if signed_names != names:
        unsigned = [n for n in names if n not in signed_names]
        missing = [n for n in signed_names if n not in names]
        detail = []
        if unsigned:
            detail.append("received but not signed: " + ", ".join(unsigned))
        if missing:
            detail.append("signed but not received: " + ", ".join(missing))
        if not detail:
            detail.append("signed names out of order")
        return Verdict(False, "signed headers differ (%s)" % "; ".join(detail), ak)

    digest = hashlib.sha256(body or b"").hexdigest()
    declared = _first(headers, "x-zmx-content-sha256")
    if declared is None:
        return Verdict(False, "x-zmx-content-sha256 is missing", ak)
    if declared != digest:
        return Verdict(False, "x-zmx-content-sha256 is not the SHA-256 of the received body", ak)

    sent_token = _first(headers, "x-zmx-security-token")
    sent_id = _first(headers, "x-zmx-accesskey-id")
    if token:
        if sent_token is None or not hmac.compare_digest(_bytes(sent_token), _bytes(token)):
            return Verdict(False, "x-zmx-security-token does not match the access key", ak)
        if sent_id != ak:
            return Verdict(False, "x-zmx-accesskey-id differs from the Credential", ak)
    elif sent_token is not None:
        return Verdict(False, "x-zmx-security-token sent for an access key without one", ak)
    elif sent_id is not None and sent_id != ak:
        return Verdict(False, "x-zmx-accesskey-id differs from the Credential", ak)

    cr = canonical_request(method, path, decode_query(raw_query), headers, digest)
    if not hmac.compare_digest(signature(secret, cr), got):
        return Verdict(False, "the signature does not match (canonical request, path, query "
                              "or header values differ)", ak, cr)
    return Verdict(True, "ok", ak, cr)


class DateCheck:
    """x-zmx-date form and skew, and nonce replay, for requests whose
    signature already passed. A nonce is remembered only once accepted."""

    def __init__(self, skew_seconds=900, clock=None):
        self.skew = skew_seconds
        self.clock = clock or (lambda: datetime.datetime.now(datetime.timezone.utc))
        self.lock = threading.Lock()
        self.nonces = set()

    def forget(self):
        with self.lock:
            self.nonces.clear()

    def check(self, headers):
        """-> None when fine, else the message."""
        date = _first(headers, "x-zmx-date")
        if date is None or not _DATE.match(date):
            return "x-zmx-date is not of the form 2024-01-02T15:04:05Z"
        try:
            at = datetime.datetime.strptime(date, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc)
        except ValueError:
            return "x-zmx-date is not a valid date"
        if abs((self.clock() - at).total_seconds()) > self.skew:
            return "x-zmx-date is more than %d seconds away from the server's clock" % self.skew
        nonce = _first(headers, "x-zmx-signature-nonce")
        if not nonce:
            return "x-zmx-signature-nonce is missing"
        with self.lock:
            if nonce in self.nonces:
                return "x-zmx-signature-nonce was already used"
            self.nonces.add(nonce)
        return None
