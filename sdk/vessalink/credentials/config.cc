/*
 * Gathers a caller's wishes for a credential and renders them as JSON for diagnostics. Each setter
 * takes its text by value, moves it into the matching optional and returns the same Config, so
 * calls can be chained and a later call for a field replaces the earlier one. No setter checks its
 * value or looks at another field, so their order doesn't matter. String turns the fields into a
 * JSON object through opt, which keeps unset apart from empty.
 */
#include "sdk/vessalink/credentials/config.h"

#include "platform/json/json.h"
#include "platform/json/value.h"
#include "platform/sys/sys.h"

namespace vessalink::credentials {

namespace {

// Tests presence, not the value: an optional holding 0, false or an empty text is written as that
// value, and only an absent one becomes the default json::Value.
template <typename T>
json::Value opt(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

}  // namespace

Config& Config::SetType(std::string v) {
  Type = std::move(v);
  return *this;
}
Config& Config::SetAccessKeyId(std::string v) {
  AccessKeyId = std::move(v);
  return *this;
}
Config& Config::SetAccessKeySecret(std::string v) {
  AccessKeySecret = std::move(v);
  return *this;
}
Config& Config::SetSecurityToken(std::string v) {
  SecurityToken = std::move(v);
  return *this;
}
Config& Config::SetBearerToken(std::string v) {
  BearerToken = std::move(v);
  return *this;
}
Config& Config::SetOIDCProviderArn(std::string v) {
  OIDCProviderArn = std::move(v);
  return *this;
}
Config& Config::SetOIDCTokenFilePath(std::string v) {
  OIDCTokenFilePath = std::move(v);
  return *this;
}
Config& Config::SetRoleArn(std::string v) {
  RoleArn = std::move(v);
  return *this;
}
Config& Config::SetRoleSessionName(std::string v) {
  RoleSessionName = std::move(v);
  return *this;
}
Config& Config::SetRoleSessionExpiration(int v) {
  RoleSessionExpiration = v;
  return *this;
}
Config& Config::SetPolicy(std::string v) {
  Policy = std::move(v);
  return *this;
}
Config& Config::SetExternalId(std::string v) {
  ExternalId = std::move(v);
  return *this;
}
Config& Config::SetSTSEndpoint(std::string v) {
  STSEndpoint = std::move(v);
  return *this;
}
Config& Config::SetRoleName(std::string v) {
  RoleName = std::move(v);
  return *this;
}
Config& Config::SetEnableIMDSv2(bool v) {
  EnableIMDSv2 = v;
  return *this;
}
Config& Config::SetDisableIMDSv1(bool v) {
  DisableIMDSv1 = v;
  return *this;
}
Config& Config::SetMetadataTokenDuration(int v) {
  MetadataTokenDuration = v;
  return *this;
}
// The environment is read here, once, when the setter is called with an empty text; a later change
// of the variable doesn't reach this Config. Either way Url ends up set, while a Config on which
// this was never called keeps it absent.
Config& Config::SetURLCredential(std::string v) {
  Url = v.empty() ? sys::Getenv("ZENTA_CLOUD_CREDENTIALS_URI") : std::move(v);
  return *this;
}
Config& Config::SetSessionExpiration(int v) {
  SessionExpiration = v;
  return *this;
}
Config& Config::SetPublicKeyId(std::string v) {
  PublicKeyId = std::move(v);
  return *this;
}
Config& Config::SetPrivateKeyFile(std::string v) {
  PrivateKeyFile = std::move(v);
  return *this;
}
Config& Config::SetHost(std::string v) {
  Host = std::move(v);
  return *this;
}
Config& Config::SetTimeout(int v) {
  Timeout = v;
  return *this;
}
Config& Config::SetConnectTimeout(int v) {
  ConnectTimeout = v;
  return *this;
}
Config& Config::SetProxy(std::string v) {
  Proxy = std::move(v);
  return *this;
}

// AccessKeySecret, SecurityToken and BearerToken are left out on purpose of the contract in the
// header; a new field that holds a secret must stay out of this list too. The "oidc_token" entry
// holds the path of the token file, not the token.
std::string Config::String() const {
  // The list is written by hand, so a field added to Config shows up here only once it gets its
  // own line.
  json::Value v = json::Object({
      {"type", opt(Type)},
      {"access_key_id", opt(AccessKeyId)},
      {"oidc_provider_arn", opt(OIDCProviderArn)},
      {"oidc_token", opt(OIDCTokenFilePath)},
      {"role_arn", opt(RoleArn)},
      {"role_session_name", opt(RoleSessionName)},
      {"role_session_expiration", opt(RoleSessionExpiration)},
      {"policy", opt(Policy)},
      {"external_id", opt(ExternalId)},
      {"sts_endpoint", opt(STSEndpoint)},
      {"role_name", opt(RoleName)},
      {"enable_imds_v2", opt(EnableIMDSv2)},
      {"disable_imds_v1", opt(DisableIMDSv1)},
      {"metadata_token_duration", opt(MetadataTokenDuration)},
      {"url", opt(Url)},
      {"session_expiration", opt(SessionExpiration)},
      {"public_key_id", opt(PublicKeyId)},
      {"private_key_file", opt(PrivateKeyFile)},
      {"host", opt(Host)},
      {"timeout", opt(Timeout)},
      {"connect_timeout", opt(ConnectTimeout)},
      {"proxy", opt(Proxy)},
      {"inAdvanceScale", opt(InAdvanceScale)},
  });
  json::WriteOptions options;
  options.indent = 3;
  return json::Write(v, options);
}

}  // namespace vessalink::credentials
