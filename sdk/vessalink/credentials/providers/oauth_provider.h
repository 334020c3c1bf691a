// Credentials for a user signed in through a web sign-in: an OAuth access
// token, renewed with its refresh token when near its end, is exchanged for
// temporary keys. The renewed tokens reach the user's profile file only
// through the write-back callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

// Write-back after each fetch: refresh token, access token, access key id,
// access key secret, security token, the access token's expiry and the
// credentials' expiry (seconds since the epoch). An error only gives a
// warning; the credentials are returned all the same.
using OAuthTokenUpdateCallback =
    std::function<base::Error(const std::string& refreshToken, const std::string& accessToken,
                              const std::string& accessKeyId, const std::string& accessKeySecret,
                              const std::string& securityToken, int64_t accessTokenExpire, int64_t credentialsExpire)>;

// Seconds left at which the access token is renewed (inclusive).
inline constexpr int64_t kOAuthRenewSeconds = 1200;

class OAuthCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "oauth"; }

  // The tokens as they stand now (renewal changes them in memory).
  std::string RefreshToken() const;
  std::string AccessToken() const;
  int64_t AccessTokenExpire() const;

 private:
  friend class OAuthCredentialsProviderBuilder;
  OAuthCredentialsProvider() = default;
  base::Error tryRefreshOauthToken();
  base::Result<internal::utils::sessionCredentials> getCredentials();
  base::Result<internal::utils::Session> fetchSession();

  // Fixed when built.
  std::string clientId;
  std::string signInUrl;
  std::optional<HttpOptions> httpOptions;
  OAuthTokenUpdateCallback tokenUpdateCallback;
  // A renewal rewrites the tokens while it holds the session's lock, so they
  // are read under that lock too. A renewed token is kept even when the
  // exchange after it fails, since the old refresh token may be spent.
  std::string refreshToken;
  std::string accessToken;
  int64_t accessTokenExpire = 0;
  internal::utils::Cached<internal::utils::Session> session{internal::utils::SessionIsStale};
};

class OAuthCredentialsProviderBuilder {
 public:
  OAuthCredentialsProviderBuilder& WithClientId(std::string clientId);
  OAuthCredentialsProviderBuilder& WithSignInUrl(std::string signInUrl);
  OAuthCredentialsProviderBuilder& WithRefreshToken(std::string refreshToken);
  OAuthCredentialsProviderBuilder& WithAccessToken(std::string accessToken);
  OAuthCredentialsProviderBuilder& WithAccessTokenExpire(int64_t accessTokenExpire);
  OAuthCredentialsProviderBuilder& WithTokenUpdateCallback(OAuthTokenUpdateCallback callback);
  // "the ClientId is empty", else "the url for sign-in is empty".
  base::Result<std::shared_ptr<OAuthCredentialsProvider>> Build();

 private:
  std::shared_ptr<OAuthCredentialsProvider> p_{new OAuthCredentialsProvider()};
};

OAuthCredentialsProviderBuilder NewOAuthCredentialsProviderBuilder();

// The two OAuth sign-in sites, by upper-cased site type ("CN", "INTL").
struct OAuthSite {
  std::string SignInUrl;
  std::string ClientId;
};
// nullopt for any other site type (the caller reports
// "invalid site type, support CN or INTL").
std::optional<OAuthSite> OAuthSiteFor(const std::string& upperSiteType);

}  // namespace vessalink::credentials::providers
