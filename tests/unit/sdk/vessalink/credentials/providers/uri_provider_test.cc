#include "sdk/vessalink/credentials/providers/uri_provider.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "tests/support/env.h"
#include "tests/support/gtest_fakes.h"

namespace {

namespace p = vessalink::credentials::providers;

const std::string kId = "SeCrEtKeyId0001";
const std::string kSecret = "SeCrEtValue0002";
const std::string kToken = "SeCrEtToken0003";
const int64_t kBase = 1'900'000'000;  // 2030-03-17T17:46:40Z

// One answer of the fake: a 200 with the given JSON body.
std::string Answer(const std::string& body, int status = 200) {
  std::string escaped;
  for (char c : body) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "{\"status\":" + std::to_string(status) + ",\"body\":\"" + escaped + "\"}";
}

std::string Body(const std::string& expiration, bool with_expiration = true) {
  std::string s =
      "{\"AccessKeyId\":\"" + kId + "\",\"AccessKeySecret\":\"" + kSecret + "\",\"SecurityToken\":\"" + kToken + "\"";
  if (with_expiration) s += ",\"Expiration\":\"" + expiration + "\"";
  return s + "}";
}

class URIProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now_ = kBase;
    sys::SetNowForTest([this] { return sys::TimePoint(std::chrono::seconds(now_)); });
    fake_ = testsupport::StartFake("server");
    ASSERT_NE(fake_, nullptr);
    url_ = fake_->Url("/creds");
  }
  void TearDown() override { sys::SetNowForTest(nullptr); }
  void Script(const std::vector<std::string>& answers) {
    std::string list = "[";
    for (size_t i = 0; i < answers.size(); ++i) list += (i ? "," : "") + answers[i];
    ASSERT_TRUE(fake_->Script("GET /creds", list + "]"));
  }
  std::shared_ptr<p::URLCredentialsProvider> Make() {
    auto r = p::NewURLCredentialsProviderBuilder().WithUrl(url_).Build();
    EXPECT_TRUE(r.ok()) << base::Msg(r.error());
    return r.ok() ? r.value() : nullptr;
  }

  testsupport::ScopedTestEnv env_;
  int64_t now_ = 0;
  testsupport::FakePtr fake_;
  std::string url_;
};

TEST_F(URIProviderTest, FetchesWithAPlainGetAndCachesUntilStale) {
  Script({Answer(Body("2030-03-17T17:56:40Z")), Answer(Body("2030-03-17T18:56:40Z"))});
  auto provider = Make();
  EXPECT_EQ(provider->GetProviderName(), "credential_uri");
  auto r = provider->GetCredentials();
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r.value().AccessKeyId, kId);
  EXPECT_EQ(r.value().AccessKeySecret, kSecret);
  EXPECT_EQ(r.value().SecurityToken, kToken);
  EXPECT_EQ(r.value().ProviderName, "credential_uri");

  now_ = kBase + 600 - 181;
  ASSERT_TRUE(provider->GetCredentials().ok());
  EXPECT_EQ(fake_->Requests().size(), 1u);
  now_ = kBase + 600 - 180;
  ASSERT_TRUE(provider->GetCredentials().ok());
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/creds");
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(URIProviderTest, FailuresNameTheRequestAndNotTheKeys) {
  const std::string req = "GET " + url_;
  struct Case {
    std::string name, answer, want;
  };
  const std::vector<Case> cases = {
      {"no expiration", Answer(Body("", false)), "refresh credentials from " + req + " failed: missing Expiration"},
      {"only the id", Answer("{\"AccessKeyId\":\"" + kId + "\"}"),
       "refresh credentials from " + req + " failed: missing AccessKeySecret, SecurityToken, Expiration"},
      {"status, body not echoed", Answer("{\"Code\":\"Forbidden\",\"SecurityToken\":\"" + kToken + "\"}", 403),
       "get credentials from " + req + " failed: status 403"},
      {"not JSON", Answer("{\"AccessKeyId\":" + kId + "}"),
       "get credentials from " + req +
           " failed with error, json unmarshal fail: invalid character looking for beginning of value at offset 15"},
      {"wrong type", Answer("{\"AccessKeyId\":[\"" + kId + "\"]}"),
       "get credentials from " + req +
           " failed with error, json unmarshal fail: json: cannot decode array into member \"AccessKeyId\" of type "
           "string"},
  };
  for (const auto& c : cases) {
    Script({c.answer});
    auto r = Make()->GetCredentials();
    ASSERT_FALSE(r.ok()) << c.name;
    std::string msg = base::Msg(r.error());
    EXPECT_EQ(msg, c.want) << c.name;
    for (const auto& s : {kId, kSecret, kToken}) EXPECT_EQ(msg.find(s), std::string::npos) << c.name << ": " << msg;
  }
}

