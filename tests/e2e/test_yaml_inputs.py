"""YAML read by every command that takes it (a request body, a job file, a
batch directory's file, an instance configuration file): one document only,
refused where a second one starts, and flow nesting past the limit refused
from the bytes; each a usage error before any request. And one table of
texts and the values they read as, or their refusals, on every road, with
the JSON among them in JSON files too."""

import json
import math
import os
import re

import cloud_fixture

USAGE = 2

# (the command's arguments after `vok`, with {f} for the file's path; the
# directory holding the file when the command takes that instead)
ROADS = [
    (["api", "zorvel", "Echo", "--path", "/echo", "--method", "POST", "--version", "2024-01-01",
      "--body-json", "@{f}"], None),
    (["trn", "job", "submit", "--from-file", "{f}"], None),
    (["trn", "job", "submit", "--batch", "jobs", "--yes"], "jobs"),
    (["trn", "job", "submit", "--body-json", "@{f}"], None),
    (["nbk", "instance", "render", "-f", "{f}"], None),
    (["nbk", "instance", "apply", "-f", "{f}", "--yes"], None),
    (["nbk", "instance", "create", "--body-json", "@{f}"], None),
    (["nbk", "instance", "update", "nbk-1", "--body-json", "@{f}"], None),
]

SECOND = "a second document starts here"
TOO_DEEP = "nesting too deep: the YAML reader takes at most 499 levels"


class YamlInputsTest(cloud_fixture.CloudTestCase):
    def run_road(self, road, text):
        argv, directory = road
        folder = os.path.join(self.tmp, directory) if directory else self.tmp
        os.makedirs(folder, exist_ok=True)
        name = os.path.join(directory, "job.yaml") if directory else "b.yaml"
        with open(os.path.join(self.tmp, name), "w") as f:
            f.write(text)
        env = self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1")
        return name, self.vok(*[a.replace("{f}", name) for a in argv], env=env)

    def test_refused_on_every_road_before_any_request(self):
        # The reader is one for all: each road meets one of the forms of a
        # second document, in turn, and the deep nesting.
        second = [
            # (file text, what the message says after the file's name)
            ("name: a\n---\nname: b\n", "yaml: line 2, column 1: " + SECOND),
            ("name: a\n---\n", "yaml: line 2, column 1: " + SECOND),
            ("--- # one\nname: a\n--- # two\nname: b\n", "yaml: line 3, column 1: " + SECOND),
            ("name: a\n...\nname: b\n", "yaml: line 3, column 1: " + SECOND),
        ]
        deep = ("name: " + "[" * (1 << 20) + "\n", "yaml: line 1, column 506: " + TOO_DEEP)
        for i, road in enumerate(ROADS):
            for text, message in (second[i % len(second)], deep):
                with self.subTest(road=road[0][:4], text=text[:30]):
                    cloud_fixture.control(self.info, "POST", "/reset")
                    name, r = self.run_road(road, text)
                    self.assertEqual(r.code, USAGE, r)
                    self.assertIn(name + ": " + message, r.err)
                    self.assertEqual(self.requests(), [])

    def test_one_document_however_it_is_closed(self):
        # A leading "---", a closing "..." and comments after the document
        # make no second one.
        texts = ["---\nInstanceName: x\n", "InstanceName: x\n...\n", "InstanceName: x\n...\n# done\n",
                 "InstanceName: x\n# a trailing comment\n"]
        for i, text in enumerate(texts):
            with self.subTest(text=text):
                if i % 2 == 0:
                    r = self.vok("nbk", "instance", "render", "-f", "-", "-o", "json", stdin=text)
                    self.assertIn('"instance_name": "x"', r.out, r)
                else:
                    r = self.api("zorvel", "Echo", "--path", "/echo", "--method", "POST", "--body-json", "@-",
                                 "-o", "json", stdin=text)
                    self.assertEqual(r.code, 0, r)
                    self.assertIn('{\\"InstanceName\\":\\"x\\"}', r.out)


# ---- values: one table of texts, read alike on every road -------------------

REFUSED = object()

