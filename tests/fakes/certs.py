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

Six RSA keys cost some seconds of CPU, and many test processes make a set.
Where VOK_TEST_CERTS_CACHE names a directory (scripts/test sets it for a
suite run), the first make() of the run makes one set there, under a file
lock, in a directory of its own that is renamed into place only once whole;
every make() into an empty directory then copies that set's files, each
written under a temporary name and renamed, with the set's modes (0600 for
the keys). A directory that already holds some of the files is completed as
before, from its own CA, never mixed with the cache's; so is one that holds
a file named .own-keys, for a test that needs two sets whose keys differ
(tests/support/certs.h's OwnKeys makes it). named_leaf() caches its leaf the
same way, by stem, names and serial.
"""

import fcntl
import hashlib
import os
import shutil
import ssl
import subprocess
import tempfile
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
        """(cert, key) of a server mode: "ca", "self-signed", "wrong-name" or
        "no-san" (from the CA, Common Name localhost, no subjectAltName)."""
        if mode == "no-san":
            return named_leaf(self, "no-san", ["localhost"], alt_names=False)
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
    """A server leaf's extensions; sans None leaves subjectAltName out."""
    ext = ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n")
    return ext if sans is None else ext + "subjectAltName=%s\n" % sans


# A directory that holds a file of this name gets keys of its own.
OWN_KEYS = ".own-keys"
_FILES = ("ca.pem", "ca.key", "server.pem", "server.key", "wrong-name.pem", "wrong-name.key",
          "self-signed.pem", "self-signed.key", "client-ca.pem", "client-ca.key", "client.pem",
          "client.key", "client-rsa.key", "client-chain.pem")


def _cache_root():
    root = os.environ.get("VOK_TEST_CERTS_CACHE", "")
    return os.path.abspath(root) if root else None


def _cached(name, fill):
    """The directory <cache>/<name>, made whole by fill(dir) once for all the
    processes of a run: under an exclusive lock on <cache>/lock, in a fresh
    directory renamed to its name only when fill has returned, so no reader
    ever sees part of it. None without a cache."""
    root = _cache_root()
    if root is None:
        return None
    os.makedirs(root, exist_ok=True)
    done = os.path.join(root, name)
    if os.path.isdir(done):
        return done
    with open(os.path.join(root, "lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            if not os.path.isdir(done):
                tmp = tempfile.mkdtemp(prefix="." + name + "-", dir=root)
                fill(tmp)
                os.rename(tmp, done)
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)
    return done


def _copy_in(src, d, names):
    """Copies the files names from src to d, each under a temporary name and
    then renamed, keeping its mode."""
    for n in names:
        tmp = os.path.join(d, ".%s.%d.tmp" % (n, os.getpid()))
        shutil.copy2(os.path.join(src, n), tmp)
        os.rename(tmp, os.path.join(d, n))


def make(d):
    """Makes (or finds) every file in directory d; returns their paths."""
    d = os.path.abspath(d)
    os.makedirs(d, exist_ok=True)
    with _lock:
        p = lambda n: os.path.join(d, n)  # noqa: E731
        if not os.path.exists(p(OWN_KEYS)) and not any(os.path.exists(p(n)) for n in _FILES):
            src = _cached("set", _make_files)
            if src is not None:
                # The serial files too, so that a leaf signed later here goes on
                # from the set's serials, as it would have.
                _copy_in(src, d, sorted(os.listdir(src)))
        _make_files(d)
    return _paths(d)


def _make_files(d):
    """Makes every file of the set that directory d lacks."""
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


def _paths(d):
    p = lambda n: os.path.join(d, n)  # noqa: E731
    return Certs(
        dir=d, ca=p("ca.pem"), ca_key=p("ca.key"), server=p("server.pem"),
        server_key=p("server.key"), wrong_name=p("wrong-name.pem"),
        wrong_name_key=p("wrong-name.key"), self_signed=p("self-signed.pem"),
        self_signed_key=p("self-signed.key"), client_ca=p("client-ca.pem"),
        client_ca_key=p("client-ca.key"), client=p("client.pem"), client_key=p("client.key"),
        client_rsa_key=p("client-rsa.key"), client_chain=p("client-chain.pem"))


def named_leaf(c, stem, names, alt_names=True):
    """Makes (or finds) one more leaf from c's CA, for the DNS names given
    (with the loopback SANs too); returns (cert, key). With alt_names False
    the leaf has no subjectAltName, only names[0] as its Common Name. Kept
    apart from make() so its files stay as they are."""
    d = c.dir
    cert, key = os.path.join(d, stem + ".pem"), os.path.join(d, stem + ".key")
    sans = ",".join("DNS:" + n for n in names) + "," + _SANS if alt_names else None
    with _lock:
        if not os.path.exists(cert):
            # Cached only for a directory that holds the cache's own CA: the
            # leaf must be signed by the CA of the directory it lands in.
            # Keyed by the directory's serial too, which the leaf takes and
            # moves on, as it would have here.
            src = _cached_set_of(d)
            if src is not None:
                with open(os.path.join(d, "ca.srl"), "rb") as f:
                    serial = f.read()
                tag = hashlib.sha256(b"%s\n%s\n%s" % (stem.encode(), str(sans).encode(), serial)).hexdigest()[:16]

                def fill(tmp):
                    _copy_in(src, tmp, ("ca.pem", "ca.key"))
                    _copy_in(d, tmp, ("ca.srl",))
                    _leaf(tmp, stem, names[0], "ca", _server_ext(sans))

                leaf = _cached("leaf-" + tag, fill)
                _copy_in(leaf, d, (stem + ".pem", stem + ".key", "ca.srl"))
            else:
                _leaf(d, stem, names[0], "ca", _server_ext(sans))
    return cert, key


def _cached_set_of(d):
    """The cache's set when directory d holds its CA, else None."""
    root = _cache_root()
    if root is None:
        return None
    src = os.path.join(root, "set")
    try:
        with open(os.path.join(src, "ca.key"), "rb") as a, open(os.path.join(d, "ca.key"), "rb") as b:
            same = a.read() == b.read()
        return src if same and os.path.exists(os.path.join(d, "ca.srl")) else None
    except OSError:
        return None


# The one protocol version every server context of this process speaks
# (run.py --tls-version), or None for the library's own range.
_only_version = None
VERSIONS = {"TLSv1": ssl.TLSVersion.TLSv1, "TLSv1.1": ssl.TLSVersion.TLSv1_1,
            "TLSv1.2": ssl.TLSVersion.TLSv1_2, "TLSv1.3": ssl.TLSVersion.TLSv1_3}


def only_version(name):
    """Limits every server context made from now on to one version of VERSIONS."""
    global _only_version
    _only_version = VERSIONS[name] if name else None


def leaf_context(cert, key):
    """A server TLS context for the leaf, limited as only_version() says. A
    version below 1.2 offers RSA key transport (AES128-SHA) alone, at security
    level 0, which OpenSSL 3 needs to speak it at all: a client that takes such
    a server completes its handshake without a signature to refuse."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if _only_version is not None:
        ctx.minimum_version = ctx.maximum_version = _only_version
        if _only_version < ssl.TLSVersion.TLSv1_2:
            ctx.set_ciphers("AES128-SHA:@SECLEVEL=0")
    return ctx


def server_context(c, mode="ca", client_auth=None):
    """A server TLS context with the leaf of mode ("ca", "self-signed",
    "wrong-name", "no-san"); client_auth "required" or "optional" trusts
    client-ca.pem."""
    ctx = leaf_context(*c.leaf(mode))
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
