"""`vok nbk instance sanity-check` against the fake's tasks, which move one
status per read: polling to the verdict, --async, --task-id, the table and
its details, the warnings, the time-out and a failed read."""

import json

import nbk_fixture


class SanityTest(nbk_fixture.NbkTestCase):
    def sanity(self, *args):
        return self.n("sanity-check", *args)

    def test_polls_to_the_verdict(self):
        got = self.ok_json("sanity-check", "nbk-1001", "--interval", "1")
        self.assertEqual(got, {"check_details": [], "check_type": "SSH", "end_time": got["end_time"],
                               "instance_id": "nbk-1001", "issues": [], "start_time": got["start_time"],
                               "status": "Succeeded", "task_id": "task-1"})
        reqs = self.requests()
        self.assertEqual([r["action"] for r in reqs],
                         ["CreateSanityCheckTask", "GetSanityCheckTask", "GetSanityCheckTask"])
        self.assertEqual((reqs[0]["method"], reqs[0]["path"]), ("POST", "/api/v2/sanitychecks/SSH"))
        self.assertEqual(json.loads(reqs[0]["body"]), {"InstanceId": "nbk-1001"})
        self.assertEqual(reqs[1]["path"], "/api/v2/sanitychecks/SSH/task-1")
        self.assertEqual(self.query_of(reqs[1]), {"Verbose": "false"})

    def test_check_types(self):
        for typed, sent in (("SSH", "SSH"), ("  ssh\t", "SSH"), ("gpu", "gpu"), (" Gpu ", "Gpu")):
            with self.subTest(typed=typed):
                r = self.sanity("nbk-1001", "--type", typed, "--async", "-o", "quiet")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.requests()[-1]["path"], "/api/v2/sanitychecks/" + sent)

    def test_async_and_task_id(self):
        got = self.ok_json("sanity-check", "nbk-1003", "--async")
        self.assertEqual(got, {"check_type": "SSH", "instance_id": "nbk-1003", "status": "Created",
                               "task_id": "task-1"})
        r = self.sanity("nbk-1003", "--async", "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, "task-2\n"), r)
        self.assertEqual(self.actions(), ["CreateSanityCheckTask"] * 2)
        # A task still running is read once, printed as it is, and the run succeeds.
        r = self.sanity("nbk-1003", "--task-id", "task-1", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual((json.loads(r.out)["status"], r.err), ("Running", ""))
        self.assertEqual(self.actions()[2:], ["GetSanityCheckTask"])
        # The error of a --task-id read comes back unchanged, with no hint.
        r = self.sanity("nbk-1003", "--task-id", "task-9", "-o", "json")
        report = json.loads(r.err)
        self.assertEqual((r.code, report["error"]), (1, "ResourceNotFound"), r)
        self.assertNotIn("hint", report)

    def test_table_details_and_info_line(self):
        r = self.sanity("nbk-1001", "--interval", "1")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "[info] no per-checkpoint details returned; add --verbose to ask the API for them\n")
        self.assertNotIn("\n\n", r.out)
        self.assertIn("status", r.out)
        self.assertNotIn("check_details", r.out)

        r = self.sanity("nbk-1001", "--interval", "1", "--verbose")
        self.assertEqual((r.code, r.err), (0, ""), r)
        listing, details = r.out.split("\n\n")
        self.assertNotIn("check_details", listing)
        lines = details.splitlines()
        self.assertEqual(lines[0].split(), ["name", "result", "reason", "description"])
        self.assertEqual(lines[1].split()[:2], ["sshd", "pass"])
        self.assertEqual(self.query_of(self.requests()[-1]), {"Verbose": "true"})

        r = self.sanity("nbk-1001", "--interval", "1", "-o", "quiet")
        self.assertEqual((r.code, r.out, r.err), (0, "task-3\n", ""), r)

    def test_unrecognised_statuses_warned_once(self):
        self.settings({"statuses": {"sanity": ["Weird", "", "PENDING", " Weird ", " Succeeded "]}})
        r = self.sanity("nbk-1001", "--interval", "1", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["status"], " Succeeded ")
        self.assertEqual(r.err, '[warn] unrecognized sanity check status "Weird"; treating it as not finished '
                                'and continuing to poll\n')
        self.assertEqual(self.actions().count("GetSanityCheckTask"), 5)

    def test_time_out_and_failed_read(self):
        self.settings({"statuses": {"sanity": ["Running"]}})
        r = self.sanity("nbk-1002", "--timeout", "1", "--interval", "2", "-o", "json")
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertEqual(json.loads(r.err), {
            "error": "SanityCheckTimeout",
            "message": "sanity check task task-1 on instance nbk-1002 did not reach a terminal status within 1s "
                       "(last: Running)",
            "hint": "Re-query with 'vok nbk instance sanity-check nbk-1002 --type SSH --task-id task-1'."})
        self.assertEqual(self.actions(), ["CreateSanityCheckTask", "GetSanityCheckTask", "GetSanityCheckTask"])

        self.script("GET /api/v2/sanitychecks/SSH/task-2",
                    {"status": 403, "headers": [["Content-Type", "application/json"]],
                     "body": json.dumps({"Code": "Forbidden", "Message": "no", "RequestId": "req-f"})})
        r = self.sanity("nbk-1002", "-o", "json")
        report = json.loads(r.err)
        self.assertEqual((r.code, report["error"]), (3, "AccessDenied"), r)
        self.assertEqual(report["hint"], "The task was created and is still running. Re-query with "
                                         "'vok nbk instance sanity-check nbk-1002 --type SSH --task-id task-2'.")

    def test_refused_before_any_request(self):
        cases = [
            (["nbk-1001", "--async", "--task-id", "tsk-1"],
             "--async and --task-id are mutually exclusive: --async creates a task, --task-id reads an existing one."),
            (["nbk-1001", "--async", "--timeout", "0"], "--timeout must be >= 1"),
            (["nbk-1001", "--task-id", "tsk-1", "--interval", "0"], "--interval must be >= 1"),
            (["nbk-1001", "--timeout", "0", "--interval", "0"], "--timeout must be >= 1"),
            (["nbk-1001", "--timeout", "9300000000"], "--timeout 9300000000 is out of range"),
            (["nbk-1001", "--interval", "9300000000000000"], "--interval 9300000000000000 is out of range"),
            (["nbk-1001", "--type", "  "], "--type must not be empty (known value: ssh)."),
            (["--task-id", "tsk-1"], "no instance specified"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.sanity(*args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(msg, r.err)
        self.assertEqual(self.requests(), [])
