"""The base of the fake cloud's read-only route tests: a cloud that knows
one key, signed (or unsigned) GETs sent with the raw target as given, and the
table check of a service's fixture sets."""

import http.client
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cloud  # noqa: E402
from test_cloud import sign  # noqa: E402


class GetCase(unittest.TestCase):
    """No tests of its own, so that importing it adds none."""

    def setUp(self):
        self.srv = cloud.CloudServer(keys={"AKID": "SECRET"}).start()
        self.addCleanup(self.srv.stop)

    def get(self, target, signed=True):
        """(status, raw body, decoded body when it is JSON, else None)."""
        c = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=5)
        self.addCleanup(c.close)
        c.putrequest("GET", target, skip_host=True, skip_accept_encoding=True)
        headers = sign(self.srv.port, "GET", target) if signed else [
            ("host", "127.0.0.1:%d" % self.srv.port)]
        for n, v in headers:
            c.putheader(n, v)
        c.endheaders()
        r = c.getresponse()
        raw = r.read()
        is_json = r.getheader("Content-Type", "").startswith("application/json")
        return r.status, raw, (json.loads(raw) if raw and is_json else None)

    def check_sets(self, service, cases):
        """cases: (fixture set, target, status, test of the decoded body)."""
        for name, target, status, ok in cases:
            with self.subTest(set=name, target=target):
                self.srv.settings({service: name})
                got, raw, body = self.get(target)
                self.assertEqual(got, status, raw)
                self.assertTrue(ok(body), raw)

    def check_signature_first(self, target):
        """An unsigned request is refused before any route sees it."""
        status, _, body = self.get(target, signed=False)
        self.assertEqual((status, body["Code"]), (403, "SignatureDoesNotMatch"))
