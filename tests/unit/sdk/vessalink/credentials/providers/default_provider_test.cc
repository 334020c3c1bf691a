/*
 * Checks which members the default credential chain holds, the order it asks them in, how it joins
 * their failures into one text, and which member it asks on later calls. Fakes stand behind the
 * four factories, while the environment and ini file members have none here and run for real on
 * what the test sets up. The chain reads its switches when it is built, so a test sets variables
 * and swaps fakes before calling Chain(), then asks for credentials and reads the counters.
 */
#include "sdk/vessalink/credentials/providers/default_provider.h"

#include <gtest/gtest.h>

#include "tests/unit/sdk/vessalink/credentials/providers/test_support.h"

namespace providers_test {
namespace {

// The members' texts follow this prefix in the order they were asked, joined by ", ".
constexpr const char* kPrefix = "unable to get credentials from any of the providers in the chain: ";
constexpr const char* kEnvIdText =
    "unable to get credentials from enviroment variables, Access key ID must be specified via environment "
    "variable (ZENTA_CLOUD_ACCESS_KEY_ID)";
constexpr const char* kEnvSecretText =
    "unable to get credentials from enviroment variables, Access key secret must be specified via "
    "environment "
    "variable (ZENTA_CLOUD_ACCESS_KEY_SECRET)";

// Fake members for the chain's factories, each failing with "<slot>
// failed" unless a test scripts it otherwise, and counting its builds.
class DefaultChain : public ProvidersTest {
 protected:
  // The slot names are the keys of both fakes_ and builds_. One scripted failure has to serve
  // repeated requests, since a test may ask the same fake many times.
  void SetUp() override {
    ProvidersTest::SetUp();
    for (const char* slot : {"oidc", "cli", "imds", "uri"}) {
      fakes_[slot] = std::make_shared<FakeProvider>(slot);
      fakes_[slot]->ThenFail(std::string(slot) + " failed");
    }
  }

  // The build is counted before it can fail, so builds_ also shows factories that were tried and
  // gave nothing. The fake handed out is the one in fakes_ at that moment; replacing it later does
  // not reach a chain already built. The pointer is shared, which lets a test read `calls` after
  // the chain has used it.
  base::Result<p::ProviderPtr> Build(const std::string& slot, bool succeeds) {
    ++builds_[slot];
    if (!succeeds) return base::New(slot + " cannot be built");
    return p::ProviderPtr(fakes_[slot]);
  }

  // The chain built over the fakes; `failing` names the factories that fail.
  std::shared_ptr<p::DefaultCredentialsProvider> Chain(const std::set<std::string>& failing = {}) {
    // The factories capture `failing` by copy, so they do not depend on the caller's set, and
    // `this` by pointer, so they must not run after the fixture is gone.
    p::ProviderFactories f = NoFactories();
    f.oidc = [=, this](const p::OIDCParams&) { return Build("oidc", !failing.count("oidc")); };
    f.cli_profile = [=, this] { return Build("cli", !failing.count("cli")); };
    f.credentials_uri = [=, this](const p::URIParams&) { return Build("uri", !failing.count("uri")); };
    f.instance_role = [=, this](const p::InstanceRoleParams& params) {
      imds_roles_.push_back(params.role_name);
      return Build("imds", !failing.count("imds"));
    };
    return p::NewDefaultCredentialsProvider(f);
  }

  // A chain that answers is recorded as a test failure, and the marker returned then matches no
  // expected text.
  std::string FailureOf(p::CredentialsProvider& chain) {
    auto got = chain.GetCredentials();
    EXPECT_FALSE(got.ok());
    return got.ok() ? "<answered>" : base::Msg(got.error());
  }

