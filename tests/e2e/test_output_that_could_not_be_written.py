"""Whatever a command writes to standard output, a write that fails there
ends the run with exit 4 and "write error: the output stream failed" on
standard error: one table over every family of commands that writes there,
each run with its standard output on /dev/full and on a file of a small
full file system (a tmpfs mounted in a mount namespace of its own). A create
names what it made, exec the remote status, a follower stops by itself; a
pipe whose reader left stays quiet."""

import json
import os
import signal
import socket
import subprocess
import tempfile

import cloud_fixture
import harness
import mcp_fixture
from mcp_fixture import INSTANCE

FAILED = "Error: write error: the output stream failed"
JOB = "dlc-master-worker"
SUBMIT = ["--name", "n1", "--command", "python train.py", "--image", "img:1", "--worker-spec", "s"]
CREATE = ["--name", "n1", "--image", "img-1", "--hvx-spec", "hvx.c6.large"]

# The tmpfs takes one page; "fill" takes it, so that the output file gets
# none, the way a full disk refuses a write.
_MOUNT = 'mount -t tmpfs -o size=4k,mode=0777 vok-full "$0" && { cat /dev/zero > "$0/fill"; } 2>/dev/null; '


def _mount_namespace():
    """The unshare words that give a mount namespace a small tmpfs can be
    mounted in (as root, or as root of a user namespace), and why not when
    none can."""
    why = []
    for words in (["unshare", "-m"], ["unshare", "-rm"]):
        with tempfile.TemporaryDirectory() as d:
            try:
                p = subprocess.run([*words, "sh", "-c", 'mount -t tmpfs -o size=4k vok-probe "$0"', d],
                                   capture_output=True, timeout=30)
            except OSError as e:
                why.append("%s: %s" % (" ".join(words), e))
                continue
            if p.returncode == 0:
                return words, ""
            why.append("%s: %s" % (" ".join(words), p.stderr.decode().strip() or "exit %d" % p.returncode))
    return None, "; ".join(why)


