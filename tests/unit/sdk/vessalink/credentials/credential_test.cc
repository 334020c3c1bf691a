#include "sdk/vessalink/credentials/credential.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sdk/vessalink/credentials/rsakey/rsakey.h"
#include "tests/support/env.h"

namespace vessalink::credentials {
namespace {

constexpr const char* kInvalid =
    "invalid type option, support: access_key, sts, bearer, hvx_gkp_role, gkp_role_arn, "
    "rsa_key_pair, oidc_role_arn, credentials_uri";

// Answers from a script of results, one per call, and counts the calls.
class FakeProvider : public providers::CredentialsProvider {
 public:
  explicit FakeProvider(std::vector<base::Result<providers::Credentials>> answers) : answers_(std::move(answers)) {}
  base::Result<providers::Credentials> GetCredentials() override {
    return answers_[std::min(calls++, answers_.size() - 1)];
  }
  std::string GetProviderName() override { return "fake"; }
  size_t calls = 0;

 private:
  std::vector<base::Result<providers::Credentials>> answers_;
};

providers::Credentials Keys(std::string id, std::string secret, std::string token) {
  return providers::Credentials{std::move(id), std::move(secret), std::move(token), "fake"};
}

struct StaticCase {
  const char* name;
  Config config;
  std::optional<std::string> env_id, env_secret;
  std::string want_error;  // empty: success
  std::string want_type{}, want_id{}, want_secret{}, want_token{}, want_provider{};
};

TEST(NewCredential, StaticKindsAndRejectedTypes) {
  const std::vector<StaticCase> cases = {
      {"access_key",
       Config().SetType("access_key").SetAccessKeyId("AK1").SetAccessKeySecret("SK1"),
       {},
       {},
       "",
       "access_key",
       "AK1",
       "SK1",
       "",
       "static_ak"},
      {"sts",
       Config().SetType("sts").SetAccessKeyId("AK1").SetAccessKeySecret("SK1").SetSecurityToken("ST1"),
       {},
       {},
       "",
       "sts",
       "AK1",
       "SK1",
       "ST1",
       "static_sts"},
      {"access_key from env", Config().SetType("access_key"), "ENVAK", "ENVSK", "", "access_key", "ENVAK", "ENVSK", "",
       "static_ak"},
      {"access_key without id", Config().SetType("access_key"), {}, "ENVSK", "the access key id is empty"},
      {"sts without token",
       Config().SetType("sts").SetAccessKeyId("AK1").SetAccessKeySecret("SK1"),
       {},
       {},
       "the security token is empty"},
      {"bearer unset", Config().SetType("bearer"), {}, {}, "BearerToken cannot be empty"},
      {"bearer empty", Config().SetType("bearer").SetBearerToken(""), {}, {}, "BearerToken cannot be empty"},
      {"absent type", Config().SetAccessKeyId("AK1").SetAccessKeySecret("SK1"), {}, {}, kInvalid},
      {"empty type", Config().SetType(""), "ENVAK", "ENVSK", kInvalid},
      {"case differs",
       Config().SetType("Access_Key").SetAccessKeyId("AK1").SetAccessKeySecret("SK1"),
       {},
       {},
       kInvalid},
      {"default is no type", Config().SetType("default"), {}, {}, kInvalid},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::ScopedTestEnv env;
    env.Set("ZENTA_CLOUD_ACCESS_KEY_ID", tc.env_id);
    env.Set("ZENTA_CLOUD_ACCESS_KEY_SECRET", tc.env_secret);
    auto cred = NewCredential(tc.config);
    if (!tc.want_error.empty()) {
      ASSERT_FALSE(cred.ok());
      EXPECT_EQ(base::Msg(cred.error()), tc.want_error);
      continue;
    }
    ASSERT_TRUE(cred.ok()) << base::Msg(cred.error());
    CredentialPtr c = *cred;
    EXPECT_EQ(c->GetType(), tc.want_type);
    EXPECT_EQ(c->GetBearerToken(), "");
    EXPECT_EQ(c->GetAccessKeyId().value_or("!"), tc.want_id);
    EXPECT_EQ(c->GetAccessKeySecret().value_or("!"), tc.want_secret);
    EXPECT_EQ(c->GetSecurityToken().value_or("!"), tc.want_token);
    auto m = c->GetCredential();
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->AccessKeyId, tc.want_id);
    EXPECT_EQ(m->AccessKeySecret, tc.want_secret);
    EXPECT_EQ(m->SecurityToken, tc.want_token);
    EXPECT_EQ(m->Type, tc.want_type);
    EXPECT_EQ(m->ProviderName, tc.want_provider);
    EXPECT_FALSE(m->BearerToken.has_value());
  }
}

TEST(NewCredential, BearerHoldsItsTokenAndNoKeys) {
  auto cred = NewCredential(Config().SetType("bearer").SetBearerToken("BEARERVALUE3"));
  ASSERT_TRUE(cred.ok());
  CredentialPtr c = *cred;
  EXPECT_EQ(c->GetType(), "bearer");
  EXPECT_EQ(c->GetBearerToken(), "BEARERVALUE3");
  EXPECT_EQ(c->GetAccessKeyId().value_or("!"), "");
  EXPECT_EQ(c->GetSecurityToken().value_or("!"), "");
  auto m = c->GetCredential();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->BearerToken, "BEARERVALUE3");
  EXPECT_EQ(m->Type, "bearer");
  EXPECT_EQ(m->ProviderName, "bearer");
  EXPECT_FALSE(m->AccessKeyId || m->AccessKeySecret || m->SecurityToken);
}

