// Temporary keys of a role, assumed with an OIDC token read from a file
// ("oidc_role_arn"). The call carries no signature; the token file is read
// again at every fetch, so a token rotated on disk is used at the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

// The most an OIDC token file may hold: a signed token is a few KiB, so more
// than this is no token and is never posted.
inline constexpr size_t kMaxOIDCTokenFileBytes = size_t{256} << 10;

class OIDCCredentialsProviderBuilder;

class OIDCCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "oidc_role_arn"; }

  const std::string& sts_endpoint() const { return stsEndpoint_; }
  const std::string& role_session_name() const { return roleSessionName_; }
  int duration_seconds() const { return durationSeconds_; }

 private:
  friend class OIDCCredentialsProviderBuilder;
  base::Result<internal::utils::sessionCredentials> getCredentials();

  std::string oidcProviderARN_;
  std::string oidcTokenFilePath_;
  // Whether the token file came from ZENTA_CLOUD_OIDC_TOKEN_FILE, so that a
  // failure's hint names the variables rather than a profile's keys.
  bool fromEnvironment_ = false;
  std::string roleArn_;
  std::string roleSessionName_;
  int durationSeconds_ = 0;
  std::string policy_;
  std::string stsRegionId_;
  bool enableVpc_ = false;
  std::string stsEndpoint_;
  std::optional<HttpOptions> httpOptions_;
  internal::utils::Cached<internal::utils::Session> session_{internal::utils::SessionIsStale};
};

class OIDCCredentialsProviderBuilder {
 public:
  OIDCCredentialsProviderBuilder& WithOIDCProviderARN(std::string arn);
  OIDCCredentialsProviderBuilder& WithOIDCTokenFilePath(std::string path);
  OIDCCredentialsProviderBuilder& WithRoleArn(std::string role_arn);
  OIDCCredentialsProviderBuilder& WithRoleSessionName(std::string name);
  OIDCCredentialsProviderBuilder& WithDurationSeconds(int seconds);
  OIDCCredentialsProviderBuilder& WithPolicy(std::string policy);
  OIDCCredentialsProviderBuilder& WithStsRegionId(std::string region);
  OIDCCredentialsProviderBuilder& WithEnableVpc(bool enable);
  OIDCCredentialsProviderBuilder& WithSTSEndpoint(std::string host);
  OIDCCredentialsProviderBuilder& WithHttpOptions(HttpOptions options);
  // Checks in this order: session name ("vessalink-<µs>", no variable),
  // token file (ZENTA_CLOUD_OIDC_TOKEN_FILE), provider ARN
  // (ZENTA_CLOUD_OIDC_PROVIDER_ARN), role ARN (ZENTA_CLOUD_ROLE_ARN), then
  // the duration (0 is 3600, at least 900); the endpoint is filled before a
  // duration failure is reported.
  base::Result<std::shared_ptr<OIDCCredentialsProvider>> Build();

 private:
  std::shared_ptr<OIDCCredentialsProvider> p_ = std::make_shared<OIDCCredentialsProvider>();
};

OIDCCredentialsProviderBuilder NewOIDCCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
