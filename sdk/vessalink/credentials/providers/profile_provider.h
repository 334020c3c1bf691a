// Keys from one section of the ini credentials file
// (ZENTA_CLOUD_CREDENTIALS_FILE, else ~/.zentacloud/credentials). The section
// is resolved on the first call that succeeds and never read again; a failed
// resolution keeps nothing, so the next call reads the file afresh.
#pragma once

#include <memory>
#include <string>

#include "sdk/vessalink/credentials/internal/utils/cached.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class ProfileCredentialsProvider : public CredentialsProvider {
 public:
  // `factories` build the instance-role and role-ARN sections' providers.
  explicit ProfileCredentialsProvider(std::string profile_name,
                                      ProviderFactories factories = BuiltinProviderFactories())
      : profile_name_(std::move(profile_name)), factories_(std::move(factories)) {}
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "profile"; }
  const std::string& ProfileName() const { return profile_name_; }

 private:
  base::Result<ProviderPtr> Resolve();

  const std::string profile_name_;
  const ProviderFactories factories_;
  internal::utils::Cached<ProviderPtr> inner_{internal::utils::NeverStale<ProviderPtr>};
  // Set with the inner provider, before it is kept: the file and the
  // section it was resolved from, for the inner provider's failures.
  std::string path_;
  std::string where_;
};

class ProfileCredentialsProviderBuilder {
 public:
  ProfileCredentialsProviderBuilder& WithProfileName(std::string name);
  // The section is the name given, else ZENTA_CLOUD_PROFILE, else "default".
  // Never fails; nothing is read until the first call.
  std::shared_ptr<ProfileCredentialsProvider> Build();

 private:
  std::string profile_name_;
};

ProfileCredentialsProviderBuilder NewProfileCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
