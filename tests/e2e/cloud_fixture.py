"""The fake cloud of tests/fakes, out of process, for the `vok api` tests.

One fake per test module (it is stateless between tests once its record is
reset): plain HTTP on `port`, HTTPS on `tls_port` with the test CA, every
request's signature checked with the keys below.

    class MyTest(cloud_fixture.CloudTestCase):
        def test_x(self):
            r = self.api("zorvel", "Echo", "--path", "/echo")
            self.assertEqual(self.requests()[0]["path"], "/echo")
"""

import json
import os
import subprocess
import sys
import tempfile
import shutil
import urllib.request

import harness

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN_PY = os.path.join(ROOT, "tests", "fakes", "run.py")

AK, SECRET = "AKIDE2ETEST01", "sk-e2e-Secret-4b1d9c"
STS_AK, STS_SECRET, STS_TOKEN = "STS.E2EAK02", "sts-Secret-77aa", "sts-Token-Opaque-0c3e"
ENV_AK, ENV_SECRET = "AKIDFROMENV03", "env-Secret-91f2"


def start(kind, *args, tmp=None):
    """Starts `run.py kind args...`; returns (process, start line)."""
    proc = subprocess.Popen([sys.executable, RUN_PY, kind, *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, cwd=tmp)
    line = proc.stdout.readline()
    if not line:
        proc.kill()
        raise RuntimeError(f"run.py {kind} did not start")
    return proc, json.loads(line)


def stop(proc):
    try:
        proc.stdin.close()
        proc.wait(timeout=10)
    except Exception:
        proc.kill()
        proc.wait()


def start_for_class(cls, kind, *args):
    """Starts `run.py kind args...` beside a test class's own fakes, to be
    stopped once the class is done (after its tearDownClass, and also when
    its setUpClass fails later on); returns the start line."""
    proc, info = start(kind, *args)
    cls.addClassCleanup(stop, proc)
    return info


def control(info, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{info['control_port']}{path}", data=data,
                                 method=method)
    with urllib.request.urlopen(req, timeout=10) as resp:
        return json.loads(resp.read() or b"{}")


class CloudTestCase(harness.VokTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs_dir = tempfile.mkdtemp(prefix="vok-e2e-certs-")
        cls.cloud, cls.info = start("cloud", "--key", f"{AK}:{SECRET}",
                                    "--key", f"{STS_AK}:{STS_SECRET}:{STS_TOKEN}",
                                    "--key", f"{ENV_AK}:{ENV_SECRET}",
                                    "--certs", cls.certs_dir)
        cls.host = f"127.0.0.1:{cls.info['port']}"
        cls.tls_host = f"127.0.0.1:{cls.info['tls_port']}"
        cls.ca = cls.info["certs"]["ca"]

    @classmethod
    def tearDownClass(cls):
        stop(cls.cloud)
        shutil.rmtree(cls.certs_dir, True)

    def setUp(self):
        super().setUp()
        control(self.info, "POST", "/reset")

    # ---- the fake ----------------------------------------------------------

    def requests(self):
        return control(self.info, "GET", "/requests")["requests"]

    def script(self, route, *answers):
        control(self.info, "POST", "/script", {"route": route, "answers": list(answers)})

    # ---- vok ---------------------------------------------------------------

    def keys_env(self, **extra):
        """Plain HTTP to the fake through VOK_ENDPOINT_ZORVEL, the static keys
        from VOK_* variables, plus `extra`."""
        env = {"VOK_PROTOCOL": "http", "VOK_ENDPOINT_ZORVEL": self.host,
               "VOK_ACCESS_KEY_ID": AK, "VOK_ACCESS_KEY_SECRET": SECRET}
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def api(self, *args, env=None, stdin=None, version="2024-01-01"):
        """`vok api` with a version given unless `version` is None."""
        argv = ["api", *args]
        if version is not None:
            argv += ["--version", version]
        return self.vok(*argv, env=self.keys_env() if env is None else env, stdin=stdin)

    def echo(self, *args, env=None, stdin=None):
        """`vok api zorvel Echo ... -o json`; returns (result, echoed object)."""
        r = self.api("zorvel", "Echo", *args, "-o", "json", env=env, stdin=stdin)
        self.assertEqual(r.code, 0, r)
        return r, json.loads(r.out)

    def only_request(self):
        reqs = self.requests()
        self.assertEqual(len(reqs), 1, reqs)
        return reqs[0]

    def header(self, record, name):
        for n, v in record["headers"]:
            if n.lower() == name.lower():
                return v
        return None
