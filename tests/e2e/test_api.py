"""`vok api` against the fake cloud: the request it sends (method, path,
query, body bytes, headers the fake saw), the checks before anything is sent,
how the endpoint and protocol are chosen, and the printed result."""

import json
import os

import cloud_fixture
from cloud_fixture import AK

USAGE = 2


class ApiRequestTest(cloud_fixture.CloudTestCase):
    # ---- GET with --param ----------------------------------------------------

    def test_get_with_params(self):
        r, echo = self.echo("--path", "/echo/items", "--param", "PageSize=20",
                            "--param", "Name=a b*c~", "--param", "k=a=b", "--param", "Empty=",
                            "--param", "Dup=1", "--param", "Dup=2", "--param", "Plus=x+y&z")
        self.assertEqual(echo["method"], "GET")
        self.assertEqual(echo["path"], "/echo/items")
        # Cut at the first '=', the last duplicate wins, an empty value is kept.
        self.assertEqual(echo["query"], {"PageSize": "20", "Name": "a b*c~", "k": "a=b", "Empty": "",
                                         "Dup": "2", "Plus": "x+y&z"})
        self.assertEqual(echo["body"], "")
        self.assertEqual(echo["provider"], "static_ak")
        self.assertEqual(echo["accessKeyId"], AK)
        rec = self.only_request()
        self.assertEqual(self.header(rec, "x-zmx-action"), "Echo")
        self.assertEqual(self.header(rec, "x-zmx-version"), "2024-01-01")
        self.assertIsNone(self.header(rec, "x-zmx-retry-attempt"))
        self.assertTrue(self.header(rec, "Authorization").startswith(
            f"ZMX3-HMAC-SHA256 Credential={AK},SignedHeaders="))
        self.assertEqual(r.err, "")

    def test_no_params_no_query(self):
        _, echo = self.echo("--path", "/echo")
        self.assertEqual(echo["query"], {})
        self.assertEqual(self.only_request()["target"], "/echo")

    def test_path_bytes_beyond_ascii_are_percent_encoded(self):
        for given, sent in (("/echo/caf\u00e9", "/echo/caf%C3%A9"), ("/echo/\u6587/x", "/echo/%E6%96%87/x"),
                            ("/echo/a%20b", "/echo/a%20b")):
            with self.subTest(given=given):
                cloud_fixture.control(self.info, "POST", "/reset")
                r, _ = self.echo("--path", given)
                self.assertEqual(self.only_request()["target"], sent)
                self.assertEqual(r.err, "")

    def test_method_is_upper_cased_and_not_checked(self):
        for given, sent in (("post", "POST"), ("Put", "PUT"), ("delete", "DELETE"), ("patch", "PATCH"),
                            ("options", "OPTIONS")):
            _, echo = self.echo("--path", "/echo", "--method", given)
            self.assertEqual(echo["method"], sent)

    # ---- --version belongs to the command ---------------------------------------

    def test_own_version_flag_is_not_the_roots(self):
        r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", version="2022-01-01")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.header(self.only_request(), "x-zmx-version"), "2022-01-01")
        # The flag may stand before the positional words too.
        r = self.vok("api", "--version", "2021-02-04", "zorvel", "Echo", "--path", "/echo", "-o", "json",
                     env=self.keys_env())
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.header(self.requests()[-1], "x-zmx-version"), "2021-02-04")
        # No shorthand: -v is not a flag of `api`, and the root still answers --version.
        r = self.vok("api", "zorvel", "Echo", "--path", "/echo", "-v", "x", env=self.keys_env())
        self.assertEqual(r.code, USAGE, r)
        self.assertEqual(self.vok("--version").out, "v1.0.1\n")
        self.assertEqual(len(self.requests()), 2)

    # ---- the checks, in order, before anything is sent -------------------------

    def usage(self, *args, env=None, version=None, stdin=None):
        r = self.api(*args, "-o", "json", env=env, version=version, stdin=stdin)
        self.assertEqual(r.code, USAGE, r)
        return r.json_err()

    def test_checks_in_order(self):
        no_region = self.keys_env(VOK_ENDPOINT_ZORVEL=None)

        def schemed(endpoint, origin):
            return (f'invalid endpoint "{endpoint}" from {origin}: expected host[:port], without a scheme '
                    "(the scheme comes from the protocol setting)")

        http_host = "http://" + self.host
        cases = [
            # (args, version, env, message or prefix)
            (["zorvel", "A"], None, None, "--version is required (e.g. 2022-01-01)"),
            (["zorvel", "A", "--param", "bad"], None, None, "--version is required (e.g. 2022-01-01)"),
            (["zorvel", "A"], "v1", None, "--path is required (e.g. /api/v2/instances)"),
            (["zorvel", "A", "--path", "api/v1/x", "--param", "bad"], "v1", None,
             '--path must begin with "/" (e.g. /api/v2/instances), got "api/v1/x"'),
            (["zorvel", "A", "--path", "/p#frag"], "v1", None, '--path must not hold "#", got "/p#frag"'),
            # A query in the path would be signed as path and sent as query.
            (["zorvel", "A", "--path", "/x?y=1", "--param", "bad"], "v1", None,
             '--path must not hold "?", got "/x?y=1": give each query parameter as --param KEY=VALUE'),
            (["zorvel", "A", "--path", "/x?"], "v1", None,
             '--path must not hold "?", got "/x?": give each query parameter as --param KEY=VALUE'),
            (["zorvel", "A", "--path", "/p", "--param", "a=1", "--param", "bad", "--body-json", "[1"],
             "v1", None, "invalid --param bad, expected KEY=VALUE"),
            (["zorvel", "A", "--path", "/p", "--param", "", "--body-json", "{}"], "v1", None,
             "invalid --param , expected KEY=VALUE"),
            (["zorvel", "A", "--path", "/p", "--body-json", "[1,2]"], "v1", no_region,
             "invalid --body-json: "),
            (["zorvel", "A", "--path", "/p", "--body-json", "{\"a\": 1"], "v1", no_region,
             "invalid --body-json"),
            (["zorvel", "A", "--path", "/p", "--body-json", "{}"], "v1", no_region,
             "region is required to derive an endpoint; set --region or VOK_REGION"),
            # An override still derives: without a region that fails too.
            (["zorvel", "A", "--path", "/p", "--endpoint", self.host], "v1", no_region,
             "region is required to derive an endpoint; set --region or VOK_REGION"),
            (["", "A", "--path", "/p"], "v1", self.keys_env(VOK_ENDPOINT_ZORVEL=None, VOK_REGION="zn-east-1"),
             "product is required to derive an endpoint"),
            # An endpoint is host[:port] wherever it comes from; the flag's is
            # checked before the region is looked for.
            (["zorvel", "A", "--path", "/p", "--endpoint", http_host], "v1", no_region,
             schemed(http_host, "--endpoint")),
            (["zorvel", "A", "--path", "/p"], "v1", self.keys_env(VOK_ENDPOINT_ZORVEL=http_host),
             schemed(http_host, "VOK_ENDPOINT_ZORVEL")),
        ]
        for args, version, env, want in cases:
            with self.subTest(args=args):
                got = self.usage(*args, version=version, env=env)
                self.assertEqual(got["error"], "BadInput")
                if want.endswith(": ") or want == "invalid --body-json":
                    self.assertTrue(got["message"].startswith(want), got)
                else:
                    self.assertEqual(got["message"], want)
        self.assertEqual(self.requests(), [])

    def test_argument_count(self):
        for args in (["zorvel"], ["zorvel", "A", "extra"], []):
            with self.subTest(args=args):
                got = self.usage(*args, "--path", "/p", version="v1")
                self.assertEqual(got["message"], f"accepts 2 arg(s), received {len(args)}")
                self.assertIn("vok api --help", got.get("hint", ""))
        self.assertEqual(self.requests(), [])

    # ---- endpoint, region, protocol ------------------------------------------

    def test_endpoint_sources(self):
        elsewhere = "127.0.0.1:9"  # the discard port: never reached in these cases
        cases = [
            # (env, extra args, want warning)
            (self.keys_env(), [], False),
            (self.keys_env(VOK_ENDPOINT_ZORVEL=None, VOK_ENDPOINT=self.host), [], False),  # no region: no warning
            (self.keys_env(VOK_ENDPOINT_ZORVEL=None, VOK_ENDPOINT=self.host, VOK_REGION="zn-east-1"), [], True),
            (self.keys_env(VOK_ENDPOINT=elsewhere), [], False),  # the product's own wins, silently
            (self.keys_env(VOK_ENDPOINT_ZORVEL=elsewhere, VOK_REGION="zn-east-1"), ["--endpoint", self.host],
             False),
            (self.keys_env(VOK_ENDPOINT_ZORVEL=None, VOK_ENDPOINT=elsewhere),
             ["--endpoint", self.host, "--region", "zn-north-2"], False),
        ]
        warning = (f"[warn] using the global endpoint {self.host} for zorvel "
                   "(normally zorvel.zn-east-1.zentacloudapi.com). Set endpoint_zorvel to scope an "
                   "override, or clear 'endpoint' when you no longer need it.\n")
        for env, extra, warn in cases:
            with self.subTest(env=env, extra=extra):
                r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", *extra, env=env)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.err, warning if warn else "")
                self.assertEqual(json.loads(r.out)["path"], "/echo")
        self.assertEqual(len(self.requests()), len(cases))

    def test_per_product_variables(self):
        # Each product key of the table reaches the fake through its own variable.
        for product, var in (("vok-nbk", "VOK_ENDPOINT_NBK"), ("vok-trn", "VOK_ENDPOINT_TRN"),
                             ("vokstudio", "VOK_ENDPOINT_VOKSTUDIO"), ("qel", "VOK_ENDPOINT_QEL")):
            with self.subTest(product=product):
                env = self.keys_env(VOK_ENDPOINT_ZORVEL=None, **{var: self.host})
                r = self.api(product, "Echo", "--path", "/echo", "-o", "json", env=env)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.err, "")

    def test_region_flag_with_endpoint_override(self):
        env = self.keys_env(VOK_ENDPOINT_ZORVEL=None)
        r = self.api("any-product", "Echo", "--path", "/echo", "-o", "json", "--region", "me-east-1",
                     "--endpoint", self.host, env=env)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "")

    def test_default_protocol_is_https(self):
        env = self.keys_env(VOK_PROTOCOL=None, VOK_ENDPOINT_ZORVEL=self.tls_host, SSL_CERT_FILE=self.ca)
        _, echo = self.echo("--path", "/echo", env=env)
        self.assertEqual(echo["path"], "/echo")
        self.assertTrue(self.only_request()["tls"])
        # Plain HTTP against the TLS port gets no answer it can use.
        env = self.keys_env(VOK_ENDPOINT_ZORVEL=self.tls_host)
        r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", env=env)
        self.assertNotEqual(r.code, 0, r)

    def test_the_protocol_is_http_or_https_in_any_case_from_every_source(self):
        """The protocol becomes the URL's scheme: anything else is bad input
        naming its source, before any request; `config set` refuses it at
        once and stores nothing."""
        for source in ("VOK_PROTOCOL", "protocol"):
            for value, taken in (("http", True), ("HTTP", True), ("Http", True), ("ftp", False),
                                 ("http://", False), ("https:", False), (" http", False)):
                with self.subTest(source=source, value=value):
                    cloud_fixture.control(self.info, "POST", "/reset")
                    if source == "protocol":
                        self.write_config(json.dumps({"profiles": {"default": {"protocol": value}}}))
                        env = self.keys_env(VOK_PROTOCOL=None)
                    else:
                        env = self.keys_env(VOK_PROTOCOL=value)
                    r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", env=env)
                    if taken:
                        self.assertEqual(r.code, 0, r)
                        self.assertEqual(len(self.requests()), 1)
                        continue
                    self.assertEqual(r.code, 2, r)
                    self.assertEqual(r.json_err()["message"],
                                     f"invalid protocol {json.dumps(value)} from {source}: expected http or https")
                    self.assertEqual(self.requests(), [])
        self.write_config("{}")
        for value, code in (("ftp", 2), ("http://", 2), ("HTTPS", 0), ("http", 0)):
            with self.subTest(set=value):
                r = self.vok("config", "set", "protocol", value)
                self.assertEqual(r.code, code, r)
                got = self.vok("config", "get", "protocol")
                if code == 2:
                    self.assertEqual(r.err, f'Error: invalid protocol {json.dumps(value)}: expected http or https\n')
                    self.assertNotEqual(got.out, value + "\n")
                else:
                    self.assertEqual(got.out, value + "\n")

    def test_https_without_the_test_ca_fails(self):
        env = self.keys_env(VOK_PROTOCOL="https", VOK_ENDPOINT_ZORVEL=self.tls_host)
        r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", env=env)
        self.assertEqual(r.code, 4, r)
        self.assertEqual(self.requests(), [])

    # ---- user agent ------------------------------------------------------------

    def test_user_agent(self):
        for value, suffix in ((None, "KilnDSL/2"), ("", "KilnDSL/2"), ("e2e-agent/1.0", "KilnDSL/2 e2e-agent/1.0")):
            with self.subTest(value=value):
                _, echo = self.echo("--path", "/echo", env=self.keys_env(ZENTA_CLOUD_USER_AGENT=value))
                ua = echo["userAgent"]
                self.assertTrue(ua.startswith("ZentaCloud ("), ua)
                self.assertTrue(ua.endswith(" Core/0.01 " + suffix), ua)
                self.assertNotIn("x86_64", ua)


