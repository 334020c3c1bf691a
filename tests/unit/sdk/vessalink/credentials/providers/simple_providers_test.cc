// Tests of sdk/vessalink/credentials/providers/static_provider.cc and
// env_provider.cc: the static access-key and STS providers, and the keys
// from the environment.
#include <gtest/gtest.h>

#include "sdk/vessalink/credentials/providers/env_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"
#include "tests/unit/sdk/vessalink/credentials/providers/test_support.h"

namespace providers_test {
namespace {

constexpr const char* kIdMissing =
    "unable to get credentials from enviroment variables, Access key ID must be specified via environment "
    "variable (ZENTA_CLOUD_ACCESS_KEY_ID)";
constexpr const char* kSecretMissing =
    "unable to get credentials from enviroment variables, Access key secret must be specified via "
    "environment "
    "variable (ZENTA_CLOUD_ACCESS_KEY_SECRET)";

using EnvironmentProvider = ProvidersTest;

TEST_F(EnvironmentProvider, Table) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want_error;
    p::Credentials want;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, kIdMissing, {}},
      {"id empty", {{"ZENTA_CLOUD_ACCESS_KEY_ID", ""}, {"ZENTA_CLOUD_ACCESS_KEY_SECRET", "s"}}, kIdMissing, {}},
      {"secret missing", {{"ZENTA_CLOUD_ACCESS_KEY_ID", "id"}}, kSecretMissing, {}},
      {"secret empty",
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", "id"}, {"ZENTA_CLOUD_ACCESS_KEY_SECRET", ""}},
       kSecretMissing,
       {}},
      {"pair",
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", "id"}, {"ZENTA_CLOUD_ACCESS_KEY_SECRET", "s"}},
       "",
       {"id", "s", "", "env"}},
      {"with token",
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", "id"},
        {"ZENTA_CLOUD_ACCESS_KEY_SECRET", "s"},
        {"ZENTA_CLOUD_SECURITY_TOKEN", "t"}},
       "",
       {"id", "s", "t", "env"}},
      {"values not trimmed",
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", " id "},
        {"ZENTA_CLOUD_ACCESS_KEY_SECRET", "\ts\n"},
        {"ZENTA_CLOUD_SECURITY_TOKEN", " t"}},
       "",
       {" id ", "\ts\n", " t", "env"}},
      {"blank id is a value",
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", " "}, {"ZENTA_CLOUD_ACCESS_KEY_SECRET", " "}},
       "",
       {" ", " ", "", "env"}},
  };
  auto provider = p::NewEnvironmentVariableCredentialsProvider();
  EXPECT_EQ(provider->GetProviderName(), "env");
  for (const auto& c : cases) {
    for (const char* v : {"ZENTA_CLOUD_ACCESS_KEY_ID", "ZENTA_CLOUD_ACCESS_KEY_SECRET", "ZENTA_CLOUD_SECURITY_TOKEN"}) {
      UnsetEnv(v);
    }
    for (const auto& [k, v] : c.env) SetEnv(k, v);
    auto got = provider->GetCredentials();
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(base::Msg(got.error()), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << base::Msg(got.error());
    EXPECT_EQ(got->AccessKeyId, c.want.AccessKeyId) << c.name;
    EXPECT_EQ(got->AccessKeySecret, c.want.AccessKeySecret) << c.name;
    EXPECT_EQ(got->SecurityToken, c.want.SecurityToken) << c.name;
    EXPECT_EQ(got->ProviderName, c.want.ProviderName) << c.name;
  }
}

TEST_F(EnvironmentProvider, ReadsTheEnvironmentOnEveryCall) {
  auto provider = p::NewEnvironmentVariableCredentialsProvider();
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", "one");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET", "s");
  ASSERT_EQ(provider->GetCredentials()->AccessKeyId, "one");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", "two");
  EXPECT_EQ(provider->GetCredentials()->AccessKeyId, "two");
}

using StaticProviders = ProvidersTest;

