"""The instance configuration file end to end: `render` checks a file without
the service, `save` writes a live instance as one, and `apply` creates or
reconciles an instance from one. The rich instance of
testdata/nbk_rich_instance.json drives the goldens and both round trips."""

import base64
import json
import os
import stat

import nbk_fixture

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "testdata")

VALID = {"InstanceName": "n", "ImageId": "img-1", "HvxSpec": "hvx.c6.large"}


def answer(body):
    return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": json.dumps(body)}


def read(name):
    with open(os.path.join(DATA, name)) as f:
        return f.read()


def slurp(path):
    with open(path) as f:
        return f.read()


def rich():
    return json.loads(read("nbk_rich_instance.json"))


def row(name, iid, **extra):
    r = {"InstanceName": name, "Status": "Running", "WorkspaceId": "ws-1001"}
    if iid is not None:
        r["InstanceId"] = iid
    r.update(extra)
    return r


def page(rows, total):
    return answer({"RequestId": "req-list", "TotalCount": total, "Instances": rows})


class DeclarativeTestCase(nbk_fixture.NbkTestCase):
    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def sent(self, action):
        """The JSON bodies of the requests of `action`, in order."""
        return [json.loads(base64.b64decode(r["body_b64"])) for r in self.requests() if r["action"] == action]

    def script_rich(self, times):
        self.script("GET /api/v2/instances/nbk-rich", dict(answer(rich()), times=times))


class RenderTest(DeclarativeTestCase):
    def render(self, *args, stdin=None):
        # No keys, no endpoint: render needs neither.
        return self.vok("nbk", "instance", "render", *args, stdin=stdin)

    def test_valid_file_in_every_form(self):
        path = self.write("i.yaml", "instanceName: web\nImageId: img-1\nHvxSpec: h\nInstanceId: nbk-1\n")
        r = self.render("-f", path, "-o", "json")
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(r.out, json.dumps({
            "valid": True, "instance_name": "web", "fields": ["HvxSpec", "ImageId", "InstanceId", "instanceName"],
            "unknown_fields": [], "missing_fields": [], "dropped_fields": [],
            "loose_spelling": ["instanceName -> InstanceName"]}, indent=2) + "\n")
        self.assertEqual(self.render("-f", path, "-o", "table").out, r.out)
        y = self.render("-f", path, "-o", "yaml").out
        self.assertTrue(y.startswith("valid: true\ninstance_name: web\nfields:\n"), y)
        self.assertLess(y.index("missing_fields"), y.index("dropped_fields"))
        self.assertEqual(self.render("-f", path, "-o", "quiet").out, "web\n")
        # The edits act on the file before the checks.
        r = self.render("-f", path, "--override-unset", "HvxSpec", "-o", "json")
        self.assertEqual(r.code, 2, r)
        self.assertEqual(json.loads(r.out)["missing_fields"], ["HvxSpec or ResourceId"])
        self.assertEqual(self.requests(), [])

    def test_unusable_file_prints_report_then_fails(self):
        # The table form prints a record as JSON too.
        r = self.render("-f", "-", stdin=json.dumps({"instance_name": "a", "ImageId": "i", "HvxSpec": "h", "Foo": 1}))
        self.assertEqual(r.code, 2, r)
        report = json.loads(r.out)
        self.assertEqual((report["valid"], report["unknown_fields"], report["dropped_fields"]),
                         (False, ["Foo", "instance_name"], ["instance_name -> InstanceName"]))
        self.assertIn("the config is not usable: missing InstanceName; silently dropped, the separator is the "
                      "problem: instance_name -> InstanceName; unknown fields: Foo\n", r.err)
        self.assertFalse(r.err.rstrip().endswith("."), r.err)

    def test_reading_errors(self):
        cases = [
            (["-f", "  "], None, "-f/--file is required"),
            ([], None, "-f/--file is required"),
            (["-f", "-"], "{}", "- is empty"),
            (["-f", "@-"], "[1, 2]", "could not parse @- as JSON or YAML: "),
            (["-f", "-"], '{"InstanceName": "a", "InstanceName": "b"}',
             'could not parse - as JSON or YAML: the mapping key "InstanceName" is given twice'),
        ]
        for args, stdin, message in cases:
            with self.subTest(args=args, stdin=stdin):
                r = self.render(*args, stdin=stdin)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(message, r.err)
        r = self.render("-f", os.path.join(self.tmp, "missing.yaml"))
        self.assertEqual((r.code, r.out), (2, ""), r)
        self.assertIn("missing.yaml", r.err)
        r = self.render("extra", "-f", "-", stdin="{}")
        self.assertEqual(r.code, 2, r)
        self.assertIn("arg(s)", r.err)


