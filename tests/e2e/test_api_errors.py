"""The error report and exit code of `vok api` for each error the fake cloud
can answer with; every one of them is a single attempt."""

import cloud_fixture


class ApiErrorTest(cloud_fixture.CloudTestCase):
    def fail(self, name, fmt="json"):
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
                r = self.fail(name)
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
        r = self.fail("lowercase")
        msg = r.json_err()["message"]
        self.assertNotIn("request id: \n", msg)
        self.assertNotIn("request id: <nil>", msg)

    def test_xml_only_for_the_exact_content_type(self):
        xml = self.fail("xml")
        self.assertNotIn("Code: <nil>", xml.json_err()["message"])
        # With a blank in the content type the XML body is read as JSON: that
        # fails to decode, so the status is lost and the report is a plain error.
        blank = self.fail("xml-blank")
        self.assertEqual(blank.code, 4, blank)
        err = blank.json_err()
        self.assertEqual(err["error"], "Error")
        self.assertNotIn("StatusCode: 500", err["message"])

    def test_html_page_is_a_decode_error(self):
        r = self.fail("html")
        self.assertEqual(r.code, 4, r)
        err = r.json_err()
        self.assertEqual(err["error"], "Error")
        self.assertNotIn("SDKError", err["message"])

    def test_redirect_is_an_error(self):
        r = self.fail("redirect")
        self.assertEqual(r.code, 4, r)
        msg = r.json_err()["message"]
        self.assertIn("302", msg)
        self.assertIn("https://example.invalid/moved", msg)

    def test_text_report_has_blank_line_before_hint(self):
        r = self.fail("denied", fmt="table")
        self.assertEqual(r.code, 3, r)
        self.assertTrue(r.err.startswith("Error: SDKError:\n   StatusCode: 403\n"), r.err)
        self.assertIn("}\n\nHint: ", r.err)
        r = self.fail("server", fmt="table")
        self.assertTrue(r.err.endswith("}\n\n"), r.err)
