"""A 2xx answer that is no record is never printed or acted on as one: a
body that is not one JSON object (or has text after it) is refused by every
typed operation, and an answer with nothing but its envelope is no record
for any `get`. An empty answer to an action that answers with none, a
present record and an empty page keep working."""

import json

import cloud_fixture


def answer(body):
    return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body}


class NoRecordTestCase(cloud_fixture.CloudTestCase):
    def run_vok(self, *args):
        env = self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_ENDPOINT_TRN=self.host,
                            VOK_ENDPOINT_VOKSTUDIO=self.host, VOK_REGION="zn-east-1")
        return self.vok(*args, env=env)

    def answered(self, route, body, *args):
        cloud_fixture.control(self.info, "POST", "/reset")
        self.script(route, answer(body))
        r = self.run_vok(*args)
        self.assertIn(route.split(" ", 1)[1], [rec["path"] for rec in self.requests()])
        return r


# (the route that answers, the command, the body record, the operation)
GETS = [
    ("GET /api/v1/workspaces/w1", ["workspace", "get", "w1"], "GetWorkspaceResponseBody", "GetWorkspace"),
    ("GET /api/v1/datasets/d1", ["dataset", "get", "d1"], "GetDatasetResponseBody", "GetDataset"),
    ("GET /api/v2/instances/nbk-1", ["nbk", "instance", "get", "nbk-1"], "GetInstanceResponseBody", "GetInstance"),
    ("GET /api/v2/instances/nbk-1", ["nbk", "instance", "get", "nbk-1", "--raw"], "GetInstanceResponseBody",
     "GetInstance"),
    ("GET /api/v1/jobs/j1", ["trn", "job", "get", "j1"], "GetJobResponseBody", "GetJob"),
    ("GET /api/v1/quotas/q1", ["resource", "quota", "get", "q1"], "GetQuotaResponseBody", "GetQuota"),
    ("GET /api/v1/resources/rg1", ["resource", "group", "get", "rg1"], "GetResourceGroupResponseBody",
     "GetResourceGroup"),
]


class NotOneObjectTest(NoRecordTestCase):
    def test_a_body_that_is_not_one_object_is_refused(self):
        bodies = [("null", "null"), ("42", "a number"), ('"x"', "a string"), ("true", "a bool"),
                  ('{"a":1} x', "an object followed by other text"), ("{} {}", "an object followed by other text")]
        # (route, command, what the body was read into)
        commands = [(route, args, "record " + record) for route, args, record, _ in (GETS[0], GETS[2], GETS[4])]
        commands += [
            ("PUT /api/v2/instances/nbk-1/stop", ["nbk", "instance", "stop", "nbk-1"],
             "record StopInstanceResponseBody"),
            # The commands' own generic call of a typed operation.
            ("PUT /api/v2/instances/nbk-1", ["nbk", "instance", "update", "nbk-1", "--name", "x"],
             "the answer of UpdateInstance"),
        ]
        for body, what in bodies:
            for route, args, into in commands:
                with self.subTest(body=body, args=args):
                    r = self.answered(route, body, *args)
                    self.assertEqual((r.code, r.out, r.err),
                                     (4, "", f"Error: cannot read {what} into {into} (at $.body)\n"))

    def test_an_empty_answer_to_an_action_still_succeeds(self):
        for route, args, done in (("PUT /api/v2/instances/nbk-1/stop", ["nbk", "instance", "stop", "nbk-1"], "stopped"),
                                  ("DELETE /api/v1/jobs/j1", ["trn", "job", "delete", "j1", "-y"], "deleted"),
                                  ("PUT /api/v2/instances/nbk-1", ["nbk", "instance", "update", "nbk-1", "--name", "x"],
                                   "updated")):
            with self.subTest(args=args):
                r = self.answered(route, "", *args, "-o", "json")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(json.loads(r.out)["action"], done)

    def test_the_generic_call_prints_what_came(self):
        # `vok api` is no typed operation: it shows the answer as it read it.
        r = self.answered("GET /anything", '{"a":1} x', "api", "zorvel", "Get", "--version", "2021-02-04",
                          "--path", "/anything", "-o", "json")
        self.assertEqual((r.code, json.loads(r.out)), (0, {"a": 1}), r)


class EnvelopeOnlyTest(NoRecordTestCase):
    def test_an_envelope_is_no_record_for_any_get(self):
        envelope = {"RequestId": "R", "Code": "OK", "Message": "", "Success": True, "HttpStatusCode": 200}
        for body in ('{"RequestId":"R"}', json.dumps(envelope), "", "{}"):
            for route, args, _, op in GETS:
                for form in ("table", "json"):
                    with self.subTest(body=body, args=args, form=form):
                        r = self.answered(route, body, *args, "-o", form)
                        self.assertEqual((r.code, r.out), (4, ""), r)
                        if form == "json":
                            self.assertEqual(r.json_err(), {"error": "Error", "message": op + " returned no body"})
                        else:
                            self.assertEqual(r.err, f"Error: {op} returned no body\n")

    def test_a_present_record_and_an_empty_page_print_as_before(self):
        r = self.answered("GET /api/v1/workspaces/w1", '{"RequestId":"R","WorkspaceId":"w1"}',
                          "workspace", "get", "w1", "-o", "json")
        self.assertEqual((r.code, json.loads(r.out)), (0, {"request_id": "R", "workspace_id": "w1"}), r)
        r = self.answered("GET /api/v1/jobs/j1", '{"RequestId":"R","JobId":"j1"}', "trn", "job", "get", "j1",
                          "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, "j1\n"), r)
        for route, args in (("GET /api/v1/workspaces", ["workspace", "list"]),
                            ("GET /api/v2/instances", ["nbk", "instance", "list"]),
                            ("GET /api/v1/jobs", ["trn", "job", "list"]),
                            ("GET /api/v1/resources", ["resource", "group", "list"])):
            with self.subTest(args=args):
                r = self.answered(route, '{"RequestId":"R"}', *args, "-o", "json")
                self.assertEqual((r.code, r.out), (0, "[]\n"), r)


if __name__ == "__main__":
    import unittest
    unittest.main()
