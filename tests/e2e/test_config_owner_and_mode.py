"""config.json and its folder are the user's alone: a write closes a folder
of the user's that others could enter and refuses a shared one, and a
config.json that someone else could have written stops every command that
reads it, before anything is sent."""

import os
import stat

import cloud_fixture
from config_init_fixture import listing
from zorvel_fixture import ZorvelTestCase

NOBODY = 65534
CHMOD_HINT = "Hint: Make it writable by you alone: chmod 600 '{}'\n"
OWNER_HINT = ("Hint: Only a file of your own or root's is read: take it over (chown {} '{}', as root), or replace "
              "it with a copy of your own (chmod 600); or set VOK_CONFIG_DIR to a folder of your own\n")


class ConfigOwnerAndModeTest(ZorvelTestCase):
    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def mode(self, path):
        return stat.S_IMODE(os.stat(path).st_mode)

    def run_writer(self, command):
        """`config set`, or a whole `config init` dialogue against the fake."""
        if command == "set":
            return self.vok("config", "set", "region", "zn-east-1")
        self.script("GET /api/v1/workspaces", listing([], total=0))
        env = {"VOK_PROTOCOL": "http", "VOK_ENDPOINT_ZORVEL": self.host}
        return self.vok("config", "init", stdin=f"{cloud_fixture.AK}\n{cloud_fixture.SECRET}\n1\n", env=env)

    def test_a_write_makes_the_folder_the_users_alone_or_refuses_a_shared_one(self):
        shared = (f"configuration directory {self.config_dir} is shared (mode 1777); "
                  "set VOK_CONFIG_DIR to a folder of your own")
        cases = [(0o777, 0o700, None), (0o755, 0o700, None), (0o700, 0o700, None), (0o1777, 0o1777, shared)]
        for mode, want, error in cases:
            for command in ("set", "init"):
                with self.subTest(mode=oct(mode), command=command):
                    for name in os.listdir(self.config_dir):
                        os.remove(os.path.join(self.config_dir, name))
                    os.chmod(self.config_dir, mode)
                    r = self.run_writer(command)
                    self.assertEqual(self.mode(self.config_dir), want)
                    if error is None:
                        self.assertEqual(r.code, 0, r)
                        self.assertEqual(self.mode(self.config_path()), 0o600)
                    else:
                        self.assertEqual(r.code, 4, r)
                        self.assertIn(f"Error: {error}\n", r.err)
                        self.assertFalse(os.path.exists(self.config_path()))

    def test_a_write_refuses_another_users_folder_at_any_mode(self):
        theirs = (f"configuration directory {self.config_dir} belongs to another user (uid {NOBODY}); "
                  "set VOK_CONFIG_DIR to a folder of your own")
        try:
            os.chown(self.config_dir, NOBODY, NOBODY)
        except PermissionError:
            self.skipTest("a folder cannot be given to another user here")
        for mode in (0o755, 0o700):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.config_dir, mode)
                r = self.run_writer("set")
                self.assertEqual((r.code, r.err), (4, f"Error: {theirs}\n"), r)
                self.assertEqual(self.mode(self.config_dir), mode)
                self.assertFalse(os.path.exists(self.config_path()))

    def test_a_folder_reached_through_another_users_link_is_refused_as_theirs(self):
        """As root, VOK_CONFIG_DIR that another user's link makes lead to a
        folder of root's: nothing is made or changed there, and a config.json
        in it is not believed."""
        if os.geteuid() != 0:
            self.skipTest("no link can be given to another user here")
        mine = os.path.join(self.tmp, "mine")
        os.mkdir(mine, 0o755)
        link = os.path.join(self.tmp, "link")
        os.symlink(mine, link)
        for owner in (NOBODY, 0):
            with self.subTest(owner=owner):
                os.lchown(link, owner, owner)
                os.chmod(mine, 0o755)
                r = self.vok("config", "set", "region", "zn-east-1", env={"VOK_CONFIG_DIR": link})
                if owner == 0:
                    self.assertEqual(r.code, 0, r)
                    self.assertEqual(self.mode(mine), 0o700)
                    self.assertEqual(sorted(os.listdir(mine)), ["config.json", "config.json.lock"])
                    continue
                self.assertEqual((r.code, r.out), (4, ""), r)
                self.assertEqual(r.err, f"Error: configuration directory {link} is reached through the symbolic "
                                        f"link {link} of another user (uid {NOBODY}); set VOK_CONFIG_DIR to a "
                                        "folder of your own\n")
                self.assertEqual(self.mode(mine), 0o755)
                self.assertEqual(os.listdir(mine), [])
        # What root wrote there is not read through their link either.
        os.lchown(link, NOBODY, NOBODY)
        r = self.vok("config", "get", "region", env={"VOK_CONFIG_DIR": link})
        self.assertEqual(r.code, 4, r)
        self.assertIn(f"reached through the symbolic link {link} of another user (uid {NOBODY})", r.err)

    def test_a_config_file_others_could_have_written_stops_every_command_that_reads_it(self):
        path = self.config_path()
        text = '{"profiles": {"default": {"region": "zn-east-1"}}}'

        def mode(m):
            def make():
                self.write_config(text)
                os.chmod(path, m)
            return make

        def theirs():
            self.write_config(text)
            os.chmod(path, 0o600)
            os.chown(path, NOBODY, NOBODY)

        cases = [  # what config.json is, the error's reason and hint (None: read)
            (mode(0o644), None, None),  # as an older version wrote it
            (mode(0o666), "writable by group or others (mode 0666)", CHMOD_HINT.format(path)),
            (mode(0o620), "writable by group or others (mode 0620)", CHMOD_HINT.format(path)),
            (lambda: os.mkfifo(path, 0o600), "not a regular file", ""),  # must not hang
            (lambda: os.mkdir(path), "Is a directory", ""),
            (theirs, f"owned by another user (uid {NOBODY})", OWNER_HINT.format(os.geteuid(), path)),
        ]
        commands = [["config", "get", "region"], ["config", "list"], ["workspace", "list"]]
        for make, reason, hint in cases:
            try:
                make()
            except PermissionError as e:  # no file can be given to another user here
                with self.subTest(reason=reason):
                    self.skipTest(str(e))
                continue
            for args in commands:
                with self.subTest(reason=reason, args=args):
                    cloud_fixture.control(self.info, "POST", "/reset")
                    r = self.z(*args)
                    if reason is None:
                        self.assertEqual(r.code, 0, r)
                        self.assertEqual(len(self.requests()), 1 if args[0] == "workspace" else 0)
                        continue
                    self.assertEqual((r.code, r.out, r.err), (4, "", f"Error: read {path}: {reason}\n{hint}"))
                    self.assertEqual(self.requests(), [])
            if os.path.isdir(path):
                os.rmdir(path)
            else:
                os.remove(path)
