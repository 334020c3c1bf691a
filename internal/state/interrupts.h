// Interrupt, terminate and hang-up held off while a run makes something on a
// service, so that nothing made goes unnamed.
#pragma once

#include <signal.h>

namespace vok::state {

// SIGINT, SIGTERM and SIGHUP held back in this thread for the life of the
// object (and in the threads it starts meanwhile): a create already sent is
// read to its answer, bounded by its own time-out, and the caller asks,
// before each create and once its answer is read, whether one came, so that
// it can name what was made before the run ends by the signal. Only a
// signal at its default action is held: one the run was started to ignore
// stays ignored, and one with a handler of its own keeps it. One that came
// and was not taken ends the run, as it would have, when the object goes.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

  // The first held signal that came, taken so that it ends nothing by
  // itself; 0 while none has.
  int Arrived();

 private:
  sigset_t held_;
  sigset_t old_;
  int taken_ = 0;
};

}  // namespace vok::state