# (the text of the key V, what it reads as: a value, or REFUSED and what the
# message says after "yaml: line L, column C: "; the spelling an independent
# reader takes for it, when one reads it as YAML 1.2 does: "json" for Python's
# json, "int" for Python's int(text, 0))
VALUES = [
    # empty entries of a sequence at its key's indentation, and the indented form
    ("V:\n- \n", [None], None),
    ("V:\n- x\n- \n", ["x", None], None),
    ("V:\n- \nW: 1\n", [None], None),
    ("V:\n-\n- x\n", [None, "x"], None),
    ("V:\n  - \n", [None], None),
    # a byte-order mark first in a quoted scalar is text
    ('V: "\ufeffx"\n', "\ufeffx", "json"),
    ("V: '\ufeffx'\n", "\ufeffx", None),
    ('V: {"\ufeffk": ["\ufeffx"]}\n', {"\ufeffk": ["\ufeffx"]}, "json"),
    ("\ufeffV: x\n", "x", None),
    # tags
    ("V: !!str 12\n", "12", None),
    ("V: !!int 0x1F\n", 31, None),
    ("V: !!float '2'\n", 2, None),
    ("V: !!map {b: 1}\n", {"b": 1}, None),
    ("V: !!int abc\n", (REFUSED, "the tag !!int does not fit \"abc\""), None),
    ("V: !!bool yes\n", (REFUSED, "the tag !!bool does not fit \"yes\""), None),
    ("V: !!float x\n", (REFUSED, "the tag !!float does not fit \"x\""), None),
    ("V: !!str {b: 1}\n", (REFUSED, "the tag !!str does not fit a mapping"), None),
    ("V: !!binary aGk=\n", (REFUSED, "the tag !!binary (tag:yaml.org,2002:binary) is not of YAML's core schema"), None),
    ("V: !foo x\n", (REFUSED, "the tag !foo is not of YAML's core schema"), None),
    # integers of any length, exact
    ("V: 12345678901234567890123\n", 12345678901234567890123, "json"),
    ("V: 0x10000000000000000\n", 1 << 64, "int"),
    ("V: 0o2000000000000000000000\n", 1 << 64, "int"),
    # numbers past the double range, which a body's numbers travel as
    ("V: 1e400\n", (REFUSED, "the number 1e400 is past the range of a 64-bit float"), "json"),
    ("V: 1e309\n", (REFUSED, "the number 1e309 is past the range of a 64-bit float"), "json"),
    ("V: -2e308\n", (REFUSED, "the number -2e308 is past the range of a 64-bit float"), "json"),
    ("V: .inf\n", (REFUSED, "the number .inf has no JSON form"), None),
    ("V: 1.7976931348623157e308\n", 1.7976931348623157e308, "json"),
    # bytes outside YAML's printable set
    ("V: a\x00b\n", (REFUSED, "the character U+0000 is not allowed"), None),
    ("V: a\x1bb\n", (REFUSED, "the character U+001B is not allowed"), None),
]


def placed(head, text, by):
    """`text` indented by `by` after `head`; a byte-order mark that opens
    `text` opens the file."""
    bom = "\ufeff" if text.startswith("\ufeff") else ""
    body = "".join(" " * by + line if line.strip() else line for line in text[len(bom):].splitlines(True))
    return bom + head + body


def reference(text, spelling):
    """What the independent reader makes of the value's text after "V: "."""
    value = text.split(":", 1)[1].strip()
    return json.loads(value) if spelling == "json" else int(value, 0)


