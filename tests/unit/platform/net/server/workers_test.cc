// The loopback server's serving threads (workers.cc): a thread for each task
// in flight up to the limit, the rest waiting their turn; the threads that
// rested long enough end, beyond the few kept; Close runs what is queued.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/net/server/server_internal.h"
#include "tests/support/watch.h"

namespace {

using namespace std::chrono_literals;
using net::server::internal::Workers;
using testsupport::ThreadCount;
using testsupport::WaitFor;

// Tasks that hold their thread until released, counting how many run at once.
class Gate {
 public:
  std::function<void()> Task() {
    return [this] {
      std::unique_lock<std::mutex> l(mu_);
      ++running_;
      most_ = std::max(most_, running_);
      cv_.notify_all();
      cv_.wait(l, [this] { return open_; });
      --running_;
      ++done_;
      cv_.notify_all();
    };
  }
  // Whether `n` run at once within the limit.
  bool Running(int n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, 10s, [&] { return running_ == n; });
  }
  bool Done(int n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, 10s, [&] { return done_ == n; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int most() {
    std::lock_guard<std::mutex> l(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0, most_ = 0, done_ = 0;
  bool open_ = false;
};

TEST(Workers, EveryTaskInFlightHasAThreadUpToTheLimit) {
  struct Case {
    size_t limit;
    int tasks;
    int at_once;
  } cases[] = {{0, 8, 8}, {3, 8, 3}, {1, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Gate gate;
    Workers workers(30000ms, c.limit);
    for (int i = 0; i < c.tasks; ++i) workers.Submit(gate.Task());
    // None waits for another to end: all are running, or as many as the limit.
    EXPECT_TRUE(gate.Running(c.at_once));
    gate.Open();
    EXPECT_TRUE(gate.Done(c.tasks));
    EXPECT_EQ(gate.most(), c.at_once);
  }
}

TEST(Workers, ThreadsThatRestedEndBeyondTheTwoKept) {
  // ThreadSanitizer starts a thread of its own with the first thread a
  // program makes: made and joined here, it is counted in `before`.
  std::thread([] {}).join();
  const size_t before = ThreadCount();
  Workers workers(50ms);
  Gate gate;
  for (int i = 0; i < 6; ++i) workers.Submit(gate.Task());
  ASSERT_TRUE(gate.Running(6));
  EXPECT_EQ(ThreadCount(), before + 6);
  gate.Open();
  ASSERT_TRUE(gate.Done(6));
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before + 2; })) << ThreadCount() - before;
  // The two kept take new work, and the ended ones are joined on the way.
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) workers.Submit([&] { ++ran; });
  EXPECT_TRUE(WaitFor([&] { return ran == 2; }));
  workers.Close();
  EXPECT_EQ(ThreadCount(), before);
}

TEST(Workers, CloseRunsWhatIsQueuedAndLaterTasksRunOnTheCaller) {
  Workers workers(30000ms, 1);
  Gate gate;
  workers.Submit(gate.Task());
  ASSERT_TRUE(gate.Running(1));
  std::atomic<int> queued{0};
  for (int i = 0; i < 5; ++i) workers.Submit([&] { ++queued; });
  std::thread closer([&] { workers.Close(); });
  gate.Open();
  closer.join();
  EXPECT_EQ(queued, 5);
  std::thread::id ran_on;
  workers.Submit([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A pool made to yield runs every task at its priority; the caller's own
// stays as it was.
TEST(Workers, TasksRunAtThePriorityTheirPoolWasMadeWith) {
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  for (int nice : {0, 19}) {
    SCOPED_TRACE(nice);
    std::atomic<int> seen{-100};
    {
      Workers w(1000ms, 4, nice);
      w.Submit([&] { seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
      ASSERT_TRUE(WaitFor([&] { return seen != -100; }));
    }
    EXPECT_EQ(seen, nice == 0 ? own : nice);
  }
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own);
}

}  // namespace