class SaveTest(DeclarativeTestCase):
    def test_goldens_of_the_rich_instance(self):
        self.script_rich(2)
        r = self.n("save", "nbk-rich")
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(r.out, read("nbk_rich_save.yaml"))
        r = self.n("save", "nbk-rich", "--format", "json")
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(r.out, read("nbk_rich_save.json"))
        for secret in ("STS.AKID", "tok-1", "dXNlcjpwYXNz", "u-42", "2222", "ConnectInfo", "Status", "Ip"):
            self.assertNotIn(secret, r.out)

    def test_formats_header_and_refusals(self):
        r = self.vok("nbk", "instance", "save", "nbk-1002", "--format", " YAML ",
                     env=self.keys_env(VOK_ENDPOINT_NBK=self.host))
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.out.startswith("# Saved from nbk-1002 by `vok nbk instance save`.\n#\n"), r.out)
        self.assertNotIn("Left out", r.out)
        cases = [
            (["save", "nbk-1002", "--format", "xml"], "--format must be yaml or json", 2),
            (["save"], "no instance specified", 2),
            (["save", "a", "b"], "accepts at most 1 arg(s), received 2", 2),
        ]
        for args, message, code in cases:
            with self.subTest(args=args):
                control_before = len(self.requests())
                r = self.n(*args)
                self.assertEqual((r.code, r.out), (code, ""), r)
                self.assertIn(message, r.err)
                self.assertEqual(len(self.requests()), control_before)
        r = self.n("save", "nbk-404")
        self.assertEqual(r.code, 1, r)
        self.settings({"answers": "null"})
        r = self.n("save", "nbk-1002")
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("cannot read null into record GetInstanceResponseBody", r.err)

    def test_out_file_modes_and_force(self):
        path = os.path.join(self.tmp, "saved.yaml")
        got = self.ok_json("save", "nbk-1002", "--out", path)
        self.assertEqual(got, {"action": "saved", "file": path, "instance_id": "nbk-1002"})
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        first = slurp(path)
        self.assertIn("InstanceName: beta\n", first)
        # Refused before any request, and the file stays.
        before = len(self.requests())
        r = self.n("save", "nbk-1001", "--out", path)
        self.assertEqual((r.code, r.out), (2, ""), r)
        self.assertIn(path + " already exists; pass --force to overwrite it", r.err)
        self.assertEqual(len(self.requests()), before)
        self.assertEqual(slurp(path), first)
        os.chmod(path, 0o644)
        r = self.n("save", "nbk-1001", "--out", path, "--force", "-o", "quiet")
        self.assertEqual((r.code, r.out), (0, path + "\n"), r)
        self.assertIn("InstanceName: alpha\n", slurp(path))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o644)
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(["saved.yaml", "home", "config"]))

    def test_out_through_a_link_writes_the_file_it_leads_to(self):
        """A file linked from elsewhere (a repository) is the one saved, in its
        own folder, and the link stays; a link someone else could have put in
        a folder others may write is refused before any request; a hard link
        keeps the old content under its other name."""
        repo = os.path.join(self.tmp, "repo")
        os.mkdir(repo)
        target = os.path.join(repo, "instance.yaml")
        link = os.path.join(self.tmp, "link.yaml")
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        planted = os.path.join(shared, "link.yaml")
        root = os.geteuid() == 0
        cases = [  # (name, the --out path, the link's owner, refused)
            ("own link", link, None, False),
            ("own link in a shared folder", planted, None, False),
        ]
        if root:
            cases += [("another user's link in the user's own folder", link, 65534, False),
                      ("another user's link in a shared folder", planted, 65534, True)]
        for name, out, owner, refused in cases:
            with self.subTest(name):
                for p in (link, planted):
                    if os.path.lexists(p):
                        os.remove(p)
                with open(target, "w") as f:
                    f.write("old\n")
                os.chmod(target, 0o640)
                os.symlink(target, out)
                if owner is not None:
                    os.lchown(out, owner, owner)
                before = len(self.requests())
                r = self.n("save", "nbk-1001", "--out", out, "--force", "-o", "quiet")
                if refused:
                    self.assertEqual((r.code, r.out), (4, ""), r)
                    self.assertIn(f"refusing to write through the symbolic link {out} of another user "
                                  f"(uid {owner}): anyone who may write {shared} could have put it there", r.err)
                    self.assertEqual(len(self.requests()), before)
                    self.assertEqual(slurp(target), "old\n")
                    continue
                self.assertEqual((r.code, r.out), (0, out + "\n"), r)
                self.assertTrue(os.path.islink(out))
                self.assertEqual(os.readlink(out), target)
                self.assertIn("InstanceName: alpha\n", slurp(target))
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
                self.assertEqual(sorted(os.listdir(repo)), ["instance.yaml"])
        # Without --force, a link to an existing file is an existing file.
        if not os.path.lexists(link):
            os.symlink(target, link)
        r = self.n("save", "nbk-1001", "--out", link)
        self.assertEqual(r.code, 2, r)
        self.assertIn(link + " already exists; pass --force to overwrite it", r.err)
        # A hard link is another name of the old file: it keeps the old bytes.
        os.remove(link)
        with open(target, "w") as f:
            f.write("old\n")
        hard = os.path.join(self.tmp, "hard.yaml")
        os.link(target, hard)
        r = self.n("save", "nbk-1001", "--out", target, "--force", "-o", "quiet")
        self.assertEqual(r.code, 0, r)
        self.assertIn("InstanceName: alpha\n", slurp(target))
        self.assertEqual(slurp(hard), "old\n")


