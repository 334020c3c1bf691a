#include "sdk/vessalink/credentials/providers/oauth_provider.h"

#include <gtest/gtest.h>

#include "tests/unit/sdk/vessalink/credentials/providers/scripted_site.h"

namespace {

namespace p = vessalink::credentials::providers;
using oauthtest::Answer;

const auto* const kTraces = ::testing::AddGlobalTestEnvironment(new oauthtest::TraceEnvironment);

const char* kCreds = R"({"accessKeyId":"AKID9","accessKeySecret":"ak-secret-9","securityToken":"st-secret-9",)"
                     R"("expiration":"2026-12-15T11:00:00Z","requestId":"r1"})";
const char* kRenewal =
    R"({"access_token":"at-secret-2","refresh_token":"rt-secret-2","expires_in":3600,"token_type":"Bearer"})";

struct CallbackCall {
  std::string refresh, access, id, secret, token;
  int64_t access_expire, creds_expire;
};

class OAuthTest : public oauthtest::SiteTest {
 protected:
  std::shared_ptr<p::OAuthCredentialsProvider> Make(std::string refresh, std::string access, int64_t expire,
                                                    bool callback = true) {
    auto b = p::NewOAuthCredentialsProviderBuilder();
    b.WithClientId("12345")
        .WithSignInUrl("https://signin.example.test:8443/some/path?q=1")
        .WithRefreshToken(refresh)
        .WithAccessToken(access)
        .WithAccessTokenExpire(expire);
    if (callback) {
      b.WithTokenUpdateCallback([this](const std::string& r, const std::string& a, const std::string& id,
                                       const std::string& s, const std::string& t, int64_t ae, int64_t ce) {
        calls.push_back({r, a, id, s, t, ae, ce});
        return callback_error;
      });
    }
    auto built = b.Build();
    EXPECT_TRUE(built.ok());
    return built.value();
  }
  std::vector<CallbackCall> calls;
  base::Error callback_error;
};

TEST(OAuthBuild, ChecksClientIdThenUrlButNotTokens) {
  EXPECT_EQ(base::Msg(p::NewOAuthCredentialsProviderBuilder().Build().error()), "the ClientId is empty");
  EXPECT_EQ(base::Msg(p::NewOAuthCredentialsProviderBuilder().WithSignInUrl("https://x").Build().error()),
            "the ClientId is empty");
  EXPECT_EQ(base::Msg(p::NewOAuthCredentialsProviderBuilder().WithClientId("1").Build().error()),
            "the url for sign-in is empty");
  auto ok = p::NewOAuthCredentialsProviderBuilder().WithClientId("1").WithSignInUrl("https://x").Build();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()->GetProviderName(), "oauth");
}

TEST(OAuthSites, KnownSitesOnly) {
  for (const char* s : {"CN", "INTL"}) {
    auto site = p::OAuthSiteFor(s);
    ASSERT_TRUE(site) << s;
    EXPECT_EQ(site->SignInUrl.rfind("https://", 0), 0u);
    EXPECT_FALSE(site->ClientId.empty());
  }
  EXPECT_FALSE(p::OAuthSiteFor("cn"));
  EXPECT_FALSE(p::OAuthSiteFor("EU"));
}

