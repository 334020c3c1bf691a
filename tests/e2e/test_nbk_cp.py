"""`vok nbk instance cp`: uploads and downloads over the gateway within and
above its 10 MiB ceiling, local targets (devices, FIFOs, links), dry runs,
signals, and the tool service's refusals."""

import base64
import json
import os
import resource
import select
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time

import harness
import mcp_fixture
from mcp_fixture import INSTANCE

LIMIT = 10485760


class CpTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()

    def local(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_upload_at_and_over_the_gateway_ceiling(self):
        cases = [(LIMIT, 0), (LIMIT + 1, 2), (5, 0)]
        for size, code in cases:
            with self.subTest(size=size):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                data = bytes(i % 251 for i in range(size))
                path = self.local("blob.bin", data)
                r = self.r("cp", "-o", "json", path, "nbk:/tmp/blob.bin")
                self.assertEqual(r.code, code, r.err)
                if code:
                    self.assertEqual(r.json_err(), {"error": "FileTooLarge", "message": (
                        "File is 10.0 MiB, over the 10.0 MiB single-file transfer limit. That limit is this tool's "
                        "ceiling — the service may refuse less, so large files belong on an BKT or dataset mount "
                        "rather than this channel.")})
                    self.assertEqual(self.calls(), [])
                    continue
                self.assertEqual(r.out, json.dumps({"action": "uploaded", "instance_id": INSTANCE, "local": path,
                                                    "remote": "/tmp/blob.bin", "size": size}, indent=2) + "\n")
                (tool, args, _), = self.calls()
                self.assertEqual(tool, "file_write")
                self.assertEqual(base64.b64decode(args["content"]), data)

    def test_upload_refusals(self):
        path = self.local("a.txt", b"a")
        cases = [
            (["a.txt", "b.txt"], 2, "one of src/dst must be remote (nbk:path), the other local"),
            (["nbk:/a", "nbk:/b"], 2, "one of src/dst must be remote (nbk:path), the other local"),
            ([os.path.join(self.tmp, "nope"), "nbk:/x"], 2, "local file not found: " + os.path.join(self.tmp, "nope")),
            ([self.tmp, "nbk:/x"], 2,
             "directory upload is not supported; use 'vok nbk instance exec -- tar ...' for directories"),
        ]
        for args, code, msg in cases:
            with self.subTest(args=args):
                r = self.r("cp", "-o", "json", *args)
                self.assertEqual(r.code, code, r)
                self.assertEqual(r.json_err()["message"], msg)
        self.assertEqual(self.mcp_records(), [])
        self.mcp_settings({"write_error": "text"})
        r = self.r("cp", "-o", "json", path, "nbk:/tmp/a.txt")
        self.assertEqual((r.code, r.json_err()), (4, {"error": "VokmcpError", "message": "disk full"}))

    def test_server_refusing_the_size_names_the_file(self):
        path = self.local("a.bin", b"x" * 2048)
        self.mcp_script("POST /mcp", {"status": 413})
        r = self.r("cp", "-o", "json", path, "nbk:/tmp/a.bin")
        self.assertEqual(r.code, 2)
        self.assertIn("The file is 2.0 KiB, under this tool's 10.0 MiB ceiling", r.json_err()["message"])

    def test_dry_run_sends_nothing(self):
        r = self.n("cp", "--dry-run", "./x", "nbk:/y")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.out), {"dry_run": True, "plan": {
            "action": "upload", "target": "(current)", "api": "vokmcp file_transfer",
            "detail": {"dst": "nbk:/y", "src": "./x"}}})
        self.assertEqual(list(json.loads(r.out)["plan"]["detail"]), ["dst", "src"])
        r = self.n("cp", "--dry-run", "--instance", "nbk-9", "nbk:/y", "./x")
        self.assertEqual(json.loads(r.out)["plan"]["action"], "download")
        self.assertEqual(json.loads(r.out)["plan"]["target"], "nbk-9")
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.mcp_records(), [])

    def test_download_targets(self):
        os.mkdir(os.path.join(self.tmp, "existing"))
        cases = [
            ("./results", "./results/out.csv"),
            ("./copy.csv", "./copy.csv"),
            ("./existing", "./existing/out.csv"),
            ("./new/", "./new/out.csv"),
            ("./.config", "./.config"),
            ("deep/er/file.txt", "deep/er/file.txt"),
        ]
        for given, target in cases:
            with self.subTest(given=given):
                r = self.r("cp", "-o", "json", "nbk:/data/out.csv", given)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(json.loads(r.out), {"action": "downloaded", "instance_id": INSTANCE,
                                                     "local": target, "remote": "/data/out.csv", "size": 8})
                full = os.path.join(self.tmp, target)
                with open(full, "rb") as f:
                    self.assertEqual(f.read(), b"a,b\n1,2\n")
                self.assertEqual(stat.S_IMODE(os.stat(full).st_mode), 0o644)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.tmp, "results")).st_mode), 0o755)
        calls = [t for t, _, _ in self.calls()]
        self.assertEqual(calls[:3], ["shell_exec", "shell_kill", "file_read"])

    def test_one_connection_to_the_gateway_per_command(self):
        target = os.path.join(self.tmp, "out.csv")
        path = self.local("up.bin", b"x" * 70000)
        for args, tools in ((["nbk:/data/out.csv", target], ["shell_exec", "shell_kill", "file_read"]),
                            ([path, "nbk:/tmp/up.bin"], ["file_write"])):
            with self.subTest(args=args):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                r = self.r("cp", *args)
                self.assertEqual(r.code, 0, r)
                self.assertEqual([t for t, _, _ in self.calls()], tools)
                self.assertEqual(self.gateway_connections(), 1)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"a,b\n1,2\n")

    def test_a_connection_the_gateway_closed_between_calls_is_redialled_once(self):
        # The size's answer, after which the gateway drops the connection
        # without saying so: either at once, so that it is seen closed before
        # the next call and a new one is dialled, or only when the next call
        # arrives. A call the gateway took and then dropped may have run, so
        # it is not sent again: the clean-up after the size question is lost
        # (it is best effort) and the read goes on a new connection.
        envelope = json.dumps({"output": "8\n", "exit_code": 0, "session_id": "s-1"})
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "result": {
            "content": [{"type": "text", "text": envelope}], "isError": False,
            "structuredContent": {"session_id": "s-1"}}})
        size = {"status": 200, "body": body, "headers": [["Content-Type", "application/json"]]}
        target = os.path.join(self.tmp, "out.csv")
        cases = (
            ("closed while idle", [dict(size, close_after_ms=0)], ["shell_exec", "shell_kill", "file_read"]),
            ("closed under the next call", [size, {"cut": "before_headers"}],
             ["shell_exec", "shell_kill", "file_read"]),
        )
        for name, answers, tools in cases:
            for round_ in range(3):
                with self.subTest(name=name, round=round_):
                    mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                    self.mcp_script("POST /mcp", *answers)
                    r = self.r("cp", "-o", "json", "nbk:/data/out.csv", target)
                    self.assertEqual(r.code, 0, r)
                    self.assertEqual(json.loads(r.out)["size"], 8)
                    self.assertEqual([t for t, _, _ in self.calls()], tools)
                    self.assertEqual(self.gateway_connections(), 2)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"a,b\n1,2\n")

    def test_download_keeps_an_existing_files_mode_and_plain_text_answers(self):
        path = self.local("keep.csv", b"old")
        os.chmod(path, 0o600)
        self.mcp_settings({"read": "plain"})
        r = self.r("cp", "nbk:/data/out.csv", path)
        self.assertEqual(r.code, 0, r)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"a,b\n1,2\n")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_download_size_check(self):
        target = os.path.join(self.tmp, "o.csv")
        self.mcp_settings({"stat": "not a number"})
        r = self.r("cp", "nbk:/data/out.csv", target)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "[warn] could not determine the size of /data/out.csv; proceeding without a "
                                "size check.\n")
        self.mcp_settings({"stat": "20971520\n"})
        mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
        self.mcp_settings({"stat": "20971520\n"})
        r = self.r("cp", "-o", "json", "nbk:/data/out.csv", os.path.join(self.tmp, "big.csv"))
        self.assertEqual(r.code, 2)
        self.assertTrue(r.json_err()["message"].startswith("File is 20.0 MiB, over the 10.0 MiB"))
        self.assertNotIn("file_read", [t for t, _, _ in self.calls()])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "big.csv")))
        stat_call = self.calls()[0][1]
        self.assertEqual(stat_call, {"cmd": "stat -c %s -- '/data/out.csv'", "new_session": True, "timeout": 30})

    def test_download_failures_leave_the_target_alone(self):
        path = self.local("keep.bin", b"old")
        self.mcp_settings({"files": {"/bin.dat": "\udcff\udcfe raw"}})
        cases = [
            ("nbk:/missing", 1, "ResourceNotFound", "remote file not found: /missing (No such file: /missing)"),
            ("nbk:/x.notext", 1, "ResourceNotFound", "remote file not found: /x.notext"),
            ("nbk:/bin.dat", 4, "VokmcpError",
             "/bin.dat is not UTF-8 text, so it cannot be copied byte for byte over this channel"),
        ]
        for src, code, kind, msg in cases:
            with self.subTest(src=src):
                r = self.r("cp", "-o", "json", src, path)
                self.assertEqual(r.code, code, r)
                # The size query of a missing file warns first.
                self.assertEqual(json.loads(r.err.splitlines()[-1]), {"error": kind, "message": msg})
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"old")
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(["home", "config", "keep.bin"]))


