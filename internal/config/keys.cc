/*
 * Holds the table of settings and the helpers that read it: lookup by name, the sorted name list,
 * masking for display and the suggestion for a misspelled key. A row's fields steer other code:
 * Secret and Url choose the masking in ShownValue, and Env is the variable Config::EffectiveValues
 * consults, except for the region, which has its own list. UnknownKeyError draws its hint from the
 * same table, so a new row shows up there without further work.
 */
#include <algorithm>

#include "internal/config/config.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace vok::config {

const std::vector<KeySpec>& KeyTable() {
  // Built once and kept for the whole run, so references to it stay valid. A row's texts must be
  // literals, because KeySpec only views them; a row that ends at its description keeps Url false.
  static const std::vector<KeySpec> table = {
      {"region", KeyKind::General, "VOK_REGION", false,
       "Region id, e.g. zn-east-2. Falls back to ZENTA_CLOUD_REGION_ID, then to "
       "nbk_region/NBK_REGION/REGION, which a NBK instance sets for you."},
      {"workspace_id", KeyKind::General, "VOK_WORKSPACE_ID", false, "Default workspace for list commands."},
      {"endpoint", KeyKind::General, "VOK_ENDPOINT", false,
       "Override the API host for EVERY product. Last resort; prefer endpoint_<product>.", true},
      {"endpoint_nbk", KeyKind::General, "VOK_ENDPOINT_NBK", false, "Override the API host for NBK only.", true},
      {"endpoint_trn", KeyKind::General, "VOK_ENDPOINT_TRN", false, "Override the API host for TRN only.", true},
      {"endpoint_zorvel", KeyKind::General, "VOK_ENDPOINT_ZORVEL", false, "Override the API host for Zorvel only.",
       true},
      {"endpoint_qel", KeyKind::General, "VOK_ENDPOINT_QEL", false, "Override the API host for QEL only.", true},
      {"endpoint_vokstudio", KeyKind::General, "VOK_ENDPOINT_VOKSTUDIO", false,
       "Override the API host for vokstudio (resource quota/group) only.", true},
      {"protocol", KeyKind::General, "VOK_PROTOCOL", false, "http or https (default https)."},
      {"access_key_id", KeyKind::Credentials, "VOK_ACCESS_KEY_ID", false, "AccessKey id."},
      {"access_key_secret", KeyKind::Credentials, "VOK_ACCESS_KEY_SECRET", true, "AccessKey secret."},
      {"security_token", KeyKind::Credentials, "VOK_SECURITY_TOKEN", true,
       "STS token. Setting it switches the provider from access_key to sts."},
      {"credential_type", KeyKind::CredentialProvider, "", false,
       "Provider to use: access_key | sts | hvx_gkp_role | gkp_role_arn | oidc_role_arn | "
       "credentials_uri. Takes precedence over plain AK/SK."},
      {"role_name", KeyKind::CredentialProvider, "", false,
       "HVX instance GKP role name (credential_type=hvx_gkp_role)."},
      {"role_arn", KeyKind::CredentialProvider, "", false,
       "GKP role ARN to assume (credential_type=gkp_role_arn or oidc_role_arn)."},
      {"role_session_name", KeyKind::CredentialProvider, "", false,
       "Session name recorded in audit logs when assuming a role."},
      {"oidc_provider_arn", KeyKind::CredentialProvider, "", false,
       "OIDC provider ARN (credential_type=oidc_role_arn, e.g. KVR TOVIX)."},
      {"oidc_token_file", KeyKind::CredentialProvider, "", false,
       "Path to the projected OIDC token file (credential_type=oidc_role_arn)."},
      {"credentials_uri", KeyKind::CredentialProvider, "", false,
       "HTTP endpoint serving credentials (credential_type=credentials_uri).", true},
  };
  return table;
}

std::vector<std::string> KnownKeyNames() {
  std::vector<std::string> names;
  names.reserve(KeyTable().size());
  for (const auto& k : KeyTable()) names.emplace_back(k.Key);
  std::sort(names.begin(), names.end());
  return names;
}

// Names match exactly, letter case included. The result is a copy of the row, whose views stay
// valid because they point at literals.
std::optional<KeySpec> LookupKey(const std::string& name) {
  for (const auto& k : KeyTable()) {
    if (k.Key == name) return k;
  }
  return std::nullopt;
}

const std::vector<std::string>& RegionEnvNames() {
  // The order is the precedence, since resolveValue stops at the first non-empty variable:
  // VOK_REGION beats a plain REGION. The region's row in the table names only the first of these.
  static const std::vector<std::string> names = {"VOK_REGION", "ZENTA_CLOUD_REGION_ID", "nbk_region", "NBK_REGION",
                                                 "REGION"};
  return names;
}

std::string Mask(std::string_view value) {
  // Short secrets show nothing of themselves: 4 + 4 visible bytes of a short
  // value would give most of it away.
  if (value.empty()) return "";
  if (value.size() < 24) return "***";
  // The result is 11 bytes for any value this long, so it does not give away the length: a value
  // from "abcd" to "wxyz" shows as "abcd***wxyz".
  std::string out(value.substr(0, 4));
  out += "***";
  out += value.substr(value.size() - 4);
  return out;
}

std::string ShownValue(const std::optional<KeySpec>& spec, std::string_view value) {
  // Secret is judged before Url, so a row with both set would get the stricter Mask.
  if (spec && spec->Secret) return Mask(value);
  if (spec && spec->Url) return redact::MaskUrl(value);
  return std::string(value);
}

std::string SuggestKey(std::string_view key) {
  std::string best;
  // One more than the largest accepted distance, so a name 3 or more edits away is not suggested.
  int best_distance = 3;
  for (const auto& name : KnownKeyNames()) {
    int d = text::Levenshtein(key, name);
    // The strict comparison keeps the earlier name on a tie, which makes the answer depend on the
    // sorted order of KnownKeyNames. Distance 0 is the key itself and no suggestion. For "regin",
    // "region" is one edit away and wins.
    if (d >= 1 && d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

UnknownKeyError::UnknownKeyError(std::string key, std::string suggested)
    : Key(std::move(key)), Suggested(std::move(suggested)) {
  // Built in the body because Message reads Key and Suggested, which must be set first. Unwrap
  // hands this error out, which is how an unknown key comes to count as a usage error.
  usage_ = errs::Usage(Message());
}

std::string UnknownKeyError::Message() const {
  if (Suggested.empty()) return "unknown configuration key " + text::Quote(Key);
  return "unknown configuration key " + text::Quote(Key) + "; did you mean " + text::Quote(Suggested) + "?";
}

std::string UnknownKeyError::Hint() const {
  std::string names;
  for (const auto& n : KnownKeyNames()) {
    // The separator goes before each name but the first, so the list ends without a stray comma.
    if (!names.empty()) names += ", ";
    names += n;
  }
  return "Settable keys: " + names + ". Run 'vok config set --help' for what each one does.";
}

}  // namespace vok::config