  std::map<std::string, std::shared_ptr<FakeProvider>> fakes_;
  std::map<std::string, int> builds_;
  // One entry for each build of the instance role member, failed builds included.
  std::vector<std::string> imds_roles_;
};

// Each case is told from the joined failure text alone: a member that is present adds its text at
// its place, one that is absent adds nothing.
TEST_F(DefaultChain, MembershipAndOrder) {
  struct Case {
    const char* name;
    std::set<std::string> failing_builders;
    std::map<std::string, std::string> env;
    std::vector<std::string> texts;  // "ini" stands for the missing-file text
  };
  // The uri member needs a variable that is not empty. "TRUE" and "true" both switch the metadata
  // member off, while "yes" leaves it in. With an ID but no secret, the environment member reports
  // the missing secret instead of the missing ID.
  const std::vector<Case> cases = {
      {"every member",
       {},
       {{"ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:1/x"}},
       {kEnvIdText, "oidc failed", "cli failed", "ini", "imds failed", "uri failed"}},
      {"no uri without the variable", {}, {}, {kEnvIdText, "oidc failed", "cli failed", "ini", "imds failed"}},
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
    // Clears what the previous case set, which would otherwise change this one's membership. HOME
    // alone is kept.
    for (const auto& name : WatchedVariables()) {
      if (name != "HOME") UnsetEnv(name);
    }
    // Has to come before Chain(), which settles the membership from these variables.
    for (const auto& [k, v] : c.env) SetEnv(k, v);
    auto chain = Chain(c.failing_builders);
    std::string want = kPrefix;
    // For the texts {kEnvIdText, "ini"} this gives the prefix, the environment text, ", " and the
    // missing-file text, with no separator at either end.
    for (size_t i = 0; i < c.texts.size(); ++i) {
      if (i) want += ", ";
      want += c.texts[i] == "ini" ? MissingFileText() : c.texts[i];
    }
    EXPECT_EQ(FailureOf(*chain), want) << c.name;
    EXPECT_EQ(chain->GetProviderName(), "default");
  }
}

// The environment and ini members need no factory, so they are what remains when the others give
// nothing.
TEST_F(DefaultChain, NoMemberBuiltAndMetadataDisabled) {
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  auto chain = p::NewDefaultCredentialsProvider(NoFactories());
  EXPECT_EQ(FailureOf(*chain), std::string(kPrefix) + kEnvIdText + ", " + MissingFileText());
}

TEST_F(DefaultChain, MembershipIsFixedAtBuildFromTheEnvironmentAlone) {
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "True");
  auto chain = Chain({"oidc"});
  EXPECT_EQ(builds_["imds"], 0) << "a disabled metadata member is not even built";
  EXPECT_EQ(builds_["uri"], 0);
  EXPECT_EQ(builds_["cli"], 1);
  EXPECT_EQ(fakes_["cli"]->calls, 0) << "building asks no member";

  // Both changes would alter the membership if it were worked out per request: the metadata member
  // would come back and the uri member would join. The text below lists neither, and the build
  // counts stay as they were.
  UnsetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED");
  SetEnv("ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:1/x");
  EXPECT_EQ(FailureOf(*chain), std::string(kPrefix) + kEnvIdText + ", cli failed, " + MissingFileText());
  EXPECT_EQ(builds_["cli"], 1);
  EXPECT_EQ(builds_["uri"], 0);
}

TEST_F(DefaultChain, InstanceRoleBuiltWithNoRoleName) {
  // The chain itself is dropped, since building it is enough to run the factory. The single empty
  // entry shows one build, with the role name left open.
  Chain();
  EXPECT_EQ(imds_roles_, std::vector<std::string>{""});
}

TEST_F(DefaultChain, RemembersTheMemberThatAnswered) {
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  // Kept in a variable so that the error coming back can be compared with this very one, not just
  // by its text.
  base::Error later = base::New("cli profile expired");
  // Scripted in order: keys for the first request, the error for the second.
  fakes_["cli"]->ThenKeys("cli-id").Then(later);
  auto chain = Chain({"oidc"});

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
  // The first request stopped at the CLI member and the second went straight to it, so the member
  // after it was not asked at all.
  EXPECT_EQ(fakes_["imds"]->calls, 0);
  EXPECT_EQ(fakes_["cli"]->calls, 2);
}

TEST_F(DefaultChain, TotalFailureRemembersNothing) {
  auto chain = Chain({"oidc"});
  ASSERT_FALSE(chain->GetCredentials().ok());
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_ID", "env-id");
  SetEnv("ZENTA_CLOUD_ACCESS_KEY_SECRET", "env-secret");
  auto got = chain->GetCredentials();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->AccessKeyId, "env-id");
  EXPECT_EQ(got->ProviderName, "default/env");
  // The one call is from the failed first walk. The second walk starts again from the front and
  // ends at the environment member, before reaching this one.
  EXPECT_EQ(fakes_["cli"]->calls, 1);
}