// Renewal is due at 1200 s left or less, at expiry 0, or without access
// token, and never without a refresh token.
TEST_F(OAuthTest, RenewalRule) {
  struct Case {
    const char* name;
    std::string refresh, access;
    int64_t left;  // seconds left; INT64_MIN = expiry 0
    bool renews;
  } cases[] = {
      {"1201 s left", "rt-secret-1", "at-secret-1", 1201, false},
      {"1500 s left", "rt-secret-1", "at-secret-1", 1500, false},
      {"1200 s left", "rt-secret-1", "at-secret-1", 1200, true},
      {"expired", "rt-secret-1", "at-secret-1", -5, true},
      {"expiry 0", "rt-secret-1", "at-secret-1", INT64_MIN, true},
      {"no access token", "rt-secret-1", "", 5000, true},
      {"no refresh token", "", "at-secret-1", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    calls.clear();
    int64_t expire = c.left == INT64_MIN ? 0 : kNow + c.left;
    auto prov = Make(c.refresh, c.access, expire);
    if (c.renews) answers.push_back({200, kRenewal});
    answers.push_back({200, kCreds});
    auto got = prov->GetCredentials();
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    EXPECT_EQ(got.value().AccessKeyId, "AKID9");
    EXPECT_EQ(got.value().AccessKeySecret, "ak-secret-9");
    EXPECT_EQ(got.value().SecurityToken, "st-secret-9");
    EXPECT_EQ(got.value().ProviderName, "oauth");
    ASSERT_EQ(seen.size(), c.renews ? 2u : 1u);
    const auto& ex = seen.back();
    EXPECT_EQ(ex.method, "POST");
    EXPECT_EQ(ex.scheme, "https");
    EXPECT_EQ(ex.host, "signin.example.test:8443");
    EXPECT_EQ(ex.Path(), "/v1/exchange");
    EXPECT_EQ(ex.body, "");
    EXPECT_EQ(ex.Header("Content-Type"), "application/json");
    std::string want_access = c.renews ? "at-secret-2" : c.access;
    EXPECT_EQ(ex.Header("Authorization"), "Bearer " + want_access);
    // The callback sees the current tokens after every fetch.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].refresh, c.renews ? "rt-secret-2" : c.refresh);
    EXPECT_EQ(calls[0].access, want_access);
    EXPECT_EQ(calls[0].id, "AKID9");
    EXPECT_EQ(calls[0].secret, "ak-secret-9");
    EXPECT_EQ(calls[0].token, "st-secret-9");
    EXPECT_EQ(calls[0].access_expire, c.renews ? kNow + 3600 : expire);
    EXPECT_EQ(calls[0].creds_expire, kNow + 3600);
    if (c.renews) {
      const auto& rn = seen.front();
      EXPECT_EQ(rn.Path(), "/v1/token");
      EXPECT_EQ(rn.host, "signin.example.test:8443");
      EXPECT_EQ(rn.Header("Content-Type"), "application/x-www-form-urlencoded");
      for (const char* part : {"grant_type=refresh_token", "refresh_token=rt-secret-1", "client_id=12345",
                               "Timestamp=2026-12-15T10%3A00%3A00Z"})
        EXPECT_NE(rn.body.find(part), std::string::npos) << part << " in " << rn.body;
      EXPECT_EQ(prov->RefreshToken(), "rt-secret-2");
      EXPECT_EQ(prov->AccessTokenExpire(), kNow + 3600);
    }
  }
}

TEST_F(OAuthTest, CachesUntilStaleThenFetchesAgainWithCallback) {
  auto prov = Make("", "at-secret-1", kNow + 100000);
  answers.push_back({200, kCreds});
  ASSERT_TRUE(prov->GetCredentials().ok());
  Advance(3600 - 181);  // 181 s left: still fresh
  ASSERT_TRUE(prov->GetCredentials().ok());
  EXPECT_EQ(seen.size(), 1u);
  Advance(1);  // 180 s left: stale
  answers.push_back(
      {200,
       R"({"accessKeyId":"AKID10","accessKeySecret":"s","securityToken":"t","expiration":"2026-12-15T12:00:00Z"})"});
  auto got = prov->GetCredentials();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().AccessKeyId, "AKID10");
  EXPECT_EQ(seen.size(), 2u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].creds_expire, kNow + 7200);
}

