#include "internal/state/files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "internal/state/temporaries.h"
#include "platform/io/file.h"
#include "platform/io/own_file.h"
#include "platform/json/json.h"

namespace vok::state {

namespace {

constexpr std::chrono::seconds kStaleTemporary{60};

base::Error osError(const std::string& op, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

base::Error writeAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::New(std::strerror(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return nullptr;
}

}  // namespace

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(std::move(elem));
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name.empty() ? "" : CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  return CleanPath(dir + "/" + name);
}

base::Error EnsureDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return osError("mkdir", dir, ENOTDIR);
    return nullptr;
  }
  if (errno != ENOENT) return osError("mkdir", dir, errno);
  std::string parent = DirOf(CleanPath(dir));
  if (parent != dir && parent != "." && parent != "/") {
    RETURN_IF_ERROR(EnsureDir(parent));
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Another process may have made it in the meantime; that one is ours too.
    if (errno != EEXIST) return osError("mkdir", dir, errno);
  }
  // The umask may have taken bits off; a directory we made is exactly 0700.
  if (::chmod(dir.c_str(), 0700) != 0) return osError("chmod", dir, errno);
  return nullptr;
}

namespace {

// The directory, open, so that what is judged is what gets changed even if
// a link in the path is swapped meanwhile.
class OpenDir {
 public:
  explicit OpenDir(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenDir() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string ownFolderAdvice(const std::string& dir, const std::string& why) {
  return "configuration directory " + dir + " " + why + "; set VOK_CONFIG_DIR to a folder of your own";
}

// Why someone else could put another folder in the directory's place: a
// link on the way to it of another user's (which they may point anywhere,
// at a folder of the user's too), or a folder on the way that others may
// write; "" when nobody could.
std::string wayFault(const std::string& dir) {
  io::WayFault way = io::FaultOnTheWay(dir);
  switch (way.kind) {
    case io::WayFault::Kind::kNone:
      return "";
    case io::WayFault::Kind::kLink:
      return fmt::format("is reached through the symbolic link {} of another user (uid {})", way.where, way.owner);
    case io::WayFault::Kind::kFolder:
      return fmt::format("lies in {}, which others may write (mode {:04o})", way.where, way.mode);
  }
  return "";
}

}  // namespace

base::Error EnsurePrivateDir(const std::string& dir) {
  // Before anything is made on that way.
  if (std::string why = wayFault(dir); !why.empty()) return base::New(ownFolderAdvice(dir, why));
  RETURN_IF_ERROR(EnsureDir(dir));
  OpenDir d(dir);
  if (d.fd() < 0) return osError("open", dir, errno);
  struct stat st {};
  if (::fstat(d.fd(), &st) != 0) return osError("stat", dir, errno);
  const mode_t mode = st.st_mode & 07777;
  // Taking the sticky bit or others' rights away would break a folder that
  // others rely on, and would still not make what lies in it the user's.
  if (mode & S_ISVTX) return base::New(ownFolderAdvice(dir, fmt::format("is shared (mode {:04o})", mode)));
  // Another user's folder is theirs at any mode: at 0700 only root gets in,
  // and what it wrote there would be that user's to read and change.
  if (st.st_uid != ::geteuid()) {
    return base::New(ownFolderAdvice(dir, fmt::format("belongs to another user (uid {})", st.st_uid)));
  }
  // Left alone when already right, so that a read-only mount that needs no
  // change does not fail here.
  if (mode == 0700) return nullptr;
  if (::fchmod(d.fd(), 0700) != 0) return osError("chmod", dir, errno);
  return nullptr;
}

void GuardDirForRead(const std::string& dir) {
  OpenDir d(dir);
  struct stat st {};
  if (d.fd() < 0 || ::fstat(d.fd(), &st) != 0) return;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & (S_IWGRP | S_IWOTH)) == 0 || (mode & S_ISVTX) || st.st_uid != ::geteuid()) return;
  // Found by a way someone else chose, it may be a folder of the user's
  // that was never meant for this.
  if (!wayFault(dir).empty()) return;
  // A read must not fail for this; the file's own check still stands.
  (void)::fchmod(d.fd(), 0700);
}

