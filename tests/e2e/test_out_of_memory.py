"""Running out of memory, under a real address-space limit (RLIMIT_AS), on
each road a large input takes into the program: a YAML body, a JSON file
given to `nbk instance render -f`, and a service's answer (a typed list and
the generic `api` command). A limit that the input cannot fit in ends the
run with exit code 4 and a report naming the input, never an abort; and 4
MB of the costliest shapes run through under `ulimit -v 512000`, where a
YAML list of them used to abort.

The sanitizers reserve terabytes of address space, so the limit is put on
the release vok (build/release, which scripts/test builds before the suite)
when the suite itself is a sanitizer build; VOK_PLAIN_BIN names it.
"""

import json
import os
import re
import resource
import subprocess
import unittest

import cloud_fixture
import harness

PLAIN = os.environ.get("VOK_PLAIN_BIN", "")

MB = 1 << 20
ROOMY_KB = 512000  # where 4 MB of YAML used to abort
TIGHT_KB = 100000  # roomy for the program, not for 32 MB of input


def numbers(size):
    """A JSON list of one-digit numbers, some `size` bytes long: the
    costliest shape to decode."""
    return "[" + ",".join(["1"] * (size // 2)) + "]"


def empty_objects(size):
    return "[" + ",".join(["{}"] * (size // 3)) + "]"


def workspaces(size):
    """A list of workspaces as a service sends them, some `size` bytes long."""
    one = json.dumps({"WorkspaceId": "ws-00000001", "WorkspaceName": "workspace-00001", "Status": "ENABLED",
                      "Creator": "1557702098194904", "Description": "a workspace for the team",
                      "EnvTypes": ["dev", "prod"], "IsDefault": False, "ResourceGroupId": "rg-1",
                      "GmtCreateTime": "2026-01-01T00:00:00Z", "AdminNames": ["admin-1"],
                      "ExtraInfos": {"k": "v"}})
    return "[" + ",".join([one] * (size // (len(one) + 1))) + "]"


def limited(kb):
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return set_limit


@unittest.skipUnless(PLAIN and os.access(PLAIN, os.X_OK),
                     f"no vok without sanitizers to run under an address-space limit (VOK_PLAIN_BIN={PLAIN!r})")
class OutOfMemoryTest(cloud_fixture.CloudTestCase):
    def setUp(self):
        super().setUp()
        if harness.VOK != PLAIN and os.path.getmtime(PLAIN) < os.path.getmtime(harness.VOK):
            self.skipTest(f"{PLAIN} is older than the vok under test; build it first (scripts/test does)")

    def answer(self, route, body):
        cloud_fixture.control(self.info, "POST", "/reset")  # the first answer scripted for a route stands
        self.script(route, {"status": 200, "body": body, "headers": [["Content-Type", "application/json"]],
                            "times": 0})

    def write(self, name, text):
        with open(os.path.join(self.tmp, name), "w") as f:
            f.write(text)

    # Each road: how to give it an input of about `size` bytes, and the
    # command line that reads it; the name the report gives to the input.
    def roads(self):
        def yaml_body(size):
            self.write("big.yaml", "Tags: " + numbers(size) + "\n")
        def json_file(size):
            self.write("big.json", json.dumps({"InstanceName": "n", "ImageId": "i", "HvxSpec": "s"})[:-1]
                       + ', "Datasets": ' + empty_objects(size) + "}")
        def workspace_list(size):
            self.answer("GET /api/v1/workspaces", '{"TotalCount": 1, "Workspaces": %s}' % workspaces(size))
        def api_answer(size):
            self.answer("/big", '{"X": %s}' % numbers(size))
        return [
            ("a YAML body", yaml_body, ["nbk", "instance", "create", "--body-json", "@big.yaml", "--dry-run"],
             "--body-json big.yaml"),
            ("a JSON file to render", json_file, ["nbk", "instance", "render", "-f", "big.json"],
             "-f/--file big.json"),
            ("a service's list", workspace_list, ["workspace", "list"], "the answer to ListWorkspaces"),
            ("a service's answer to api", api_answer, ["api", "zorvel", "GetBig", "--version", "2021-02-04",
                                                      "--path", "/big"], "the answer to GetBig"),
        ]

    def run_limited(self, kb, args):
        p = subprocess.run([PLAIN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=self.env(self.keys_env()), cwd=self.tmp, timeout=300, preexec_fn=limited(kb))
        return harness.Result(p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"))

    def test_an_input_beyond_the_limit_ends_with_exit_4_and_names_the_input(self):
        for name, give, args, what in self.roads():
            with self.subTest(road=name):
                give(1000)
                r = self.run_limited(TIGHT_KB, args)
                self.assertEqual(r.code, 0, r)
                give(32 * MB)
                r = self.run_limited(TIGHT_KB, args)
                self.assertEqual(r.code, 4, r.err[:2000])
                self.assertRegex(r.err, r"^Error: out of memory (reading|handling) %s\n"
                                 r"Hint: .*\(see ulimit -v\).*\n$" % re.escape(what))
                r = self.run_limited(TIGHT_KB, [*args, "-o", "json"])
                self.assertEqual(r.code, 4, r.err[:2000])
                report = r.json_err()
                self.assertEqual(report["error"], "OutOfMemory", report)
                self.assertRegex(report["message"], r"^out of memory (reading|handling) %s$" % re.escape(what))

    def test_four_megabytes_of_the_costliest_shapes_run_through_under_ulimit_512000(self):
        for name, give, args, _ in self.roads():
            with self.subTest(road=name):
                give(4 * MB)
                r = self.run_limited(ROOMY_KB, [*args, "-o", "json"])
                self.assertEqual((r.code, r.err), (0, ""), r.err[:2000])


if __name__ == "__main__":
    unittest.main()
