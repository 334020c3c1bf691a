// The temporary files of the atomic writes (files.cc): their names, the
// removal of those a killed writer left, and their removal when an ending
// signal arrives while one exists.
#pragma once

#include <signal.h>

#include <string>

namespace vok::state {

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

// A temporary file that an ending signal removes before the signal ends the
// run as it would have. Arm and the destructor are called with the signals
// held (EndingSignalsHeld); while at least one is armed, every ending signal
// that had its default action is taken over, and given back after the last.
// A path longer than the handler's preallocated room, or more writes at once
// than it has room for, goes unguarded, as every write did before.
class ArmedTemporary {
 public:
  explicit ArmedTemporary(const std::string& path);
  ~ArmedTemporary();
  ArmedTemporary(const ArmedTemporary&) = delete;
  ArmedTemporary& operator=(const ArmedTemporary&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace vok::state
