// The legacy RPC and ROA roads against the fake cloud, which checks their
// HMAC-SHA1 signatures with its own reading of the rules.
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/morvane-openapi/client/client.h"
#include "tests/support/gtest_fakes.h"

namespace {

using morvane::client::ApiRequest;
using morvane::client::CallOptions;
using morvane::client::Client;
using morvane::models::Config;
using morvane::models::Params;
using testsupport::RecordedRequest;

// Runs the client's RPC and ROA calls against one fake cloud that the whole suite shares. A test
// builds a client with NewClient and an operation with Op, makes the call, then reads back what
// arrived through Only or Requests; QueryOf and ExpectVerified take that record apart. The fake
// keeps its record and its default answer between calls, so a test that expects a single request
// has to reset them first, as SetUp does before each test and Answer does inside loops over cases.
class Legacy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fake knows two identities: a plain key pair and one that comes with a session token.
    // release() leaves the static pointer as the owner, so the delete in TearDownTestSuite is what
    // ends the fake.
    cloud_ = testsupport::StartFake("cloud", {"--key", "AKID:SECRET", "--key", "STS.1:S2:TOK"}).release();
  }
  static void TearDownTestSuite() {
    delete cloud_;
    // A repeated run in one process calls SetUpTestSuite again; until then SetUp meets a null
    // pointer instead of a deleted object.
    cloud_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, which is why the tests use
    // cloud_ without checking it again.
    ASSERT_NE(cloud_, nullptr);
    Answer(testsupport::AnswerJson(200, R"({"RequestId":"r-1","Value":7})", {{"Content-Type", "application/json"}}));
  }

  // Forgets the record and answers every request so from now on (a default
  // set later would queue behind an earlier one).
  static void Answer(const std::string& answer) {
    // These assertions return from Answer alone. A test that calls it goes on after a failure
    // here, with the failure recorded.
    ASSERT_TRUE(cloud_->Reset());
    ASSERT_TRUE(cloud_->SetDefault(answer));
  }

  // A "v2" client over plain HTTP; `type` "" leaves it without a credential.
  static std::shared_ptr<Client> NewClient(const std::string& type = "access_key", const std::string& ak = "AKID",
                                           const std::string& secret = "SECRET", const std::string& token = "") {
    auto config = std::make_shared<Config>();
    // Op names HTTPS for its operation, so reaching this plain HTTP fake rests on the client's own
    // protocol taking precedence over the operation's.
    config->SetProtocol("HTTP").SetEndpoint(cloud_->Authority()).SetReadTimeout(10000).SetConnectTimeout(5000);
    config->SignatureAlgorithm = "v2";
    if (!type.empty()) {
      vessalink::credentials::Config cc;
      // A token turns an access_key request into "sts", so callers choose the kind by passing a
      // token: with "TOK" the type becomes "sts", with "" it stays "access_key". Other types pass
      // through unchanged.
      cc.SetType(type == "access_key" && !token.empty() ? "sts" : type);
      if (type == "bearer") {
        cc.SetBearerToken("BEARER-1");
      } else {
        cc.SetAccessKeyId(ak).SetAccessKeySecret(secret);
        if (!token.empty()) cc.SetSecurityToken(token);
      }
      auto cred = vessalink::credentials::NewCredential(cc);
      // EXPECT and not ASSERT, because fatal assertions need a function that returns void. A
      // refused credential therefore marks the test as failed and leaves the client without one.
      EXPECT_TRUE(cred.ok()) << base::Msg(cred.error());
      if (cred.ok()) config->SetCredential(*cred);
    }
    auto client = std::make_shared<Client>();
    EXPECT_EQ(client->Init(config), nullptr);
    return client;
  }

  // The fixed pathname is what tells the two roads apart on the wire: ROA calls arrive at
  // /echo/things, while RPC calls arrive at "/" although the operation names the same path.
  static std::shared_ptr<Params> Op(const std::string& style, const std::string& method = "POST",
                                    const std::string& req_body_type = "json") {
    auto p = std::make_shared<Params>();
    p->SetAction("DoThing")
        .SetVersion("2021-02-04")
        .SetProtocol("HTTPS")
        .SetPathname("/echo/things")
        .SetMethod(method)
        .SetAuthType("AK")
        .SetReqBodyType(req_body_type)
        .SetBodyType("json");
    // An empty style leaves the field unset instead of setting it to "". The case "rpc absent
    // style" depends on this to show that such an operation goes the RPC road.
    if (!style.empty()) p->SetStyle(style);
    return p;
  }

  // Counts all requests since the last reset, so an unexpected retry or an earlier call fails here
  // as well. With nothing recorded it returns an empty record, which lets the caller's own checks
  // run and report.
  static RecordedRequest Only() {
    std::vector<RecordedRequest> seen = cloud_->Requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? RecordedRequest{} : seen[0];
  }

  // The verdict is what the fake wrote into its record of the request. On a mismatch the whole
  // verdict is printed, including the text the fake signed. A verdict object is taken to hold an
  // "ok" member.
  static void ExpectVerified(const RecordedRequest& r, const std::string& what) {
    const json::Value* v = r.raw.find("verdict");
    ASSERT_TRUE(v && v->is_object()) << what;
    EXPECT_TRUE(v->find("ok")->as_bool()) << what << ": " << json::Write(*v);
  }

  // Names and values stay exactly as they were on the wire, with no percent-decoding, so compare
  // them with plain text only where nothing needs escaping. For "/?a=1&b" the result is
  // {"a":"1","b":""}; a target without '?' gives an empty object.
  static json::Value QueryOf(const RecordedRequest& r) {
    json::Value out = json::Value::MakeObject();
    size_t q = r.target.find('?');
    if (q == std::string::npos) return out;
    std::string rest = r.target.substr(q + 1);
    while (!rest.empty()) {
      size_t amp = rest.find('&');
      // For the last pair amp is npos: substr then takes all that is left, and the next line
      // empties rest, which ends the loop.
      std::string pair = rest.substr(0, amp);
      rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
      size_t eq = pair.find('=');
      // The split is at the first '=', so "a=b=c" gives the value "b=c". A name without '=' is
      // kept with an empty value, so looking it up still finds it.
      out.set(pair.substr(0, eq), json::Value(eq == std::string::npos ? "" : pair.substr(eq + 1)));
    }
    return out;
  }

  static testsupport::Fake* cloud_;
};
testsupport::Fake* Legacy::cloud_ = nullptr;

