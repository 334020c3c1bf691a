// An event loop of this folder's own: one thread, one epoll set of
// descriptors watched edge-triggered, timers, and tasks posted from other
// threads. The loopback server runs its connections and their upstream
// exchanges on a few of these instead of a thread each.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace net::server::internal {

using LoopClock = std::chrono::steady_clock;

// What a loop tells about a descriptor: the epoll bits that came.
class Watcher {
 public:
  virtual void OnReady(uint32_t events) = 0;

 protected:
  ~Watcher() = default;

 private:
  friend class Loop;
  // An event for it came in the batch being handled and is still to be
  // handled.
  bool told_ = false;
};

// What a loop frees for its owner once the batch of events it is in has
// run, so that a later event of the same batch never reaches freed memory.
class Retirable {
 public:
  virtual ~Retirable() = default;
};

class Attended;
class Alarm;

class Loop {
 public:
  // A timer's handle; {} is none.
  struct Timer {
    LoopClock::time_point at{};
    uint64_t id = 0;
    bool operator<(const Timer& o) const { return at < o.at || (at == o.at && id < o.id); }
    explicit operator bool() const { return id != 0; }
  };

  static base::Result<std::unique_ptr<Loop>> Make();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Watches `fd` for input, output and the peer's hang-up, each reported
  // once per change (edge-triggered): whoever is told must read or write
  // until the descriptor would block.
  bool Watch(int fd, Watcher* w);
  void Unwatch(int fd);

  // Calls `fn` on the loop at `at` unless cancelled first.
  Timer At(LoopClock::time_point at, std::function<void()> fn);
  void Cancel(Timer* t);  // clears *t; a timer that has run is no error

  // Whether an event for `w` came in the batch being handled and is still
  // to be handled: what the kernel told already but `w` has not heard.
  bool Told(const Watcher* w) const { return w->told_; }

  // Frees `r` after the events being handled now.
  void Retire(std::unique_ptr<Retirable> r) { retired_.push_back(std::move(r)); }

  // The loop whose Run runs on the calling thread, if any.
  static Loop* Running();
  // A descriptor of a caller's own, watched for input (ReadyNotice); its
  // end is retired.
  std::unique_ptr<Attended> Attend(int fd);
  void Unattend(std::unique_ptr<Attended> a);

  // From any thread: `fn` runs on the loop, in the order posted.
  void Post(std::function<void()> fn);

  // Runs on the calling thread until Quit; the tasks posted before Quit
  // still run.
  void Run();
  void Quit();  // from any thread

 private:
  Loop(int epoll_fd, int wake_fd) : ep_(epoll_fd), wake_(wake_fd) {}
  friend class Alarm;
  void Link(Alarm* a);
  void Unlink(Alarm* a);
  void ArmAlarms();  // for the first alarm
  void RingAlarms();
  void RunPosted();
  void RunTimers();
  int WaitMillis() const;

  const int ep_;
  const int wake_;
  std::atomic<bool> quit_{false};
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;  // under mu_
  std::atomic<bool> woken_{false};             // a wake-up is on its way
  std::map<Timer, std::function<void()>> timers_;
  std::vector<std::unique_ptr<Retirable>> retired_;
  std::vector<Attended*> attended_;  // told of the loop's end
  Alarm* first_alarm_ = nullptr;     // the alarms set, in order of when due
  Alarm* last_alarm_ = nullptr;
  Timer alarms_timer_;  // due no later than the first alarm
  uint64_t next_id_ = 1;
};

// A timer of its owner's, cheap to set and to clear where timers are set
// mostly in the order they fall due, as a limit of one span from each
// request is: a list in that order, searched from its end, under one timer
// of the loop for the first, which a cleared alarm leaves to ring in vain
// once. No allocation and no walk of a tree per request. On the loop only;
// it ends before its loop.
class Alarm {
 public:
  Alarm(Loop& loop, std::function<void()> ring) : loop_(loop), ring_(std::move(ring)) {}
  ~Alarm() { Clear(); }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Rings once at `at`, unless cleared or set again first.
  void Set(LoopClock::time_point at) {
    Clear();
    at_ = at;
    loop_.Link(this);
  }
  void Clear() {
    if (linked_) loop_.Unlink(this);
  }
  bool set() const { return linked_; }

 private:
  friend class Loop;
  Loop& loop_;
  std::function<void()> ring_;
  LoopClock::time_point at_{};
  Alarm* prev_ = nullptr;
  Alarm* next_ = nullptr;
  bool linked_ = false;
};

}  // namespace net::server::internal
