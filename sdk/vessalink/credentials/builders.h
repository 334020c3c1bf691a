// Builders of the credential kinds that NewCredential reaches but that live
// above this package's core (instance role, role ARN, OIDC role, credentials
// URI, RSA key pair). Unlike the chain's slots in providers/registry.h these
// take their settings from a credential Config. Each is installed once, from
// RegisterBuiltinProviders(); an empty slot makes NewCredential fail with a
// "not available" error for that type.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials {

class Credential;

struct InstanceRoleParams {
  std::string role_name;  // empty: the metadata service names the role
  bool disable_imds_v1 = false;
};

struct RoleArnConfigParams {
  providers::ProviderPtr previous;  // the source keys
  std::string role_arn;
  std::string role_session_name;
  std::string policy;
  int duration_seconds = 0;  // 0: the provider's default
  std::string external_id;
  std::string sts_endpoint;
  providers::HttpOptions http;
};

struct OIDCConfigParams {
  std::string role_arn;
  std::string oidc_token_file_path;
  std::string oidc_provider_arn;
  int duration_seconds = 0;  // 0: the provider's default
  std::string policy;
  std::string role_session_name;
  std::string sts_endpoint;
  providers::HttpOptions http;
};

struct URIConfigParams {
  std::string url;
  providers::HttpOptions http;
};

struct RsaKeyPairParams {
  std::string public_key_id;
  std::string private_key_file;
  int session_expiration = 0;  // seconds
  std::string sts_endpoint;
  std::string host;
  int timeout_seconds = 0;
  int connect_timeout_seconds = 0;
  std::string proxy;
};

using InstanceRoleConfigBuilder =
    std::function<base::Result<providers::ProviderPtr>(const InstanceRoleParams&)>;
using RoleArnConfigBuilder = std::function<base::Result<providers::ProviderPtr>(const RoleArnConfigParams&)>;
using OIDCConfigBuilder = std::function<base::Result<providers::ProviderPtr>(const OIDCConfigParams&)>;
using URIConfigBuilder = std::function<base::Result<providers::ProviderPtr>(const URIConfigParams&)>;
// The key-pair credential holds its keys itself, so its builder yields a
// Credential rather than a provider.
using RsaKeyPairBuilder = std::function<base::Result<std::shared_ptr<Credential>>(const RsaKeyPairParams&)>;

struct CredentialBuilders {
  InstanceRoleConfigBuilder instance_role;  // "hvx_gkp_role"
  RoleArnConfigBuilder role_arn;            // "gkp_role_arn"
  OIDCConfigBuilder oidc;                   // "oidc_role_arn"
  URIConfigBuilder credentials_uri;         // "credentials_uri"
  RsaKeyPairBuilder rsa_key_pair;           // "rsa_key_pair"
};

// Each fills one slot and returns what it held before, so a test can put the
// old builder back. An empty function clears the slot.
InstanceRoleConfigBuilder RegisterInstanceRoleConfigBuilder(InstanceRoleConfigBuilder builder);
RoleArnConfigBuilder RegisterRoleArnConfigBuilder(RoleArnConfigBuilder builder);
OIDCConfigBuilder RegisterOIDCConfigBuilder(OIDCConfigBuilder builder);
URIConfigBuilder RegisterURIConfigBuilder(URIConfigBuilder builder);
RsaKeyPairBuilder RegisterRsaKeyPairBuilder(RsaKeyPairBuilder builder);

// A copy of the slots as they are now.
CredentialBuilders RegisteredCredentialBuilders();

}  // namespace vessalink::credentials
