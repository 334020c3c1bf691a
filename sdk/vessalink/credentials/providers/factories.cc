/*
 * Makes providers of five kinds, four from a parameter record and the CLI profile from nothing, by
 * passing the settings to each kind's builder. asProvider turns the builder's typed result into
 * the common pointer type, and BuiltinProviderFactories gathers the functions into one table. No
 * setting is checked here, so a builder's refusal is what the caller sees.
 */
#include "sdk/vessalink/credentials/providers/factories.h"

#include "sdk/vessalink/credentials/providers/cli_profile_provider.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"
#include "sdk/vessalink/credentials/providers/oidc_provider.h"
#include "sdk/vessalink/credentials/providers/role_arn_provider.h"
#include "sdk/vessalink/credentials/providers/uri_provider.h"

namespace vessalink::credentials::providers {

namespace {

// A result of a concrete pointer is a different type from a result of ProviderPtr, so the pointer
// is taken out and wrapped anew. The error has to leave first, since a failed result holds no
// pointer to move.
template <typename T>
base::Result<ProviderPtr> asProvider(base::Result<std::shared_ptr<T>> built) {
  if (!built.ok()) return built.error();
  return ProviderPtr(std::move(*built));
}

base::Result<ProviderPtr> buildInstanceRole(const InstanceRoleParams& p) {
  return asProvider(
      NewHVXGKPRoleCredentialsProviderBuilder().WithRoleName(p.role_name).WithDisableIMDSv1(p.disable_imds_v1).Build());
}

base::Result<ProviderPtr> buildRoleArn(const RoleArnParams& p) {
  return asProvider(NewGKPRoleARNCredentialsProviderBuilder()
                        .WithCredentialsProvider(p.previous)
                        .WithRoleArn(p.role_arn)
                        .WithRoleSessionName(p.role_session_name)
                        .WithPolicy(p.policy)
                        .WithDurationSeconds(p.duration_seconds)
                        .WithExternalId(p.external_id)
                        .WithStsEndpoint(p.sts_endpoint)
                        .WithHttpOptions(p.http)
                        .Build());
}

base::Result<ProviderPtr> buildOIDC(const OIDCParams& p) {
  return asProvider(NewOIDCCredentialsProviderBuilder()
                        .WithRoleArn(p.role_arn)
                        .WithOIDCTokenFilePath(p.oidc_token_file_path)
                        .WithOIDCProviderARN(p.oidc_provider_arn)
                        .WithRoleSessionName(p.role_session_name)
                        .WithPolicy(p.policy)
                        .WithDurationSeconds(p.duration_seconds)
                        .WithSTSEndpoint(p.sts_endpoint)
                        .WithHttpOptions(p.http)
                        .Build());
}

base::Result<ProviderPtr> buildCredentialsURI(const URIParams& p) {
  return asProvider(NewURLCredentialsProviderBuilder().WithUrl(p.url).WithHttpOptions(p.http).Build());
}

base::Result<ProviderPtr> buildCLIProfile() { return asProvider(NewCLIProfileCredentialsProviderBuilder().Build()); }

}  // namespace

const ProviderFactories& BuiltinProviderFactories() {
  // The order must follow the members of ProviderFactories, since they are filled by position. The
  // signatures differ, so swapping two entries does not compile. The table is built once, on first
  // use, and the reference stays valid until the program ends.
  static const ProviderFactories factories{buildInstanceRole, buildRoleArn, buildOIDC, buildCredentialsURI,
                                           buildCLIProfile};
  return factories;
}

}  // namespace vessalink::credentials::providers
