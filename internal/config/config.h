// Configuration profiles and value resolution.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

struct KeySpec {
  std::string Key;
  KeyKind Kind = KeyKind::General;
  std::string Env;
  bool Secret = false;
  std::string Desc;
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

class Config;
base::Result<std::shared_ptr<Config>> Load(const std::string& profile, const std::string& region,
                                           bool debug, const Paths& paths);

// The rest of the Config interface is declared in config_impl.h by its owner
// (Paths(), ProfileName(), Debug(), Region(), WorkspaceID(), Endpoint(),
// Protocol(), ProductEndpoint(), Set(), Get(), ProfileValues(), EffectiveValues()).

}  // namespace vok::config
