// All that a credential yields at once, with the name of the provider that
// produced it. Every field is optional; an absent one is left out of the text.
#pragma once

#include <optional>
#include <string>

namespace vessalink::credentials {

class CredentialModel {
 public:
  std::optional<std::string> AccessKeyId;
  std::optional<std::string> AccessKeySecret;
  std::optional<std::string> SecurityToken;
  std::optional<std::string> BearerToken;
  std::optional<std::string> Type;
  std::optional<std::string> ProviderName;

  CredentialModel& SetAccessKeyId(std::string v);
  CredentialModel& SetAccessKeySecret(std::string v);
  CredentialModel& SetSecurityToken(std::string v);
  CredentialModel& SetBearerToken(std::string v);
  CredentialModel& SetType(std::string v);
  CredentialModel& SetProviderName(std::string v);

  // JSON with a three-space indent, absent fields left out, for diagnostics.
  // The secret, the token and the bearer token are never part of it.
  std::string String() const;
  std::string GoString() const { return String(); }
};

}  // namespace vessalink::credentials
