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
  // Fails when ZENTA_CLOUD_HVX_METADATA_DISABLED is "true" (any case), and
  // for a role name that CheckRoleName refuses: the given one as "roleName",
  // that of ZENTA_CLOUD_HVX_METADATA as a source fault of its own.
  base::Result<std::shared_ptr<HVXGKPRoleCredentialsProvider>> Build();

 private:
  std::string roleName_;
  bool disableIMDSv1_ = false;
};

HVXGKPRoleCredentialsProviderBuilder NewHVXGKPRoleCredentialsProviderBuilder();

// Why `name` cannot be the role of the credentials request, naming where it
// came from (`origin`: the key, the variable or the service); null when it
// can, and for "" (no name: the service is asked). The name becomes one
// segment of the request's path, so it must be one: letters, digits and
// "-_.@+=,", and neither "." nor ".."; "r?x=1#f" would end the path, and
// "../../user-data" climb it.
base::Error CheckRoleName(const std::string& name, const std::string& origin);

}  // namespace vessalink::credentials::providers
