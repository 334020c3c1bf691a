"""The credential files of the maker's tools are believed only when nobody but
the caller or root could have written them, as config.json is: the CLI
profile file (whose process_command is run) and the ini credentials file,
at their default places and at the files their variables name, by owner and
by mode, and by the links on the way. A refused file is named with the mend
before anything of it is used: no command of it runs, no request is signed
with its keys. A file that holds a secret and that others may read is taken,
with one warning."""

import json
import os
import shutil
import subprocess
import unittest

import cloud_fixture
import harness
from cloud_fixture import AK, SECRET

NOBODY = 65534
# An owner that is neither the caller nor root, for a caller that is nobody.
STRANGER = 65533
MODES = (0o600, 0o640, 0o644, 0o660, 0o666)


def can_run_as_nobody():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return False
    r = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "true"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


class CredentialFileTrustTest(cloud_fixture.CloudTestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("files of root's and of another user cannot be made here without root")
        # Every caller may walk to the files; each file's own bits decide.
        os.chmod(self.tmp, 0o755)
        self.marker = os.path.join(self.tmp, "command-ran")
        self.command = os.path.join(self.tmp, "answer.sh")
        keys = json.dumps({"mode": "AK", "access_key_id": AK, "access_key_secret": SECRET})
        with open(self.command, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{self.marker}'\nprintf '%s\\n' '{keys}'\n")
        os.chmod(self.command, 0o755)
        self.elsewhere = os.path.join(self.tmp, "elsewhere")
        os.mkdir(self.elsewhere, 0o755)

    def as_caller(self, caller):
        """The uid vok runs as and the folders it needs made its own."""
        for d in (self.home, self.config_dir):
            os.chown(d, caller, caller)

    def run_as(self, caller, args, env):
        prefix = [] if caller == 0 else ["setpriv", f"--reuid={caller}", f"--regid={caller}", "--clear-groups"]
        return self.run_cmd([*prefix, harness.VOK, *args], env=env)

    def bare_env(self, **extra):
        return self.keys_env(**{"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None, **extra})

    def place_file(self, kind, place, text, owner, mode):
        """Writes the file where `place` says and returns (path, variables)."""
        if kind == "cli":
            default, variable = os.path.join(self.home, ".cirrova", "config.json"), "ZENTA_CLOUD_CONFIG_FILE"
        else:
            default, variable = os.path.join(self.home, ".zentacloud", "credentials"), "ZENTA_CLOUD_CREDENTIALS_FILE"
        path = default if place == "default" else os.path.join(self.elsewhere, os.path.basename(default))
        os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, owner, owner)
        os.chmod(path, mode)
        env = {} if place == "default" else {variable: path}
        if kind == "ini":
            env["ZENTA_CLOUD_CLI_PROFILE_DISABLED"] = "true"
        return path, env

    def file_text(self, kind):
        if kind == "cli":
            return json.dumps({"current": "ext", "profiles": [{"name": "ext", "mode": "External",
                                                               "process_command": self.command}]})
        return f"[default]\ntype = access_key\naccess_key_id = {AK}\naccess_key_secret = {SECRET}\n"

    def clear(self):
        for d in (os.path.join(self.home, ".cirrova"), os.path.join(self.home, ".zentacloud")):
            shutil.rmtree(d, True)
        for name in os.listdir(self.elsewhere):
            os.remove(os.path.join(self.elsewhere, name))
        if os.path.exists(self.marker):
            os.remove(self.marker)
        cloud_fixture.control(self.info, "POST", "/reset")

    def check_taken(self, r, kind, path, mode):
        self.assertEqual(r.code, 0, r)
        provider = "default/cli_profile/external" if kind == "cli" else "default/profile/static_ak"
        self.assertEqual(json.loads(r.out)["provider"], provider)
        self.assertEqual(len(self.requests()), 1)
        warning = (f"[warn] {path} holds a secret, and group or others may read it (mode {mode:04o}): "
                   f"chmod 600 '{path}'\n")
        # The profile file's secret is the command's: it holds none itself.
        if kind == "ini" and mode & 0o044:
            self.assertEqual(r.err.count(warning), 1, r)
        else:
            self.assertNotIn("[warn]", r.err)

    def check_refused(self, r, kind, path, reason, mend):
        self.assertEqual(r.code, 3, r)
        self.assertEqual(r.out, "")
        what = "refused CLI profile file" if kind == "cli" else "refused credentials file"
        report = r.json_err()
        self.assertEqual((report["error"], report["message"]), ("AuthenticationFailed", f"{what}: read {path}: {reason}"))
        self.assertIn(mend, report["hint"])
        self.assertNotIn("config init", report["hint"])
        self.assertFalse(os.path.exists(self.marker), "the profile's command ran")
        self.assertEqual(self.requests(), [])

    def test_a_credential_file_is_taken_or_refused_by_its_owner_and_mode(self):
        callers = [0] + ([NOBODY] if can_run_as_nobody() else [])
        for caller in callers:
            self.as_caller(caller)
            owners = {"self": caller, "root": 0, "other": NOBODY if caller == 0 else STRANGER}
            for kind in ("cli", "ini"):
                for owner_name, owner in owners.items():
                    for mode in MODES:
                        for place in ("default", "variable"):
                            with self.subTest(caller=caller, kind=kind, owner=owner_name, mode=oct(mode),
                                              place=place):
                                self.clear()
                                path, env = self.place_file(kind, place, self.file_text(kind), owner, mode)
                                r = self.run_as(caller, ["api", "zorvel", "Echo", "--path", "/echo",
                                                         "--version", "2024-01-01", "-o", "json"],
                                                self.bare_env(**env))
                                q = f"'{path}'"
                                if caller != 0 and owner != caller and not mode & 0o004:
                                    # Not the caller's to read at all: named as such, and used as little.
                                    what = "CLI profile file" if kind == "cli" else "credentials file"
                                    self.assertEqual(r.code, 3, r)
                                    self.assertEqual(r.json_err()["message"],
                                                     f"unreadable {what}: open {path}: Permission denied")
                                    self.assertFalse(os.path.exists(self.marker), "the profile's command ran")
                                    self.assertEqual(self.requests(), [])
                                elif owner_name == "other":
                                    self.check_refused(r, kind, path, f"owned by another user (uid {owner})",
                                                       f"Only a file of your own or root's is read: take it over "
                                                       f"(chown {caller} {q}, as root)")
                                elif mode & 0o022:
                                    self.check_refused(r, kind, path,
                                                       f"writable by group or others (mode {mode:04o})",
                                                       f"Make it writable by you alone: chmod 600 {q}; or ")
                                else:
                                    self.check_taken(r, kind, path, mode)

    def test_a_way_someone_else_could_change_is_refused(self):
        """A folder on the way that others may write (unless it is sticky),
        and a link on the way of another user's, whoever owns the file."""
        theirs = os.path.join(self.tmp, "theirs")
        cases = []

        def folder(mode):
            def make(path):
                os.chmod(self.elsewhere, mode)
                return path
            return make

        def link(owner):
            def make(path):
                os.symlink(path, theirs)
                os.lchown(theirs, owner, owner)
                return theirs
            return make

        cases = [  # how the way is made, what it names (None: taken), its mend
            ("own folder", folder(0o755), None, None),
            ("sticky folder others may write", folder(0o1777), None, None),
            ("folder others may write", folder(0o777),
             f"the folder {self.elsewhere} on the way is writable by others (mode 0777)",
             f"Let nobody else write that folder: chmod o-w '{self.elsewhere}'"),
            ("folder the group may write", folder(0o775), None, None),
            ("own link", link(0), None, None),
            ("another user's link", link(NOBODY), f"reached through the symbolic link {theirs} of another user "
             f"(uid {NOBODY})", f"Only links of your own or root's are followed: replace '{theirs}'"),
        ]
        for kind in ("cli", "ini"):
            for name, make, reason, mend in cases:
                with self.subTest(kind=kind, way=name):
                    self.clear()
                    if os.path.lexists(theirs):
                        os.remove(theirs)
                    os.chmod(self.elsewhere, 0o755)
                    path, env = self.place_file(kind, "variable", self.file_text(kind), 0, 0o600)
                    named = make(path)
                    variable = "ZENTA_CLOUD_CONFIG_FILE" if kind == "cli" else "ZENTA_CLOUD_CREDENTIALS_FILE"
                    env[variable] = named
                    r = self.run_as(0, ["api", "zorvel", "Echo", "--path", "/echo", "--version", "2024-01-01",
                                        "-o", "json"], self.bare_env(**env))
                    if reason is None:
                        self.check_taken(r, kind, named, 0o600)
                    else:
                        self.check_refused(r, kind, named, reason, mend)
        os.chmod(self.elsewhere, 0o755)

    def test_a_config_file_with_a_secret_that_others_may_read_is_warned_of_once(self):
        path = self.write_config(json.dumps({"profiles": {"default": {"access_key_id": AK,
                                                                      "access_key_secret": SECRET}}}))
        for mode, warned in ((0o644, True), (0o640, True), (0o600, False)):
            with self.subTest(mode=oct(mode)):
                os.chmod(path, mode)
                r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json",
                             env=self.keys_env(VOK_ACCESS_KEY_ID=None, VOK_ACCESS_KEY_SECRET=None))
                self.assertEqual(r.code, 0, r)
                want = (f"[warn] {path} holds a secret, and group or others may read it (mode {mode:04o}): "
                        f"chmod 600 '{path}'\n")
                self.assertEqual(r.err, want if warned else "")
        # Without a secret in it, a file others may read is nobody's business.
        self.write_config(json.dumps({"profiles": {"default": {"region": "zn-east-1"}}}))
        os.chmod(path, 0o644)
        r = self.vok("config", "get", "region")
        self.assertEqual((r.code, r.out, r.err), (0, "zn-east-1\n", ""), r)


if __name__ == "__main__":
    unittest.main()
