"""The error report and exit code of `vok api` for each error the fake cloud
can answer with; every one of them is a single attempt."""

import json

import cloud_fixture


class ApiErrorTest(cloud_fixture.CloudTestCase):
    # Not named `fail`: that is the assertions' own way to report.
    def scripted(self, name, fmt="json"):
        r = self.api("zorvel", "Get", "--path", "/error/" + name, "-o", fmt)
        self.assertEqual(r.out, "")
        self.assertEqual(len(self.requests()), 1, name)  # no retry, whatever the answer
        cloud_fixture.control(self.info, "POST", "/reset")
        return r

    def test_service_errors(self):
        # (route, exit code, report type, lines the message holds)
        cases = [
            ("auth", 3, "AuthenticationFailed", ["StatusCode: 401", "Code: InvalidAccessKeyId.NotFound"]),
            ("denied", 3, "AccessDenied", ["StatusCode: 403", "Code: Forbidden.RAM"]),
            ("notfound", 1, "ResourceNotFound", ["StatusCode: 404", "Code: InstanceNotFound"]),
            ("exists", 2, "ResourceAlreadyExists", ["StatusCode: 409", "Code: InstanceAlreadyExists"]),
            ("throttling", 4, None, ["StatusCode: 429", "Code: Throttling.User"]),
            ("server", 4, None, ["StatusCode: 500", "Code: InternalError"]),
            ("empty", 1, "ResourceNotFound", ["StatusCode: 404", "code: 404, <nil> request id: <nil>"]),
            ("lowercase", 1, "ResourceNotFound", ["StatusCode: 404"]),
            ("xml", 4, None, ["StatusCode: 500"]),
        ]
        for name, code, kind, lines in cases:
            with self.subTest(route=name):
                r = self.scripted(name)
                self.assertEqual(r.code, code, r)
                err = r.json_err()
                if kind is not None:
                    self.assertEqual(err["error"], kind)
                msg = err["message"]
                self.assertTrue(msg.startswith("SDKError:\n   StatusCode: "), msg)
                for line in lines:
                    self.assertIn(line, msg)
                # The data map closes the message: its request id is inside it.
                self.assertRegex(msg, r"\n   Data: \{.*\}\n$")
                if code == 3:
                    self.assertTrue(err.get("hint"), err)

    def test_request_id_lookup(self):
        r = self.scripted("lowercase")
        msg = r.json_err()["message"]
        self.assertNotIn("request id: \n", msg)
        self.assertNotIn("request id: <nil>", msg)

    def test_xml_only_for_the_exact_content_type(self):
        xml = self.scripted("xml")
        self.assertNotIn("Code: <nil>", xml.json_err()["message"])
        # With a blank in the content type the XML body is read as JSON: it
        # does not decode, so nothing is read from it, but the status stays.
        blank = self.scripted("xml-blank")
        self.assertEqual(blank.code, 4, blank)
        err = blank.json_err()
        self.assertEqual(err["error"], "Error")
        self.assertIn("StatusCode: 500", err["message"])
        self.assertNotIn("InternalError", err["message"])

    def test_body_that_is_not_json_is_the_error_of_its_status(self):
        page = "<html><body><h1>502 Bad Gateway</h1><p>upstream gone</p></body></html>"
        cases = [
            # (status, reason, content type, body, request id header, exit code, report type)
            (404, "Not Found", "text/plain", "not found: no such route", "req-text-404", 1, "ResourceNotFound"),
            (502, "Bad Gateway", "text/html", page, None, 4, "Error"),
            (401, "Unauthorized", "text/plain", "no valid credentials", "req-text-401", 3, "AuthenticationFailed"),
            (500, "Internal Server Error", None, "", "req-empty-500", 4, "Error"),
        ]
        for status, reason, ctype, body, request_id, code, kind in cases:
            with self.subTest(status=status, body=body[:20]):
                headers = [["Content-Type", ctype]] if ctype else []
                if request_id:
                    headers.append(["x-zmx-request-id", request_id])
                self.script("/plain", {"status": status, "reason": reason, "headers": headers, "body": body})
                r = self.api("zorvel", "Get", "--path", "/plain", "-o", "json")
                self.assertEqual(r.code, code, r)
                self.assertEqual(r.out, "")
                err = r.json_err()
                self.assertEqual(err["error"], kind)
                msg = err["message"]
                self.assertTrue(msg.startswith(f"SDKError:\n   StatusCode: {status}\n"), msg)
                if body:
                    self.assertIn(f"code: {status}, {reason} request id: {request_id or '<nil>'}", msg)
                    self.assertNotIn(body, msg)
                    for word in body.replace("<", " ").replace(">", " ").split():
                        if len(word) > 4:
                            self.assertNotIn(word, msg.replace(reason, ""))
                self.assertNotIn("invalid character", msg)
                if code == 3:
                    self.assertTrue(err.get("hint"), err)
                self.assertEqual(len(self.requests()), 1)
                cloud_fixture.control(self.info, "POST", "/reset")

    def test_service_text_cannot_drive_the_terminal(self):
        body = json.dumps({"Code": "Bad\x1b]0;PWNED\x07", "Message": "m\r\u009b2J\x7f", "RequestId": "r-1"})
        answer = {"status": 400, "reason": "Bad Request", "headers": [["Content-Type", "application/json"]],
                  "body": body}
        for fmt in ("table", "yaml", "quiet", "json"):
            with self.subTest(format=fmt):
                self.script("/plain", answer)
                r = self.api("zorvel", "Get", "--path", "/plain", "-o", fmt)
                self.assertEqual((r.code, r.out), (4, ""), r)
                if fmt == "json":
                    # JSON stays JSON: the text itself, in JSON's escapes.
                    self.assertIn("\\u001b]0;PWNED\\u0007", r.err)
                    msg = r.json_err()["message"]
                    self.assertIn("Code: Bad\x1b]0;PWNED\x07\n", msg)
                    self.assertIn("m\r\u009b2J\x7f", msg)
                else:
                    self.assertTrue(r.err.startswith("Error: SDKError:\n   StatusCode: 400\n"), r.err)
                    self.assertIn("\n   Code: Bad\\x1b]0;PWNED\\a\n", r.err)
                    self.assertIn("m\\r\\u009b2J\\x7f", r.err)
                    for raw in ("\x1b", "\x07", "\r", "\x7f", "\u009b"):
                        self.assertNotIn(raw, r.err)
                cloud_fixture.control(self.info, "POST", "/reset")

    def test_answer_past_the_cap_says_what_to_do(self):
        # 64 MiB is the most held in memory: one byte more is refused, with a
        # hint; an answer past the old 16 MiB is shown.
        cap = 64 << 20
        self.script("/big/over", {"status": 200, "body_size": cap + 1,
                                  "headers": [["Content-Type", "application/json"]]})
        r = self.api("zorvel", "GetBig", "--path", "/big/over", "-o", "json")
        self.assertEqual(r.code, 4, r.err[:500])
        self.assertEqual(r.out, "")
        self.assertEqual(r.json_err(), {
            "error": "Error", "message": "the body is larger than 67108864 bytes",
            "hint": "The answer is more than 64 MiB, too large to hold in memory: ask the service for less."})
        data = "x" * (17 << 20)
        self.script("/big/under", {"status": 200, "body": json.dumps({"Data": data}),
                                   "headers": [["Content-Type", "application/json"]]})
        r = self.api("zorvel", "GetBig", "--path", "/big/under", "-o", "json")
        self.assertEqual(r.code, 0, r.err[:500])
        self.assertEqual(json.loads(r.out), {"Data": data})

    def test_redirect_is_an_error(self):
        r = self.scripted("redirect")
        self.assertEqual(r.code, 4, r)
        msg = r.json_err()["message"]
        self.assertIn("302", msg)
        self.assertIn("https://example.invalid/moved", msg)

    def test_text_report_has_blank_line_before_hint(self):
        r = self.scripted("denied", fmt="table")
        self.assertEqual(r.code, 3, r)
        self.assertTrue(r.err.startswith("Error: SDKError:\n   StatusCode: 403\n"), r.err)
        self.assertIn("}\n\nHint: ", r.err)
        r = self.scripted("server", fmt="table")
        self.assertTrue(r.err.endswith("}\n\n"), r.err)
