/*
 * Turns a Config into a Credential by its type name. NewCredential flattens the optional fields
 * into the parameters of one kind, has a static builder or a factory make a provider, and wraps
 * that provider so that each key request goes through to it. Bearer tokens and RSA key pairs have
 * Credential classes of their own and skip that wrapping. Builder errors come back before a
 * credential exists, while a provider's errors in fetching keys surface later, from the getters.
 */
#include "sdk/vessalink/credentials/credential.h"

#include <utility>

#include "sdk/vessalink/credentials/providers/default_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"
#include "sdk/vessalink/credentials/rsakey/rsakey.h"

namespace vessalink::credentials {

namespace {

// Absent and empty become the same here, so code after this point can't tell whether the caller
// set the field.
std::string text(const std::optional<std::string>& v) { return v.value_or(""); }
int number(const std::optional<int>& v) { return v.value_or(0); }

// Timeout becomes the read limit. An unset limit arrives as 0 and an unset proxy as empty text.
providers::HttpOptions httpOptionsOf(const Config& c) {
  providers::HttpOptions http;
  http.Proxy = text(c.Proxy);
  http.ReadTimeout = number(c.Timeout);
  http.ConnectTimeout = number(c.ConnectTimeout);
  return http;
}

// Serves the "access_key" kind and also gives "gkp_role_arn" its source keys when the config has
// no security token.
base::Result<providers::ProviderPtr> staticAK(const Config& c) {
  auto built = providers::NewStaticAKCredentialsProviderBuilder()
                   .WithAccessKeyId(text(c.AccessKeyId))
                   .WithAccessKeySecret(text(c.AccessKeySecret))
                   .Build();
  if (!built.ok()) return built.error();
  return providers::ProviderPtr(*built);
}

base::Result<providers::ProviderPtr> staticSTS(const Config& c) {
  auto built = providers::NewStaticSTSCredentialsProviderBuilder()
                   .WithAccessKeyId(text(c.AccessKeyId))
                   .WithAccessKeySecret(text(c.AccessKeySecret))
                   .WithSecurityToken(text(c.SecurityToken))
                   .Build();
  if (!built.ok()) return built.error();
  return providers::ProviderPtr(*built);
}

// Takes a builder's result as it comes: an error passes through, and a provider is moved into a
// wrapper that reports `type` from GetType.
base::Result<CredentialPtr> wrapped(const std::string& type, base::Result<providers::ProviderPtr> p) {
  if (!p.ok()) return p.error();
  return FromCredentialsProvider(type, std::move(*p));
}

// The key-pair credential keeps its own session, so it stands behind the
// Credential interface directly rather than behind a provider.
class RsaKeyPairCredential : public Credential {
 public:
  // Takes sole ownership of the provider; every getter below forwards to it, so it must not be
  // null.
  explicit RsaKeyPairCredential(std::unique_ptr<rsakey::RsaKeyPairCredentialsProvider> p) : p_(std::move(p)) {}
  base::Result<std::string> GetAccessKeyId() override { return p_->GetAccessKeyId(); }
  base::Result<std::string> GetAccessKeySecret() override { return p_->GetAccessKeySecret(); }
  std::string GetBearerToken() override { return p_->GetBearerToken(); }
  base::Result<std::string> GetSecurityToken() override { return p_->GetSecurityToken(); }
  std::string GetType() override { return p_->GetType(); }
  // rsakey has a CredentialModel of its own, so the result is copied field by field; a field added
  // to both models has to be added here as well.
  base::Result<CredentialModel> GetCredential() override {
    ASSIGN_OR_RETURN(rsakey::CredentialModel got, p_->GetCredential());
    CredentialModel m;
    m.AccessKeyId = got.AccessKeyId;
    m.AccessKeySecret = got.AccessKeySecret;
    m.SecurityToken = got.SecurityToken;
    m.BearerToken = got.BearerToken;
    m.Type = got.Type;
    m.ProviderName = got.ProviderName;
    return m;
  }

