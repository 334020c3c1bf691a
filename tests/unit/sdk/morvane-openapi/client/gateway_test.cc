// The gateway-hook road against the recording loopback server, with a hook
// that records what it sees and does what each case asks.
#include <gtest/gtest.h>

#include <functional>

#include "platform/json/json.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/gateway-spi/gateway_spi.h"
#include "tests/support/gtest_fakes.h"

namespace {

using morvane::client::ApiRequest;
using morvane::client::CallOptions;
using morvane::client::Client;
using morvane::gateway_spi::AttributeMap;
using morvane::gateway_spi::InterceptorContext;
using morvane::models::Params;
using testsupport::RecordedRequest;

using Step = std::function<base::Error(InterceptorContext&, AttributeMap&)>;

// Each override passes its own step to Run, which records the call before the step can change
// anything. A step that was never set counts as success.
class RecordingHook : public morvane::gateway_spi::ClientInterface {
 public:
  base::Error ModifyConfiguration(InterceptorContext& c, AttributeMap& a) override { return Run("conf", conf, c, a); }
  base::Error ModifyRequest(InterceptorContext& c, AttributeMap& a) override { return Run("req", req, c, a); }
  base::Error ModifyResponse(InterceptorContext& c, AttributeMap& a) override { return Run("resp", resp, c, a); }

  Step conf, req, resp;
  std::vector<std::string> calls;
  // Addresses for comparison only: a map made for a single call may be gone once that call
  // returns.
  std::vector<const AttributeMap*> maps;
  std::vector<InterceptorContext> seen;  // a copy of the context as each hook got it

 private:
  // The context holds pointers, so copying it alone would let later changes by a hook show up in
  // the record. The request and configuration are therefore cloned one level deep; the response is
  // not recorded.
  base::Error Run(const char* name, const Step& step, InterceptorContext& c, AttributeMap& a) {
    calls.push_back(name);
    maps.push_back(&a);
    InterceptorContext copy;
    if (c.Request) copy.Request = std::make_shared<morvane::gateway_spi::InterceptorContextRequest>(*c.Request);
    if (c.Configuration) {
      copy.Configuration = std::make_shared<morvane::gateway_spi::InterceptorContextConfiguration>(*c.Configuration);
    }
    seen.push_back(copy);
    return step ? step(c, a) : nullptr;
  }
};

// One fake server serves the whole suite, while the hook, the client and the server's recorded
// requests start fresh for each test. Tests that loop over cases call SetUp again to get the same
// clean start for each case.
class Gateway : public ::testing::Test {
 protected:
  // release() hands ownership to the raw static pointer, which TearDownTestSuite deletes. If the
  // start fails, the pointer is null and SetUp stops each test.
  static void SetUpTestSuite() { fake_ = testsupport::StartFake("server").release(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(200, R"({"ok":true})")));
    hook_ = std::make_shared<RecordingHook>();
    // What every hook must do for anything to arrive: name the host.
    hook_->req = [](InterceptorContext& c, AttributeMap&) {
      // The request goes to the host named here. The client's own endpoint, client.example, is
      // only something for the hook to see.
      c.Request->Headers["host"] = fake_->Authority();
      return base::Error();
    };
    client_ = std::make_shared<Client>();
    auto config = std::make_shared<morvane::models::Config>();
    config->SetEndpoint("client.example").SetReadTimeout(10000).SetConnectTimeout(5000);
    ASSERT_EQ(client_->Init(config), nullptr);
    // The client's protocol takes precedence over the HTTPS in Op(), which lets the call reach the
    // plain HTTP loopback server.
    client_->Protocol = "HTTP";
    client_->SignatureVersion = "v4";
    client_->SignatureAlgorithm = "v2";  // "v4" wins over the legacy roads
    client_->Spi = hook_;
  }

  // A complete signed-style operation. Its POST, HTTPS and AK values also serve as the defaults
  // that cases override or show to be left unused.
  static std::shared_ptr<Params> Op() {
    auto p = std::make_shared<Params>();
    p->SetAction("DoThing")
        .SetVersion("2021-02-04")
        .SetProtocol("HTTPS")
        .SetPathname("/gw/things")
        .SetMethod("POST")
        .SetAuthType("AK")
        .SetStyle("ROA")
        .SetReqBodyType("json")
        .SetBodyType("json");
    return p;
  }

  static testsupport::Fake* fake_;
  std::shared_ptr<RecordingHook> hook_;
  std::shared_ptr<Client> client_;
};
testsupport::Fake* Gateway::fake_ = nullptr;

