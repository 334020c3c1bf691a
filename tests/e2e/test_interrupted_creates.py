"""An interrupt, a terminate or a hang-up while a create is under way (`trn
job submit`, alone and with --batch --yes, `nbk instance create` and the
create of `nbk instance apply`),
against fakes whose creates answer late, once made: the answer of the create
already sent is read, every job or instance the fake made is printed, the
batch says where it stopped and sends nothing more, and the run ends with
the signal's code."""

import json
import os
import signal
import subprocess
import time

import cloud_fixture
import harness

SIGNALS = [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]
JOB = ["--command", "python train.py", "--image", "img:1", "--worker-spec", "s"]
INSTANCE = ["--image", "img-1", "--hvx-spec", "hvx.c6.large"]


class InterruptedCreateTest(cloud_fixture.CloudTestCase):
    def run_env(self):
        return self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1"))

    def creates(self, action):
        return [r for r in self.requests() if r["action"] == action]

    def interrupted(self, argv, action, sent, sig):
        """vok with `argv`, sent `sig` once the fake has received `sent`
        creates (whose answers it holds back): (exit code, out, err)."""
        p = subprocess.Popen([harness.VOK, *argv], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.run_env(), cwd=self.tmp)
        try:
            deadline = time.monotonic() + 30
            while len(self.creates(action)) < sent and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertIsNone(p.poll(), "the run ended before the create it was to be interrupted in")
            p.send_signal(sig)
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        return p.returncode, out.decode(), err.decode()

    def write_batch(self, n):
        d = os.path.join(self.tmp, "jobs")
        os.makedirs(d, exist_ok=True)
        for i in range(1, n + 1):
            with open(os.path.join(d, "%d.yaml" % i), "w") as f:
                f.write("name: j%d\ncommand: c\nworker-spec: s\nimage: i\n" % i)

    def test_every_created_id_is_printed_before_the_signal_ends_the_run(self):
        self.write_batch(3)
        with open(os.path.join(self.tmp, "n1.yaml"), "w") as f:
            f.write("InstanceName: n1\nImageId: img-1\nHvxSpec: hvx.c6.large\n")
        cases = [
            # (command, argv, create operation, creates sent before the signal)
            ("submit", ["trn", "job", "submit", "--name", "n1", *JOB, "-o", "json"], "CreateJob", 1),
            ("submit --wait", ["trn", "job", "submit", "--name", "n1", *JOB, "--wait", "-o", "json"], "CreateJob", 1),
            ("batch", ["trn", "job", "submit", "--batch", "jobs", "--yes", "-o", "json"], "CreateJob", 2),
            ("create", ["nbk", "instance", "create", "--name", "n1", *INSTANCE, "-o", "json"], "CreateInstance", 1),
            ("create --idle-timeout",
             ["nbk", "instance", "create", "--name", "n1", *INSTANCE, "--idle-timeout", "30", "-o", "json"],
             "CreateInstance", 1),
            ("apply", ["nbk", "instance", "apply", "-f", "n1.yaml", "--yes", "-o", "json"], "CreateInstance", 1),
        ]
        for sig, code in SIGNALS:
            for name, argv, action, sent in cases:
                with self.subTest(signal=sig.name, command=name):
                    cloud_fixture.control(self.info, "POST", "/reset")
                    self.settings_for(action, 1500)
                    got, out, err = self.interrupted(argv, action, sent, sig)
                    self.assertEqual(got, code, (out, err))
                    made = self.made(action)
                    self.assertEqual(len(made), sent, self.requests())
                    self.assertEqual(self.printed(out, action), made, (out, err))
                    self.assertNotIn("Error", err)
                    if name == "batch":
                        self.assertIn("[info] interrupted by %s before jobs/3.yaml: 2 of 3 submitted (ids on "
                                      "stdout), 1 not attempted: jobs/3.yaml\n" % sig.name, err)
                    else:
                        self.assertIn("[info] interrupted by %s once the create was answered: " % sig.name, err)
                    if name == "submit --wait":
                        self.assertNotIn("GetJob", [r["action"] for r in self.requests()])
                    if name == "create --idle-timeout":
                        # The instance is left as asked: its culler was set up.
                        self.assertEqual(len(self.creates("CreateIdleInstanceCuller")), 1)

    def test_a_signal_after_the_last_create_still_names_every_job(self):
        self.write_batch(2)
        cloud_fixture.control(self.info, "POST", "/reset")
        self.settings_for("CreateJob", 1500)
        got, out, err = self.interrupted(["trn", "job", "submit", "--batch", "jobs", "--yes", "-o", "json"],
                                         "CreateJob", 2, signal.SIGINT)
        self.assertEqual(got, 130, (out, err))
        self.assertEqual(self.printed(out, "CreateJob"), ["dlc-new-1", "dlc-new-2"])
        self.assertIn("[info] interrupted by SIGINT once the last create was answered: 2 of 2 submitted (ids on "
                      "stdout)\n", err)

    def settings_for(self, action, delay_ms):
        key = "trn" if action == "CreateJob" else "nbk"
        cloud_fixture.control(self.info, "POST", "/settings", {key: {"create_delay_ms": delay_ms}})

    def made(self, action):
        """The ids the fake gave the creates it received, in order."""
        if action == "CreateJob":
            # The fake names its jobs in turn.
            return ["dlc-new-%d" % i for i in range(1, len(self.creates(action)) + 1)]
        r = self.vok("nbk", "instance", "list", "-o", "json", "--name", "n1",
                     env=self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1"))
        self.assertEqual(r.code, 0, r)
        return [row["instance_id"] for row in json.loads(r.out)]

    @staticmethod
    def printed(out, action):
        value = json.loads(out)
        rows = value if isinstance(value, list) else [value]
        key = "job_id" if action == "CreateJob" else "instance_id"
        return [row[key] for row in rows]
