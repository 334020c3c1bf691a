"""The resource service's commands against the fake cloud's routes
(tests/fakes/vokstudio.py): one fake per module, its fixture set back to
"default" before each test."""

import json
import urllib.parse

import cloud_fixture

QUOTA_DEFAULT = ["quota_id", "quota_name", "resource_type", "gpu_type", "status", "gpu_capacity", "gpu_used"]
QUOTA_KEYS = sorted([
    "quota_id", "quota_name", "description", "status", "reason_code", "reason_message", "resource_type",
    "gpu_type", "version", "creator_id", "parent_quota_id", "allocate_strategy", "queue_strategy",
    "latest_operation_id", "gmt_created_time", "gmt_modified_time", "min", "quota_details", "quota_config",
    "quota_cluster", "sub_quotas", "resource_group_ids", "workspaces", "hyper_zones", "labels", "gpu_capacity",
    "gpu_used", "node_capacity", "node_used"])


class ResourceTestCase(cloud_fixture.CloudTestCase):
    def env_for(self, **extra):
        """The keys, the fake as the resource service's endpoint, plus `extra`
        (a None value removes one)."""
        return self.keys_env(VOK_ENDPOINT_ZORVEL=None, VOK_ENDPOINT_VOKSTUDIO=self.host, **extra)

    def r(self, *args, **extra):
        return self.vok("resource", *args, env=self.env_for(**extra))

    def fixture(self, name):
        cloud_fixture.control(self.info, "POST", "/settings", {"vokstudio": name})

    def ok_json(self, *args, **extra):
        r = self.r(*args, "-o", "json", **extra)
        self.assertEqual(r.code, 0, r)
        return json.loads(r.out)

    def sent(self):
        """(raw path, query pairs, action) of the only request, whose
        signature held."""
        rec = self.only_request()
        self.assertTrue(rec["verdict"]["ok"], rec["verdict"])
        pairs = urllib.parse.parse_qsl(rec["query"] or "", keep_blank_values=True)
        return rec["path"], dict(pairs), rec["action"]

    def refused(self, r, message, code=2):
        """A usage error reported before any request."""
        self.assertEqual((r.code, r.out), (code, ""), r)
        self.assertIn("Error: " + message + "\n", r.err)
        self.assertEqual(self.requests(), [])
