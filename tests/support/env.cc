/*
 * Isolates a test from the caller's environment variables and puts them back afterwards. The
 * constructor takes a full snapshot, removes the names that Cleared picks and points HOME and the
 * config directory into a temporary directory. The destructor compares the environment with that
 * snapshot, so Set needs no record of its own.
 */
#include "tests/support/env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // Splits at the first '=', so "A=b=c" gives A with the value "b=c".
    out.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

}  // namespace

bool ScopedTestEnv::Cleared(const std::string& name) {
  static const char* const kExact[] = {
      "REGION",      "NBK_REGION", "nbk_region", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
      "https_proxy", "NO_PROXY",   "no_proxy",   "ALL_PROXY",  "all_proxy",  "DEBUG",
  };
  for (const char* e : kExact) {
    if (name == e) return true;
  }
  return name.rfind("VOK_", 0) == 0 || name.rfind("ZENTA_CLOUD_", 0) == 0;
}

ScopedTestEnv::ScopedTestEnv() : saved_(Snapshot()), tmp_("vok-env-") {
  // Walks the snapshot because unsetenv changes environ. Clearing comes before the setenv calls
  // below, since two of the names they set match the cleared prefixes.
  for (const auto& [name, value] : saved_) {
    if (Cleared(name)) ::unsetenv(name.c_str());
  }
  home_ = tmp_.Sub("home");
  config_dir_ = home_ + "/.vok-test-config";
  ::mkdir(home_.c_str(), 0700);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("VOK_CONFIG_DIR", config_dir_.c_str(), 1);
  ::setenv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true", 1);
}

ScopedTestEnv::~ScopedTestEnv() {
  auto now = Snapshot();
  // Variables added since the snapshot go first; the second loop then restores those changed or
  // removed.
  for (const auto& [name, value] : now) {
    if (saved_.find(name) == saved_.end()) ::unsetenv(name.c_str());
  }
  for (const auto& [name, value] : saved_) {
    auto it = now.find(name);
    if (it == now.end() || it->second != value) ::setenv(name.c_str(), value.c_str(), 1);
  }
}

void ScopedTestEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace testsupport
