"""`vok trn job resubmit` against the stateful fake: a rich job detail
(testdata/trn_rich_job.json) read back into a CreateJob body, exported as
JSON and YAML against goldens, sent again unchanged or with options laid
over it, shown in a plan with its secrets masked, and the refusals that
cost no call."""

import copy
import json
import os

import trn_fixture

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "testdata")
RICH = "dlc-rich"
PASSWORD, TOKEN = "pw-Rich-5", "tok-Rich-8"
HINT = "Use --export to write the body to a file, edit it, and submit it with 'job submit --body-json @file'."


def read(name):
    with open(os.path.join(DATA, name)) as f:
        return f.read()


def answer(body):
    return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": json.dumps(body)}


def masked(body):
    body = copy.deepcopy(body)
    for spec in body.get("JobSpecs", []):
        if spec.get("ImageConfig", {}).get("Password"):
            spec["ImageConfig"]["Password"] = "***"
    for item in body.get("CredentialConfig", {}).get("CredentialConfigItems", []):
        for role in item.get("Roles", []):
            if role.get("AssumeUserInfo", {}).get("SecurityToken"):
                role["AssumeUserInfo"]["SecurityToken"] = "***"
    return body


class ResubmitTest(trn_fixture.TrnTestCase):
    def serve(self, detail=None, times=1):
        self.script("GET /api/v1/jobs/" + RICH,
                    dict(answer(detail or json.loads(read("trn_rich_job.json"))), times=times))

    def r(self, *args, **extra):
        extra.setdefault("VOK_WORKSPACE_ID", "ws-9")
        return self.t("resubmit", *args, **extra)

    def sent_bodies(self):
        return [json.loads(r["body"]) for r in self.requests() if r["action"] == "CreateJob"]

    def golden(self):
        return json.loads(read("trn_rich_export.json"))

    def test_export_goldens(self):
        self.serve(times=3)
        want_json = read("trn_rich_export.json")
        for fmt, want in (("json", want_json), ("yaml", read("trn_rich_export.yaml")), ("table", want_json)):
            with self.subTest(fmt=fmt):
                r = self.r(RICH, "--export", "-o", fmt)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.out, want)
                self.assertEqual(r.err, "[warn] the exported body holds credentials in clear\n")
        gets = self.requests()
        self.assertEqual([g["action"] for g in gets], ["GetJob"] * 3)
        self.assertEqual(self.query_of(gets[0]), {"NeedDetail": "true"})

    def test_what_the_detail_gives_back(self):
        body = self.golden()
        # Both ranges under the request's spelling; the empty group id pruned.
        self.assertEqual(body["UserVpc"], {"ExtendedCIDRs": ["10.0.0.0/16", "10.1.0.0/16"],
                                           "SwitchId": "vsw-1", "VpcId": "vpc-1"})
        # Settings held only a false: nothing is left to send.
        self.assertNotIn("Settings", body)
        self.assertNotIn("ElasticSpec", body)
        # The null entry is skipped; the version never comes back.
        self.assertEqual(body["DataSources"], [{"DataSourceId": "d-1", "MountPath": "/mnt/d"},
                                               {"MountPath": "/mnt/b", "Uri": "bkt://bucket/data/"}])
        self.assertEqual(body["CustomEnvs"], [{"Key": "K", "Value": "V", "Visible": "true"}])
        # A map is sent as it is, empty values too; an empty list is not sent.
        self.assertEqual(body["Envs"], {"A": "1", "EMPTY": ""})
        self.assertNotIn("ThirdpartyLibs", body)
        # Role entries are pruned inside, never removed.
        self.assertEqual(body["JobSpecs"], [
            {"HvxSpec": "hvx.a", "Image": "registry.example/train:2",
             "ImageConfig": {"Password": PASSWORD, "Username": "puller"}, "PodCount": 2, "Type": "Worker"},
            {"HvxSpec": "hvx.b", "Image": "registry.example/train:2", "PodCount": 1, "Type": "PS"}])
        # The source's empty workspace was pruned and took the configured one.
        self.assertEqual(body["WorkspaceId"], "ws-9")

    def test_unchanged_copy_sends_the_exported_body(self):
        self.serve()
        r = self.r(RICH, "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "")
        self.assertEqual(json.loads(r.out), {"action": "resubmitted", "job_id": "dlc-new-1",
                                             "request_id": "req-create-1", "source_job_id": RICH})
        self.assertEqual(self.sent_bodies(), [self.golden()])

    def test_options_laid_over_the_copy(self):
        def change(**fields):
            def apply(body):
                for k, v in fields.items():
                    if v is None:
                        body.pop(k, None)
                    else:
                        body[k] = v
            return apply

        cases = [
            (["--name", "second", "--priority", "5"], change(DisplayName="second", Priority=5)),
            # Given values win even when empty or false, and the defaults of
            # options not given (--job-type's PyTorchJob) are never applied.
            (["--name", "", "--description", "", "--sanity-check=false"],
             change(DisplayName="", Description="", Settings={"EnableSanityCheck": False})),
            (["--priority", "0", "--workspace-id", ""], change(Priority=None, WorkspaceId="")),
            (["--max-running-time-minutes", "120", "--success-policy", "AllWorkers", "--job-type", "MPIJob"],
             change(JobMaxRunningTimeMinutes=120, SuccessPolicy="AllWorkers", JobType="MPIJob")),
            (["--sanity-check"], change(Settings={"EnableSanityCheck": True})),
            (["--command", "python eval.py", "--thirdparty-lib-dir", "/code/req"],
             change(UserCommand="python eval.py", ThirdpartyLibDir="/code/req")),
        ]
        self.serve(times=len(cases))
        for args, edit in cases:
            with self.subTest(args=args):
                r = self.r(RICH, *args, "-o", "quiet")
                self.assertEqual(r.code, 0, r)
        want = []
        for _, edit in cases:
            body = self.golden()
            edit(body)
            want.append(body)
        self.assertEqual(self.sent_bodies(), want)

    def test_fault_tolerance_merges_into_the_jobs_arguments(self):
        detail = json.loads(read("trn_rich_job.json"))
        detail["Settings"] = {"EnableErrorMonitoringInQuorvex": True,
                              "ErrorMonitoringArgs": "--max-num-of-job-restart=3", "EnableSanityCheck": False}
        self.serve(detail)
        r = self.r(RICH, "--fault-tolerant", "--enable-job-hang-detection", "--job-hang-interval", "900",
                   "--dry-run")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["plan"]["detail"]["body"]["Settings"], {
            "EnableErrorMonitoringInQuorvex": True,
            "ErrorMonitoringArgs": "--enable-job-hang-detection=True --job-hang-interval=900 "
                                   "--max-num-of-job-restart=3"})

    def test_dry_run_plan_masks_both_secrets(self):
        self.serve(times=2)
        r = self.r(RICH, "--dry-run")
        self.assertEqual(r.code, 0, r)
        self.assertNotIn(PASSWORD, r.out)
        self.assertNotIn(TOKEN, r.out)
        self.assertEqual(r.err, "")
        self.assertEqual(json.loads(r.out), {"dry_run": True, "plan": {
            "action": "resubmit", "target": "rich", "api": "CreateJob",
            "detail": {"body": masked(self.golden()), "source_job_id": RICH}}})
        # The target is the name after the options.
        r = self.r(RICH, "--dry-run", "--name", "renamed")
        self.assertEqual(json.loads(r.out)["plan"]["target"], "renamed")
        self.assertEqual(self.actions(), ["GetJob", "GetJob"])

    def test_resubmit_and_wait(self):
        self.serve()
        r = self.r(RICH, "--wait", "--wait-interval", "1", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"action": "resubmitted", "job_id": "dlc-new-1",
                                             "request_id": "req-create-1", "source_job_id": RICH,
                                             "status": "Succeeded"})
        self.assertEqual(r.err, "[info] submitted dlc-new-1; waiting for Succeeded\n")
        self.assertEqual(self.actions(), ["GetJob", "CreateJob", "GetJob", "GetJob", "GetJob"])

    def test_a_stored_job_round_trips(self):
        # The fake's own view of a created job: ranges renamed, keys the
        # detail lacks dropped.
        r = self.r("dlc-secrets", "--export")
        self.assertEqual(r.code, 0, r)
        body = json.loads(r.out)
        self.assertEqual(body["UserVpc"], {"ExtendedCIDRs": ["10.0.0.0/16"], "VpcId": "vpc-1"})
        self.assertEqual(body["DataSources"], [{"DataSourceId": "d-1", "MountPath": "/mnt/d", "Uri": "oss://b/"}])
        for lost in ("JobMaxRunningTimeMinutes", "SuccessPolicy", "TemplateId", "Options"):
            self.assertNotIn(lost, body)
        self.assertEqual(body["WorkspaceId"], "ws-1001")
        self.assertEqual(r.err, "")

    def test_failures_of_the_read(self):
        r = self.r("dlc-nope")
        self.assertEqual(r.code, 1, r)
        self.assertIn("JobNotFound", r.err)
        # A JSON null is no record at all, an empty answer and {} hold no
        # job, and neither does one with nothing but the envelope, or nothing
        # a new job is made of: nothing is sent, planned or exported.
        for body in ("null", "", "{}", '{"RequestId":"R"}', '{"JobId":"j","RequestId":"R","JobSpecs":[]}',
                     '{"JobId":"j","RequestId":"R","Code":"OK","Message":"","Success":true,"HttpStatusCode":200}'):
            for args in ([], ["--export"], ["--dry-run"], ["--name", "again", "--priority", "3"]):
                with self.subTest(body=body, args=args):
                    self.script("GET /api/v1/jobs/" + RICH,
                                {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body})
                    r = self.r(RICH, *args)
                    want = ("cannot read null into record GetJobResponseBody (at $.body)" if body == "null" else
                            "GetJob returned no job body, so there is nothing to resubmit")
                    self.assertEqual((r.code, r.out, r.err), (4, "", "Error: " + want + "\n"))
        self.assertEqual(set(self.actions()), {"GetJob"})
        # A listing of nothing is still an empty list.
        self.script("GET /api/v1/jobs", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                         "body": ""})
        self.assertEqual(self.ok_json("list"), [])

    def test_refusals_send_nothing(self):
        def structural(option, field):
            return ("--%s cannot override job J: %s already describes it, and merging one flag into it would be "
                    "a guess. %s" % (option, field, HINT))

        cases = [
            (["J", "--export", "--dry-run"],
             "--export and --dry-run cannot be combined: --export prints the body alone so it can be redirected "
             "to a file, --dry-run wraps it in a plan. Pick one."),
            (["J", "--export", "--wait", "--priority", "10"],
             "--wait cannot be combined with --export: --export sends nothing, so there is no job to wait for."),
            (["J", "--priority", "10", "--worker-count", "4"], "--priority must be between 1 and 9."),
            (["J", "--max-running-time-minutes", "-1"], "--max-running-time-minutes must be >= 0."),
            (["J", "--worker-count", "4"], structural("worker-count", "JobSpecs")),
            (["J", "--env", "A=1", "--image", "x"], structural("image", "JobSpecs")),
            (["J", "--data-source", "d-1"], structural("data-source", "DataSources")),
            (["J", "--settings", "{}", "--wait", "--wait-timeout", "0"], structural("settings", "Settings")),
            (["J", "--user-vpc", "{}"], structural("user-vpc", "UserVpc")),
            # Unlike submit, a plan does not skip the wait checks.
            (["J", "--dry-run", "--wait", "--wait-timeout", "0"], "--wait-timeout must be >= 1"),
            (["J", "--wait", "--wait-interval", "0"], "--wait-interval must be >= 1"),
            (["J", "--dry-run", "--wait", "--wait-for", "done"],
             'unknown status "done"; --for accepts Creating|Deleted|Dequeued|Failed|Queuing|Restarting|Running|'
             'Stopped|Stopping|Succeeded|WaitingConfig'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.r(*args)
                self.assertEqual((r.code, r.err), (2, "Error: %s\n" % message))
        for args in ([], ["a", "b"]):
            with self.subTest(args=args):
                r = self.r(*args)
                self.assertEqual(r.code, 2, r)
                self.assertIn("Hint: ", r.err)
                self.assertIn("resubmit --help", r.err)
        self.assertEqual(self.requests(), [])

    def test_help_names_the_source_job_and_hides_shared_defaults(self):
        r = self.t("resubmit", "--help")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Job display name; defaults to the source job's name.\n", r.out)
        self.assertIn("Command run on every node; defaults to the source job's command.\n", r.out)
        self.assertIn("PelvaneJob; defaults to the source job's.\n", r.out)
        self.assertNotIn('(default "PyTorchJob")', r.out)
        self.assertIn('(default "Succeeded")', r.out)  # other defaults still show
        for absent in ("--body-json", "--from-file", "--batch", "--override", "--generate-skeleton", "--yes"):
            self.assertNotIn(absent, r.out.split("Flags:")[1])
        self.assertIn("--export", r.out)
        r = self.t("submit", "--help")
        self.assertIn('(default "PyTorchJob")', r.out)
