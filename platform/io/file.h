// Files read whole into memory (the configuration and credential files), and
// the lock files beside them.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

#include <sys/types.h>

#include "platform/base/error.h"

namespace io {

// The most a file read whole may hold; a larger one is refused rather than
// grown into memory.
inline constexpr size_t kMaxFileBytes = size_t{16} << 20;

// Why a file could not be read; `Errno` is the system's error number, 0 when
// the file was refused for what it is (not a regular file, too large).
class FileError : public base::ErrorBase {
 public:
  FileError(std::string op, std::string path, int err, std::string reason)
      : Op(std::move(op)), Path(std::move(path)), Errno(err), Reason(std::move(reason)) {}
  std::string Message() const override { return Op + " " + Path + ": " + Reason; }

  std::string Op;
  std::string Path;
  int Errno;
  std::string Reason;
};

// How long a lock is waited for: past `tell_after` one "[warn] waiting for
// the lock on <path>, held by process <pid> (<name>)" line goes to `notices`
// (null: standard error), and past `give_up_after` the wait ends in the
// error "lock <path>: held by process <pid> (<name>) for 60 s; gave up
// waiting, nothing was changed".
struct LockPatience {
  std::chrono::milliseconds tell_after{1000};
  std::chrono::milliseconds give_up_after{60000};
  std::ostream* notices = nullptr;
};

// Reads the regular file at `path` (symbolic links followed) whole. Anything
// else is refused before a byte is read: a FIFO would block until a writer
// came, a device such as /dev/zero never ends. Errors name the path:
// "open <path>: <reason>" when it cannot be found or opened, "read <path>:
// <reason>" otherwise, with "Is a directory", "not a regular file" or "larger
// than 16 MiB" (the cap given as `limit`) for the refusals.
base::Result<std::string> ReadRegularFile(const std::string& path, size_t limit = kMaxFileBytes);

// Reads whatever `path` names to its end (a regular file, a device, a FIFO:
// the files a user names on the command line), refusing more than `limit`
// bytes, since no size is trusted and /dev/zero never ends. Errors: "open
// <path>: <reason>" and "read <path>: <reason>" (FileError), and past the
// limit a TooLargeError (io.h), for the caller to word.
base::Result<std::string> ReadCapped(const std::string& path, size_t limit);

// A regular file open for reading, refused on the same grounds and with the
// same errors as ReadRegularFile, for a reader that puts the bytes straight
// where they are wanted instead of into a string of their own.
class RegularFile {
 public:
  static base::Result<RegularFile> Open(const std::string& path, size_t limit = kMaxFileBytes);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  ~RegularFile();

  // The size seen when the file was opened.
  size_t Size() const { return size_; }
  // The owner and the permission bits seen when the file was opened, for
  // callers that believe a file only when it is nobody else's.
  uid_t Owner() const { return owner_; }
  mode_t Mode() const { return mode_; }
  // Fills `dst` with up to `n` bytes, fewer only at the end of the file;
  // errors are "read <path>: <reason>".
  base::Result<size_t> ReadFull(char* dst, size_t n);
  // The rest of the file, held to the cap it was opened with even when it
  // grows while it is read.
  base::Result<std::string> ReadAll();
  // Waits for the exclusive advisory lock on the opened file (within
  // `patience`), held until the object goes; errors are "lock <path>:
  // <reason>".
  base::Error Lock(const LockPatience& patience = {});
  // Whether `path` still names the opened file: false once another file was
  // renamed over it, as a writer that waited for the lock may find.
  bool StillAt(const std::string& path) const;

 private:
  RegularFile(int fd, std::string path, size_t limit) : fd_(fd), path_(std::move(path)), limit_(limit) {}
  int fd_ = -1;
  size_t size_ = 0;
  uid_t owner_ = 0;
  mode_t mode_ = 0;
  std::string path_;
  size_t limit_ = kMaxFileBytes;
};

// An exclusive advisory lock on a lock file, held for the object's life. The
// file is created (0600, empty, never removed) when missing; a symbolic link
// or anything but a regular file there is refused ("open lock file <path>: is
// a symbolic link", "...: not a regular file"), since following a link could
// create or lock a file somewhere else, and a FIFO is found out rather than
// waited on.
class LockFile {
 public:
  // Waits for the lock within `patience`.
  static base::Result<LockFile> Acquire(const std::string& path, const LockPatience& patience = {});
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Closing the descriptor drops the lock.
  ~LockFile();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_;
};

// Whether `err` says there was no file at the path at all.
bool IsNotExist(const base::Error& err);

}  // namespace io
