// The temporary files of the atomic writes (files.cc) and of the downloads
// (target_file.cc): their names, the removal of those a killed writer left,
// and the removal of a temporary file and the folders made for it when an
// ending signal arrives while they exist.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

namespace vok::state {

// Removes from `dir` the temporary files of downloads (".<name>.vok-" and
// six random characters, for any name) that a writer killed beyond any
// handler (kill -9) left: regular files of the user's own, unchanged for at
// least `older_than`, whose lock no live writer holds (TargetFile holds its
// temporary file's from its creation to its rename). Best effort: one that
// cannot be removed is left.
void RemoveStaleDownloads(const std::string& dir, std::chrono::seconds older_than);

// The signals that end the run by default and can be caught, held back in
// this thread for the life of the object, so that none can come between a
// temporary file's creation and its arming, or between its rename and its
// disarming.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// A temporary file (none when `path` is empty) and the folders made for it
// (`made_dirs`, outermost first), which an ending signal removes, the file
// first and the innermost folder next, before the signal ends the run as it
// would have. The constructor and the destructor are called with the signals
// held (EndingSignalsHeld); while at least one is armed, every ending signal
// that had its default action is taken over, and given back after the last.
// More at once than the handler has room for go unguarded, as every write
// did before. The destructor only disarms: what is left is the caller's.
class ArmedTemporary {
 public:
  explicit ArmedTemporary(std::string path, std::vector<std::string> made_dirs = {});
  ~ArmedTemporary();
  ArmedTemporary(const ArmedTemporary&) = delete;
  ArmedTemporary& operator=(const ArmedTemporary&) = delete;

  // Removes the file and the folders now, as the handler would.
  void Remove() const;

 private:
  // The handler reads these through its slot: set before the slot is armed
  // and never changed after.
  std::string path_;
  std::vector<std::string> dirs_;
  std::vector<const char*> dir_names_;
  int slot_ = -1;
};

}  // namespace vok::state
