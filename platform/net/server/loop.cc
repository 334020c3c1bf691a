// The event loop: epoll, an eventfd for the tasks other threads post, and
// timers in order of when they are due.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/server/loop_internal.h"
#include "platform/net/server/server.h"

namespace net::server::internal {

namespace {

// The wake-up descriptor's tag among the watchers.
char wake_tag;

constexpr int kEventsPerWait = 256;

thread_local Loop* running = nullptr;

}  // namespace

// A caller's descriptor as the loop watches it: whether input came since
// the caller last asked.
class Attended final : public Watcher, public Retirable {
 public:
  Attended(Loop* of, int watched) : loop(of), fd(watched) {}
  void OnReady(uint32_t) override { heard = true; }
  Loop* loop;  // null once the loop has ended
  const int fd;
  bool heard = false;
};

base::Result<std::unique_ptr<Loop>> Loop::Make() {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return base::Errorf("event loop: {}", std::strerror(errno));
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    ::close(ep);
    return base::Errorf("event loop: {}", std::strerror(err));
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = &wake_tag;
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, wake, &e) != 0) {
    int err = errno;
    ::close(wake);
    ::close(ep);
    return base::Errorf("event loop: {}", std::strerror(err));
  }
  return std::unique_ptr<Loop>(new Loop(ep, wake));
}

Loop::~Loop() {
  for (Attended* a : attended_) a->loop = nullptr;
  retired_.clear();
  ::close(wake_);
  ::close(ep_);
}

bool Loop::Watch(int fd, Watcher* w) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  e.data.ptr = w;
  return ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e) == 0;
}

void Loop::Unwatch(int fd) { (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr); }

Loop::Timer Loop::At(LoopClock::time_point at, std::function<void()> fn) {
  Timer t{at, next_id_++};
  timers_.emplace(t, std::move(fn));
  return t;
}

void Loop::Cancel(Timer* t) {
  if (*t) timers_.erase(*t);
  *t = Timer{};
}

Loop* Loop::Running() { return running; }

std::unique_ptr<Attended> Loop::Attend(int fd) {
  auto a = std::make_unique<Attended>(this, fd);
  epoll_event e{};
  e.events = EPOLLIN | EPOLLET;
  e.data.ptr = static_cast<Watcher*>(a.get());
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e) != 0) return nullptr;
  attended_.push_back(a.get());
  return a;
}

// Retired, not freed: an event for it may be still to come in the batch.
void Loop::Unattend(std::unique_ptr<Attended> a) {
  Unwatch(a->fd);
  std::erase(attended_, a.get());
  Retire(std::move(a));
}

// From the end: an alarm set a span after now falls due after every one
// set before it.
void Loop::Link(Alarm* a) {
  Alarm* before = last_alarm_;
  while (before != nullptr && a->at_ < before->at_) before = before->prev_;
  a->prev_ = before;
  a->next_ = before != nullptr ? before->next_ : first_alarm_;
  (a->next_ != nullptr ? a->next_->prev_ : last_alarm_) = a;
  (before != nullptr ? before->next_ : first_alarm_) = a;
  a->linked_ = true;
  if (a == first_alarm_ && (!alarms_timer_ || a->at_ < alarms_timer_.at)) {
    Cancel(&alarms_timer_);
    ArmAlarms();
  }
}

void Loop::ArmAlarms() {
  alarms_timer_ = At(first_alarm_->at_, [this] {
    alarms_timer_ = {};
    RingAlarms();
  });
}

void Loop::Unlink(Alarm* a) {
  (a->prev_ != nullptr ? a->prev_->next_ : first_alarm_) = a->next_;
  (a->next_ != nullptr ? a->next_->prev_ : last_alarm_) = a->prev_;
  a->prev_ = a->next_ = nullptr;
  a->linked_ = false;
}

// An alarm that rings may set or clear any other, or end its owner.
void Loop::RingAlarms() {
  const auto now = LoopClock::now();
  while (first_alarm_ != nullptr && first_alarm_->at_ <= now) {
    Alarm* a = first_alarm_;
    Unlink(a);
    a->ring_();
  }
  if (first_alarm_ != nullptr && !alarms_timer_) ArmAlarms();
}

void Loop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mu_);
    posted_.push_back(std::move(fn));
  }
  // One write wakes the loop for every task posted before it runs them.
  if (!woken_.exchange(true)) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
}

void Loop::Quit() {
  quit_ = true;
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void Loop::RunPosted() {
  uint64_t count;
  (void)!::read(wake_, &count, sizeof count);
  woken_ = false;
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> l(mu_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

void Loop::RunTimers() {
  const auto now = LoopClock::now();
  while (!timers_.empty() && timers_.begin()->first.at <= now) {
    auto node = timers_.extract(timers_.begin());
    node.mapped()();  // may add or cancel timers
  }
}

int Loop::WaitMillis() const {
  if (timers_.empty()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first.at - LoopClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void Loop::Run() {
  running = this;
  epoll_event events[kEventsPerWait];
  while (!quit_) {
    int n = ::epoll_wait(ep_, events, kEventsPerWait, WaitMillis());
    if (n < 0 && errno != EINTR) break;
    bool posted = false;
    // Marked on the watcher, not looked up in the batch: a pool asks for
    // every connection it hands out, and a batch holds up to 256 events.
    // Whatever is retired during the batch lives to its end.
    for (int i = 0; i < n; ++i)
      if (events[i].data.ptr != &wake_tag) static_cast<Watcher*>(events[i].data.ptr)->told_ = true;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == &wake_tag) {
        posted = true;
        continue;
      }
      auto* w = static_cast<Watcher*>(events[i].data.ptr);
      w->told_ = false;
      w->OnReady(events[i].events);
    }
    if (posted) RunPosted();
    RunTimers();
    retired_.clear();
  }
  RunPosted();
  retired_.clear();
  running = nullptr;
}

}  // namespace net::server::internal

namespace net::server {

namespace {

class LoopNotice final : public ReadyNotice {
 public:
  explicit LoopNotice(std::unique_ptr<internal::Attended> a) : a_(std::move(a)) {}
  ~LoopNotice() override {
    if (a_->loop != nullptr) a_->loop->Unattend(std::move(a_));
  }
  // Told in the batch being handled counts as heard: a request handled
  // earlier in the batch may have come after it.
  bool Came() override {
    if (a_->loop == nullptr) return true;
    bool came = a_->heard || a_->loop->Told(a_.get());
    a_->heard = false;
    return came;
  }

 private:
  std::unique_ptr<internal::Attended> a_;
};

}  // namespace

std::unique_ptr<ReadyNotice> ReadyNotice::OnThisLoop(int fd) {
  internal::Loop* loop = internal::Loop::Running();
  if (loop == nullptr) return nullptr;
  std::unique_ptr<internal::Attended> a = loop->Attend(fd);
  if (!a) return nullptr;
  return std::make_unique<LoopNotice>(std::move(a));
}

}  // namespace net::server