TEST(NewCredential, WithoutConfigIsTheDefaultChain) {
  testsupport::ScopedTestEnv env;
  CredentialPtr none = NewCredential();
  EXPECT_EQ(none->GetType(), "default");
  EXPECT_FALSE(none->GetCredential().ok());  // nothing anywhere: fails when asked, not when built

  env.Set("ZENTA_CLOUD_ACCESS_KEY_ID", "ENVAK");
  env.Set("ZENTA_CLOUD_ACCESS_KEY_SECRET", "ENVSK");
  auto m = NewCredential()->GetCredential();
  ASSERT_TRUE(m.ok()) << base::Msg(m.error());
  EXPECT_EQ(m->Type, "default");
  EXPECT_EQ(m->ProviderName, "default/env");
  EXPECT_EQ(m->AccessKeyId, "ENVAK");
}

// Without fakes every kind reaches its real builder, whose error passes
// through unchanged (the suite's environment turns the metadata off).
TEST(NewCredential, BuiltinFactoriesBuildEveryKind) {
  testsupport::ScopedTestEnv env;
  struct Case {
    Config config;
    std::string want_error;  // empty: built
  };
  const std::vector<Case> cases = {
      {Config().SetType("hvx_gkp_role"), "IMDS credentials is disabled"},
      {Config().SetType("gkp_role_arn").SetAccessKeyId("AK1").SetAccessKeySecret("SK1"), "the RoleArn is empty"},
      {Config().SetType("rsa_key_pair").SetPublicKeyId("pk"), "PrivateKeyFile cannot be empty"},
      {Config().SetType("oidc_role_arn"), "the OIDCTokenFilePath is empty"},
      {Config().SetType("credentials_uri"), "the url is empty"},
      {Config().SetType("credentials_uri").SetURLCredential("http://127.0.0.1:9/c"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.String());
    auto cred = NewCredential(c.config);
    if (c.want_error.empty()) {
      ASSERT_TRUE(cred.ok()) << base::Msg(cred.error());
      EXPECT_EQ((*cred)->GetType(), *c.config.Type);
      continue;
    }
    ASSERT_FALSE(cred.ok());
    EXPECT_EQ(base::Msg(cred.error()), c.want_error);
  }
}

TEST(NewCredential, RoleArnSourceAndOptionsReachTheBuilder) {
  CredentialFactories factories = BuiltinCredentialFactories();
  std::optional<providers::RoleArnParams> seen;
  factories.providers.role_arn = [&](const providers::RoleArnParams& p) -> base::Result<providers::ProviderPtr> {
    seen = p;
    return providers::ProviderPtr(
        std::make_shared<FakeProvider>(std::vector<base::Result<providers::Credentials>>{Keys("A", "S", "T")}));
  };
  auto base_config = [] {
    return Config()
        .SetType("gkp_role_arn")
        .SetAccessKeyId("AK1")
        .SetAccessKeySecret("SK1")
        .SetRoleArn("arn:role")
        .SetRoleSessionName("sess")
        .SetPolicy("{}")
        .SetRoleSessionExpiration(900)
        .SetExternalId("ext")
        .SetSTSEndpoint("sts.example")
        .SetTimeout(1500)
        .SetConnectTimeout(700)
        .SetProxy("http://127.0.0.1:3128");
  };

  auto empty_token = NewCredential(base_config().SetSecurityToken(""), factories);
  ASSERT_TRUE(empty_token.ok()) << base::Msg(empty_token.error());
  EXPECT_EQ((*empty_token)->GetType(), "gkp_role_arn");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->previous->GetProviderName(), "static_ak");
  EXPECT_EQ(seen->role_arn, "arn:role");
  EXPECT_EQ(seen->role_session_name, "sess");
  EXPECT_EQ(seen->policy, "{}");
  EXPECT_EQ(seen->duration_seconds, 900);
  EXPECT_EQ(seen->external_id, "ext");
  EXPECT_EQ(seen->sts_endpoint, "sts.example");
  EXPECT_EQ(seen->http.ReadTimeout, 1500);
  EXPECT_EQ(seen->http.ConnectTimeout, 700);
  EXPECT_EQ(seen->http.Proxy, "http://127.0.0.1:3128");

  seen.reset();
  ASSERT_TRUE(NewCredential(base_config().SetSecurityToken("ST1"), factories).ok());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->previous->GetProviderName(), "static_sts");

  // A source that cannot be built ends before the role builder is asked.
  seen.reset();
  testsupport::ScopedTestEnv env;
  auto no_id = NewCredential(Config().SetType("gkp_role_arn").SetRoleArn("arn:role"), factories);
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(base::Msg(no_id.error()), "the access key id is empty");
  EXPECT_FALSE(seen);
}

