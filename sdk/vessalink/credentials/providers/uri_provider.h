// Credentials served as JSON by a URL, fetched with a plain GET and cached
// until they are near their expiry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class URLCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "credential_uri"; }

 private:
  friend class URLCredentialsProviderBuilder;
  URLCredentialsProvider() = default;
  base::Result<internal::utils::sessionCredentials> getCredentials();

  // Fixed when built.
  std::string url;
  // The variable the URL came from, for messages; "" when the caller gave it.
  std::string origin;
  std::optional<HttpOptions> httpOptions;
  internal::utils::Cached<internal::utils::Session> session{internal::utils::SessionIsStale};
};

class URLCredentialsProviderBuilder {
 public:
  URLCredentialsProviderBuilder& WithUrl(std::string url);
  URLCredentialsProviderBuilder& WithHttpOptions(HttpOptions options);
  // An empty URL takes ZENTA_CLOUD_CREDENTIALS_URI; still empty: "the url is empty".
  base::Result<std::shared_ptr<URLCredentialsProvider>> Build();

 private:
  std::string url_;
  std::optional<HttpOptions> options_;
};

URLCredentialsProviderBuilder NewURLCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
