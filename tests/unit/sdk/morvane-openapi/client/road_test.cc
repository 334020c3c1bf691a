// Tests of sdk/morvane-openapi/client/client.cc and response.cc: the request
// road end to end against the loopback fake, what reaches the wire, and what
// comes back.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/json/json.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/utils/utils.h"
#include "tests/support/env.h"
#include "tests/support/gtest_fakes.h"

namespace {

using morvane::client::ApiRequest;
using morvane::client::CallOptions;
using morvane::client::Client;
using morvane::models::Config;
using morvane::models::Params;
using testsupport::FakePtr;
using testsupport::RecordedRequest;

// The content hash expected for a request without a body. SignedGetOnTheWire compares it with the
// sent header and also passes it to GetAuthorization as the payload hash.
const char* const kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Hashes with the digest that belongs to the signature algorithm name, so a test can work out the
// content hash from the body it expects rather than from the header it received.
std::string Hex256(const std::string& body) { return text::HexEncode(morvane::utils::Hash(body, "ZMX3-HMAC-SHA256")); }

// All tests share one fake server, started once for the suite and reset before each test. A test
// scripts an answer, calls the client, then inspects what the fake recorded.
class Road : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/morvane-road-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    dir_ = mkdtemp(tmpl);
    // The smart pointer gives up ownership here; from now on the raw static pointer owns the fake
    // until TearDownTestSuite deletes it. The certificate directory lies under dir_ and so must
    // last as long as the fake.
    fake_ = testsupport::StartFake("server", {"--certs", dir_ + "/certs", "--tls", "ca"}).release();
  }
  static void TearDownTestSuite() {
    // The fake goes first, since its certificate directory is inside the tree that is removed
    // below.
    delete fake_;
    fake_ = nullptr;
    std::system(("rm -rf " + dir_).c_str());
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use fake_ without
    // checking it for null.
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
  }

  // Sets the answer given to any request that has no script of its own. ASSERT_TRUE leaves only
  // this helper on failure: the calling test is marked failed but runs on.
  static void Script(const std::string& answer) { ASSERT_TRUE(fake_->SetDefault(answer)); }

  // A client over plain HTTP with a static key (and a token when given).
  static std::shared_ptr<Client> NewClient(const std::string& token = "",
                                           std::shared_ptr<Config> config = std::make_shared<Config>()) {
    // These settings overwrite whatever the caller's config held, while others, such as global
    // parameters or retry options, stay. The default argument is evaluated on each call, so
    // clients made without a config do not share one.
    config->SetProtocol("HTTP").SetEndpoint(fake_->Authority()).SetReadTimeout(10000).SetConnectTimeout(5000);
    vessalink::credentials::Config cc;
    // The token decides the credential type: "" gives access_key, while "TOK" gives sts and is
    // also stored as the security token.
    cc.SetType(token.empty() ? "access_key" : "sts").SetAccessKeyId("AKID").SetAccessKeySecret("SECRET");
    if (!token.empty()) cc.SetSecurityToken(token);
    auto cred = vessalink::credentials::NewCredential(cc);
    // ASSERT macros need a function returning void, so this uses EXPECT and then guards the
    // dereference with a second check of ok().
    EXPECT_TRUE(cred.ok());
    if (cred.ok()) config->SetCredential(*cred);
    auto client = std::make_shared<Client>();
    // Init reports success as a null error.
    EXPECT_EQ(client->Init(config), nullptr);
    return client;
  }

  // The baseline operation: a signed ROA call with JSON in both directions. Each call returns a
  // new object, so a test may change a field, such as Version or AuthType, without affecting
  // others.
  static std::shared_ptr<Params> Op(const std::string& method = "GET", const std::string& path = "/api/v1/things") {
    auto p = std::make_shared<Params>();
    p->SetAction("ListThings")
        .SetVersion("2021-02-04")
        .SetProtocol("HTTPS")
        .SetPathname(path)
        .SetMethod(method)
        .SetAuthType("AK")
        .SetStyle("ROA")
        .SetReqBodyType("json")
        .SetBodyType("json");
    return p;
  }

  // Expects exactly one request since the last Reset. With none it returns an empty record, so the
  // test goes on to failed comparisons instead of reading past the end; with several it returns
  // the first.
  static RecordedRequest Only() {
    std::vector<RecordedRequest> seen = fake_->Requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? RecordedRequest{} : seen[0];
  }

  static std::string dir_;
  // Owned by the suite: set in SetUpTestSuite and deleted in TearDownTestSuite. Both are static
  // functions, which is why the state they share is static too.
  static testsupport::Fake* fake_;
};
std::string Road::dir_;
testsupport::Fake* Road::fake_ = nullptr;

