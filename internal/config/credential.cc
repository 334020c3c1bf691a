#include "internal/config/credential.h"

#include <string>

#include "internal/errs/errs.h"
#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vok::config {

namespace creds = vessalink::credentials;

namespace {

// The profile's non-empty value, else the variable's.
std::string resolve(const Config& cfg, const std::string& key, const char* env) {
  std::string v = cfg.Get(key, "");
  return v.empty() ? sys::Getenv(env) : v;
}

// The error text on one line, so the debug note stays a single line.
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// A source that the user set up and that is broken, found in `err`: told in
// its own words with its own hint, as an authentication failure (exit 3),
// whichever road reached it; null when `err` holds none.
base::Error namedSource(const base::Error& err) {
  base::Error fault = creds::providers::FindSourceFault(err);
  if (!fault) return nullptr;
  base::Error failed = std::make_shared<errs::NoCredentialsError>(err, creds::providers::SourceFaultHint(fault));
  return base::WrapMsg(failed, base::Msg(fault));
}

}  // namespace

base::Result<creds::CredentialModel> chainCredential::GetCredential() {
  auto m = inner_->GetCredential();
  if (m.ok()) return m;
  if (debug_) diag_ << "[debug] " << oneLine(base::Msg(m.error())) << "\n";
  // A source that is there but broken is named, not reported as missing.
  if (base::Error named = namedSource(m.error())) return named;
  return base::Error(std::make_shared<errs::NoCredentialsError>(m.error()));
}

base::Result<std::string> chainCredential::GetAccessKeyId() {
  auto m = GetCredential();
  if (!m.ok()) return m.error();
  return m->AccessKeyId.value_or("");
}

base::Result<std::string> chainCredential::GetAccessKeySecret() {
  auto m = GetCredential();
  if (!m.ok()) return m.error();
  return m->AccessKeySecret.value_or("");
}

base::Result<std::string> chainCredential::GetSecurityToken() {
  auto m = GetCredential();
  if (!m.ok()) return m.error();
  return m->SecurityToken.value_or("");
}

creds::Config providerConfig(const Config& cfg) {
  creds::Config pc;
  pc.SetType(cfg.Get("credential_type", ""));
  struct Copy {
    const char* key;
    creds::Config& (creds::Config::*set)(std::string);
  };
  static const Copy copies[] = {
      {"access_key_id", &creds::Config::SetAccessKeyId},
      {"access_key_secret", &creds::Config::SetAccessKeySecret},
      {"security_token", &creds::Config::SetSecurityToken},
      {"role_name", &creds::Config::SetRoleName},
      {"role_arn", &creds::Config::SetRoleArn},
      {"oidc_provider_arn", &creds::Config::SetOIDCProviderArn},
      {"oidc_token_file", &creds::Config::SetOIDCTokenFilePath},
      {"role_session_name", &creds::Config::SetRoleSessionName},
  };
  for (const auto& c : copies) {
    if (std::string v = cfg.Get(c.key, ""); !v.empty()) (pc.*c.set)(std::move(v));
  }
  // Url directly: SetURLCredential would read the environment for "".
  if (std::string v = cfg.Get("credentials_uri", ""); !v.empty()) pc.Url = std::move(v);
  return pc;
}

base::Result<creds::CredentialPtr> Credential(const Config& cfg, std::ostream& diag, bool debug) {
  // A provider named in the profile is configured from the profile alone.
  if (!cfg.Get("credential_type", "").empty()) {
    RETURN_IF_ERROR(CheckValue("role_name", cfg.Get("role_name", "")));
    auto built = creds::NewCredential(providerConfig(cfg));
    if (!built.ok()) {
      if (base::Error named = namedSource(built.error())) return named;
    }
    return built;
  }

  std::string id = resolve(cfg, "access_key_id", "VOK_ACCESS_KEY_ID");
  std::string secret = resolve(cfg, "access_key_secret", "VOK_ACCESS_KEY_SECRET");
  if (!id.empty() && !secret.empty()) {
    std::string token = resolve(cfg, "security_token", "VOK_SECURITY_TOKEN");
    creds::Config pc;
    pc.SetAccessKeyId(std::move(id)).SetAccessKeySecret(std::move(secret));
    if (token.empty()) {
      pc.SetType("access_key");
    } else {
      pc.SetType("sts").SetSecurityToken(std::move(token));
    }
    return creds::NewCredential(pc);
  }

  return creds::CredentialPtr(std::make_shared<chainCredential>(creds::NewCredential(), diag, debug));
}

}  // namespace vok::config
