// The providers' cache: its rule decides when a fetch runs, a failed fetch
// keeps what was held, and threads that ask at once share one fetch.
#include "sdk/vessalink/credentials/internal/utils/cached.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace u = vessalink::credentials::internal::utils;
using namespace std::chrono_literals;

// A value that carries its own "stale" mark, so a test picks the rule's
// answer per value.
struct Value {
  std::string text;
  bool stale = false;
};
bool MarkedStale(const Value& v) { return v.stale; }

TEST(CredCache, TheRuleDecidesWhenToFetchAndAFailureKeepsTheHeldValue) {
  u::Cached<Value> cache(MarkedStale);
  int fetches = 0;
  struct Step {
    const char* name;
    base::Result<Value> answer;  // what a fetch would give
    std::string want;            // the text, or "!" and the error
    int want_fetches;
  };
  const std::vector<Step> steps = {
      {"empty: fetch fails, nothing kept", base::New("down"), "!down", 1},
      {"still empty: fetch again", Value{"one", false}, "one", 2},
      {"fresh: no fetch", Value{"unused", false}, "one", 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    auto got = cache.Get([&] {
      ++fetches;
      return s.answer;
    });
    EXPECT_EQ(got.ok() ? got->text : "!" + base::Msg(got.error()), s.want);
    EXPECT_EQ(fetches, s.want_fetches);
  }

  // A stale value is fetched again; a failed fetch returns its error and
  // keeps the stale value for the next try.
  u::Cached<Value> stale(MarkedStale);
  ASSERT_TRUE(stale.Get([] { return base::Result<Value>(Value{"old", true}); }).ok());
  auto failed = stale.Get([] { return base::Result<Value>(base::New("busy")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(base::Msg(failed.error()), "busy");
  EXPECT_EQ(stale.Peek([](const Value* v) { return v ? v->text : "none"; }), "old");
  EXPECT_EQ(stale.Get([] { return base::Result<Value>(Value{"new", false}); })->text, "new");
}

TEST(CredCache, NeverStaleKeepsTheFirstSuccess) {
  u::Cached<std::string> cache(u::NeverStale<std::string>);
  EXPECT_EQ(cache.Peek([](const std::string* v) { return v == nullptr; }), true);
  EXPECT_FALSE(cache.Get([] { return base::Result<std::string>(base::New("no file")); }).ok());
  EXPECT_EQ(*cache.Get([] { return base::Result<std::string>(std::string("first")); }), "first");
  EXPECT_EQ(*cache.Get([] { return base::Result<std::string>(std::string("second")); }), "first");
}

// Eight threads released at once against one cache whose fetch is slow.
struct Crowd {
  static constexpr int kThreads = 8;
  std::atomic<int> fetches{0}, inside{0}, most_inside{0}, arrived{0};
  std::vector<base::Result<Value>> answers{kThreads, base::Result<Value>(base::New("not asked"))};

  template <typename Fetch>
  void Run(u::Cached<Value>& cache, Fetch fetch) {
    std::latch start(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.wait();
        ++arrived;
        answers[i] = cache.Get([&] {
          ++fetches;
          int now = ++inside;
          for (int m = most_inside; now > m && !most_inside.compare_exchange_weak(m, now);) {
          }
          auto got = fetch();
          --inside;
          return got;
        });
      });
    }
    start.count_down();
    for (auto& t : threads) t.join();
  }
};

// The rule holds every thread in the shared look until all eight have seen
// the stale value, so all of them go on to ask for the exclusive lock: only
// the first may fetch, the others must find its value there.
TEST(CredCache, ThreadsAskingAtOnceShareOneFetch) {
  std::atomic<int> looked{0};
  std::atomic<bool> gate{true};
  u::Cached<Value> cache([&](const Value& v) {
    if (v.stale && gate) {
      if (++looked == Crowd::kThreads) gate = false;
      for (auto until = std::chrono::steady_clock::now() + 5s; gate && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1ms);
      }
    }
    return v.stale;
  });
  ASSERT_TRUE(cache.Get([] { return base::Result<Value>(Value{"old", true}); }).ok());
  Crowd crowd;
  crowd.Run(cache, [] {
    std::this_thread::sleep_for(20ms);
    return base::Result<Value>(Value{"shared", false});
  });
  EXPECT_EQ(looked, Crowd::kThreads);
  EXPECT_EQ(crowd.fetches, 1);
  for (const auto& a : crowd.answers) EXPECT_EQ(a.ok() ? a->text : base::Msg(a.error()), "shared");
}

TEST(CredCache, AFailedFetchAnswersEveryoneWhoWaitedOnIt) {
  u::Cached<Value> cache(MarkedStale);
  Crowd crowd;
  crowd.Run(cache, [&crowd] {
    // Every thread has come in before this attempt ends.
    while (crowd.arrived < Crowd::kThreads) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    return base::Result<Value>(base::New("service down"));
  });
  EXPECT_EQ(crowd.fetches, 1);
  for (const auto& a : crowd.answers) EXPECT_EQ(a.ok() ? "keys" : base::Msg(a.error()), "service down");
  // A later caller did not wait on that attempt, so it tries again.
  EXPECT_EQ(cache.Get([] { return base::Result<Value>(Value{"back", false}); })->text, "back");
}

// Values that are stale at once (keys without an expiry) are fetched on
// every call, one fetch at a time.
TEST(CredCache, AlwaysStaleFetchesForEveryCallerInTurn) {
  u::Cached<Value> cache(MarkedStale);
  Crowd crowd;
  crowd.Run(cache, [] {
    std::this_thread::sleep_for(5ms);
    return base::Result<Value>(Value{"once", true});
  });
  EXPECT_EQ(crowd.fetches, Crowd::kThreads);
  EXPECT_EQ(crowd.most_inside, 1);
  for (const auto& a : crowd.answers) EXPECT_TRUE(a.ok());
}

}  // namespace
