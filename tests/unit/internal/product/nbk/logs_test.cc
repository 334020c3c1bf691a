// Tests of internal/product/nbk/logs_cmd.cc: `--since`, the event time stamps
// and the follow loop of `nbk instance logs`.
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/product/nbk/insight.h"
#include "tests/unit/internal/product/nbk/fake_clock.h"

namespace vok::product::nbk {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const char kLong[] = "; use a count and unit such as 30m, 2h or 3d";

TEST(NbkEvents, ParseSince) {
  struct Case {
    std::string value;
    int64_t want_seconds;  // -1: refused
    std::string want_error;
  };
  const Case cases[] = {
      {"90m", 5400, ""},
      {"  2h\t", 7200, ""},
      {"0s", 0, ""},
      {"3d", 3 * 86400, ""},
      {"106751d", 106751LL * 86400, ""},  // the last whole day of 64-bit nanoseconds
      {"106752d", -1, std::string("invalid --since \"106752d\"") + kLong},
      {"2H", -1, std::string("invalid --since \"2H\"") + kLong},
      {"1.5h", -1, std::string("invalid --since \"1.5h\"") + kLong},
      {"-2h", -1, std::string("invalid --since \"-2h\"") + kLong},
      {"2h30m", -1, std::string("invalid --since \"2h30m\"") + kLong},
      {"h", -1, std::string("invalid --since \"h\"") + kLong},
      {"2 h", -1, std::string("invalid --since \"2 h\"") + kLong},
      {"  ", -1, std::string("invalid --since \"  \"") + kLong},  // the untrimmed value is shown
      {"99999999999999999999s", -1, "invalid --since \"99999999999999999999s\""},
  };
  for (const Case& c : cases) {
    base::Result<std::chrono::nanoseconds> got = parseSince(c.value);
    if (c.want_seconds >= 0) {
      ASSERT_TRUE(got.ok()) << c.value << ": " << got.error()->Message();
      EXPECT_EQ(*got, seconds(c.want_seconds)) << c.value;
    } else {
      ASSERT_FALSE(got.ok()) << c.value;
      EXPECT_NE(base::As<errs::UsageError>(got.error()), nullptr) << c.value;
      EXPECT_EQ(got.error()->Message(), c.want_error);
    }
  }
}

TEST(NbkEvents, ApiTimestampHasThreeTruncatedMillisecondDigits) {
  const sys::TimePoint t = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + hours(8) + minutes(30) +
                           std::chrono::microseconds(250999);
  EXPECT_EQ(apiTimestamp(t), "2024-05-01T08:30:00.250Z");
  EXPECT_EQ(apiTimestamp(sys::TimePoint{} - std::chrono::microseconds(1)), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(apiTimestamp(sys::TimePoint{}), "1970-01-01T00:00:00.000Z");
}

TEST(NbkEvents, EventTimestampIsARealDateAndTime) {
  struct Case {
    std::string line;
    bool stamped;
  };
  const Case cases[] = {
      {"2024-05-01 10:00:05: Instance is running", true},
      {"2024-05-01 10:00:05:", true},
      {"1969-12-31 23:59:59: before the epoch", true},
      {"2024-02-29 00:00:00: leap day", true},
      {"2024-02-30 10:00:00: no such day", false},
      {"2023-02-29 10:00:00: no leap day", false},
      {"2024-05-01 24:00:00: no such hour", false},
      {"2024-05-01 10:00:60: no leap second", false},
      {"2024-05-01 10:00:05 no colon after the seconds", false},
      {" 2024-05-01 10:00:05: not at the start", false},
      {"2024-05-01T10:00:05: a T", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parseEventTimestamp(c.line).has_value(), c.stamped) << c.line;
  EXPECT_EQ(*parseEventTimestamp("2024-05-01 10:00:05: x"),
            std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + hours(10) + seconds(5));
}

// The clock counts nanoseconds in 64 bits: its whole seconds run from
// 1677-09-21 00:12:44 to 2262-04-11 23:47:16, and a four-digit year reaches
// past both ends.
TEST(NbkEvents, EventTimestampOutsideTheClockIsNoTime) {
  struct Case {
    std::string line;
    std::optional<int64_t> want_seconds;  // since the epoch; none: no readable time
  };
  const Case cases[] = {
      {"1677-09-21 00:12:44: the clock's first whole second", -9223372036LL},
      {"1677-09-21 00:12:43: a second before it", std::nullopt},
      {"2262-04-11 23:47:16: the clock's last whole second", 9223372036LL},
      {"2262-04-11 23:47:17: a second after it", std::nullopt},
      {"1000-01-01 00:00:00: far past", std::nullopt},
      {"0000-01-01 00:00:00: year zero", std::nullopt},
      {"2300-01-01 00:00:00: far future", std::nullopt},
      {"9999-12-31 23:59:59: the last four-digit second", std::nullopt},
      {"2024-05-01 10:00:05: now-ish", 1714557605LL},
  };
  for (const Case& c : cases) {
    std::optional<sys::TimePoint> got = parseEventTimestamp(c.line);
    ASSERT_EQ(got.has_value(), c.want_seconds.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(*got, sys::TimePoint(seconds(*c.want_seconds))) << c.line;
    }
  }
}

TEST(NbkEvents, CursorPrintsEachLineOnce) {
  using Lines = std::vector<std::string>;
  const std::string a = "2024-05-01 10:00:04: a", b = "2024-05-01 10:00:05: b";
  TailCursor cursor;
  // The cursor starts before any time: a line of 1969 is new too.
  EXPECT_EQ(cursor.unprinted({"1969-12-31 23:59:59: old", a, b, b}), (Lines{"1969-12-31 23:59:59: old", a, b, b}));
  // Two lines at 10:00:05 are printed: of three, the third is new.
  EXPECT_EQ(cursor.unprinted({a, b, b, b}), (Lines{b}));
  EXPECT_EQ(cursor.unprinted({b, b, b}), Lines{});
  // Older than the latest: never printed, even when never seen.
  EXPECT_EQ(cursor.unprinted({"2024-05-01 10:00:01: late", "2024-02-30 10:00:00: bad date"}),
            (Lines{"2024-02-30 10:00:00: bad date"}));
  // Untimestamped lines: not again while each batch repeats them...
  EXPECT_EQ(cursor.unprinted({"2024-02-30 10:00:00: bad date", "plain"}), (Lines{"plain"}));
  EXPECT_EQ(cursor.unprinted({"plain", "2024-05-01 10:00:06: c"}), (Lines{"2024-05-01 10:00:06: c"}));
  // ...a batch without any keeps the set...
  EXPECT_EQ(cursor.unprinted({"2024-05-01 10:00:06: c"}), Lines{});
  EXPECT_EQ(cursor.unprinted({"plain"}), Lines{});
  // ...and one with others replaces it, so the line is new once more.
  EXPECT_EQ(cursor.unprinted({"other"}), (Lines{"other"}));
  EXPECT_EQ(cursor.unprinted({"plain", "other"}), (Lines{"plain"}));
}

// Answers from a script: "F" fails, anything else is one line; records the
// window each poll asked for. The sleep ends the loop once the script is done.
struct FollowScript {
  FollowScript(std::vector<std::string> a, FakeClock* c) : answers(std::move(a)), clock(c) {}
  std::vector<std::string> answers;
  FakeClock* clock;
  size_t polls = 0;
  std::vector<std::pair<bool, sys::TimePoint>> windows;

  EventsPoll poll() {
    return [this](bool has_start, sys::TimePoint start) -> base::Result<std::vector<std::string>> {
      windows.push_back({has_start, start});
      const std::string& a = answers[polls++];
      clock->advance(seconds(1));  // each request takes a second
      if (a == "F") {
        return base::Error(std::make_shared<errs::APIError>("InvalidAccessKeyId", 400, "", "boom"));
      }
      return std::vector<std::string>{a};
    };
  }
  EventsSleep sleep() {
    return [this](std::chrono::milliseconds d) {
      EXPECT_EQ(d.count(), 3000);
      clock->advance(d);
      return polls < answers.size();
    };
  }
};

TEST(NbkEvents, FollowSurvivesFiveFailuresAndEndsOnTheSixth) {
  FakeClock clock;
  const sys::TimePoint t0 = clock.now();
  {
    FollowScript script({"F", "F", "F", "F", "F", "2024-05-01 10:00:00: up", "F", "F", "F", "F", "F"}, &clock);
    std::ostringstream out, err;
    base::Error got = followLoop("nbk-1", true, minutes(30), script.poll(), script.sleep(), out, err);
    EXPECT_EQ(got, nullptr) << base::Msg(got);
    EXPECT_EQ(out.str(), "2024-05-01 10:00:00: up\n");
    std::string warn = "[warn] transient error polling events (5/5), retrying: boom\n";
    EXPECT_NE(err.str().find("(1/5)"), std::string::npos);
    EXPECT_EQ(err.str().substr(err.str().size() - warn.size()), warn);
    ASSERT_EQ(script.windows.size(), 11u);
    // Retries ask for the same window; a success moves it to 10 s before
    // the start of that poll.
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(script.windows[i], std::make_pair(true, t0 - minutes(30))) << i;
    }
    const sys::TimePoint sixth_start = t0 + seconds(5 * (1 + 3));
    for (size_t i = 6; i < 11; ++i) EXPECT_EQ(script.windows[i], std::make_pair(true, sixth_start - seconds(10))) << i;
  }
  {
    FollowScript script({"F", "F", "F", "F", "F", "F"}, &clock);
    std::ostringstream out, err;
    base::Error got = followLoop("nbk-1", false, seconds(0), script.poll(), script.sleep(), out, err);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Message(), "giving up after 5 consecutive errors following events for nbk-1: boom");
    EXPECT_FALSE(script.windows[0].first);
    EXPECT_EQ(script.polls, 6u);
    EXPECT_EQ(out.str(), "");
    // The wrapper is the outermost hint and type, and the service error
    // inside still decides the class.
    EXPECT_EQ(errs::hintOf(got), "Check the instance with 'vok nbk instance get nbk-1'.");
    EXPECT_EQ(errs::typeOf(got), "PollFailed");
    EXPECT_NE(base::As<errs::APIError>(got), nullptr);
    errs::Classification c = errs::Classify(got);
    EXPECT_EQ(c.type, "AuthenticationFailed");
    EXPECT_EQ(c.exit_code, 3);
    EXPECT_EQ(c.hint, "Check the instance with 'vok nbk instance get nbk-1'.");
  }
}

TEST(NbkEvents, FollowGivesUpAsPollFailedOnAPlainError) {
  FakeClock clock;
  int polls = 0;
  EventsPoll poll = [&](bool, sys::TimePoint) -> base::Result<std::vector<std::string>> {
    ++polls;
    return base::Error(std::make_shared<errs::APIError>("InternalError", 500, "", "down"));
  };
  EventsSleep sleep = [](std::chrono::milliseconds) { return true; };
  std::ostringstream out, err;
  base::Error got = followLoop("nbk-2", false, seconds(0), poll, sleep, out, err);
  EXPECT_EQ(polls, 6);
  errs::Classification c = errs::Classify(got);
  EXPECT_EQ(c.type, "PollFailed");
  EXPECT_EQ(c.exit_code, 4);
}

TEST(NbkEvents, FollowEndsQuietlyWhenTheWaitIsCut) {
  FakeClock clock;
  int polls = 0;
  EventsPoll poll = [&](bool, sys::TimePoint) -> base::Result<std::vector<std::string>> {
    ++polls;
    return std::vector<std::string>{"\x1b]0;title\x07line"};
  };
  EventsSleep cut = [](std::chrono::milliseconds) { return false; };
  std::ostringstream out, err;
  EXPECT_EQ(followLoop("nbk-3", false, seconds(0), poll, cut, out, err), nullptr);
  EXPECT_EQ(polls, 1);
  // Printed raw, but a terminal control of the service's does not reach the
  // terminal as one.
  EXPECT_EQ(out.str(), "\\x1b]0;title\\aline\n");
  EXPECT_EQ(err.str(), "");
}

// Batches in turn; the sleep ends the loop after the last one.
struct Batches {
  std::vector<std::vector<std::string>> answers;
  size_t polls = 0;
  EventsPoll poll() {
    return [this](bool, sys::TimePoint) -> base::Result<std::vector<std::string>> { return answers[polls++]; };
  }
  EventsSleep sleep() {
    return [this](std::chrono::milliseconds) { return polls < answers.size(); };
  }
};

// A stamp the clock cannot hold is a line with no readable time: printed
// once, not again while the next batch repeats it, again after a batch of
// other such lines; and it moves no cursor, so the lines after it still come.
TEST(NbkEvents, FollowTakesStampsOutsideTheClockAsUntimed) {
  FakeClock clock;
  const std::string a = "2024-05-01 10:00:05: a", b = "2024-05-01 10:00:06: b";
  const std::string future = "2300-01-01 00:00:00: far future", past = "1000-01-01 00:00:00: far past";
  Batches batches{{{a, future, past}, {a, future, past, b}, {past}, {future, "plain"}}};
  std::ostringstream out, err;
  ASSERT_EQ(followLoop("nbk-4", false, seconds(0), batches.poll(), batches.sleep(), out, err), nullptr);
  EXPECT_EQ(out.str(), a + "\n" + future + "\n" + past + "\n" + b + "\n" + future + "\nplain\n");
  EXPECT_EQ(err.str(), "");
}

// Into a file or a pipe the lines go as the service sent them; on a
// terminal its controls are escaped.
TEST(NbkEvents, FollowEscapesLinesOnlyOnATerminal) {
  const std::string line = "2024-05-01 10:00:05: \x1b[1mbold\x1b[0m 50%\r100%\x07";
  const struct {
    bool terminal;
    std::string want;
  } cases[] = {
      {true, "2024-05-01 10:00:05: \\x1b[1mbold\\x1b[0m 50%\\r100%\\a\n"},
      {false, line + "\n"},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Batches batches{{{line}}};
    std::ostringstream out, err;
    ASSERT_EQ(followLoop("nbk-5", false, seconds(0), batches.poll(), batches.sleep(), out, err, c.terminal), nullptr);
    EXPECT_EQ(out.str(), c.want) << c.terminal;
  }
}

}  // namespace
}  // namespace vok::product::nbk
