"""`vok trn job exec` against the fake cloud and the fake pod terminal
(tests/fakes/terminal.py): the exit status reaching the process, the frames
sent, framing and line-end variants, the terminal closing early, the
time-out, handshake failures, TLS directly and through a proxy, and the
typed line run by a real shell. Every run's terminal address carries a fresh
token in its query, which must never reach standard error."""

import json
import os
import re
import signal
import time
import uuid

import cloud_fixture
import trn_fixture

JOB = "dlc-master-worker"
POD = "dlc-master-worker-master-0"
ANNOUNCED = ("[info] running in dlc-master-worker-master-0 (Master); other pods: "
             "dlc-master-worker-worker-0, dlc-master-worker-worker-1 (use --pod to choose)\n")
TYPED = re.compile(r"^echo VOKEXEC''BEGIN([0-9a-f]{16}); \(command eval (.*)\); echo VOKEXEC''END\1:\$\?\r$", re.S)
READ_FAILED = "Error: reading from the pod's terminal failed: "
STARTED = ("Error: the pod's terminal closed before the command started, after writing: OCI runtime "
           "exec failed: exec: \"sh\": executable file not found in $PATH\n"
           "Hint: This needs a POSIX shell on PATH in the pod's image")
UNFINISHED = ("Error: the pod's terminal closed before the command finished, so its output may be "
              "partial and its exit status is unknown\nHint: The pod may have been restarted")


