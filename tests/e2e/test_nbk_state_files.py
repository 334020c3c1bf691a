"""The notebook commands' own files under the configuration directory when
others could have written there: a state.json or proxy.json that is not the
user's own is not believed, a folder that is not the user's to change is
never changed, and the lock files are never followed elsewhere."""

import json
import os
import socket
import stat
import threading

import mcp_fixture
from mcp_fixture import INSTANCE

NOBODY = 65534


def last_error(r):
    """The report that ended the run: the last line on standard error (a
    best-effort save before it may have warned of the same cause)."""
    return json.loads(r.err.splitlines()[-1])["message"]


class Listener:
    """A loopback port that counts the connections made to it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            conn.close()

    def close(self):
        self.sock.close()


class StateFilesTest(mcp_fixture.McpTestCase):
    def plant_state(self, mode=0o600, owner=NOBODY):
        """A state.json naming this instance as current, with its private
        endpoint cached on a port that records every connection."""
        listener = Listener()
        self.addCleanup(listener.close)
        self.write_state({"current_instance_id": INSTANCE, "instances": {INSTANCE: {
            "region": "zn-east-1", "proxy_id": INSTANCE, "default_via": "vpc",
            "mcp_endpoints": {"vpc": {"endpoint": "127.0.0.1", "port": str(listener.port), "scheme": "http"}},
            "mcp_token": {"value": "planted-token", "expires_at": ""}}}})
        os.chmod(self.state_path(), mode)
        os.chown(self.state_path(), owner, owner)
        return listener

    def test_a_state_file_that_is_not_the_users_own_is_not_believed(self):
        # The directory is open to everyone, as a careless setup leaves it;
        # the file is another user's, or anyone may write it.
        cases = [("owned by another user (uid %d)" % NOBODY, 0o600, NOBODY),
                 ("writable by group or others (mode 0666)", 0o666, os.getuid())]
        for reason, mode, owner in cases:
            with self.subTest(reason=reason):
                os.chmod(self.config_dir, 0o777)
                listener = self.plant_state(mode, owner)
                before = open(self.state_path()).read()
                warning = "[warn] read state file %s: %s; starting from empty state.\n" % (self.state_path(), reason)

                r = self.r("current", "-o", "json")
                self.assertEqual(r.code, 0, r)
                self.assertIsNone(json.loads(r.out)["current_instance_id"])
                self.assertEqual(r.err, warning)
                self.assertEqual(stat.S_IMODE(os.stat(self.config_dir).st_mode), 0o700,
                                 "the folder is closed before the file is read")

                r = self.r("exec", "--", "id")
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.err, warning + "Error: no instance specified; pass an instance id or run "
                                 "'vok nbk instance use <id>' first\n")

                # Named by the user, the instance is reached as if nothing
                # were cached; the refused file is warned of once and kept.
                self.point_forwards(intranet=self.direct_info["port"])
                r = self.r("exec", INSTANCE, "--via", "vpc", "--", "id")
                self.assertEqual(r.out, "ran: id\n", r)
                self.assertEqual(r.err.count("[warn] read state file"), 1, r)
                self.assertEqual(listener.accepted, 0)
                direct = self.mcp_records(self.direct_info)
                self.assertNotIn("Bearer planted-token", json.dumps(direct))
                self.assertEqual(open(self.state_path()).read(), before)
                os.unlink(self.state_path())

    def test_a_registry_that_is_not_a_plain_file_of_the_users_own_fails_every_registry_command(self):
        registry = os.path.join(self.config_dir, "proxy.json")
        entry = json.dumps({"proxies": [{"instance_id": INSTANCE, "port": 9806, "pid": os.getpid(),
                                         "started_at": "2024-01-01T00:00:00Z"}]})

        def fifo():
            os.mkfifo(registry, 0o600)

        def theirs():
            with open(registry, "w") as f:
                f.write(entry)
            os.chmod(registry, 0o600)
            os.chown(registry, NOBODY, NOBODY)

        cases = [(fifo, "not a regular file"), (theirs, "owned by another user (uid %d)" % NOBODY)]
        for make, reason in cases:
            make()
            for args in (["list"], ["stop", "--all"], ["stop", INSTANCE]):
                with self.subTest(reason=reason, args=args):
                    r = self.n("proxy", *args, "-o", "json")
                    self.assertEqual(r.code, 4, r)
                    self.assertEqual(r.json_err()["message"], "read proxy registry %s: %s" % (registry, reason))
            os.unlink(registry)

    def test_a_folder_that_is_not_the_users_to_change_is_left_as_it_is(self):
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        link = os.path.join(self.tmp, "link")
        os.symlink(shared, link)
        theirs = os.path.join(self.tmp, "theirs")
        os.mkdir(theirs)
        os.chmod(theirs, 0o755)
        os.chown(theirs, NOBODY, NOBODY)
        cases = [(link, shared, 0o1777, "is shared (mode 1777)"),
                 (theirs, theirs, 0o755, "belongs to another user (uid %d)" % NOBODY)]
        for given, real, mode, why in cases:
            for args in (["use", INSTANCE], ["proxy", "list"]):
                with self.subTest(given=given, args=args):
                    r = self.r(*args, "-o", "json", VOK_CONFIG_DIR=given)
                    self.assertEqual(r.code, 4, r)
                    self.assertEqual(last_error(r), "configuration directory %s %s; set VOK_CONFIG_DIR "
                                     "to a folder of your own" % (given, why))
                    self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), mode)
                    self.assertEqual(os.listdir(real), [])

    def test_a_link_in_the_place_of_a_lock_file_is_refused(self):
        elsewhere = os.path.join(self.tmp, "elsewhere")
        for lock, args in (("state.lock", ["use", INSTANCE]), ("proxy.json.lock", ["proxy", "list"])):
            with self.subTest(lock=lock):
                path = os.path.join(self.config_dir, lock)
                os.symlink(elsewhere, path)
                r = self.r(*args, "-o", "json")
                self.assertEqual(r.code, 4, r)
                self.assertEqual(last_error(r), "open lock file %s: is a symbolic link" % path)
                self.assertFalse(os.path.exists(elsewhere))
                os.unlink(path)
