/*
 * Connects the credential front end to the concrete providers by registering functions that build
 * them from configuration parameters. WireProviderPackages has to run before those registrations
 * are needed. The role, OIDC, URI and instance role functions return a ProviderPtr, while the key
 * pair one returns a Credential through the RsaKeyPairCredential adapter. The lambdas capture
 * nothing, so what they build depends on their parameters and on the defaults of the builders they
 * call.
 */
#include "sdk/vessalink/credentials/wiring.h"

#include <memory>
#include <utility>

#include "sdk/vessalink/credentials/builders.h"
#include "sdk/vessalink/credentials/credential.h"
#include "sdk/vessalink/credentials/providers/cli_profile_provider.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"
#include "sdk/vessalink/credentials/providers/oidc_provider.h"
#include "sdk/vessalink/credentials/providers/role_arn_provider.h"
#include "sdk/vessalink/credentials/providers/uri_provider.h"
#include "sdk/vessalink/credentials/rsakey/rsakey.h"

namespace vessalink::credentials {

namespace {

// The key-pair credential keeps its own session, so it stands behind the
// Credential interface directly rather than behind a provider.
class RsaKeyPairCredential : public Credential {
 public:
  // Takes sole ownership. p must not be null, because the methods below use it without a check.
  explicit RsaKeyPairCredential(std::unique_ptr<rsakey::RsaKeyPairCredentialsProvider> p)
      : p_(std::move(p)) {}
  base::Result<std::string> GetAccessKeyId() override { return p_->GetAccessKeyId(); }
  base::Result<std::string> GetAccessKeySecret() override { return p_->GetAccessKeySecret(); }
  std::string GetBearerToken() override { return p_->GetBearerToken(); }
  base::Result<std::string> GetSecurityToken() override { return p_->GetSecurityToken(); }
  std::string GetType() override { return p_->GetType(); }
  // The key-pair code has a CredentialModel of its own, a different type from the one returned
  // here, so the fields are copied one by one. A field added to both must be added here too, or it
  // stays unset.
  base::Result<CredentialModel> GetCredential() override {
    auto got = p_->GetCredential();
    if (!got.ok()) return got.error();
    CredentialModel m;
    m.AccessKeyId = got->AccessKeyId;
    m.AccessKeySecret = got->AccessKeySecret;
    m.SecurityToken = got->SecurityToken;
    m.BearerToken = got->BearerToken;
    m.Type = got->Type;
    m.ProviderName = got->ProviderName;
    return m;
  }

 private:
  std::unique_ptr<rsakey::RsaKeyPairCredentialsProvider> p_;
};

// Turns a builder's result for a concrete provider type into one for the common pointer type. An
// error passes through unchanged, and the pointer is read only after that check.
template <typename T>
base::Result<providers::ProviderPtr> AsProvider(base::Result<std::shared_ptr<T>> built) {
  if (!built.ok()) return built.error();
  return providers::ProviderPtr(*built);
}

}  // namespace

// Only what the configuration set is handed on: an empty value leaves each
// builder to its own defaults and environment fallbacks.
void WireProviderPackages() {
  providers::RegisterRoleArnProvider();
  providers::RegisterCLIProfileProvider();
  providers::RegisterOIDCProvider();
  providers::RegisterCredentialsURIProvider();

  RegisterRoleArnConfigBuilder([](const RoleArnConfigParams& p) {
    auto b = providers::NewGKPRoleARNCredentialsProviderBuilder();
    // These two are handed on without a test, unlike the settings below. p.previous is the
    // provider given to the new one as its credentials provider.
    b.WithCredentialsProvider(p.previous).WithHttpOptions(p.http);
    if (!p.role_arn.empty()) b.WithRoleArn(p.role_arn);
    if (!p.role_session_name.empty()) b.WithRoleSessionName(p.role_session_name);
    if (!p.policy.empty()) b.WithPolicy(p.policy);
    // Zero stands for "not set" here, so the setter is skipped and the builder keeps its own
    // duration.
    if (p.duration_seconds != 0) b.WithDurationSeconds(p.duration_seconds);
    if (!p.external_id.empty()) b.WithExternalId(p.external_id);
    if (!p.sts_endpoint.empty()) b.WithStsEndpoint(p.sts_endpoint);
    return AsProvider(b.Build());
  });

  RegisterOIDCConfigBuilder([](const OIDCConfigParams& p) {
    auto b = providers::NewOIDCCredentialsProviderBuilder();
    b.WithHttpOptions(p.http);
    if (!p.role_arn.empty()) b.WithRoleArn(p.role_arn);
    if (!p.oidc_token_file_path.empty()) b.WithOIDCTokenFilePath(p.oidc_token_file_path);
    if (!p.oidc_provider_arn.empty()) b.WithOIDCProviderARN(p.oidc_provider_arn);
    if (!p.role_session_name.empty()) b.WithRoleSessionName(p.role_session_name);
    if (!p.policy.empty()) b.WithPolicy(p.policy);
    if (p.duration_seconds != 0) b.WithDurationSeconds(p.duration_seconds);
    if (!p.sts_endpoint.empty()) b.WithSTSEndpoint(p.sts_endpoint);
    return AsProvider(b.Build());
  });

  RegisterURIConfigBuilder([](const URIConfigParams& p) {
    // The URL needs no test for emptiness: Build treats an empty one as not given and turns to
    // ZENTA_CLOUD_CREDENTIALS_URI.
    return AsProvider(providers::NewURLCredentialsProviderBuilder().WithUrl(p.url).WithHttpOptions(p.http).Build());
  });

  providers::RegisterInstanceRoleProvider();
  RegisterInstanceRoleConfigBuilder(
      [](const InstanceRoleParams& p) -> base::Result<providers::ProviderPtr> {
        auto built = providers::NewHVXGKPRoleCredentialsProviderBuilder()
                         .WithRoleName(p.role_name)
                         .WithDisableIMDSv1(p.disable_imds_v1)
                         .Build();
        if (!built.ok()) return built.error();
        return providers::ProviderPtr(*built);
      });

  RegisterRsaKeyPairBuilder([](const RsaKeyPairParams& p) -> base::Result<std::shared_ptr<Credential>> {
    // Values are copied without checks; NewRsaKeyPairCredential refuses an empty key file or key
    // id, and the session length is checked only at the first fetch. If both Host and STSEndpoint
    // are set, Host is the one used.
    rsakey::RsaKeyPairConfig c;
    c.PublicKeyId = p.public_key_id;
    c.PrivateKeyFile = p.private_key_file;
    c.SessionExpiration = p.session_expiration;
    c.STSEndpoint = p.sts_endpoint;
    c.Host = p.host;
    c.Timeout = p.timeout_seconds;
    c.ConnectTimeout = p.connect_timeout_seconds;
    c.Proxy = p.proxy;
    auto made = rsakey::NewRsaKeyPairCredential(c);
    if (!made.ok()) return made.error();
    // The provider moves from its unique_ptr into the adapter, which is then shared as a plain
    // Credential.
    return std::shared_ptr<Credential>(std::make_shared<RsaKeyPairCredential>(std::move(*made)));
  });
}

}  // namespace vessalink::credentials
