"""`vok trn job submit --from-file` and `--batch` against the stateful fake:
job file keys and values as option texts, the refusals (none of which sends
a request), a batch directory with good and bad files, its plan, its
confirmation and its partial-failure report."""

import json
import os
import subprocess
import threading

import harness
import trn_fixture

ERR_ANSWER = {"status": 400, "headers": [["Content-Type", "application/json"]],
              "body": json.dumps({"Code": "QuotaExceeded", "Message": "no room", "RequestId": "r-x"})}


def ok_answer(job_id):
    return {"status": 200, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"JobId": job_id, "RequestId": "req-" + job_id})}


class JobFileCase(trn_fixture.TrnTestCase):
    def write(self, name, text, directory=None):
        path = os.path.join(directory or self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def plan_body(self, file_text, *args, name="job.yaml"):
        self.write(name, file_text)
        r = self.t("submit", "--from-file", name, "--dry-run", *args)
        self.assertEqual(r.code, 0, r)
        return json.loads(r.out)["plan"]["detail"]["body"]


class JobFileTest(JobFileCase):
    def test_values_become_options(self):
        base = "name: n\ncommand: c\nimage: img\nworker-spec: s\n"
        cases = [
            # (file text, extra args, expected fragment of the body)
            (base + "worker_count: 4\n", [], {"JobSpecs": [{"HvxSpec": "s", "Image": "img", "PodCount": 4,
                                                             "Type": "Worker"}]}),
            (base + "worker_count: 4\n", ["--worker-count", "2"],
             {"JobSpecs": [{"HvxSpec": "s", "Image": "img", "PodCount": 2, "Type": "Worker"}]}),
            (base + "worker-count: 2\nworker_count: 3\n", [],
             {"JobSpecs": [{"HvxSpec": "s", "Image": "img", "PodCount": 2, "Type": "Worker"}]}),
            (base.replace("name: n", "Name: x"), [], {"DisplayName": "x"}),
            (base + "env: {B: 2, A: x}\n", [], {"Envs": {"A": "x", "B": "2"}}),
            (base + "env: [K=V]\n", [], {"Envs": {"K": "V"}}),
            (base + "settings: {EnableRDMA: true}\n", [], {"Settings": {"EnableRDMA": True}}),
            (base + "priority: 3\n", [], {"Priority": 3}),
            (base + "priority: 3.0\n", [], {"Priority": 3}),
            (base + "thirdparty-lib: numpy\n", [], {"ThirdpartyLibs": ["numpy"]}),
            (base + "data-source:\n  - {id: d-1, mount_path: /mnt/a}\n  - d-2:/mnt/b\n", [],
             {"DataSources": [{"DataSourceId": "d-1", "MountPath": "/mnt/a"},
                              {"DataSourceId": "d-2", "MountPath": "/mnt/b"}]}),
            ("name: n\ncommand: c\nimage: img\n"
             "role: {worker: {count: 2, spec: hvx.b}, master: {count: 1, spec: hvx.a}}\n"
             "role-json: {worker: {SystemDisk: {Size: 200}}}\n", [],
             {"JobSpecs": [{"HvxSpec": "hvx.a", "Image": "img", "PodCount": 1, "Type": "Master"},
                           {"HvxSpec": "hvx.b", "Image": "img", "PodCount": 2, "SystemDisk": {"Size": 200},
                            "Type": "Worker"}]}),
        ]
        for text, args, want in cases:
            with self.subTest(text=text, args=args):
                body = self.plan_body(text, *args)
                for key, value in want.items():
                    self.assertEqual(body.get(key), value)
        self.assertEqual(self.requests(), [])

    def test_json_file_keeps_number_literals(self):
        body = self.plan_body('{"name": "n", "command": "c", "worker-spec": "s", "image": "i", '
                              '"priority": 4, "name": "last"}', name="job.json")
        self.assertEqual((body["Priority"], body["DisplayName"]), (4, "last"))
        self.write("job.json", '{"name": "n", "command": "c", "worker-spec": "s", "priority": 3.0}')
        r = self.t("submit", "--from-file", "job.json", "--dry-run")
        self.assertEqual(r.code, 2, r)
        self.assertIn("--from-file job.json: priority: ", r.err)
        # YAML means the number: 1.50 is 1.5, which the integer option refuses by that text.
        self.write("job.yaml", "name: n\ncommand: c\nworker-spec: s\nimage: i\npriority: 1.50\n")
        r = self.t("submit", "--from-file", "@job.yaml", "--dry-run")
        self.assertEqual(r.code, 2, r)
        self.assertIn('"1.5"', r.err)

    def test_stdin(self):
        r = self.t("submit", "--from-file", "-", "--dry-run", stdin="name: n\ncommand: c\nworker-spec: s\nimage: i\n")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["plan"]["target"], "n")
        r = self.t("submit", "--from-file", "@-", stdin="wait: true\n")
        self.assertIn("--from-file stdin: wait cannot be set in a file: it describes how the command runs, "
                      "not the job. Pass --wait on the command line.", r.err)

    def piped(self, text, *args):
        """`submit --from-file /dev/fd/N` with the file behind a pipe, as `<(cat job.yaml)` gives it."""
        r, w = os.pipe()

        def feed():
            try:
                with os.fdopen(w, "wb") as f:
                    f.write(text.encode())
            except BrokenPipeError:
                pass
        writer = threading.Thread(target=feed)
        writer.start()
        try:
            env = self.env(self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))
            p = subprocess.run([harness.VOK, "trn", "job", "submit", "--from-file", "/dev/fd/%d" % r, *args],
                               pass_fds=(r,), capture_output=True, env=env, cwd=self.tmp, timeout=60)
        finally:
            os.close(r)
            writer.join()
        return harness.Result(p.returncode, p.stdout.decode(), p.stderr.decode())

    def test_a_pipe_is_read_once(self):
        job = "name: n\ncommand: c\nworker-spec: s\nimage: i\n"
        head = "priority: 3\nmax-running-time-minutes: 60\n"
        cases = [
            # (file text, what the body must hold)
            (job, {"DisplayName": "n"}),
            ('{"name": "j", "command": "c", "worker-spec": "s", "image": "i"}', {"DisplayName": "j"}),
            # The settings at the start, then a comment that ends at byte 4096.
            (head + "#" * (4095 - len(head)) + "\n" + job,
             {"DisplayName": "n", "Priority": 3, "JobMaxRunningTimeMinutes": 60}),
        ]
        for text, want in cases:
            with self.subTest(size=len(text)):
                r = self.piped(text, "--dry-run")
                self.assertEqual(r.code, 0, r)
                body = json.loads(r.out)["plan"]["detail"]["body"]
                self.assertEqual({k: body.get(k) for k in want}, want)
        self.assertEqual(self.requests(), [])

    def test_every_input_road_has_the_same_cap(self):
        cases = [
            # (args, standard input): /dev/zero never ends
            (["--from-file", "-"], True),
            (["--from-file", "@-"], True),
            (["--from-file", "/dev/zero"], False),
            (["--body-json", "@-"], True),
        ]
        env = self.env(self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))
        for args, from_stdin in cases:
            with self.subTest(args=args), open("/dev/zero", "rb") as zero:
                p = subprocess.run([harness.VOK, "trn", "job", "submit", *args, "--dry-run"],
                                   stdin=zero if from_stdin else subprocess.DEVNULL, capture_output=True, env=env,
                                   cwd=self.tmp, timeout=30)
                self.assertEqual(p.returncode, 2, p)
                self.assertTrue(p.stderr.decode().endswith(
                    ": more than 64 MiB; a request body may be at most 64 MiB\n"), p.stderr)
        self.assertEqual(self.requests(), [])

    def test_refusals(self):
        cases = [
            ("[]\n", "--from-file job.yaml: ", "(expected a mapping of 'job submit' option names to values, "
                                               "e.g. 'name: my-job')"),
            ("{}\n", "--from-file job.yaml sets no options", ""),
            ("just text\n", "is not a request body", ""),
            ("region: x\n", "--from-file job.yaml: region is not an option of 'job submit'.", ""),
            ("Body_Json: x\n", "--from-file job.yaml: Body_Json cannot be set in a file: --body-json is the same "
                               "job", "Pass --body-json on the command line."),
            ("name:\n", "--from-file job.yaml: name has no value; give it one or remove the key", ""),
            ("name: [a, b]\n", "--from-file job.yaml: name takes a single value, not a list", ""),
            ("priority: x\n", "--from-file job.yaml: priority: ", ""),
            ("env: []\n", "--from-file job.yaml: env is an empty list; remove the key instead", ""),
            ("env: {}\n", "--from-file job.yaml: env sets no variables; remove the key instead", ""),
            ("env: {A: [1]}\n", "--from-file job.yaml: env.A: expected a string, a number or true/false, "
                                "not a list", ""),
            ("env: {'=': x}\n", '--from-file job.yaml: env: "=" is not a variable name: a name must not be empty '
                                "or contain '='", ""),
            ("env: {'': x}\n", '--from-file job.yaml: env: "" is not a variable name', ""),
            ("env: {'A=B': x, C: y}\n", '--from-file job.yaml: env: "A=B" is not a variable name', ""),
            ("role: {}\n", "--from-file job.yaml: role names no roles; remove the key instead", ""),
            ("role: {worker: 2}\n", "--from-file job.yaml: role.worker must be a block of key: value pairs, "
                                    "not the number 2 (a field --role has no key for goes in --role-json)", ""),
            ("role: {worker: {}}\n", "--from-file job.yaml: role.worker is empty", ""),
            ("role-json: {worker: x}\n", "role-json.worker must be a block of key: value pairs, not the text "
                                         "\"x\"\n", ""),
            ("data-source: {id: d-1, uri: 'a,b'}\n", "--from-file job.yaml: data-source.uri: the value contains a "
                                                     "comma", "Use --body-json for this job."),
            ("data-source: [{'a=b': 1}]\n", "--from-file job.yaml: data-source[0].a=b: a key cannot contain "
                                            "',' or '='", ""),
        ]
        for text, first, second in cases:
            with self.subTest(text=text):
                self.write("job.yaml", text)
                r = self.t("submit", "--from-file", "job.yaml")
                self.assertEqual(r.code, 2, r)
                self.assertIn(first, r.err)
                self.assertIn(second, r.err)
        r = self.t("submit", "--from-file", "missing.yaml")
        self.assertEqual(r.code, 2, r)
        self.assertIn("--from-file", r.err)
        self.assertEqual(self.requests(), [])


    def test_yaml_bytes_outside_the_printable_set_send_nothing(self):
        # A NUL would end the file in silence and the command be cut short
        # (the job submitted without "--epochs 100"); raw controls would reach it.
        for raw, named in (("\x00", "U+0000"), ("\x1b", "U+001B"), ("\x7f", "U+007F"), ("\x9b", "U+009B")):
            with self.subTest(raw=raw):
                text = "name: n\ncommand: python train.py --lr 0.1" + raw + " --epochs 100\nworker-spec: s\nimage: i\n"
                self.write("job.yaml", text)
                r = self.t("submit", "--from-file", "job.yaml", "--yes")
                self.assertEqual(r.code, 2, r)
                self.assertIn("--from-file job.yaml: yaml: line 2, column 34: ", r.err)
                self.assertIn(named, r.err)
                os.makedirs(os.path.join(self.tmp, "jobs"), exist_ok=True)
                self.write("1.yaml", text, os.path.join(self.tmp, "jobs"))
                r = self.t("submit", "--batch", "jobs", "--yes")
                self.assertEqual(r.code, 2, r)
                self.assertIn("jobs/1.yaml: yaml: line 2, column 34: ", r.err)
        self.assertEqual(self.requests(), [])


