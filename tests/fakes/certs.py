"""Test certificates, made at test time with the openssl command into a
directory the caller owns (never committed).

Files (all PEM; RSA 2048, SHA-256):
  ca.pem, ca.key                 the test CA
  server.pem, server.key         leaf from the CA: SAN DNS:localhost, IP:127.0.0.1, IP:::1
  wrong-name.pem, wrong-name.key leaf from the CA: SAN DNS:wrong.example, IP:192.0.2.1 only
  self-signed.pem, self-signed.key  self-signed, same SANs as server.pem
  client-ca.pem, client-ca.key   the CA that signs client certificates
  client.pem, client.key         client leaf (extendedKeyUsage clientAuth)
  client-rsa.key                 the same key in the traditional "RSA PRIVATE KEY" form
  client-chain.pem               client.pem followed by client-ca.pem

make() is idempotent: files already there are kept, so one directory can be
shared by a whole test module.
"""

import os
import ssl
import subprocess
import threading
from dataclasses import dataclass, asdict

_SANS = "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1"
_lock = threading.Lock()


@dataclass
class Certs:
    dir: str
    ca: str
    ca_key: str
    server: str
    server_key: str
    wrong_name: str
    wrong_name_key: str
    self_signed: str
    self_signed_key: str
    client_ca: str
    client_ca_key: str
    client: str
    client_key: str
    client_rsa_key: str
    client_chain: str

    def to_json(self):
        return asdict(self)

    def leaf(self, mode):
        """(cert, key) of a server mode: "ca", "self-signed" or "wrong-name"."""
        return {
            "ca": (self.server, self.server_key),
            "self-signed": (self.self_signed, self.self_signed_key),
            "wrong-name": (self.wrong_name, self.wrong_name_key),
        }[mode]


def _openssl(*args, cwd):
    p = subprocess.run(["openssl", *args], cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    if p.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), p.stderr.decode(errors="replace")))


def _key(d, name):
    _openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
             "-out", name, cwd=d)
    os.chmod(os.path.join(d, name), 0o600)


def _ca(d, stem, cn):
    _key(d, stem + ".key")
    _openssl("req", "-x509", "-new", "-sha256", "-days", "3650", "-key", stem + ".key",
             "-subj", "/CN=" + cn, "-out", stem + ".pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)


def _leaf(d, stem, cn, ca, ext):
    # "openssl x509 -req" drops the request's extensions, so they go in -extfile.
    _key(d, stem + ".key")
    _openssl("req", "-new", "-sha256", "-key", stem + ".key", "-subj", "/CN=" + cn,
             "-out", stem + ".csr", cwd=d)
    with open(os.path.join(d, stem + ".ext"), "w") as f:
        f.write(ext)
    _openssl("x509", "-req", "-sha256", "-days", "3650", "-in", stem + ".csr",
             "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
             "-extfile", stem + ".ext", "-out", stem + ".pem", cwd=d)
    for junk in (stem + ".csr", stem + ".ext"):
        os.remove(os.path.join(d, junk))


def _server_ext(sans):
    return ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % sans)


def make(d):
    """Makes (or finds) every file in directory d; returns their paths."""
    d = os.path.abspath(d)
    os.makedirs(d, exist_ok=True)
    with _lock:
        p = lambda n: os.path.join(d, n)  # noqa: E731
        if not os.path.exists(p("ca.pem")):
            _ca(d, "ca", "vok test CA")
        if not os.path.exists(p("server.pem")):
            _leaf(d, "server", "localhost", "ca", _server_ext(_SANS))
        if not os.path.exists(p("wrong-name.pem")):
            _leaf(d, "wrong-name", "wrong.example", "ca",
                  _server_ext("DNS:wrong.example,IP:192.0.2.1"))
        if not os.path.exists(p("self-signed.pem")):
            _key(d, "self-signed.key")
            _openssl("req", "-x509", "-new", "-sha256", "-days", "3650", "-key", "self-signed.key",
                     "-subj", "/CN=localhost", "-out", "self-signed.pem",
                     "-addext", "subjectAltName=" + _SANS, cwd=d)
        if not os.path.exists(p("client-ca.pem")):
            _ca(d, "client-ca", "vok test client CA")
        if not os.path.exists(p("client.pem")):
            _leaf(d, "client", "vok test client", "client-ca",
                  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=clientAuth\n")
        if not os.path.exists(p("client-rsa.key")):
            _openssl("rsa", "-in", "client.key", "-traditional", "-out", "client-rsa.key", cwd=d)
            os.chmod(p("client-rsa.key"), 0o600)
        if not os.path.exists(p("client-chain.pem")):
            with open(p("client-chain.pem"), "w") as out:
                for n in ("client.pem", "client-ca.pem"):
                    with open(p(n)) as f:
                        out.write(f.read())
    return Certs(
        dir=d, ca=p("ca.pem"), ca_key=p("ca.key"), server=p("server.pem"),
        server_key=p("server.key"), wrong_name=p("wrong-name.pem"),
        wrong_name_key=p("wrong-name.key"), self_signed=p("self-signed.pem"),
        self_signed_key=p("self-signed.key"), client_ca=p("client-ca.pem"),
        client_ca_key=p("client-ca.key"), client=p("client.pem"), client_key=p("client.key"),
        client_rsa_key=p("client-rsa.key"), client_chain=p("client-chain.pem"))


def named_leaf(c, stem, names):
    """Makes (or finds) one more leaf from c's CA, for the DNS names given
    (with the loopback SANs too); returns (cert, key). Kept apart from make()
    so its files stay as they are."""
    d = c.dir
    cert, key = os.path.join(d, stem + ".pem"), os.path.join(d, stem + ".key")
    with _lock:
        if not os.path.exists(cert):
            sans = ",".join("DNS:" + n for n in names) + "," + _SANS
            _leaf(d, stem, names[0], "ca", _server_ext(sans))
    return cert, key


def server_context(c, mode="ca", client_auth=None):
    """A server TLS context with the leaf of mode ("ca", "self-signed",
    "wrong-name"); client_auth "required" or "optional" trusts client-ca.pem."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    cert, key = c.leaf(mode)
    ctx.load_cert_chain(cert, key)
    if client_auth:
        ctx.verify_mode = ssl.CERT_REQUIRED if client_auth == "required" else ssl.CERT_OPTIONAL
        ctx.load_verify_locations(c.client_ca)
    return ctx


def client_context(c, verify=True, client_cert=False):
    """A client context trusting the test CA (for the fakes' own tests)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    if verify:
        ctx.load_verify_locations(c.ca)
    else:
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    if client_cert:
        ctx.load_cert_chain(c.client, c.client_key)
    return ctx
