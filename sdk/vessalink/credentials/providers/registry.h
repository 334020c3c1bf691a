// Builders of the providers that the default chain and the ini profile file
// reach but that live above this package (instance role, role ARN, OIDC,
// credentials URI, CLI profile). Whoever links them registers them once at
// start-up, before the first chain is built; an empty slot behaves as a
// builder that fails, so the member is left out.
#pragma once

#include <functional>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

// A builder that takes all its settings from the environment.
using EnvProviderBuilder = std::function<base::Result<ProviderPtr>()>;
// The instance-role builder; an empty role name leaves the role to the
// metadata service.
using InstanceRoleProviderBuilder = std::function<base::Result<ProviderPtr>(const std::string& role_name)>;

struct RoleArnParams {
  ProviderPtr previous;  // the source keys
  std::string role_arn;
  std::string role_session_name;
  std::string policy;  // empty for none
  int duration_seconds = 3600;
};
using RoleArnProviderBuilder = std::function<base::Result<ProviderPtr>(const RoleArnParams& params)>;

struct ProviderBuilders {
  EnvProviderBuilder oidc;                    // "oidc_role_arn"
  EnvProviderBuilder cli_profile;             // "cli_profile"
  InstanceRoleProviderBuilder instance_role;  // "hvx_gkp_role"
  EnvProviderBuilder credentials_uri;         // "credential_uri"
  RoleArnProviderBuilder role_arn;            // "gkp_role_arn"
};

// Each fills one slot and returns what it held before, so a test can put the
// old builder back. An empty function clears the slot.
EnvProviderBuilder RegisterOIDCProviderBuilder(EnvProviderBuilder builder);
EnvProviderBuilder RegisterCLIProfileProviderBuilder(EnvProviderBuilder builder);
InstanceRoleProviderBuilder RegisterInstanceRoleProviderBuilder(InstanceRoleProviderBuilder builder);
EnvProviderBuilder RegisterCredentialsURIProviderBuilder(EnvProviderBuilder builder);
RoleArnProviderBuilder RegisterRoleArnProviderBuilder(RoleArnProviderBuilder builder);

// A copy of the slots as they are now.
ProviderBuilders RegisteredProviderBuilders();

}  // namespace vessalink::credentials::providers
