"""The instance commands against the fake cloud's stateful NBK routes
(tests/fakes/nbk.py): one fake per module, its store and settings reset
before each test, and a fresh configuration directory (so a fresh
state.json) per test."""

import json
import os
import urllib.parse

import cloud_fixture


class NbkTestCase(cloud_fixture.CloudTestCase):
    def n(self, *args, stdin=None, **extra):
        """`vok nbk instance ...` with the keys, the fake's NBK endpoint and a region."""
        env = self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1", **extra)
        return self.vok("nbk", "instance", *args, env=env, stdin=stdin)

    def ok_json(self, *args, **extra):
        r = self.n(*args, "-o", "json", **extra)
        self.assertEqual(r.code, 0, r)
        return json.loads(r.out)

    def settings(self, nbk):
        cloud_fixture.control(self.info, "POST", "/settings", {"nbk": nbk})

    def actions(self):
        """The actions of the requests received, in order."""
        return [rec["action"] for rec in self.requests()]

    def query_of(self, rec):
        return dict(urllib.parse.parse_qsl(rec["query"] or "", keep_blank_values=True))

    def state_path(self):
        return os.path.join(self.config_dir, "state.json")

    def state(self):
        with open(self.state_path()) as f:
            return json.load(f)

    def write_state(self, state):
        with open(self.state_path(), "w") as f:
            json.dump(state, f)
