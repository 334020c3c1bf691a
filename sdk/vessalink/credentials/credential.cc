#include "sdk/vessalink/credentials/credential.h"
#include "sdk/vessalink/credentials/wiring.h"

#include <mutex>

#include "sdk/vessalink/credentials/builders.h"
#include "sdk/vessalink/credentials/providers/default_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"

namespace vessalink::credentials {

namespace {

std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }
int Number(const std::optional<int>& v) { return v.value_or(0); }

base::Error NotAvailable(const std::string& type) {
  return base::Errorf("the {} credential is not available: its provider is not registered", type);
}

providers::HttpOptions HttpOptionsOf(const Config& c) {
  providers::HttpOptions http;
  http.Proxy = Text(c.Proxy);
  http.ReadTimeout = Number(c.Timeout);
  http.ConnectTimeout = Number(c.ConnectTimeout);
  return http;
}

base::Result<providers::ProviderPtr> StaticAK(const Config& c) {
  auto built = providers::NewStaticAKCredentialsProviderBuilder()
                   .WithAccessKeyId(Text(c.AccessKeyId))
                   .WithAccessKeySecret(Text(c.AccessKeySecret))
                   .Build();
  if (!built.ok()) return built.error();
  return providers::ProviderPtr(*built);
}

base::Result<providers::ProviderPtr> StaticSTS(const Config& c) {
  auto built = providers::NewStaticSTSCredentialsProviderBuilder()
                   .WithAccessKeyId(Text(c.AccessKeyId))
                   .WithAccessKeySecret(Text(c.AccessKeySecret))
                   .WithSecurityToken(Text(c.SecurityToken))
                   .Build();
  if (!built.ok()) return built.error();
  return providers::ProviderPtr(*built);
}

base::Result<CredentialPtr> Wrapped(const std::string& type, base::Result<providers::ProviderPtr> p) {
  if (!p.ok()) return p.error();
  return FromCredentialsProvider(type, std::move(*p));
}

}  // namespace

base::Result<std::string> credentialsProviderWrap::GetAccessKeyId() {
  auto c = provider->GetCredentials();
  if (!c.ok()) return c.error();
  return c->AccessKeyId;
}

base::Result<std::string> credentialsProviderWrap::GetAccessKeySecret() {
  auto c = provider->GetCredentials();
  if (!c.ok()) return c.error();
  return c->AccessKeySecret;
}

base::Result<std::string> credentialsProviderWrap::GetSecurityToken() {
  auto c = provider->GetCredentials();
  if (!c.ok()) return c.error();
  return c->SecurityToken;
}

base::Result<CredentialModel> credentialsProviderWrap::GetCredential() {
  auto c = provider->GetCredentials();
  if (!c.ok()) return c.error();
  CredentialModel m;
  m.SetAccessKeyId(c->AccessKeyId)
      .SetAccessKeySecret(c->AccessKeySecret)
      .SetSecurityToken(c->SecurityToken)
      .SetType(typeName)
      .SetProviderName(c->ProviderName);
  return m;
}

base::Result<CredentialModel> BearerTokenCredential::GetCredential() {
  CredentialModel m;
  m.SetBearerToken(BearerToken).SetType("bearer").SetProviderName("bearer");
  return m;
}

CredentialPtr FromCredentialsProvider(std::string type_name, providers::ProviderPtr provider) {
  return std::make_shared<credentialsProviderWrap>(std::move(type_name), std::move(provider));
}

void RegisterBuiltinProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Registration happens here, and only here: a static initialiser in a
    // static library would be dropped by the linker.
    WireProviderPackages();
  });
}

CredentialPtr NewCredential() {
  RegisterBuiltinProviders();
  return FromCredentialsProvider("default", providers::NewDefaultCredentialsProvider());
}

base::Result<CredentialPtr> NewCredential(const Config& c) {
  RegisterBuiltinProviders();
  const std::string type = Text(c.Type);
  const CredentialBuilders builders = RegisteredCredentialBuilders();

  if (type == "access_key") return Wrapped(type, StaticAK(c));
  if (type == "sts") return Wrapped(type, StaticSTS(c));
  if (type == "bearer") {
    if (Text(c.BearerToken).empty()) return base::New("BearerToken cannot be empty");
    return CredentialPtr(std::make_shared<BearerTokenCredential>(*c.BearerToken));
  }
  if (type == "hvx_gkp_role") {
    if (!builders.instance_role) return NotAvailable(type);
    InstanceRoleParams params;
    params.role_name = Text(c.RoleName);
    params.disable_imds_v1 = c.DisableIMDSv1.value_or(false);
    return Wrapped(type, builders.instance_role(params));
  }
  if (type == "gkp_role_arn") {
    auto source = Text(c.SecurityToken).empty() ? StaticAK(c) : StaticSTS(c);
    if (!source.ok()) return source.error();
    if (!builders.role_arn) return NotAvailable(type);
    RoleArnConfigParams params;
    params.previous = std::move(*source);
    params.role_arn = Text(c.RoleArn);
    params.role_session_name = Text(c.RoleSessionName);
    params.policy = Text(c.Policy);
    params.duration_seconds = Number(c.RoleSessionExpiration);
    params.external_id = Text(c.ExternalId);
    params.sts_endpoint = Text(c.STSEndpoint);
    params.http = HttpOptionsOf(c);
    return Wrapped(type, builders.role_arn(params));
  }
  if (type == "rsa_key_pair") {
    if (!builders.rsa_key_pair) return NotAvailable(type);
    RsaKeyPairParams params;
    params.public_key_id = Text(c.PublicKeyId);
    params.private_key_file = Text(c.PrivateKeyFile);
    params.session_expiration = Number(c.SessionExpiration);
    params.sts_endpoint = Text(c.STSEndpoint);
    params.host = Text(c.Host);
    params.timeout_seconds = Number(c.Timeout);
    params.connect_timeout_seconds = Number(c.ConnectTimeout);
    params.proxy = Text(c.Proxy);
    return builders.rsa_key_pair(params);
  }
  if (type == "oidc_role_arn") {
    if (!builders.oidc) return NotAvailable(type);
    OIDCConfigParams params;
    params.role_arn = Text(c.RoleArn);
    params.oidc_token_file_path = Text(c.OIDCTokenFilePath);
    params.oidc_provider_arn = Text(c.OIDCProviderArn);
    params.duration_seconds = Number(c.RoleSessionExpiration);
    params.policy = Text(c.Policy);
    params.role_session_name = Text(c.RoleSessionName);
    params.sts_endpoint = Text(c.STSEndpoint);
    params.http = HttpOptionsOf(c);
    return Wrapped(type, builders.oidc(params));
  }
  if (type == "credentials_uri") {
    if (!builders.credentials_uri) return NotAvailable(type);
    URIConfigParams params;
    params.url = Text(c.Url);
    params.http = HttpOptionsOf(c);
    return Wrapped(type, builders.credentials_uri(params));
  }
  return base::New(
      "invalid type option, support: access_key, sts, bearer, hvx_gkp_role, gkp_role_arn, "
      "rsa_key_pair, oidc_role_arn, credentials_uri");
}

}  // namespace vessalink::credentials
