// The event loop under the loopback server (loop.cc): what it tells of a
// descriptor, its timers, the work other threads post to it, and what it
// frees only once the batch of events in hand has run.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/server/loop_internal.h"
#include "platform/net/server/server.h"

namespace {

using namespace std::chrono_literals;
using net::server::internal::Loop;
using net::server::internal::LoopClock;

std::unique_ptr<Loop> MakeLoop() {
  auto made = Loop::Make();
  EXPECT_TRUE(made.ok());
  return made.ok() ? std::move(*made) : nullptr;
}

// Both ends of a local stream, without blocking.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void CloseFar() {
    ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

class Calls : public net::server::internal::Watcher {
 public:
  explicit Calls(std::function<void(uint32_t)> on) : on_(std::move(on)) {}
  void OnReady(uint32_t events) override { on_(events); }

 private:
  std::function<void(uint32_t)> on_;
};

std::string Drain(int fd) {
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

// Each change is told once: the bytes that came (with the room to write),
// then the peer's hang-up.
TEST(Loop, TellsOnceOfTheBytesThenOfTheHangUp) {
  auto loop = MakeLoop();
  ASSERT_NE(loop, nullptr);
  Pair p;
  ASSERT_EQ(::write(p.fd[1], "ab", 2), 2);
  std::vector<uint32_t> told;
  std::string read;
  Calls w([&](uint32_t events) {
    told.push_back(events);
    read += Drain(p.fd[0]);
    if (told.size() == 1) {
      p.CloseFar();
    } else if (told.size() == 2) {
      loop->At(LoopClock::now() + 20ms, [&] { loop->Quit(); });  // room for a third, which must not come
    }
  });
  ASSERT_TRUE(loop->Watch(p.fd[0], &w));
  loop->At(LoopClock::now() + 10s, [&] { loop->Quit(); });  // a fault must not hang the suite
  loop->Run();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0] & (EPOLLIN | EPOLLOUT), uint32_t{EPOLLIN | EPOLLOUT});
  EXPECT_EQ(told[0] & EPOLLRDHUP, 0u);
  EXPECT_NE(told[1] & EPOLLRDHUP, 0u);
  EXPECT_EQ(read, "ab");
}

// Timers run in the order they are due, those due together in the order
// they were set; a cancelled one never runs, and one set by a timer runs.
TEST(Loop, TimersRunWhenDueInOrderAndACancelledOneNever) {
  auto loop = MakeLoop();
  ASSERT_NE(loop, nullptr);
  std::vector<std::string> ran;
  const auto now = LoopClock::now();
  Loop::Timer first;
  loop->At(now + 30ms, [&] { ran.push_back("c1"); });
  loop->At(now + 30ms, [&] { ran.push_back("c2"); });
  first = loop->At(now + 10ms, [&] {
    ran.push_back("a");
    loop->At(now + 12ms, [&] { ran.push_back("a's own"); });  // due at once when the loop is late
  });
  Loop::Timer cancelled = loop->At(now + 20ms, [&] { ran.push_back("cancelled"); });
  loop->At(now + 25ms, [&] {
    ran.push_back("b");
    loop->Cancel(&first);  // ran already: no error, and cleared
    EXPECT_FALSE(first);
  });
  loop->At(now + 40ms, [&] { loop->Quit(); });
  loop->Cancel(&cancelled);
  EXPECT_FALSE(cancelled);
  loop->Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "a's own", "b", "c1", "c2"}));
  EXPECT_GE(LoopClock::now() - now, 40ms);
}

// Alarms ring in the order they fall due, whatever the order they were set
// in; one cleared or ended never rings, one set again rings at its new time
// only, and one may set another as it rings.
TEST(Loop, AlarmsRingWhenDueInOrder) {
  using net::server::internal::Alarm;
  auto loop = MakeLoop();
  ASSERT_NE(loop, nullptr);
  std::vector<std::string> rang;
  const auto now = LoopClock::now();
  auto ringing = [&](const char* name) { return [&rang, name] { rang.push_back(name); }; };
  Alarm a(*loop, ringing("a")), b(*loop, ringing("b")), c(*loop, ringing("c")), cleared(*loop, ringing("cleared"));
  Alarm again(*loop, ringing("again")), late(*loop, ringing("late"));
  auto ended = std::make_unique<Alarm>(*loop, ringing("ended"));
  Alarm chained(*loop, [&] {
    rang.push_back("chained");
    late.Set(now + 26ms);  // before c, however late the loop is
  });
  b.Set(now + 20ms);
  c.Set(now + 30ms);
  a.Set(now + 10ms);  // before every other
  cleared.Set(now + 15ms);
  ended->Set(now + 16ms);
  again.Set(now + 5ms);
  chained.Set(now + 25ms);
  again.Set(now + 35ms);
  cleared.Clear();
  ended.reset();
  EXPECT_TRUE(a.set());
  EXPECT_FALSE(cleared.set());
  loop->At(now + 60ms, [&] { loop->Quit(); });
  loop->Run();
  EXPECT_EQ(rang, (std::vector<std::string>{"a", "b", "chained", "late", "c", "again"}));
  EXPECT_FALSE(a.set());
  EXPECT_GE(LoopClock::now() - now, 60ms);
}