class RoundTripTest(DeclarativeTestCase):
    def test_save_render_and_apply_round_trip(self):
        self.script_rich(3)
        saved = self.n("save", "nbk-rich")
        self.assertEqual(saved.code, 0, saved)
        r = self.vok("nbk", "instance", "render", "-f", "-", "-o", "json", stdin=saved.out)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out)["valid"], True)
        # The name lookup finds it; nothing differs, so nothing is sent.
        self.script("GET /api/v2/instances", page([row("rich", "nbk-rich")], 1))
        r = self.n("apply", "-f", "-", "-o", "json", stdin=saved.out)
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(json.loads(r.out), {"action": "unchanged", "instance_id": "nbk-rich"})
        self.script_rich(2)
        json_saved = self.n("save", "nbk-rich", "--format", "json").out
        r = self.n("apply", "-f", "-", "--instance-id", "nbk-rich", "-o", "json", stdin=json_saved)
        self.assertEqual(json.loads(r.out), {"action": "unchanged", "instance_id": "nbk-rich"}, r)
        self.assertNotIn("UpdateInstance", self.actions())
        self.assertNotIn("CreateInstance", self.actions())

    def test_store_instances_round_trip(self):
        for iid in ("nbk-1001", "nbk-1005"):
            with self.subTest(iid=iid):
                saved = self.n("save", iid)
                r = self.n("apply", "-f", "-", "-o", "json", stdin=saved.out)
                self.assertEqual((r.code, r.err), (0, ""), r)
                self.assertEqual(json.loads(r.out)["action"], "unchanged")
        self.assertNotIn("UpdateInstance", self.actions())


class ApplyLookupTest(DeclarativeTestCase):
    def test_every_page_is_searched(self):
        near = [row("rich-%d" % i, "nbk-n%d" % i) for i in range(100)]
        self.script("GET /api/v2/instances", page(near, 150),
                    page([row("rich-x", "nbk-x"), row("rich", "nbk-rich")] + near[:48], 150))
        self.script_rich(1)
        conf = dict(json.loads(read("nbk_rich_save.json")), Priority=3)
        r = self.n("apply", "-f", "-", "--dry-run", stdin=json.dumps(conf))
        self.assertEqual(r.code, 0, r)
        plan = json.loads(r.out)["plan"]
        self.assertEqual((plan["action"], plan["target"], plan["detail"]),
                         ("update", "nbk-rich", {"body": {"Priority": 3}, "changing": ["Priority"]}))
        lists = [self.query_of(q) for q in self.requests() if q["action"] == "ListInstances"]
        self.assertEqual([(q["PageNumber"], q["PageSize"], q["InstanceName"], q["ResourceId"], q["WorkspaceId"])
                          for q in lists], [("1", "100", "rich", "ALL", "ws-1001"),
                                            ("2", "100", "rich", "ALL", "ws-1001")])

    def test_ambiguous_and_idless_matches(self):
        self.script("GET /api/v2/instances", page([row("n", "nbk-9"), row("nx", "nbk-1"), row("n", "nbk-10")], 3))
        r = self.n("apply", "-f", "-", stdin=json.dumps(VALID))
        self.assertEqual((r.code, r.out), (2, ""), r)
        self.assertIn('"n" matches 2 instances (nbk-10, nbk-9); apply cannot tell which one the file means. '
                      "Pass --instance-id, or add InstanceId to the file\n", r.err)
        self.assertEqual(self.actions(), ["ListInstances"])
        # An exact match without an id is no instance: apply would create.
        self.script("GET /api/v2/instances", page([row("n", None)], 1))
        r = self.n("apply", "-f", "-", stdin=json.dumps(VALID))
        self.assertEqual(r.code, 5, r)
        self.assertEqual(json.loads(r.out)["plan"]["action"], "create")

    def test_ids_skip_the_lookup(self):
        conf = dict(VALID, InstanceName="beta", ImageId="img-2", HvxSpec="hvx.c6.xlarge", WorkspaceId="ws-1002",
                    Accessibility="PUBLIC", InstanceId="nbk-404")
        r = self.n("apply", "-f", "-", "--instance-id", "nbk-1002", "-o", "json", stdin=json.dumps(conf))
        self.assertEqual(json.loads(r.out), {"action": "unchanged", "instance_id": "nbk-1002"}, r)
        r = self.n("apply", "-f", "-", "-o", "json", stdin=json.dumps(dict(conf, InstanceId="nbk-1002",
                                                                             Priority=3)))
        self.assertEqual(json.loads(r.out), {"action": "updated", "changed": ["Priority"],
                                             "instance_id": "nbk-1002"}, r)
        self.assertEqual(self.sent("UpdateInstance"), [{"Priority": 3}])
        self.assertNotIn("ListInstances", self.actions())
        r = self.n("apply", "-f", "-", stdin=json.dumps(conf))
        self.assertEqual(r.code, 1, r)
        self.assertIn("nbk-404", self.requests()[-1]["path"])
        self.settings({"answers": "null"})
        r = self.n("apply", "-f", "-", "--instance-id", "nbk-1002", stdin=json.dumps(conf))
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("cannot read null into record GetInstanceResponseBody", r.err)

    def test_lookup_stops_at_the_total_and_gives_up_after_100_pages(self):
        full = [row("n-%d" % i, "nbk-%d" % i) for i in range(100)]
        self.script("GET /api/v2/instances", page(full, 100))
        r = self.n("apply", "-f", "-", stdin=json.dumps(VALID))
        self.assertEqual(r.code, 5, r)
        self.assertEqual(self.actions(), ["ListInstances"])
        # Full pages and no total: the lookup never learns where the end is.
        self.script("GET /api/v2/instances", dict(answer({"Instances": full}), times=101))
        r = self.n("apply", "-f", "-", stdin=json.dumps(VALID))
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("gave up after 100 pages", r.err)
        self.assertEqual(self.actions().count("ListInstances"), 101)


