"""`vok nbk instance list`, `get` and `list-hvx-specs` against the stateful
fake: every output form, --columns, what is sent, the detail and table
shapes, the raw view and the secrets."""

import json
import subprocess

import harness
import nbk_fixture

DEFAULT_COLUMNS = ["instance_id", "instance_name", "status", "payment_type", "hvx_spec", "image_id",
                   "workspace_id", "gmt_create_time", "gmt_modified_time"]
SPEC_COLUMNS = ["instance_type", "accelerator_type", "cpu", "memory", "gpu", "gpu_type",
                "gpu_memory_size", "is_available"]
TABLE_KEYS = {"instance_id", "instance_name", "status", "reason_code", "reason_message", "payment_type",
              "accelerator_type", "hvx_spec", "resource_name", "requested_resource", "image_name",
              "workspace_id", "workspace_name", "user_name", "jupyterlab_url", "gmt_create_time",
              "gmt_modified_time"}


def answer(body):
    return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": json.dumps(body)}


class ListTest(nbk_fixture.NbkTestCase):
    def test_every_form(self):
        r = self.n("list", "--page-size", "3")
        self.assertEqual(r.code, 0, r)
        lines = r.out.splitlines()
        self.assertEqual(lines[0].split(), DEFAULT_COLUMNS)
        self.assertEqual([line.split()[0] for line in lines[1:]], ["nbk-1001", "nbk-1002", "nbk-1003"])

        rows = self.ok_json("list", "--page-size", "3")
        self.assertEqual([list(row) for row in rows], [sorted(DEFAULT_COLUMNS)] * 3)
        self.assertEqual((rows[1]["instance_name"], rows[1]["status"]), ("beta", "Stopped"))

        r = self.n("list", "--page-size", "2", "-o", "yaml")
        self.assertTrue(r.out.startswith("-   gmt_create_time: "), r.out)
        self.assertIn("    instance_id: nbk-1002\n", r.out)

        r = self.n("list", "--page-size", "20", "-o", "quiet")
        self.assertEqual(r.out.splitlines(),
                         ["nbk-1001", "nbk-1002", "nbk-1003", "nbk-1004", "nbk-1005", "nbk/odd id"])
        # Quiet ids feed a shell loop.
        script = 'for id in $(%s); do echo "<$id>"; done' % " ".join(
            "'%s'" % a for a in [harness.VOK, "nbk", "instance", "list", "--status",
                                 "Stopped", "-o", "quiet"])
        env = self.env(self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1"))
        run = subprocess.run(["sh", "-c", script], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(run.stdout, "<nbk-1002>\n", run.stderr)

    def test_columns(self):
        r = self.n("list", "--columns", "status, instance_id", "--page-size", "1")
        self.assertEqual(r.out.splitlines()[0].split(), ["status", "instance_id"])
        r = self.n("list", "--columns", " , ,", "--page-size", "1")
        self.assertEqual(r.out.splitlines()[0].split(), DEFAULT_COLUMNS)
        sent = len(self.requests())
        r = self.n("list", "--columns", "status,bogus")
        self.assertEqual((r.code, r.out), (2, ""), r)
        self.assertIn('unknown --columns name "bogus"; available columns are '
                      + ", ".join(sorted(DEFAULT_COLUMNS)), r.err)
        r = self.n("list-hvx-specs", "--accelerator-type", "GPU", "--columns", "cpu,nope")
        self.assertEqual(r.code, 2, r)
        self.assertIn("available columns are " + ", ".join(sorted(SPEC_COLUMNS)), r.err)
        self.assertEqual(len(self.requests()), sent)

    def test_what_is_sent(self):
        cases = [
            ([], {"PageNumber": "1", "PageSize": "20", "ResourceId": "ALL"}),
            (["--resource-id", "", "--status", "Running", "--name", "al", "--sort-by", "GmtCreateTime",
              "--order", "DESC", "--workspace-id", "ws-1001", "--page", "4294967297", "--page-size", "7"],
             {"PageNumber": "4294967297", "PageSize": "7", "ResourceId": "", "Status": "Running",
              "InstanceName": "al", "SortBy": "GmtCreateTime", "Order": "DESC", "WorkspaceId": "ws-1001"}),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.n("list", *args)
                reqs = self.requests()
                self.assertEqual(self.query_of(reqs[-1]), want)
        # The configured workspace when the flag is not given.
        self.n("list", VOK_WORKSPACE_ID="ws-1002")
        self.assertEqual(self.query_of(self.requests()[-1])["WorkspaceId"], "ws-1002")

    def test_empty_answers(self):
        self.settings({"answers": "bare"})
        self.assertEqual(self.ok_json("list"), [])
        self.assertEqual(self.n("list").out, "(no results)\n")
        self.assertEqual(self.n("list", "-o", "quiet").out, "")
        self.assertEqual(self.ok_json("list-hvx-specs", "--accelerator-type", "CPU"), [])

    def test_null_instance_gives_no_row(self):
        self.script("GET /api/v2/instances", answer({"Instances": [{"InstanceId": "nbk-a"}, None,
                                                                   {"InstanceId": "nbk-b"}]}))
        self.assertEqual([row["instance_id"] for row in self.ok_json("list")], ["nbk-a", "nbk-b"])

    def test_hvx_specs(self):
        rows = self.ok_json("list-hvx-specs", "--accelerator-type", "GPU", "--sort-by", "CPU")
        self.assertEqual([row["instance_type"] for row in rows],
                         ["hvx.gn6i-c4g1.xlarge", "hvx.gn7i-c8g1.2xlarge"])
        self.assertEqual(list(rows[0]), sorted(SPEC_COLUMNS))
        q = self.query_of(self.requests()[-1])
        self.assertEqual(q, {"AcceleratorType": "GPU", "PageNumber": "1", "PageSize": "100", "SortBy": "CPU"})
        r = self.n("list-hvx-specs", "--accelerator-type", "CPU")
        self.assertEqual(r.out.splitlines()[0].split(), SPEC_COLUMNS)
        r = self.n("list-hvx-specs", "--accelerator-type", "CPU", "-o", "quiet")
        self.assertEqual(r.out, "hvx.c6.large\nhvx.c6.xlarge\nhvx.g7.8xlarge\n")
        # Required by the parser; an empty value passes and goes out empty.
        r = self.n("list-hvx-specs")
        self.assertEqual(r.code, 2, r)
        self.assertIn("accelerator-type", r.err)
        self.ok_json("list-hvx-specs", "--accelerator-type", "")
        self.assertEqual(self.query_of(self.requests()[-1])["AcceleratorType"], "")
        self.script("GET /api/v2/hvxspecs", answer({"HvxSpecs": [None, {"InstanceType": "t", "Memory": 15.5,
                                                                        "CPU": 4}]}))
        rows = self.ok_json("list-hvx-specs", "--accelerator-type", "CPU")
        self.assertEqual(rows, [{"accelerator_type": None, "cpu": 4, "gpu": None, "gpu_memory_size": None,
                                 "gpu_type": None, "instance_type": "t", "is_available": None,
                                 "memory": 15.5}])


class GetTest(nbk_fixture.NbkTestCase):
    def table(self, *args):
        r = self.n("get", *args)
        self.assertEqual(r.code, 0, r)
        return {line.split()[0] for line in r.out.splitlines()}

    def test_table_and_machine_forms(self):
        keys = self.table("nbk-1001")
        self.assertTrue(keys <= TABLE_KEYS | {k for k in keys if "." in k}, keys)
        self.assertIn("status", keys)
        self.assertNotIn("reason_message", keys)  # "" is blank
        self.assertNotIn("requested_resource", {k.split(".")[0] for k in keys})
        detail = self.ok_json("get", "nbk-1001")
        self.assertEqual(len(detail), 53)
        self.assertEqual(list(detail), sorted(detail))
        self.assertIsNone(detail["resource_id"])
        self.assertEqual(detail["accumulated_running_time_in_ms"], 9007199254740993)
        self.assertEqual(detail["environment_variables"], {"LANG": "C.UTF-8"})
        self.assertEqual(detail["user_vpc"]["forward_infos"][0]["connect_info"]["phase"], "Ready")
        self.assertEqual(detail["tags"], [{"key": "env", "value": "dev"}])
        self.assertEqual(detail["datasets"], [{"dataset_id": "ds-1", "dataset_version": None,
                                               "mount_path": "/mnt/data/", "uri": None}])
        all_keys = {line.split()[0].split(".")[0] for line in self.n("get", "nbk-1001", "--all").out.splitlines()}
        self.assertIn("pod_ips[0]", all_keys)
        r = self.n("get", "nbk-1001", "-o", "yaml")
        self.assertIn("instance_name: alpha\n", r.out)
        self.assertIn("resource_id: null\n", r.out)
        self.assertEqual(self.n("get", "nbk-1001", "-o", "quiet").out, "nbk-1001\n")

    def test_current_instance_and_empty_argument(self):
        r = self.n("get")
        self.assertEqual(r.code, 2, r)
        self.assertIn("no instance specified; pass an instance id or run 'vok nbk instance use <id>' first",
                      r.err)
        self.assertEqual(self.requests(), [])
        self.write_state({"current_instance_id": "nbk-1002", "instances": {}})
        self.assertEqual(self.ok_json("get")["instance_name"], "beta")
        # An empty id given is no id left out: it names nothing, and is refused.
        before = len(self.requests())
        r = self.n("get", "")
        self.assertEqual((r.code, r.out, r.err), (2, "", "Error: instance id must not be empty\n"))
        self.assertEqual(len(self.requests()), before)
        self.assertEqual(self.n("get", "nbk/odd id", "-o", "quiet").out, "nbk/odd id\n")

    def test_secrets(self):
        body = {"InstanceId": "nbk-7", "Status": "Running", "ImageAuth": "user:pw",
                "ServiceConfig": {"CodeServerAuth": "token", "CodeServerPassword": "s3cret",
                                  "JupyterServerPassword": ""},
                "CredentialConfig": {"Configs": [{"Roles": [{"UserInfo": {"AccessKeyId": "AKX",
                                                                          "SecurityToken": "stok"}}]}]}}
        self.script("GET /api/v2/instances/nbk-7", answer(body), answer(body), answer(body), answer(body))
        hidden = self.ok_json("get", "nbk-7")
        self.assertEqual(hidden["image_auth"], "(set)")
        self.assertEqual(hidden["service_config"], {"code_server_auth": "token", "code_server_password": "(set)",
                                                    "jupyter_server_auth": None,
                                                    "jupyter_server_password": "(not set)"})
        text = json.dumps(hidden)
        self.assertNotIn("s3cret", text)
        self.assertNotIn("stok", text)
        self.assertIn("AKX", text)
        self.assertNotIn("image_auth", self.table("nbk-7"))
        keys = self.table("nbk-7", "--show-secrets")
        self.assertIn("image_auth", keys)
        self.assertIn("service_config.code_server_password", keys)
        shown = self.ok_json("get", "nbk-7", "--show-secrets")
        self.assertEqual((shown["image_auth"], shown["service_config"]["code_server_password"]),
                         ("user:pw", "s3cret"))
        self.assertIn("stok", json.dumps(shown["credential_config"]))

    def test_raw(self):
        raw = self.ok_json("get", "nbk-1002", "--raw", "--all", "--show-secrets")
        self.assertEqual(list(raw), sorted(raw))
        self.assertIsNone(raw["environment_variables"])
        self.assertIn("environment_variables", raw)
        self.assertNotIn("user_vpc", raw)  # other unset fields stay out
        self.assertEqual((raw["http_status_code"], raw["success"], raw["code"]), (200, True, "200"))
        raw = self.ok_json("get", "nbk-1001", "--raw")
        self.assertEqual(raw["environment_variables"], {"LANG": "C.UTF-8"})
        self.assertIn("connect_info", raw["user_vpc"]["forward_infos"][0])

    def test_service_errors(self):
        r = self.n("get", "nbk-404")
        self.assertEqual(r.code, 1, r)
        self.settings({"errors": {"ListInstances": "denied"}})
        self.assertEqual(self.n("list").code, 3)