// Work posted from other threads runs on the loop, each thread's in the
// order posted, and what was posted before Quit still runs.
TEST(Loop, PostedWorkRunsOnTheLoopInOrderUpToTheQuit) {
  auto loop = MakeLoop();
  ASSERT_NE(loop, nullptr);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::thread::id loop_thread;
  int elsewhere = 0;
  std::thread runner([&] {
    loop_thread = std::this_thread::get_id();
    loop->Run();
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop->Post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++elsewhere;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  loop->Quit();
  runner.join();
  EXPECT_EQ(elsewhere, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{kEach}) << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << t;
  }
}

// A watcher that another one's event retires stays whole for the rest of
// that batch (the sanitizer build sees any use after it is freed) and is
// freed before the next.
class Retiring : public net::server::internal::Watcher, public net::server::internal::Retirable {
 public:
  explicit Retiring(bool* freed) : freed_(freed) {}
  ~Retiring() override { *freed_ = true; }
  void OnReady(uint32_t) override { ++calls; }
  int calls = 0;

 private:
  bool* freed_;
};

TEST(Loop, ARetiredWatcherLivesToTheEndOfTheBatch) {
  auto loop = MakeLoop();
  ASSERT_NE(loop, nullptr);
  Pair a, b;
  ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
  ASSERT_EQ(::write(b.fd[1], "x", 1), 1);
  bool freed = false;
  auto retiring = std::make_unique<Retiring>(&freed);
  Retiring* seen = retiring.get();
  bool freed_then = true, freed_next = false;
  Calls first([&](uint32_t) {
    if (!retiring) return;
    loop->Unwatch(b.fd[0]);
    loop->Retire(std::move(retiring));
    freed_then = freed;
    // Posted now, it runs after this batch.
    loop->Post([&] {
      freed_next = freed;
      loop->Quit();
    });
  });
  ASSERT_TRUE(loop->Watch(a.fd[0], &first));
  ASSERT_TRUE(loop->Watch(b.fd[0], seen));
  loop->At(LoopClock::now() + 10s, [&] { loop->Quit(); });
  loop->Run();
  EXPECT_FALSE(freed_then);
  EXPECT_TRUE(freed_next);
}

// A descriptor attended for code the loop runs: input is told without a
// read, to a watcher handled earlier in the same batch as well, and nothing
// where nothing came; off a loop there is no notice, and one that outlives
// its loop always says input may have come.
TEST(Loop, AnAttendedDescriptorTellsOfInputWithoutARead) {
  EXPECT_EQ(net::server::ReadyNotice::OnThisLoop(0), nullptr);
  auto loop = MakeLoop();
  ASSERT_NE(loop, nullptr);
  Pair attended, client, later;
  std::unique_ptr<net::server::ReadyNotice> notice, second;
  std::vector<std::string> said;
  auto ask = [&](net::server::ReadyNotice& n) { said.push_back(n.Came() ? "came" : "none"); };
  // Told in an earlier batch, asked in a later one.
  auto thenLater = [&] {
    second = net::server::ReadyNotice::OnThisLoop(later.fd[0]);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(::write(later.fd[1], "l", 1), 1);
    loop->At(LoopClock::now() + 20ms, [&] {
      ask(*second);
      ask(*second);
      notice.reset();  // ended on its loop, its event never to come
      loop->Quit();
    });
  };
  Calls on_client([&](uint32_t) {
    if (Drain(client.fd[0]).empty()) return;
    // The attended descriptor's turn in this batch is still to come.
    ask(*notice);
    Drain(attended.fd[0]);
    loop->Post(thenLater);
  });
  loop->Post([&] {
    notice = net::server::ReadyNotice::OnThisLoop(attended.fd[0]);
    ASSERT_NE(notice, nullptr);
    ask(*notice);
    ASSERT_TRUE(loop->Watch(client.fd[0], &on_client));
    // Both arrive before the loop waits again, the client's first.
    ASSERT_EQ(::write(client.fd[1], "c", 1), 1);
    ASSERT_EQ(::write(attended.fd[1], "a", 1), 1);
  });
  loop->At(LoopClock::now() + 10s, [&] { loop->Quit(); });
  loop->Run();
  EXPECT_EQ(said, (std::vector<std::string>{"none", "came", "came", "none"}));
  loop.reset();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->Came());
}

}  // namespace
