// Credentials of one account for a user signed in to the single sign-on
// service: its access token is exchanged for that account's keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class SkyPassCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "sky_pass"; }

 private:
  friend class SkyPassCredentialsProviderBuilder;
  SkyPassCredentialsProvider() = default;
  base::Result<internal::utils::sessionCredentials> getCredentials();

  // Fixed when built.
  std::string signInUrl;
  std::string accountId;
  std::string accessConfig;
  std::string accessToken;
  int64_t accessTokenExpire = 0;
  std::optional<HttpOptions> httpOptions;
  internal::utils::Cached<internal::utils::Session> session{internal::utils::SessionIsStale};
};

class SkyPassCredentialsProviderBuilder {
 public:
  SkyPassCredentialsProviderBuilder& WithSignInUrl(std::string signInUrl);
  SkyPassCredentialsProviderBuilder& WithAccountId(std::string accountId);
  SkyPassCredentialsProviderBuilder& WithAccessConfig(std::string accessConfig);
  SkyPassCredentialsProviderBuilder& WithAccessToken(std::string accessToken);
  SkyPassCredentialsProviderBuilder& WithAccessTokenExpire(int64_t accessTokenExpire);
  // The token's expiry is checked first, then the URL, account and access
  // configuration.
  base::Result<std::shared_ptr<SkyPassCredentialsProvider>> Build();

 private:
  std::shared_ptr<SkyPassCredentialsProvider> p_{new SkyPassCredentialsProvider()};
};

SkyPassCredentialsProviderBuilder NewSkyPassCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
