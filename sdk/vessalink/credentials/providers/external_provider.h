// Credentials printed as JSON by a command that the user names in the CLI
// profile file. The keys are cached until they are near their expiry; keys
// without an expiry are fetched again on every call. Each fresh set goes to
// a write-back callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/internal/utils/cached.h"
#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

struct ExternalOptions {
  int64_t Timeout = 0;  // milliseconds; 0 or less: 60000
};

// Access key id, secret, security token, expiry (seconds since the epoch, 0
// for none).
using ExternalCredentialUpdateCallback =
    std::function<base::Error(const std::string&, const std::string&, const std::string&, int64_t)>;

class ExternalCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "external"; }

 private:
  friend class ExternalCredentialsProviderBuilder;
  ExternalCredentialsProvider() = default;
  // Runs the command once.
  base::Result<internal::utils::sessionCredentials> getCredentials();
  // Runs it with the session's lock held and writes the keys back.
  base::Result<internal::utils::Session> fetchSession();

  // Fixed when built.
  std::string processCommand;
  std::optional<ExternalOptions> options;
  ExternalCredentialUpdateCallback credentialUpdateCallback;
  // Keys without a known expiry are stale at once, so each call runs the
  // command again.
  internal::utils::Cached<internal::utils::Session> session{internal::utils::SessionIsStale};
};

class ExternalCredentialsProviderBuilder {
 public:
  ExternalCredentialsProviderBuilder& WithProcessCommand(std::string command);
  ExternalCredentialsProviderBuilder& WithCredentialUpdateCallback(ExternalCredentialUpdateCallback callback);
  // Only tests shorten the time limit.
  ExternalCredentialsProviderBuilder& WithOptions(ExternalOptions options);
  base::Result<std::shared_ptr<ExternalCredentialsProvider>> Build();

 private:
  std::string command_;
  ExternalCredentialUpdateCallback callback_;
  std::optional<ExternalOptions> options_;
};

ExternalCredentialsProviderBuilder NewExternalCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
