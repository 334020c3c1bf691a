// Configuration profiles and value resolution.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"
#include "platform/base/error.h"

namespace vok::config {

struct Paths {
  std::string Dir;
  std::string ConfigFile;
  std::string StateFile;
  std::string StateLock;
  std::string ProxyFile;
  std::string LogDir;
};

enum class KeyKind { General = 0, Credentials = 1, CredentialProvider = 2 };

// The table's texts are literals, so a spec holds views of them: the table is
// made in every run that completes or checks a key, and copies of some fifty
// strings were a heap page of it.
struct KeySpec {
  std::string_view Key;
  KeyKind Kind = KeyKind::General;
  std::string_view Env;
  bool Secret = false;
  std::string_view Desc;
  bool Url = false;  // a URL, which may carry a password or a token
};

struct Effective {
  std::string Key;
  std::string Value;
  std::string Source;
};

Paths PathsFromEnv();

// The key table, in table order.
const std::vector<KeySpec>& KeyTable();
std::vector<std::string> KnownKeyNames();  // sorted
std::optional<KeySpec> LookupKey(const std::string& name);

// The region's environment variables, in the order they are consulted.
const std::vector<std::string>& RegionEnvNames();

// How a secret is shown: "" stays "", under 24 bytes "***", else the first
// 4 bytes, "***" and the last 4 (so at least 16 bytes stay hidden).
std::string Mask(std::string_view value);

// A stored value as listings show it: a secret key's Mask, a URL key's value
// with its user information and query values masked (redact::MaskUrl).
std::string ShownValue(const std::optional<KeySpec>& spec, std::string_view value);

// The region is pasted into every derived host name, so a region in use
// must be one host-name label (text::HostLabelFault); an empty one is no
// region and passes. Usage errors quote the value and name `origin` (the
// flag, the profile or the variable it came from) when it is not empty.
base::Error CheckRegion(const std::string& region, const std::string& origin);
// An endpoint names a host and maybe its port: a scheme, user information,
// "/", "?", "#", blanks and control characters are usage errors naming
// `origin` (the key or the variable) when it is not empty, and so is a text
// that net::SplitHostPort does not read as a host of letters, digits, ".",
// "-" and "_" (or an IPv6 literal in brackets, "[::1]:8443") with an
// optional port from 1 to 65535 in plain digits.
base::Error CheckEndpoint(std::string_view endpoint, const std::string& origin);
// The protocol becomes the scheme of every request's URL: only "http" and
// "https" are taken, in any letter case; anything else ("ftp", "http://")
// is a usage error naming `origin` when it is not empty. Empty is none.
base::Error CheckProtocol(const std::string& protocol, const std::string& origin);
// The same judgement of any host[:port] that a URL is built from (an
// endpoint, the address a service answers for a notebook's tool service):
// what follows "expected host[:port]" in the refusal (", without user
// information", "; the port "abc" is not a number from 1 to 65535"), or ""
// when the text is one.
std::string HostPortFault(std::string_view text);
// The check of `key`'s form for a value about to be stored: the region's,
// the protocol's, the role name's (one path segment, the credential
// library's CheckRoleName) and, for endpoint and endpoint_<service>, the
// endpoint's; nothing else is judged. A refusal is a usage error.
base::Error CheckValue(const std::string& key, const std::string& value);

// The known key closest to `key` (byte edit distance 1 or 2, ties to the
// first in sorted order), or "".
std::string SuggestKey(std::string_view key);

// A top-level member of config.json other than "profiles" and "defaults",
// as it was read: a misspelled key may hold the user's credentials, so it is
// written back byte for byte.
struct UnknownMember {
  std::string Key;        // decoded
  std::string KeyText;    // JSON text, quotes included
  std::string ValueText;  // JSON text
};

// The content of config.json. Only Defaults["profile"] is read.
struct File {
  std::map<std::string, std::map<std::string, std::string>> Profiles;
  std::map<std::string, std::string> Defaults;
  std::vector<UnknownMember> Unknown;  // in file order, after the two on writing
};

// The global flags that take part in resolution.
struct Overrides {
  std::string Profile;
  std::string Region;
  bool Debug = false;
};

// A key outside the table; reported as bad input with the settable keys.
class UnknownKeyError : public base::ErrorBase, public errs::Hinter {
 public:
  UnknownKeyError(std::string key, std::string suggested);
  std::string Message() const override;
  std::string Hint() const override;
  std::vector<base::Error> Unwrap() const override { return {usage_}; }

