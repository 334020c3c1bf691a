"""TLS on every road `vok` takes to a server of its own choosing: the service
API, the notebook gateway (the data plane), STS, a credentials URI and a
pod's web terminal, each against a loopback fake that speaks one protocol
version alone (run.py --tls-version), and the gateway and STS with a leaf
that names its host only in its Common Name. What a road refuses must leave
its server without a request; what it takes, the server sees. (The local
proxy's upstream is the fifth road of the gateway token: its own tests,
tests/unit/internal/proxy, hold its row.)"""

import json
import os
import tempfile

import cloud_fixture
import mcp_fixture
from cloud_fixture import STS_AK, STS_SECRET, STS_TOKEN

STS_HOST = "sts.zentacloudapi.com"
JOB = "dlc-master-worker"
REFUSED = ("TLSv1", "TLSv1.1")
TAKEN = ("TLSv1.2", "TLSv1.3")


class TlsRoadsTest(mcp_fixture.McpTestCase):
    def start(self, kind, *args):
        """A fake of `kind` for this test alone; its start line."""
        proc, info = cloud_fixture.start(kind, *args)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(cloud_fixture.stop, proc)
        return info

    def records(self, info, kind="http"):
        return [r for r in cloud_fixture.control(info, "GET", "/requests")["requests"] if r.get("kind") == kind]

    def bare_env(self, **extra):
        """No keys of its own: the credential comes from the source in `extra`."""
        return self.keys_env(**{"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None, **extra})

    # ---- the roads: each runs vok once against a fake made with `args`, and
    # gives the result and what the fake received over TLS -----------------

    def service(self, *args):
        info = self.start("server", "--certs", self.certs_dir, "--tls", "ca", "--no-http", *args)
        env = self.keys_env(VOK_PROTOCOL="https", VOK_ENDPOINT_ZORVEL=f"localhost:{info['tls_port']}",
                            SSL_CERT_FILE=self.ca)
        return self.api("zorvel", "Echo", "--path", "/echo", env=env), self.records(info)

    def gateway(self, *args):
        info = self.start("mcp", "--role", "gateway", "--certs", self.certs_dir, *args)
        r = self.r("exec", "--", "true", HTTPS_PROXY=f"http://127.0.0.1:{info['port']}")
        return r, self.records(info)

    def sts(self, *args):
        # A directory of its own: the leaf of the proxy's names is made once
        # for a directory, and the gateway's proxy made one for its names.
        certs = tempfile.mkdtemp(prefix="vok-e2e-sts-certs-", dir=self.tmp)
        info = self.start("sts-tls-proxy", "--certs", certs, "--name", STS_HOST, *args)
        token = os.path.join(self.tmp, "oidc-token")
        with open(token, "w") as f:
            f.write("oidc-token-text")
        env = self.bare_env(ZENTA_CLOUD_OIDC_TOKEN_FILE=token, ZENTA_CLOUD_ROLE_ARN="zrn:gkp::1:role/r",
                            ZENTA_CLOUD_OIDC_PROVIDER_ARN="zrn:gkp::1:oidc-provider/p",
                            HTTPS_PROXY=f"http://127.0.0.1:{info['port']}", SSL_CERT_FILE=info["certs"]["ca"])
        return self.api("zorvel", "Echo", "--path", "/echo", env=env), self.records(info)

    def credentials_uri(self, *args):
        info = self.start("server", "--certs", self.certs_dir, "--tls", "ca", "--no-http", *args)
        keys = {"AccessKeyId": STS_AK, "AccessKeySecret": STS_SECRET, "SecurityToken": STS_TOKEN,
                "Expiration": "2999-01-01T00:00:00Z"}
        cloud_fixture.control(info, "POST", "/script", {"route": "GET /creds", "answers": [
            {"status": 200, "body": json.dumps(keys), "times": 0}]})
        env = self.bare_env(ZENTA_CLOUD_CREDENTIALS_URI=f"https://127.0.0.1:{info['tls_port']}/creds",
                            SSL_CERT_FILE=self.ca)
        return self.api("zorvel", "Echo", "--path", "/echo", env=env), self.records(info)

    def terminal(self, *args):
        info = self.start("terminal", "--certs", self.certs_dir, *args)
        cloud_fixture.control(self.info, "POST", "/settings", {
            "trn": {"terminal": f"wss://127.0.0.1:{info['tls_port']}/status/0?token=tok-1"}})
        env = self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1", SSL_CERT_FILE=self.ca)
        r = self.vok("trn", "job", "exec", JOB, "--", "true", env=env)
        return r, self.records(info, "terminal")

    # ---- the tables -----------------------------------------------------------

    def test_every_road_refuses_tls_below_1_2_and_takes_1_2_and_1_3(self):
        self.use()
        roads = [("service", self.service), ("gateway", self.gateway), ("STS", self.sts),
                 ("credentials URI", self.credentials_uri), ("pod terminal", self.terminal)]
        for name, road in roads:
            for version in REFUSED + TAKEN:
                with self.subTest(road=name, version=version):
                    r, received = road("--tls-version", version)
                    if version in REFUSED:
                        self.assertNotEqual(r.code, 0, r)
                        self.assertIn("alert protocol version", r.err)
                        self.assertEqual(received, [])
                    else:
                        self.assertNotEqual(received, [], r)
                        self.assertTrue(all(x["tls"] for x in received), received)

    def test_a_common_name_never_names_the_host(self):
        # From the trusted CA, for the very name dialled, but in its Common
        # Name only: refused, where the same CA's leaf with the name in its
        # subjectAltName (the rows above) is taken.
        self.use()
        cases = [
            ("service", lambda: self.service("--tls", "no-san"), "Hostname mismatch"),
            ("gateway", lambda: self.gateway("--no-san"),
             "connection refused: the gateway's certificate is not trusted (hostname mismatch)"),
            ("STS", lambda: self.sts("--no-san"), "Hostname mismatch"),
        ]
        for name, road, said in cases:
            with self.subTest(road=name):
                r, received = road()
                self.assertNotEqual(r.code, 0, r)
                self.assertIn(said.lower(), r.err.lower())
                self.assertEqual(received, [])


if __name__ == "__main__":
    import unittest
    unittest.main()
