#include "sdk/vessalink/credentials/providers/profile_provider.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/unit/sdk/vessalink/credentials/providers/test_support.h"

namespace providers_test {
namespace {

class ProfileProvider : public ProvidersTest {
 protected:
  base::Result<p::Credentials> Get(const std::string& profile = "") {
    return p::NewProfileCredentialsProviderBuilder().WithProfileName(profile).Build()->GetCredentials();
  }
  // A section's provider made by `factories`.
  base::Result<p::Credentials> GetWith(const p::ProviderFactories& factories, const std::string& profile) {
    return std::make_shared<p::ProfileCredentialsProvider>(profile, factories)->GetCredentials();
  }
};

TEST_F(ProfileProvider, SectionResolution) {
  struct Case {
    const char* name;
    std::string file;
    std::string want_error;  // empty: expect keys "id"/"secret"
  };
  const std::vector<Case> cases = {
      {"access key", "[default]\ntype = access_key\naccess_key_id = id\naccess_key_secret = secret\n", ""},
      {"no such section", "[other]\ntype = access_key\n", "ERROR: Can not load sectionsection \"default\" not found"},
      {"section name is case-sensitive", "[Default]\ntype = access_key\n",
       "ERROR: Can not load sectionsection \"default\" not found"},
      {"no type", "[default]\naccess_key_id = id\n",
       "ERROR: Can not find credential typekey \"type\" not found in section \"default\""},
      {"empty secret", "[default]\ntype = access_key\naccess_key_id = id\naccess_key_secret =\n",
       "ERROR: Value can't be empty"},
      {"missing secret", "[default]\ntype = access_key\naccess_key_id = id\n", "ERROR: Failed to get value"},
      {"missing beats empty", "[default]\ntype = access_key\naccess_key_id =\n", "ERROR: Failed to get value"},
      {"unknown type", "[default]\ntype = Access_Key\naccess_key_id = id\naccess_key_secret = s\n",
       "ERROR: Failed to get credential"},
      {"role arn needs session name",
       "[default]\ntype = gkp_role_arn\naccess_key_id = id\naccess_key_secret = s\nrole_arn = r\n",
       "ERROR: Failed to get value"},
      {"role arn with empty role",
       "[default]\ntype = gkp_role_arn\naccess_key_id = id\naccess_key_secret = s\nrole_arn "
       "=\nrole_session_name = n\n",
       "ERROR: Value can't be empty"},
      {"instance role needs role_name", "[default]\ntype = hvx_gkp_role\n", "ERROR: Failed to get value"},
      {"malformed file", "[default]\ntype = access_key\n[broken\n",
       "ERROR: Can not open file" + DefaultCredentialsPath() + ": line 3: unterminated section header"},
  };
  for (const auto& c : cases) {
    WriteCredentialsFile(c.file);
    auto got = Get();
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(base::Msg(got.error()), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << base::Msg(got.error());
    EXPECT_EQ(got->AccessKeyId, "id");
    EXPECT_EQ(got->AccessKeySecret, "secret");
    EXPECT_EQ(got->SecurityToken, "");
    EXPECT_EQ(got->ProviderName, "profile/static_ak");
  }
}

TEST_F(ProfileProvider, UnusableFileIsASourceFaultNamingPathLineAndKind) {
  const std::string secret = "SeCrEtInAbadLine";
  const std::string path = DefaultCredentialsPath();
  struct Case {
    const char* name;
    std::string file;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"line without separator", "[default]\ntype = access_key\naccess_key_secret " + secret + "\n",
       "malformed credentials file " + path + ": line 3: expected \"key = value\""},
      {"unterminated header", "# keys\n[default " + secret + "\n",
       "malformed credentials file " + path + ": line 2: unterminated section header"},
      {"empty key", "[default]\n = " + secret + "\n",
       "malformed credentials file " + path + ": line 2: empty key name"},
      {"NUL byte", "[default]\naccess_key_secret = " + secret + std::string(1, '\0') + "\n",
       "malformed credentials file " + path + ": line 2: NUL byte in line"},
      {"well formed, other section", "[other]\ntype = access_key\n",
       "credentials file " + path + " has no section [default]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCredentialsFile(c.file);
    auto got = Get();
    ASSERT_FALSE(got.ok());
    base::Error fault = p::FindSourceFault(got.error());
    EXPECT_EQ(base::Msg(fault), c.fault);
    for (const auto& e : base::Chain(got.error())) EXPECT_EQ(base::Msg(e).find(secret), std::string::npos);
  }

  // A missing file is no fault; one that cannot be read is.
  std::filesystem::remove(path);
  auto missing = Get();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(p::FindSourceFault(missing.error()), nullptr) << base::Msg(missing.error());
  std::filesystem::create_directories(path);
  auto directory = Get();
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(base::Msg(p::FindSourceFault(directory.error())),
            "unreadable credentials file: read " + path + ": Is a directory");
}

TEST_F(ProfileProvider, FileLocation) {
  auto missing = Get();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(base::Msg(missing.error()), MissingFileText());

  SetEnv("HOME", "");
  auto no_home = Get();
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(base::Msg(no_home.error()), "cannot found home dir");

  // The variable names the file even without a home directory.
  std::string path = home_ + "/elsewhere.ini";
  std::ofstream(path) << "[default]\ntype = access_key\naccess_key_id = other\naccess_key_secret = s\n";
  SetEnv("ZENTA_CLOUD_CREDENTIALS_FILE", path);
  auto named = Get();
  ASSERT_TRUE(named.ok()) << base::Msg(named.error());
  EXPECT_EQ(named->AccessKeyId, "other");
}

TEST_F(ProfileProvider, ProfileNameChoice) {
  WriteCredentialsFile(
      "[default]\ntype = access_key\naccess_key_id = d\naccess_key_secret = s\n"
      "[dev]\ntype = access_key\naccess_key_id = dev\naccess_key_secret = s\n"
      "[given]\ntype = access_key\naccess_key_id = given\naccess_key_secret = s\n");
  SetEnv("ZENTA_CLOUD_PROFILE", "");
  EXPECT_EQ(p::NewProfileCredentialsProviderBuilder().Build()->ProfileName(), "default");
  EXPECT_EQ(Get()->AccessKeyId, "d");
  SetEnv("ZENTA_CLOUD_PROFILE", "dev");
  EXPECT_EQ(Get()->AccessKeyId, "dev");
  EXPECT_EQ(Get("given")->AccessKeyId, "given");
}

TEST_F(ProfileProvider, FailedResolutionReadsAgainSuccessfulNever) {
  auto provider = p::NewProfileCredentialsProviderBuilder().Build();
  ASSERT_FALSE(provider->GetCredentials().ok());
  WriteCredentialsFile("[default]\ntype = access_key\naccess_key_id = first\naccess_key_secret = s\n");
  auto first = provider->GetCredentials();
  ASSERT_TRUE(first.ok()) << base::Msg(first.error());
  EXPECT_EQ(first->AccessKeyId, "first");

  WriteCredentialsFile("[default]\ntype = access_key\naccess_key_id = second\naccess_key_secret = s\n");
  EXPECT_EQ(provider->GetCredentials()->AccessKeyId, "first");
  std::filesystem::remove(DefaultCredentialsPath());
  EXPECT_EQ(provider->GetCredentials()->AccessKeyId, "first");
}

TEST_F(ProfileProvider, InstanceRoleSection) {
  std::vector<std::string> role_names;
  auto fake = std::make_shared<FakeProvider>("hvx_gkp_role");
  fake->Then(p::Credentials{"rid", "rs", "rt", ""}).ThenFail("metadata said no");
  p::ProviderFactories factories = NoFactories();
  factories.instance_role = [&](const p::InstanceRoleParams& params) -> base::Result<p::ProviderPtr> {
    const std::string& role = params.role_name;
    role_names.push_back(role);
    if (role == "bad") return base::New("role builder failed");
    if (!role.empty()) {
      auto named = std::make_shared<FakeProvider>("hvx_gkp_role");
      named->ThenKeys(role);
      return p::ProviderPtr(named);
    }
    return p::ProviderPtr(fake);
  };

  WriteCredentialsFile(
      "[default]\ntype = hvx_gkp_role\nrole_name =\n[named]\ntype = hvx_gkp_role\nrole_name = r1\n"
      "[bad]\ntype = hvx_gkp_role\nrole_name = bad\n");
  auto provider = std::make_shared<p::ProfileCredentialsProvider>("default", factories);
  auto got = provider->GetCredentials();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->SecurityToken, "rt");
  EXPECT_EQ(got->ProviderName, "profile/hvx_gkp_role");
  // The inner provider's error comes back unchanged, without a new lookup.
  auto failed = provider->GetCredentials();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(base::Msg(failed.error()), "metadata said no");

  EXPECT_EQ(GetWith(factories, "named")->AccessKeyId, "r1");
  auto bad = GetWith(factories, "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(base::Msg(bad.error()), "role builder failed");
  EXPECT_EQ(role_names, (std::vector<std::string>{"", "r1", "bad"}));
}

TEST_F(ProfileProvider, RoleArnSection) {
  std::vector<p::RoleArnParams> seen;
  p::ProviderFactories factories = NoFactories();
  factories.role_arn = [&](const p::RoleArnParams& params) -> base::Result<p::ProviderPtr> {
    seen.push_back(params);
    auto fake = std::make_shared<FakeProvider>("gkp_role_arn");
    fake->Then(p::Credentials{"sts-id", "sts-secret", "sts-token", "gkp_role_arn/static_ak"});
    return p::ProviderPtr(fake);
  };
  WriteCredentialsFile(
      "[default]\ntype = gkp_role_arn\naccess_key_id = src\naccess_key_secret = src-secret\n"
      "role_arn = zrn:role/x\nrole_session_name = sess\n"
      "[policy]\ntype = gkp_role_arn\naccess_key_id = src\naccess_key_secret = s\nrole_arn = r\n"
      "role_session_name = n\npolicy = {\"Statement\": [{\"Effect\": \"Allow\"; \"Action\": \"a:b\"}]}\n");

  auto got = GetWith(factories, "default");
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->ProviderName, "profile/gkp_role_arn/static_ak");
  EXPECT_EQ(got->SecurityToken, "sts-token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].role_arn, "zrn:role/x");
  EXPECT_EQ(seen[0].role_session_name, "sess");
  EXPECT_EQ(seen[0].policy, "");
  EXPECT_EQ(seen[0].duration_seconds, 3600);
  ASSERT_TRUE(seen[0].previous);
  auto source = seen[0].previous->GetCredentials();
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(source->AccessKeyId, "src");
  EXPECT_EQ(source->AccessKeySecret, "src-secret");
  EXPECT_EQ(source->ProviderName, "static_ak");

  ASSERT_TRUE(GetWith(factories, "policy").ok());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].policy, "{\"Statement\": [{\"Effect\": \"Allow\"; \"Action\": \"a:b\"}]}");
}

// Without fakes a section reaches the real builder, whose error passes
// through unchanged.
TEST_F(ProfileProvider, BuiltinFactoriesBuildTheSections) {
  WriteCredentialsFile("[default]\ntype = hvx_gkp_role\nrole_name = r\n");
  SetEnv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  auto got = Get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(base::Msg(got.error()), "IMDS credentials is disabled");
}

}  // namespace
}  // namespace providers_test
