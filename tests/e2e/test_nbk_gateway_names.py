"""A proxy id or region that would make the gateway URL name another host
(from the instance record, the state file or --region) is refused by every
command that builds that URL, before a token is fetched or anything is sent
there, and `use` stores none of it."""

import json
import os
import socket
import threading
import urllib.parse

import mcp_fixture
from mcp_fixture import INSTANCE

CHARACTERS = 'only letters, digits and "-" are allowed'
LABEL = 'a host-name label is 1 to 63 letters, digits and "-", beginning and ending with a letter or digit'


class Trap:
    """A loopback listener that counts the connections it is offered and
    drops each at once, so a client sent there fails fast."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.count += 1
            conn.close()

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=2)
        self.sock.close()


class GatewayNamesTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.trap = Trap()
        self.addCleanup(self.trap.stop)
        with open(os.path.join(self.tmp, "up.txt"), "w") as f:
            f.write("x")

    def commands(self):
        return [
            ["exec", INSTANCE, "--", "ls"],
            ["cp", "--instance", INSTANCE, "nbk:/data/out.csv", os.path.join(self.tmp, "o.csv")],
            ["cp", "--instance", INSTANCE, os.path.join(self.tmp, "up.txt"), "nbk:/tmp/up.txt"],
            ["rootfs-usage", INSTANCE],
            ["mcp-config", INSTANCE, "--via", "vpc"],
            ["exec", INSTANCE, "--via", "vpc", "--", "ls"],
            ["use", INSTANCE],
        ]

    def record_naming(self, proxy_id):
        body = {"RequestId": "r-1", "InstanceId": INSTANCE, "Status": "Running",
                "InstanceUrl": "https://nbk-gateway.invalid/notebook/?instance=" + urllib.parse.quote(proxy_id, safe=""),
                "UserVpc": {"ForwardInfos": [{"ForwardPort": "9806", "ConnectInfo": {
                    "Phase": "Ready", "Intranet": {"Endpoint": "127.0.0.1", "Port": str(self.direct_info["port"])}}}]}}
        self.script(f"GET /api/v2/instances/{INSTANCE}",
                    {"status": 200, "body": json.dumps(body), "headers": [["Content-Type", "application/json"]],
                     "times": 0})

    def assert_refused(self, args, extra, message, gets, prepare=None):
        for info in (self.info, self.gw_info, self.direct_info):
            mcp_fixture.cloud_fixture.control(info, "POST", "/reset")
        if prepare:
            prepare()
        r = self.r(args[0], "-o", "json", *extra, *args[1:])
        self.assertEqual(r.code, 2, r)
        self.assertEqual(r.json_err(), {"error": "BadInput", "message": message})
        self.assertEqual(self.trap.count, 0)
        self.assertEqual(self.mcp_records(), [])
        self.assertEqual(self.mcp_records(self.direct_info), [])
        self.assertEqual(self.tokens_fetched(), [])
        self.assertEqual([x["path"] for x in self.requests()], gets)

    def test_proxy_ids_from_the_instance_record(self):
        commands = self.commands()
        bad = [(proxy_id, CHARACTERS) for proxy_id in
               (f"127.0.0.1:{self.trap.port}/x?", f"127.0.0.1:{self.trap.port}", "a.b", "nbk-1001#", "nbk 1")]
        # Names of the right characters that no host-name label can be.
        bad += [(proxy_id, LABEL) for proxy_id in ("-px", "--help", "nbk-1001-", "p" * 64, "p" * 300)]
        for proxy_id, reason in bad:
            message = f'invalid proxy id "{proxy_id}": {reason}'
            for args in commands:
                with self.subTest(proxy_id=proxy_id, args=args):
                    self.assert_refused(args, [], message, [f"/api/v2/instances/{INSTANCE}"],
                                        prepare=lambda: self.record_naming(proxy_id))
                    self.assertFalse(os.path.exists(self.state_path()))

    def test_use_checks_the_names_only_for_the_gateway_channel(self):
        # A direct channel is chosen by `use` without building the gateway's
        # name, so a proxy id that is no host-name label is stored for it.
        for via in ("vpc", "internet"):
            with self.subTest(via=via):
                if os.path.exists(self.state_path()):
                    os.remove(self.state_path())
                self.record_naming("px_9")
                r = self.r("use", INSTANCE, "--via", via, "-o", "json")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(json.loads(r.out)["default_via"], via)
                self.assertEqual(self.state()["instances"][INSTANCE]["proxy_id"], "px_9")
        # Through the gateway, named or by default, it is refused.
        message = f'invalid proxy id "px_9": {CHARACTERS}'
        self.assert_refused(["use", INSTANCE, "--via", "gateway"], [], message, [f"/api/v2/instances/{INSTANCE}"],
                            prepare=lambda: self.record_naming("px_9"))
        os.remove(self.state_path())
        self.assert_refused(["use", INSTANCE], [], message, [f"/api/v2/instances/{INSTANCE}"],
                            prepare=lambda: self.record_naming("px_9"))
        self.assertFalse(os.path.exists(self.state_path()))

    def stored(self, field, value):
        """After `use`, the instance's entry holds `value` under `field`."""
        self.use()
        state = self.state()
        state["instances"][INSTANCE][field] = value
        self.write_state(state)
        return state

    def test_proxy_id_stored_by_an_earlier_run(self):
        proxy_id = f"127.0.0.1:{self.trap.port}/x?"
        state = self.stored("proxy_id", proxy_id)
        message = f'invalid proxy id "{proxy_id}": only letters, digits and "-" are allowed'
        commands = self.commands()
        for args in commands[:-1]:
            with self.subTest(args=args):
                self.assert_refused(args, [], message, [])
                self.assertEqual(self.state(), state)

    def test_regions(self):
        commands = self.commands()
        regions = [(region, CHARACTERS) for region in (f"r@127.0.0.1:{self.trap.port}/?", "zn-east-1.evil", "zn\x1b[2J")]
        regions += [(region, LABEL) for region in ("zn-east-1-", "z" * 64)]
        for region, reason in regions:
            shown = region.replace("\x1b", "\\x1b")
            # A region the user gave is named by where it came from.
            message = f'invalid region "{shown}" from --region: {reason}'
            for args in commands:
                with self.subTest(region=region, args=args):
                    self.assert_refused(args, ["--region", region], message, [])
                    self.assertFalse(os.path.exists(self.state_path()))

        # From a variable, the variable is named.
        for args in (commands[0], commands[-1]):
            with self.subTest(variable=True, args=args):
                env = self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1.evil", SSL_CERT_FILE=self.ca,
                                    HTTPS_PROXY=f"http://127.0.0.1:{self.gw_info['port']}")
                r = self.vok("nbk", "instance", args[0], "-o", "json", *args[1:], env=env)
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.json_err()["message"],
                                 f'invalid region "zn-east-1.evil" from VOK_REGION: {CHARACTERS}')
                self.assertEqual((self.trap.count, self.mcp_records()), (0, []))

        # The region that `use` stored earlier is checked too, when the run
        # names none of its own.
        region = f"r@127.0.0.1:{self.trap.port}/?"
        self.stored("region", region)
        message = f'invalid region "{region}": only letters, digits and "-" are allowed'
        env = self.keys_env(VOK_ENDPOINT_NBK=self.host, HTTPS_PROXY=f"http://127.0.0.1:{self.gw_info['port']}",
                            SSL_CERT_FILE=self.ca)
        for args in commands[:-1]:
            with self.subTest(stored=True, args=args):
                mcp_fixture.cloud_fixture.control(self.info, "POST", "/reset")
                r = self.vok("nbk", "instance", args[0], "-o", "json", *args[1:], env=env)
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.json_err(), {"error": "BadInput", "message": message})
                self.assertEqual((self.trap.count, self.requests(), self.mcp_records()), (0, [], []))
