"""`vok nbk instance create` against the stateful fake: the flag road's body
as the fake received it, the checks and their order (each refused run sends
nothing), the body road with its workspace and ignored flags, dry runs, the
skeleton and the idle culler."""

import base64
import json
import os

import nbk_fixture

SSH_KEY = "ssh-ed25519 AAAAC3Nza test@host"
BASE = ["--name", "n1", "--image", "img-1", "--hvx-spec", "hvx.c6.large"]


class CreateTest(nbk_fixture.NbkTestCase):
    def sent_bodies(self):
        return [(rec["action"], json.loads(base64.b64decode(rec["body_b64"]) or b"null"))
                for rec in self.requests()]

    def test_flag_road_bodies(self):
        cases = [
            ("postpaid drops the prepaid flags; --image beats --image-auth",
             BASE + ["--gpu", "2", "--priority", "7", "--driver", "535", "--cpu", "4", "--image-auth", "x",
                     "--accessibility", "public", "--override", "InstanceName=zz"],
             {"InstanceName": "n1", "ImageId": "img-1", "HvxSpec": "hvx.c6.large", "Accessibility": "PUBLIC"}),
            ("prepaid: shared memory falls back to memory; any priority",
             ["--name", " n2 ", "--image-url", "reg/x:1", "--image-auth", "YXV0aA==", "--resource-id", "rg-1",
              "--memory", "8GB", "--gpu", "0", "--priority", "-3", "--oversold-type", "AcceptQuotaOverSold"],
             {"InstanceName": " n2 ", "ImageUrl": "reg/x:1", "ImageAuth": "YXV0aA==", "ResourceId": "rg-1",
              "RequestedResource": {"Memory": "8GB", "SharedMemory": "8GB"}, "Priority": -3,
              "OversoldType": "AcceptQuotaOverSold"}),
            ("forwardings: the user's first, then SSH, then services",
             BASE + ["--user-vpc", '{"VpcId":"vpc-1","ForwardInfos":[{"Name":"mine","ForwardPort":"1"}]}',
                     "--ssh-public-key", SSH_KEY, "--ssh-nat-gateway-id", "nat-1", "--ssh-eip-id", "eip-1",
                     "--ssh-access-type", " internet, ,", "--ssh-external-port", "2222",
                     "--service", " name = jupyter ,port=8888,access=intranet++internet",
                     "--service", "name=web,port=80,nlb-gateway-id=nlb-1"],
             dict(InstanceName="n1", ImageId="img-1", HvxSpec="hvx.c6.large", UserVpc={
                 "VpcId": "vpc-1", "ForwardInfos": [
                     {"Name": "mine", "ForwardPort": "1"},
                     {"Name": "SSH", "ForwardPort": "22", "SSHPublicKey": SSH_KEY, "Enable": True,
                      "ExternalPort": "2222", "AccessType": ["internet"], "NatGatewayId": "nat-1",
                      "EipAllocationId": "eip-1"},
                     {"Name": "jupyter", "ForwardPort": "8888", "Enable": True,
                      "AccessType": ["intranet", "internet"]},
                     {"Name": "web", "ForwardPort": "80", "Enable": True, "NlbGatewayId": "nlb-1"}]})),
            ("maps, lists and sections",
             BASE + ["--env", "A=1", "--env", "A=2", "--env", "=e=f", "--label", "a=1", "--label", "a=2",
                     "--dataset", "d-1:/mnt/a", "--dataset", "d-2::v2:extra", "--startup-script", "echo hi",
                     "--cloud-disk-size", "100Gi", "--spot-spec", '{"spotstrategy":"SpotAsPriceGo","Nope":1}',
                     "--migration-options", '{"Keep":{"x":1}}', "--workspace-id", "ws-1001"],
             dict(InstanceName="n1", ImageId="img-1", HvxSpec="hvx.c6.large", WorkspaceId="ws-1001",
                  EnvironmentVariables={"": "e=f", "A": "2"},
                  Labels=[{"Key": "a", "Value": "1"}, {"Key": "a", "Value": "2"}],
                  Datasets=[{"DatasetId": "d-1", "MountPath": "/mnt/a"},
                            {"DatasetId": "d-2", "MountPath": "", "DatasetVersion": "v2"}],
                  UserCommand={"OnStart": {"Content": "echo hi"}}, CloudDisks=[{"Capacity": "100Gi"}],
                  SpotSpec={"SpotStrategy": "SpotAsPriceGo"}, MigrationOptions={"Keep": {"x": 1}})),
        ]
        for name, args, want in cases:
            with self.subTest(name):
                cloud = len(self.requests())
                got = self.ok_json("create", *args)
                self.assertRegex(got["instance_id"], r"^nbk-\d+$")
                self.assertEqual(list(got), ["instance_id"])
                action, body = self.sent_bodies()[cloud]
                self.assertEqual(action, "CreateInstance")
                self.assertEqual(body, want)
        # The tag list goes out as Tag, singular.
        r = self.n("create", *BASE, "--tag", "k=v", "--tag", "k=w", "--dry-run")
        self.assertEqual(json.loads(r.out)["plan"]["detail"]["body"]["Tag"],
                         [{"Key": "k", "Value": "v"}, {"Key": "k", "Value": "w"}])

    def test_refusals(self):
        with open(os.path.join(self.tmp, "vpc.json"), "w") as f:
            f.write("{}")
        cases = [
            ([], "--name is required (unless using --body-json or --generate-skeleton)."),
            (["--name", "  "], "either --image (image ID) or --image-url (registry URL) is required."),
            (["--name", "  ", "--image-url", "u", "--hvx-spec", "h"], "--name is required."),
            (["--name", "n", "--image", "a", "--image-url", "b"], "--image and --image-url are mutually exclusive."),
            (["--name", "n", "--image", "a"], "either --hvx-spec (postpaid) or --resource-id (prepaid) is required."),
            (["--name", "n", "--image", "a", "--hvx-spec", "h", "--resource-id", "r"],
             "--hvx-spec and --resource-id are mutually exclusive."),
            (["--name", "n", "--image", "a", "--resource-id", "r", "--gpu", "0"],
             "at least one of --gpu/--cpu/--memory is required with --resource-id."),
            (["--name", "n", "--image", "a", "--resource-id", "r", "--gpu", "1", "--user-vpc",
              '{"ForwardInfos":[],"DefaultRoute":"x","SecurityGroupId":null}'],
             "user_vpc binding field SecurityGroupId is invalid for prepaid (--resource-id); "
             "only ForwardInfos is supported."),
            (BASE + ["--user-vpc", "@vpc.json"], "--user-vpc does not read files: @ is only accepted by --body-json"),
            (BASE + ["--user-vpc", "[1]"], "--user-vpc must be a JSON object."),
            (BASE + ["--user-vpc", "{"], "invalid --user-vpc JSON: "),
            (BASE + ["--ssh-eip-id", "e"], "--ssh-nlb-gateway-id/--ssh-nat-gateway-id/--ssh-eip-id require "
                                           "--ssh-public-key."),
            (BASE + ["--ssh-public-key", "k", "--ssh-nat-gateway-id", "n"],
             "--ssh-nat-gateway-id and --ssh-eip-id must be provided together."),
            (BASE + ["--ssh-public-key", "k", "--ssh-nlb-gateway-id", "l", "--ssh-eip-id", "e"],
             "--ssh-nlb-gateway-id is mutually exclusive with --ssh-nat-gateway-id/--ssh-eip-id."),
            (BASE + ["--service", "port=22"], "--service requires at least name= and port= (port=22)."),
            (BASE + ["--service", "name=a,port=1,mode=x"], "unknown --service key mode"),
            (BASE + ["--service", "name=a,port=1,"],
             "invalid --service format: name=a,port=1,, expected key=value pairs"),
            (BASE + ["--service", "name=a,port=1,eip-id=e"], "--service a: nat-gateway-id and eip-id must be "
                                                              "provided together."),
            (BASE + ["--dataset", "d-1"], "invalid --dataset format: d-1, expected id:mount_path[:version]"),
            (BASE + ["--dataset", "d:/m", "--datasets", "[]"], "--dataset and --datasets are mutually exclusive."),
            (BASE + ["--datasets", "{}"], "--datasets must be a JSON array."),
            (BASE + ["--cloud-disks", "{}"], "--cloud-disks must be a JSON array."),
            (BASE + ["--cloud-disks", "[]", "--cloud-disk-size", "1Gi"],
             "--cloud-disk-size and --cloud-disks are mutually exclusive."),
            (BASE + ["--env", "X"], "invalid --env format: X, expected KEY=VALUE"),
            (BASE + ["--tag", "X"], "invalid --tag format: X, expected KEY=VALUE"),
            (BASE + ["--startup-script", "s", "--user-command", "{}"],
             "--startup-script and --user-command are mutually exclusive."),
            (BASE + ["--migration-options", "text"], "invalid --migration-options JSON: "),
            (BASE + ["--migration-options", "[1]"], "--migration-options must be a JSON object."),
            (BASE + ["--idle-timeout", "2147483648"], "--idle-timeout 2147483648 is out of range"),
            (["--body-json", "[1]"], "invalid --body-json: "),
            (["--body-json", '{"a":'], "invalid --body-json: "),
            (["--body-json", "{}", "--name", "a", "--image", "b"],
             "--body-json carries the whole request, so these flags would be ignored: --image, --name. "
             "Remove them, or change the body itself with --override (for example --override "
             "InstanceName=my-box)"),
            (["--body-json", "{}", "--ssh-port", "22"],
             "so this flag would be ignored: --ssh-port. Remove it, or"),
            (["--generate-skeleton", "--override", "A=1"],
             "--override has nothing to act on: --generate-skeleton prints a template and sends nothing"),
            (["extra"], "accepts no arguments, received 1"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.n("create", *args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(msg, r.err)
        # A value that does not fit the record is the decoder's error, not bad input.
        r = self.n("create", *BASE, "--spot-spec", "5")
        self.assertNotIn(r.code, (0, 2), r)
        self.assertEqual(self.requests(), [])

    def test_skeleton(self):
        first = self.n("create", "--generate-skeleton")
        self.assertEqual(first.code, 0, first)
        for args in (["--body-json", "{}"], ["--name", "x", "--dry-run"], ["-o", "yaml"]):
            self.assertEqual(self.n("create", "--generate-skeleton", *args).out, first.out)
        self.assertTrue(first.out.endswith("}\n"))
        body = json.loads(first.out)
        self.assertEqual(list(body), ["InstanceName", "ImageId", "ImageUrl", "WorkspaceId", "Accessibility",
                                      "HvxSpec", "ResourceId", "RequestedResource", "Priority", "Driver",
                                      "OversoldType", "Datasets", "CloudDisks", "UserVpc",
                                      "EnvironmentVariables", "CredentialConfig", "UserId"])
        self.assertEqual(list(body["RequestedResource"]), ["CPU", "Memory", "GPU", "SharedMemory", "GPUType"])
        self.assertEqual((body["Priority"], body["CredentialConfig"]["CirrovaEnvRoleKey"]), (1, "0"))
        self.assertEqual(self.requests(), [])

    def test_body_road(self):
        body = {"InstanceName": "b1", "ImageId": "img-1", "HvxSpec": "hvx.c6.large", "WorkspaceId": "ws-1",
                "Unknown": {"Kept": 1}}
        got = self.ok_json("create", "--body-json", json.dumps(body), "--region", "zn-east-1",
                           VOK_WORKSPACE_ID="ws-9")
        self.assertRegex(got["instance_id"], r"^nbk-\d+$")
        self.assertEqual(self.sent_bodies()[-1][1], dict(body, WorkspaceId="ws-9"))
        self.n("create", "--body-json", json.dumps(body), "--workspace-id", "ws-7", VOK_WORKSPACE_ID="ws-9")
        self.assertEqual(self.sent_bodies()[-1][1]["WorkspaceId"], "ws-7")
        with open(os.path.join(self.tmp, "b.yaml"), "w") as f:
            f.write("InstanceName: y1\nImageId: img-1\nHvxSpec: hvx.c6.large\n")
        self.ok_json("create", "--body-json", "@b.yaml", "--override", "InstanceName=y2")
        self.assertEqual(self.sent_bodies()[-1][1],
                         {"InstanceName": "y2", "ImageId": "img-1", "HvxSpec": "hvx.c6.large"})
        r = self.n("create", "--body-json", "@-", "-o", "json", stdin=json.dumps(body))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.sent_bodies()[-1][1], body)

    def test_body_road_refuses_text_a_reader_would_change(self):
        rest = b', "ImageId": "img-1", "HvxSpec": "hvx.c6.large"}'
        faults = [(b'{"InstanceName": "a\xff"' + rest, "double-quoted scalar is malformed UTF8 at offset 19"),
                  (b'{"InstanceName": "a\xc0\xaf"' + rest, "double-quoted scalar is malformed UTF8 at offset 19"),
                  (b'{"InstanceName": "a\\ud800"' + rest,
                   "double-quoted scalar has invalid UTF8 escape at offset 19"),
                  (b'{"InstanceName": "a\\udc00"' + rest,
                   "double-quoted scalar has invalid UTF8 escape at offset 19")]
        path = os.path.join(self.tmp, "b.json")
        for body, fault in faults:
            with open(path, "wb") as f:
                f.write(body)
            roads = [
                (["create", "--body-json", os.fsdecode(body), "--dry-run"], None, "--body-json"),
                (["create", "--body-json", "@b.json"], None, "--body-json b.json"),
                (["create", "--body-json", "@-"], body, "--body-json stdin"),
                (["update", "nbk-1001", "--body-json", "@-"], body, "--body-json stdin"),
            ]
            for args, stdin, label in roads:
                with self.subTest(body=body, args=args):
                    r = self.n(*args, stdin=stdin)
                    self.assertEqual((r.code, r.out, r.err), (2, "", "Error: %s: %s\n" % (label, fault)))
        # The YAML road says the same of the same fault.
        with open(os.path.join(self.tmp, "b.yaml"), "wb") as f:
            f.write(b'InstanceName: "a\xff"\nImageId: img-1\nHvxSpec: hvx.c6.large\n')
        r = self.n("create", "--body-json", "@b.yaml")
        self.assertEqual((r.code, r.err), (2, "Error: --body-json b.yaml: yaml: line 1, column 16: double-quoted "
                                              "scalar is malformed UTF8\n"), r)
        self.assertEqual(self.requests(), [])
        # A pair of escapes is one character, planned as such.
        r = self.n("create", "--body-json", '{"InstanceName": "a\\ud83d\\ude00"}', "--dry-run")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["plan"]["target"], "a\U0001F600")

    def test_dry_runs_send_nothing(self):
        r = self.n("create", *BASE, "--dry-run", "--idle-timeout", "30", "-o", "yaml")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"dry_run": True, "plan": {
            "action": "create", "target": "n1", "api": "CreateInstance",
            "detail": {"body": {"HvxSpec": "hvx.c6.large", "ImageId": "img-1", "InstanceName": "n1"}}}})
        r = self.n("create", "--body-json", '{"InstanceName":5,"X":[]}', "--dry-run", "--workspace-id", "ws-2")
        self.assertEqual(json.loads(r.out)["plan"],
                         {"action": "create", "api": "CreateInstance",
                          "detail": {"body": {"InstanceName": 5, "WorkspaceId": "ws-2", "X": []}}})
        self.assertEqual(self.requests(), [])

    def test_idle_culler(self):
        got = self.ok_json("create", *BASE, "--idle-timeout", "30")
        sent = self.sent_bodies()
        self.assertEqual([a for a, _ in sent], ["CreateInstance", "CreateIdleInstanceCuller"])
        self.assertEqual(sent[1][1], {"CpuPercentThreshold": 90, "GpuPercentThreshold": 0,
                                      "MaxIdleTimeInMinutes": 30})
        self.assertIn(got["instance_id"], self.requests()[1]["path"])
        self.ok_json("create", *BASE, "--idle-timeout", "0")
        self.assertEqual(len(self.requests()), 3)

        self.settings({"errors": {"CreateIdleInstanceCuller": "server"}})
        r = self.n("create", *BASE, "--idle-timeout", "5", "-o", "json")
        self.assertEqual(r.code, 4, r)
        out = json.loads(r.out)
        self.assertEqual(list(out), ["instance_id", "warning"])
        self.assertTrue(out["warning"].startswith("instance created, but idle-timeout setup failed: "), out)

    def test_answer_without_an_id(self):
        self.script("POST /api/v2/instances", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                               "body": "{}"})
        r = self.n("create", *BASE, "--idle-timeout", "5")
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("InstanceId", r.err)
        self.assertEqual(self.actions(), ["CreateInstance"])

    def test_answer_without_an_id_says_how_to_find_the_instance(self):
        # The instance most likely exists: a retry would make a second one.
        message = "Error: the service created an instance but answered without its InstanceId\n"
        found = ("Hint: The instance was probably created: find it with vok nbk instance list{} before creating it "
                 "again.\n")
        cases = [
            (["create", *BASE], found.format(" --name 'n1'")),
            (["create", "--name", "my nb's", "--image", "img-1", "--hvx-spec", "hvx.c6.large"],
             found.format(" --name 'my nb'\\''s'")),
            (["create", "--body-json", json.dumps({"InstanceName": "n2", "ImageId": "img-1"})],
             found.format(" --name 'n2'")),
            (["create", "--body-json", json.dumps({"ImageId": "img-1"})], found.format("")),
        ]
        for args, hint in cases:
            with self.subTest(args=args):
                self.script("POST /api/v2/instances",
                            {"status": 200, "headers": [["Content-Type", "application/json"]], "body": "{}"})
                r = self.n(*args)
                self.assertEqual((r.code, r.out, r.err), (4, "", message + hint))

    def test_create_wait_stop_start_delete(self):
        iid = self.ok_json("create", *BASE)["instance_id"]
        self.assertEqual(self.ok_json("wait", iid, "--for", "Running", "--interval", "0")["status"], "Running")
        self.assertEqual(self.actions().count("GetInstance"), 3)  # Creating, Starting, Running
        self.ok_json("stop", iid)
        self.ok_json("wait", iid, "--for", "Stopped", "--interval", "0")
        self.ok_json("start", iid)
        self.ok_json("wait", iid, "--for", "Running", "--interval", "0")
        self.assertEqual(self.n("delete", iid).code, 5)
        self.ok_json("delete", iid, "--yes")
        self.assertEqual(self.ok_json("wait", iid, "--for", "Deleted", "--interval", "0")["status"], "Deleted")
