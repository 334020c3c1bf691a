/*
 * Blocks those signals still at their default action, polls for a pending one on request, and
 * finally restores the thread's former mask.
 */
#include "internal/state/interrupts.h"

#include <pthread.h>
#include <time.h>

namespace vok::state {

InterruptsDeferred::InterruptsDeferred() {
  sigemptyset(&held_);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) {
      sigaddset(&held_, sig);
    }
  }
  pthread_sigmask(SIG_BLOCK, &held_, &old_);
}

// Restoring the saved mask, rather than unblocking held_, leaves blocked whatever was blocked
// before construction.
InterruptsDeferred::~InterruptsDeferred() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

int InterruptsDeferred::Arrived() {
  if (taken_ != 0) return taken_;
  const timespec zero{0, 0};
  // The zero timeout only polls: with nothing pending it returns -1, and taken_ stays 0.
  const int sig = ::sigtimedwait(&held_, nullptr, &zero);
  if (sig > 0) taken_ = sig;
  return taken_;
}

}  // namespace vok::state
