// File helpers the unit tests share, and a temporary directory that cleans
// up after itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// The whole file ("" when it cannot be read).
std::string Slurp(const std::string& path);
// Writes the whole file, replacing what was there.
void Spit(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
// Permission bits of the path (a failed stat is a test failure, and 0).
mode_t ModeOf(const std::string& path);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes, even where a test took the permissions away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vok-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Sub(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace testsupport
