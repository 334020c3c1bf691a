/*
 * Decides whether a file may be believed, from its owner, its permission bits and the way its path
 * leads to it, and reads it only after that. ReadOwnFile opens the file first and hands it to
 * CheckOwnFile, which judges the opened descriptor and then has FaultOnTheWay walk the path name
 * by name from the root. The first fault found becomes a NotOwnFileError with its reason and
 * remedy. The warning about readable secrets is separate: it refuses nothing and remembers the
 * paths it has named.
 */
#include "platform/io/own_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/text/text.h"

namespace io {

namespace {

// As the kernel counts them before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Puts the names of `path` ahead of those still to be walked, so a link's target is finished
// before the rest: target "x/y" with "z" left gives x, y, z. Empty parts are dropped, so "//a/"
// gives just "a".
void pushFront(std::deque<std::string>& todo, const std::string& path) {
  std::deque<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// The parent of "/a/b" is "/a"; that of "/a" and of "/" itself is "/", so ".." never climbs above
// the root.
std::string parentOf(const std::string& dir) {
  auto slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

// Others may rename or replace what lies in it; the sticky bit keeps each
// entry its owner's.
bool othersMayChange(const struct stat& st) { return (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX); }

bool ownersOwn(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Mode 0777 is a fault, 01777 (as /tmp usually has) is not.
WayFault folderFault(const std::string& dir, const struct stat& st) {
  if (!othersMayChange(st)) return {};
  return {WayFault::Kind::kFolder, dir, st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

base::Error refuse(const std::string& path, NotOwnFileError::Why why, std::string reason, std::string mend) {
  return std::make_shared<NotOwnFileError>(path, why, std::move(reason), std::move(mend));
}

}  // namespace

WayFault FaultOnTheWay(const std::string& path) {
  if (path.empty()) return {};
  std::deque<std::string> todo;
  pushFront(todo, path);
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    // Pushed after the path, so the working folder's names come out first.
    pushFront(todo, cwd);
  }
  std::string at = "/";
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0) return {};
  // The root is judged here because the loop only judges folders it reaches by name.
  if (WayFault f = folderFault(at, st); f.kind != WayFault::Kind::kNone) return f;
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    // `at` holds no link, so its parent is the folder it was reached from,
    // already judged on the way down.
    if (name == "..") {
      at = parentOf(at);
      continue;
    }
    const std::string next = join(at, name);
    // lstat, not stat: the link itself must be seen, to judge its owner before its target is
    // followed.
    if (::lstat(next.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) {
      if (!ownersOwn(st.st_uid)) return {WayFault::Kind::kLink, next, st.st_uid, 0};
      if (++links > kMaxLinks) return {};
      char buf[PATH_MAX];
      ssize_t n = ::readlink(next.c_str(), buf, sizeof buf);
      // readlink adds no terminator and cuts a long target without an error, so a full buffer is
      // taken as cut off.
      if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return {};
      const std::string target(buf, static_cast<size_t>(n));
      // A relative target starts from the folder that holds the link, which `at` still names.
      if (target[0] == '/') at = "/";
      pushFront(todo, target);
      continue;
    }
    // The last name is not judged as a folder; the file's own owner and mode are CheckOwnFile's
    // part.
    if (!todo.empty()) {
      // A name is looked up in it next.
      if (!S_ISDIR(st.st_mode)) return {};
      if (WayFault f = folderFault(next, st); f.kind != WayFault::Kind::kNone) return f;
    }
    at = next;
  }
  return {};
}

base::Error CheckOwnFile(const RegularFile& file, const std::string& path) {
  using Why = NotOwnFileError::Why;
  const std::string quoted = text::ShellQuote(path);
  // Root's files count as the user's, since root could change any of them
  // anyway.
  if (!ownersOwn(file.Owner())) {
    return refuse(path, Why::kOwner, fmt::format("owned by another user (uid {})", file.Owner()),
                  fmt::format("Only a file of your own or root's is read: take it over (chown {} {}, as root), or "
                              "replace it with a copy of your own (chmod 600)",
                              ::geteuid(), quoted));
  }
  // Mode 0664 is refused for its group bit (0020), while 0644 passes.
  if (file.Mode() & (S_IWGRP | S_IWOTH)) {
    return refuse(path, Why::kWritable, fmt::format("writable by group or others (mode {:04o})", file.Mode()),
                  "Make it writable by you alone: chmod 600 " + quoted);
  }
  WayFault way = FaultOnTheWay(path);
  switch (way.kind) {
    case WayFault::Kind::kNone:
      return nullptr;
    case WayFault::Kind::kFolder:
      return refuse(path, Why::kFolder,
                    fmt::format("the folder {} on the way is writable by others (mode {:04o})", way.where, way.mode),
                    "Let nobody else write that folder: chmod o-w " + text::ShellQuote(way.where));
    case WayFault::Kind::kLink:
      return refuse(path, Why::kLink,
                    fmt::format("reached through the symbolic link {} of another user (uid {})", way.where, way.owner),
                    "Only links of your own or root's are followed: replace " + text::ShellQuote(way.where) +
                        " with a link of your own, or name the file itself");
  }
  return nullptr;
}

base::Result<std::string> ReadOwnFile(const std::string& path, size_t limit, mode_t* mode) {
  // The descriptor stays the same from check to read, so renaming another file over the path in
  // between does not change which file is read. `mode` is left untouched when the open or the
  // check fails.
  ASSIGN_OR_RETURN(RegularFile file, RegularFile::Open(path, limit));
  RETURN_IF_ERROR(CheckOwnFile(file, path));
  if (mode != nullptr) *mode = file.Mode();
  return file.ReadAll();
}

bool OthersMayRead(mode_t mode) { return (mode & (S_IRGRP | S_IROTH)) != 0; }

void WarnIfOthersMayRead(const std::string& path, mode_t mode, std::ostream& out) {
  if (!OthersMayRead(mode)) return;
  static std::mutex mu;
  static std::set<std::string> warned;
  {
    std::lock_guard<std::mutex> lock(mu);
    // insert reports false for a path already in the set, compared as spelled. The lock covers the
    // set alone, not the writing to `out`.
    if (!warned.insert(path).second) return;
  }
  out << fmt::format("[warn] {} holds a secret, and group or others may read it (mode {:04o}): chmod 600 {}\n", path,
                     mode & 07777, text::ShellQuote(path));
  out.flush();
}

}  // namespace io