namespace {

// Whether someone but the user and root may add or replace what lies in it.
bool othersMayWrite(const struct stat& folder) {
  return (folder.st_uid != ::geteuid() && folder.st_uid != 0) || (folder.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace

base::Result<std::string> WriteTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    // One open of the link itself, so that its owner and its target are of
    // the same link even if it is swapped meanwhile.
    int fd = ::open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return at;
      return osError("stat", at, errno);
    }
    struct stat st {};
    char buf[PATH_MAX];
    ssize_t n = -1;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
      err = errno;
    } else if (S_ISLNK(st.st_mode)) {
      n = ::readlinkat(fd, "", buf, sizeof buf);
      if (n < 0) err = errno;
    }
    ::close(fd);
    if (err != 0) return osError(S_ISLNK(st.st_mode) ? "readlink" : "stat", at, err);
    if (!S_ISLNK(st.st_mode)) return at;
    if (static_cast<size_t>(n) == sizeof buf) return osError("readlink", at, ENAMETOOLONG);
    const std::string folder = DirOf(at);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return osError("stat", folder, errno);
    if (othersMayWrite(dir) && st.st_uid != ::geteuid() && st.st_uid != 0) {
      return base::Errorf(
          "refusing to write through the symbolic link {} of another user (uid {}): anyone who may write {} could "
          "have put it there",
          at, st.st_uid, folder);
    }
    std::string dest(buf, static_cast<size_t>(n));
    at = !dest.empty() && dest[0] == '/' ? dest : folder + "/" + dest;
  }
  return osError("stat", path, ELOOP);
}

namespace {

std::chrono::system_clock::time_point timeOf(const struct timespec& ts) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, timeOf(st.st_mtim), timeOf(st.st_ctim)};
}

std::unique_ptr<FolderWatch> FolderWatch::Open(const std::string& dir) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  constexpr uint32_t kEvents = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY |
                               IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
  if (::inotify_add_watch(fd, dir.c_str(), kEvents) < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FolderWatch>(new FolderWatch(fd));
}

FolderWatch::~FolderWatch() { ::close(fd_); }

bool FolderWatch::Changed() {
  if (broken_) return true;
  bool changed = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return changed;
    if (n <= 0) {
      broken_ = true;
      return true;
    }
    changed = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & (IN_IGNORED | IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) broken_ = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

namespace {

// Puts `tmp` in place at `path` without ever replacing a file there, even
// one that appeared a moment ago: a no-replace rename, or, where the file
// system has none, a hard link (which fails on an existing name too) and the
// removal of the temporary name.
base::Error renameNoReplace(const std::string& tmp, const std::string& path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return nullptr;
  if (errno != EINVAL && errno != ENOSYS) {
    return base::Errorf("rename {} {}: {}", tmp, path, std::strerror(errno));
  }
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    return base::Errorf("link {} {}: {}", tmp, path, std::strerror(errno));
  }
  ::unlink(tmp.c_str());
  return nullptr;
}

base::Error writeThroughTemp(const std::string& path, const std::string& data, mode_t mode, bool replace) {
  std::string tmpl = DirOf(path) + "/" + BaseOf(path) + ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = -1;
  std::optional<ArmedTemporary> armed;
  {
    EndingSignalsHeld held;  // armed before an ending signal can come
    // mkstemp creates the file 0600, so a secret is never readable by
    // others, not even for the moment before the final mode is set;
    // close-on-exec, so a child started meanwhile never inherits it.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return osError("create temporary file for", path, errno);
    armed.emplace(name.data());
  }
  const std::string tmp(name.data());

  auto fail = [&](base::Error err) {
    EndingSignalsHeld held;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    armed.reset();
    return err;
  };

  if (auto err = writeAll(fd, data)) return fail(base::Wrap(err, "write " + tmp));
  if (::fchmod(fd, mode) != 0) return fail(osError("chmod", tmp, errno));
  if (::fsync(fd) != 0) return fail(osError("fsync", tmp, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(osError("close", tmp, errno));
  EndingSignalsHeld held;  // renamed and disarmed before a signal can end the run
  if (!replace) {
    if (auto err = renameNoReplace(tmp, path)) return fail(err);
  } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(base::Errorf("rename {} {}: {}", tmp, path, std::strerror(errno)));
  }
  armed.reset();
  return nullptr;
}

}  // namespace

base::Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  return writeThroughTemp(path, data, mode, true);
}

base::Error WriteFileAtomicNew(const std::string& path, const std::string& data, mode_t mode) {
  return writeThroughTemp(path, data, mode, false);
}

base::Error WriteJSONAtomic(const std::string& path, const json::Value& value, mode_t mode) {
  if (!json::Encodable(value)) {
    return base::Errorf("encode {}: a number has no JSON form (NaN or infinity)", path);
  }
  json::WriteOptions opts;
  opts.indent = 2;
  std::string data = json::Write(value, opts);
  data += '\n';
  // What a writer killed beyond any handler (kill -9) left beside the
  // program's own file: no live writer keeps its temporary file that long.
  RemoveTemporaries(path, kStaleTemporary);
  return WriteFileAtomic(path, data, mode);
}

}  // namespace vok::state
