// The default chain: environment, OIDC role, CLI profile, ini profile file,
// instance role, credentials URI. Membership is decided once, when the chain
// is built, from the environment alone; the first member that answers is
// remembered and from then on asked alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class DefaultCredentialsProvider : public CredentialsProvider {
 public:
  explicit DefaultCredentialsProvider(std::vector<ProviderPtr> chain) : chain_(std::move(chain)) {}
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "default"; }

 private:
  std::vector<ProviderPtr> chain_;
  ProviderPtr last_used_;
};

// Builds the chain from the registered builders (registry.h); never fails.
std::shared_ptr<DefaultCredentialsProvider> NewDefaultCredentialsProvider();

}  // namespace vessalink::credentials::providers
