#include "internal/output/write.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace vok::output {

namespace {

constexpr std::string_view kFailed = "write error: the output stream failed";

// A pipe or a socket refuses a write once its reader is gone, and says so to
// poll as an error or a hang-up; a full device or file system never does.
bool readerLeft(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLOUT;
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

std::string WriteFailedError::Message() const {
  std::string msg(kFailed);
  if (!Note.empty()) msg += "; " + Note;
  return msg;
}

base::Error WriteFailure(std::string note) { return std::make_shared<WriteFailedError>(std::move(note)); }

bool IsWriteFailure(const base::Error& err) {
  if (!err) return false;
  return base::As<WriteFailedError>(err) != nullptr || err->Message().starts_with(kFailed);
}

base::Error NoteOnWriteFailure(base::Error err, std::string_view note) {
  if (!IsWriteFailure(err) || note.empty()) return err;
  const auto* failed = base::As<WriteFailedError>(err);
  std::string said = failed != nullptr ? failed->Note : "";
  return WriteFailure(said.empty() ? std::string(note) : std::string(note) + "; " + said);
}

base::Error WriteOut(std::ostream* w, std::string_view s) {
  if (!w) return base::New("write error: no output stream");
  w->write(s.data(), static_cast<std::streamsize>(s.size()));
  w->flush();
  if (!*w) return WriteFailure();
  return nullptr;
}

Delivery Deliver(std::ostream& out, int fd) {
  out.flush();
  bool failed = !out;
  if (fd < 0) return failed ? Delivery::kFailed : Delivery::kWritten;
  if (fd == STDOUT_FILENO && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) failed = true;
  // A copy is closed, so that the descriptor stays for whatever the exit
  // still writes; the file system hears of a close all the same.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0 && ::close(copy) != 0) failed = true;
  if (!failed) return Delivery::kWritten;
  return readerLeft(fd) ? Delivery::kReaderLeft : Delivery::kFailed;
}

}  // namespace vok::output
