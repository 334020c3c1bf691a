"""The region and the endpoints become host names: a region pasted into a
derived host must be one host-name label, and an endpoint must be
host[:port], from whichever flag, profile key or variable it comes; a bad one
is bad input naming where it came from, before any request. The requests go
through the fake proxy, so that a derived host reaches no real name."""

import json
import os

import cloud_fixture
from zorvel_fixture import ZorvelTestCase

CHARS = 'only letters, digits and "-" are allowed'
LABEL = 'a host-name label is 1 to 63 letters, digits and "-", beginning and ending with a letter or digit'
LISTED = {"status": 200, "headers": [["Content-Type", "application/json"]],
          "body": json.dumps({"RequestId": "req-1", "Workspaces": [], "TotalCount": 0})}


class ConfigHostsTest(ZorvelTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxy_info = cloud_fixture.start_for_class(cls, "proxy")

    def setUp(self):
        super().setUp()
        cloud_fixture.control(self.proxy_info, "POST", "/reset")

    def proxied(self):
        return cloud_fixture.control(self.proxy_info, "GET", "/requests")["requests"]

    def sent(self):
        """Every request that left the program: through the proxy or to the fake cloud."""
        return self.proxied() + self.requests()

    def run_with(self, source, value, *args, env=None):
        """vok with the region `value` from `source`, every call through the proxy."""
        argv = list(args)
        extra = {"VOK_ENDPOINT_ZORVEL": None,
                 "HTTP_PROXY": f"http://127.0.0.1:{self.proxy_info['port']}"}
        extra.update(env or {})
        if source == "--region":
            argv = ["--region", value] + argv
        elif source == "profile":
            self.write_config(json.dumps({"profiles": {"default": {"region": value}}}))
        else:
            extra[source] = value
        return self.z(*argv, **extra)

    def test_a_region_pasted_into_a_host_is_one_label_from_every_source(self):
        values = [("evil.example/", CHARS), ("evil.example#", CHARS), ("a?b", CHARS), ("a b", CHARS),
                  ("-x", LABEL), ("r" * 64, LABEL)]
        sources = ["--region", "profile", "VOK_REGION", "ZENTA_CLOUD_REGION_ID", "nbk_region", "NBK_REGION",
                   "REGION"]
        for source in sources:
            origin = 'profile "default"' if source == "profile" else source
            for value, why in values:
                with self.subTest(source=source, value=value):
                    r = self.run_with(source, value, "workspace", "list")
                    quoted = json.dumps(value)
                    self.assertEqual((r.code, r.out, r.err), (2, "", f"Error: invalid region {quoted} from {origin}: "
                                                                     f"{why}\n"))
                    self.assertEqual(self.sent(), [])
            with self.subTest(source=source, value="zn-east-1"):
                cloud_fixture.control(self.proxy_info, "POST", "/script", {"route": "*", "answers": [LISTED]})
                r = self.run_with(source, "zn-east-1", "workspace", "list")
                self.assertEqual(r.code, 0, r)
                [forward] = self.proxied()
                self.assertTrue(forward["target"].startswith("http://zorvel.zn-east-1.zentacloudapi.com/api/v1/"),
                                forward)
                cloud_fixture.control(self.proxy_info, "POST", "/reset")
            if os.path.exists(self.config_path()):
                os.remove(self.config_path())

    def test_a_region_the_run_never_pastes_into_a_host_is_not_refused(self):
        # An endpoint of the service's own or a global one: the request goes
        # to the fake as configured.
        for endpoint in ("VOK_ENDPOINT_ZORVEL", "VOK_ENDPOINT"):
            with self.subTest(endpoint=endpoint):
                cloud_fixture.control(self.info, "POST", "/reset")
                r = self.run_with("VOK_REGION", "evil.example/", "workspace", "list", env={endpoint: self.host})
                self.assertEqual(r.code, 0, r)
                self.assertEqual(len(self.requests()), 1)
        # No command of the config group needs one.
        cloud_fixture.control(self.info, "POST", "/reset")
        cloud_fixture.control(self.proxy_info, "POST", "/reset")
        r = self.run_with("REGION", "a b", "config", "show", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertIn({"key": "region", "value": "a b", "source": "env:REGION"}, json.loads(r.out))
        self.assertEqual(self.sent(), [])

    def test_an_endpoint_is_host_and_port(self):
        cases = [  # key or variable, value, what the message says after "expected host[:port]"
            ("endpoint", "127.0.0.1:1/x", ', without "/"'),
            ("endpoint_zorvel", "127.0.0.1:1#x", ', without "#"'),
            ("VOK_ENDPOINT", "127.0.0.1:1?x", ', without "?"'),
            ("VOK_ENDPOINT_ZORVEL", "127.0.0.1 x", ", without blanks"),
            ("VOK_ENDPOINT_ZORVEL", "127.0.0.1\tx", ", without blanks"),
            ("VOK_ENDPOINT_ZORVEL", "127.0.0.1\x1bx", ", without control characters"),
            ("VOK_ENDPOINT_ZORVEL", "u@127.0.0.1", ", without user information"),
            # What the dial refused as an invalid URL, or took as port 80.
            ("VOK_ENDPOINT_ZORVEL", "127.0.0.1:", '; the port after ":" is empty'),
            ("endpoint_zorvel", "[127.0.0.1]:9", "; brackets hold only an IPv6 address"),
            ("VOK_ENDPOINT", "127.0.0.1:9\\x", '; the port "9\\\\x" is not a number from 1 to 65535'),
            ("endpoint", "h\u00eb:9", "; the host holds the byte \\xc3, outside ASCII"),
        ]
        for origin, value, what in cases:
            with self.subTest(origin=origin, value=value):
                env = {"VOK_REGION": "zn-east-1", "VOK_ENDPOINT_ZORVEL": None}
                if origin.startswith("VOK_"):
                    env[origin] = value
                else:
                    self.write_config(json.dumps({"profiles": {"default": {origin: value}}}))
                r = self.z("workspace", "list", **env)
                self.assertEqual(r.code, 2, r)
                self.assertTrue(r.err.startswith("Error: invalid endpoint "), r.err)
                self.assertTrue(r.err.endswith(f" from {origin}: expected host[:port]{what}\n"), r.err)
                self.assertEqual(self.sent(), [])
                if os.path.exists(self.config_path()):
                    os.remove(self.config_path())
        # A bracketed IPv6 literal is a host: the run goes on to connect.
        r = self.z("workspace", "list", VOK_ENDPOINT_ZORVEL="[::1]:9")
        self.assertEqual(r.code, 4, r)
        self.assertIn("[::1]:9", r.err)
        self.assertNotIn("invalid endpoint", r.err)

    def test_config_set_refuses_a_region_or_an_endpoint_of_another_form(self):
        self.write_config('{"profiles": {"default": {"region": "zn-east-1"}}}')
        before = self.stored()
        cases = [
            ("region", "evil.example/", f'Error: invalid region "evil.example/": {CHARS}\n'),
            ("region", "-x", f'Error: invalid region "-x": {LABEL}\n'),
            ("endpoint", "h/x", 'Error: invalid endpoint "h/x" from endpoint: expected host[:port], without "/"\n'),
            ("endpoint_nbk", "h x",
             'Error: invalid endpoint "h x" from endpoint_nbk: expected host[:port], without blanks\n'),
        ]
        for key, value, err in cases:
            with self.subTest(key=key, value=value):
                r = self.vok("config", "set", key, "--", value)
                self.assertEqual((r.code, r.out, r.err), (2, "", err))
                self.assertEqual(self.stored(), before)
        for key, value in (("region", "zn-east-2-finance-1"), ("endpoint_nbk", "[::1]:8443")):
            r = self.vok("config", "set", key, value)
            self.assertEqual(r.code, 0, r)
            self.assertEqual(self.vok("config", "get", key).out, value + "\n")

    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def stored(self):
        with open(self.config_path()) as f:
            return f.read()
