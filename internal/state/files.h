// Writing the program's JSON files and making its directory.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/base/error.h"
#include "platform/io/file.h"
#include "platform/json/value.h"

namespace vok::state {

// Joins with "/" and cleans the result lexically (no "." or ".." elements,
// no doubled or trailing slashes), as paths under the configuration
// directory are spelled.
std::string JoinPath(const std::string& dir, const std::string& name);
std::string CleanPath(const std::string& path);
// The folder of `path` ("." when it has none) and its last element, split
// at the last "/" as written.
std::string DirOf(const std::string& path);
std::string BaseOf(const std::string& path);

// Makes `dir` (and missing parents) with mode 0700. A directory that already
// exists keeps its mode: it may be a home or a shared folder that the user
// pointed the program at.
base::Error EnsureDir(const std::string& dir);
// EnsureDir for the configuration directory itself, before a change of
// state.json or the proxy registry: an existing one is set to 0700 as well,
// since whoever else may write it could replace those files. A directory
// that is not the user's to change is refused rather than changed, naming
// it: one with the sticky bit (a shared folder such as /tmp, or a link to
// one), one of another user, or one reached by a way someone else could
// change (io::FaultOnTheWay: a link of another user's, a folder others may
// write).
base::Error EnsurePrivateDir(const std::string& dir);
// Before state.json or the proxy registry is read: a directory of the
// user's own that others may write is made 0700 (as a change would make
// it), so that nothing is planted there from now on. Anything else is left
// as it is; the file's own check (io::ReadOwnFile) still stands.
void GuardDirForRead(const std::string& dir);

// The file a write of `path` replaces: `path` itself, or the file its chain
// of symbolic links ends at (which need not exist yet), so that a link keeps
// leading to the file written; renaming over it would cut it. A link is
// followed only where nobody else could have planted it: in a folder that
// only the user or root may write, or, in any other (another user's, or one
// group or others may write, sticky or not), when it is the user's or root's
// own; any other is refused, naming it.
base::Result<std::string> WriteTarget(const std::string& path);

// What one stat of a file tells of its identity: device, inode, size, and
// the times of its last change of content and of status, to the nanosecond.
// Every save renames a new file into place, so every save changes it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point changed;
  bool operator==(const FileStamp&) const = default;
};
// The file's stamp, following a link; nullopt when it cannot be stat-ed.
std::optional<FileStamp> StampOf(const std::string& path);

// Whether anything in one folder may have changed since the last ask, told
// by the kernel (an inotify watch read without waiting) instead of a stat:
// a rename, a write or a removal by any process is queued before its call
// returns, so an ask made after it always sees it. Any event counts, of any
// entry; a watch that the kernel gave up (the folder removed or moved, an
// overflowed queue) is Broken and tells nothing more. One thread's own:
// threads sharing one descriptor would share its cache line.
class FolderWatch {
 public:
  // Null when no watch can be had (no such folder, no descriptor or
  // inotify instance left).
  static std::unique_ptr<FolderWatch> Open(const std::string& dir);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // True when an event came since the last call (or since Open), and
  // whenever the watch is broken. Reads every event queued.
  bool Changed();
  bool Broken() const { return broken_; }
  // Readable whenever an event is queued.
  int Fd() const { return fd_; }

 private:
  explicit FolderWatch(int fd) : fd_(fd) {}
  int fd_;
  bool broken_ = false;
};

// An exclusive flock on a stable lock file, held while the object lives.
// Every read-modify-write of a file under the configuration directory runs
// under one, so that concurrent runs never lose each other's changes; the
// file is made when missing and never followed (io::LockFile's rules).
using FileLock = io::LockFile;

// Writes `data` whole to a temporary file beside `path` (created 0600, named
// after it with ".tmp" and six random characters), sets `mode`, fsyncs it and
// renames it over `path`. On any failure the temporary file is removed and
// `path` keeps its old content; the first error is returned. An ending
// signal (SIGINT, SIGTERM, SIGHUP, ...) that arrives while the temporary
// file exists removes it, then ends the run as it would have; one that
// arrives while it is renamed waits until that is done.
base::Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode);
// As WriteFileAtomic, but a file at `path` is never replaced, not even one
// that appears while the data is written: that is an error ("File exists"),
// and the temporary file is removed.
base::Error WriteFileAtomicNew(const std::string& path, const std::string& data, mode_t mode);

// Removes the temporary files of `path` (WriteFileAtomic's names for it)
// that are regular files of the user's own and whose last change is at least
// `older_than` ago (any, when it is zero). Best effort: one that cannot be
// removed is left.
void RemoveTemporaries(const std::string& path, std::chrono::seconds older_than);

// Writes `value` as JSON (two-space indent, HTML not escaped, final newline)
// with WriteFileAtomic. Key order is the value's own: callers build objects
// in the order they want written. The program's own files are written so
// (state.json, proxy.json): a temporary file of `path` that a killed writer
// left and that is older than a minute is removed first. Files the user
// names are not, since a name of that form there may be the user's.
base::Error WriteJSONAtomic(const std::string& path, const json::Value& value, mode_t mode);

}  // namespace vok::state
