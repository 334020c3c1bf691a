/*
 * Small file helpers for tests, and a temporary directory that removes itself with all its
 * contents. TempDir creates a unique directory under TMPDIR or /tmp, and Sub only builds a path
 * inside it without creating anything.
 */
#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A file that cannot be opened reads as "", the same as an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a dangling link counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits: 0100600 becomes 0600.
  return st.st_mode & 07777;
}

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer.
  std::vector<char> name(base.begin(), base.end());
  std::string tail = "/" + prefix + "XXXXXX";
  name.insert(name.end(), tail.begin(), tail.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp under " << base << " failed";
    return;
  }
  path_ = name.data();
}

TempDir::~TempDir() {
  // Empty when mkdtemp failed; there is nothing to remove then.
  if (path_.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  // Give every directory its permissions back first, or remove_all stops at
  // the ones a test made unreadable.
  ::chmod(path_.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so links are skipped to leave directories outside the tree alone.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Sub(const std::string& name) const { return path_ + "/" + name; }

}  // namespace testsupport