class DirectDownloadTest(mcp_fixture.McpTestCase):
    """Downloads over a direct channel stream to the target, past the size
    that answers read whole are held to."""

    BIG = (17 << 20) + 3  # over the 16 MiB whole-answer cap

    def setUp(self):
        super().setUp()
        self.use()
        self.point_forwards(intranet=self.direct_info["port"])

    def test_large_download_streams_to_the_target(self):
        line = "".join(chr(ord("a") + i % 26) for i in range(99)) + "\n"
        data = (line * (self.BIG // len(line) + 1))[:self.BIG]
        for form in ("json", "plain"):
            with self.subTest(form=form):
                self.mcp_settings({"files": {"/data/big.txt": data}, "read": form}, info=self.direct_info)
                target = os.path.join(self.tmp, "big-%s.txt" % form)
                r = self.r("cp", "-o", "json", "--via", "vpc", "nbk:/data/big.txt", target)
                self.assertEqual(r.code, 0, r.err)
                self.assertEqual(json.loads(r.out), {"action": "downloaded", "instance_id": INSTANCE,
                                                     "local": target, "remote": "/data/big.txt", "size": self.BIG})
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == data.encode())
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o644)
                os.remove(target)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "home"])

    def test_answer_cut_mid_stream_leaves_nothing_behind(self):
        keep = os.path.join(self.tmp, "keep.txt")
        with open(keep, "wb") as f:
            f.write(b"old")
        content = "x" * (2 << 20)
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "result": {
            "content": [{"type": "text", "text": json.dumps({"content": content})}], "isError": False}})
        for given in (keep, os.path.join(self.tmp, "fresh", "deeper", "out.txt")):
            with self.subTest(given=given):
                self.mcp_script("POST /mcp", {"status": 200, "body": body, "cut": "mid_body",
                                              "headers": [["Content-Type", "application/json"]]},
                                info=self.direct_info)
                r = self.r("cp", "-o", "json", "--via", "vpc", "nbk:/data/out.csv", given)
                self.assertEqual(r.code, 4, r)
                self.assertEqual(r.json_err()["error"], "VokmcpUnreachable")
                with open(keep, "rb") as f:
                    self.assertEqual(f.read(), b"old")
                self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "home", "keep.txt"])
                self.point_forwards(intranet=self.direct_info["port"])  # the failure dropped the cached endpoint

    def test_not_utf8_while_streaming(self):
        target = os.path.join(self.tmp, "bin.dat")
        for form, content in (("json", "ok \udcff"), ("plain", "ok \udcfe")):
            with self.subTest(form=form):
                self.mcp_settings({"files": {"/bin.dat": content + "x" * (1 << 20)}, "read": form},
                                  info=self.direct_info)
                r = self.r("cp", "-o", "json", "--via", "vpc", "nbk:/bin.dat", target)
                self.assertEqual(r.code, 4, r)
                self.assertEqual(r.json_err(), {"error": "VokmcpError", "message": (
                    "/bin.dat is not UTF-8 text, so it cannot be copied byte for byte over this channel")})
                self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "home"])