class ApplyCreateTest(DeclarativeTestCase):
    def test_create_asks_then_creates(self):
        conf = dict(VALID, InstanceName="alp", Priority=5.0, WorkspaceId="ws-1001")
        r = self.n("apply", "-f", "-", stdin=json.dumps(conf))
        self.assertEqual(r.code, 5, r)
        self.assertEqual(json.loads(r.out)["plan"], {"action": "create", "target": "alp", "api": "CreateInstance",
                                                     "detail": {"body": conf}})
        self.assertEqual(self.actions(), ["ListInstances"])
        r = self.n("apply", "-f", "-", "--prune", "--dry-run", stdin=json.dumps(conf))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "[info] --prune has no effect when the instance does not exist yet\n")
        self.assertEqual(json.loads(r.out)["dry_run"], True)
        self.assertNotIn("CreateInstance", self.actions())
        got = self.ok_json("apply", "-f", "-", "-y", stdin=json.dumps(conf))
        self.assertEqual(got["action"], "created")
        self.assertEqual(self.sent("CreateInstance"), [dict(conf, Priority=5)])
        self.assertEqual(self.ok_json("get", got["instance_id"])["instance_name"], "alp")

    def test_invalid_files_print_nothing(self):
        cases = [
            (dict(VALID, Priority="high"), "the config is not a valid create request: "),
            ({"instance_name": "n", "ImageId": "i", "HvxSpec": "h"}, "the config is not usable: missing InstanceName"),
        ]
        for conf, message in cases:
            with self.subTest(conf=conf):
                r = self.n("apply", "-f", "-", "-y", stdin=json.dumps(conf))
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn(message, r.err)
        self.assertNotIn("CreateInstance", self.actions())


