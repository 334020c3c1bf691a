// Tests of sdk/vessalink/credentials/providers/role_arn_provider.cc and
// oauth_provider.cc: the role-ARN and OAuth providers reaching their built-in
// hosts with no seam at all. HTTPS_PROXY names a loopback proxy
// (tests/fakes/tls_proxy.py) that terminates the tunnel's TLS with a test-CA
// leaf for the built-in names and hands the requests to the fake for the
// tunnel's host (the STS fake, or the OAuth site fake); SSL_CERT_FILE makes
// the test CA the network layer's default roots.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json/value.h"
#include "sdk/vessalink/credentials/providers/oauth_provider.h"
#include "sdk/vessalink/credentials/providers/role_arn_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"
#include "sdk/vessalink/credentials/providers/sts_common.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/gtest_fakes.h"

namespace {

namespace p = vessalink::credentials::providers;

const std::string kPrevId = "LTAIbuiltin";
const std::string kPrevSecret = "builtinSECRETvalue1";
const std::string kStsHost = std::string("sts.") + p::kApiDomain;
const std::string kOAuthHost = "oauth.zentacloud.com";  // the INTL OAuth site
const std::string kRefresh = "rtBUILTINrefresh1";
const std::string kStaleAccess = "atBUILTINstale1";

class BuiltinHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = testsupport::StartFake(
        "sts-tls-proxy", {"--certs", certs_.path(), "--name", kStsHost, "--name", kOAuthHost, "--key",
                          kPrevId + ":" + kPrevSecret, "--oauth-host", kOAuthHost, "--oauth-refresh", kRefresh});
    ASSERT_NE(proxy_, nullptr);
    env_.Set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy_->port()));
    env_.Set("SSL_CERT_FILE", certs_.Sub("ca.pem"));
  }

  base::Result<p::Credentials> Fetch(const std::string& previous_secret) {
    auto prev = std::make_shared<p::StaticAKCredentialsProvider>(kPrevId, previous_secret);
    auto built = p::NewGKPRoleARNCredentialsProviderBuilder()
                     .WithCredentialsProvider(prev)
                     .WithRoleArn("acs:ram::100:role/builtin")
                     .WithRoleSessionName("builtin-session")
                     .Build();
    if (!built.ok()) return built.error();
    EXPECT_EQ((*built)->sts_endpoint(), kStsHost);
    return (*built)->GetCredentials();
  }

  testsupport::ScopedTestEnv env_;
  testsupport::TempDir certs_{"vok-builtin-certs-"};
  testsupport::FakePtr proxy_;
};

TEST_F(BuiltinHostsTest, RoleArnReachesDefaultStsHostThroughTerminatingProxy) {
  auto creds = Fetch(kPrevSecret);
  ASSERT_TRUE(creds.ok()) << base::Msg(creds.error());
  // The fake issues keys only after its own signature check passed.
  EXPECT_EQ(creds->AccessKeyId, "STS.ak-1");
  EXPECT_EQ(creds->AccessKeySecret, "sts-secret-1");
  EXPECT_EQ(creds->SecurityToken, "sts-token-1");
  EXPECT_EQ(creds->ProviderName, "gkp_role_arn/static_ak");

  int connects = 0, sts_posts = 0;
  for (const auto& r : proxy_->Requests()) {
    if (r.kind == "connect") {
      ++connects;
      EXPECT_EQ(r.target, kStsHost + ":443");
    } else if (r.kind == "http") {
      ++sts_posts;
      EXPECT_EQ(r.method, "POST");
      EXPECT_TRUE(r.tls);
      EXPECT_EQ(r.sni, kStsHost);
      EXPECT_EQ(r.Header("Host").value_or(""), kStsHost);
    }
  }
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(sts_posts, 1);
}

TEST_F(BuiltinHostsTest, WrongSecretIsRefusedByTheFakeAndNotRepeated) {
  auto creds = Fetch("notTHEsecret");
  ASSERT_FALSE(creds.ok());
  std::string msg = base::Msg(creds.error());
  // Refused by the fake's signature check; its answer is not echoed.
  EXPECT_EQ(msg, "refresh session token failed: status 400");
  EXPECT_EQ(msg.find("notTHEsecret"), std::string::npos) << msg;
  EXPECT_EQ(msg.find(kPrevSecret), std::string::npos) << msg;
}

// An expired access token is renewed at the built-in INTL site and then
// exchanged for keys there; an unknown refresh token fails without echoing
// any token or key.
TEST_F(BuiltinHostsTest, OAuthRenewsAtBuiltinSiteThroughTerminatingProxy) {
  auto site = p::OAuthSiteFor("INTL");
  ASSERT_TRUE(site);
  ASSERT_EQ(site->SignInUrl, "https://" + kOAuthHost);
  struct Case {
    const char* name;
    std::string refresh;
    bool ok;
  } cases[] = {{"known refresh token", kRefresh, true}, {"unknown refresh token", "rtUNKNOWNrefresh9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_->Reset();
    auto built = p::NewOAuthCredentialsProviderBuilder()
                     .WithClientId(site->ClientId)
                     .WithSignInUrl(site->SignInUrl)
                     .WithRefreshToken(c.refresh)
                     .WithAccessToken(kStaleAccess)
                     .WithAccessTokenExpire(1)  // long past
                     .Build();
    ASSERT_TRUE(built.ok()) << base::Msg(built.error());
    auto creds = (*built)->GetCredentials();

    std::vector<std::string> paths;
    int connects = 0;
    for (const auto& r : proxy_->Requests()) {
      if (r.kind == "connect") {
        ++connects;
        EXPECT_EQ(r.target, kOAuthHost + ":443");
      } else if (r.kind == "http") {
        const json::Value* path = r.raw.find("path");
        paths.push_back(path ? path->text() : r.target);
        EXPECT_EQ(r.method, "POST");
        EXPECT_TRUE(r.tls);
        EXPECT_EQ(r.sni, kOAuthHost);
        EXPECT_EQ(r.Header("Host").value_or(""), kOAuthHost);
      }
    }
    EXPECT_GE(connects, 1);

    if (c.ok) {
      ASSERT_TRUE(creds.ok()) << base::Msg(creds.error());
      EXPECT_EQ(creds->AccessKeyId, "OA.ak-1");
      EXPECT_EQ(creds->AccessKeySecret, "oa-secret-1");
      EXPECT_EQ(creds->SecurityToken, "oa-token-1");
      EXPECT_EQ((*built)->AccessToken(), "oauth-access-1");
      EXPECT_EQ((*built)->RefreshToken(), "oauth-refresh-1");
      EXPECT_EQ(paths, (std::vector<std::string>{"/v1/token", "/v1/exchange"}));
    } else {
      ASSERT_FALSE(creds.ok());
      std::string msg = base::Msg(creds.error());
      EXPECT_NE(msg.find("failed to refresh token, status code: 400"), std::string::npos) << msg;
      for (const std::string& secret : {c.refresh, kRefresh, kStaleAccess, std::string("oauth-access-"),
                                        std::string("oauth-refresh-"), std::string("oa-secret-")}) {
        EXPECT_EQ(msg.find(secret), std::string::npos) << secret << " in: " << msg;
      }
      EXPECT_EQ(paths, (std::vector<std::string>{"/v1/token"}));
    }
  }
}

}  // namespace
