"""The commands that change something, against a 2xx answer whose body says
the call failed ("Success": false): each reports the service's error with
the exit code an error answer of the body's status would give, and none
reports success."""

import json

import cloud_fixture

FAILED = {"Success": False, "Code": "QuotaExceeded", "Message": "the quota is used up", "HttpStatusCode": 400,
          "RequestId": "req-failed"}


def answer(body):
    return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": json.dumps(body)}


class ReportedFailureTest(cloud_fixture.CloudTestCase):
    def run_vok(self, args, stdin=None):
        env = self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1")
        return self.vok(*args, "-o", "json", env=env, stdin=stdin)

    # (what, the route that answers the failure, the command, its input)
    COMMANDS = [
        ("nbk update", "PUT /api/v2/instances/nbk-1001", ["nbk", "instance", "update", "nbk-1001", "--name", "x"],
         None),
        ("nbk start", "PUT /api/v2/instances/nbk-1001/start", ["nbk", "instance", "start", "nbk-1001"], None),
        ("nbk stop", "PUT /api/v2/instances/nbk-1001/stop", ["nbk", "instance", "stop", "nbk-1001"], None),
        ("nbk delete", "DELETE /api/v2/instances/nbk-1001", ["nbk", "instance", "delete", "nbk-1001", "-y"], None),
        ("nbk apply, an update", "PUT /api/v2/instances/nbk-1001",
         ["nbk", "instance", "apply", "-f", "-", "--instance-id", "nbk-1001", "--prune", "-y"],
         json.dumps({"InstanceName": "renamed", "ImageId": "img-1", "HvxSpec": "hvx.c6.large"})),
        ("nbk apply, a create", "POST /api/v2/instances", ["nbk", "instance", "apply", "-f", "-", "-y"],
         json.dumps({"InstanceName": "brand-new", "ImageId": "img-1", "HvxSpec": "hvx.c6.large"})),
        ("trn submit", "POST /api/v1/jobs",
         ["trn", "job", "submit", "--name", "n1", "--command", "python train.py", "--image", "img:1",
          "--worker-spec", "hvx.a"], None),
        ("trn delete", "DELETE /api/v1/jobs/dlc-running", ["trn", "job", "delete", "dlc-running", "-y"], None),
    ]

    def test_a_write_whose_answer_says_it_failed_is_reported_as_the_services_error(self):
        # (the body's status, the exit code, the report's type)
        statuses = [(400, 4, "Error"), (403, 3, "AccessDenied"), (404, 1, "ResourceNotFound"), (None, 4, "Error")]
        for what, route, args, stdin in self.COMMANDS:
            for status, code, kind in statuses:
                with self.subTest(command=what, status=status):
                    cloud_fixture.control(self.info, "POST", "/reset")
                    body = dict(FAILED)
                    if status is None:
                        del body["HttpStatusCode"]
                    else:
                        body["HttpStatusCode"] = status
                    self.script(route, answer(body))
                    r = self.run_vok(args, stdin)
                    self.assertEqual((r.code, r.out), (code, ""), r)
                    err = r.json_err()
                    self.assertEqual(err["error"], kind, r)
                    self.assertIn("Code: QuotaExceeded", err["message"])
                    self.assertIn("the quota is used up request id: req-failed", err["message"])
                    self.assertIn(route.split(" ", 1)[1], [rec["path"] for rec in self.requests()])

    def test_a_failure_without_a_message_says_so(self):
        self.script("PUT /api/v2/instances/nbk-1001/start", answer({"Success": False}))
        r = self.run_vok(["nbk", "instance", "start", "nbk-1001"])
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("the service reported failure without a message", r.json_err()["message"])

    def test_an_answer_that_does_not_say_it_failed_is_no_failure(self):
        for body in ({"RequestId": "r", "InstanceId": "nbk-1001"}, {"Success": True, "InstanceId": "nbk-1001"},
                     {"Success": "false", "InstanceId": "nbk-1001"}, {"Success": None, "InstanceId": "nbk-1001"}):
            with self.subTest(body=body):
                cloud_fixture.control(self.info, "POST", "/reset")
                self.script("PUT /api/v2/instances/nbk-1001/start", answer(body))
                r = self.run_vok(["nbk", "instance", "start", "nbk-1001"])
                self.assertEqual(r.code, 0, r)
                self.assertEqual(json.loads(r.out)["action"], "started")