class ApplyUpdateTest(DeclarativeTestCase):
    def live(self, iid):
        r = self.n("save", iid, "--format", "json")
        self.assertEqual(r.code, 0, r)
        conf = json.loads(r.out)
        conf["InstanceId"] = iid
        return conf

    def apply(self, conf, *args):
        return self.n("apply", "-f", "-", *args, stdin=json.dumps(conf))

    def test_changes_are_sent_alone(self):
        conf = self.live("nbk-1005")
        conf["Priority"] = 7
        r = self.apply(conf, "-o", "json")
        self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(json.loads(r.out), {"action": "updated", "changed": ["Priority"], "instance_id": "nbk-1005"})
        self.assertEqual(self.sent("UpdateInstance"), [{"Priority": 7}])
        self.assertEqual(self.live("nbk-1005")["Priority"], 7)

    def test_removals_need_prune_and_confirmation(self):
        conf = self.live("nbk-1001")
        del conf["Datasets"]
        r = self.apply(conf)
        self.assertEqual((r.code, r.out), (2, ""), r)
        self.assertIn("the file no longer mentions settings the instance has, and an update cannot drop them by "
                      "omission:\n  Datasets                 [{\"DatasetId\":\"ds-1\",\"MountPath\":\"/mnt/data/\"}]\n"
                      "Add them back to keep them, or re-run with --prune to remove them\n", r.err)
        r = self.apply(conf, "--prune", "--dry-run")
        self.assertEqual(json.loads(r.out)["plan"]["detail"], {"body": {"DisassociateDatasets": True},
                                                               "changing": [], "removing": ["Datasets"]})
        r = self.apply(conf, "--prune")
        self.assertEqual(r.code, 5, r)
        self.assertEqual(json.loads(r.out)["plan"]["action"], "update")
        self.assertEqual(self.sent("UpdateInstance"), [])
        r = self.apply(conf, "--prune", "-y", "-o", "json")
        self.assertEqual(json.loads(r.out), {"action": "updated", "changed": [], "instance_id": "nbk-1001",
                                             "removed": ["Datasets"]}, r)
        self.assertEqual(self.sent("UpdateInstance"), [{"DisassociateDatasets": True}])
        self.assertNotIn("Datasets", self.live("nbk-1001"))

    def test_fixed_settings_are_refused_first(self):
        conf = self.live("nbk-1001")
        conf["WorkspaceId"] = "ws-2"
        conf["DockerConfig"] = {"Enable": True}
        conf["Priority"] = 9
        del conf["Datasets"]
        for args in ([], ["--dry-run"], ["--prune", "-y"]):
            with self.subTest(args=args):
                r = self.apply(conf, *args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertIn("the instance exists and the file changes settings the API cannot update:\n"
                              "  DockerConfig             (not set) -> {\"Enable\":true}\n"
                              "  WorkspaceId              \"ws-1001\" -> \"ws-2\"\n"
                              "These are fixed at creation. Delete and recreate the instance, or revert them in "
                              "the file\n", r.err)
        self.assertEqual(self.sent("UpdateInstance"), [])

    def test_reported_only_and_loose_keys(self):
        conf = self.live("nbk-1005")
        del conf["Priority"]
        del conf["WorkspaceId"]
        r = self.apply(conf, "-o", "json")
        self.assertEqual(json.loads(r.out), {"action": "unchanged", "instance_id": "nbk-1005",
                                             "reported_only": ["Priority", "WorkspaceId"]}, r)
        conf = self.live("nbk-1001")
        conf["Labels"] = [{"Key": "team", "Value": "other"}]
        conf["Accessibility"] = "PUBLIC"
        r = self.apply(conf, "-o", "json")
        self.assertEqual(json.loads(r.out), {"action": "updated", "changed": ["Accessibility"],
                                             "instance_id": "nbk-1001", "reported_only": ["Labels"]}, r)
        self.assertEqual(self.sent("UpdateInstance"), [{"Accessibility": "PUBLIC"}])
        # A key in another case is compared and sent as the field it reaches.
        conf = self.live("nbk-1005")
        conf["priority"] = 8
        del conf["Priority"]
        r = self.apply(conf, "-o", "json")
        self.assertEqual(json.loads(r.out), {"action": "updated", "changed": ["Priority"],
                                             "instance_id": "nbk-1005"}, r)
        self.assertEqual(self.sent("UpdateInstance")[-1], {"Priority": 8})
        self.assertEqual(self.live("nbk-1005")["Priority"], 8)

    def test_loose_keys_act_on_their_fields(self):
        """Each key spelt in another case is the field it resolves to, for the
        removal, fixed-setting and change tables alike; render still reports
        the spelling."""
        def fixed(key, have, want):
            return ("the instance exists and the file changes settings the API cannot update:\n  %-24s %s -> %s\n"
                    "These are fixed at creation. Delete and recreate the instance, or revert them in the file\n"
                    % (key, have, want))

        unchanged = (0, {"action": "unchanged", "instance_id": "nbk-1001"}, [])
        d2 = [{"DatasetId": "ds-2", "MountPath": "/mnt/d2/"}]
        changed = (0, {"action": "updated", "changed": ["Datasets"], "instance_id": "nbk-1001"}, [{"Datasets": d2}])
        plan = {"body": {"Datasets": d2}, "changing": ["Datasets"]}
        cases = [
            # (field, spelling, value or None for the live one, [plain, with --prune -y, --dry-run])
            ("Datasets", "datasets", None, [unchanged, unchanged, unchanged]),
            ("Datasets", "DATASETS", d2, [changed, changed, (0, plan, [])]),
            ("EnvironmentVariables", "environmentVariables", None, [unchanged, unchanged, unchanged]),
            ("UserVpc", "uservpc", None, [unchanged, unchanged, unchanged]),
            ("Accessibility", "accessibility", "PUBLIC",
             [(0, {"action": "updated", "changed": ["Accessibility"], "instance_id": "nbk-1001"},
               [{"Accessibility": "PUBLIC"}])] * 2 +
             [(0, {"body": {"Accessibility": "PUBLIC"}, "changing": ["Accessibility"]}, [])]),
            ("WorkspaceId", "workspaceid", "ws-OTHER",
             [(2, fixed("WorkspaceId", '"ws-1001"', '"ws-OTHER"'), [])] * 3),
            ("Tag", "tag", [{"Key": "env", "Value": "prod"}],
             [(2, fixed("Tag", "(not set)", '[{"Key":"env","Value":"prod"}]'), [])] * 3),
            ("DockerConfig", "dockerconfig", {"Enable": True},
             [(2, fixed("DockerConfig", "(not set)", '{"Enable":true}'), [])] * 3),
            ("Labels", "labels", [{"Key": "team", "Value": "other"}],
             [(0, {"action": "unchanged", "instance_id": "nbk-1001", "reported_only": ["Labels"]}, [])] * 3),
        ]
        live = self.live("nbk-1001")
        for field, spelling, value, outcomes in cases:
            conf = dict(live)
            old = conf.pop(field, None)
            conf[spelling] = old if value is None else value
            r = self.vok("nbk", "instance", "render", "-f", "-", "-o", "json", stdin=json.dumps(conf))
            self.assertEqual(json.loads(r.out)["loose_spelling"], ["%s -> %s" % (spelling, field)], r)
            for args, (code, want, bodies) in zip(([], ["--prune", "-y"], ["--dry-run"]), outcomes):
                with self.subTest(spelling=spelling, args=args):
                    before = len(self.sent("UpdateInstance"))
                    r = self.apply(conf, *args, *(["-o", "json"] if code == 0 else []))
                    self.assertEqual(r.code, code, r)
                    if code == 0 and "--dry-run" in args and "body" in want:
                        self.assertEqual(json.loads(r.out)["plan"]["detail"], want)
                    elif code == 0:
                        self.assertEqual((json.loads(r.out), r.err), (want, ""))
                    else:
                        self.assertEqual((r.out, r.err), ("", "Error: " + want))
                    self.assertEqual(self.sent("UpdateInstance")[before:], bodies)
                    if bodies:
                        # Put the instance back for the next run.
                        self.apply(dict(live), "--prune", "-y")
                        self.assertEqual(self.live("nbk-1001"), live)
        # An exact key wins over a loose spelling of it, as render has it.
        before = len(self.sent("UpdateInstance"))
        r = self.apply(dict(live, datasets=d2), "--prune", "-y", "-o", "json")
        self.assertEqual(json.loads(r.out), unchanged[1], r)
        self.assertEqual(len(self.sent("UpdateInstance")), before)

    def test_loose_instance_id_names_the_instance(self):
        conf = dict(self.live("nbk-1005"), Priority=6)
        conf["instanceid"] = conf.pop("InstanceId")
        r = self.apply(conf, "-o", "json")
        self.assertEqual(json.loads(r.out), {"action": "updated", "changed": ["Priority"],
                                             "instance_id": "nbk-1005"}, r)
        self.assertEqual(self.sent("UpdateInstance"), [{"Priority": 6}])
        self.assertNotIn("ListInstances", self.actions())

    def test_null_sections_count_as_left_out(self):
        """A key whose value is null is the key left out, whatever its
        spelling: a section the instance has needs --prune to go, and
        nothing is reported as changed that the update does not carry."""
        def removal(key, have):
            return ("Error: the file no longer mentions settings the instance has, and an update cannot drop them "
                    "by omission:\n  %-24s %s\nAdd them back to keep them, or re-run with --prune to remove them\n"
                    % (key, have))

        datasets = '[{"DatasetId":"ds-1","MountPath":"/mnt/data/"}]'
        cases = [
            # (field, spelling, [(code, output, bodies) without --prune, with --prune -y])
            ("Datasets", "Datasets", [(2, removal("Datasets", datasets), []),
                                      (0, {"action": "updated", "changed": [], "instance_id": "nbk-1001",
                                           "removed": ["Datasets"]}, [{"DisassociateDatasets": True}])]),
            ("Datasets", "datasets", [(2, removal("Datasets", datasets), []),
                                      (0, {"action": "updated", "changed": [], "instance_id": "nbk-1001",
                                           "removed": ["Datasets"]}, [{"DisassociateDatasets": True}])]),
            ("EnvironmentVariables", "environmentvariables",
             [(2, removal("EnvironmentVariables", '{"LANG":"C.UTF-8"}'), []),
              (0, {"action": "updated", "changed": [], "instance_id": "nbk-1001",
                   "removed": ["EnvironmentVariables"]}, [{"DisassociateEnvironmentVariables": True}])]),
            # No removal exists, or nothing is there to remove.
            ("Accessibility", "Accessibility",
             [(0, {"action": "unchanged", "instance_id": "nbk-1001", "reported_only": ["Accessibility"]}, [])] * 2),
            ("WorkspaceId", "workspaceid",
             [(0, {"action": "unchanged", "instance_id": "nbk-1001", "reported_only": ["WorkspaceId"]}, [])] * 2),
            ("Driver", "Driver", [(0, {"action": "unchanged", "instance_id": "nbk-1001"}, [])] * 2),
        ]
        live = self.live("nbk-1001")
        for field, spelling, outcomes in cases:
            conf = dict(live)
            conf.pop(field, None)
            omitted = dict(conf)
            conf[spelling] = None
            # render reads it as the key left out, and lists the key as written.
            got = json.loads(self.vok("nbk", "instance", "render", "-f", "-", stdin=json.dumps(conf)).out)
            want = json.loads(self.vok("nbk", "instance", "render", "-f", "-", stdin=json.dumps(omitted)).out)
            want["fields"] = sorted(want["fields"] + [spelling])
            if spelling != field:
                want["loose_spelling"] = ["%s -> %s" % (spelling, field)]
            self.assertEqual(got, want)
            for args, (code, out, bodies) in zip(([], ["--prune", "-y"]), outcomes):
                with self.subTest(spelling=spelling, args=args):
                    before = len(self.sent("UpdateInstance"))
                    r = self.apply(conf, *args, *(["-o", "json"] if code == 0 else []))
                    self.assertEqual(r.code, code, r)
                    if code == 0:
                        self.assertEqual((json.loads(r.out), r.err), (out, ""))
                    else:
                        self.assertEqual((r.out, r.err), ("", out))
                    self.assertEqual(self.sent("UpdateInstance")[before:], bodies)
                    if bodies:
                        self.apply(dict(live), "--prune", "-y")
                        self.assertEqual(self.live("nbk-1001"), live)

    def test_render_and_apply_agree_on_nested_keys(self):
        """Keys of the records inside the file are checked as the top-level
        ones are: render and apply refuse the same files with the same words,
        and what they accept is sent under the fields the keys reach."""
        live = self.live("nbk-1001")
        fwd = live["UserVpc"]["ForwardInfos"]
        unchanged = ({"action": "unchanged", "instance_id": "nbk-1001"}, [])
        gone = object()
        cases = [
            # (name, the file's changes to the live one, problem or None, (apply's result, bodies sent))
            ("misspelled", {"Datasets": [{"DatasetId": "ds-1", "MountPth": "/mnt/data/"}]},
             "unknown fields: Datasets[0].MountPth", None),
            ("separator", {"Datasets": [{"DatasetId": "ds-1", "Mount_Path": "/mnt/data/"}]},
             "silently dropped, the separator is the problem: Datasets[0].Mount_Path -> Datasets[0].MountPath",
             None),
            ("loose", {"Datasets": gone, "datasets": [{"datasetid": "ds-1", "mountpath": "/mnt/data/"}]}, None,
             unchanged),
            ("exact and loose", {"Datasets": [{"datasetid": "ds-9", "DatasetId": "ds-1", "mountpath": "/mnt/x/",
                                               "MOUNTPATH": "/mnt/data/"}]}, None, unchanged),
            ("in a record in a list", {"UserVpc": dict(live["UserVpc"], ForwardInfos=[
                fwd[0], {("Nmae" if k == "Name" else k): v for k, v in fwd[1].items()}])},
             "unknown fields: UserVpc.ForwardInfos[1].Nmae", None),
            ("loose and changed", {"Datasets": [{"datasetid": "ds-2", "mountPath": "/mnt/d2/"}]}, None,
             ({"action": "updated", "changed": ["Datasets"], "instance_id": "nbk-1001"},
              [{"Datasets": [{"DatasetId": "ds-2", "MountPath": "/mnt/d2/"}]}])),
            ("correct", {}, None, unchanged),
        ]
        for name, edits, problem, outcome in cases:
            conf = dict(live)
            for key, value in edits.items():
                if value is gone:
                    del conf[key]
                else:
                    conf[key] = value
            render = self.vok("nbk", "instance", "render", "-f", "-", stdin=json.dumps(conf))
            for args in ([], ["--prune", "-y"], ["--dry-run"]):
                with self.subTest(name, args=args):
                    self.assertEqual(json.loads(render.out)["valid"], problem is None, render)
                    before, sent_before = len(self.requests()), len(self.sent("UpdateInstance"))
                    r = self.apply(conf, *args, *(["-o", "json"] if problem is None else []))
                    if problem is not None:
                        message = "Error: the config is not usable: %s\n" % problem
                        self.assertEqual((render.code, render.err), (2, message))
                        self.assertEqual((r.code, r.out, r.err), (2, "", message))
                        self.assertEqual(len(self.requests()), before)
                        continue
                    result, bodies = outcome
                    self.assertEqual((render.code, render.err, r.code, r.err), (0, "", 0, ""), r)
                    if "--dry-run" in args and bodies:
                        self.assertEqual(json.loads(r.out)["plan"]["detail"],
                                         {"body": bodies[0], "changing": result["changed"]})
                        bodies = []
                    else:
                        self.assertEqual(json.loads(r.out), result)
                    self.assertEqual(self.sent("UpdateInstance")[sent_before:], bodies)
                    if bodies:
                        self.apply(dict(live), "--prune", "-y")
                        self.assertEqual(self.live("nbk-1001"), live)
        # A create is refused the same way, before anything is asked or sent.
        conf = dict(VALID, InstanceName="fresh", Datasets=[{"DatasetId": "ds-1", "MountPth": "/mnt/data/"}])
        r = self.n("apply", "-f", "-", "-y", stdin=json.dumps(conf))
        self.assertEqual((r.code, r.out, r.err),
                         (2, "", "Error: the config is not usable: unknown fields: Datasets[0].MountPth\n"))
        self.assertNotIn("CreateInstance", self.actions())


class EmptyReadBackTest(DeclarativeTestCase):
    """A 200 answer with nothing in it is no instance to save or reconcile;
    a listing of nothing is still an empty list."""

    def test_an_empty_instance_is_not_acted_on(self):
        conf = dict(VALID, InstanceId="nbk-1001")
        good = os.path.join(self.tmp, "good.yaml")
        with open(good, "w") as f:
            f.write("InstanceName: kept\n")
        # The envelope every answer carries is no instance either.
        envelope = json.dumps({"RequestId": "R", "Code": "OK", "Message": "", "Success": True,
                               "HttpStatusCode": 200})
        for body in ("", "{}", '{"RequestId":"R"}', envelope):
            cases = [
                (["save", "nbk-1001"], None),
                (["save", "nbk-1001", "--format", "json", "--out", "saved.json"], None),
                (["save", "nbk-1001", "--out", good, "--force"], None),
                (["apply", "-f", "-"], json.dumps(conf)),
                (["apply", "-f", "-", "--dry-run"], json.dumps(conf)),
                (["apply", "-f", "-", "--prune", "-y"], json.dumps(conf)),
            ]
            for args, stdin in cases:
                with self.subTest(body=body, args=args):
                    self.script("GET /api/v2/instances/nbk-1001",
                                {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body})
                    r = self.n(*args, stdin=stdin)
                    self.assertEqual((r.code, r.out, r.err), (4, "", "Error: GetInstance returned no body\n"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "saved.json")))
        self.assertEqual(slurp(good), "InstanceName: kept\n")
        self.assertEqual(set(self.actions()), {"GetInstance"})
        self.script("GET /api/v2/instances", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                              "body": ""})
        self.assertEqual(self.ok_json("list"), [])


