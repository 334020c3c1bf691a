// The one door through which the rest of the system obtains cloud
// credentials: describe the wish in a Config, call NewCredential, and ask
// the Credential for keys whenever a request is signed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/config.h"
#include "sdk/vessalink/credentials/model.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials {

namespace rsakey {
struct RsaKeyPairConfig;  // rsakey/rsakey.h
}  // namespace rsakey

class Credential {
 public:
  virtual ~Credential() = default;
  virtual base::Result<std::string> GetAccessKeyId() = 0;
  virtual base::Result<std::string> GetAccessKeySecret() = 0;
  // Empty for kinds without one.
  virtual std::string GetBearerToken() = 0;
  virtual base::Result<CredentialModel> GetCredential() = 0;
  // Empty for long-term keys.
  virtual base::Result<std::string> GetSecurityToken() = 0;
  virtual std::string GetType() = 0;
};

using CredentialPtr = std::shared_ptr<Credential>;

// A provider behind the Credential interface. It keeps no copy of any key:
// every call asks the provider afresh, and the provider's errors pass
// through unchanged.
class credentialsProviderWrap : public Credential {
 public:
  credentialsProviderWrap(std::string type_name, providers::ProviderPtr wrapped)
      : typeName(std::move(type_name)), provider(std::move(wrapped)) {}
  base::Result<std::string> GetAccessKeyId() override;
  base::Result<std::string> GetAccessKeySecret() override;
  std::string GetBearerToken() override { return ""; }
  base::Result<CredentialModel> GetCredential() override;
  base::Result<std::string> GetSecurityToken() override;
  std::string GetType() override { return typeName; }

 private:
  std::string typeName;
  providers::ProviderPtr provider;
};

class BearerTokenCredential : public Credential {
 public:
  explicit BearerTokenCredential(std::string token) : BearerToken(std::move(token)) {}
  base::Result<std::string> GetAccessKeyId() override { return std::string(); }
  base::Result<std::string> GetAccessKeySecret() override { return std::string(); }
  std::string GetBearerToken() override { return BearerToken; }
  base::Result<CredentialModel> GetCredential() override;
  base::Result<std::string> GetSecurityToken() override { return std::string(); }
  std::string GetType() override { return "bearer"; }

 private:
  std::string BearerToken;
};

CredentialPtr FromCredentialsProvider(std::string type_name, providers::ProviderPtr provider);

// What NewCredential builds the kinds that call a service with: the
// providers' factories, and the key-pair credential's own (it holds its
// session itself, so it yields a Credential rather than a provider).
struct CredentialFactories {
  providers::ProviderFactories providers;
  std::function<base::Result<CredentialPtr>(const rsakey::RsaKeyPairConfig&)> rsa_key_pair;
};

// The real builders.
const CredentialFactories& BuiltinCredentialFactories();

// The default provider chain under the type name "default". Never fails; a
// chain that finds nothing fails when asked for keys.
CredentialPtr NewCredential();
// The credential the config describes, by its exact Type, or an error (a
// provider builder's error unchanged).
base::Result<CredentialPtr> NewCredential(const Config& config);
// The same, built with `factories` (a test's fakes in some of them).
base::Result<CredentialPtr> NewCredential(const Config& config, const CredentialFactories& factories);

}  // namespace vessalink::credentials