 private:
  std::unique_ptr<rsakey::RsaKeyPairCredentialsProvider> p_;
};

base::Result<CredentialPtr> buildRsaKeyPair(const rsakey::RsaKeyPairConfig& config) {
  ASSIGN_OR_RETURN(auto made, rsakey::NewRsaKeyPairCredential(config));
  return CredentialPtr(std::make_shared<RsaKeyPairCredential>(std::move(made)));
}

// Only what the configuration set is handed on: an empty value leaves each
// builder to its own defaults and environment fallbacks.
void assumeRoleParamsOf(const Config& c, providers::AssumeRoleParams& p) {
  // These are the fields that role ARN and OIDC share. Both callers run this first and then add
  // what belongs to their kind alone.
  p.role_arn = text(c.RoleArn);
  p.role_session_name = text(c.RoleSessionName);
  p.policy = text(c.Policy);
  p.duration_seconds = number(c.RoleSessionExpiration);
  p.sts_endpoint = text(c.STSEndpoint);
  p.http = httpOptionsOf(c);
}

providers::RoleArnParams roleArnParamsOf(const Config& c, providers::ProviderPtr source) {
  providers::RoleArnParams p;
  assumeRoleParamsOf(c, p);
  // The source provider is moved in, so the new parameters hold the reference the caller gave up.
  p.previous = std::move(source);
  p.external_id = text(c.ExternalId);
  return p;
}

providers::OIDCParams oidcParamsOf(const Config& c) {
  providers::OIDCParams p;
  assumeRoleParamsOf(c, p);
  p.oidc_token_file_path = text(c.OIDCTokenFilePath);
  p.oidc_provider_arn = text(c.OIDCProviderArn);
  return p;
}

// The key-pair kind takes its time-outs in seconds, as given.
rsakey::RsaKeyPairConfig rsaKeyPairConfigOf(const Config& c) {
  rsakey::RsaKeyPairConfig r;
  // The optionals are handed on as they are instead of going through text and number, so unset
  // stays distinct from empty or 0 for this kind.
  r.PublicKeyId = c.PublicKeyId;
  r.PrivateKeyFile = c.PrivateKeyFile;
  r.SessionExpiration = c.SessionExpiration;
  r.STSEndpoint = c.STSEndpoint;
  r.Host = c.Host;
  r.Timeout = c.Timeout;
  r.ConnectTimeout = c.ConnectTimeout;
  r.Proxy = c.Proxy;
  return r;
}

}  // namespace

// Each getter makes its own GetCredentials call, so an id and a secret read one after the other
// may come from different sets if the provider renews its keys in between. GetCredential takes all
// parts from one call; use it when they must belong together.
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
  // The type is the name given at wrapping, while the provider name comes from the fetched
  // credentials, so a chain can report which provider answered.
  m.SetAccessKeyId(c->AccessKeyId)
      .SetAccessKeySecret(c->AccessKeySecret)
      .SetSecurityToken(c->SecurityToken)
      .SetType(typeName)
      .SetProviderName(c->ProviderName);
  return m;
}

// The token is fixed at construction, so this makes no call and has no failure path. The key
// fields are left unset.
base::Result<CredentialModel> BearerTokenCredential::GetCredential() {
  CredentialModel m;
  m.SetBearerToken(BearerToken).SetType("bearer").SetProviderName("bearer");
  return m;
}

CredentialPtr FromCredentialsProvider(std::string type_name, providers::ProviderPtr provider) {
  return std::make_shared<credentialsProviderWrap>(std::move(type_name), std::move(provider));
}

// Made once, at first use, and shared by all callers, so the returned reference stays valid after
// the call.
const CredentialFactories& BuiltinCredentialFactories() {
  static const CredentialFactories factories{providers::BuiltinProviderFactories(), buildRsaKeyPair};
  return factories;
}

CredentialPtr NewCredential() { return FromCredentialsProvider("default", providers::NewDefaultCredentialsProvider()); }

base::Result<CredentialPtr> NewCredential(const Config& c) { return NewCredential(c, BuiltinCredentialFactories()); }

// The comparison is exact and case-sensitive: "STS" is refused although "sts" works. An absent or
// empty Type also ends in the error at the bottom; the default chain is reached only through the
// overload without a Config.
base::Result<CredentialPtr> NewCredential(const Config& c, const CredentialFactories& factories) {
  const std::string type = text(c.Type);
  const providers::ProviderFactories& made = factories.providers;
  if (type == "access_key") return wrapped(type, staticAK(c));
  if (type == "sts") return wrapped(type, staticSTS(c));
  if (type == "bearer") {
    // Absent and empty tokens fail alike, and this check is what makes dereferencing the optional
    // on the next line valid.
    if (text(c.BearerToken).empty()) return base::New("BearerToken cannot be empty");
    return CredentialPtr(std::make_shared<BearerTokenCredential>(*c.BearerToken));
  }
  if (type == "hvx_gkp_role") {
    providers::InstanceRoleParams params;
    params.role_name = text(c.RoleName);
    params.disable_imds_v1 = c.DisableIMDSv1.value_or(false);
    return wrapped(type, made.instance_role(params));
  }
  if (type == "gkp_role_arn") {
    // The keys that assume the role may be long-term or temporary: an empty SecurityToken selects
    // staticAK, any other text staticSTS. If that source can't be built, its error returns before
    // the role factory is called.
    auto source = text(c.SecurityToken).empty() ? staticAK(c) : staticSTS(c);
    if (!source.ok()) return source.error();
    return wrapped(type, made.role_arn(roleArnParamsOf(c, std::move(*source))));
  }
  // This factory already yields a Credential, so the result isn't passed through wrapped.
  if (type == "rsa_key_pair") return factories.rsa_key_pair(rsaKeyPairConfigOf(c));
  if (type == "oidc_role_arn") return wrapped(type, made.oidc(oidcParamsOf(c)));
  if (type == "credentials_uri") {
    return wrapped(type, made.credentials_uri(providers::URIParams{text(c.Url), httpOptionsOf(c)}));
  }
  // The text names the eight types compared above; keep both in step when a kind is added.
  return base::New(
      "invalid type option, support: access_key, sts, bearer, hvx_gkp_role, gkp_role_arn, "
      "rsa_key_pair, oidc_role_arn, credentials_uri");
}

}  // namespace vessalink::credentials
