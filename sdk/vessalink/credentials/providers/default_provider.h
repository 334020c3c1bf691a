// The default chain: environment, OIDC role, CLI profile, ini profile file,
// instance role, credentials URI. Membership is decided once, when the chain
// is built, from the environment alone; the first member that answers is
// remembered and from then on asked alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/vessalink/credentials/internal/utils/cached.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class DefaultCredentialsProvider : public CredentialsProvider {
 public:
  explicit DefaultCredentialsProvider(std::vector<ProviderPtr> chain) : chain_(std::move(chain)) {}
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "default"; }

 private:
  const std::vector<ProviderPtr> chain_;
  // Set by the first walk that finds an answer, then kept; a walk that finds
  // none remembers nothing, so the next call walks again.
  internal::utils::Cached<ProviderPtr> last_used_{internal::utils::NeverStale<ProviderPtr>};
};

// Builds the chain with the real providers; never fails.
std::shared_ptr<DefaultCredentialsProvider> NewDefaultCredentialsProvider();
// The same with the OIDC, CLI profile, instance-role and credentials-URI
// members made by `factories`.
std::shared_ptr<DefaultCredentialsProvider> NewDefaultCredentialsProvider(const ProviderFactories& factories);

}  // namespace vessalink::credentials::providers