// Such a member is passed over without leaving an empty entry or a stray ", " in the joined text.
TEST_F(DefaultChain, MemberWithNeitherKeysNorErrorAddsNoText) {
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->Then(p::NoCredentialsAnswer());
  fakes_["imds"] = std::make_shared<FakeProvider>("hvx_gkp_role");
  fakes_["imds"]->Then(p::NoCredentialsAnswer());
  auto chain = Chain({"oidc"});
  EXPECT_EQ(FailureOf(*chain), std::string(kPrefix) + kEnvIdText + ", " + MissingFileText());
}

TEST_F(DefaultChain, SourceFaultOfAMemberStaysFindableInTheAnswer) {
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->Then(p::SourceFault("external command \"x\" failed", base::New("exit status 1")));
  // The missing "]" makes the ini file a second broken source, asked after the CLI member, so the
  // chain carries two faults at once.
  WriteCredentialsFile("[default\n");
  auto chain = Chain({"oidc"});
  auto got = chain->GetCredentials();
  ASSERT_FALSE(got.ok());
  // The walk goes on past a fault, and the first fault is the one found.
  EXPECT_EQ(fakes_["imds"]->calls, 1);
  EXPECT_EQ(base::Msg(p::FindSourceFault(got.error())), "external command \"x\" failed");
  EXPECT_NE(base::Msg(got.error()).find("line 1: unterminated section header"), std::string::npos);

  // Without the command's fault, the ini file's is found.
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->ThenFail("cli failed");
  got = Chain({"oidc"})->GetCredentials();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(base::Msg(p::FindSourceFault(got.error())),
            "malformed credentials file " + DefaultCredentialsPath() + ": line 1: unterminated section header");

  // Faults only where a source is broken: members that found nothing add none.
  std::filesystem::remove(DefaultCredentialsPath());
  // A new chain is built because the fake was replaced; the file's removal leaves the ini member
  // with nothing found, which is a plain failure and no fault.
  got = Chain({"oidc"})->GetCredentials();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(p::FindSourceFault(got.error()), nullptr);
}

// The chain puts "default/" before the name in the answer, and that name may itself have several
// parts.
TEST_F(DefaultChain, ProviderNames) {
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->ThenKeys("a", "");  // an empty name falls back to GetProviderName
  EXPECT_EQ(Chain({"oidc"})->GetCredentials()->ProviderName, "default/cli_profile");
  fakes_["cli"] = std::make_shared<FakeProvider>("cli_profile");
  fakes_["cli"]->ThenKeys("a", "cli_profile/oauth");
  EXPECT_EQ(Chain({"oidc"})->GetCredentials()->ProviderName, "default/cli_profile/oauth");
}

TEST_F(DefaultChain, OverTheIniFileOverStaticKeys) {
  // This test uses the real factories, so the metadata member is switched off to keep the walk
  // from asking for instance metadata.
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  WriteCredentialsFile("[default]\ntype = access_key\naccess_key_id = ini-id\naccess_key_secret = ini-secret\n");
  auto got = p::NewDefaultCredentialsProvider()->GetCredentials();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->AccessKeyId, "ini-id");
  EXPECT_EQ(got->AccessKeySecret, "ini-secret");
  // Each layer adds its own name in front: the chain, the ini file's provider, then the provider
  // of the static keys.
  EXPECT_EQ(got->ProviderName, "default/profile/static_ak");
}

}  // namespace
}  // namespace providers_test