TEST_F(OAuthTest, FailingCallbackWarnsAndStillAnswers) {
  callback_error = base::New("disk full");
  auto prov = Make("", "at-secret-1", kNow + 100000);
  answers.push_back({200, kCreds});
  auto got = prov->GetCredentials();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(err.str(), "Warning: failed to update OAuth tokens in config file: disk full\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(OAuthTest, ExchangeFailures) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;  // whole message, or prefix when ending in "*"
  } cases[] = {
      {"status without the body", {403, "denied 100%s %d"}, "get session token from OAuth failed: status 403"},
      {"not json", {200, "{oops"}, "get session token from OAuth failed, json unmarshal fail: *"},
      {"wrong type", {200, R"({"accessKeyId":5})"}, "get session token from OAuth failed, json unmarshal fail: *"},
      {"empty security token",
       {200, R"({"accessKeyId":"AKID9","accessKeySecret":"ak-secret-9","securityToken":"","expiration":"x"})"},
       "refresh session token err, fail to get credentials from OAuth: missing securityToken"},
      {"no keys",
       {200, R"({"securityToken":"st-secret-9"})"},
       "refresh session token err, fail to get credentials from OAuth: missing accessKeyId, accessKeySecret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    auto prov = Make("", "at-secret-1", kNow + 100000);
    answers.push_back(c.answer);
    std::string msg = Err(prov->GetCredentials());
    if (c.want.back() == '*') {
      EXPECT_EQ(msg.rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.want);
    }
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(OAuthTest, TransportErrorReturnedUnchanged) {
  auto prov = Make("", "at-secret-1", kNow + 100000);
  std::string msg = Err(prov->GetCredentials());  // no scripted answer
  EXPECT_NE(msg.find("no scripted answer"), std::string::npos) << msg;
}

TEST_F(OAuthTest, MissingExpirationPassesFetchButFailsWithoutCallback) {
  auto prov = Make("", "at-secret-1", kNow + 100000);
  answers.push_back({200, R"({"accessKeyId":"AKID9","accessKeySecret":"ak-secret-9","securityToken":"st-secret-9"})"});
  std::string msg = Err(prov->GetCredentials());
  EXPECT_FALSE(msg.empty());
  EXPECT_TRUE(calls.empty());
  // The next call fetches again (no valid expiry was kept).
  answers.push_back({200, kCreds});
  ASSERT_TRUE(prov->GetCredentials().ok());
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(OAuthTest, RenewalFailuresStoreNothing) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;
  } cases[] = {
      {"status", {401, "bad rt-secret-1"}, "failed to refresh token, status code: 401"},
      {"no refresh token",
       {200, R"({"access_token":"at-secret-2","expires_in":3600})"},
       "failed to refresh token from OAuth: missing refresh_token"},
      {"empty access token",
       {200, R"({"access_token":"","refresh_token":"rt-secret-2"})"},
       "failed to refresh token from OAuth: missing access_token"},
      {"not json", {200, "<html>%"}, "get refresh token from OAuth failed, json unmarshal fail: *"},
      {"expires_in text",
       {200, R"({"access_token":"a","refresh_token":"b","expires_in":"3600"})"},
       "get refresh token from OAuth failed, json unmarshal fail: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    auto prov = Make("rt-secret-1", "at-secret-1", kNow + 60);
    answers.push_back(c.answer);
    std::string msg = Err(prov->GetCredentials());
    if (c.want.back() == '*') {
      EXPECT_EQ(msg.rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.want);
    }
    EXPECT_EQ(seen.size(), 1u);  // no exchange after a failed renewal
    EXPECT_EQ(prov->RefreshToken(), "rt-secret-1");
    EXPECT_EQ(prov->AccessToken(), "at-secret-1");
    EXPECT_EQ(prov->AccessTokenExpire(), kNow + 60);
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(OAuthTest, BadSignInUrlFails) {
  auto prov = p::NewOAuthCredentialsProviderBuilder()
                  .WithClientId("1")
                  .WithSignInUrl("::not a url")
                  .WithAccessToken("at-secret-1")
                  .Build();
  ASSERT_TRUE(prov.ok());
  EXPECT_FALSE(Err(prov.value()->GetCredentials()).empty());
  EXPECT_TRUE(seen.empty());

  auto secret = p::NewOAuthCredentialsProviderBuilder()
                    .WithClientId("1")
                    .WithSignInUrl("https://u:pw-Secret-1@signin.test:99999/x?code=c-Secret-2")
                    .WithAccessToken("at-secret-1")
                    .Build();
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(Err(secret.value()->GetCredentials()),
            "the OAuth sign-in URL: invalid URL \"https://u:***@signin.test:99999/x?code=***\": invalid port");
  EXPECT_TRUE(seen.empty());
}

}  // namespace