class DownloadCeilingTest(mcp_fixture.McpTestCase):
    """On the gateway the download stops at the ceiling, whatever size the
    size query announced and whatever the read then sends."""

    def setUp(self):
        super().setUp()
        self.use()

    def test_the_read_is_held_to_the_ceiling(self):
        keep = os.path.join(self.tmp, "keep.bin")
        over = "y" * (LIMIT + 1)
        ceiling = ("File is 10.0 MiB, over the 10.0 MiB single-file transfer limit. That limit is this tool's "
                   "ceiling — the service may refuse less, so large files belong on an BKT or dataset mount "
                   "rather than this channel.")
        cases = [
            # stat, file, exit code, error type, message, warned
            ("5\n", over, 2, "FileTooLarge", ceiling, False),
            ("not a number", over, 2, "FileTooLarge", ceiling, True),
            (None, over, 2, "FileTooLarge", ceiling, False),
        ]
        for form in ("json", "plain"):
            for stat_answer, content, code, kind, msg, warned in cases:
                for given in (keep, os.path.join(self.tmp, "fresh", "deeper", "f.txt")):
                    with self.subTest(form=form, stat=stat_answer, size=len(content), given=given):
                        shutil.rmtree(os.path.join(self.tmp, "fresh"), True)
                        with open(keep, "wb") as f:
                            f.write(b"old")
                        mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                        self.mcp_settings({"files": {"/data/f.txt": content}, "read": form, "stat": stat_answer})
                        r = self.r("cp", "-o", "json", "nbk:/data/f.txt", given)
                        self.assertEqual(r.code, code, r.err[-400:])
                        lines = r.err.splitlines()
                        self.assertEqual(json.loads(lines[-1]), {"error": kind, "message": msg})
                        self.assertEqual(len(lines), 2 if warned else 1, r.err[-400:])
                        with open(keep, "rb") as f:
                            self.assertEqual(f.read(), b"old")
                        self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "home", "keep.bin"])

    def test_within_the_ceiling_whatever_size_was_announced(self):
        # A file that grew or shrank since its size was asked (a log being
        # written) is copied as it was read.
        for stat_answer, content in (("%d\n" % LIMIT, "z" * LIMIT), (None, "z" * LIMIT), ("9\n", "shrunk"),
                                     ("5\n", "123456"), ("0\n", "z" * LIMIT)):
            with self.subTest(stat=stat_answer, size=len(content)):
                self.mcp_settings({"files": {"/data/f.txt": content}, "stat": stat_answer})
                target = os.path.join(self.tmp, "f.txt")
                r = self.r("cp", "-o", "json", "nbk:/data/f.txt", target)
                self.assertEqual(r.code, 0, r.err[-400:])
                self.assertEqual(json.loads(r.out)["size"], len(content))
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == content.encode())


    def test_a_refused_read_is_reported_as_the_tools_own_error(self):
        # The read's own error comes first, whatever size the query announced.
        for stat_answer in ("5\n", "50\n", None):
            with self.subTest(stat=stat_answer):
                self.mcp_settings({"files": {}, "stat": stat_answer})
                r = self.r("cp", "-o", "json", "nbk:/data/x.bin", os.path.join(self.tmp, "x.bin"))
                self.assertEqual(r.code, 1, r)
                self.assertEqual(json.loads(r.err.splitlines()[-1])["message"],
                                 "remote file not found: /data/x.bin (No such file: /data/x.bin)")
                self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "home"])


class RemotePathTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()

    def test_a_remote_path_that_names_no_file_is_refused_before_any_request(self):
        local = os.path.join(self.tmp, "a.txt")
        with open(local, "w") as f:
            f.write("a")
        os.mkdir(os.path.join(self.tmp, "exist"))
        for remote in ("/x/..", "/x/.", "/x/", "..", ".", "", "/", "x/..", "/x/../"):
            for args in (["nbk:" + remote, "exist"], ["nbk:" + remote, "exist/"], [local, "nbk:" + remote]):
                with self.subTest(args=args):
                    r = self.r("cp", "-o", "json", *args)
                    self.assertEqual(r.code, 2, r)
                    self.assertEqual(r.json_err(), {
                        "error": "BadInput",
                        "message": 'remote path "%s" does not end in a file name' % remote})
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.mcp_records(), [])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["a.txt", "config", "exist", "home"])
        self.assertEqual(os.listdir(os.path.join(self.tmp, "exist")), [])
        # Dots inside a name are a name.
        r = self.r("cp", "-o", "json", local, "nbk:/tmp/..x")
        self.assertEqual(r.code, 0, r)


class DownloadModeTest(mcp_fixture.McpTestCase):
    def setUp(self):
        super().setUp()
        self.use()

    def run_under(self, mask, *args):
        old = os.umask(mask)
        try:
            return self.r(*args)
        finally:
            os.umask(old)

    def test_a_new_file_takes_the_umask_and_a_replaced_one_keeps_its_mode(self):
        for mask, file_mode, dir_mode in ((0o077, 0o600, 0o700), (0o027, 0o640, 0o750), (0o022, 0o644, 0o755),
                                          (0o000, 0o644, 0o755)):
            with self.subTest(umask=oct(mask)):
                sub = "d%o" % mask
                target = os.path.join(self.tmp, sub, "new", "out.csv")
                r = self.run_under(mask, "cp", "nbk:/data/out.csv", target)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), file_mode)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(target)).st_mode), dir_mode)
                os.chmod(target, 0o604)
                r = self.run_under(mask, "cp", "nbk:/data/out.csv", target)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o604)