TEST_F(Gateway, SendsWhatTheHookPreparedAndReturnsWhatItDecoded) {
  // These headers serve one call: they are sent with it, and the optional is empty afterwards.
  client_->Headers = morvane::client::TextMap{{"x-once", "1"}};
  ApiRequest api;
  api.Headers = {{"x-api", "a"}};
  api.Query = {{"q", "1"}};
  // This body must not reach the wire, because the request hook supplies a stream in its place.
  api.Body = *json::Parse(R"({"never":"sent"})");
  // The copy is needed because hook_->req is replaced below; calling through the member from
  // inside the new step would recurse without end.
  const auto base_req = hook_->req;
  hook_->conf = [](InterceptorContext& c, AttributeMap&) {
    c.Configuration->Endpoint = "elsewhere.invalid";  // read by no one
    return base::Error();
  };
  // Capturing by reference works because base_req outlives the CallApi below, the only call that
  // runs this step.
  hook_->req = [&](InterceptorContext& c, AttributeMap& a) {
    RETURN_IF_ERROR(base_req(c, a));
    // A replaced record is what goes out.
    auto fresh = std::make_shared<morvane::gateway_spi::InterceptorContextRequest>(*c.Request);
    // The new record starts as a copy, so the host header and the query survive. Only the path
    // changes, which gives "/gw/replaced?q=1" as the target.
    fresh->Pathname = "/gw/replaced";
    fresh->Stream = std::make_shared<io::StringReader>("streamed");
    c.Request = fresh;
    return base::Error();
  };
  // Decoding is the hook's job: what it stores in DeserializedBody becomes "body" in the result.
  // The status it sets, 299, likewise replaces the 200 that the server sent.
  hook_->resp = [](InterceptorContext& c, AttributeMap&) {
    auto text = io::ReadAll(*c.Response->Body);
    c.Response->DeserializedBody = *json::Parse(text.ok() ? *text : "null");
    c.Response->StatusCode = 299;
    return base::Error();
  };
  auto r = client_->CallApi(Op(), api, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(hook_->calls, (std::vector<std::string>{"conf", "req", "resp"}));
  // find returns a pointer that is null for a missing key, so an absent body is compared as null
  // instead of being dereferenced.
  EXPECT_EQ(json::Write(r->map.find("body") ? *r->map.find("body") : json::Value()), R"({"ok":true})");
  EXPECT_EQ(r->map.find("statusCode")->as_int64(), 299);

  std::vector<RecordedRequest> seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const RecordedRequest& w = seen[0];
  EXPECT_EQ(w.method, "POST");
  EXPECT_EQ(w.target, "/gw/replaced?q=1");
  EXPECT_EQ(w.body, "streamed");
  EXPECT_EQ(w.Header("x-api"), std::optional<std::string>("a"));
  EXPECT_EQ(w.Header("x-once"), std::optional<std::string>("1"));
  EXPECT_FALSE(client_->Headers.has_value()) << "taken whatever the style";
  // The road adds nothing of its own.
  for (const char* h :
       {"authorization", "x-zmx-date", "x-zmx-signature-nonce", "x-zmx-action", "date", "x-zmx-retry-attempts"}) {
    // nullopt means the header was absent on the wire. The operation asks for AK authentication,
    // yet signing is left entirely to the hook.
    EXPECT_EQ(w.Header(h), std::nullopt) << h;
  }
}

// A failing step stops the later hooks and its message comes back unchanged. Each hook appears at
// most once in the expected calls, so the failure is not retried either.
TEST_F(Gateway, AHookErrorEndsTheAttempt) {
  struct Case {
    const char* failing;
    std::vector<std::string> want_calls;
    size_t want_sent;
  };
  // Only the "resp" case reaches the server, since its request has already gone out when the
  // response hook fails.
  const Case cases[] = {{"conf", {"conf"}, 0}, {"req", {"conf", "req"}, 0}, {"resp", {"conf", "req", "resp"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // Without a fresh fixture, the failing step and the recorded calls of the previous case would
    // carry over.
    SetUp();
    const Step fail = [](InterceptorContext&, AttributeMap&) { return base::New("hook says no"); };
    if (std::string(c.failing) == "conf") hook_->conf = fail;
    if (std::string(c.failing) == "req") hook_->req = fail;
    if (std::string(c.failing) == "resp") hook_->resp = fail;
    client_->DisableSDKError = true;
    auto r = client_->CallApi(Op(), ApiRequest{}, CallOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(base::Msg(r.error()), "hook says no");
    EXPECT_EQ(hook_->calls, c.want_calls);
    EXPECT_EQ(fake_->Requests().size(), c.want_sent);
  }
}

// The status does not decide success on this road: with no response step set, a 500 comes back as
// an ordinary result.
TEST_F(Gateway, AnyStatusIsASuccessWithoutAHookError) {
  ASSERT_TRUE(fake_->Reset());
  ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(500, R"({"Code":"InternalError"})", {{"x-r", "r-500"}})));
  auto r = client_->CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r->map.find("statusCode")->as_int64(), 500);
  EXPECT_EQ(r->map.find("headers")->find("x-r")->text(), "r-500");
  // The server did send JSON, but no hook decoded it, so the body stays null.
  EXPECT_TRUE(r->map.find("body")->is_null());
}

// The client's method beats the operation's only when it is present and not empty, and the
// endpoint override follows the same rule against the client's endpoint.
TEST_F(Gateway, WhatTheHookSees) {
  struct Case {
    const char* name;
    std::optional<std::string> client_method, endpoint_override;
    std::string want_method, want_endpoint;
  };
  const Case cases[] = {
      {"operation's method, client's endpoint", std::nullopt, std::nullopt, "POST", "client.example"},
      {"client method wins, override shown", "PUT", "override.example", "PUT", "override.example"},
      {"empty client method and override do not", "", "", "POST", "client.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    client_->Method = c.client_method;
    ApiRequest api;
    api.EndpointOverride = c.endpoint_override;
    ASSERT_TRUE(client_->CallApi(Op(), api, CallOptions{}).ok());
    ASSERT_FALSE(hook_->seen.empty());
    // The first record comes from ModifyConfiguration, so it shows what the client prepared before
    // any step altered it.
    const InterceptorContext& first = hook_->seen[0];
    EXPECT_EQ(first.Request->Method, c.want_method);
    EXPECT_EQ(first.Configuration->Endpoint, c.want_endpoint);
    EXPECT_EQ(first.Request->Action, std::optional<std::string>("DoThing"));
    EXPECT_EQ(first.Request->Protocol, std::optional<std::string>("HTTP"));
    EXPECT_EQ(first.Request->UserAgent, morvane::client::DefaultUserAgent());
    // The method shown to the hook must also be the one that was sent.
    EXPECT_EQ(fake_->Requests().at(0).method, c.want_method);
  }
}

TEST_F(Gateway, AttributeMapSharedOnlyWhenTheClientHasOne) {
  hook_->conf = [](InterceptorContext&, AttributeMap& a) {
    // The same step serves both halves of the test: a fresh map arrives empty, while the shared
    // map carries the mark from its second use on.
    EXPECT_TRUE(a.Key.empty() || a.Key.count("seen")) << "a fresh map is empty";
    a.Key["seen"] = "1";
    return base::Error();
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client_->CallApi(Op(), ApiRequest{}, CallOptions{}).ok());
  // Two calls with three hooks each give six entries; entries 0 to 2 belong to the first call.
  ASSERT_EQ(hook_->maps.size(), 6u);
  EXPECT_EQ(hook_->maps[0], hook_->maps[2]) << "one map through one attempt";

  auto shared = std::make_shared<AttributeMap>();
  client_->AttributeMap = shared;
  hook_->maps.clear();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client_->CallApi(Op(), ApiRequest{}, CallOptions{}).ok());
  // The test still holds the shared map, so its address stays valid and every hook of both calls
  // must have received it.
  for (const AttributeMap* m : hook_->maps) EXPECT_EQ(m, shared.get());
  EXPECT_EQ(shared->Key.at("seen"), std::optional<std::string>("1"));
}

// The refusal comes before any hook or request, and its message names the missing setting.
TEST_F(Gateway, NoHookIsRefusedBeforeAnything) {
  client_->Spi.reset();
  auto r = client_->CallApi(Op(), ApiRequest{}, CallOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()), "signature version \"v4\" needs a gateway hook: the client's Spi is not set");
  EXPECT_EQ(dynamic_cast<const morvane::client::ErrorRecord*>(r.error().get()), nullptr) << "a plain error";
  EXPECT_TRUE(fake_->Requests().empty());
}

// An empty part is left out altogether, so a map with neither part prints as "{}". GoString must
// give the same text as String.
TEST(GatewayAttributeMap, String) {
  struct Case {
    const char* name;
    AttributeMap map;
    const char* want;
  };
  AttributeMap both;
  both.SetAttributes({{"n", json::Value(static_cast<long long>(1))}}).SetKey({{"a", "1"}});
  const Case cases[] = {
      {"empty", AttributeMap{}, "{}"},
      {"key only", AttributeMap{}.SetKey({{"a", "1"}}), "{\n   \"key\": {\n      \"a\": \"1\"\n   }\n}"},
      {"both, attributes first", both,
       "{\n   \"attributes\": {\n      \"n\": 1\n   },\n   \"key\": {\n      \"a\": \"1\"\n   }\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.map.String(), c.want) << c.name;
    EXPECT_EQ(c.map.GoString(), c.want) << c.name;
  }
}

}  // namespace
