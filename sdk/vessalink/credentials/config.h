// What a caller asks for when it wants a credential. Every field is optional:
// a setter marks its field as set, also for an empty text or zero, and
// NewCredential reads an absent field as empty text, 0 or off.
#pragma once

#include <optional>
#include <string>

namespace vessalink::credentials {

class Config {
 public:
  std::optional<std::string> Type;
  std::optional<std::string> AccessKeyId;
  std::optional<std::string> AccessKeySecret;
  std::optional<std::string> SecurityToken;
  std::optional<std::string> BearerToken;
  std::optional<std::string> OIDCProviderArn;
  std::optional<std::string> OIDCTokenFilePath;
  std::optional<std::string> RoleArn;
  std::optional<std::string> RoleSessionName;
  std::optional<int> RoleSessionExpiration;  // seconds
  std::optional<std::string> Policy;
  std::optional<std::string> ExternalId;
  std::optional<std::string> STSEndpoint;
  std::optional<std::string> RoleName;
  std::optional<bool> EnableIMDSv2;
  std::optional<bool> DisableIMDSv1;
  std::optional<int> MetadataTokenDuration;
  std::optional<std::string> Url;
  std::optional<int> SessionExpiration;  // seconds
  std::optional<std::string> PublicKeyId;
  std::optional<std::string> PrivateKeyFile;
  std::optional<std::string> Host;
  std::optional<int> Timeout;  // ms; seconds for rsa_key_pair
  std::optional<int> ConnectTimeout;
  std::optional<std::string> Proxy;
  std::optional<double> InAdvanceScale;  // carried, never read

  Config& SetType(std::string v);
  Config& SetAccessKeyId(std::string v);
  Config& SetAccessKeySecret(std::string v);
  Config& SetSecurityToken(std::string v);
  Config& SetBearerToken(std::string v);
  Config& SetOIDCProviderArn(std::string v);
  Config& SetOIDCTokenFilePath(std::string v);
  Config& SetRoleArn(std::string v);
  Config& SetRoleSessionName(std::string v);
  Config& SetRoleSessionExpiration(int v);
  Config& SetPolicy(std::string v);
  Config& SetExternalId(std::string v);
  Config& SetSTSEndpoint(std::string v);
  Config& SetRoleName(std::string v);
  Config& SetEnableIMDSv2(bool v);
  Config& SetDisableIMDSv1(bool v);
  Config& SetMetadataTokenDuration(int v);
  // Sets Url; an empty argument stores ZENTA_CLOUD_CREDENTIALS_URI instead
  // (which may itself be empty).
  Config& SetURLCredential(std::string v);
  Config& SetSessionExpiration(int v);
  Config& SetPublicKeyId(std::string v);
  Config& SetPrivateKeyFile(std::string v);
  Config& SetHost(std::string v);
  Config& SetTimeout(int v);
  Config& SetConnectTimeout(int v);
  Config& SetProxy(std::string v);

  // JSON with a three-space indent, absent fields as null, for diagnostics.
  // The secret fields are never part of it.
  std::string String() const;
  std::string GoString() const { return String(); }
};

}  // namespace vessalink::credentials