class FifoReader(threading.Thread):
    """Reads a FIFO to its end. The FIFO is opened at once without blocking,
    so that neither side's open waits and a writer that never comes only
    times the reader out."""

    def __init__(self, path, timeout=30):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.deadline = time.monotonic() + timeout
        self.data = b""
        self.ended = False  # the writer closed it
        self.start()

    def run(self):
        try:
            while not self.ended and time.monotonic() < self.deadline:
                # Not readable before a writer comes; at its end, readable with nothing.
                if not select.select([self.fd], [], [], 0.1)[0]:
                    continue
                try:
                    chunk = os.read(self.fd, 1 << 16)
                except BlockingIOError:
                    continue
                self.data += chunk
                self.ended = not chunk
        finally:
            os.close(self.fd)


class SpecialTargetTest(mcp_fixture.McpTestCase):
    """A download onto a device or FIFO writes into it where it is; a link is
    replaced by the file like any file; a socket is refused."""

    CONTENT = b"a,b\n1,2\n"

    def setUp(self):
        super().setUp()
        self.use()

    def make_null_device(self, path):
        try:
            os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            os.close(os.open(path, os.O_WRONLY))  # a nodev mount refuses the open
        except PermissionError as e:
            self.skipTest(f"no character device can be made and opened here: {e}")

    def assert_null_device(self, path):
        st = os.lstat(path)
        self.assertTrue(stat.S_ISCHR(st.st_mode), oct(st.st_mode))
        self.assertEqual(st.st_rdev, os.makedev(1, 3))

    def partial_files(self):
        return [n for _, _, names in os.walk(self.tmp) for n in names if ".vok-" in n]

    def test_a_device_or_fifo_is_written_in_place_and_a_link_is_replaced(self):
        def device(path):
            self.make_null_device(path)
            return lambda: self.assert_null_device(path)

        def fifo(path):
            os.mkfifo(path)
            reader = FifoReader(path)

            def check():
                reader.join(15)
                self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
                self.assertEqual((reader.data, reader.ended), (self.CONTENT, True))
            return check

        # The file that replaces a link takes the mode of a regular file it
        # pointed to, else a new file's.
        def link_to_file(path):
            pointee = os.path.join(self.tmp, "pointee.csv")
            with open(pointee, "wb") as f:
                f.write(b"old")
            os.chmod(pointee, 0o600)
            os.symlink(pointee, path)

            def check():
                with open(pointee, "rb") as f:
                    self.assertEqual(f.read(), b"old")
                self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o600)
            return check

        def link_to_device(path):
            pointee = os.path.join(self.tmp, "pointee-null")
            self.make_null_device(pointee)
            os.chmod(pointee, 0o666)
            os.symlink(pointee, path)

            def check():
                self.assert_null_device(pointee)
                self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o644 & ~umask)
            return check

        umask = os.umask(0)
        os.umask(umask)

        cases = [
            # what the target is, how it is made, what it is after
            ("device", device, stat.S_ISCHR),
            ("fifo", fifo, stat.S_ISFIFO),
            ("link to a file", link_to_file, stat.S_ISREG),
            ("link to a device", link_to_device, stat.S_ISREG),
        ]
        for name, make, after in cases:
            with self.subTest(target=name):
                path = os.path.join(self.tmp, name.replace(" ", "-"))
                check = make(path)
                r = self.r("cp", "-o", "json", "nbk:/data/out.csv", path)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(json.loads(r.out), {"action": "downloaded", "instance_id": INSTANCE,
                                                     "local": path, "remote": "/data/out.csv", "size": 8})
                self.assertTrue(after(os.lstat(path).st_mode), oct(os.lstat(path).st_mode))
                if after is stat.S_ISREG:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), self.CONTENT)
                check()
                self.assertEqual(self.partial_files(), [])

    def test_a_socket_target_is_refused_and_kept(self):
        path = os.path.join(self.tmp, "sock")
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(path)
        r = self.r("cp", "-o", "json", "nbk:/data/out.csv", path)
        self.assertEqual((r.code, r.json_err()), (2, {"error": "BadInput", "message": (
            f"cannot download to {path}: it is a socket, not a regular file, device or FIFO")}))
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
        self.assertNotIn("file_read", [t for t, _, _ in self.calls()])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "home", "sock"])

    def test_an_interrupt_ends_the_wait_for_a_fifo_reader(self):
        path = os.path.join(self.tmp, "fifo")
        os.mkfifo(path)
        p = self.popen("cp", "nbk:/data/out.csv", path)
        try:
            # The size query comes first; the FIFO is opened after it.
            deadline = time.monotonic() + 30
            while "shell_kill" not in [t for t, _, _ in self.calls()]:
                self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
                self.assertLess(time.monotonic(), deadline, "the size query did not come")
                time.sleep(0.05)
            time.sleep(0.5)
            self.assertIsNone(p.poll(), "the run did not wait for a reader")
            p.send_signal(signal.SIGINT)
            p.communicate(timeout=15)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assertNotIn("file_read", [t for t, _, _ in self.calls()])
        self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "fifo", "home"])

    def test_an_answer_that_starts_over_fails_a_device_or_fifo_instead_of_writing_twice(self):
        # A repeated "content" takes its last value: a file is truncated and
        # written again, but what a device or FIFO was given is gone.
        self.point_forwards(intranet=self.direct_info["port"])
        first = "x" * (200 << 10)  # past the reader's buffer, so part of it is written
        text = '{"content": "%s", "content": "b"}' % first
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "result": {
            "content": [{"type": "text", "text": text}], "isError": False}})
        for name in ("device", "fifo"):
            with self.subTest(target=name):
                path = os.path.join(self.tmp, name)
                if name == "device":
                    self.make_null_device(path)
                else:
                    os.mkfifo(path)
                    reader = FifoReader(path)
                self.mcp_script("POST /mcp", {"status": 200, "body": body,
                                              "headers": [["Content-Type", "application/json"]]},
                                info=self.direct_info)
                r = self.r("cp", "-o", "json", "--via", "vpc", "nbk:/data/out.csv", path)
                self.assertEqual(r.code, 4, r)
                err = r.json_err()
                self.assertEqual(err["error"], "Error")
                self.assertRegex(err["message"], "^write %s: the answer started over after [0-9]+ bytes were "
                                 "written, which a device or FIFO cannot take back$" % path)
                if name == "device":
                    self.assert_null_device(path)
                else:
                    reader.join(15)
                    self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
                    self.assertTrue(reader.ended)
                    self.assertTrue(0 < len(reader.data) <= len(first), len(reader.data))
                    self.assertEqual(reader.data, b"x" * len(reader.data))
                self.assertEqual(self.partial_files(), [])