class FileTextTest(DeclarativeTestCase):
    def test_instance_files_refuse_text_a_reader_would_change(self):
        rest = b', "ImageId": "img-1", "HvxSpec": "hvx.c6.large", "InstanceId": "nbk-1001"}'
        faults = [(b'{"InstanceName": "alpha\xff"' + rest, "double-quoted scalar is malformed UTF8 at offset 23"),
                  (b'{"InstanceName": "alpha\xe0\x80\xaf"' + rest,
                   "double-quoted scalar is malformed UTF8 at offset 23"),
                  (b'{"InstanceName": "alpha\\ud800"' + rest,
                   "double-quoted scalar has invalid UTF8 escape at offset 23"),
                  (b'{"InstanceName": "alpha\\udfff"' + rest,
                   "double-quoted scalar has invalid UTF8 escape at offset 23")]
        for body, fault in faults:
            with open(os.path.join(self.tmp, "i.json"), "wb") as f:
                f.write(body)
            for args, stdin, label in [(["render", "-f", "i.json"], None, "-f/--file i.json"),
                                       (["render", "-f", "-"], body, "-f/--file stdin"),
                                       (["apply", "-f", "i.json", "--dry-run"], None, "-f/--file i.json"),
                                       (["apply", "-f", "-", "-y"], body, "-f/--file stdin")]:
                with self.subTest(body=body, args=args):
                    r = self.n(*args, stdin=stdin)
                    self.assertEqual((r.code, r.out, r.err), (2, "", "Error: %s: %s\n" % (label, fault)))
        self.assertEqual(self.requests(), [])
        with open(os.path.join(self.tmp, "i.yaml"), "wb") as f:
            f.write(b'InstanceName: "alpha\xff"\nImageId: img-1\nHvxSpec: hvx.c6.large\n')
        r = self.n("render", "-f", "i.yaml")
        self.assertEqual((r.code, r.err), (2, "Error: -f/--file i.yaml: yaml: line 1, column 16: double-quoted "
                                              "scalar is malformed UTF8\n"), r)
        r = self.n("render", "-f", "-", "-o", "json",
                   stdin=b'{"InstanceName": "\\ud83d\\ude00\xc3\xa9", "ImageId": "i", "HvxSpec": "h"}')
        self.assertEqual(json.loads(r.out)["instance_name"], "\U0001F600\u00e9", r)


if __name__ == "__main__":
    import unittest
    unittest.main()