TEST(NewCredential, OtherKindsGetTheirFieldsAndBuilderErrorsPassUnchanged) {
  CredentialFactories factories = BuiltinCredentialFactories();
  const base::Error builder_err = base::New("the url is empty");
  std::optional<providers::URIParams> uri;
  std::optional<providers::OIDCParams> oidc;
  std::optional<providers::InstanceRoleParams> role;
  std::optional<rsakey::RsaKeyPairConfig> rsa;
  factories.providers.credentials_uri = [&](const providers::URIParams& p) -> base::Result<providers::ProviderPtr> {
    uri = p;
    return builder_err;
  };
  factories.providers.oidc = [&](const providers::OIDCParams& p) -> base::Result<providers::ProviderPtr> {
    oidc = p;
    return builder_err;
  };
  factories.providers.instance_role =
      [&](const providers::InstanceRoleParams& p) -> base::Result<providers::ProviderPtr> {
    role = p;
    return builder_err;
  };
  factories.rsa_key_pair = [&](const rsakey::RsaKeyPairConfig& p) -> base::Result<CredentialPtr> {
    rsa = p;
    return builder_err;
  };

  testsupport::ScopedTestEnv env;
  auto u = NewCredential(Config().SetType("credentials_uri").SetURLCredential("").SetTimeout(2000), factories);
  ASSERT_FALSE(u.ok());
  EXPECT_TRUE(base::Is(u.error(), builder_err));
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->url, "");
  EXPECT_EQ(uri->http.ReadTimeout, 2000);

  auto o = NewCredential(Config()
                             .SetType("oidc_role_arn")
                             .SetRoleArn("arn:r")
                             .SetOIDCTokenFilePath("/t")
                             .SetOIDCProviderArn("arn:p")
                             .SetRoleSessionName("s")
                             .SetSTSEndpoint("e"),
                         factories);
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(base::Is(o.error(), builder_err));
  ASSERT_TRUE(oidc);
  EXPECT_EQ(oidc->role_arn, "arn:r");
  EXPECT_EQ(oidc->oidc_token_file_path, "/t");
  EXPECT_EQ(oidc->oidc_provider_arn, "arn:p");
  EXPECT_EQ(oidc->role_session_name, "s");
  EXPECT_EQ(oidc->sts_endpoint, "e");
  EXPECT_EQ(oidc->duration_seconds, 0);
  EXPECT_EQ(oidc->http.ReadTimeout, 0);

  ASSERT_FALSE(
      NewCredential(Config().SetType("hvx_gkp_role").SetRoleName("r1").SetDisableIMDSv1(true), factories).ok());
  ASSERT_TRUE(role);
  EXPECT_EQ(role->role_name, "r1");
  EXPECT_TRUE(role->disable_imds_v1);

  // The key-pair kind takes its time-outs in seconds, as given.
  ASSERT_FALSE(NewCredential(Config()
                                 .SetType("rsa_key_pair")
                                 .SetPublicKeyId("pk")
                                 .SetPrivateKeyFile("/k")
                                 .SetSessionExpiration(3600)
                                 .SetHost("h")
                                 .SetSTSEndpoint("e")
                                 .SetTimeout(5)
                                 .SetConnectTimeout(2)
                                 .SetProxy("p"),
                             factories)
                   .ok());
  ASSERT_TRUE(rsa);
  EXPECT_EQ(rsa->PublicKeyId, "pk");
  EXPECT_EQ(rsa->PrivateKeyFile, "/k");
  EXPECT_EQ(rsa->SessionExpiration, 3600);
  EXPECT_EQ(rsa->Host, "h");
  EXPECT_EQ(rsa->STSEndpoint, "e");
  EXPECT_EQ(rsa->Timeout, 5);
  EXPECT_EQ(rsa->ConnectTimeout, 2);
  EXPECT_EQ(rsa->Proxy, "p");
}