// The space, '*' and '~' in the query are the characters on which form encoding and strict
// percent-encoding disagree, so each signed case also tests the escaping rules. A null body_json
// leaves Body unset, which differs from sending an empty object; other text must be valid JSON, as
// the parse result is dereferenced unchecked.
ApiRequest WithBody(const char* body_json) {
  ApiRequest req;
  req.Query = {{"Filter", "a b*c~"}};
  if (body_json) req.Body = *json::Parse(body_json);
  return req;
}

// Every road and credential kind that signs, as the fake cloud checks it.
TEST_F(Legacy, SignaturesVerifyOnTheWire) {
  // want_path is also the switch for the later checks: "/" selects the RPC expectations, anything
  // else the ROA ones. An empty token stands for a plain key pair, and an empty want_content_type
  // for a request without that header.
  struct Case {
    const char* name;
    std::string style, method, req_body_type;
    const char* body;
    std::string ak, secret, token;
    std::string want_path, want_content_type;
  };
  const std::vector<Case> cases = {
      {"rpc get", "RPC", "GET", "json", nullptr, "AKID", "SECRET", "", "/", ""},
      {"rpc post with a form body", "RPC", "POST", "json", R"({"Tags":["x y",2],"Name":"n~*"})", "AKID", "SECRET", "",
       "/", "application/x-www-form-urlencoded"},
      {"rpc absent style", "", "GET", "json", nullptr, "AKID", "SECRET", "", "/", ""},
      {"rpc with token", "RPC", "GET", "json", nullptr, "STS.1", "S2", "TOK", "/", ""},
      {"roa json", "ROA", "POST", "json", R"({"Name":"n"})", "AKID", "SECRET", "", "/echo/things",
       "application/json; charset=utf-8"},
      {"roa form", "ROA", "PUT", "formData", R"({"Name":"a b"})", "AKID", "SECRET", "", "/echo/things",
       "application/x-www-form-urlencoded"},
      {"roa with token", "ROA", "GET", "json", nullptr, "STS.1", "S2", "TOK", "/echo/things", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset inside Answer is needed in each round, since Only fails as soon as the record
    // holds the request of an earlier case.
    Answer(testsupport::AnswerJson(200, "{}", {{"Content-Type", "application/json"}}));
    auto r = NewClient("access_key", c.ak, c.secret, c.token)
                 ->CallApi(Op(c.style, c.method, c.req_body_type), WithBody(c.body), CallOptions{});
    ASSERT_TRUE(r.ok()) << base::Msg(r.error());
    RecordedRequest w = Only();
    ExpectVerified(w, c.name);
    EXPECT_EQ(w.target.substr(0, w.target.find('?')), c.want_path);
    EXPECT_EQ(w.Header("content-type").value_or(""), c.want_content_type);
    // Neither legacy road carries the ZMX3 parts.
    for (const char* h : {"x-zmx-date", "x-zmx-content-sha256"}) EXPECT_EQ(w.Header(h), std::nullopt) << h;
    EXPECT_EQ(w.Header("x-zmx-action"), std::optional<std::string>("DoThing"));
    json::Value q = QueryOf(w);
    // The roads carry the signature in different places: RPC puts it and its companions into the
    // query and sends no Authorization header, ROA puts them into headers and adds nothing fixed
    // to the query.
    if (c.want_path == "/") {
      EXPECT_EQ(w.Header("authorization"), std::nullopt);
      for (const char* k : {"Action", "Format", "Version", "Timestamp", "SignatureNonce", "SignatureMethod",
                            "SignatureVersion", "AccessKeyId", "Signature"}) {
        EXPECT_NE(q.find(k), nullptr) << k;
      }
      EXPECT_EQ(q.find("SecurityToken") != nullptr, !c.token.empty());
      // The body's parameters are signed but travel only in the body.
      EXPECT_EQ(q.find("Name"), nullptr);
      EXPECT_EQ(q.find("Tags.1"), nullptr);
      if (c.body) {
        // One RPC row has a body, so its wire form can be a literal. The list is flattened with
        // numbers from 1, giving Tags.1 and Tags.2, and the names are sorted, so Name comes first.
        // The space becomes '+', '*' becomes %2A and '~' stays as it is.
        EXPECT_EQ(w.body, "Name=n~%2A&Tags.1=x+y&Tags.2=2");
      }
    } else {
      // The key id stands in clear before the colon, for example "zmx AKID:", and the signature
      // follows. The signature itself is left to the fake's verdict above.
      EXPECT_TRUE(w.Header("authorization").value_or("").starts_with("zmx " + c.ak + ":"));
      EXPECT_EQ(w.Header("x-zmx-signature-method"), std::optional<std::string>("HMAC-SHA1"));
      EXPECT_EQ(w.Header("x-zmx-signature-version"), std::optional<std::string>("1.0"));
      EXPECT_TRUE(w.Header("date").value_or("").ends_with(" GMT"));
      EXPECT_EQ(w.Header("x-zmx-security-token").has_value(), !c.token.empty());
      // The separate key id header goes together with the token header: both are present for the
      // token row and both absent for the plain key pair.
      EXPECT_EQ(w.Header("x-zmx-accesskey-id").has_value(), !c.token.empty());
      EXPECT_EQ(q.find("Action"), nullptr);  // no fixed query
    }
  }
}

// Two x-zmx- headers whose names differ only in case travel as two fields of
// one name; the fake cloud signs them as one line, as a server joins them.
TEST_F(Legacy, HeadersEqualButForCaseSignAsOne) {
  Answer(testsupport::AnswerJson(200, "{}", {{"Content-Type", "application/json"}}));
  ApiRequest req;
  // The map compares names with regard to case, so both entries survive and are sent.
  req.Headers = {{"X-Zmx-Tag", "b"}, {"x-zmx-tag", "a"}};
  auto r = NewClient()->CallApi(Op("ROA", "GET"), req, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  RecordedRequest w = Only();
  ExpectVerified(w, "roa with a repeated header");
  const json::Value* canonical = w.raw.find("verdict")->find("canonical_request");
  ASSERT_TRUE(canonical && canonical->is_string());
  const std::string& text = canonical->text();
  // The expected values are "b,a", in the order of the two fields and not sorted by value. The
  // line breaks on both sides make sure that this is the complete line.
  EXPECT_NE(text.find("\nx-zmx-tag:b,a\n"), std::string::npos) << text;
  // The second search starts one character past the first hit, so finding nothing means the name
  // occurs once and there is no second line for it.
  EXPECT_EQ(text.find("x-zmx-tag:", text.find("x-zmx-tag:") + 1), std::string::npos) << text;
}

// The counterpart to the verified cases: the key id is known and the secret differs, and the fake
// must refuse although SetUp gave it a successful default answer. This shows that its check really
// decides, and that the refusal reaches the caller as an error on both roads.
TEST_F(Legacy, WrongSecretIsRefused) {
  auto r = NewClient("access_key", "AKID", "WRONG")->CallApi(Op("RPC", "GET"), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::Msg(r.error()).find("SignatureDoesNotMatch"), std::string::npos) << base::Msg(r.error());
  r = NewClient("access_key", "AKID", "WRONG")->CallApi(Op("ROA", "GET"), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::Msg(r.error()).find("SignatureDoesNotMatch"), std::string::npos) << base::Msg(r.error());
}

// Signing is skipped for two different reasons. The bearer rows keep the auth type "AK", and it is
// the credential that calls for a token in place of a signature. The anonymous rows have no
// credential at all, and it is the auth type that permits this.
TEST_F(Legacy, CredentialKindsThatDoNotSign) {
  struct Case {
    const char* name;
    std::string style, type, auth_type;
  };
  const std::vector<Case> cases = {
      {"rpc bearer", "RPC", "bearer", "AK"},
      {"roa bearer", "ROA", "bearer", "AK"},
      {"rpc anonymous without a credential", "RPC", "", "Anonymous"},
      {"roa anonymous without a credential", "ROA", "", "Anonymous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cloud_->Reset());
    auto op = Op(c.style, "GET");
    op->AuthType = c.auth_type;
    // The fake cloud takes no unsigned request; what was sent is what counts.
    (void)NewClient(c.type)->CallApi(op, ApiRequest{}, CallOptions{});
    RecordedRequest w = Only();
    json::Value q = QueryOf(w);
    EXPECT_EQ(w.Header("authorization"), std::nullopt);
    EXPECT_EQ(q.find("Signature"), nullptr);
    EXPECT_EQ(q.find("AccessKeyId"), nullptr);
    const bool bearer = c.type == "bearer";
    if (c.style == "RPC") {
      // Comparing presence with the flag tests both directions at once: the bearer row must have
      // these parameters and the anonymous row must not. RPC sends the token in the query, ROA in
      // a header.
      EXPECT_EQ(q.find("BearerToken") != nullptr, bearer);
      EXPECT_EQ(q.find("SignatureType") != nullptr, bearer);
      EXPECT_EQ(w.Header("x-zmx-bearer-token"), std::nullopt);
      if (bearer) {
        EXPECT_EQ(q.find("BearerToken")->text(), "BEARER-1");
      }
    } else {
      EXPECT_EQ(w.Header("x-zmx-bearer-token"), bearer ? std::optional<std::string>("BEARER-1") : std::nullopt);
      EXPECT_EQ(w.Header("x-zmx-signature-type"), bearer ? std::optional<std::string>("BEARERTOKEN") : std::nullopt);
    }
  }

  // Without a credential a signed operation stops at once, even with retries.
  auto client = NewClient("");
  client->RetryOptions = std::make_shared<morv::RetryOptions>();
  client->RetryOptions->Retryable = true;
  client->RetryOptions->MaxAttempts = 3;
  // The record is emptied here so that the final check for no requests covers this call alone,
  // with none of its three permitted attempts sent.
  ASSERT_TRUE(cloud_->Reset());
  auto r = client->CallApi(Op("RPC", "GET"), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  const auto* sdk = dynamic_cast<const kiln::SDKError*>(r.error().get());
  ASSERT_NE(sdk, nullptr) << base::Msg(r.error());
  EXPECT_EQ(sdk->Code, std::optional<std::string>("InvalidCredentials"));
  EXPECT_TRUE(cloud_->Requests().empty());
}

// Headers set on the client are used up by one RPC call, which sends and then clears them; an ROA
// call does neither. The order of calls matters: ROA first to show that the headers survive it,
// then RPC twice to show that they go out once.
TEST_F(Legacy, ClientHeadersGoWithTheNextRpcCallOnly) {
  auto client = NewClient();
  client->Headers = morvane::client::TextMap{{"x-zmx-once", "1"}};
  ASSERT_TRUE(client->CallApi(Op("ROA", "GET"), ApiRequest{}, CallOptions{}).ok());
  EXPECT_EQ(Only().Header("x-zmx-once"), std::nullopt);
  EXPECT_TRUE(client->Headers.has_value()) << "a resource-style call leaves them";

  ApiRequest req;
  req.Query = {{"Action", "Other"}};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client->CallApi(Op("RPC", "GET"), req, CallOptions{}).ok());
  std::vector<RecordedRequest> seen = cloud_->Requests();
  // The record was not reset since SetUp, so index 0 is the ROA call, 1 the first RPC call and 2
  // the second.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].Header("x-zmx-once"), std::optional<std::string>("1"));
  EXPECT_EQ(seen[2].Header("x-zmx-once"), std::nullopt);
  EXPECT_FALSE(client->Headers.has_value());
  EXPECT_EQ(QueryOf(seen[1]).find("Action")->text(), "Other") << "the caller's query is merged last";
  // The replaced Action has to be the one that was signed, otherwise the verdict would fail here.
  ExpectVerified(seen[1], "rpc with the client's headers");
}

// The answer handlers: what each road makes of the same answer.
TEST_F(Legacy, Answers) {
  struct Case {
    const char* name;
    std::string answer;
    std::string body_type;
    // Per road (rpc, roa json, roa form): "" success, else a text the error holds.
    std::string want_rpc, want_roa, want_form;
    bool body_present;  // on success
  };
  const std::string json_ct = R"(,"headers":[["Content-Type","application/json"]])";
  // Builds the fake's answer as JSON text. The body goes in as a JSON string, so its own quotes
  // are escaped; json_ct begins with a comma because it is spliced in after it. ans(200, "plain")
  // gives status 200, the body "plain" and a JSON content type.
  auto ans = [&](int status, const std::string& body) {
    return R"({"status":)" + std::to_string(status) + R"(,"body":)" + json::Write(json::Value(body)) + json_ct + "}";
  };
  // In the first two rows the lower-case "requestid" counts only on the ROA road with a JSON
  // request, and only beside an empty "requestId": there it yields r-low, while standing alone it
  // yields <nil> on all three roads.
  const std::vector<Case> cases = {
      {"lower-case request id", ans(404, R"({"Code":"NotFound","requestId":"","requestid":"r-low"})"), "json",
       "request id: ", "request id: r-low", "request id: ", false},
      {"only requestid", ans(404, R"({"Code":"NotFound","requestid":"r-low"})"), "json", "request id: <nil>",
       "request id: <nil>", "request id: <nil>", false},
      {"error body that is not JSON", ans(500, "<html>oops</html>"), "json", "invalid", "invalid", "invalid", false},
      {"xml error is read as JSON too",
       R"({"status":500,"body":"<Error><Code>X</Code></Error>","headers":[["Content-Type","text/xml;charset=utf-8"]]})",
       "json", "invalid", "invalid", "invalid", false},
      {"throttling at 400", ans(400, R"({"Code":"Throttling.User","RequestId":"r"})"), "json", "Throttling",
       "Throttling", "Throttling", false},
      {"redirect", R"({"status":302,"headers":[["Location","https://example.invalid/moved"]]})", "json",
       "redirect to https://example.invalid/moved", "redirect to https://example.invalid/moved",
       "redirect to https://example.invalid/moved", false},
      {"unnamed body type leaves the body unread", ans(200, "whatever"), "none", "", "", "", false},
      {"string", ans(200, "plain"), "string", "", "", "", true},
      {"json array stays a list", ans(200, R"([1,2])"), "json", "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<std::string, std::string> roads[] = {
        {"RPC", c.want_rpc}, {"ROA", c.want_roa}, {"ROA-form", c.want_form}};
    for (const auto& [road, want] : roads) {
      SCOPED_TRACE(road);
      Answer(c.answer);
      // "ROA-form" is a label of this test, not a style. It becomes style ROA with the request
      // body type formData, which has an answer handler of its own.
      auto op = Op(road == "RPC" ? "RPC" : "ROA", "GET", road == "ROA-form" ? "formData" : "json");
      op->BodyType = c.body_type;
      auto r = NewClient()->CallApi(op, ApiRequest{}, CallOptions{});
      if (want.empty()) {
        ASSERT_TRUE(r.ok()) << base::Msg(r.error());
        EXPECT_EQ(r->map.find("body") != nullptr, c.body_present) << json::Write(r->map);
        EXPECT_EQ(r->map.find("statusCode")->as_int64(), 200);
        // The one successful row of type json answers with a list, so the result must keep it as
        // an array and not force it into an object.
        if (c.body_type == "json") {
          EXPECT_TRUE(r->map.find("body")->is_array());
        }
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_NE(base::Msg(r.error()).find(want), std::string::npos) << base::Msg(r.error());
      }
    }
  }

  // 204: the resource roads answer with the headers alone, RPC as usual.
  Answer(R"({"status":204,"headers":[["x-zmx-request-id","r-204"]]})");
  auto roa = NewClient()->CallApi(Op("ROA", "DELETE"), ApiRequest{}, CallOptions{});
  ASSERT_TRUE(roa.ok()) << base::Msg(roa.error());
  // One entry means headers alone: neither statusCode nor body is in the map. The same default
  // answer serves the RPC call below, whose map does have the status.
  EXPECT_EQ(roa->map.size(), 1u) << json::Write(roa->map);
  EXPECT_EQ(roa->map.find("headers")->find("x-zmx-request-id")->text(), "r-204");
  auto rpc = NewClient()->CallApi(Op("RPC", "DELETE"), ApiRequest{}, CallOptions{});
  ASSERT_TRUE(rpc.ok()) << base::Msg(rpc.error());
  EXPECT_EQ(rpc->map.find("statusCode")->as_int64(), 204);
}

TEST_F(Legacy, ErrorKindsByStatusAndCode) {
  struct Case {
    int status;
    const char* code;
    const char* kind;
  };
  // The code outranks the status: Throttling.User at 400 is a throttling error, although 400 by
  // itself would make it a client error.
  const Case cases[] = {{400, "Throttling.User", "throttling"}, {404, "NotFound", "client"}, {503, "Busy", "server"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Answer(testsupport::AnswerJson(c.status, std::string(R"({"RequestId":"r-e","Code":")") + c.code + R"("})",
                                   {{"Content-Type", "application/json"}, {"x-zmx-retry-after", "1500"}}));
    auto client = NewClient();
    // The casts below need the client's own error types, so the call must hand them back as they
    // are and not as the general SDK error.
    client->DisableSDKError = true;
    auto r = client->CallApi(Op("RPC", "GET"), ApiRequest{}, CallOptions{});
    ASSERT_FALSE(r.ok());
    const auto* throttling = dynamic_cast<const morvane::client::ThrottlingError*>(r.error().get());
    const auto* client_err = dynamic_cast<const morvane::client::ClientError*>(r.error().get());
    const auto* server = dynamic_cast<const morvane::client::ServerError*>(r.error().get());
    // All three casts are compared in each row, which also shows that the kinds exclude one
    // another: a ThrottlingError that was also a ClientError would fail the first row.
    EXPECT_EQ(throttling != nullptr, std::string(c.kind) == "throttling");
    EXPECT_EQ(client_err != nullptr, std::string(c.kind) == "client");
    EXPECT_EQ(server != nullptr, std::string(c.kind) == "server");
    if (throttling) {
      EXPECT_EQ(throttling->RetryAfter, std::optional<int64_t>(1500));
    }
  }
}

}  // namespace