TEST_F(URIProviderTest, FailuresMaskTheUrisTokenAndPassword) {
  const std::string secret_uri =
      "http://user:uRiPass@127.0.0.1:" + std::to_string(fake_->port()) + "/creds?token=uRiToken&x=1";
  const std::string shown = "GET http://user:***@127.0.0.1:" + std::to_string(fake_->port()) + "/creds?token=***&x=***";
  // (answers, message) for an error answer, keys missing, and a URI that no
  // longer parses once its port is out of range.
  struct Case {
    std::string uri, answer, want;
  };
  const std::vector<Case> cases = {
      {secret_uri, Answer("{}", 500), "get credentials from " + shown + " failed: status 500"},
      {secret_uri, Answer("{\"AccessKeyId\":\"a\"}"),
       "refresh credentials from " + shown + " failed: missing AccessKeySecret, SecurityToken, Expiration"},
      {"http://user:uRiPass@h:99999/creds?token=uRiToken", Answer("{}"),
       "get credentials from GET http://user:***@h:99999/creds?token=*** failed: invalid URL "
       "\"http://user:***@h:99999/creds?token=***\": invalid port"},
  };
  for (const auto& c : cases) {
    Script({c.answer});
    auto r = p::NewURLCredentialsProviderBuilder().WithUrl(c.uri).Build();
    ASSERT_TRUE(r.ok());
    auto got = r.value()->GetCredentials();
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(base::Msg(got.error()), c.want);
  }
}

TEST_F(URIProviderTest, UnparseableExpirationFailsAndTheNextCallFetchesAgain) {
  Script({Answer(Body("soon")), Answer(Body("2030-03-17T17:56:40Z"))});
  auto provider = Make();
  auto r = provider->GetCredentials();
  ASSERT_FALSE(r.ok());
  // What was malformed, never the value.
  EXPECT_EQ(base::Msg(r.error()),
            "malformed Expiration in the credential answer: parsing time: not of the form 2006-01-02T15:04:05Z");
  for (const auto& s : {kId, kSecret, kToken}) EXPECT_EQ(base::Msg(r.error()).find(s), std::string::npos);
  ASSERT_TRUE(provider->GetCredentials().ok());
  EXPECT_EQ(fake_->Requests().size(), 2u);
}

TEST_F(URIProviderTest, BuilderTakesTheUrlFromTheEnvironment) {
  auto r = p::NewURLCredentialsProviderBuilder().Build();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()), "the url is empty");

  auto builder = [] { return p::BuiltinProviderFactories().credentials_uri(p::URIParams{}); };
  auto none = builder();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(base::Msg(none.error()), "the url is empty");

  env_.Set("ZENTA_CLOUD_CREDENTIALS_URI", url_);
  Script({Answer(Body("2030-03-17T17:56:40Z"))});
  auto built = builder();
  ASSERT_TRUE(built.ok()) << base::Msg(built.error());
  auto creds = built.value()->GetCredentials();
  ASSERT_TRUE(creds.ok()) << base::Msg(creds.error());
  EXPECT_EQ(creds.value().AccessKeyId, kId);

  // A failure says where the URL came from, since the caller never gave one.
  Script({Answer("{}", 500)});
  auto failing = builder();
  ASSERT_TRUE(failing.ok()) << base::Msg(failing.error());
  auto refused = failing.value()->GetCredentials();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(base::Msg(refused.error()),
            "get credentials from GET " + url_ + " (from ZENTA_CLOUD_CREDENTIALS_URI) failed: status 500");
}

}  // namespace