  std::string Key;
  std::string Suggested;

 private:
  base::Error usage_;
};

class Config {
 public:
  Config(config::Paths paths, File file, Overrides overrides);

  config::Paths Paths() const { return paths_; }
  // --profile, else the file's default profile, else "default".
  std::string ProfileName() const;
  // Whether config.json holds a profile of that name (a missing one reads
  // as empty).
  bool HasProfile(const std::string& name) const;
  bool Debug() const { return overrides_.Debug; }

  // Empty when unset: callers report their own errors for a missing value.
  std::string Region() const;
  // Where Region found its value, for messages that quote it: "--region",
  // "profile \"<name>\"" or the variable's name; "" when unset.
  std::string RegionOrigin() const;
  std::string WorkspaceID() const;
  std::string Endpoint() const;
  std::string Protocol() const;
  // "vok-nbk" reads endpoint_nbk, then VOK_ENDPOINT_NBK; an unknown product gives "".
  std::string ProductEndpoint(const std::string& product) const;
  // Where Endpoint and ProductEndpoint found their value, for messages that
  // quote it: the key ("endpoint_nbk") or the variable ("VOK_ENDPOINT_NBK").
  std::string EndpointOrigin() const;
  std::string ProductEndpointOrigin(const std::string& product) const;
  // The same for Protocol: "protocol" or "VOK_PROTOCOL".
  std::string ProtocolOrigin() const;

  // Stores `value` (even an empty one) under `key` in `profile` (else the
  // active profile) and rewrites config.json, as SetAll does with one pair.
  base::Result<std::string> Set(const std::string& key, const std::string& value, const std::string& profile);
  // Stores every pair into `profile` (else the active profile) and rewrites
  // config.json once. The rewrite holds the exclusive lock on config.json.lock
  // from reading the file afresh to the rename, so concurrent writers never
  // lose each other's changes; a symbolic link is written through. The
  // folder is first made the user's alone (state::EnsurePrivateDir), or
  // refused. An unknown key, a value or profile name that is not UTF-8, or a
  // value of the wrong form (CheckValue) is bad input; a stored
  // text that the rewrite would change, or a failed write, is an error; each
  // leaves the file and this run's view as they were. Returns the profile
  // written.
  base::Result<std::string> SetAll(const std::vector<std::pair<std::string, std::string>>& pairs,
                                   const std::string& profile);
  // The stored value, "" when missing; the key table is not consulted.
  std::string Get(const std::string& key, const std::string& profile) const;
  // The profile's stored values, secrets masked.
  std::map<std::string, std::string> ProfileValues(const std::string& profile) const;
  // The resolved configuration, sorted by key, secrets masked; `profile`
  // (when not empty) stands in for --profile for this call only.
  std::vector<Effective> EffectiveValues(const std::string& profile) const;

 private:
  std::string ProfileFor(const std::string& profile) const;
  // The active (or given) profile's non-empty value, else the first
  // non-empty variable of `env_names`; with its source.
  std::pair<std::string, std::string> resolveValue(const std::string& profile, const std::string& key,
                                                   const std::vector<std::string>& env_names) const;

  config::Paths paths_;
  File file_;
  Overrides overrides_;
};

// Reads config.json (a missing file gives the fresh one). Each unknown
// top-level key is reported once on `warn` (standard error when null).
base::Result<std::shared_ptr<Config>> Load(const std::string& profile, const std::string& region, bool debug,
                                           const Paths& paths, std::ostream* warn = nullptr);

}  // namespace vok::config
