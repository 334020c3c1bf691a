// Temporary credentials of the machine's GKP role, served by the instance
// metadata service of the VM. They are cached and fetched again shortly
// before they expire; the role name and the metadata token never are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/internal/utils/cached.h"
#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class HVXGKPRoleCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "hvx_gkp_role"; }

 private:
  friend class HVXGKPRoleCredentialsProviderBuilder;

  base::Result<std::string> getMetadataToken();
  base::Result<std::string> getRoleName();
  base::Result<internal::utils::sessionCredentials> getCredentials();

  // Fixed when built.
  std::string roleName;
  bool disableIMDSv1 = false;
  std::optional<HttpOptions> httpOptions;
  internal::utils::Cached<internal::utils::Session> session{internal::utils::SessionIsStale};
  // Whether the service answered any exchange of the fetch under way (set
  // under the session's lock).
  bool answered = false;
};

class HVXGKPRoleCredentialsProviderBuilder {
 public:
  HVXGKPRoleCredentialsProviderBuilder& WithRoleName(std::string name);
  HVXGKPRoleCredentialsProviderBuilder& WithDisableIMDSv1(bool flag);
  // Fails when ZENTA_CLOUD_HVX_METADATA_DISABLED is "true" (any case).
  base::Result<std::shared_ptr<HVXGKPRoleCredentialsProvider>> Build();

 private:
  std::string roleName_;
  bool disableIMDSv1_ = false;
};

HVXGKPRoleCredentialsProviderBuilder NewHVXGKPRoleCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