class ApiBodyTest(cloud_fixture.CloudTestCase):
    BODY = '{"Name": "x<y", "Count": 9007199254740993, "Price": 12.50, "Nested": {"z": 1, "a": [1.0, 2]}}'
    WIRE = '{"Count":9007199254740993,"Name":"x<y","Nested":{"a":[1.0,2],"z":1},"Price":12.50}'

    def post(self, *args, stdin=None):
        _, echo = self.echo("--path", "/echo/create", "--method", "POST", *args, stdin=stdin)
        self.assertEqual(echo["method"], "POST")
        return echo

    def test_inline_body_bytes(self):
        echo = self.post("--body-json", self.BODY)
        # Sorted, compact, '<' raw, and every number as typed (2^53+1 included).
        self.assertEqual(echo["body"], self.WIRE)
        self.assertEqual(echo["contentType"], "application/json; charset=utf-8")

    def test_file_body_with_edits(self):
        path = os.path.join(self.tmp, "body.json")
        with open(path, "w") as f:
            f.write('{"Name": "old", "Count": 3, "Id": 9007199254740993, "Tags": {"a": "1", "b": "2"}}')
        r, echo = self.echo("--path", "/echo", "--method", "POST", "--body-json", "@" + path,
                            "--override", "Name=new", "--override", "Count=4",
                            "--override-string", "Tags.a=10", "--override-unset", "Tags.b")
        self.assertEqual(echo["body"], '{"Count":4,"Id":9007199254740993,"Name":"new","Tags":{"a":"10"}}')
        self.assertNotEqual(r.err, "")  # the line reporting the edits

    def test_yaml_file_body(self):
        path = os.path.join(self.tmp, "body.yaml")
        with open(path, "w") as f:
            f.write("Name: y\nSpec:\n  Replicas: 2\n")
        echo = self.post("--body-json", "@" + path)
        self.assertEqual(echo["body"], '{"Name":"y","Spec":{"Replicas":2}}')

    def test_stdin_body_with_override(self):
        echo = self.post("--body-json", "@-", "--override", "Name=z", stdin=self.BODY)
        self.assertEqual(echo["body"], self.WIRE.replace('"x<y"', '"z"'))

    def test_body_strings_reach_the_service_as_read(self):
        # Unlike the commands' bodies, the generic call does not refuse a
        # lone surrogate escape: it is read as every JSON answer is.
        echo = self.post("--body-json", '{"Name": "a\\ud800"}')
        self.assertEqual(json.loads(echo["body"]), {"Name": "a\ufffd"})

    def test_empty_object_and_null_and_none(self):
        self.assertEqual(self.post("--body-json", "{}")["body"], "{}")
        # Without a body the edits have nothing to act on and are ignored.
        echo = self.post("--override", "Name=x", "--override-unset", "A.B")
        self.assertEqual(echo["body"], "")
        # JSON null, inline, from a file or from stdin, is the call without a body.
        path = os.path.join(self.tmp, "null.json")
        with open(path, "w") as f:
            f.write(" null\n")
        for args, stdin in ((["--body-json", "null"], None), (["--body-json", "@" + path], None),
                            (["--body-json", "@-"], "null")):
            with self.subTest(args=args):
                echo = self.post(*args, stdin=stdin)
                self.assertEqual(echo["body"], "")
                self.assertIsNone(self.header(self.requests()[-1], "Content-Type"))
        # Edits need fields to change: a null body has none.
        r = self.api("zorvel", "Echo", "--path", "/echo", "--body-json", "null", "--override", "A=1", "-o", "json")
        self.assertEqual(r.code, USAGE, r)
        self.assertIn("top level is an object", r.json_err()["message"])

    def test_yaml_bytes_outside_the_printable_set_send_nothing(self):
        # A NUL would end the document in silence and the rest be cut off;
        # raw controls would reach the values.
        for raw, named in ((b"\x00", "U+0000"), (b"\x1b", "U+001B"), (b"\x7f", "U+007F"),
                           (b"\xc2\x9b", "U+009B"), (b"\xff", "UTF")):
            with self.subTest(raw=raw):
                path = os.path.join(self.tmp, "b.yaml")
                with open(path, "wb") as f:
                    f.write(b"a: 1\nb: x" + raw + b"\nc: 3\n")
                r = self.api("zorvel", "Echo", "--path", "/echo", "--method", "POST", "--body-json", "@" + path,
                             "-o", "json")
                self.assertEqual(r.code, USAGE, r)
                message = r.json_err()["message"]
                self.assertTrue(message.startswith("--body-json " + path + ": yaml: line 2, column "), message)
                self.assertIn(named, message)
        self.assertEqual(self.requests(), [])

    def test_non_object_bodies(self):
        # An array passes the request-body reader and is refused as no object;
        # a scalar (also YAML's null, which is no JSON null) is refused by the
        # reader itself.
        for body, prefix in (("[1,2]", "invalid --body-json: "), ("[]", "invalid --body-json: "),
                             ("3", "--body-json is not a request body"),
                             ('"text"', "--body-json is not a request body"),
                             ("~", "--body-json is not a request body")):
            with self.subTest(body=body):
                r = self.api("zorvel", "Echo", "--path", "/echo", "--body-json", body, "-o", "json")
                self.assertEqual(r.code, USAGE, r)
                self.assertTrue(r.json_err()["message"].startswith(prefix), r)
        self.assertEqual(self.requests(), [])