class ExecCase(trn_fixture.TrnTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.term, cls.term_info = cloud_fixture.start("terminal", "--certs", cls.certs_dir)
        cls.proxy, cls.proxy_info = cloud_fixture.start("terminal", "--certs", cls.certs_dir,
                                                        "--behind-proxy", "terminal.example")

    @classmethod
    def tearDownClass(cls):
        cloud_fixture.stop(cls.term)
        cloud_fixture.stop(cls.proxy)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        for info in (self.term_info, self.proxy_info):
            cloud_fixture.control(info, "POST", "/reset")
        cloud_fixture.control(self.proxy_info, "POST", "/settings", {"always_407": False})

    def ws(self, path, scheme="ws", port=None):
        return "%s://127.0.0.1:%d/%s" % (scheme, port or self.term_info["port"], path)

    def run_exec(self, url, *command, args=(), **env):
        """exec of `command` in the main pod of JOB, the terminal at `url`
        with a fresh token added to its query."""
        token = "tok-" + uuid.uuid4().hex
        self.settings({"terminal": url + ("&" if "?" in url else "?") + "token=" + token})
        r = self.t("exec", JOB, *args, "--", *command, **env)
        self.assertNotIn(token, r.err, r)
        return r

    def sessions(self, info=None):
        return [rec for rec in cloud_fixture.control(info or self.term_info, "GET", "/requests")["requests"]
                if rec["kind"] == "terminal"]

    def only_session(self, info=None):
        found = self.sessions(info)
        self.assertEqual(len(found), 1, found)
        return found[0]


class RefusalTest(ExecCase):
    def test_refused_before_any_request(self):
        usage = ": vok trn job exec <job-id> -- <command>...\n"
        cases = [
            ([], "a job id and a command are required" + usage),
            (["--"], "a job id and a command are required" + usage),
            (["j1", "ls"], "the command must follow '--', which separates it from this command's own flags" + usage),
            (["--", "ls"], "a job id is required before '--'" + usage),
            (["j1", "--"], "a command is required after '--'" + usage),
            (["j1", "j2", "--"], 'only one job id is accepted, and "j2" came after it; the command goes after '
                                 "'--'" + usage),
            (["j1", "--timeout", "0", "--", "ls"], "--timeout must be >= 1\n"),
            (["j1", "--", "x" * 2049], "the command is 2049 bytes, over the 2048-byte limit of the line this has "
                                       "to type into the pod's terminal; put it in a script the job can read and "
                                       "run that instead\n"),
            (["j1", "--", "a b", "c" * 2042], "the command is 2050 bytes, over the 2048-byte limit"),
        ]
        for args, want in cases:
            with self.subTest(args=[a[:20] for a in args]):
                r = self.t("exec", *args)
                self.assertEqual((r.code, r.out), (2, ""), r)
                self.assertTrue(r.err.startswith("Error: " + want), r)
        self.assertEqual(self.requests(), [])

        # What the pod's terminal would act on, or pass on changed, never
        # reaches it; nor does a line longer than a terminal line once typed.
        script = "; put such a command in a script the job can read and run that instead\n"
        key = ", which the pod's terminal would act on as a key instead of passing it to the shell" + script
        not_utf8 = ", which is not valid UTF-8 and would not reach the shell as given" + script
        typed = ("the command is typed into the pod's terminal as %d bytes with its quoting and markers, over the "
                 "4095-byte limit of a line in the pod's terminal; put it in a script the job can read and run "
                 "that instead\n")
        cases = [
            (["echo x\x15touch pwned"], "byte 7 of word 1 of the command is the control byte \\x15" + key),
            (["echo", "a\x03b"], "byte 2 of word 2 of the command is the control byte \\x03" + key),
            (["echo", "a", "b\x17"], "byte 2 of word 3 of the command is the control byte \\x17" + key),
            (["echo a\rb"], "byte 7 of word 1 of the command is the control byte \\x0d" + key),
            (["echo", "\x16\x04"], "byte 1 of word 2 of the command is the control byte \\x16" + key),
            (["echo", "x\x7f"], "byte 2 of word 2 of the command is the control byte \\x7f" + key),
            (["echo", "\tx"], "byte 1 of word 2 of the command is the control byte \\x09" + key),
            (["echo", "\u00e9\udcff"], "byte 3 of word 2 of the command is \\xff" + not_utf8),
            (["echo", "\udced\udca0\udc80"], "byte 1 of word 2 of the command is \\xed" + not_utf8),
            (["'" * 1000 + "x" * 3], typed % 4096),
            (["'" * 2048], typed % 8285),
        ]
        for args, want in cases:
            with self.subTest(args=[a[:20] for a in args]):
                r = self.t("exec", "j1", "--", *args)
                self.assertEqual((r.code, r.out, r.err), (2, "", "Error: " + want), r)
        self.assertEqual(self.requests(), [])

        # The joined line is what counts: 2048 bytes still go out.
        r = self.run_exec(self.ws("status/0"), "x" * 2048)
        self.assertEqual((r.code, r.out), (0, "hello\n"), r)
        m = TYPED.match(json.loads(self.only_session()["frames"][1]["payload"])["data"])
        self.assertEqual(m.group(2), "'" + "x" * 2048 + "'")


class ExitStatusTest(ExecCase):
    def test_status_becomes_the_exit_code(self):
        cases = [
            # (scenario, exit code, stdout, stderr after the announcement)
            ("status/0", 0, "hello\n", ""),
            ("status/000", 0, "hello\n", ""),
            ("status/3", 3, "hello\n", ""),
            ("status/7", 7, "hello\n", ""),
            ("status/255", 255, "hello\n", ""),
            # Beyond what an exit code carries: never success.
            ("status/256", 255, "hello\n", ""),
            ("status/9223372036854775807", 255, "hello\n", ""),
            ("status/9223372036854775808", 2, "hello\n",
             'Error: the pod reported an exit status of "9223372036854775808", which is not a number this '
             "can read: value out of range\n"),
            ("status/done", 2, "hello\n",
             'Error: the pod reported an exit status of "done\\r\\n$ ", which is not a number\n'),
            # The status with nothing after it, then the terminal ends.
            ("closing/1000", 7, "bye\n", ""),
            ("closing/1001", 7, "bye\n", ""),
            ("closing/drop", 7, "bye\n", ""),
        ]
        for scenario, code, out, err in cases:
            with self.subTest(scenario=scenario):
                r = self.run_exec(self.ws(scenario), "true")
                self.assertEqual((r.code, r.out), (code, out), r)
                self.assertTrue(r.err.startswith(ANNOUNCED), r)
                self.assertEqual(r.err[len(ANNOUNCED):].split("Hint:")[0], err, r)

    def test_closes_that_are_failures(self):
        never_sent = "websocket: a close frame with the code %d, which is reserved or undefined\n"
        for scenario, why, answer in (
                ("closing/none", "websocket: close 1005 (no status)\n", 1000),
                ("closing/4000", "websocket: close 4000\n", 4000),
                # A server's reason cannot drive the terminal: its bytes that
                # are not UTF-8 show escaped, and the report escapes controls.
                ("closing/4000/bad%FFx%C3%A9", "websocket: close 4000: bad\\xffx\u00e9\n", 4000),
                ("closing/4000/%1B%5D0%3BPWNED%07%9B2J", "websocket: close 4000: \\x1b]0;PWNED\\a\\x9b2J\n", 4000),
                # Codes that never travel are a protocol error.
                ("closing/1005", never_sent % 1005, 1002),
                ("closing/1006", never_sent % 1006, 1002),
                ("closing/1015", never_sent % 1015, 1002)):
            with self.subTest(scenario=scenario):
                cloud_fixture.control(self.term_info, "POST", "/reset")
                r = self.run_exec(self.ws(scenario), "true")
                self.assertEqual((r.code, r.out), (4, "bye\n"), r)
                self.assertIn(READ_FAILED + why, r.err)
                self.assertNotIn("\x1b", r.err)
                self.assertEqual(self.only_session()["frames"][-1]["close_code"], answer)

    def test_terminal_closing_early(self):
        for scenario, out, want in (("drop-before", "", STARTED), ("drop-after", "partial\n", UNFINISHED),
                                    ("cut", "partial\n", UNFINISHED)):
            with self.subTest(scenario=scenario):
                r = self.run_exec(self.ws(scenario), "true")
                self.assertEqual((r.code, r.out), (4, out), r)
                self.assertTrue(r.err.startswith(ANNOUNCED + want), r)

        r = self.run_exec(self.ws("not-a-frame"), "true")
        self.assertEqual(r.code, 4, r)
        self.assertIn("Error: the web terminal sent a message that is not one of its own frames (\"<"
                      + "x" * 119 + "…\"): ", r.err)

    def test_a_reset_link_is_a_connection_lost_without_a_close(self):
        # As load balancers and killed containers end a link: the scanner
        # finishes as for any link lost without a closing message.
        for scenario, code, out, err in (("closing/reset", 7, "bye\n", ""),
                                         ("drop-after/reset", 4, "partial\n", UNFINISHED),
                                         ("drop-before/reset", 4, "", STARTED)):
            with self.subTest(scenario=scenario):
                cloud_fixture.control(self.term_info, "POST", "/reset")
                r = self.run_exec(self.ws(scenario), "true")
                self.assertEqual((r.code, r.out), (code, out), r)
                self.assertTrue(r.err.startswith(ANNOUNCED + err), r)
                if not err:
                    self.assertEqual(r.err, ANNOUNCED, r)
                self.assertEqual(self.only_session()["ended"], "reset")

    def test_timeout_on_a_silent_command(self):
        began = time.monotonic()
        r = self.run_exec(self.ws("silent"), "sleep 100", args=("--timeout", "1"))
        took = time.monotonic() - began
        # The last 25 bytes (the end marker's length less one) stay unwritten.
        self.assertEqual((r.code, r.out), (4, "started\n0123456789abcde"), r)
        self.assertEqual(r.err, ANNOUNCED + "Error: the command did not finish before --timeout elapsed (pod "
                         "dlc-master-worker-master-0 of job dlc-master-worker)\nHint: The command is still "
                         "running in the pod; this only stopped watching it. Raise --timeout, or start it in the "
                         "background and read 'vok trn job logs dlc-master-worker'.\n")
        # The process as a whole (sanitizers make its start slow); the
        # terminal's own record below is the precise measure.
        self.assertTrue(1.0 <= took < 10.0, took)
        frames = self.only_session()["frames"]
        stdin_at, close = frames[1]["at_ms"], frames[-1]
        self.assertEqual(close["close_code"], 1000)
        # The deadline runs from before the address was fetched.
        self.assertLess(close["at_ms"] - stdin_at, 1300, frames)

    def test_timeout_covers_the_address_request(self):
        token = "tok-" + uuid.uuid4().hex
        self.settings({"terminal": self.ws("status/0") + "?token=" + token, "terminal_delay_ms": 20000})
        began = time.monotonic()
        r = self.t("exec", JOB, "--timeout", "2", "--", "true")
        took = time.monotonic() - began
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertEqual(r.err, ANNOUNCED + "Error: the pod's terminal was not reached before --timeout elapsed "
                         "(pod dlc-master-worker-master-0 of job dlc-master-worker)\nHint: Nothing was run in the "
                         "pod. Raise --timeout, or try again when the service answers sooner.\n")
        self.assertTrue(2.0 <= took < 10.0, took)
        self.assertEqual(self.sessions(), [])
        r = self.t("exec", JOB, "--timeout", "2", "-o", "json", "--", "true")
        self.assertEqual(json.loads(r.err.splitlines()[-1])["error"], "ExecTimeout", r)

        # What the address request used up is gone from the handshake. The
        # address comes 5 s into a 6 s --timeout, so a stalled handshake has
        # about 1 s left, where a deadline that started again after the
        # address would give it 6 s. That is measured from when the terminal
        # saw the connection, which leaves out vok's start (slow under the
        # sanitizers and load); the bound is half the faulty 6 s.
        self.settings({"terminal": self.ws("stall") + "?token=" + token, "terminal_delay_ms": 5000})
        began = time.monotonic()
        p = self.spawn("exec", JOB, "--timeout", "6", "--", "true")
        while not self.sessions() and p.poll() is None:
            time.sleep(0.02)
        reached = time.monotonic()
        _, err = p.communicate(timeout=60)
        ended = time.monotonic()
        err = err.decode()
        self.assertEqual(p.returncode, 4, err)
        self.assertIn("Error: opening the web terminal failed: ", err)
        self.assertIn("--timeout of 6000 ms exceeded", err)
        self.assertNotIn(token, err)
        self.assertEqual(len(self.sessions()), 1)
        self.assertGreaterEqual(ended - began, 6.0)
        self.assertLess(ended - reached, 3.0)

        # A slow answer within the time still leads to the terminal.
        self.settings({"terminal": self.ws("status/3") + "?token=" + token, "terminal_delay_ms": 5000})
        r = self.t("exec", JOB, "--timeout", "6", "--", "true")
        self.assertEqual((r.code, r.out), (3, "hello\n"), r)

    def test_output_is_written_as_it_arrives_and_interrupt_keeps_its_default(self):
        token = "tok-" + uuid.uuid4().hex
        self.settings({"terminal": self.ws("silent") + "?token=" + token})
        p = self.spawn("exec", JOB, "--timeout", "60", "--", "sleep 100")
        want, got, deadline = b"started\n0123456789abcde", b"", time.monotonic() + 30
        while len(got) < len(want) and time.monotonic() < deadline:
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            got += chunk
        self.assertEqual(got, want)
        self.assertIsNone(p.poll())  # still watching the command
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assertEqual(err.decode(), ANNOUNCED)  # no report, and so no token either


class FramesTest(ExecCase):
    def test_client_frames(self):
        r = self.run_exec(self.ws("status/0"), "echo '<a>&b' \"q\"")
        self.assertEqual((r.code, r.out), (0, "hello\n"), r)
        session = self.only_session()
        names = [h[0].lower() for h in session["headers"]]
        self.assertEqual(sorted(names), ["connection", "host", "sec-websocket-key", "sec-websocket-version",
                                         "upgrade"])
        self.assertTrue(session["target"].startswith("/status/0?token=tok-"), session["target"])
        frames = session["frames"]
        self.assertEqual([f["opcode"] for f in frames], [1, 1, 8], frames)
        self.assertTrue(all(f["masked"] for f in frames))
        self.assertEqual(len({f["mask_b64"] for f in frames}), 3)
        resize, stdin, close = frames
        self.assertTrue(resize["payload"].endswith("}\n") and stdin["payload"].endswith("}\n"))
        self.assertEqual(list(json.loads(resize["payload"]).items()),
                         [("operation", "resize"), ("cols", 512), ("rows", 24)])
        typed = json.loads(stdin["payload"])
        self.assertEqual(list(typed), ["operation", "data"])
        self.assertEqual(typed["operation"], "stdin")
        m = TYPED.match(typed["data"])
        self.assertIsNotNone(m, typed["data"])
        self.assertEqual(m.group(2), "'echo '\\''<a>&b'\\'' \"q\"'")
        self.assertEqual((close["close_code"], close["payload_b64"]), (1000, "A+g="))

        # Several words are quoted one by one, and each run has its own nonce.
        cloud_fixture.control(self.term_info, "POST", "/reset")
        r = self.run_exec(self.ws("status/0"), "ls", "-la", "it's")
        self.assertEqual(r.code, 0, r)
        m2 = TYPED.match(json.loads(self.only_session()["frames"][1]["payload"])["data"])
        self.assertEqual(m2.group(2), "''\\''ls'\\'' '\\''-la'\\'' '\\''it'\\''\\'\\'''\\''s'\\'''")
        self.assertNotEqual(m.group(1), m2.group(1))

    def test_framing_variants_give_the_same_output(self):
        for scenario in ("chunked/1", "chunked/3", "chunked/7", "binary", "fragments", "mixed"):
            with self.subTest(scenario=scenario):
                cloud_fixture.control(self.term_info, "POST", "/reset")
                r = self.run_exec(self.ws(scenario), "true")
                self.assertEqual((r.code, r.out, r.err), (0, "hello\n", ANNOUNCED), r)

        cloud_fixture.control(self.term_info, "POST", "/reset")
        r = self.run_exec(self.ws("fragments"), "true")
        self.assertEqual(r.code, 0, r)
        pongs = [f["payload"] for f in self.only_session()["frames"] if f["opcode"] == 0xA]
        self.assertEqual(pongs, ["ping-%d-%d" % (n, i) for n in range(4) for i in range(2)])

    def test_line_ends(self):
        # A CR LF pair split across frames is one LF; a lone CR stays, also
        # one held back until the end.
        r = self.run_exec(self.ws("crlf"), "true")
        self.assertEqual((r.code, r.out), (0, "a\rb\nc\r"), r)


class ConnectTest(ExecCase):
    def test_handshake_and_address_failures(self):
        wrong = self.ws("status/0", "wss", self.term_info["wrong_name_port"])
        cases = [
            # (address, exit code, stderr fragment)
            (self.ws("403"), 4, "Error: opening the web terminal failed with HTTP 403: "),
            (wrong, 4, "Error: opening the web terminal failed: tls handshake with 127.0.0.1: certificate "
                       "verify failed"),
            ("ws://10.0.0.5/status/0", 2, "Error: refusing to open a shell over an unencrypted connection to "
                                          "10.0.0.5: the API is documented to return wss://"),
            ("https://127.0.0.1:1/status/0", 2, 'Error: the API returned "https://127.0.0.1:1", which is not a '
                                                "websocket URL\n"),
            ("ws://127.0.0.1:99999/status/0", 2, "Error: the API returned a web terminal URL that cannot be "
                                                 "parsed: "),
        ]
        for url, code, want in cases:
            with self.subTest(url=url):
                r = self.run_exec(url, "true", SSL_CERT_FILE=self.ca)
                self.assertEqual((r.code, r.out), (code, ""), r)
                self.assertIn(want, r.err)
        self.assertEqual([s["target"].split("?")[0] for s in self.sessions()], ["/403"])

    def test_tls_with_the_test_ca(self):
        r = self.run_exec(self.ws("status/3", "wss", self.term_info["tls_port"]), "true", SSL_CERT_FILE=self.ca)
        self.assertEqual((r.code, r.out), (3, "hello\n"), r)
        self.assertTrue(self.only_session()["tls"])

    def test_through_the_proxy_for_a_remote_host(self):
        proxy = "http://127.0.0.1:%d" % self.proxy_info["port"]
        r = self.run_exec("wss://terminal.example/status/7", "true", SSL_CERT_FILE=self.ca, HTTPS_PROXY=proxy)
        self.assertEqual((r.code, r.out), (7, "hello\n"), r)
        records = cloud_fixture.control(self.proxy_info, "GET", "/requests")["requests"]
        self.assertEqual([(x["kind"], x.get("target")) for x in records if x["kind"] == "connect"],
                         [("connect", "terminal.example:443")])
        session = self.only_session(self.proxy_info)
        self.assertEqual((session["sni"], self.header(session, "host")), ("terminal.example", "terminal.example"))

        cloud_fixture.control(self.proxy_info, "POST", "/settings", {"always_407": True})
        r = self.run_exec("wss://terminal.example/status/0", "true", SSL_CERT_FILE=self.ca, HTTPS_PROXY=proxy)
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("Error: opening the web terminal failed: proxy CONNECT to terminal.example:443: ", r.err)
        self.assertNotIn("failed with HTTP", r.err)

        # A loopback terminal is never proxied (the API itself is plain HTTP
        # here, which HTTPS_PROXY does not touch).
        cloud_fixture.control(self.proxy_info, "POST", "/reset")
        r = self.run_exec(self.ws("status/0", "wss", self.term_info["tls_port"]), "true", SSL_CERT_FILE=self.ca,
                          HTTPS_PROXY=proxy)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(cloud_fixture.control(self.proxy_info, "GET", "/requests")["requests"], [])

    def test_pod_uid(self):
        uid = self.ok_json("get", JOB)["pods"][0]["pod_uid"]
        r = self.run_exec(self.ws("status/0"), "true", args=("--pod-uid", "ignored"))
        self.assertEqual(r.code, 0, r)
        asked = [rec for rec in self.requests() if rec["action"] == "GetWebTerminal"]
        self.assertEqual(self.query_of(asked[-1]), {"IsShared": "true", "PodUid": uid})

        r = self.run_exec(self.ws("status/0"), "true", args=("--pod", POD, "--pod-uid", "u"))
        self.assertEqual((r.code, r.out), (4, ""), r)
        self.assertIn("Code: PodUidMismatch", r.err)
        asked = [rec for rec in self.requests() if rec["action"] == "GetWebTerminal"]
        self.assertEqual(self.query_of(asked[-1]), {"IsShared": "true", "PodUid": "u"})
        self.assertIn("/pods/%s/webterminal" % POD, asked[-1]["path"])


class RealShellTest(ExecCase):
    """The typed line in `sh -i` under a pty: the command line is run by
    eval, so nothing in it can keep the end marker from printing."""

    def test_command_lines(self):
        cases = [
            # (command words, exit code, stdout or a fragment of it)
            (["ls # x"], 0, "pod-file.txt\n"),
            (["echo one\necho two"], 0, "one\ntwo\n"),
            (["printf", "%s|", "a b", "it's", "$HOME"], 0, "a b|it's|$HOME|"),
            (["sh -c 'exit 7'"], 7, ""),
            (["echo 'oops"], 2, "Unterminated quoted string"),
        ]
        for words, code, out in cases:
            with self.subTest(words=words):
                r = self.run_exec(self.ws("shell"), *words)
                self.assertEqual(r.code, code, r)
                if code == 2:
                    self.assertIn(out, r.out)
                else:
                    self.assertEqual(r.out, out)
                self.assertEqual(r.err, ANNOUNCED)

    def test_the_longest_typed_line_runs(self):
        # 93 bytes of markers, subshell and Enter, four per quote: 4095 bytes typed.
        word = "echo " + "''" * 499 + "abcde"
        r = self.run_exec(self.ws("shell"), word)
        self.assertEqual((r.code, r.out, r.err), (0, "abcde\n", ANNOUNCED), r)
        data = json.loads(self.only_session()["frames"][1]["payload"])["data"]
        self.assertEqual(len(data.encode()), 4095)

    def test_exit_and_exec_end_only_the_command(self):
        # The command line runs in a copy of the terminal's shell: its own
        # exit or exec ends the copy, and the status still comes back.
        cases = [
            (["exit 7"], 7, ""),
            (["echo hi; exit 3"], 3, "hi\n"),
            (["exec sh -c 'echo replaced; exit 5'"], 5, "replaced\n"),
            (["exit"], 0, ""),
            # The same environment and folder as the terminal's shell.
            (["echo $HOME; pwd; ls"], 0, None),
        ]
        for words, code, out in cases:
            with self.subTest(words=words):
                r = self.run_exec(self.ws("shell"), *words)
                self.assertEqual((r.code, r.err), (code, ANNOUNCED), r)
                if out is not None:
                    self.assertEqual(r.out, out)
                else:
                    home, cwd, listing = r.out.splitlines()
                    self.assertEqual((cwd, listing), (home, "pod-file.txt"), r.out)
                    self.assertIn("vok-fake-pod-", home)
