// Tests of sdk/vessalink/credentials/providers/oauth_provider.cc: one renewal
// and exchange over a real loopback connection, against the base fake server
// scripted through its control port.
#include <gtest/gtest.h>

#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/providers/oauth_provider.h"
#include "tests/support/gtest_fakes.h"

namespace {

namespace p = vessalink::credentials::providers;

TEST(OAuthWire, RenewsThenExchangesOnTheWire) {
  auto fake = testsupport::StartFake("server");
  ASSERT_NE(fake, nullptr);
  ASSERT_TRUE(fake->Script(
      "POST /v1/token",
      R"([{"status": 200, "body": "{\"access_token\":\"at-w2\",\"refresh_token\":\"rt-w2\",\"expires_in\":600}"}])"));
  ASSERT_TRUE(fake->Script(
      "POST /v1/exchange",
      R"([{"status": 200, "body": "{\"accessKeyId\":\"AK\",\"accessKeySecret\":\"S\",\"securityToken\":\"T\",\"expiration\":\"2099-01-01T00:00:00Z\"}"}])"));
  auto built = p::NewOAuthCredentialsProviderBuilder()
                   .WithClientId("42")
                   .WithSignInUrl("http://" + fake->Authority() + "/ignored/path")
                   .WithRefreshToken("rt-w1")
                   .Build();
  ASSERT_TRUE(built.ok());
  auto got = built.value()->GetCredentials();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got.value().AccessKeyId, "AK");

  auto reqs = fake->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target.rfind("/v1/token", 0), 0u) << reqs[0].target;
  EXPECT_EQ(reqs[0].Header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_NE(reqs[0].body.find("grant_type=refresh_token"), std::string::npos) << reqs[0].body;
  EXPECT_NE(reqs[0].body.find("refresh_token=rt-w1"), std::string::npos) << reqs[0].body;
  EXPECT_NE(reqs[0].body.find("client_id=42"), std::string::npos) << reqs[0].body;
  EXPECT_EQ(reqs[1].target.rfind("/v1/exchange", 0), 0u) << reqs[1].target;
  EXPECT_EQ(reqs[1].Header("Authorization").value_or(""), "Bearer at-w2");
  EXPECT_EQ(reqs[1].Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(reqs[1].body, "");
}

}  // namespace
