// The one judgement of the files that decide where a command and its
// credentials go, and what runs: the program's own configuration and state,
// and the credential files of the maker's tools. As ssh judges its own
// files, such a file is believed only when nobody but the user or root could
// have written it, or could have put it where it is found.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "platform/base/error.h"
#include "platform/io/file.h"

namespace io {

// What of the way to a path someone else could change: a folder that others
// may write without the sticky bit (they could rename what lies in it), or a
// symbolic link that is neither the user's nor root's (its owner chose where
// it leads). `where` is the folder or the link, as reached.
struct WayFault {
  enum class Kind { kNone, kFolder, kLink };
  Kind kind = Kind::kNone;
  std::string where;
  uid_t owner = 0;
  mode_t mode = 0;
};

// Walks `path` from "/" (a relative one from the working folder) as the
// kernel would, following every link on it, and tells the first fault of
// the folders it looks names up in and of the links it follows. A way that
// cannot be walked to its end (a missing entry) is no fault here: the open
// that comes next says what is missing.
WayFault FaultOnTheWay(const std::string& path);

// The refusal of a file that someone else could have written. Errno is 0
// and the reason says why:
//   kOwner    "owned by another user (uid N)"
//   kWritable "writable by group or others (mode 0666)"
//   kFolder   "the folder F on the way is writable by others (mode 0777)"
//   kLink     "reached through the symbolic link L of another user (uid N)"
class NotOwnFileError : public FileError {
 public:
  enum class Why { kOwner, kWritable, kFolder, kLink };
  NotOwnFileError(const std::string& path, Why why, std::string reason, std::string mend)
      : FileError("read", path, 0, std::move(reason)), Because(why), Mend(std::move(mend)) {}
  Why Because;
  // The command that mends it, as a sentence without its full stop: "Make
  // it writable by you alone: chmod 600 '<path>'", ...
  std::string Mend;
};

// Null when the file opened as `file` from `path` is one that nobody else
// could have written: owned by the user or root, writable by neither group
// nor others, and found by a way that passes FaultOnTheWay; else the
// NotOwnFileError.
base::Error CheckOwnFile(const RegularFile& file, const std::string& path);

// A regular file within `limit` (RegularFile's rules, opened without
// blocking) that passes CheckOwnFile, read whole. Its permission bits go to
// `mode` when that is given, for WarnIfOthersMayRead.
base::Result<std::string> ReadOwnFile(const std::string& path, size_t limit, mode_t* mode = nullptr);

// Whether group or others may read a file of these permission bits.
bool OthersMayRead(mode_t mode);

// For a file that holds a secret and that group or others may read: one
// "[warn] " line on `out` with the chmod that mends it, once per path in the
// run however often the file is read.
void WarnIfOthersMayRead(const std::string& path, mode_t mode, std::ostream& out);

}  // namespace io