TEST(CredentialsProviderWrap, AsksTheProviderAfreshAndPassesErrorsThrough) {
  const base::Error fail = base::New("refresh failed");
  auto fake = std::make_shared<FakeProvider>(
      std::vector<base::Result<providers::Credentials>>{Keys("AK1", "SK1", ""), Keys("AK2", "SK2", "ST2"), fail});
  CredentialPtr c = FromCredentialsProvider("sessiony", fake);

  EXPECT_EQ(c->GetBearerToken(), "");
  EXPECT_EQ(c->GetType(), "sessiony");
  EXPECT_EQ(fake->calls, 0u);

  auto first = c->GetCredential();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(fake->calls, 1u);
  EXPECT_EQ(first->AccessKeyId, "AK1");
  EXPECT_EQ(first->SecurityToken, "");  // long-term keys: empty, not an error

  auto second = c->GetCredential();  // the provider refreshed in between
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(fake->calls, 2u);
  EXPECT_EQ(second->AccessKeyId, "AK2");
  EXPECT_EQ(second->SecurityToken, "ST2");
  EXPECT_EQ(second->Type, "sessiony");
  EXPECT_EQ(second->ProviderName, "fake");

  auto failed = c->GetAccessKeyId();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(base::Is(failed.error(), fail));
  EXPECT_EQ(base::Msg(failed.error()), "refresh failed");
  auto failed_model = c->GetCredential();
  ASSERT_FALSE(failed_model.ok());
  EXPECT_EQ(base::Msg(failed_model.error()), "refresh failed");
}

TEST(NewCredential, NoSecretInAnyErrorOrText) {
  testsupport::ScopedTestEnv env;
  const std::vector<std::string> secrets = {"SECRETVALUE1", "TOKENVALUE2", "BEARERVALUE3"};
  std::vector<Config> configs = {
      Config().SetType("sts").SetAccessKeySecret(secrets[0]).SetSecurityToken(secrets[1]),
      Config().SetType("access_key").SetAccessKeySecret(secrets[0]),
      Config().SetType("ACCESS_KEY").SetAccessKeySecret(secrets[0]).SetBearerToken(secrets[2]),
      Config().SetType("gkp_role_arn").SetAccessKeySecret(secrets[0]).SetSecurityToken(secrets[1]),
  };
  for (const auto& config : configs) {
    auto cred = NewCredential(config);
    ASSERT_FALSE(cred.ok());
    for (const auto& text : {base::Msg(cred.error()), config.String()}) {
      for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace vessalink::credentials
