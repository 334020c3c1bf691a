// Shared by the provider tests: a clean environment with a temporary HOME,
// factories that build nothing, and a scripted fake provider.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace providers_test {

namespace p = vessalink::credentials::providers;

inline const std::vector<std::string>& WatchedVariables() {
  static const std::vector<std::string> names = {
      "HOME",
      "ZENTA_CLOUD_ACCESS_KEY_ID",
      "ZENTA_CLOUD_ACCESS_KEY_SECRET",
      "ZENTA_CLOUD_SECURITY_TOKEN",
      "ZENTA_CLOUD_PROFILE",
      "ZENTA_CLOUD_CREDENTIALS_FILE",
      "ZENTA_CLOUD_CREDENTIALS_URI",
      "ZENTA_CLOUD_HVX_METADATA_DISABLED",
      "ZENTA_CLOUD_CLI_PROFILE_DISABLED",
  };
  return names;
}

inline void SetEnv(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
inline void UnsetEnv(const std::string& name) { unsetenv(name.c_str()); }

// Every test starts with the watched variables unset and HOME at an empty
// temporary folder; all of it is put back after.
class ProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : WatchedVariables()) {
      saved_env_[name] = sys::LookupEnv(name);
      UnsetEnv(name);
    }
    char tmpl[] = "/tmp/providers_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    SetEnv("HOME", home_);
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    for (const auto& [name, value] : saved_env_) {
      if (value)
        SetEnv(name, *value);
      else
        UnsetEnv(name);
    }
  }

  // Writes the ini credentials file at its default place under HOME.
  std::string WriteCredentialsFile(const std::string& text) {
    std::filesystem::create_directories(home_ + "/.zentacloud");
    std::string path = DefaultCredentialsPath();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  std::string DefaultCredentialsPath() const { return home_ + "/.zentacloud/credentials"; }
  std::string MissingFileText() const {
    return "ERROR: Can not open fileopen " + DefaultCredentialsPath() + ": No such file or directory";
  }

  // Every factory fails with "<kind> not built", so a test replaces only
  // those it looks at.
  static p::ProviderFactories NoFactories() {
    auto fail = [](const char* kind) { return base::New(std::string(kind) + " not built"); };
    return p::ProviderFactories{
        [=](const p::InstanceRoleParams&) -> base::Result<p::ProviderPtr> { return fail("hvx_gkp_role"); },
        [=](const p::RoleArnParams&) -> base::Result<p::ProviderPtr> { return fail("gkp_role_arn"); },
        [=](const p::OIDCParams&) -> base::Result<p::ProviderPtr> { return fail("oidc_role_arn"); },
        [=](const p::URIParams&) -> base::Result<p::ProviderPtr> { return fail("credential_uri"); },
        [=]() -> base::Result<p::ProviderPtr> { return fail("cli_profile"); },
    };
  }

  std::string home_;

 private:
  std::map<std::string, std::optional<std::string>> saved_env_;
};

// Answers from a script, one entry per call; the last entry repeats.
class FakeProvider : public p::CredentialsProvider {
 public:
  explicit FakeProvider(std::string name) : name_(std::move(name)) {}

  FakeProvider& Then(base::Result<p::Credentials> answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  FakeProvider& ThenFail(const std::string& text) { return Then(base::New(text)); }
  FakeProvider& ThenKeys(const std::string& id, const std::string& provider_name = "") {
    return Then(p::Credentials{id, id + "-secret", "", provider_name});
  }

  base::Result<p::Credentials> GetCredentials() override {
    ++calls;
    base::Result<p::Credentials> answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }
  std::string GetProviderName() override { return name_; }

  int calls = 0;

 private:
  std::string name_;
  std::deque<base::Result<p::Credentials>> answers_;
};

}  // namespace providers_test
