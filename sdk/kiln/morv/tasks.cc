#include "sdk/kiln/morv/tasks.h"

#include <utility>

namespace morv {

TaskSet::~TaskSet() { Shut(); }

bool TaskSet::Spawn(std::function<void()> fn, int kind) {
  std::lock_guard<std::mutex> l(mu_);
  if (shut_) return false;
  // An ended task no longer needs the lock, so it is joined under it.
  const std::thread::id self = std::this_thread::get_id();
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done && it->thread.get_id() != self) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  tasks_.emplace_back();
  Task& task = tasks_.back();
  task.kind = kind;
  task.thread = std::thread([this, &task, fn = std::move(fn)] {
    fn();
    {
      std::lock_guard<std::mutex> tl(mu_);
      task.done = true;
    }
    cv_.notify_all();
  });
  return true;
}

bool TaskSet::Wait(std::chrono::milliseconds limit, int kind) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, limit, [&] {
    for (const Task& t : tasks_) {
      if (!t.done && t.thread.get_id() != self && (kind < 0 || t.kind == kind)) return false;
    }
    return true;
  });
}

void TaskSet::Shut() {
  std::list<Task> all;
  {
    std::lock_guard<std::mutex> l(mu_);
    shut_ = true;
    all.swap(tasks_);
  }
  // Joined without the lock: a running task takes it to say it ended.
  for (Task& t : all) t.thread.join();
}

}  // namespace morv
