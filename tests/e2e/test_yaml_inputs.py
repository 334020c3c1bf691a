"""YAML read by every command that takes it (a request body, a job file, a
batch directory's file, an instance configuration file): one document only,
refused where a second one starts, and flow nesting past the limit refused
from the bytes; each a usage error before any request."""

import os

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
