#include "sdk/vessalink/credentials/providers/default_provider.h"

#include <gtest/gtest.h>

#include "tests/unit/sdk/vessalink/credentials/providers/test_support.h"

namespace providers_test {
namespace {

constexpr const char* kPrefix = "unable to get credentials from any of the providers in the chain: ";
constexpr const char* kEnvIdText =
    "unable to get credentials from enviroment variables, Access key ID must be specified via environment "
    "variable (ZENTA_CLOUD_ACCESS_KEY_ID)";
constexpr const char* kEnvSecretText =
    "unable to get credentials from enviroment variables, Access key secret must be specified via "
    "environment "
    "variable (ZENTA_CLOUD_ACCESS_KEY_SECRET)";

// Fake members for the slots of the registry, each failing with "<slot>
// failed" unless a test scripts it otherwise, and counting its builds.
class DefaultChain : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    for (const char* slot : {"oidc", "cli", "imds", "uri"}) {
      fakes_[slot] = std::make_shared<FakeProvider>(slot);
      fakes_[slot]->ThenFail(std::string(slot) + " failed");
    }
  }

  p::EnvProviderBuilder Builder(const std::string& slot, bool succeeds = true) {
    return [this, slot, succeeds]() -> base::Result<p::ProviderPtr> {
      ++builds_[slot];
      if (!succeeds) return base::New(slot + " cannot be built");
      return p::ProviderPtr(fakes_[slot]);
    };
  }

  // Registers every slot; `failing` names the builders that fail.
  void RegisterAll(const std::set<std::string>& failing = {}) {
    p::RegisterOIDCProviderBuilder(Builder("oidc", !failing.count("oidc")));
    p::RegisterCLIProfileProviderBuilder(Builder("cli", !failing.count("cli")));
    p::RegisterCredentialsURIProviderBuilder(Builder("uri", !failing.count("uri")));
    bool imds_ok = !failing.count("imds");
    p::RegisterInstanceRoleProviderBuilder(
        [this, imds_ok](const std::string& role) -> base::Result<p::ProviderPtr> {
          ++builds_["imds"];
          imds_roles_.push_back(role);
          if (!imds_ok) return base::New("imds cannot be built");
          return p::ProviderPtr(fakes_["imds"]);
        });
  }

  std::string FailureOf(p::CredentialsProvider& chain) {
    auto got = chain.GetCredentials();
    EXPECT_FALSE(got.ok());
    return got.ok() ? "<answered>" : base::Msg(got.error());
  }

  std::map<std::string, std::shared_ptr<FakeProvider>> fakes_;
  std::map<std::string, int> builds_;
  std::vector<std::string> imds_roles_;
};

TEST_F(DefaultChain, MembershipAndOrder) {
  struct Case {
    const char* name;
    std::set<std::string> failing_builders;
    std::map<std::string, std::string> env;
    std::vector<std::string> texts;  // "ini" stands for the missing-file text
  };
  const std::vector<Case> cases = {
      {"every member",
       {},
       {{"ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:1/x"}},
       {kEnvIdText, "oidc failed", "cli failed", "ini", "imds failed", "uri failed"}},
      {"no uri without the variable",
       {},
       {},
       {kEnvIdText, "oidc failed", "cli failed", "ini", "imds failed"}},
      {"empty uri variable",
       {},
       {{"ZENTA_CLOUD_CREDENTIALS_URI", ""}},
       {kEnvIdText, "oidc failed", "cli failed", "ini", "imds failed"}},
      {"failed builders leave members out",
       {"oidc", "cli", "imds", "uri"},
       {{"ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:1/x"}},
       {kEnvIdText, "ini"}},
      {"metadata disabled: three texts",
       {"oidc"},
       {{"ZENTA_CLOUD_HVX_METADATA_DISABLED", "TRUE"}},
       {kEnvIdText, "cli failed", "ini"}},
      {"metadata not disabled by other values",
       {"oidc"},
       {{"ZENTA_CLOUD_HVX_METADATA_DISABLED", "yes"}},
       {kEnvIdText, "cli failed", "ini", "imds failed"}},
      {"env secret missing",
       {"oidc"},
       {{"ZENTA_CLOUD_ACCESS_KEY_ID", "id"}, {"ZENTA_CLOUD_HVX_METADATA_DISABLED", "true"}},
       {kEnvSecretText, "cli failed", "ini"}},
  };
  for (const auto& c : cases) {
    for (const auto& name : WatchedVariables()) {
      if (name != "HOME") UnsetEnv(name);
    }
    for (const auto& [k, v] : c.env) SetEnv(k, v);
    RegisterAll(c.failing_builders);
    auto chain = p::NewDefaultCredentialsProvider();
    std::string want = kPrefix;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      if (i) want += ", ";
      want += c.texts[i] == "ini" ? MissingFileText() : c.texts[i];
    }
    EXPECT_EQ(FailureOf(*chain), want) << c.name;
    EXPECT_EQ(chain->GetProviderName(), "default");
  }
}