class YamlValuesTest(cloud_fixture.CloudTestCase):
    """Each text of VALUES, on every road, as the whole body's key V or as a
    key of the road's field that holds any value; and those that are JSON
    too, in a JSON file on every road."""

    JOB = "name: n\ncommand: c\nimage: img\nworker-spec: s\nsettings:\n  AdvancedSettings:\n"
    JOB_JSON = ('{"name": "n", "command": "c", "image": "img", "worker-spec": "s", '
                '"settings": {"AdvancedSettings": {"V": %s}}}')
    INSTANCE = "InstanceName: x\nImageId: img-1\nHvxSpec: hvx.c6.large\nMigrationOptions:\n"
    INSTANCE_JSON = '{"InstanceName": "x", "ImageId": "img-1", "HvxSpec": "hvx.c6.large", "MigrationOptions": {"V": %s}}'

    def road_env(self):
        return self.keys_env(VOK_ENDPOINT_TRN=self.host, VOK_ENDPOINT_NBK=self.host, VOK_REGION="zn-east-1")

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def sent(self, method, path):
        """The JSON body of the one request to `path`."""
        bodies = [r["body"] for r in self.requests() if r["method"] == method and r["path"] == path]
        self.assertEqual(len(bodies), 1, self.requests())
        return json.loads(bodies[0])

    # Each road writes `doc`, the file's text, as `name` (".yaml" or ".json"),
    # runs, and gives the Result, the label its messages start with, and how
    # to find the value of V it read.
    def api_road(self, doc, ext):
        self.write("b" + ext, doc("", 0, '{"V": %s}'))
        r = self.vok("api", "zorvel", "Echo", "--path", "/echo", "--method", "POST", "--version", "2024-01-01",
                     "--body-json", "@b" + ext, env=self.road_env())
        return r, "--body-json b" + ext, lambda: self.sent("POST", "/echo")["V"]

    def from_file_road(self, doc, ext):
        self.write("job" + ext, doc(self.JOB, 4, self.JOB_JSON))
        r = self.vok("trn", "job", "submit", "--from-file", "job" + ext, "--dry-run", env=self.road_env())
        return r, "--from-file job" + ext, lambda: json.loads(r.out)["plan"]["detail"]["body"]["Settings"][
            "AdvancedSettings"]["V"]

    def batch_road(self, doc, ext):
        self.write("jobs/job" + ext, doc(self.JOB, 4, self.JOB_JSON))
        self.script("POST /api/v1/jobs", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                          "body": json.dumps({"JobId": "dlc-1", "RequestId": "r-1"})})
        r = self.vok("trn", "job", "submit", "--batch", "jobs", "--yes", env=self.road_env())
        return r, "jobs/job" + ext, lambda: self.sent("POST", "/api/v1/jobs")["Settings"]["AdvancedSettings"]["V"]

    def render_road(self, doc, ext):
        # render sends nothing; the report of a removal shows the value read
        self.write("i" + ext, doc(self.INSTANCE, 2, self.INSTANCE_JSON))
        r = self.vok("nbk", "instance", "render", "-f", "i" + ext, "--override-unset", "MigrationOptions.V",
                     env=self.road_env())
        marker = "removed MigrationOptions.V (was "
        return r, "-f/--file i" + ext, lambda: json.loads(r.err[r.err.index(marker) + len(marker):].split(")\n")[0])

    def apply_road(self, doc, ext):
        self.write("i" + ext, doc(self.INSTANCE, 2, self.INSTANCE_JSON))
        r = self.vok("nbk", "instance", "apply", "-f", "i" + ext, "--yes", env=self.road_env())
        return r, "-f/--file i" + ext, lambda: self.sent("POST", "/api/v2/instances")["MigrationOptions"]["V"]

    ROADS = ["api_road", "from_file_road", "batch_road", "render_road", "apply_road"]

    def check_roads(self, doc, ext, want, place):
        """Runs every road on `doc`; a refusal's message names the file, then
        `place` (a pattern of the line and column), then what it says."""
        for road in self.ROADS:
            with self.subTest(road=road, ext=ext):
                cloud_fixture.control(self.info, "POST", "/reset")
                r, label, value = getattr(self, road)(doc, ext)
                if isinstance(want, tuple):
                    self.assertEqual(r.code, USAGE, r)
                    self.assertRegex(r.err, re.escape(label + ": ") + place + re.escape(want[1]))
                    self.assertEqual([q for q in self.requests() if q["method"] != "GET"], [])
                else:
                    self.assertEqual(r.code, 0, r)
                    self.assertEqual(value(), want)

    def test_every_text_reads_alike_on_every_road(self):
        for text, want, spelling in VALUES:
            if spelling is not None:
                # The independent reader agrees with the table: the value, or
                # for the refused numbers, a double that is no finite number.
                got = reference(text, spelling)
                if isinstance(want, tuple):
                    self.assertTrue(math.isinf(got), text)
                else:
                    self.assertEqual(got, want, text)
            with self.subTest(text=text):
                self.check_roads(lambda head, by, _: placed(head, text, by), ".yaml", want,
                                 r"yaml: line \d+, column \d+: ")

    def test_json_numbers_past_the_double_range_are_refused_on_every_road(self):
        for text, want, spelling in VALUES:
            if spelling != "json":
                continue
            value = text.split(":", 1)[1].strip()
            with self.subTest(text=text):
                self.check_roads(lambda _, __, template: template % value, ".json", want, r"line 1, column \d+: ")
        # and inline, where the label has no file
        r = self.vok("api", "zorvel", "Echo", "--path", "/echo", "--method", "POST", "--version", "2024-01-01",
                     "--body-json", '{"a": [1,\n 2e308]}', env=self.road_env())
        self.assertEqual(r.code, USAGE, r)
        self.assertIn("--body-json: line 2, column 2: the number 2e308 is past the range of a 64-bit float", r.err)