class ApiOutputTest(cloud_fixture.CloudTestCase):
    RECORD = ('{"InstanceId": "i-1", "CreatedAt": 1700000000, "Ratio": 0.5, "Tags": ["a", "b"], '
              '"Big": 9007199254740993, "At": 1.7e9}')

    def answer(self, body, status=200):
        self.script("/out", {"status": status, "body": body,
                             "headers": [["Content-Type", "application/json"], ["x-zmx-request-id", "R-out"]]})

    def out(self, fmt):
        r = self.api("zorvel", "Get", "--path", "/out", "-o", fmt)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "")
        return r.out

    def test_record_in_every_format(self):
        want = {
            "json": None,
            # Integers with every digit; other numbers in the short float form.
            "table": 'At          1.7e+09\nBig         9007199254740993\nCreatedAt   1700000000\n'
                     'InstanceId  i-1\nRatio       0.5\nTags        ["a","b"]\n',
            "yaml": "At: 1.7e+09\nBig: 9007199254740993\nCreatedAt: 1700000000\nInstanceId: i-1\n"
                    "Ratio: 0.5\nTags:\n    - a\n    - b\n",
            # No key ends in _id or _name: the record as its compact JSON.
            "quiet": '{"At":1.7e9,"Big":9007199254740993,"CreatedAt":1700000000,"InstanceId":"i-1",'
                     '"Ratio":0.5,"Tags":["a","b"]}\n',
        }
        for fmt, text in want.items():
            with self.subTest(fmt=fmt):
                self.answer(self.RECORD)
                got = self.out(fmt)
                if fmt == "json":
                    # JSON keeps the service's key order and writes the integer exactly.
                    self.assertEqual(json.loads(got), json.loads(self.RECORD))
                    self.assertIn('"CreatedAt": 1700000000', got)
                    self.assertIn('"Big": 9007199254740993', got)
                else:
                    self.assertEqual(got, text)

    def test_quiet_identifier_numbers(self):
        for body, want in (('{"InstanceId": "i-1", "created_id": 1700000000}', "1700000000\n"),
                           ('{"created_id": 1.7e9}', "1.7e+09\n"),
                           ('{"job_name": "j-1", "z_id": 5}', "j-1\n"),
                           ('{"a_id": 100000, "b_id": 2}', "100000\n")):
            with self.subTest(body=body):
                self.answer(body)
                self.assertEqual(self.out("quiet"), want)

    def test_array_body_prints_the_whole_map(self):
        r = self.api("zorvel", "List", "--path", "/array", "-o", "json")
        self.assertEqual(r.code, 0, r)
        got = json.loads(r.out)
        self.assertEqual(set(got), {"body", "headers", "statusCode"})
        self.assertEqual(got["body"], [{"InstanceId": "i-1"}, {"InstanceId": "i-2"}])
        self.assertEqual(got["statusCode"], 200)
        self.assertIsInstance(got["headers"], dict)

    def test_empty_success_body_is_an_empty_record(self):
        self.answer("")
        self.assertEqual(self.out("json"), "{}\n")

    def test_big_answers_reach_the_output_whole(self):
        for route, size in (("/error/big", 4096), ("/error/bigger", 5000)):
            with self.subTest(route=route):
                r = self.api("zorvel", "Get", "--path", route, "-o", "json")
                self.assertEqual(r.code, 0, r)
                # The fake's object: {"RequestId": ..., "Data": "xxx..."} of `size` bytes.
                body = json.loads(r.out)
                self.assertEqual(set(body), {"RequestId", "Data"})
                self.assertEqual(len(json.dumps(body)), size)
