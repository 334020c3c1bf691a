// The one place where the providers that others build by kind are made from
// plain settings: the default chain's members, the ini file's instance-role
// and role-ARN sections, and the front end's provider-backed types. Every
// builder lives in this package, so each factory calls its builder directly;
// a caller takes the factories as a value, which is how a test hands it fakes.
#pragma once

#include <functional>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

// In every record an empty text or a 0 is "not given": the builder then
// takes its own default or its environment variable.
struct InstanceRoleParams {
  std::string role_name;  // empty: the metadata service names the role
  bool disable_imds_v1 = false;
};

// What the two ways of assuming a role through STS share.
struct AssumeRoleParams {
  std::string role_arn;
  std::string role_session_name;
  std::string policy;
  int duration_seconds = 0;
  std::string sts_endpoint;
  HttpOptions http;
};

struct RoleArnParams : AssumeRoleParams {
  ProviderPtr previous;  // the source keys
  std::string external_id;
};

struct OIDCParams : AssumeRoleParams {
  std::string oidc_token_file_path;
  std::string oidc_provider_arn;
};

struct URIParams {
  std::string url;
  HttpOptions http;
};

struct ProviderFactories {
  std::function<base::Result<ProviderPtr>(const InstanceRoleParams&)> instance_role;  // "hvx_gkp_role"
  std::function<base::Result<ProviderPtr>(const RoleArnParams&)> role_arn;            // "gkp_role_arn"
  std::function<base::Result<ProviderPtr>(const OIDCParams&)> oidc;                   // "oidc_role_arn"
  std::function<base::Result<ProviderPtr>(const URIParams&)> credentials_uri;         // "credential_uri"
  std::function<base::Result<ProviderPtr>()> cli_profile;                             // "cli_profile"
};

// The real builders; a builder's error comes back unchanged.
const ProviderFactories& BuiltinProviderFactories();

}  // namespace vessalink::credentials::providers
