"""Fake proxy that terminates the TLS of every CONNECT tunnel itself, with a
leaf from the test CA for the built-in host names, and serves the decrypted
requests from an inner fake chosen by the tunnel's host (SNI, else the
CONNECT target; the STS fake unless another is named for it), so the real host names of the
credential services are reached with no switch in the code under test.

The record holds the proxy's entries ("connect", with the target as sent)
followed by the inner fake's ("http", "tls": true, "sni").
"""

import base
import certs
import sts
from proxy import ProxyServer, split_authority


class TlsTerminatingProxy(ProxyServer):
    name = "tls-proxy"

    def __init__(self, made, names, inner, by_host=None, alt_names=True):
        """alt_names False: the leaf names only names[0], as its Common Name."""
        super().__init__()
        self.inner = inner
        self.by_host = dict(by_host or {})
        names = list(names) + [h for h in self.by_host if h not in names]
        stem = "builtin-hosts" if alt_names else "builtin-hosts-no-san"
        self.ctx = certs.leaf_context(*certs.named_leaf(made, stem, names, alt_names=alt_names))
        base._note_sni(self.ctx)
        self.tunnel_handler = self._terminate

    def _terminate(self, proxy, conn, reader, host, port, entry):
        try:
            conn.sock = self.ctx.wrap_socket(conn.sock, server_side=True)
        except OSError as e:
            entry["tls_error"] = str(e)
            return
        conn.tls = True
        conn.sni = getattr(conn.sock, "vok_sni", None)
        self.by_host.get((conn.sni or host).lower(), self.inner).serve(conn)

    def _connect(self, conn, reader, target, entry):
        # Nothing is dialled, so a non-loopback target is fine here.
        if not entry["authorized"]:
            self._deny(conn, entry)
            return True
        hp = split_authority(target, 443)
        if hp is None:
            entry["status"] = 400
            self._answer(conn, base.Answer(400, body="bad target\n"))
            return True
        entry["tunnel"] = {"up_bytes": 0, "down_bytes": 0, "up_b64": ""}
        entry["status"] = 200
        conn.sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.tunnel_handler(self, conn, reader, hp[0], hp[1], entry)
        return False

    def requests_json(self):
        out = super().requests_json() + self.inner.requests_json()
        for other in self._others():
            out += other.requests_json()
        return out

    def reset(self):
        super().reset()
        self.inner.reset()
        for other in self._others():
            other.reset()

    def _others(self):
        seen = [self.inner]
        for s in self.by_host.values():
            if all(s is not t for t in seen):
                seen.append(s)
        return seen[1:]


def sts_behind_proxy(cert_dir, names, keys, oauth_hosts=(), oauth_refresh=(), alt_names=True):
    by_host = {}
    if oauth_hosts:
        import oauth_site
        site = oauth_site.OAuthSiteServer(refresh_tokens=oauth_refresh, http=False)
        by_host = {h.lower(): site for h in oauth_hosts}
    return TlsTerminatingProxy(certs.make(cert_dir), names, sts.StsServer(keys=keys, http=False),
                               by_host, alt_names=alt_names)
