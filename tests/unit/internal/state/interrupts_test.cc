// Interrupts held off while a create is under way: what came is taken once
// asked for, and a signal the run was started to ignore stays ignored.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include "internal/state/interrupts.h"

namespace vok::state {
namespace {

// Sets the action of `sig` for one test and gives the old one back.
class ActionFor {
 public:
  ActionFor(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, &old_);
  }
  ~ActionFor() { ::sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

TEST(InterruptsDeferred, ASignalThatCameIsTakenAndEndsNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ActionFor dfl(sig, SIG_DFL);
    InterruptsDeferred held;
    EXPECT_EQ(held.Arrived(), 0);
    // At its default action this would end the test program, were it not held.
    ::pthread_kill(::pthread_self(), sig);
    EXPECT_EQ(held.Arrived(), sig);
    EXPECT_EQ(held.Arrived(), sig);  // it stays the answer
  }
}

TEST(InterruptsDeferred, ASignalIgnoredOrHandledIsNotHeld) {
  static volatile sig_atomic_t handled = 0;
  ActionFor ignored(SIGHUP, SIG_IGN);
  ActionFor own(SIGTERM, [](int) { handled = 1; });
  {
    InterruptsDeferred held;
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    EXPECT_EQ(held.Arrived(), 0);
    EXPECT_EQ(handled, 1);
  }
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_FALSE(sigismember(&mask, sig)) << sig;
}

}  // namespace
}  // namespace vok::state
