#include "internal/state/target_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/state/files.h"

namespace vok::state {

namespace {

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and its missing parents with mode 0755, recording each one
// made (outermost first) so that a failed download can take them away again.
base::Error makeDirs(const std::string& dir, std::vector<std::string>& made) {
  if (dir == "." || isDirectory(dir)) return nullptr;
  RETURN_IF_ERROR(makeDirs(DirOf(dir), made));
  if (::mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST) return nullptr;
    return base::Errorf("mkdir {}: {}", dir, std::strerror(errno));
  }
  made.push_back(dir);
  return nullptr;
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The lock tells a live writer; the age spares the moment between another
// writer's creation of its file and its lock, and a writer that took none.
constexpr std::chrono::hours kStaleDownload{1};

bool isDeviceOrFifo(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode); }

}  // namespace

TargetFile::~TargetFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!armed_) return;
  EndingSignalsHeld held;
  armed_->Remove();
  armed_.reset();  // only once nothing is left
}

base::Error TargetFile::Open() {
  // lstat: a link is the thing replaced, not what it points to.
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0) {
    if (isDeviceOrFifo(st.st_mode)) return openInPlace();
    if (S_ISSOCK(st.st_mode)) {
      return base::Error(std::make_shared<SocketTargetError>(
          fmt::format("cannot download to {}: it is a socket, not a regular file, device or FIFO", target_)));
    }
  }
  return openBeside();
}

base::Error TargetFile::Write(std::string_view data) {
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write");
    }
    off += static_cast<size_t>(n);
    written_ += n;
  }
  return nullptr;
}

base::Error TargetFile::Reset() {
  if (in_place_) {
    if (written_ == 0) return nullptr;
    return base::Errorf(
        "write {}: the answer started over after {} bytes were written, which a device or FIFO "
        "cannot take back",
        target_, written_);
  }
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return failure("write");
  written_ = 0;
  return nullptr;
}

base::Error TargetFile::Commit() {
  if (in_place_) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure("write");
    return nullptr;
  }
  EndingSignalsHeld held;  // renamed and let go of before a signal can end the run
  if (::fchmod(fd_, mode_) != 0) return failure("chmod");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failure("write");
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return failure("rename");
  armed_.reset();
  tmp_.clear();
  return nullptr;
}

base::Error TargetFile::failure(const char* what) const {
  return base::Errorf("{} {}: {}", what, target_, std::strerror(errno));
}

base::Error TargetFile::openBeside() {
  EndingSignalsHeld held;  // each leftover is known to the handler before a signal can come
  std::vector<std::string> made;
  base::Error err = makeBeside(made);
  armed_.emplace(tmp_, std::move(made));
  return err;
}

base::Error TargetFile::makeBeside(std::vector<std::string>& made) {
  const std::string dir = DirOf(target_);
  RETURN_IF_ERROR(makeDirs(dir, made));
  // Through a link, only a regular file lends its mode: a device's 0666
  // would make the new file writable by everyone.
  struct stat st {};
  bool keep = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  mode_ = keep ? st.st_mode & 07777 : 0644 & ~currentUmask();
  // What downloads killed beyond any handler left here: nothing else
  // would ever take it away.
  RemoveStaleDownloads(dir, kStaleDownload);
  std::string tmpl = dir + "/." + BaseOf(target_) + ".vok-XXXXXX";
  fd_ = ::mkstemp(tmpl.data());
  if (fd_ < 0) return base::Errorf("create {}: {}", target_, std::strerror(errno));
  tmp_ = tmpl;
  // Held until the descriptor is closed, at the rename: the sign to a later
  // download's clean-up that this file is still being written.
  (void)::flock(fd_, LOCK_EX | LOCK_NB);
  return nullptr;
}

// Nothing is made here, so nothing is armed, and the signals are not held:
// opening a FIFO waits for its reader, and Ctrl-C must still end the wait.
// O_NOFOLLOW and the second look catch a target swapped since the lstat.
base::Error TargetFile::openInPlace() {
  int fd;
  do {
    fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure("open");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !isDeviceOrFifo(st.st_mode)) {
    ::close(fd);
    return base::Errorf("open {}: it changed while it was being opened", target_);
  }
  fd_ = fd;
  in_place_ = true;
  return nullptr;
}

}  // namespace vok::state