class BatchTest(JobFileCase):
    def batch_dir(self, files):
        d = os.path.join(self.tmp, "jobs")
        os.makedirs(d, exist_ok=True)
        for name, text in files.items():
            self.write(name, text, d)
        return d

    def test_listing_order_and_plan(self):
        d = self.batch_dir({"a.yaml": "name: a\ncommand: c\n", "B.JSON": '{"name": "b", "command": "c"}',
                            "notes.txt": "x", ".hidden.yaml": "name: h\n", "x.": "", "yaml": ""})
        os.makedirs(os.path.join(d, "sub.yaml"))
        os.symlink(os.path.join(d, "a.yaml"), os.path.join(d, "link.yml"))
        r = self.t("submit", "--batch", "jobs", "--image", "img", "--worker-spec", "s",
                   "--image-password", "pw", "--image-username", "u", "--dry-run")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "[info] jobs: ignoring 3 file(s) that are not *.json, *.yaml, *.yml: "
                                "notes.txt, x., yaml\n")
        plan = json.loads(r.out)["plan"]
        self.assertEqual((plan["action"], plan["target"], plan["api"]), ("submit", "3 job(s) from jobs", "CreateJob"))
        self.assertEqual(plan["detail"]["count"], 3)
        jobs = plan["detail"]["jobs"]
        self.assertEqual([(j["file"], j["name"]) for j in jobs],
                         [("jobs/B.JSON", "b"), ("jobs/a.yaml", "a"), ("jobs/link.yml", "a")])
        for j in jobs:
            spec = j["body"]["JobSpecs"][0]
            self.assertEqual((spec["Image"], spec["ImageConfig"]["Password"]), ("img", "***"))
        self.assertEqual(self.requests(), [])

    def test_only_regular_files_are_job_files(self):
        d = self.batch_dir({"a.yaml": "name: a\ncommand: c\n", "b.txt": ""})
        os.mkfifo(os.path.join(d, "fifo.yaml"))
        os.mkfifo(os.path.join(d, "pipe.txt"))
        os.symlink("/dev/null", os.path.join(d, "null.yml"))
        os.symlink(os.path.join(d, "gone.yaml"), os.path.join(d, "dangling.json"))
        r = self.t("submit", "--batch", "jobs", "--image", "i", "--worker-spec", "s", "--dry-run", timeout=30)
        self.assertEqual(r.code, 0, r)
        # Those named like job files are left out for what they are, not for their names.
        self.assertEqual(r.err, "[info] jobs: ignoring 2 file(s) that are not *.json, *.yaml, *.yml: b.txt, pipe.txt\n"
                                "[info] jobs: ignoring 3 file(s) that are not regular files: "
                                "dangling.json, fifo.yaml, null.yml\n")
        self.assertEqual([j["file"] for j in json.loads(r.out)["plan"]["detail"]["jobs"]], ["jobs/a.yaml"])

    def test_names_with_controls_are_escaped(self):
        self.batch_dir({"j\x1b[2J.yaml": "name: a\ncommand: c\nworker-spec: s\nimage: i\n",
                            "k.yaml": "name: b\ncommand: c\nworker-spec: s\nimage: i\n",
                            "l.yaml": "name: c\ncommand: c\nworker-spec: s\nimage: i\n",
                            "n\x1b]0;x\x07.txt": ""})
        self.script("POST /api/v1/jobs", ok_answer("j\x1b[31m"), ERR_ANSWER)
        r = self.t("submit", "--batch", "jobs", "--yes")
        self.assertEqual(r.code, 4, r)
        lines = r.err.splitlines()
        self.assertEqual(lines[:3], [
            "[info] jobs: ignoring 1 file(s) that are not *.json, *.yaml, *.yml: n\\x1b]0;x\\a.txt",
            "[info] submitted 1/3 j\\x1b[31m (jobs/j\\x1b[2J.yaml)",
            "[info] stopped at jobs/k.yaml: 1 of 3 submitted (ids on stdout), 1 not attempted: jobs/l.yaml"])

    def test_help_gives_the_batch_rules(self):
        r = self.t("submit", "--help")
        self.assertEqual(r.code, 0, r)
        help_text = next(line for line in r.out.splitlines() if "--batch string" in line)
        for part in ("*.json, *.yaml, *.yml", "Every file is built before anything is sent",
                     "Cannot be combined with --name, --wait, --from-file, --body-json or --override",
                     "--dry-run prints every job's body and sends nothing; otherwise --yes confirms"):
            self.assertIn(part, help_text)
        self.assertNotIn("needs --yes", help_text)

    def test_confirmation_and_submission(self):
        self.batch_dir({"1.yaml": "name: a\ncommand: c\nworker-spec: s\nimage: i\n",
                        "2.yaml": "name: b\ncommand: c\nworker-spec: s\nimage: i\n"})
        r = self.t("submit", "--batch", "jobs")
        self.assertEqual(r.code, 5, r)
        out = json.loads(r.out)
        self.assertTrue(out["confirmation_required"])
        self.assertEqual(out["plan"]["detail"], {"count": 2, "jobs": [{"file": "jobs/1.yaml", "name": "a"},
                                                                      {"file": "jobs/2.yaml", "name": "b"}]})
        self.assertEqual(self.requests(), [])

        r = self.t("submit", "--batch", "jobs/", "--yes", "-o", "json")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), [
            {"action": "submitted", "file": "jobs/1.yaml", "job_id": "dlc-new-1", "request_id": "req-create-1"},
            {"action": "submitted", "file": "jobs/2.yaml", "job_id": "dlc-new-2", "request_id": "req-create-2"}])
        self.assertEqual(r.err, "[info] submitted 1/2 dlc-new-1 (jobs/1.yaml)\n"
                                "[info] submitted 2/2 dlc-new-2 (jobs/2.yaml)\n")
        names = [json.loads(rec["body"])["DisplayName"] for rec in self.requests()]
        self.assertEqual(names, ["a", "b"])

    def test_a_bad_file_stops_the_batch_before_any_request(self):
        self.batch_dir({"1.yaml": "name: a\ncommand: c\nworker-spec: s\nimage: i\n", "2.yaml": "name: b\nworker-spec: s\nimage: i\n"})
        r = self.t("submit", "--batch", "jobs", "--yes")
        self.assertEqual(r.code, 2, r)
        self.assertIn("Error: jobs/2.yaml: --command is required", r.err)
        self.batch_dir({"2.yaml": "name: b\ncommand: c\nworker-spec: s\nimage: i\nwait: true\n"})
        r = self.t("submit", "--batch", "jobs", "--yes")
        self.assertEqual(r.code, 2, r)
        self.assertIn("--from-file jobs/2.yaml: wait cannot be set in a file", r.err)
        self.assertEqual(self.requests(), [])

    def test_partial_failure(self):
        self.batch_dir({f"{i}.yaml": f"name: j{i}\ncommand: c\nworker-spec: s\nimage: i\n" for i in (1, 2, 3)})
        self.script("POST /api/v1/jobs", ERR_ANSWER)
        single = self.t("submit", "--name", "x", "--command", "c", "--worker-spec", "s", "--image", "i")
        self.assertNotEqual(single.code, 0, single)
        self.script("POST /api/v1/jobs", ok_answer("j-a"), ERR_ANSWER)
        r = self.t("submit", "--batch", "jobs", "--yes", "-o", "json")
        self.assertEqual(r.code, single.code, r)
        self.assertEqual(json.loads(r.out), [{"action": "submitted", "file": "jobs/1.yaml", "job_id": "j-a",
                                              "request_id": "req-j-a"}])
        lines = r.err.splitlines()
        self.assertEqual(lines[:2], ["[info] submitted 1/3 j-a (jobs/1.yaml)",
                                     "[info] stopped at jobs/2.yaml: 1 of 3 submitted (ids on stdout), "
                                     "1 not attempted: jobs/3.yaml"])
        self.assertIn("jobs/2.yaml: ", lines[2])
        self.assertIn("no room", r.err)
        self.assertEqual(self.actions(), ["CreateJob", "CreateJob", "CreateJob"])

    def test_directory_named_like_the_file_syntax(self):
        # "@" and "-" are --from-file's syntax, not part of a batch's paths.
        for d in ("@jobs", "-"):
            with self.subTest(d=d):
                os.makedirs(os.path.join(self.tmp, d, "@sub"))
                self.write("@1.yaml", "name: a\ncommand: c\n", os.path.join(self.tmp, d))
                self.write("2.yaml", "name: b\ncommand: c\n", os.path.join(self.tmp, d, "@sub"))
                for where, want in ((d, [(d + "/@1.yaml", "a")]), (d + "/@sub", [(d + "/@sub/2.yaml", "b")])):
                    r = self.t("submit", "--batch", where, "--image", "i", "--worker-spec", "s", "--dry-run",
                               stdin="name: from-stdin\n")
                    self.assertEqual(r.code, 0, r)
                    jobs = json.loads(r.out)["plan"]["detail"]["jobs"]
                    self.assertEqual([(j["file"], j["name"]) for j in jobs], want)
        self.assertEqual(self.requests(), [])

    def test_refusals(self):
        self.batch_dir({"1.yaml": "name: a\n"})
        self.write("file.yaml", "name: a\n")
        cases = [
            (["--batch", "jobs", "--from-file", "x"], "--batch and --from-file cannot be combined"),
            (["--batch", "jobs", "--body-json", "{}"], "--batch and --body-json cannot be combined"),
            (["--batch", "jobs", "--override", "a=1"], "--override has nothing to act on: --batch builds each job"),
            (["--batch", "jobs", "--name", "x"], "--name cannot be combined with --batch"),
            (["--batch", "jobs", "--wait"], "--wait cannot be combined with --batch"),
            (["--batch", "nope"], "--batch nope: no such directory"),
            (["--batch", "file.yaml"], "--batch file.yaml is a file, not a directory. Use '--from-file "
                                       "file.yaml' to submit one job."),
            (["--batch", "jobs/../home"], "holds no job files (looking for *.json, *.yaml, *.yml)"),
        ]
        os.makedirs(os.path.join(self.tmp, "home"), exist_ok=True)
        for args, want in cases:
            with self.subTest(args=args):
                r = self.t("submit", *args)
                self.assertEqual(r.code, 2, r)
                self.assertIn(want, r.err)
        r = self.t("submit", "--batch", "jobs", "--name", "")
        self.assertNotIn("--name cannot", r.err)
        self.assertEqual(self.requests(), [])
