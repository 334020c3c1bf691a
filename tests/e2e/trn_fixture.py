"""The job commands against the fake cloud's stateful TRN routes
(tests/fakes/trn.py): one fake per module, its store and settings reset
before each test."""

import json
import subprocess
import urllib.parse

import cloud_fixture
import harness


class TrnTestCase(cloud_fixture.CloudTestCase):
    def t(self, *args, stdin=None, timeout=60, **extra):
        """`vok trn job ...` with the keys and the fake's TRN endpoint."""
        env = self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1", **extra)
        return self.vok("trn", "job", *args, env=env, stdin=stdin, timeout=timeout)

    def spawn(self, *args):
        """`vok trn job ...` started in the background, bytes on its pipes;
        killed at clean-up when the test left it running."""
        env = self.env(self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))
        p = subprocess.Popen([harness.VOK, "trn", "job", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env, cwd=self.tmp)

        def reap():
            if p.poll() is None:
                p.kill()
            p.communicate()
        self.addCleanup(reap)
        return p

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
