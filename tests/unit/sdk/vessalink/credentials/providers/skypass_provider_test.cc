#include "sdk/vessalink/credentials/providers/skypass_provider.h"

#include <gtest/gtest.h>

#include "tests/unit/sdk/vessalink/credentials/providers/scripted_site.h"

namespace {

namespace p = vessalink::credentials::providers;
using oauthtest::Answer;

const char* kAnswer =
    R"({"CloudCredential":{"AccessKeyId":"AKID9","AccessKeySecret":"ak-secret-9","SecurityToken":"st-secret-9",)"
    R"("Expiration":"2026-12-15T11:00:00Z"},"RequestId":"r"})";

class SkyPassTest : public oauthtest::SiteTest {
 protected:
  base::Result<std::shared_ptr<p::SkyPassCredentialsProvider>> Build(std::string url, std::string account,
                                                                     std::string config, std::string token,
                                                                     int64_t expire) {
    return p::NewSkyPassCredentialsProviderBuilder()
        .WithSignInUrl(url)
        .WithAccountId(account)
        .WithAccessConfig(config)
        .WithAccessToken(token)
        .WithAccessTokenExpire(expire)
        .Build();
  }
  std::shared_ptr<p::SkyPassCredentialsProvider> Good() {
    auto b = Build("http://127.0.0.1:9000/portal/x", "acc\"1", "cfg-2", "sso-token-7", kNow + 3600);
    EXPECT_TRUE(b.ok());
    return b.value();
  }
};

// The token is checked before the URL, account and access configuration.
TEST_F(SkyPassTest, BuildOrder) {
  const std::string expired = "SkyPass access token is empty or expired, please re-login with cli";
  const std::string missing = "SkyPass sign in url or account id or access config is empty";
  struct Case {
    const char* name;
    std::string url, account, config, token;
    int64_t expire;
    std::string want;  // "" = builds
  } cases[] = {
      {"expiry now, nothing else", "", "", "", "sso-token-7", kNow, expired},
      {"expiry past", "https://s", "a", "c", "sso-token-7", kNow - 1, expired},
      {"expiry 0", "https://s", "a", "c", "sso-token-7", 0, expired},
      {"no token", "https://s", "a", "c", "", kNow + 10, expired},
      {"no url", "", "a", "c", "sso-token-7", kNow + 1, missing},
      {"no account", "https://s", "", "c", "sso-token-7", kNow + 1, missing},
      {"no config", "https://s", "a", "", "sso-token-7", kNow + 1, missing},
      {"good", "https://s", "a", "c", "sso-token-7", kNow + 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Build(c.url, c.account, c.config, c.token, c.expire);
    if (c.want.empty()) {
      ASSERT_TRUE(b.ok());
      EXPECT_EQ(b.value()->GetProviderName(), "sky_pass");
    } else {
      EXPECT_EQ(Err(b), c.want);
    }
  }
}

TEST_F(SkyPassTest, ExchangesTokenAndCaches) {
  auto prov = Good();
  answers.push_back({200, kAnswer});
  auto got = prov->GetCredentials();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got.value().AccessKeyId, "AKID9");
  EXPECT_EQ(got.value().AccessKeySecret, "ak-secret-9");
  EXPECT_EQ(got.value().SecurityToken, "st-secret-9");
  EXPECT_EQ(got.value().ProviderName, "sky_pass");
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.scheme, "http");
  EXPECT_EQ(r.host, "127.0.0.1:9000");
  EXPECT_EQ(r.Path(), "/cloud-credentials");
  EXPECT_EQ(r.body, R"({"AccountId":"acc\"1","AccessConfigurationId":"cfg-2"})");
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Authorization"), "Bearer sso-token-7");
  Advance(3600 - 181);
  ASSERT_TRUE(prov->GetCredentials().ok());
  EXPECT_EQ(seen.size(), 1u);
  Advance(1);
  answers.push_back({200, kAnswer});
  ASSERT_TRUE(prov->GetCredentials().ok());
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SkyPassTest, Failures) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;  // prefix when ending in "*"
  } cases[] = {
      {"status without the body", {500, "oops %v 50%"}, "get session token from sso failed: status 500"},
      {"not json", {200, "[1,"}, "get session token from sso failed, json unmarshal fail: *"},
      {"credential not an object",
       {200, R"({"CloudCredential":"x"})"},
       "get session token from sso failed, json unmarshal fail: *"},
      {"no credential", {200, R"({"RequestId":"r"})"}, "get session token from sso failed, fail to get credentials"},
      {"empty secret",
       {200, R"({"CloudCredential":{"AccessKeyId":"AKID9","AccessKeySecret":"","SecurityToken":"st-secret-9"}})"},
       "refresh session token err, fail to get credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prov = Good();
    answers.push_back(c.answer);
    std::string msg = Err(prov->GetCredentials());
    if (c.want.back() == '*') {
      EXPECT_EQ(msg.rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.want);
    }
  }
}

TEST_F(SkyPassTest, EmptyExpirationFailsOnlyAtTheParse) {
  auto prov = Good();
  answers.push_back({200, R"({"CloudCredential":{"AccessKeyId":"AKID9","AccessKeySecret":"ak-secret-9",)"
                          R"("SecurityToken":"st-secret-9","Expiration":""}})"});
  std::string msg = Err(prov->GetCredentials());
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(msg.find("fail to get credentials"), std::string::npos) << msg;
}

}  // namespace
