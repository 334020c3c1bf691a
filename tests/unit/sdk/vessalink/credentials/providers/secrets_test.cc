// Tests of sdk/vessalink/credentials/providers/static_provider.cc,
// env_provider.cc, profile_provider.cc and default_provider.cc: known secret
// values go through every failure path of these providers; no error text may
// carry one of them.
#include <gtest/gtest.h>

#include "sdk/vessalink/credentials/providers/default_provider.h"
#include "sdk/vessalink/credentials/providers/env_provider.h"
#include "sdk/vessalink/credentials/providers/profile_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"
#include "tests/unit/sdk/vessalink/credentials/providers/test_support.h"

namespace providers_test {
namespace {

const std::vector<std::string> kSecrets = {"SeCrEtKeyId0001", "SeCrEtValue0002", "SeCrEtToken0003"};

using SecretsInErrors = ProvidersTest;

TEST_F(SecretsInErrors, NoFailureTextCarriesASecret) {
  const std::string& id = kSecrets[0];
  const std::string& secret = kSecrets[1];
  const std::string& token = kSecrets[2];
  std::vector<std::string> texts;
  auto collect = [&](const base::Error& err) {
    ASSERT_TRUE(err);
    texts.push_back(base::Msg(err));
  };

  // Environment with one half of the pair, and the static builders.
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", id);
  SetEnv("ZENTA_CLOUD_SECURITY_TOKEN", token);
  collect(p::NewEnvironmentVariableCredentialsProvider()->GetCredentials().error());
  collect(p::NewStaticAKCredentialsProviderBuilder().Build().error());
  UnsetEnv("ZENTA_CLOUD_SECURITY_TOKEN");
  collect(p::NewStaticSTSCredentialsProviderBuilder().WithAccessKeySecret(secret).Build().error());
  UnsetEnv("ZENTA_CLOUD_ACCESS_KEY_ID");

  // Ini files holding the secrets, each broken in its own way.
  const std::vector<std::string> files = {
      "[default]\ntype = access_key\naccess_key_id = " + id + "\naccess_key_secret =\n",
      "[default]\ntype = access_key\naccess_key_secret = " + secret + "\n",
      "[default]\ntype = " + secret + "\n",
      "[default]\naccess_key_id = " + id + "\naccess_key_secret = " + secret + "\n",
      "[default]\ntype = access_key\naccess_key_id = " + id + "\n" + secret + "\n",
      "[default]\ntype = access_key\n[" + secret + "\n",
      "[default] " + secret + "\n",
      "[default]\naccess_key_secret = " + std::string("x\0", 2) + secret + "\n",
      "[default]\ntype = gkp_role_arn\naccess_key_id = " + id + "\naccess_key_secret = " + secret +
          "\nrole_arn = " + token + "\n",
      "[default]\ntype = gkp_role_arn\naccess_key_id = " + id + "\naccess_key_secret = " + secret +
          "\nrole_arn = r\nrole_session_name = s\npolicy = " + token + "\n",
  };
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  for (const auto& file : files) {
    WriteCredentialsFile(file);
    collect(p::NewProfileCredentialsProviderBuilder().Build()->GetCredentials().error());
    collect(p::NewDefaultCredentialsProvider()->GetCredentials().error());
  }

  ASSERT_EQ(texts.size(), 3 + 2 * files.size());
  for (const auto& text : texts) {
    for (const auto& s : kSecrets) {
      EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace providers_test
