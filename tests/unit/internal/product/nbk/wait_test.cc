// Tests of internal/product/nbk/start_stop_delete_wait_cmds.cc: the poll of
// `nbk instance wait` (waitUntil) and its range checks.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/product/nbk/detail.h"
#include "tests/unit/internal/product/nbk/fake_clock.h"

namespace vok::product::nbk {
namespace {

// Answers the statuses in turn, the last one over and over; "<gone>" is a
// vanished instance.
struct Script {
  // Needs at least one entry, because the index is clamped to size() - 1.
  std::vector<std::string> statuses;
  int polls = 0;
  base::Result<PollResult> operator()() {
    // One counter serves as both index and tally: with two statuses, polls 0, 1 and 2 read entries
    // 0, 1 and 1.
    const std::string& s = statuses[std::min<size_t>(polls++, statuses.size() - 1)];
    if (s == "<gone>") return PollResult{"", true};
    return PollResult{s, false};
  }
};

TEST(NbkWait, Ends) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    const char* target;
    int64_t timeout, interval;
    const char* want;  // the status printed, or the error's message
    int want_status;   // the error's HTTP status; -1 for success
    int want_polls;
    std::vector<int64_t> want_sleeps;
  };
  // A match returns the status as the service spelled it, so target "running" yields "RUNNING";
  // the UTF-8 pairs are an upper-case and a lower-case e with acute accent. In the deadline case
  // the polls fall at 0, 5, 10 and 15 seconds: at 10 the limit is met but not passed, so one more
  // pause and poll follow.
  const Case cases[] = {
      {"reached after sleeps", {"Starting", "Starting", "RUNNING"}, "running", 300, 5, "RUNNING", -1, 3, {5000, 5000}},
      {"unicode case folding", {"\xC3\x89TAT"}, "\xC3\xA9tat", 0, 0, "\xC3\x89TAT", -1, 1, {}},
      {"gone counts as Deleted", {"Stopping", "<gone>"}, "deleted", 300, 1, "Deleted", -1, 2, {1000}},
      {"gone otherwise not found", {"<gone>"}, "Running", 300, 1, "instance i-1 not found", 404, 1, {}},
      {"deadline checked strictly after a poll",
       {"Starting"},
       "Running",
       10,
       5,
       "timed out waiting for i-1 to reach Running (last: Starting)",
       0,
       4,
       {5000, 5000, 5000}},
      {"no pause for a negative interval", {"A", "B"}, "B", 300, -3, "B", -1, 2, {}},
  };
  for (const Case& c : cases) {
    // waitUntil is not handed the clock, yet its pauses land in clock.sleeps, so the object must
    // exist before the call. A new one for each case keeps the pauses apart.
    FakeClock clock;
    Script script{c.statuses};
    // The lambda refers to script by reference, so the polls are counted in this object and not in
    // a copy.
    base::Result<std::string> got = waitUntil([&] { return script(); }, "i-1", c.target, c.timeout, c.interval);
    if (c.want_status < 0) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error()->Message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      const errs::APIError* api = base::As<errs::APIError>(got.error());
      ASSERT_TRUE(api) << c.name;
      EXPECT_EQ(api->Message(), c.want) << c.name;
      EXPECT_EQ(api->StatusCode, c.want_status) << c.name;
      // The table has two kinds of failure: 404 for a vanished instance, and status 0 for a
      // timeout, which no HTTP answer caused.
      EXPECT_EQ(api->Code, c.want_status == 404 ? "ResourceNotFound" : "WaitTimeout") << c.name;
    }
    EXPECT_EQ(script.polls, c.want_polls) << c.name;
    EXPECT_EQ(clock.sleeps, c.want_sleeps) << c.name;
  }
}

TEST(NbkWait, ZeroTimeoutPollsOnce) {
  FakeClock clock(std::chrono::milliseconds(1));
  Script script{{"Stopped"}};
  // Even with no time allowed the status is asked for once, so an instance already in the target
  // state would still succeed.
  base::Result<std::string> got = waitUntil([&] { return script(); }, "i-1", "running", 0, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error()->Message(), "timed out waiting for i-1 to reach running (last: Stopped)");
  EXPECT_EQ(script.polls, 1);
}

TEST(NbkWait, PollErrorEndsTheRun) {
  FakeClock clock;
  int polls = 0;
  // A failed poll is not retried although 300 seconds are allowed, and its error comes back
  // unchanged.
  base::Result<std::string> got = waitUntil(
      [&]() -> base::Result<PollResult> {
        ++polls;
        return base::New("boom");
      },
      "i-1", "Running", 300, 5);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error()->Message(), "boom");
  EXPECT_EQ(polls, 1);
}

TEST(NbkWait, RangeChecks) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const sys::TimePoint epoch{};
  struct Case {
    int64_t timeout, interval;
    bool ok;
  };
  // The timeout must fit in int64 nanoseconds: 9223372036 s is 9223372036000000000 ns, below the
  // maximum of 9223372036854775807, and one second more is above it. The interval must fit in
  // milliseconds, hence max / 1000. Large negative values pass for both.
  const Case cases[] = {
      {300, 5, true},         {-max, -max, true}, {9223372036, 0, true},  // the nanosecond clock's last whole second
      {9223372037, 0, false}, {max, 5, false},    {0, max / 1000, true}, {0, max / 1000 + 1, false},
  };
  for (const Case& c : cases) {
    base::Error err = checkWaitRange(c.timeout, c.interval, epoch);
    EXPECT_EQ(err == nullptr, c.ok) << c.timeout << " " << c.interval;
    // An out-of-range value is reported as a usage error, not as an API error.
    if (err) {
      EXPECT_NE(base::As<errs::UsageError>(err), nullptr) << err->Message();
    }
  }
  // Time already passed leaves less room.
  EXPECT_NE(checkWaitRange(9223372036, 0, epoch + std::chrono::hours(1)), nullptr);
}

}  // namespace
}  // namespace vok::product::nbk
