// A test environment that cannot reach the developer's own settings.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/files.h"

namespace testsupport {

// While it lives: every VOK_*, ZENTA_CLOUD_*, REGION, NBK_REGION, nbk_region,
// proxy (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, ALL_PROXY in both cases) and
// DEBUG variable is removed; HOME is a fresh temporary directory (created),
// VOK_CONFIG_DIR a folder inside it that does not exist yet (so a test sees
// what the program creates), and ZENTA_CLOUD_HVX_METADATA_DISABLED=true.
// The whole environment as it was comes back on destruction.
// Not thread-safe, like setenv itself: make it before starting threads.
class ScopedTestEnv {
 public:
  ScopedTestEnv();
  ~ScopedTestEnv();
  ScopedTestEnv(const ScopedTestEnv&) = delete;
  ScopedTestEnv& operator=(const ScopedTestEnv&) = delete;

  const std::string& root() const { return tmp_.path(); }
  const std::string& home() const { return home_; }
  const std::string& config_dir() const { return config_dir_; }

  // Sets (or, with nullopt, removes) one variable until destruction.
  void Set(const std::string& name, const std::optional<std::string>& value);

  // Whether ScopedTestEnv clears this variable.
  static bool Cleared(const std::string& name);

 private:
  std::map<std::string, std::string> saved_;
  TempDir tmp_;
  std::string home_;
  std::string config_dir_;
};

}  // namespace testsupport
