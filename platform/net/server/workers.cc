// The loopback server's serving threads: one per task in flight, so that a
// handler that streams for hours or a dial that hangs stalls nobody else.
#include <sys/resource.h>
#include <unistd.h>

#include "platform/net/server/server_internal.h"

namespace net::server::internal {

namespace {

// The threads kept however long they rest.
constexpr size_t kWorkersKept = 2;

}  // namespace

void Workers::Submit(std::function<void()> task) {
  std::unique_lock<std::mutex> l(mu_);
  if (closing_) {
    // No thread would be joined any more: the caller runs it.
    l.unlock();
    task();
    return;
  }
  JoinEnded();
  tasks_.push_back(std::move(task));
  // Each waiting thread takes one queued task when it wakes; at the limit,
  // a busy one takes it when it is done.
  if (waiting_ >= tasks_.size() || (limit_ > 0 && threads_.size() >= limit_)) {
    cv_.notify_one();
    return;
  }
  auto it = threads_.emplace(threads_.end());
  try {
    *it = std::thread([this, it] { Work(it); });
  } catch (...) {
    // Out of threads: one already running takes the task in its turn; with
    // none, the caller hears of it and the task is not left behind.
    threads_.erase(it);
    if (threads_.empty()) {
      tasks_.pop_back();
      throw;
    }
  }
}

void Workers::Close() {
  std::unique_lock<std::mutex> l(mu_);
  closing_ = true;
  cv_.notify_all();
  std::list<std::thread> all = std::move(threads_);
  l.unlock();
  for (auto& t : all)
    if (t.joinable()) t.join();
  l.lock();
  ended_.clear();  // among those just joined
}

void Workers::Work(Slot self) {
  // Linux gives each thread a priority of its own; one not lowered runs on
  // at its creator's.
  if (nice_ != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_);
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    while (tasks_.empty() && !closing_) {
      ++waiting_;
      bool woken = cv_.wait_for(l, rest_, [this] { return closing_ || !tasks_.empty(); });
      --waiting_;
      if (!woken && waiting_ >= kWorkersKept) {
        ended_.push_back(self);  // joined by the next Submit or Close
        return;
      }
    }
    if (tasks_.empty()) return;  // closing, with nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    l.unlock();
    task();
    l.lock();
  }
}

void Workers::JoinEnded() {
  for (Slot it : ended_) {
    it->join();
    threads_.erase(it);
  }
  ended_.clear();
}

}  // namespace net::server::internal
