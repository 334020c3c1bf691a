// The threads a client starts and owns: every one is joined, none detached.
// A task that ended is joined when the next one starts; the rest when the
// set is shut or goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace morv {

class TaskSet {
 public:
  TaskSet() = default;
  // Shut(); must not run on one of the set's own tasks.
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Runs `fn` on a new thread tagged `kind`; false (nothing runs) once shut.
  bool Spawn(std::function<void()> fn, int kind = 0);
  // Waits at most `limit` for the tasks other than the caller's own (of
  // `kind` only, when it is 0 or more) to end; false when some still run.
  bool Wait(std::chrono::milliseconds limit, int kind = -1);
  // Refuses new tasks and joins the running ones.
  void Shut();

 private:
  struct Task {
    std::thread thread;
    int kind = 0;
    bool done = false;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Task> tasks_;
  bool shut_ = false;
};

}  // namespace morv
