#include "platform/io/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/io/io.h"
#include "platform/text/text.h"

namespace io {

namespace {

base::Error fail(const char* op, const std::string& path, int err, std::string reason) {
  return std::make_shared<FileError>(op, path, err, std::move(reason));
}

base::Error failErrno(const char* op, const std::string& path, int err) {
  return fail(op, path, err, std::strerror(err));
}

// The reader of a descriptor for ReadAll; a failed read keeps its errno.
class DescriptorReader : public Reader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) {
        errno_ = errno;
        return base::New(std::strerror(errno_));
      }
    }
  }
  int failed_errno() const { return errno_; }

 private:
  int fd_;
  int errno_ = 0;
};

// "process 1234 (vok)": the process that holds the flock of the file open
// as `fd`, as the kernel lists it; "another process" when it cannot tell.
std::string lockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "another process";
  const std::string id = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    fields >> number >> kind;
    if (kind != "FLOCK") continue;  // "->" begins a waiter's line
    fields >> advisory >> access >> pid >> file;
    if (file != id) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty()) return "process " + pid + " (" + text::EscapeControls(name) + ")";
    return "process " + pid;
  }
  return "another process";
}

std::string spanText(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return fmt::format("{} s", span.count() / 1000);
  return fmt::format("{} ms", span.count());
}

// Waits for the exclusive flock on `fd`, polling: a blocking flock gives no
// word to a user whose command hangs on a writer stopped inside its lock
// (Ctrl-Z), nor an end. Past `patience.tell_after` the holder is named
// once; past `patience.give_up_after` the wait ends in an error naming it,
// and the caller changes nothing.
base::Error lockExclusive(int fd, const std::string& path, const LockPatience& patience) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto delay = std::chrono::milliseconds(5);
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return nullptr;
    if (errno != EWOULDBLOCK && errno != EINTR) return failErrno("lock", path, errno);
    const auto waited = Clock::now() - start;
    if (waited >= patience.give_up_after) {
      return fail("lock", path, 0,
                  fmt::format("held by {} for {}; gave up waiting, nothing was changed", lockHolder(fd),
                              spanText(patience.give_up_after)));
    }
    if (!told && waited >= patience.tell_after) {
      told = true;
      std::ostream& out = patience.notices ? *patience.notices : std::cerr;
      out << "[warn] waiting for the lock on " << path << ", held by " << lockHolder(fd) << "\n";
      out.flush();
    }
    std::this_thread::sleep_for(delay);
    delay = std::min(delay * 2, std::chrono::milliseconds(100));
  }
}

std::string tooLarge(size_t limit) {
  if (limit > 0 && limit % (size_t{1} << 20) == 0) {
    return fmt::format("larger than {} MiB", limit >> 20);
  }
  if (limit > 0 && limit % (size_t{1} << 10) == 0) return fmt::format("larger than {} KiB", limit >> 10);
  return fmt::format("larger than {} bytes", limit);
}

// Why `st` may not be read whole; null for a regular file within the cap.
base::Error refusal(const std::string& path, const struct stat& st, size_t limit) {
  if (S_ISDIR(st.st_mode)) return failErrno("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("read", path, 0, "not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > limit) return fail("read", path, 0, tooLarge(limit));
  return nullptr;
}

}  // namespace

base::Result<RegularFile> RegularFile::Open(const std::string& path, size_t limit) {
  // Looked at before it is opened, so that a device is never opened at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failErrno("open", path, errno);
  RETURN_IF_ERROR(refusal(path, st, limit));
  // Non-blocking, in case a FIFO took the file's place since: opening one
  // for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failErrno("open", path, errno);
  RegularFile file(fd, path, limit);
  if (::fstat(fd, &st) != 0) return failErrno("read", path, errno);
  RETURN_IF_ERROR(refusal(path, st, limit));
  file.size_ = static_cast<size_t>(st.st_size);
  file.owner_ = st.st_uid;
  file.mode_ = st.st_mode & 07777;
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      owner_(other.owner_),
      mode_(other.mode_),
      path_(std::move(other.path_)),
      limit_(other.limit_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    owner_ = other.owner_;
    mode_ = other.mode_;
    path_ = std::move(other.path_);
    limit_ = other.limit_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<size_t> RegularFile::ReadFull(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::read(fd_, dst + got, n - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      return failErrno("read", path_, errno);
    }
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  return got;
}

base::Result<std::string> RegularFile::ReadAll() {
  std::string data;
  // Sized once: growing a large buffer step by step copies it over and over.
  if (size_ > 0) data.reserve(std::min(size_, limit_));
  char buf[64 * 1024];
  for (;;) {
    ASSIGN_OR_RETURN(size_t n, ReadFull(buf, sizeof buf));
    if (n == 0) return data;
    // The size seen when it was opened may grow while the file is read.
    if (data.size() + n > limit_) return fail("read", path_, 0, tooLarge(limit_));
    data.append(buf, n);
  }
}

base::Error RegularFile::Lock(const LockPatience& patience) { return lockExclusive(fd_, path_, patience); }

bool RegularFile::StillAt(const std::string& path) const {
  struct stat named {
  }, opened{};
  if (::stat(path.c_str(), &named) != 0 || ::fstat(fd_, &opened) != 0) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

base::Result<LockFile> LockFile::Acquire(const std::string& path, const LockPatience& patience) {
  // Read-only on purpose: flock works on any descriptor, and the lock file
  // never needs to be written.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return base::Errorf("open lock file {}: is a symbolic link", path);
    return base::Errorf("open lock file {}: {}", path, std::strerror(errno));
  }
  LockFile lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Errorf("open lock file {}: {}", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return base::Errorf("open lock file {}: not a regular file", path);
  RETURN_IF_ERROR(lockExclusive(fd, path, patience));
  return lock;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::string> ReadRegularFile(const std::string& path, size_t limit) {
  ASSIGN_OR_RETURN(RegularFile file, RegularFile::Open(path, limit));
  return file.ReadAll();
}

base::Result<std::string> ReadCapped(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failErrno("open", path, errno);
  // The size a regular file announces only spares the regrowth of a large
  // text; the cap is still counted over what is read.
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  DescriptorReader reader(fd);
  base::Result<std::string> bytes = ReadAll(reader, limit, sized ? static_cast<size_t>(st.st_size) : 0);
  ::close(fd);
  if (!bytes.ok() && base::As<TooLargeError>(bytes.error()) == nullptr) {
    return failErrno("read", path, reader.failed_errno());
  }
  return bytes;
}

bool IsNotExist(const base::Error& err) {
  const FileError* fe = base::As<FileError>(err);
  return fe != nullptr && fe->Errno == ENOENT;
}

}  // namespace io
