"""The job commands against the fake cloud's stateful TRN routes
(tests/fakes/trn.py): one fake per module, its store and settings reset
before each test."""

import json
import urllib.parse

import cloud_fixture


class TrnTestCase(cloud_fixture.CloudTestCase):
    def t(self, *args, stdin=None, timeout=60, **extra):
        """`vok trn job ...` with the keys and the fake's TRN endpoint."""
        env = self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1", **extra)
        return self.vok("trn", "job", *args, env=env, stdin=stdin, timeout=timeout)

    def ok_json(self, *args, **extra):
        r = self.t(*args, "-o", "json", **extra)
        self.assertEqual(r.code, 0, r)
        return json.loads(r.out)

    def settings(self, trn):
        cloud_fixture.control(self.info, "POST", "/settings", {"trn": trn})

    def actions(self):
        return [rec["action"] for rec in self.requests()]

    def query_of(self, rec):
        return dict(urllib.parse.parse_qsl(rec["query"] or "", keep_blank_values=True))
