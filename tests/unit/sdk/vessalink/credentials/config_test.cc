/*
 * Checks how Config and CredentialModel keep apart a field that was never set and one set to an
 * empty or zero value, and what their text forms reveal. The setters return the object itself, so
 * calls can be chained. Both text forms leave out the secrets that were set, but they treat absent
 * fields differently: Config writes null for them, while CredentialModel drops them.
 */
#include "sdk/vessalink/credentials/config.h"

#include <gtest/gtest.h>

#include "sdk/vessalink/credentials/model.h"
#include "tests/support/env.h"

namespace vessalink::credentials {
namespace {

TEST(CredentialConfig, SettersMarkFieldsSetEvenForEmptyAndZeroAndChain) {
  Config c;
  Config& same =
      c.SetType("").SetAccessKeyId("").SetRoleSessionExpiration(0).SetDisableIMDSv1(false).SetTimeout(0).SetProxy("");
  // The addresses are compared because a chain that worked on a copy would leave c itself
  // unchanged.
  EXPECT_EQ(&same, &c);
  // Each operand asks whether the optional holds a value, not what the value is, so a stored false
  // or 0 passes. It has to stop the test, because the lines below dereference the fields.
  ASSERT_TRUE(c.Type && c.AccessKeyId && c.RoleSessionExpiration && c.DisableIMDSv1 && c.Timeout && c.Proxy);
  EXPECT_EQ(*c.Type, "");
  EXPECT_EQ(*c.RoleSessionExpiration, 0);
  EXPECT_FALSE(c.AccessKeySecret.has_value());
  EXPECT_FALSE(c.Url.has_value());
}

TEST(CredentialConfig, SetURLCredentialFallsBackToTheVariableOnlyForEmpty) {
  testsupport::ScopedTestEnv env;
  // With the variable not set there is nothing to fall back to, yet the field still counts as set
  // and holds the empty string.
  Config unset;
  unset.SetURLCredential("");
  ASSERT_TRUE(unset.Url.has_value());
  EXPECT_EQ(*unset.Url, "");

  env.Set("ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:1/creds");
  Config from_env;
  from_env.SetURLCredential("");
  EXPECT_EQ(from_env.Url.value_or("?"), "http://127.0.0.1:1/creds");
  // The variable is still set at this point, so this shows that a given address wins over it.
  Config given;
  given.SetURLCredential("http://127.0.0.1:2/x");
  EXPECT_EQ(given.Url.value_or("?"), "http://127.0.0.1:2/x");
}

TEST(CredentialConfig, TextFormShowsAbsentAsNullAndNeverTheSecrets) {
  Config empty;
  // Compares the whole text, so the order and spelling of the keys are fixed too. The secret
  // fields have no line at all, not even one with null.
  EXPECT_EQ(empty.String(),
            "{\n"
            "   \"type\": null,\n"
            "   \"access_key_id\": null,\n"
            "   \"oidc_provider_arn\": null,\n"
            "   \"oidc_token\": null,\n"
            "   \"role_arn\": null,\n"
            "   \"role_session_name\": null,\n"
            "   \"role_session_expiration\": null,\n"
            "   \"policy\": null,\n"
            "   \"external_id\": null,\n"
            "   \"sts_endpoint\": null,\n"
            "   \"role_name\": null,\n"
            "   \"enable_imds_v2\": null,\n"
            "   \"disable_imds_v1\": null,\n"
            "   \"metadata_token_duration\": null,\n"
            "   \"url\": null,\n"
            "   \"session_expiration\": null,\n"
            "   \"public_key_id\": null,\n"
            "   \"private_key_file\": null,\n"
            "   \"host\": null,\n"
            "   \"timeout\": null,\n"
            "   \"connect_timeout\": null,\n"
            "   \"proxy\": null,\n"
            "   \"inAdvanceScale\": null\n"
            "}");
  EXPECT_EQ(empty.GoString(), empty.String());

  Config c;
  c.SetType("sts")
      .SetAccessKeyId("AKID")
      .SetAccessKeySecret("SECRETVALUE1")
      .SetSecurityToken("TOKENVALUE2")
      .SetBearerToken("BEARERVALUE3")
      .SetOIDCTokenFilePath("/tmp/t")
      .SetTimeout(0)
      .SetEnableIMDSv2(true);
  c.InAdvanceScale = 0.5;
  const std::string text = c.String();
  EXPECT_NE(text.find("   \"type\": \"sts\",\n"), std::string::npos) << text;
  // Under oidc_token the text shows the path of the token file, not the content of the file.
  EXPECT_NE(text.find("   \"oidc_token\": \"/tmp/t\",\n"), std::string::npos) << text;
  // A timeout set to 0 is printed as 0, so it can be told from one that was never set.
  EXPECT_NE(text.find("   \"timeout\": 0,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("   \"enable_imds_v2\": true,\n"), std::string::npos) << text;
  // This fragment has no comma before the line break because the field is the last one in the
  // object.
  EXPECT_NE(text.find("   \"inAdvanceScale\": 0.5\n"), std::string::npos) << text;
  // Searches for the key names as well as the values, so printing a secret's key with a masked
  // value would also fail.
  for (const char* hidden :
       {"SECRETVALUE1", "TOKENVALUE2", "BEARERVALUE3", "access_key_secret", "security_token", "bearer_token"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
}

TEST(CredentialModelText, LeavesOutAbsentFieldsAndTheSecrets) {
  // A model with nothing set is {} on a single line, without the line breaks of the longer form.
  EXPECT_EQ(CredentialModel().String(), "{}");
  CredentialModel m;
  CredentialModel& same = m.SetAccessKeyId("AKID")
                              .SetAccessKeySecret("SECRETVALUE1")
                              .SetSecurityToken("TOKENVALUE2")
                              .SetBearerToken("BEARERVALUE3")
                              .SetType("sts")
                              .SetProviderName("static_sts");
  EXPECT_EQ(&same, &m);
  // All six fields were set and three appear: the secret, the security token and the bearer token
  // are dropped even when they have a value, while the key id stays visible.
  EXPECT_EQ(m.String(),
            "{\n"
            "   \"accessKeyId\": \"AKID\",\n"
            "   \"type\": \"sts\",\n"
            "   \"providerName\": \"static_sts\"\n"
            "}");
  EXPECT_EQ(m.GoString(), m.String());
}

}  // namespace
}  // namespace vessalink::credentials