class InterruptedDownloadTest(mcp_fixture.McpTestCase):
    """A download cut short by a signal while the answer stalls leaves no
    temporary file and no new folder behind, and ends by that signal; one the
    run was started to ignore does not end it."""

    BODY = json.dumps({"jsonrpc": "2.0", "id": 1, "result": {
        "content": [{"type": "text", "text": json.dumps({"content": "x" * (2 << 20)})}], "isError": False}})

    def setUp(self):
        super().setUp()
        self.use()
        self.point_forwards(intranet=self.direct_info["port"])

    def partial_files(self):
        found = []
        for d, _, names in os.walk(self.tmp):
            found += [os.path.join(d, n) for n in names if ".vok-" in n]
        return found

    def start_stalled(self, given, stall_ms=20000, preexec_fn=None):
        """A download that stalls after its first MiB, once part of it is in a temporary file."""
        self.mcp_script("POST /mcp", {"status": 200, "body": self.BODY, "stall_body_ms": stall_ms,
                                      "stall_at": 1 << 20, "headers": [["Content-Type", "application/json"]]},
                        info=self.direct_info)
        p = self.popen("cp", "--via", "vpc", "nbk:/data/out.csv", given, preexec_fn=preexec_fn)
        self.addCleanup(self.reap, p)
        deadline = time.monotonic() + 30
        while not any(os.path.getsize(f) > 0 for f in self.partial_files() if os.path.exists(f)):
            self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "no partial download appeared")
            time.sleep(0.05)
        return p

    @staticmethod
    def reap(p):
        if p.poll() is None:
            p.kill()
        if not p.stdout.closed:
            p.communicate()

    def assert_ended_by(self, p, sig, keep):
        try:
            p.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            p.kill()
            raise
        self.assertEqual(p.returncode, -sig)
        self.assertEqual(self.partial_files(), [])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "home", "keep.txt"])
        with open(keep, "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_interrupt_and_terminate_remove_the_partial_download(self):
        keep = os.path.join(self.tmp, "keep.txt")
        for sig in (signal.SIGINT, signal.SIGTERM):
            for given in (keep, os.path.join(self.tmp, "fresh", "deeper", "out.txt")):
                with self.subTest(signal=sig.name, given=given):
                    with open(keep, "wb") as f:
                        f.write(b"old")
                    p = self.start_stalled(given)
                    p.send_signal(sig)
                    self.assert_ended_by(p, sig, keep)

    def test_other_ending_signals_remove_the_partial_download_unless_ignored(self):
        keep = os.path.join(self.tmp, "keep.txt")
        ending = [signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2,
                  signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF]
        # signal, ignored when the run starts (nohup, a parent that ignores SIGPIPE)
        cases = [(sig, False) for sig in ending] + [(signal.SIGHUP, True), (signal.SIGPIPE, True)]
        for sig, ignored in cases:
            for given in (keep, os.path.join(self.tmp, "fresh", "deeper", "out.txt")):
                with self.subTest(signal=sig.name, ignored=ignored, given=given):
                    # What a failed row left would fail every row after it.
                    shutil.rmtree(os.path.join(self.tmp, "fresh"), True)
                    for f in self.partial_files():
                        os.remove(f)
                    with open(keep, "wb") as f:
                        f.write(b"old")

                    def preexec(sig=sig, ignored=ignored):
                        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT, SIGXCPU, SIGXFSZ dump core
                        if ignored:
                            signal.signal(sig, signal.SIG_IGN)

                    p = self.start_stalled(given, stall_ms=3000 if ignored else 20000, preexec_fn=preexec)
                    p.send_signal(sig)
                    if not ignored:
                        self.assert_ended_by(p, sig, keep)
                        continue
                    time.sleep(0.3)
                    self.assertIsNone(p.poll(), "an ignored signal ended the run")
                    self.assertNotEqual(self.partial_files(), [])
                    _, err = p.communicate(timeout=30)
                    self.assertEqual(p.returncode, 0, err)
                    self.assertEqual(self.partial_files(), [])
                    with open(given, "rb") as f:
                        self.assertTrue(f.read() == b"x" * (2 << 20))

    def test_a_later_download_removes_what_a_killed_one_left_an_hour_ago(self):
        """kill -9 leaves the temporary file; a download into the same folder
        removes it once it is an hour old, and never one a live download is
        still writing."""
        folder = os.path.join(self.tmp, "out")
        os.mkdir(folder)
        killed = self.start_stalled(os.path.join(folder, "first.csv"))
        killed.kill()
        killed.communicate()
        [left] = self.partial_files()
        self.assertTrue(os.path.basename(left).startswith(".first.csv.vok-"), left)
        # A live one, stalled meanwhile, with a file as old.
        live = self.start_stalled(os.path.join(folder, "second.csv"))
        deadline = time.monotonic() + 30
        while not [f for f in self.partial_files() if f != left and os.path.getsize(f) > 0]:
            self.assertLess(time.monotonic(), deadline, "the second download wrote nothing")
            time.sleep(0.05)
        [live_file] = [f for f in self.partial_files() if f != left]
        hours_ago = time.time() - 7200
        for f in (left, live_file):
            os.utime(f, (hours_ago, hours_ago))
        self.mcp_settings({"files": {"/data/out.csv": "a,b\n1,2\n"}}, info=self.direct_info)
        self.mcp_script("POST /mcp", {"status": 200, "body": json.dumps({"jsonrpc": "2.0", "id": 1, "result": {
            "content": [{"type": "text", "text": json.dumps({"content": "a,b\n1,2\n"})}], "isError": False}}),
            "headers": [["Content-Type", "application/json"]]}, info=self.direct_info)
        r = self.r("cp", "--via", "vpc", "nbk:/data/out.csv", os.path.join(folder, "third.csv"))
        self.assertEqual(r.code, 0, r)
        self.assertFalse(os.path.exists(left), "the killed download's file is still there")
        self.assertTrue(os.path.exists(live_file), "a live download's file was taken away")
        live.kill()
        live.communicate()
