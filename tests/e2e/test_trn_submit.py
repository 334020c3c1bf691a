"""`vok trn job submit` against the stateful fake: the body built from
options and from --body-json, the dry-run plan with its secrets masked,
submitting and waiting to success and to failure, the template, and the
order of the refusals (none of which sends a request)."""

import json
import os

import trn_fixture

BASE = ["--name", "n1", "--command", "python train.py", "--image", "img:1"]


class SubmitTest(trn_fixture.TrnTestCase):
    def sent_body(self):
        recs = [r for r in self.requests() if r["action"] == "CreateJob"]
        self.assertEqual(len(recs), 1, recs)
        return json.loads(recs[0]["body"])

    def test_options_road_body(self):
        r = self.t("submit", *BASE, "--worker-count", "2", "--worker-spec", "hvx.a",
                   "--env", "A=x=y", "--env", "B=", "--data-source", "d-1:/mnt/d",
                   "--data-source", "uri=bkt://b/p/,mount-path=/m,enable-cache=false",
                   "--code-source", "cs-1", "--code-branch", "main", "--priority", "0",
                   "--max-running-time-minutes", "0", "--thirdparty-lib", "numpy==1.0",
                   "--settings", '{"EnableRDMA":true}', "-o", "json", VOK_WORKSPACE_ID="ws-9")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"action": "submitted", "job_id": "dlc-new-1",
                                             "request_id": "req-create-1"})
        self.assertEqual(r.err, "")
        self.assertEqual(self.sent_body(), {
            "CodeSource": {"Branch": "main", "CodeSourceId": "cs-1"},
            "DataSources": [{"DataSourceId": "d-1", "MountPath": "/mnt/d"},
                            {"EnableCache": False, "MountPath": "/m", "Uri": "bkt://b/p/"}],
            "DisplayName": "n1", "Envs": {"A": "x=y", "B": ""},
            "JobSpecs": [{"HvxSpec": "hvx.a", "Image": "img:1", "PodCount": 2, "Type": "Worker"}],
            "JobType": "PyTorchJob", "Settings": {"EnableRDMA": True},
            "ThirdpartyLibs": ["numpy==1.0"], "UserCommand": "python train.py", "WorkspaceId": "ws-9"})

    def test_unknown_json_keys_warn_with_their_option(self):
        r = self.t("submit", *BASE, "--role", "worker:spec=s", "--role", "ps:spec=s",
                   "--role-json", 'ps:{"SystemDisk":{"Sise":1},"hvxspec":"lost"}',
                   "--settings", '{"Bogus":1}', "--dry-run")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, '[warn] ignoring unknown field "SystemDisk.Sise" in --role-json ps\n'
                                '[warn] ignoring unknown field "Bogus" in --settings\n')
        body = json.loads(r.out)["plan"]["detail"]["body"]
        # A --role-json key wins over the generated one in any letter case.
        self.assertEqual(body["JobSpecs"][1]["HvxSpec"], "lost")

    def test_role_json_keys_win_in_any_letter_case(self):
        want = [{"HvxSpec": "big", "Image": "img:1", "PodCount": 5, "Type": "Worker"}]
        for spec, count in (("HvxSpec", "PodCount"), ("hvxspec", "podcount"), ("HVXSPEC", "PODCOUNT"),
                            ("hvxSpec", "podCount")):
            with self.subTest(spec=spec):
                r = self.t("submit", *BASE, "--worker-spec", "small",
                           "--role-json", 'worker:{"%s":"big","%s":5}' % (spec, count), "--dry-run")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.err, "")
                self.assertEqual(json.loads(r.out)["plan"]["detail"]["body"]["JobSpecs"], want)
        self.assertEqual(self.requests(), [])

    def test_submit_and_wait(self):
        r = self.t("submit", *BASE, "--worker-spec", "s", "--wait", "--wait-for", "succeeded",
                   "--wait-interval", "1", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"action": "submitted", "job_id": "dlc-new-1",
                                             "request_id": "req-create-1", "status": "Succeeded"})
        self.assertEqual(r.err, "[info] submitted dlc-new-1; waiting for succeeded\n")
        self.assertEqual(self.actions(), ["CreateJob", "GetJob", "GetJob", "GetJob"])

        self.settings({"next_statuses": ["Queuing", "Running", "Failed"]})
        r = self.t("submit", *BASE, "--worker-spec", "s", "--wait", "--wait-interval", "1")
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.out, "")
        self.assertEqual(r.err, "[info] submitted dlc-new-2; waiting for Succeeded\n"
                                "Error: job dlc-new-2 reached terminal status Failed while waiting for Succeeded\n"
                                "Hint: Inspect the job with 'vok trn job get dlc-new-2'.\n")

    def test_answers_without_a_job_id(self):
        self.script("POST /api/v1/jobs", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                          "body": "{}"})
        r = self.t("submit", *BASE, "--worker-spec", "s", "-o", "json")
        self.assertEqual(json.loads(r.out), {"action": "submitted", "job_id": None, "request_id": None})
        self.script("POST /api/v1/jobs", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                          "body": "{}"})
        r = self.t("submit", *BASE, "--worker-spec", "s", "--wait")
        self.assertEqual(r.code, 4, r)
        self.assertIn("the job was submitted but the response carried no job id", r.err)
        self.assertEqual(r.out, "")

    def test_dry_run_masks_secrets_and_skips_the_wait_checks(self):
        cred = json.dumps({"CredentialConfigItems": [{"Roles": [
            {"AssumeUserInfo": {"AccessKeyId": "ak", "SecurityToken": "tok-Fixture-7"}}]}]})
        r = self.t("submit", *BASE, "--worker-spec", "s", "--image-username", "u",
                   "--image-password", "pw-Fixture-9", "--credential-config", cred,
                   "--dry-run", "--wait", "--wait-timeout", "0")
        self.assertEqual(r.code, 0, r)
        self.assertNotIn("pw-Fixture-9", r.out)
        self.assertNotIn("tok-Fixture-7", r.out)
        plan = json.loads(r.out)
        self.assertEqual(list(plan["plan"]), ["action", "target", "api", "detail"])
        body = plan["plan"]["detail"]["body"]
        self.assertEqual(body["JobSpecs"][0]["ImageConfig"], {"Password": "***", "Username": "u"})
        self.assertEqual(body["CredentialConfig"]["CredentialConfigItems"][0]["Roles"][0]["AssumeUserInfo"],
                         {"AccessKeyId": "ak", "SecurityToken": "***"})
        self.assertEqual(self.requests(), [])

    def test_body_road(self):
        path = os.path.join(self.tmp, "body.yaml")
        with open(path, "w") as f:
            f.write("DisplayName: from-body\nPriority: 5\nJobType: TFJob\nUserCommand: run\n"
                    "ThirdpartyLibs: []\nJobSpecs:\n  - Type: Worker\n    PodCount: 1\n"
                    "    Image: i\n    HvxSpec: s\n    ImageConfig: {Username: u, Password: pw-Body-3}\n")
        r = self.t("submit", "--body-json", "@" + path, "--name", "", "--priority", "0",
                   "--override", "UserCommand=python x.py", "--dry-run", VOK_WORKSPACE_ID="ws-c")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, '[info] applied to the body: UserCommand "run" -> "python x.py"\n')
        self.assertNotIn("pw-Body-3", r.out)
        plan = json.loads(r.out)["plan"]
        self.assertNotIn("target", plan)  # the name was emptied
        body = plan["detail"]["body"]
        self.assertEqual(body["DisplayName"], "")
        self.assertNotIn("Priority", body)
        self.assertNotIn("ThirdpartyLibs", body)
        self.assertEqual((body["JobType"], body["UserCommand"], body["WorkspaceId"]),
                         ("TFJob", "python x.py", "ws-c"))

        r = self.t("submit", "--body-json", "@" + path, "--workspace-id", "", "-o", "json",
                   VOK_WORKSPACE_ID="ws-c")
        self.assertEqual(r.code, 0, r)
        sent = self.sent_body()
        self.assertEqual(sent["WorkspaceId"], "")
        self.assertEqual(sent["ThirdpartyLibs"], [])
        self.assertEqual(sent["JobSpecs"][0]["ImageConfig"]["Password"], "pw-Body-3")

    def test_skeleton(self):
        r = self.t("submit", "--generate-skeleton", "-o", "yaml", "--name", "ignored")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.out.startswith("# "), r.out)
        for fmt in ("json", "table"):
            r = self.t("submit", "--generate-skeleton", "-o", fmt)
            self.assertEqual(list(json.loads(r.out))[:3], ["DisplayName", "JobType", "Description"])
            self.assertTrue(r.out.startswith('{\n  "DisplayName": ""'), r.out)
        r = self.t("submit", "--generate-skeleton", "--override", "A=1")
        self.assertEqual((r.code, r.err), (2, "Error: --override has nothing to act on: --generate-skeleton "
                                              "prints a template and sends nothing\n"))
        self.assertEqual(self.requests(), [])

    def test_refusals_send_nothing(self):
        body = '{"DisplayName":"b"}'
        cases = [
            (["--batch", "d", "--from-file", "f"], 2,
             "--batch and --from-file cannot be combined: --from-file submits the one job in one file, --batch submits "
             "every file in a directory. Each file in the directory is written exactly as --from-file expects."),
            (["--from-file", "f.yaml", "--body-json", body], 2,
             "--from-file and --body-json cannot be combined: both supply the whole job, one in this command's "
             "option names and one in the API's field names. Pick the file you have."),
            (["--from-file", "f.yaml", "--override", "A=1"], 2,
             "--override has nothing to act on: --from-file is written in this command's option names, so the "
             "way to change one value is to pass that option on the command line"),
            (["--from-file", "f.yaml"], 2, "--from-file: open f.yaml: No such file or directory"),
            ([*BASE, "--worker-spec", "s", "--override", "A=1"], 2,
             "--override has nothing to act on: without --body-json there is no body to edit; pass the field's "
             "own option instead"),
            (["--priority", "10", "--max-running-time-minutes", "-1"], 2, "--priority must be between 1 and 9."),
            (["--priority", "-1"], 2, "--priority must be between 1 and 9."),
            (["--max-running-time-minutes", "-1"], 2, "--max-running-time-minutes must be >= 0."),
            (["--command", "c"], 2, "--name is required (unless using --body-json or --generate-skeleton)."),
            (["--name", "n"], 2, "--command is required (unless using --body-json or --generate-skeleton)."),
            ([*BASE, "--code-commit", "abc"], 2,
             "--code-branch/--code-commit/--code-mount-path require --code-source."),
            ([*BASE, "--worker-count", "1", "--role", "worker:spec=s"], 2,
             "--role and the --worker-*/--cpu/--gpu/--memory shorthand are mutually exclusive; express every "
             "role with --role (e.g. --role worker:count=2,spec=hvx.tq4.4xlarge)."),
            ([*BASE, "--worker-spec", "s", "--env", "A"], 2, "invalid --env format: A, expected KEY=VALUE"),
            ([*BASE, "--worker-spec", "s", "--data-source", ":/m"], 2,
             'invalid --data-source ":/m"; expected id[:mount_path[:version]] or key=value pairs'),
            ([*BASE, "--worker-spec", "s", "--settings", "@s.json"], 2,
             "--settings does not read files: @ is only accepted by --body-json, which takes the whole request "
             "body. Pass the JSON inline, or put these fields in a --body-json file instead"),
            ([*BASE, "--worker-spec", "s", "--user-vpc", "{"], 2, None),
            ([*BASE, "--worker-spec", "s", "--wait", "--wait-for", "done"], 2,
             'unknown status "done"; --for accepts Creating|Deleted|Dequeued|Failed|Queuing|Restarting|Running|'
             'Stopped|Stopping|Succeeded|WaitingConfig'),
            ([*BASE, "--worker-spec", "s", "--wait", "--wait-timeout", "0"], 2, "--wait-timeout must be >= 1"),
            ([*BASE, "--worker-spec", "s", "--wait", "--wait-interval", "0"], 2, "--wait-interval must be >= 1"),
            (["--body-json", body, "--worker-count", "1"], 2,
             "--worker-count cannot override --body-json: JobSpecs already describes it, and merging one flag "
             "into it would be a guess. Edit the body, or drop --body-json and express the whole job with flags."),
            (["--body-json", body, "--env", "X=1", "--image", "x"], 2,
             "--image cannot override --body-json: JobSpecs already describes it, and merging one flag into it "
             "would be a guess. Edit the body, or drop --body-json and express the whole job with flags."),
            (["--body-json", '{"Priority":"high"}'], 2, None),
            (["--body-json", "[1]"], 2, None),
            ([*BASE, "--worker-spec", "s", "--settings", "[1]"], 4, None),
            (["extra"], 2, None),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                r = self.t("submit", *args)
                self.assertEqual(r.code, code, r)
                if message is not None:
                    self.assertEqual(r.err, "Error: %s\n" % message)
                elif args[0] == "--body-json":
                    self.assertTrue(r.err.startswith("Error: invalid --body-json: "), r.err)
        self.assertEqual(self.requests(), [])

    def test_sanity_check_and_fault_tolerance_options(self):
        def settings_of(*args):
            r = self.t("submit", *BASE, "--worker-spec", "s", "--dry-run", *args)
            self.assertEqual(r.code, 0, r)
            return json.loads(r.out)["plan"]["detail"]["body"].get("Settings")

        self.assertEqual(settings_of("--fault-tolerant", "--max-tolerated-failure-rate", "0.3",
                                     "--enable-job-restart=false"),
                         {"EnableErrorMonitoringInQuorvex": True,
                          "ErrorMonitoringArgs": "--enable-job-restart=False --max-tolerated-failure-rate=0.3"})
        self.assertEqual(settings_of("--settings", '{"EnableSanityCheck":true}', "--sanity-check-max-time", "30"),
                         {"EnableSanityCheck": True, "SanityCheckArgs": "--sanity-check-max-time=30"})
        r = self.t("submit", "--body-json", '{"DisplayName":"b","Settings":{"EnableSanityCheck":true,'
                   '"SanityCheckArgs":"--sanity-check-timing=AfterJobFaultTolerant"}}',
                   "--fault-tolerant", "--dry-run")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["plan"]["detail"]["body"]["Settings"]["EnableErrorMonitoringInQuorvex"],
                         True)
        cases = [
            (["--settings", "[1]", "--sanity-check"],
             "--settings must be a JSON object to combine with --sanity-check or --fault-tolerant, since each of "
             "those sets one field inside it."),
            (["--sanity-check", "--sanity-check-timing", "AfterJobFaultTolerant"],
             "--sanity-check-timing=AfterJobFaultTolerant runs the check after a restart, and nothing restarts the "
             "job unless Quorvex is watching it: pass --fault-tolerant as well, or use "
             "--sanity-check-timing=BeforeJobRunning, which needs nothing else."),
            (["--fault-tolerant", "--fault-tolerant-args=--max-num-of-job-restart=5", "--max-num-of-job-restart", "4"],
             "--max-num-of-job-restart and --fault-tolerant-args both set --max-num-of-job-restart, and which one "
             "wins is up to Quorvex fault tolerance rather than this CLI. Set it one way or the other."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.t("submit", *BASE, "--worker-spec", "s", *args)
                self.assertEqual((r.code, r.err), (2, "Error: %s\n" % message))
        r = self.t("submit", *BASE, "--worker-spec", "s", "--fault-tolerant", "--max-tolerated-failure-rate", "x")
        self.assertEqual(r.code, 2, r)
        self.assertEqual(self.requests(), [])

    def test_yes_without_batch_changes_nothing(self):
        r = self.t("submit", *BASE, "--worker-spec", "s", "--yes", "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, "dlc-new-1\n"))