TEST_F(Road, SignedGetOnTheWire) {
  Script(testsupport::AnswerJson(200, R"({"ok":true})", {{"content-type", "application/json"}}));
  auto client = NewClient();
  ApiRequest req;
  // Covers three rules of the query at once: parameters are sorted by name, a space is sent as
  // "+", and an absent value drops its parameter. Hence Name=a+b comes before PageSize=20 and Gone
  // does not appear.
  req.Query = {{"PageSize", "20"}, {"Name", "a b"}, {"Gone", std::nullopt}};
  auto r = client->CallApi(Op(), req, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r->map.find("statusCode")->as_int64(), 200);
  EXPECT_TRUE(r->map.find("body")->find("ok")->as_bool());

  RecordedRequest got = Only();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/api/v1/things?Name=a+b&PageSize=20");
  // Op() names HTTPS, but the HTTP set on the client's config takes precedence, so the request
  // arrives without TLS.
  EXPECT_FALSE(got.tls);
  EXPECT_EQ(got.Header("host"), fake_->Authority());
  EXPECT_EQ(got.Header("x-zmx-version"), "2021-02-04");
  EXPECT_EQ(got.Header("x-zmx-action"), "ListThings");
  EXPECT_EQ(got.Header("user-agent"), morvane::client::DefaultUserAgent());
  EXPECT_EQ(got.Header("accept"), "application/json");
  EXPECT_EQ(got.Header("x-zmx-content-sha256"), kEmptyHash);
  EXPECT_TRUE(
      std::regex_match(got.Header("x-zmx-date").value_or(""), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // The nonce is 32 lower-case hex digits. Its value differs from call to call, so only its form
  // is checked.
  EXPECT_TRUE(std::regex_match(got.Header("x-zmx-signature-nonce").value_or(""), std::regex("[0-9a-f]{32}")));
  // These two headers go with a token, and the two below with a retry. A first attempt with a
  // plain key must send none of them.
  EXPECT_EQ(got.Header("x-zmx-accesskey-id"), std::nullopt);
  EXPECT_EQ(got.Header("x-zmx-security-token"), std::nullopt);
  EXPECT_EQ(got.Header("x-zmx-retry-attempts"), std::nullopt);
  EXPECT_EQ(got.Header("x-zmx-retry-delay"), std::nullopt);
  EXPECT_EQ(got.Header("content-type"), std::nullopt);
  EXPECT_EQ(got.body, "");

  // The signature covers what arrived: recomputed from the received headers.
  const std::string auth = got.Header("authorization").value_or("");
  // The signer is given the query values unencoded, "a b" and not "a+b", and without the absent
  // Gone, which was never sent.
  morvane::utils::SignRequest sign{"GET", "/api/v1/things", {{"PageSize", "20"}, {"Name", "a b"}}, {}};
  for (const auto& [name, value] : got.headers) {
    // Names are lower-cased for the signer. The authorization header is left out because it
    // carries the signature being recomputed and cannot be part of its own input.
    std::string lower = text::ToLower(name);
    if (lower != "authorization") sign.headers[lower] = value;
  }
  EXPECT_EQ(auth, morvane::utils::GetAuthorization(sign, "ZMX3-HMAC-SHA256", kEmptyHash, "AKID", "SECRET"));
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test: 0
  // when the text starts that way, npos otherwise.
  EXPECT_EQ(auth.rfind("ZMX3-HMAC-SHA256 Credential=AKID,SignedHeaders=", 0), 0u) << auth;
  const std::string provider = got.Header("x-zmx-credentials-provider").value_or("");
  EXPECT_FALSE(provider.empty());
  // It is not enough that the provider header is sent: its name must also appear in the
  // authorization text, which lists the signed headers.
  EXPECT_NE(auth.find("x-zmx-credentials-provider"), std::string::npos) << auth;
}

TEST_F(Road, TokenAddsKeyIdAndTokenHeaders) {
  Script(testsupport::AnswerJson(200, "{}"));
  auto client = NewClient("TOK");
  auto r = client->CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  RecordedRequest got = Only();
  EXPECT_EQ(got.Header("x-zmx-accesskey-id"), "AKID");
  EXPECT_EQ(got.Header("x-zmx-security-token"), "TOK");
  const std::string auth = got.Header("authorization").value_or("");
  // The ";" ties the match to the list of signed header names, where it separates one name from
  // the next. A token header that was sent but left unsigned would fail here.
  EXPECT_NE(auth.find("x-zmx-accesskey-id;"), std::string::npos) << auth;
  EXPECT_NE(auth.find("x-zmx-security-token;"), std::string::npos) << auth;
}

// Gives one header and one query parameter a value at up to three levels and checks which arrives:
// the request beats the extends parameters, and these beat the global ones.
TEST_F(Road, HeaderMergeOrder) {
  struct Case {
    const char* name;
    // An absent value here still puts the key in that level's map, only without a value. Such an
    // entry must not hide a lower level: with "g", "e" and no request value, "e" arrives.
    std::optional<std::string> global, extends, request;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"request wins", "g", "e", "r", "r"},
      {"extends over global", "g", "e", std::nullopt, "e"},
      {"global alone", "g", std::nullopt, std::nullopt, "g"},
      {"absent everywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  Script(testsupport::AnswerJson(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a clean record, because Only() expects a single request. The answer is
    // scripted again after the reset.
    ASSERT_TRUE(fake_->Reset());
    Script(testsupport::AnswerJson(200, "{}"));
    auto config = std::make_shared<Config>();
    auto gp = std::make_shared<morvane::models::GlobalParameters>();
    gp->SetHeaders({{"x-merge", c.global}}).SetQueries({{"q", c.global}});
    config->SetGlobalParameters(gp);
    auto client = NewClient("", config);
    CallOptions o;
    o.ExtendsParameters = std::make_shared<kiln::service::ExtendsParameters>();
    o.ExtendsParameters->Headers = {{"x-merge", c.extends}};
    o.ExtendsParameters->Queries = {{"q", c.extends}};
    ApiRequest req;
    // The request spells the header X-Merge while the other levels use x-merge, so the merge has
    // to treat names that differ in case as one header.
    req.Headers = {{"X-Merge", c.request}, {"Accept", "text/plain"}, {"user-agent", "mine"}};
    req.Query = {{"q", c.request}};
    auto r = client->CallApi(Op(), req, o);
    ASSERT_TRUE(r.ok()) << base::Msg(r.error());
    RecordedRequest got = Only();
    EXPECT_EQ(got.Header("x-merge"), c.want);
    // When no level gives a value, the parameter vanishes together with the "?", leaving the bare
    // path.
    EXPECT_EQ(got.target, c.want ? "/api/v1/things?q=" + *c.want : "/api/v1/things");
    // A caller's accept and user-agent replace the built ones.
    EXPECT_EQ(got.HeaderValues("accept"), std::vector<std::string>{"text/plain"});
    EXPECT_EQ(got.Header("user-agent"), "mine");
  }
}

TEST_F(Road, AbsentVersionSendsNoVersionHeader) {
  Script(testsupport::AnswerJson(200, "{}"));
  auto client = NewClient();
  auto op = Op();
  // Clears the version that Op() filled in. The call must still succeed and still name its action.
  op->Version.reset();
  auto r = client->CallApi(op, ApiRequest{}, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  RecordedRequest got = Only();
  EXPECT_EQ(got.Header("x-zmx-version"), std::nullopt);
  EXPECT_EQ(got.Header("x-zmx-action"), "ListThings");
}

// For each request body type, checks the bytes sent, the content type and the content hash against
// one another.
TEST_F(Road, BodiesOnTheWire) {
  auto parse = [](const char* text) {
    auto v = json::Parse(text);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : json::Value();
  };
  struct Case {
    const char* name;
    std::string req_body_type;
    json::Value body;
    // When set, a reader yielding "streamed" is attached although Body is filled as well, to show
    // that the stream takes precedence.
    bool stream;
    std::string want_body;
    std::optional<std::string> want_content_type;
  };
  // The JSON case has members out of order and numbers that a double would damage:
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, and 12.50 would lose its last zero.
  // Both must arrive as written, under sorted keys. The form case turns b="x y", a=1 into
  // a=1&b=x+y.
  const Case cases[] = {
      {"json: sorted, raw <, exact big integers, no LF", "json",
       parse(R"({"z":1,"a":"x<y&z>","n":9007199254740993,"f":12.50})"), false,
       R"({"a":"x<y&z>","f":12.50,"n":9007199254740993,"z":1})", "application/json; charset=utf-8"},
      {"json text is sent unquoted", "json", json::Value("plain text"), false, "plain text",
       "application/json; charset=utf-8"},
      {"byte keeps the caller's content type", "byte", json::Value("raw\x01"), false, "raw\x01", "text/x-caller"},
      {"form", "formData", parse(R"({"b":"x y","a":1})"), false, "a=1&b=x+y", "application/x-www-form-urlencoded"},
      {"stream wins", "json", parse(R"({"ignored":1})"), true, "streamed", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    Script(testsupport::AnswerJson(200, "{}"));
    auto client = NewClient();
    auto op = Op("POST");
    op->ReqBodyType = c.req_body_type;
    ApiRequest req;
    // Every case sends this header, but only the byte case lets it through. The others replace it
    // with the content type of their own encoding.
    req.Headers = {{"Content-Type", "text/x-caller"}};
    req.Body = c.body;
    if (c.stream) req.Stream = std::make_shared<io::StringReader>("streamed");
    auto r = client->CallApi(op, req, CallOptions{});
    ASSERT_TRUE(r.ok()) << base::Msg(r.error());
    RecordedRequest got = Only();
    EXPECT_EQ(got.body, c.want_body);
    // Compares the full list of values, so a caller's header sent alongside the built one would
    // fail, not just a wrong first value.
    EXPECT_EQ(got.HeaderValues("content-type"),
              c.want_content_type ? std::vector<std::string>{*c.want_content_type} : std::vector<std::string>{});
    // The hash covers the encoded bytes, not the value the caller passed, and this holds for the
    // streamed body too.
    EXPECT_EQ(got.Header("x-zmx-content-sha256"), Hex256(c.want_body));
  }
}

// Without retry options a 500 is sent once and not repeated. The error arrives as an SDKError by
// default and as a ServerError once conversion is switched off.
TEST_F(Road, OneAttemptAndTheRecordConverted) {
  Script(testsupport::AnswerJson(500, R"({"Code":"InternalError","Message":"boom","RequestId":"R5"})",
                                 {{"content-type", "application/json"}}));
  auto client = NewClient();
  auto r = client->CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(fake_->Requests().size(), 1u);
  // dynamic_cast on a pointer gives null for any other error type, so the check below tests the
  // type before the fields are read.
  const auto* sdk = dynamic_cast<const kiln::SDKError*>(r.error().get());
  ASSERT_NE(sdk, nullptr) << base::Msg(r.error());
  EXPECT_EQ(sdk->Code, std::optional<std::string>("InternalError"));
  EXPECT_EQ(sdk->StatusCode, std::optional<int64_t>(500));
  EXPECT_NE(base::Msg(r.error()).find("code: 500, boom request id: R5"), std::string::npos) << base::Msg(r.error());

  // The flag is changed after Init and must affect the next call on the same client.
  client->DisableSDKError = true;
  r = client->CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(dynamic_cast<const morvane::client::ServerError*>(r.error().get()), nullptr);
}

TEST_F(Road, ArrayAnswerKeepsTheList) {
  Script(testsupport::AnswerJson(200, R"([{"InstanceId":"i-1"},{"InstanceId":"i-2"}])",
                                 {{"content-type", "application/json"}}));
  // The temporary client is gone at the end of this statement; the result is a value of its own
  // and stays usable.
  auto r = NewClient()->CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  const json::Value* body = r->map.find("body");
  ASSERT_TRUE(body && body->is_array());
  EXPECT_EQ(body->size(), 2u);
}

TEST_F(Road, RedirectIsNotFollowed) {
  Script(testsupport::AnswerJson(302, "", {{"Location", "https://example.invalid/moved"}}));
  auto r = NewClient()->CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::Msg(r.error()).find("code: 302, redirect to https://example.invalid/moved not followed"),
            std::string::npos)
      << base::Msg(r.error());
  const auto* sdk = dynamic_cast<const kiln::SDKError*>(r.error().get());
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->StatusCode, std::optional<int64_t>(302));
  EXPECT_EQ(fake_->Requests().size(), 1u);
}

// A credential that cannot give keys, with an error type of its own.
class NoKeysError : public base::SimpleError {
 public:
  // A distinct type with a fixed message, so the test can tell whether the error kept its type on
  // the way to the caller.
  NoKeysError() : base::SimpleError("no credentials anywhere") {}
};
// Every getter that can report failure returns the same stored error, so whichever one the client
// calls first, the test can look for that very object. The two that return plain strings have no
// way to fail and give fixed values.
class FailingCredential : public vessalink::credentials::Credential {
 public:
  explicit FailingCredential(base::Error err) : err_(std::move(err)) {}
  base::Result<std::string> GetAccessKeyId() override { return err_; }
  base::Result<std::string> GetAccessKeySecret() override { return err_; }
  std::string GetBearerToken() override { return ""; }
  base::Result<vessalink::credentials::CredentialModel> GetCredential() override { return err_; }
  base::Result<std::string> GetSecurityToken() override { return err_; }
  std::string GetType() override { return "default"; }

 private:
  base::Error err_;
};

TEST_F(Road, CredentialErrorsReachTheCallerUnchanged) {
  Script(testsupport::AnswerJson(200, "{}"));
  base::Error cause = std::make_shared<NoKeysError>();
  auto config = std::make_shared<Config>();
  // The client is built by hand because NewClient would replace this credential with a working
  // static one.
  config->SetProtocol("HTTP").SetEndpoint(fake_->Authority()).SetCredential(std::make_shared<FailingCredential>(cause));
  Client client;
  ASSERT_EQ(client.Init(config), nullptr);
  auto r = client.CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  // Is looks for this very error and As for its type, so an error that merely copied the message
  // would not pass. The empty request list shows that the call stopped before anything was sent.
  EXPECT_TRUE(base::Is(r.error(), cause));
  EXPECT_NE(base::As<NoKeysError>(r.error()), nullptr);
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(Road, NoCredentialIsInvalidCredentials) {
  Script(testsupport::AnswerJson(200, "{}"));
  auto config = std::make_shared<Config>();
  config->SetProtocol("HTTP").SetEndpoint(fake_->Authority());
  Client client;
  // Init succeeds without a credential; its absence is reported only when a call has to sign.
  ASSERT_EQ(client.Init(config), nullptr);
  auto r = client.CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  const auto* sdk = dynamic_cast<const kiln::SDKError*>(r.error().get());
  ASSERT_NE(sdk, nullptr) << base::Msg(r.error());
  EXPECT_EQ(sdk->Code, std::optional<std::string>("InvalidCredentials"));
  // Adjacent literals join into one string, so the two variable names and the start of the help
  // link must follow each other exactly in the message.
  EXPECT_NE(base::Msg(r.error()).find("ZENTA_CLOUD_ACCESS_KEY_ID and ZENTA_CLOUD_ACCESS_KEY_SECRET are set correctly. "
                                      "See https://"),
            std::string::npos)
      << base::Msg(r.error());
  EXPECT_TRUE(fake_->Requests().empty());

  // Anonymous operations sign nothing and need no credential.
  auto op = Op();
  op->AuthType = "Anonymous";
  r = client.CallApi(op, ApiRequest{}, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  // Only() can expect one request here because the failed call above sent none.
  EXPECT_EQ(Only().Header("authorization"), std::nullopt);
}

TEST_F(Road, DefaultProtocolIsHttps) {
  Script(testsupport::AnswerJson(200, R"({"secure":true})", {{"content-type", "application/json"}}));
  // The fake publishes the path of its CA certificate, whereas SetCa takes the certificate text,
  // so the file is read in first.
  const json::Value* certs = fake_->info().find("certs");
  ASSERT_TRUE(certs && certs->find("ca"));
  std::ifstream f(certs->find("ca")->text());
  std::stringstream ca;
  ca << f.rdbuf();
  // A file that could not be opened leaves the buffer empty, so this stops the test before a
  // confusing TLS failure.
  ASSERT_FALSE(ca.str().empty());

  auto config = std::make_shared<Config>();
  // TLS has a port of its own, so Authority(), used for plain HTTP, does not serve here. The key
  // pair is set directly on the config, which is enough to sign without a credential object.
  config->SetEndpoint("127.0.0.1:" + std::to_string(fake_->tls_port()))
      .SetCa(ca.str())
      .SetReadTimeout(10000)
      .SetAccessKeyId("AKID")
      .SetAccessKeySecret("SECRET");
  Client client;
  ASSERT_EQ(client.Init(config), nullptr);
  // The client has no protocol of its own, so nothing overrides the HTTPS that Op() names, and the
  // request must arrive over TLS.
  EXPECT_FALSE(client.Protocol.has_value());
  auto r = client.CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_TRUE(r->map.find("body")->find("secure")->as_bool());
  EXPECT_TRUE(Only().tls);
}

}  // namespace

namespace {

// A bearer token on the config replaces the signature even though Op() asks for AK: the token
// travels in its own header with a signature type, and neither authorization nor the key id is
// sent.
TEST_F(Road, BearerCredentialSendsNoAuthorization) {
  Script(testsupport::AnswerJson(200, "{}"));
  auto config = std::make_shared<Config>();
  config->SetProtocol("HTTP").SetEndpoint(fake_->Authority()).SetBearerToken("BEARER-T");
  Client client;
  ASSERT_EQ(client.Init(config), nullptr);
  auto r = client.CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  RecordedRequest got = Only();
  EXPECT_EQ(got.Header("x-zmx-bearer-token"), "BEARER-T");
  EXPECT_EQ(got.Header("x-zmx-signature-type"), "BEARERTOKEN");
  EXPECT_EQ(got.Header("authorization"), std::nullopt);
  EXPECT_EQ(got.Header("x-zmx-accesskey-id"), std::nullopt);
}

// Only under retry options does a second attempt happen, and only it
// carries the retry headers, with a fresh nonce.
TEST_F(Road, RetryOptionsGiveASecondAttemptWithRetryHeaders) {
  // A list of answers for one method and path is used up in order: the first attempt gets the 500,
  // the second the 200.
  ASSERT_TRUE(fake_->Script("GET /api/v1/things",
                            "[" + testsupport::AnswerJson(500, R"({"Code":"InternalError","Message":"boom"})") + "," +
                                testsupport::AnswerJson(200, "{}") + "]"));
  std::vector<std::chrono::milliseconds> slept;
  // The hook records the delay and returns at once, so the test does not really wait. It holds a
  // reference to slept.
  sys::SetSleepForTest([&](std::chrono::milliseconds d) { slept.push_back(d); });
  auto options = std::make_shared<morv::RetryOptions>();
  options->Retryable = true;
  auto condition = std::make_shared<morv::RetryCondition>();
  condition->MaxAttempts = 2;
  // This matches the Code in the scripted 500 body, which is how the failure qualifies for a
  // retry.
  condition->ErrorCode = {"InternalError"};
  options->RetryCondition = {condition};
  auto config = std::make_shared<Config>();
  config->SetRetryOptions(options);
  auto r = NewClient("", config)->CallApi(Op(), ApiRequest{}, CallOptions{});
  // Removed before the first assertion that could leave the test early; otherwise the hook would
  // outlive the vector it refers to and affect later tests.
  sys::SetSleepForTest(nullptr);
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  std::vector<RecordedRequest> seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("x-zmx-retry-attempts"), std::nullopt);
  // Counts retries rather than attempts, so the second request carries "1".
  EXPECT_EQ(seen[1].Header("x-zmx-retry-attempts"), "1");
  ASSERT_EQ(slept.size(), 1u);
  // The header repeats, in milliseconds, the delay that was actually passed to the sleep function.
  EXPECT_EQ(seen[1].Header("x-zmx-retry-delay"), std::to_string(slept[0].count()));
  EXPECT_NE(seen[0].Header("x-zmx-signature-nonce"), seen[1].Header("x-zmx-signature-nonce"));
}

}  // namespace
