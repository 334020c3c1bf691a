// Tests of sdk/morvane-openapi/client/client.cc and request_values.cc: Init,
// CheckConfig, the road choice and the per-request values.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/sys/sys.h"
#include "sdk/morvane-openapi/client/client.h"
#include "tests/support/env.h"

namespace {

using morvane::client::ApiRequest;
using morvane::client::CallOptions;
using morvane::client::Client;
using morvane::client::ClientError;
using morvane::models::Config;
using morvane::models::Params;

// Its key id, OTHER, differs from the AKID used in the configs, so a test can tell which source
// won. On failure it records the error and returns null, since an ASSERT cannot be used in a
// function that returns a value.
std::shared_ptr<vessalink::credentials::Credential> StaticCredential() {
  vessalink::credentials::Config cc;
  cc.SetType("access_key").SetAccessKeyId("OTHER").SetAccessKeySecret("OTHERSECRET");
  auto made = vessalink::credentials::NewCredential(cc);
  EXPECT_TRUE(made.ok());
  return made.ok() ? *made : nullptr;
}

TEST(ClientInit, AbsentConfigIsAParameterMissingClientError) {
  Client c;
  base::Error err = c.Init(nullptr);
  // The cast pointer borrows from err and is valid only while err lives.
  const ClientError* ce = dynamic_cast<const ClientError*>(err.get());
  ASSERT_NE(ce, nullptr) << base::Msg(err);
  EXPECT_EQ(ce->GetCode(), std::optional<std::string>("ParameterMissing"));
  EXPECT_EQ(base::Msg(err), "'config' can not be unset");
  // The check is local, so there is no HTTP status to report.
  EXPECT_FALSE(ce->GetStatusCode().has_value());
}

// The order of choice is a complete key pair, then a bearer token, then the caller's own
// credential, then none. An empty string counts as absent at each step: with secret "" and bearer
// "", the choice falls through to OTHER. A non-empty security token turns the key pair from
// "access_key" into "sts".
TEST(ClientInit, CredentialChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> id, secret, token, bearer;
    bool own_credential;
    std::optional<std::string> want_config_type;  // written back into config.Type
    std::string want_type;                        // "" = no credential
    std::string want_key;
  };
  const Case cases[] = {
      {"keys", "AKID", "SECRET", std::nullopt, std::nullopt, false, "access_key", "access_key", "AKID"},
      {"empty token", "AKID", "SECRET", "", std::nullopt, false, "access_key", "access_key", "AKID"},
      {"token", "AKID", "SECRET", "TOK", std::nullopt, false, "sts", "sts", "AKID"},
      {"empty secret falls to bearer", "AKID", "", std::nullopt, "BT", true, std::nullopt, "bearer", ""},
      {"empty secret falls to credential", "AKID", "", std::nullopt, "", true, std::nullopt, "access_key", "OTHER"},
      {"keys win over credential", "AKID", "SECRET", std::nullopt, "BT", true, "access_key", "access_key", "AKID"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = std::make_shared<Config>();
    config->AccessKeyId = c.id;
    config->AccessKeySecret = c.secret;
    config->SecurityToken = c.token;
    config->BearerToken = c.bearer;
    if (c.own_credential) config->SetCredential(StaticCredential());
    Client client;
    ASSERT_EQ(client.Init(config), nullptr);
    // Init writes the type into the caller's config, but only when the key pair was used; in the
    // other cases it stays unset.
    EXPECT_EQ(config->Type, c.want_config_type);
    if (c.want_type.empty()) {
      EXPECT_EQ(client.Credential, nullptr);
      continue;
    }
    ASSERT_NE(client.Credential, nullptr);
    EXPECT_EQ(client.Credential->GetType(), c.want_type);
    // A bearer credential is checked by its type alone, so the key expected for that case is not
    // read.
    if (c.want_type != "bearer") {
      auto key = client.Credential->GetAccessKeyId();
      ASSERT_TRUE(key.ok());
      EXPECT_EQ(*key, c.want_key);
    }
  }
}

// Presence decides here, not content: a configured "" still beats the environment. Only an absent
// value falls back to the variable, and if that is missing too, the result is an empty string.
TEST(ClientInit, UserAgentFromConfigElseEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> configured, env;
    std::string want;
  };
  const Case cases[] = {
      {"configured wins", "mine", "env-ua", "mine"},     {"configured empty stays empty", "", "env-ua", ""},
      {"environment", std::nullopt, "env-ua", "env-ua"}, {"environment blank", std::nullopt, "", ""},
      {"nothing", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case works with its own environment.
    testsupport::ScopedTestEnv env;
    env.Set("ZENTA_CLOUD_USER_AGENT", c.env);
    auto config = std::make_shared<Config>();
    config->UserAgent = c.configured;
    Client client;
    ASSERT_EQ(client.Init(config), nullptr);
    // Comparing with a filled optional demands that the client's value be present even when it is
    // empty.
    EXPECT_EQ(client.UserAgent, std::optional<std::string>(c.want));
  }
}

// Init takes over the connection settings but leaves OpenPlatformEndpoint behind. Fields that the
// config does not have, set on the client beforehand, must survive.
TEST(ClientInit, CopiesTheConfigAndKeepsWhatItDoesNotOwn) {
  auto config = std::make_shared<Config>();
  config->SetEndpoint("h.example")
      .SetRegionId("zn-east-1")
      .SetProtocol("HTTP")
      .SetReadTimeout(7)
      .SetConnectTimeout(8)
      .SetIdleTimeout(9)
      .SetOpenPlatformEndpoint("op")
      .SetCa("CA")
      .SetTlsMinVersion("TLS1.2");
  auto retry = std::make_shared<morv::RetryOptions>();
  config->SetRetryOptions(retry);
  Client client;
  client.EndpointRule = "regional";
  client.ProductId = "p";
  ASSERT_EQ(client.Init(config), nullptr);
  EXPECT_EQ(client.Endpoint, std::optional<std::string>("h.example"));
  EXPECT_EQ(client.RegionId, std::optional<std::string>("zn-east-1"));
  EXPECT_EQ(client.ReadTimeout, std::optional<int64_t>(7));
  EXPECT_EQ(client.ConnectTimeout, std::optional<int64_t>(8));
  EXPECT_EQ(client.Ca, std::optional<std::string>("CA"));
  EXPECT_EQ(client.TlsMinVersion, std::optional<std::string>("TLS1.2"));
  // This compares pointers: the client shares the caller's retry options and makes no copy of
  // them.
  EXPECT_EQ(client.RetryOptions, retry);
  EXPECT_FALSE(client.OpenPlatformEndpoint.has_value());
  EXPECT_EQ(client.EndpointRule, std::optional<std::string>("regional"));
  EXPECT_EQ(client.ProductId, std::optional<std::string>("p"));
}

// An endpoint is required unless the client has an EndpointRule. Only absence is refused, so the
// empty string passes.
TEST(ClientCheckConfig, EndpointPresentOrRule) {
  Client client;
  auto config = std::make_shared<Config>();
  base::Error err = client.CheckConfig(config);
  ASSERT_NE(dynamic_cast<const ClientError*>(err.get()), nullptr);
  EXPECT_EQ(base::Msg(err), "'config.endpoint' can not be empty");

  config->SetEndpoint("");
  EXPECT_EQ(client.CheckConfig(config), nullptr);  // present, even if empty

  Client ruled;
  ruled.EndpointRule = "regional";
  EXPECT_EQ(ruled.CheckConfig(std::make_shared<Config>()), nullptr);
}

// The client is never initialised and no server runs, so each case must fail on its arguments
// before anything is dialled. For WebSocket calls the sub-protocol is checked before the handler,
// and the protocol name is matched in either case, as "WS" and "wss" show.
TEST(ClientCallApi, ArgumentChecksAndRoadsThisBuildLacks) {
  struct Case {
    const char* name;
    std::optional<std::string> signature_version, signature_algorithm;
    bool params_absent;
    std::optional<std::string> protocol, sub_protocol;
    bool handler;
    std::string want;
  };
  const Case cases[] = {
      {"no params", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, false, "'params' can not be unset"},
      {"gateway hook road without a hook", "v4", "v2", false, "HTTPS", std::nullopt, false,
       "signature version \"v4\" needs a gateway hook"},
      {"ws without sub-protocol", std::nullopt, std::nullopt, false, "WS", std::nullopt, false,
       "websocketSubProtocol is required: please set it in params.WebsocketSubProtocol"},
      {"ws empty sub-protocol", std::nullopt, std::nullopt, false, "wss", "", false,
       "websocketSubProtocol is required: please set it in params.WebsocketSubProtocol"},
      {"ws wrong sub-protocol", std::nullopt, std::nullopt, false, "wss", "chat", false,
       "websocketSubProtocol must be 'quib' or 'general', got: chat"},
      {"ws without handler", std::nullopt, std::nullopt, false, "ws", "quib", false,
       "WebSocketHandler is required: please set it in runtime.WebSocketHandler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    client.SignatureVersion = c.signature_version;
    client.SignatureAlgorithm = c.signature_algorithm;
    // Left null for the case without params.
    std::shared_ptr<Params> params;
    if (!c.params_absent) {
      params = std::make_shared<Params>();
      params->Protocol = c.protocol;
      params->WebsocketSubProtocol = c.sub_protocol;
    }
    auto r = client.CallApi(params, ApiRequest{}, CallOptions{});
    ASSERT_FALSE(r.ok());
    const std::string msg = base::Msg(r.error());
    // A substring is enough, since some messages go on after the part given in the table.
    EXPECT_NE(msg.find(c.want), std::string::npos) << msg;
    // Only the client's own check is a record; the others are plain.
    EXPECT_EQ(dynamic_cast<const ClientError*>(r.error().get()) != nullptr, c.params_absent);
  }
}

// Zero and the empty string count as "not set" in the call options, so the client's value shows
// through: 0 gives 30000, while 5 replaces 1000.
TEST(ClientRuntimeOptions, CallValueWinsUnlessZero) {
  Client client;
  client.ReadTimeout = 30000;
  client.ConnectTimeout = 1000;
  client.HttpProxy = "http://client";
  client.Ca = "CLIENT-CA";
  client.RetryOptions = std::make_shared<morv::RetryOptions>();
  CallOptions o;
  o.ReadTimeout = 0;  // zero: the client's
  o.ConnectTimeout = 5;
  o.HttpProxy = "";  // empty: the client's
  o.Ca = "CALL-CA";
  morv::RuntimeOptions ro = client.RuntimeOptionsFor(Params{}, o, false);
  const json::Value& m = ro.map;
  EXPECT_EQ(m.find("readTimeout")->as_int64(), 30000);
  EXPECT_EQ(m.find("connectTimeout")->as_int64(), 5);
  EXPECT_EQ(m.find("httpProxy")->text(), "http://client");
  EXPECT_EQ(m.find("ca")->text(), "CALL-CA");
  // Settings that neither side gave are still present in the map, with an empty, zero or false
  // value.
  EXPECT_EQ(m.find("key")->text(), "");
  EXPECT_EQ(m.find("maxIdleConns")->as_int64(), 0);
  EXPECT_FALSE(m.find("ignoreSSL")->as_bool());
  EXPECT_EQ(ro.retryOptions, client.RetryOptions);
  // 13 map members and 2 slots make 15. Passing true below gives 21 members and 3 slots, 24 in
  // all, so a new option means changing these counts.
  EXPECT_EQ(m.members().size() + 2, 15u);  // retry options and HTTP client ride in slots
  EXPECT_EQ(client.RuntimeOptionsFor(Params{}, o, true).map.members().size() + 3, 24u);
  // The runtime must accept the map as built, so names and value types have to fit what it reads.
  EXPECT_TRUE(morv::NewRuntimeObject(ro).ok());
}

// The fixed part is matched in full, with only the compiler version left open. A caller's suffix
// is appended after one blank, and an empty suffix counts as none.
TEST(ClientValues, UserAgentIsPinned) {
  const std::string& ua = morvane::client::DefaultUserAgent();
  EXPECT_TRUE(std::regex_match(ua, std::regex(R"(ZentaCloud \(linux; amd64\) gcc/\d+\.\d+\.\d+ Core/0\.01 KilnDSL/2)")))
      << ua;
  EXPECT_EQ(morvane::client::GetUserAgent(std::nullopt), ua);
  EXPECT_EQ(morvane::client::GetUserAgent(""), ua);  // no trailing blank
  EXPECT_EQ(morvane::client::GetUserAgent("vok/1"), ua + " vok/1");
}

TEST(ClientValues, TimestampIsUtcSecondsWithZ) {
  // The instant carries 123 ms, which the expected text drops.
  sys::SetNowForTest([] { return sys::TimePoint(std::chrono::milliseconds(1704207845123)); });
  EXPECT_EQ(morvane::client::GetTimestamp(), "2024-01-02T15:04:05Z");
  sys::SetNowForTest(nullptr);
  // The real clock is back by now, so only the shape of the text can be checked.
  EXPECT_TRUE(std::regex_match(morvane::client::GetTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

// The clock stands still, so the difference between nonces has to come from something other than
// the time.
TEST(ClientValues, NoncesDifferWithinOneMillisecond) {
  sys::SetNowForTest([] { return sys::TimePoint(std::chrono::milliseconds(1704207845123)); });
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string n = morvane::client::GetNonce();
    ASSERT_TRUE(std::regex_match(n, std::regex("[0-9a-f]{32}"))) << n;
    seen.insert(n);
  }
  sys::SetNowForTest(nullptr);
  // The set drops duplicates, so a size of 1000 means that no two nonces were equal.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(ClientValues, RetryHeadersOnlyFromTheSecondAttempt) {
  morvane::client::TextMap h;
  // Attempt 0 is the first try and adds nothing, even though a delay is given.
  morvane::client::ApplyRetryHeaders(&h, 0, 100);
  EXPECT_TRUE(h.empty());
  // A null map must be tolerated; the call has nothing to write to.
  morvane::client::ApplyRetryHeaders(nullptr, 2, 100);
  morvane::client::ApplyRetryHeaders(&h, 2, 150);
  // Both numbers are written as decimal text. Indexing a missing name yields an empty optional, so
  // an absent header fails the comparison.
  EXPECT_EQ(h["x-zmx-retry-attempts"], std::optional<std::string>("2"));
  EXPECT_EQ(h["x-zmx-retry-delay"], std::optional<std::string>("150"));
}

}  // namespace
