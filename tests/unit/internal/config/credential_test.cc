/*
 * Checks how a profile and the VOK_ environment variables together decide which credential is
 * built, and what that credential then answers. Each test builds a Config in memory, sets
 * variables through a ScopedTestEnv, and calls Credential or the lower step providerConfig.
 * Building and asking are separate: a bad explicit type fails in Credential itself, while the
 * default chain is built without complaint and reports its failures when keys are requested. The
 * environment has to be set before those calls, and diag collects what debug mode prints.
 */
#include "internal/config/credential.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "internal/errs/errs.h"
#include "tests/support/env.h"

namespace vok::config {
namespace {

using Profile = std::map<std::string, std::string>;
using EnvMap = std::map<std::string, std::string>;

// The profile is stored as "work" and also named as the default profile, so it is selected while
// the overrides stay empty. An empty map gives a profile that exists but has no keys, which is how
// the chain tests start.
Config MakeConfig(const Profile& profile) {
  File file;
  file.Profiles["work"] = profile;
  file.Defaults["profile"] = "work";
  return Config(Paths{}, std::move(file), Overrides{});
}

struct Case {
  const char* name;
  Profile profile;
  EnvMap env;
  std::string want_type;  // "default": the chain
  std::string want_id{}, want_secret{}, want_token{};
  // When this is not empty the build itself must fail, and the other expectations of the row are
  // not looked at.
  std::string want_error{};
};

// Without credential_type, id, secret and token are looked up one by one, a non-empty profile
// value first and the VOK_ variable second. Id and secret together give access_key, or sts once a
// token is found as well; if either is missing, the chain is chosen. For example, PAK from the
// profile and ESK from the environment give access_key with both. A non-empty credential_type ends
// this mixing: the VOK_ keys are ignored, so VOK_SECURITY_TOKEN does not turn access_key into sts.
TEST(ConfigCredential, ChoiceFromProfileAndEnvironment) {
  const std::vector<Case> cases = {
      {"profile pair",
       {{"access_key_id", "PAK"}, {"access_key_secret", "PSK"}},
       {},
       "access_key",
       "PAK",
       "PSK",
       "",
       ""},
      {"profile id, env secret",
       {{"access_key_id", "PAK"}},
       {{"VOK_ACCESS_KEY_SECRET", "ESK"}},
       "access_key",
       "PAK",
       "ESK",
       "",
       ""},
      {"env pair, profile token",
       {{"security_token", "PST"}},
       {{"VOK_ACCESS_KEY_ID", "EAK"}, {"VOK_ACCESS_KEY_SECRET", "ESK"}},
       "sts",
       "EAK",
       "ESK",
       "PST"},
      {"profile pair, env token",
       {{"access_key_id", "PAK"}, {"access_key_secret", "PSK"}},
       {{"VOK_SECURITY_TOKEN", "EST"}},
       "sts",
       "PAK",
       "PSK",
       "EST"},
      {"profile wins over env",
       {{"access_key_id", "PAK"}, {"access_key_secret", "PSK"}},
       {{"VOK_ACCESS_KEY_ID", "EAK"}, {"VOK_ACCESS_KEY_SECRET", "ESK"}},
       "access_key",
       "PAK",
       "PSK",
       "",
       ""},
      {"empty profile value falls to env",
       {{"access_key_id", ""}, {"access_key_secret", "PSK"}},
       {{"VOK_ACCESS_KEY_ID", "EAK"}},
       "access_key",
       "EAK",
       "PSK",
       "",
       ""},
      {"id alone goes to the chain", {{"access_key_id", "PAK"}}, {{"VOK_SECURITY_TOKEN", "EST"}}, "default"},
      {"env secret alone goes to the chain", {}, {{"VOK_ACCESS_KEY_SECRET", "ESK"}}, "default"},
      {"nothing goes to the chain", {}, {}, "default"},
      {"credential_type reads the profile only",
       {{"credential_type", "access_key"}, {"access_key_id", "PAK"}, {"access_key_secret", "PSK"}},
       {{"VOK_ACCESS_KEY_ID", "EAK"}, {"VOK_ACCESS_KEY_SECRET", "ESK"}, {"VOK_SECURITY_TOKEN", "EST"}},
       "access_key",
       "PAK",
       "PSK",
       "",
       ""},
      {"credential_type sts",
       {{"credential_type", "sts"}, {"access_key_id", "PAK"}, {"access_key_secret", "PSK"}, {"security_token", "PST"}},
       {},
       "sts",
       "PAK",
       "PSK",
       "PST"},
      {"credential_type ignores VOK_ keys",
       {{"credential_type", "access_key"}},
       {{"VOK_ACCESS_KEY_ID", "EAK"}, {"VOK_ACCESS_KEY_SECRET", "ESK"}},
       "",
       "",
       "",
       "",
       "the access key id is empty"},
      {"credential_type error unchanged",
       {{"credential_type", "bearer"}},
       {},
       "",
       "",
       "",
       "",
       "BearerToken cannot be empty"},
      {"credential_type is case-sensitive",
       {{"credential_type", "STS"}},
       {},
       "",
       "",
       "",
       "",
       "invalid type option, support: access_key, sts, bearer, hvx_gkp_role, gkp_role_arn, rsa_key_pair, "
       "oidc_role_arn, credentials_uri"},
      {"empty credential_type is no choice",
       {{"credential_type", ""}, {"access_key_id", "PAK"}, {"access_key_secret", "PSK"}},
       {},
       "access_key",
       "PAK",
       "PSK",
       "",
       ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::ScopedTestEnv env;
    for (const auto& [k, v] : tc.env) env.Set(k, v);
    std::ostringstream diag;
    auto cred = Credential(MakeConfig(tc.profile), diag, false);
    if (!tc.want_error.empty()) {
      ASSERT_FALSE(cred.ok());
      EXPECT_EQ(base::Msg(cred.error()), tc.want_error);
      continue;
    }
    ASSERT_TRUE(cred.ok()) << base::Msg(cred.error());
    EXPECT_EQ((*cred)->GetType(), tc.want_type);
    if (tc.want_type == "default") {
      // The type name alone does not prove the class, so the cast confirms that the wrapper was
      // built. The row ends before keys are requested, because the chain's answer would depend on
      // sources the row does not set.
      EXPECT_NE(dynamic_cast<chainCredential*>(cred->get()), nullptr);
      continue;
    }
    auto m = (*cred)->GetCredential();
    ASSERT_TRUE(m.ok()) << base::Msg(m.error());
    EXPECT_EQ(m->AccessKeyId, tc.want_id);
    EXPECT_EQ(m->AccessKeySecret, tc.want_secret);
    EXPECT_EQ(m->SecurityToken, tc.want_token);
  }
}

// An empty profile value becomes an absent optional, not an empty string: role_name "" leaves
// RoleName without a value, just as access_key_id does, which the profile does not mention at all.
TEST(ConfigCredential, ProfileKeysReachTheProviderOnlyWhenNotEmpty) {
  testsupport::ScopedTestEnv env;
  // The credential library would fill an empty Url from this variable; the
  // profile road never hands it an empty one to fill.
  env.Set("ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:9/from-env");
  auto uri = providerConfig(MakeConfig({{"credential_type", "credentials_uri"}, {"credentials_uri", ""}}));
  EXPECT_EQ(uri.Type, "credentials_uri");
  EXPECT_FALSE(uri.Url.has_value());
  EXPECT_EQ(providerConfig(MakeConfig({{"credential_type", "credentials_uri"}, {"credentials_uri", "http://h/c"}})).Url,
            "http://h/c");

  auto oidc = providerConfig(MakeConfig({{"credential_type", "oidc_role_arn"},
                                         {"role_arn", "arn:r"},
                                         {"oidc_provider_arn", "arn:p"},
                                         {"oidc_token_file", "/t"},
                                         {"role_session_name", "s"},
                                         {"role_name", ""}}));
  EXPECT_EQ(oidc.RoleArn, "arn:r");
  EXPECT_EQ(oidc.OIDCProviderArn, "arn:p");
  EXPECT_EQ(oidc.OIDCTokenFilePath, "/t");
  EXPECT_EQ(oidc.RoleSessionName, "s");
  EXPECT_FALSE(oidc.RoleName.has_value());
  EXPECT_FALSE(oidc.AccessKeyId.has_value());

  // What the provider's builder says comes back unchanged.
  env.Set("ZENTA_CLOUD_CREDENTIALS_URI", std::nullopt);
  std::ostringstream diag;
  // With the variable removed no source of a URL is left, so the build fails, and the message
  // arrives without a prefix.
  auto u = Credential(MakeConfig({{"credential_type", "credentials_uri"}, {"credentials_uri", ""}}), diag, false);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(base::Msg(u.error()), "the url is empty");
}

// A failing chain answers its four key getters with NoCredentialsError, whose fixed message hides
// the cause; the cause goes to diag, and just in debug mode. The same secret is planted in both
// variable families, so that a leak from either would show in the errors or in the debug text.
TEST(ConfigCredential, ChainFailureIsTheNoCredentialsErrorWithOneDebugLine) {
  const std::string secret = "SECRETVALUE1";
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    testsupport::ScopedTestEnv env;
    // One key alone: the configuration takes the chain, and the chain's
    // environment member complains about the missing id.
    env.Set("VOK_ACCESS_KEY_SECRET", secret);
    env.Set("ZENTA_CLOUD_ACCESS_KEY_SECRET", secret);
    std::ostringstream diag;
    auto cred = Credential(MakeConfig({}), diag, debug);
    ASSERT_TRUE(cred.ok());  // building never asks the chain
    EXPECT_TRUE(diag.str().empty());
    // The bearer token comes back as a plain string, and asking for it adds nothing to the four
    // lines counted below.
    EXPECT_EQ((*cred)->GetBearerToken(), "");

    std::vector<base::Error> errors;
    errors.push_back((*cred)->GetCredential().error());
    errors.push_back((*cred)->GetAccessKeyId().error());
    errors.push_back((*cred)->GetAccessKeySecret().error());
    errors.push_back((*cred)->GetSecurityToken().error());
    for (const auto& err : errors) {
      ASSERT_TRUE(err);
      ASSERT_NE(base::As<errs::NoCredentialsError>(err), nullptr) << base::Msg(err);
      EXPECT_EQ(base::Msg(err), errs::NoCredentialsError(nullptr).Message());
      for (const auto& e : base::Chain(err)) EXPECT_EQ(base::Msg(e).find(secret), std::string::npos);
    }

    const std::string out = diag.str();
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    if (!debug) {
      EXPECT_EQ(out, "");
      continue;
    }
    // One line per failed request for keys, each with the chain's own cause.
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      // rfind with position 0 can match at the start alone, so this is a prefix test; the cause
      // that follows is left open.
      EXPECT_EQ(line.rfind("[debug] unable to get credentials from any of the providers in the chain: ", 0), 0u)
          << line;
    }
    EXPECT_EQ(count, 4);
  }
}

// A credentials file that exists but cannot be parsed is reported by its path, line and expected
// form, without quoting the bad line.
TEST(ConfigCredential, BrokenSourceInTheChainIsNamedInsteadOfNoCredentials) {
  const std::string secret = "SECRETONBADLINE";
  testsupport::ScopedTestEnv env;
  env.Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  const std::string path = env.root() + "/credentials";
  std::ofstream(path) << "[default]\naccess_key_secret " << secret << "\n";
  env.Set("ZENTA_CLOUD_CREDENTIALS_FILE", path);
  std::ostringstream diag;
  auto cred = Credential(MakeConfig({}), diag, false);
  ASSERT_TRUE(cred.ok());
  base::Error err = (*cred)->GetCredential().error();
  ASSERT_TRUE(err);
  const std::string want = "malformed credentials file " + path + ": line 2: expected \"key = value\"";
  EXPECT_EQ(base::Msg(err), want);
  for (const auto& e : base::Chain(err)) EXPECT_EQ(base::Msg(e).find(secret), std::string::npos);
  // Still a credential failure to the report: its type and exit code.
  std::ostringstream report;
  EXPECT_EQ(errs::ReportFormat(report, "json", err), 3);
  EXPECT_NE(report.str().find("\"AuthenticationFailed\""), std::string::npos) << report.str();
  EXPECT_NE(report.str().find("line 2: expected"), std::string::npos) << report.str();
}

TEST(ConfigCredential, ChainSuccessPassesTheModelThrough) {
  testsupport::ScopedTestEnv env;
  env.Set("ZENTA_CLOUD_ACCESS_KEY_ID", "ZAK");
  env.Set("ZENTA_CLOUD_ACCESS_KEY_SECRET", "ZSK");
  std::ostringstream diag;
  auto cred = Credential(MakeConfig({}), diag, true);
  ASSERT_TRUE(cred.ok());
  EXPECT_EQ((*cred)->GetType(), "default");
  // The "!" tells a failed call from an empty value: the absent token must come back as "",
  // whereas an error would show as "!".
  EXPECT_EQ((*cred)->GetAccessKeyId().value_or("!"), "ZAK");
  EXPECT_EQ((*cred)->GetAccessKeySecret().value_or("!"), "ZSK");
  EXPECT_EQ((*cred)->GetSecurityToken().value_or("!"), "");
  auto m = (*cred)->GetCredential();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->ProviderName, "default/env");
  // Debug is on, yet nothing is printed, because lines are written for failed requests and these
  // succeed.
  EXPECT_EQ(diag.str(), "");
}

}  // namespace
}  // namespace vok::config
