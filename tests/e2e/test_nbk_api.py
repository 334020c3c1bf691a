"""Each NBK operation once through `vok api` against the fake cloud's stateful
notebook-instance service, compared on the wire with the typed client's
request for the same operation (nbk_call_tool, named by NBK_CALL_TOOL): the
method, the raw target, the body bytes, the content type, the action and the
version agree."""

import base64
import json
import os
import subprocess

import cloud_fixture
from cloud_fixture import AK, SECRET

VERSION = "2022-01-01"
CREATED = "nbk-1007"  # the id the fake gives the one instance created

# (action, method, path, --param values, --body-json), in the tool's order.
# `--path` goes out verbatim, so an odd id is typed encoded; an operation
# whose typed request is empty still sends "{}", which `vok api` sends only
# when told.
CALLS = [
    ("ListInstances", "GET", "/api/v2/instances",
     ["PageNumber=1", "PageSize=5", "ResourceId=ALL", "InstanceName=a", 'Labels={"team":"ml"}',
      'Tag=[{"Key":"env","Value":"dev"}]'], None),
    ("GetInstance", "GET", "/api/v2/instances/nbk%2Fodd%20id", [], None),
    ("CreateInstance", "POST", "/api/v2/instances", [],
     '{"EnvironmentVariables":{"A":"1"},"HvxSpec":"hvx.c6.large","ImageId":"img-1","InstanceName":"e2e",'
     '"Labels":[{"Key":"team","Value":"ml"}],"UserVpc":{"ForwardInfos":[{"AccessType":["internet"],'
     '"Enable":true,"ForwardPort":"22"}],"VpcId":"vpc-1"},"WorkspaceId":"ws-1001"}'),
    ("UpdateInstance", "PUT", "/api/v2/instances/" + CREATED, [],
     '{"DisassociateDatasets":true,"InstanceName":"e2e-2"}'),
    ("StopInstance", "PUT", "/api/v2/instances/%s/stop" % CREATED, ["SaveImage=false"], None),
    ("StartInstance", "PUT", "/api/v2/instances/%s/start" % CREATED, [], None),
    ("CreateIdleInstanceCuller", "POST", "/api/v2/instances/%s/idleinstanceculler" % CREATED, [], "{}"),
    ("GetInstanceEvents", "GET", "/api/v2/instances/%s/events" % CREATED,
     ["MaxEventsNum=10", "StartTime=2024-05-01T08:00:00.000Z"], None),
    ("GetMetrics", "GET", "/api/v2/instance/nbk-1001/zqm/metrics",
     ['Dimensions=[{"jobId":"nbk-1001"}]', "EndTime=1714554000000", "Length=1440", "MetricName=CPU_USAGE",
      "Namespace=acs_nbk", "Period=60", "StartTime=1714550400000"], None),
    ("CreateSanityCheckTask", "POST", "/api/v2/sanitychecks/SSH", [], '{"InstanceId":"%s"}' % CREATED),
    ("GetSanityCheckTask", "GET", "/api/v2/sanitychecks/SSH/task-1", ["Verbose=false"], None),
    ("GetToken", "GET", "/api/v2/tokens", ["ExpireTime=3600", "InstanceId=" + CREATED], None),
    ("ListHvxSpecs", "GET", "/api/v2/hvxspecs", ["AcceleratorType=GPU", "PageNumber=1", "PageSize=10"], None),
    ("DeleteInstance", "DELETE", "/api/v2/instances/" + CREATED, [], None),
]


class NbkApiTest(cloud_fixture.CloudTestCase):
    def nbk_api(self, action, method, path, params, body):
        args = ["vok-nbk", action, "--method", method, "--path", path, "-o", "json"]
        for p in params:
            args += ["--param", p]
        if body is not None:
            args += ["--body-json", body]
        return self.api(*args, env=self.keys_env(VOK_ENDPOINT_NBK=self.host), version=VERSION)

    def typed_requests(self):
        tool = os.environ.get("NBK_CALL_TOOL")
        self.assertTrue(tool, "NBK_CALL_TOOL names the typed client's tool")
        run = subprocess.run([tool, self.host, AK, SECRET], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["%s ok" % c[0] for c in CALLS])
        return self.requests()

    def test_generic_and_typed_calls_agree_on_the_wire(self):
        typed = self.typed_requests()
        cloud_fixture.control(self.info, "POST", "/reset")  # the same store for the second round
        answers = {}
        for action, method, path, params, body in CALLS:
            r = self.nbk_api(action, method, path, params, body)
            self.assertEqual(r.code, 0, (action, r))
            answers[action] = json.loads(r.out)
        generic = self.requests()
        self.assertEqual(len(typed), len(CALLS))
        self.assertEqual(len(generic), len(CALLS))

        def wire(rec):
            return {"method": rec["method"], "target": rec["target"],
                    "body": base64.b64decode(rec["body_b64"]),
                    "content-type": self.header(rec, "content-type"),
                    "action": self.header(rec, "x-zmx-action"),
                    "version": self.header(rec, "x-zmx-version"), "signed": rec["verdict"]["ok"]}

        for (action, *_), t, g in zip(CALLS, typed, generic):
            with self.subTest(action=action):
                self.assertEqual(wire(g), wire(t))
                self.assertEqual((wire(t)["action"], wire(t)["version"], wire(t)["signed"]),
                                 (action, VERSION, True))

        # The store answered both rounds: the instance made, moved and removed.
        self.assertEqual(answers["CreateInstance"]["InstanceId"], CREATED)
        self.assertEqual(answers["GetInstance"]["InstanceName"], "odd")
        self.assertEqual(answers["GetSanityCheckTask"]["Status"], "Running")
        r = self.nbk_api("GetInstance", "GET", "/api/v2/instances/" + CREATED, [], None)
        self.assertNotEqual(r.code, 0, r)
        self.assertIn("InstanceNotFound", r.err)
