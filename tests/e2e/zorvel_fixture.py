"""The workspace service's commands against the fake cloud's Zorvel routes
(tests/fakes/zorvel.py): one fake per module, its fixture set back to
"default" before each test."""

import json
import urllib.parse

import cloud_fixture


class ZorvelTestCase(cloud_fixture.CloudTestCase):
    def z(self, *args, env=None, **extra):
        """vok with the keys and the fake's endpoint, plus `extra` variables
        (a None value removes one)."""
        e = self.keys_env(**extra) if env is None else env
        return self.vok(*args, env=e)

    def fixture(self, name):
        cloud_fixture.control(self.info, "POST", "/settings", {"zorvel": name})

    def ok_json(self, *args, **extra):
        r = self.z(*args, "-o", "json", **extra)
        self.assertEqual(r.code, 0, r)
        return json.loads(r.out)

    def sent(self):
        """(raw path, query pairs, action) of the only request."""
        rec = self.only_request()
        self.assertTrue(rec["verdict"]["ok"], rec["verdict"])
        pairs = urllib.parse.parse_qsl(rec["query"] or "", keep_blank_values=True)
        return rec["path"], dict(pairs), rec["action"]

    def script_error(self, route, status, code):
        self.script(route, {"status": status, "headers": [["Content-Type", "application/json"]],
                            "body": json.dumps({"RequestId": "req-scripted", "Code": code,
                                                "Message": "scripted " + code})})
