"""`vok nbk instance exec`: commands, code and uploaded scripts run over the
gateway, the remote exit status passed on, the gateway token cached across
runs and refreshed once on a refusal."""

import base64
import json
import os

import mcp_fixture
from mcp_fixture import INSTANCE, GATEWAY_HOST


class ExecTest(mcp_fixture.McpTestCase):
    def test_command_words_reach_the_shell_and_the_session_is_killed(self):
        cases = [
            (["nbk-1001", "--", "ls", "-la"], "'ls' '-la'"),
            (["--", "ls | wc -l"], "ls | wc -l"),
            (["--", "echo", "a b"], "'echo' 'a b'"),
            (["--", "nbk-1001", "pwd"], "pwd"),
            (["--code", "print('x')"], "python3 -c 'print('\\''x'\\'')'"),
        ]
        self.use()
        for args, cmd in cases:
            with self.subTest(args=args):
                cloud_reset = self.mcp_records()  # noqa: F841 (the record before)
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                r = self.r("exec", *args)
                self.assertEqual((r.code, r.out, r.err), (0, f"ran: {cmd}\n", ""))
                calls = self.calls()
                self.assertEqual(calls[0], ("shell_exec", {"cmd": cmd, "new_session": True, "timeout": 120}, 1))
                self.assertEqual(calls[1], ("shell_kill", {"session_id": "s-1"}, 2))
                self.assertEqual(len(calls), 2)

    def test_request_line_host_and_header_order(self):
        self.use()
        self.assertEqual(self.r("exec", "--cwd", "/work", "--", "true").code, 0)
        rec = self.mcp_records()[0]
        self.assertEqual(rec["sni"], GATEWAY_HOST)
        names = [n.lower() for n, _ in rec["headers"]]
        self.assertEqual(names[names.index("vok-cirrova-com-authorization"):],
                         ["vok-cirrova-com-authorization", "content-type", "accept", "content-length"])
        self.assertEqual(self.header(rec, "accept"), "application/json, text/event-stream")
        self.assertEqual(self.calls()[0][1]["cwd"], "/work")

    def test_remote_exit_status_becomes_the_exit_code(self):
        cases = [(3, 3), (2.0, 2), (256, 255), (-256, 255), (512, 255), (1e300, 255), (0, 0)]
        self.use()
        for code, want in cases:
            with self.subTest(code=code):
                self.mcp_settings({"shell": {"job": {"output": "one line\n\n", "exit_code": code}}})
                r = self.r("exec", "--", "job")
                self.assertEqual((r.code, r.out, r.err), (want, "one line\n", ""))

    def test_answer_without_envelope_prints_the_text(self):
        self.use()
        self.mcp_settings({"shell": {"raw": {"text": "plain\n"}}})
        r = self.r("exec", "--", "raw")
        self.assertEqual((r.code, r.out), (0, "plain\n\n"))

    def test_a_result_the_tool_marks_as_an_error_is_its_error(self):
        self.use()
        cases = [
            # (the tool's answer, exit code, stdout, stderr)
            ({"text": "shell_exec: permission denied", "is_error": True}, 4, "",
             "Error: shell_exec: permission denied\n"),
            ({"is_error": True}, 4, "", "Error: the shell tool failed and gave no reason\n"),
            # With an envelope the command ran: its output is shown, then
            # the tool's error.
            ({"output": "ran\n", "exit_code": 3, "is_error": True}, 4, "ran\n",
             "Error: the shell tool reported its call as failed; the command exited with status 3\n"),
            ({"output": "ran\n", "exit_code": 0, "is_error": True}, 4, "ran\n",
             "Error: the shell tool reported its call as failed; the command exited with status 0\n"),
            ({"output": "ran\n", "exit_code": 3, "is_error": False}, 3, "ran\n", ""),
            ({"text": "fine", "is_error": False}, 0, "fine\n", ""),
        ]
        for answer, code, out, err in cases:
            with self.subTest(answer=answer):
                self.mcp_settings({"shell": {"job": answer}})
                r = self.r("exec", "--", "job")
                self.assertEqual((r.code, r.out, r.err), (code, out, err), r)
        self.mcp_settings({"shell": {"job": {"text": "denied", "is_error": True}}})
        r = self.r("exec", "-o", "json", "--", "job")
        self.assertEqual((r.code, r.json_err()), (4, {"error": "VokmcpError", "message": "denied"}), r)

    def test_refused_input_sends_nothing(self):
        cases = [
            (["nbk-1001"], "provide a command ('vok nbk instance exec -- ls'), --code '<code>', or --file <path>"),
            (["--remote-path", "/x", "--", "ls"], "--remote-path is only valid together with --file"),
            (["--via", "VPC", "--", "ls"], 'invalid --via "VPC"; expected gateway|vpc|internet'),
        ]
        self.use()
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.r("exec", "-o", "json", *args)
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.json_err()["message"], msg)
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.mcp_records(), [])

    def test_stored_default_channel_is_checked_too(self):
        self.use()
        state = self.state()
        state["instances"][INSTANCE]["default_via"] = "Gateway"
        self.write_state(state)
        r = self.r("exec", "-o", "json", "--", "ls")
        self.assertEqual(r.code, 2)
        self.assertEqual(r.json_err()["message"], 'invalid --via "Gateway"; expected gateway|vpc|internet')

    def test_uploaded_script_runs_by_extension_and_default_copy_is_removed(self):
        self.use()
        cases = [
            ("job.py", [], "/tmp/nbk_exec_job.py", "python3 '/tmp/nbk_exec_job.py'", True),
            ("run.sh", [], "/tmp/nbk_exec_run.sh", "bash '/tmp/nbk_exec_run.sh'", True),
            ("job.PY", [], "/tmp/nbk_exec_job.PY", "chmod +x '/tmp/nbk_exec_job.PY' && '/tmp/nbk_exec_job.PY'", True),
            ("job.py", ["--remote-path", "/opt/"], "/opt/job.py", "python3 '/opt/job.py'", False),
            ("job.py", ["--remote-path", "/opt/x.py"], "/opt/x.py", "python3 '/opt/x.py'", False),
        ]
        for name, extra, remote, cmd, removed in cases:
            with self.subTest(name=name, extra=extra):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                path = os.path.join(self.tmp, name)
                with open(path, "wb") as f:
                    f.write(b"print(1)\n")
                r = self.r("exec", "--file", path, *extra)
                self.assertEqual(r.code, 0, r)
                calls = [(t, a) for t, a, _ in self.calls() if t != "shell_kill"]
                self.assertEqual(calls[0], ("file_write", {"path": remote, "content": base64.b64encode(
                    b"print(1)\n").decode(), "encoding": "base64"}))
                self.assertEqual(calls[1][1]["cmd"], cmd)
                rm = [a["cmd"] for t, a in calls[2:]]
                self.assertEqual(rm, [f"rm -f '{remote}'"] if removed else [])

    def test_failed_upload_runs_nothing(self):
        self.use()
        path = os.path.join(self.tmp, "job.py")
        with open(path, "w") as f:
            f.write("x")
        for form, msg in (("text", "disk full"), ("notext", "upload failed: the tool service gave no reason")):
            with self.subTest(form=form):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                self.mcp_settings({"write_error": form})
                r = self.r("exec", "--file", path, "-o", "json")
                self.assertEqual(r.code, 4, r)
                self.assertEqual(r.json_err(), {"error": "VokmcpError", "message": msg})
                self.assertEqual([t for t, _, _ in self.calls()], ["file_write"])
        r = self.r("exec", "--file", os.path.join(self.tmp, "missing.py"))
        self.assertEqual((r.code, r.err), (2, "Error: file not found: " + os.path.join(self.tmp, "missing.py") + "\n"))

    def test_gateway_token_cached_across_runs_and_refreshed_once(self):
        # No `use`: the first run fetches and caches, the second reuses it.
        for _ in range(2):
            self.assertEqual(self.r("exec", INSTANCE, "--", "true").code, 0)
        self.assertEqual(len(self.tokens_fetched()), 1)
        token = self.state()["instances"][INSTANCE]["gateway_token"]
        self.assertTrue(token["value"].startswith("gt-"))

        # A refusal refreshes once and the same call goes again with its id.
        mcp_fixture.cloud_fixture.control(self.info, "POST", "/reset")
        mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
        self.mcp_settings({"reject": 1})
        self.assertEqual(self.r("exec", INSTANCE, "--", "true").code, 0)
        self.assertEqual(len(self.tokens_fetched()), 1)
        self.assertEqual([i for _, _, i in self.calls()], [1, 1, 2])

        # Refused twice: one refresh, then the gateway's verdict.
        mcp_fixture.cloud_fixture.control(self.info, "POST", "/reset")
        self.mcp_settings({"reject": 2})
        r = self.r("exec", "-o", "json", INSTANCE, "--", "true")
        self.assertEqual(r.code, 3, r)
        self.assertEqual(r.json_err(), {
            "error": "AuthenticationFailed", "message": "gateway token rejected after refresh",
            "hint": "The instance may not be running. Check with 'vok nbk instance get nbk-1001'."})
        self.assertEqual(len(self.tokens_fetched()), 1)

    def test_transport_and_status_failures(self):
        self.use()
        cases = [
            ({"status": 503}, 4, "VokmcpUnreachable", "failed to reach vokmcp on instance nbk-1001: vokmcp service unavailable (HTTP 503)"),
            ({"status": 418}, 4, "VokmcpUnreachable", "failed to reach vokmcp on instance nbk-1001: unexpected HTTP 418 from vokmcp"),
            ({"status": 413}, 2, "FileTooLarge", None),
            ({"cut": "before_headers", "reset": True}, 4, "VokmcpUnreachable",
             "failed to reach vokmcp on instance nbk-1001: connection refused: the connection was reset"),
            ({"status": 200, "body": ""}, 4, "Error", None),
            ({"status": 200, "body": "[1]"}, 4, "Error", None),
            ({"status": 200, "body": '{"error": null, "result": {}}'}, 4, "VokmcpError", "null"),
            ({"status": 200, "body": '{"error": {"code": 1}}'}, 4, "VokmcpError", '{"code":1}'),
            # Read up to the cap, whatever the framing says of the length.
            ({"status": 200, "framing": "chunked", "body_size": 3 << 30}, 4, "Error",
             "vokmcp returned an answer larger than 16 MiB"),
            ({"status": 200, "framing": "close", "body_size": (16 << 20) + 1}, 4, "Error",
             "vokmcp returned an answer larger than 16 MiB"),
        ]
        for answer, code, kind, msg in cases:
            with self.subTest(answer=answer):
                mcp_fixture.cloud_fixture.control(self.gw_info, "POST", "/reset")
                self.mcp_script("POST /mcp", answer)
                r = self.r("exec", "-o", "json", "--", "ls")
                self.assertEqual(r.code, code, r)
                rep = r.json_err()
                self.assertEqual(rep["error"], kind)
                if msg is not None:
                    self.assertEqual(rep["message"], msg)
                if kind == "FileTooLarge":
                    self.assertIn("(HTTP 413)", rep["message"])
                if answer.get("cut"):
                    self.assertIn("If the instance is healthy, contact VOK support.", rep["hint"])
                if kind == "Error" and msg is None:
                    self.assertTrue(rep["message"].startswith("vokmcp returned an unparseable response: "), rep)

    def test_long_tool_timeout_extends_the_exchange(self):
        # An answer held back 1.5 s still arrives: the limit only ever grows.
        self.use()
        self.mcp_script("POST /mcp", {"status": 200, "delay_ms": 1500, "body": json.dumps(
            {"result": {"content": [{"type": "text", "text": json.dumps({"output": "late", "exit_code": 0})}]}})})
        r = self.r("exec", "--timeout", "600", "--", "sleep 1")
        self.assertEqual((r.code, r.out), (0, "late\n"))
        self.assertEqual(self.calls()[0][1]["timeout"], 600)