TEST_F(StaticProviders, AccessKeyBuild) {
  struct Case {
    const char* name;
    std::string id, secret;  // given to the builder
    std::map<std::string, std::string> env;
    std::string want_error;
    std::string want_id, want_secret;
  };
  const std::vector<Case> cases = {
      {"given", "id", "s", {}, "", "id", "s"},
      {"given wins over env",
       "id",
       "s",
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", "eid"}, {"ZENTA_CLOUD_ACCESS_KEY_SECRET", "es"}},
       "",
       "id",
       "s"},
      {"from env",
       "",
       "",
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", "eid"}, {"ZENTA_CLOUD_ACCESS_KEY_SECRET", "es"}},
       "",
       "eid",
       "es"},
      {"id missing", "", "s", {}, "the access key id is empty", "", ""},
      {"id checked first", "", "", {}, "the access key id is empty", "", ""},
      {"secret missing", "id", "", {}, "the access key secret is empty", "", ""},
      {"secret from env", "id", "", {{"ZENTA_CLOUD_ACCESS_KEY_SECRET", "es"}}, "", "id", "es"},
  };
  for (const auto& c : cases) {
    UnsetEnv("ZENTA_CLOUD_ACCESS_KEY_ID");
    UnsetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET");
    for (const auto& [k, v] : c.env) SetEnv(k, v);
    auto built = p::NewStaticAKCredentialsProviderBuilder().WithAccessKeyId(c.id).WithAccessKeySecret(c.secret).Build();
    if (!c.want_error.empty()) {
      ASSERT_FALSE(built.ok()) << c.name;
      EXPECT_EQ(base::Msg(built.error()), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(built.ok()) << c.name;
    auto got = (*built)->GetCredentials();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->AccessKeyId, c.want_id) << c.name;
    EXPECT_EQ(got->AccessKeySecret, c.want_secret) << c.name;
    EXPECT_EQ(got->SecurityToken, "") << c.name;
    EXPECT_EQ(got->ProviderName, "static_ak") << c.name;
    EXPECT_EQ((*built)->GetProviderName(), "static_ak");
  }
}

TEST_F(StaticProviders, StsBuild) {
  auto missing = p::NewStaticSTSCredentialsProviderBuilder().WithAccessKeyId("id").WithAccessKeySecret("s").Build();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(base::Msg(missing.error()), "the security token is empty");

  auto no_secret = p::NewStaticSTSCredentialsProviderBuilder().WithAccessKeyId("id").WithSecurityToken("t").Build();
  ASSERT_FALSE(no_secret.ok());
  EXPECT_EQ(base::Msg(no_secret.error()), "the access key secret is empty");

  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", "eid");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET", "es");
  SetEnv("ZENTA_CLOUD_SECURITY_TOKEN", "et");
  auto from_env = p::NewStaticSTSCredentialsProviderBuilder().Build();
  ASSERT_TRUE(from_env.ok());
  auto got = (*from_env)->GetCredentials();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->AccessKeyId, "eid");
  EXPECT_EQ(got->AccessKeySecret, "es");
  EXPECT_EQ(got->SecurityToken, "et");
  EXPECT_EQ(got->ProviderName, "static_sts");
  EXPECT_EQ((*from_env)->GetProviderName(), "static_sts");
}

TEST_F(StaticProviders, NeverReadTheEnvironmentAfterBuild) {
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", "eid");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET", "es");
  SetEnv("ZENTA_CLOUD_SECURITY_TOKEN", "et");
  auto ak = p::NewStaticAKCredentialsProviderBuilder().Build();
  auto sts = p::NewStaticSTSCredentialsProviderBuilder().Build();
  ASSERT_TRUE(ak.ok());
  ASSERT_TRUE(sts.ok());
  UnsetEnv("ZENTA_CLOUD_ACCESS_KEY_ID");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET", "changed");
  UnsetEnv("ZENTA_CLOUD_SECURITY_TOKEN");
  auto a = (*ak)->GetCredentials();
  auto s = (*sts)->GetCredentials();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(a->AccessKeyId, "eid");
  EXPECT_EQ(a->AccessKeySecret, "es");
  EXPECT_EQ(s->SecurityToken, "et");
}

}  // namespace
}  // namespace providers_test