TEST_F(DefaultChain, NothingRegisteredAndMetadataDisabled) {
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  auto chain = p::NewDefaultCredentialsProvider();
  EXPECT_EQ(FailureOf(*chain), std::string(kPrefix) + kEnvIdText + ", " + MissingFileText());
}

TEST_F(DefaultChain, MembershipIsFixedAtBuildFromTheEnvironmentAlone) {
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "True");
  RegisterAll({"oidc"});
  auto chain = p::NewDefaultCredentialsProvider();
  EXPECT_EQ(builds_["imds"], 0) << "a disabled metadata member is not even built";
  EXPECT_EQ(builds_["uri"], 0);
  EXPECT_EQ(builds_["cli"], 1);
  EXPECT_EQ(fakes_["cli"]->calls, 0) << "building asks no member";

  UnsetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED");
  SetEnv("ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:1/x");
  EXPECT_EQ(FailureOf(*chain), std::string(kPrefix) + kEnvIdText + ", cli failed, " + MissingFileText());
  EXPECT_EQ(builds_["cli"], 1);
  EXPECT_EQ(builds_["uri"], 0);
}

TEST_F(DefaultChain, InstanceRoleBuiltWithNoRoleName) {
  RegisterAll();
  p::NewDefaultCredentialsProvider();
  EXPECT_EQ(imds_roles_, std::vector<std::string>{""});
}

TEST_F(DefaultChain, RemembersTheMemberThatAnswered) {
  RegisterAll({"oidc"});
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  base::Error later = base::New("cli profile expired");
  fakes_["cli"]->ThenKeys("cli-id").Then(later);
  auto chain = p::NewDefaultCredentialsProvider();

  auto first = chain->GetCredentials();
  ASSERT_TRUE(first.ok()) << base::Msg(first.error());
  EXPECT_EQ(first->AccessKeyId, "cli-id");
  EXPECT_EQ(first->ProviderName, "default/cli_profile");

  // Now the environment would answer, but only the remembered member is asked.
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", "env-id");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET", "env-secret");
  auto second = chain->GetCredentials();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), later) << "the member's error comes back unchanged";
  EXPECT_EQ(fakes_["imds"]->calls, 0);
  EXPECT_EQ(fakes_["cli"]->calls, 2);
}

TEST_F(DefaultChain, TotalFailureRemembersNothing) {
  RegisterAll({"oidc"});
  auto chain = p::NewDefaultCredentialsProvider();
  ASSERT_FALSE(chain->GetCredentials().ok());
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", "env-id");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET", "env-secret");
  auto got = chain->GetCredentials();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->AccessKeyId, "env-id");
  EXPECT_EQ(got->ProviderName, "default/env");
  EXPECT_EQ(fakes_["cli"]->calls, 1);
}

TEST_F(DefaultChain, MemberWithNeitherKeysNorErrorAddsNoText) {
  RegisterAll({"oidc"});
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->Then(p::NoCredentialsAnswer());
  fakes_["imds"] = std::make_shared<FakeProvider>("hvx_gkp_role");
  fakes_["imds"]->Then(p::NoCredentialsAnswer());
  auto chain = p::NewDefaultCredentialsProvider();
  EXPECT_EQ(FailureOf(*chain), std::string(kPrefix) + kEnvIdText + ", " + MissingFileText());
}

TEST_F(DefaultChain, ProviderNames) {
  RegisterAll({"oidc"});
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->ThenKeys("a", "");  // an empty name falls back to GetProviderName
  EXPECT_EQ(p::NewDefaultCredentialsProvider()->GetCredentials()->ProviderName, "default/cli_profile");
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->ThenKeys("a", "cli_profile/oauth");
  EXPECT_EQ(p::NewDefaultCredentialsProvider()->GetCredentials()->ProviderName, "default/cli_profile/oauth");
}

TEST_F(DefaultChain, OverTheIniFileOverStaticKeys) {
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  WriteCredentialsFile(
      "[default]\ntype = access_key\naccess_key_id = ini-id\naccess_key_secret = ini-secret\n");
  auto got = p::NewDefaultCredentialsProvider()->GetCredentials();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->AccessKeyId, "ini-id");
  EXPECT_EQ(got->AccessKeySecret, "ini-secret");
  EXPECT_EQ(got->ProviderName, "default/profile/static_ak");
}

}  // namespace
}  // namespace providers_test
