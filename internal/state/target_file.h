// The file a download is written to: replaced whole, or, where a rename
// would destroy what the name stands for, written in place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/state/temporaries.h"
#include "platform/base/error.h"

namespace vok::state {

// Open's refusal of a target that can be neither replaced nor written in
// place (a socket); its message names the target and what it is.
class SocketTargetError : public base::SimpleError {
 public:
  using SimpleError::SimpleError;
};

// A regular file target, new or existing, gets the bytes through a
// temporary file beside it (".<name>.vok-" and six random characters, in
// the target's folder, made with its missing parents, mode 0755), renamed
// over it only at Commit: on any failure, and on an ending signal, the
// target is as it was and the temporary file and the folders made for it
// are gone. An existing target keeps its mode; a new one gets 0644 less the
// umask. A symbolic link is replaced the same way, whatever it points to.
// The temporary file is locked while it is written; Open first removes the
// ones a killed download left in that folder (RemoveStaleDownloads, those
// older than an hour).
//
// An existing device or FIFO is written in place instead, as cp(1) does:
// renaming a file over it would destroy it (as root, /dev/null itself). That
// write is not atomic, so a failure part way leaves what was written.
// Anything else (a socket) is refused before a byte is written.
class TargetFile {
 public:
  explicit TargetFile(std::string target) : target_(std::move(target)) {}
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  base::Error Open();
  base::Error Write(std::string_view data);
  // Drops everything written so far. A device or FIFO cannot take back bytes
  // it was given, so there it fails once a byte went out.
  base::Error Reset();
  base::Error Commit();

 private:
  base::Error failure(const char* what) const;
  base::Error openBeside();
  base::Error makeBeside(std::vector<std::string>& made);
  base::Error openInPlace();

  std::string target_;
  std::string tmp_;
  std::optional<ArmedTemporary> armed_;
  int fd_ = -1;
  mode_t mode_ = 0644;
  bool in_place_ = false;
  int64_t written_ = 0;  // since the last Reset
};

}  // namespace vok::state
