// Temporary keys of a role, assumed with the keys of another provider
// ("gkp_role_arn"). The call is signed with the previous provider's secret;
// the previous provider is asked only when the cached session is stale.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class GKPRoleARNCredentialsProviderBuilder;

class GKPRoleARNCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "gkp_role_arn"; }

  // Fixed at build time; for tests and traces.
  const std::string& sts_endpoint() const { return stsEndpoint_; }
  const std::string& role_session_name() const { return roleSessionName_; }
  int duration_seconds() const { return durationSeconds_; }

 private:
  friend class GKPRoleARNCredentialsProviderBuilder;
  base::Result<internal::utils::sessionCredentials> getCredentials(const Credentials& previous);

  // A session with the name of the provider whose keys signed for it.
  struct RoleSession {
    internal::utils::Session session;
    std::string previousProviderName;
  };
  static bool stale(const RoleSession& s) { return internal::utils::SessionIsStale(s.session); }

  ProviderPtr credentialsProvider_;
  std::string roleArn_;
  std::string roleSessionName_;
  int durationSeconds_ = 0;
  std::string policy_;
  std::string externalId_;
  std::string stsRegionId_;
  bool enableVpc_ = false;
  std::string stsEndpoint_;
  std::optional<HttpOptions> httpOptions_;
  internal::utils::Cached<RoleSession> session_{stale};
};

class GKPRoleARNCredentialsProviderBuilder {
 public:
  GKPRoleARNCredentialsProviderBuilder& WithCredentialsProvider(ProviderPtr provider);
  GKPRoleARNCredentialsProviderBuilder& WithRoleArn(std::string role_arn);
  GKPRoleARNCredentialsProviderBuilder& WithRoleSessionName(std::string name);
  GKPRoleARNCredentialsProviderBuilder& WithDurationSeconds(int seconds);
  GKPRoleARNCredentialsProviderBuilder& WithPolicy(std::string policy);
  GKPRoleARNCredentialsProviderBuilder& WithExternalId(std::string external_id);
  GKPRoleARNCredentialsProviderBuilder& WithStsRegionId(std::string region);
  GKPRoleARNCredentialsProviderBuilder& WithEnableVpc(bool enable);
  GKPRoleARNCredentialsProviderBuilder& WithStsEndpoint(std::string host);
  GKPRoleARNCredentialsProviderBuilder& WithHttpOptions(HttpOptions options);
  // Checks in this order: previous provider, role ARN (ZENTA_CLOUD_ROLE_ARN),
  // session name (ZENTA_CLOUD_ROLE_SESSION_NAME, else "vessalink-<µs>"),
  // duration (0 is 3600, at least 900), then the endpoint.
  base::Result<std::shared_ptr<GKPRoleARNCredentialsProvider>> Build();

 private:
  std::shared_ptr<GKPRoleARNCredentialsProvider> p_ = std::make_shared<GKPRoleARNCredentialsProvider>();
};

GKPRoleARNCredentialsProviderBuilder NewGKPRoleARNCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