class WriteErrorTest(mcp_fixture.McpTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.term_info = cloud_fixture.start_for_class(cls, "terminal", "--certs", cls.certs_dir)
        cls.unshare, cls.no_mount = _mount_namespace()

    def setUp(self):
        super().setUp()
        cloud_fixture.control(self.term_info, "POST", "/reset")
        self.mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(self.mnt)

    def run_env(self):
        return self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1",
                                      HTTPS_PROXY=f"http://127.0.0.1:{self.gw_info['port']}", SSL_CERT_FILE=self.ca))

    def into(self, sink, args, stdin=None, mount="size=4k"):
        """vok `args` with standard output on `sink` ("device": /dev/full;
        "file system": a file on a full tmpfs): (exit code, stderr)."""
        if sink == "device":
            with open("/dev/full", "wb") as full:
                p = subprocess.run([harness.VOK, *args], stdin=stdin or subprocess.DEVNULL, stdout=full,
                                   stderr=subprocess.PIPE, env=self.run_env(), cwd=self.tmp, timeout=120)
            return p.returncode, p.stderr.decode()
        if self.unshare is None:
            self.skipTest("no small file system can be mounted here: " + self.no_mount)
        script = _MOUNT.replace("size=4k", mount) + 'exec "$@" > "$0/out"'
        p = subprocess.run([*self.unshare, "sh", "-c", script, self.mnt, harness.VOK, *args],
                           stdin=stdin or subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=self.run_env(), cwd=self.tmp, timeout=120)
        return p.returncode, p.stderr.decode()

    def prepare(self):
        """What the commands of the table need: the instance in use, a job
        file and a batch of two, an instance file, a terminal that runs the
        command and ends with status 0, a region set."""
        cloud_fixture.control(self.info, "POST", "/reset")
        for info in (self.gw_info, self.direct_info):
            cloud_fixture.control(info, "POST", "/reset")
        self.use()
        jobs = os.path.join(self.tmp, "jobs")
        os.makedirs(jobs, exist_ok=True)
        for i in (1, 2):
            with open(os.path.join(jobs, "%d.yaml" % i), "w") as f:
                f.write("name: j%d\ncommand: c\nworker-spec: s\nimage: i\n" % i)
        with open(os.path.join(self.tmp, "i.yaml"), "w") as f:
            f.write("InstanceName: web\nImageId: img-1\nHvxSpec: h\n")
        port = self.term_info["port"]
        cloud_fixture.control(self.info, "POST", "/settings",
                              {"trn": {"terminal": f"ws://127.0.0.1:{port}/status/0?token=t"}})
        self.vok("config", "set", "region", "zn-east-1")

    def test_every_road_to_standard_output_fails_with_the_write_error(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            free_port = str(s.getsockname()[1])
        cases = [
            # (family, argv, the note after the message, or None for any)
            ("nbk exec", ["nbk", "instance", "exec", "--", "ls"], "the remote command exited with status 0"),
            ("trn exec", ["trn", "job", "exec", JOB, "--", "true"], "the remote command exited with status 0"),
            ("nbk logs", ["nbk", "instance", "logs", INSTANCE], ""),
            ("nbk logs --follow", ["nbk", "instance", "logs", INSTANCE, "--follow"], ""),
            ("trn logs", ["trn", "job", "logs", JOB], ""),
            ("trn logs --follow", ["trn", "job", "logs", JOB, "--follow"], ""),
            ("config set", ["config", "set", "workspace_id", "ws-1"], ""),
            ("config get", ["config", "get", "region"], ""),
            ("config list", ["config", "list"], ""),
            ("config show", ["config", "show"], ""),
            ("submit skeleton", ["trn", "job", "submit", "--generate-skeleton"], ""),
            ("create skeleton", ["nbk", "instance", "create", "--generate-skeleton"], ""),
            ("submit --dry-run", ["trn", "job", "submit", *SUBMIT, "--dry-run"], ""),
            ("batch plan", ["trn", "job", "submit", "--batch", "jobs"], ""),
            ("batch --dry-run", ["trn", "job", "submit", "--batch", "jobs", "--dry-run"], ""),
            ("resubmit --dry-run", ["trn", "job", "resubmit", JOB, "--dry-run"], ""),
            ("trn stop plan", ["trn", "job", "stop", "dlc-running"], ""),
            ("trn delete --dry-run", ["trn", "job", "delete", "dlc-running", "--dry-run"], ""),
            ("nbk start --dry-run", ["nbk", "instance", "start", INSTANCE, "--dry-run"], ""),
            ("nbk stop --dry-run", ["nbk", "instance", "stop", INSTANCE, "--dry-run"], ""),
            ("nbk delete plan", ["nbk", "instance", "delete", INSTANCE], ""),
            ("nbk delete --dry-run", ["nbk", "instance", "delete", INSTANCE, "--dry-run"], ""),
            ("create --dry-run", ["nbk", "instance", "create", *CREATE, "--dry-run"], ""),
            ("update --dry-run", ["nbk", "instance", "update", INSTANCE, "--remove-datasets", "--dry-run"], ""),
            ("update plan", ["nbk", "instance", "update", INSTANCE, "--remove-datasets"], ""),
            ("apply --dry-run", ["nbk", "instance", "apply", "-f", "i.yaml", "--dry-run"], ""),
            ("cp --dry-run", ["nbk", "instance", "cp", "--dry-run", "./x", "nbk:/y"], ""),
            ("submit", ["trn", "job", "submit", *SUBMIT], "job dlc-new-1 was submitted"),
            ("batch --yes", ["trn", "job", "submit", "--batch", "jobs", "--yes"],
             "jobs dlc-new-1, dlc-new-2 were submitted"),
            ("create", ["nbk", "instance", "create", *CREATE], None),
            ("apply", ["nbk", "instance", "apply", "-f", "i.yaml", "--yes"], None),
            ("metrics", ["nbk", "instance", "metrics", "nbk-1005", "--metric", "INSTANCE_CPU_UTIL"], ""),
            ("metrics catalogue", ["nbk", "instance", "metrics", "--list-metrics"], ""),
            ("sanity-check", ["nbk", "instance", "sanity-check", INSTANCE, "--interval", "1"], ""),
            ("render", ["nbk", "instance", "render", "-f", "i.yaml"], ""),
            ("save to -", ["nbk", "instance", "save", "nbk-1002"], ""),
            ("mcp-config", ["nbk", "instance", "mcp-config", "--via", "vpc"], None),
            ("proxy", ["nbk", "instance", "proxy", "start", "--port", free_port], ""),
            ("nbk list", ["nbk", "instance", "list"], ""),
            ("trn get", ["trn", "job", "get", "dlc-running"], ""),
            ("workspace list", ["workspace", "list"], ""),
            ("completion", ["completion", "bash"], ""),
            ("__complete", ["__complete", "nbk", ""], ""),
            ("help", ["trn", "job", "--help"], ""),
        ]
        self.point_forwards(intranet=self.direct_info["port"])
        for sink in ("device", "file system"):
            for family, argv, note in cases:
                with self.subTest(sink=sink, family=family):
                    self.prepare()
                    if family == "mcp-config":
                        self.point_forwards(intranet=self.direct_info["port"])
                    code, err = self.into(sink, argv)
                    self.assertEqual(code, 4, err)
                    last = err.splitlines()[-1] if err else ""
                    if note is None:
                        self.assertTrue(last.startswith(FAILED), err)
                    else:
                        self.assertEqual(last, FAILED + ("; " + note if note else ""), err)
                    if family in ("create", "apply"):
                        made = [r for r in self.requests() if r["action"] == "CreateInstance"]
                        self.assertEqual(len(made), 1)
                        self.assertRegex(last, r"; instance nbk-\d+ was created$")

    def test_exec_output_cut_short_by_a_full_disk(self):
        # 1,040,000 bytes of output into 256 KiB: what fitted is left, and the
        # run says it failed, naming the remote status.
        self.prepare()
        text = "".join("%07d,results\n" % i for i in range(65000))
        self.assertEqual(len(text), 1040000)
        self.mcp_script("POST /mcp", {"status": 200, "body": json.dumps(
            {"result": {"content": [{"type": "text", "text": json.dumps({"output": text, "exit_code": 3})}]}})})
        code, err = self.into("file system", ["nbk", "instance", "exec", "--", "cat results.csv"],
                              mount="size=256k")
        self.assertEqual((code, err), (4, FAILED + "; the remote command exited with status 3\n"))

    def test_a_reader_that_left_is_not_reported(self):
        # SIGPIPE ignored, as some service managers start their programs: the
        # write fails with EPIPE, and the run ends quietly, as the signal
        # would have ended it.
        self.prepare()
        for argv in (["config", "list"], ["nbk", "instance", "exec", "--", "ls"], ["trn", "job", "--help"]):
            with self.subTest(argv=argv):
                r, w = os.pipe()
                os.close(r)
                try:
                    p = subprocess.run([harness.VOK, *argv], stdin=subprocess.DEVNULL, stdout=w,
                                       stderr=subprocess.PIPE, env=self.run_env(), cwd=self.tmp, timeout=60,
                                       preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
                finally:
                    os.close(w)
                self.assertEqual((p.returncode, p.stderr.decode()), (128 + signal.SIGPIPE, ""))
                # At its default action the signal ends the run, as ever.
                r, w = os.pipe()
                os.close(r)
                try:
                    p = subprocess.run([harness.VOK, *argv], stdin=subprocess.DEVNULL, stdout=w,
                                       stderr=subprocess.PIPE, env=self.run_env(), cwd=self.tmp, timeout=60)
                finally:
                    os.close(w)
                self.assertEqual((p.returncode, p.stderr.decode()), (-signal.SIGPIPE, ""))

    def test_a_failed_standard_error_does_not_fail_a_run(self):
        self.prepare()
        with open("/dev/full", "wb") as full:
            p = subprocess.run([harness.VOK, "trn", "job", "submit", "--batch", "jobs", "--yes", "-o", "json"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=full, env=self.run_env(),
                               cwd=self.tmp, timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertEqual([row["job_id"] for row in json.loads(p.stdout)], ["dlc-new-1", "dlc-new-2"])

