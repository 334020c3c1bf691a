#include "platform/sys/rfc3339.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace sys {
namespace {

using namespace std::chrono_literals;

TEST(RFC3339, FormatsUTCWholeSecondsWithZ) {
  sys::TimePoint t = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 15h + 4min + 5s +
                     std::chrono::duration_cast<sys::Clock::duration>(999ms);
  EXPECT_EQ(FormatRFC3339(t), "2024-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC3339(sys::TimePoint{}), "1970-01-01T00:00:00Z");
}

// Whole seconds reach past the library's calendar (year 32767), so the
// writer keeps its own 64-bit civil arithmetic: every second an int64 counts
// has a date, leap days and the ends of the range included.
TEST(RFC3339, FormatsEverySecondAnInt64Counts) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1786878000, "2026-08-16T11:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62135596801, "0000-12-31T23:59:59Z"},
      {-62167219201, "-001-12-31T23:59:59Z"},
      {9223372036854775, "292278994-08-17T07:12:55Z"},
      {-9223372036854776, "-292275055-05-16T16:47:04Z"},
      {std::numeric_limits<int64_t>::max(), "292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(std::chrono::sys_seconds(std::chrono::seconds(c.seconds))), c.text) << c.seconds;
  }
}

// The millisecond writer always writes three digits and drops a finer
// fraction towards the past, also before the epoch and at the clock's ends.
TEST(RFC3339, FormatsMillisecondsFlooredToThree) {
  const TimePoint base = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 8h + 30min;
  struct Case {
    TimePoint at;
    const char* whole;
    const char* millis;
  } cases[] = {
      {TimePoint{}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {TimePoint{} - 1us, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
      {TimePoint{} - 1001ms, "1969-12-31T23:59:58Z", "1969-12-31T23:59:58.999Z"},
      {base + 250ms, "2024-05-01T08:30:00Z", "2024-05-01T08:30:00.250Z"},
      {base + 7ms + 999us, "2024-05-01T08:30:00Z", "2024-05-01T08:30:00.007Z"},
      {base + 59s + 999999999ns, "2024-05-01T08:30:59Z", "2024-05-01T08:30:59.999Z"},
      {TimePoint::min(), "1677-09-21T00:12:43Z", "1677-09-21T00:12:43.145Z"},
      {TimePoint::max(), "2262-04-11T23:47:16Z", "2262-04-11T23:47:16.854Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.at), c.whole) << c.millis;
    EXPECT_EQ(FormatRFC3339Millis(c.at), c.millis);
  }
}

TEST(RFC3339, Parse) {
  const sys::TimePoint base = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 15h + 4min + 5s;
  struct Case {
    const char* text;
    std::optional<sys::Clock::duration> offset_from_base;  // nullopt: must not parse
  } cases[] = {
      {"2024-01-02T15:04:05Z", 0s},
      {"2024-01-02T15:04:05.5Z", std::chrono::duration_cast<sys::Clock::duration>(500ms)},
      {"2024-01-02T17:04:05+02:00", 0s},
      {"2024-01-02T10:34:05-04:30", 0s},
      {"2024-02-29T00:00:00Z", std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} - base},
      {"", std::nullopt},
      {"2024-01-02T15:04:05", std::nullopt},
      {"2024-01-02 15:04:05Z", std::nullopt},
      {"2024-01-02t15:04:05Z", std::nullopt},
      {"2024-01-02T15:04:05Zjunk", std::nullopt},
      {"2024-01-02T15:04:05.Z", std::nullopt},
      {"2024-13-02T15:04:05Z", std::nullopt},
      {"2023-02-29T15:04:05Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T15:04:05+0200", std::nullopt},
      {"not a time", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    if (!c.offset_from_base) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got - base, *c.offset_from_base) << c.text;
    }
  }
}

// The form is judged before the ranges, and an offset only where one may
// stand; the fraction and the seconds are read whatever the clock's range.
TEST(RFC3339, ReadTellsTheFormFromTheRange) {
  using std::chrono::sys_days;
  struct Case {
    const char* text;
    bool utc_only;
    StampFault fault;
    std::chrono::sys_seconds seconds;
    std::chrono::nanoseconds fraction;
  } cases[] = {
      {"2025-03-04T05:06:07Z", true, StampFault::kNone, sys_days{std::chrono::year{2025} / 3 / 4} + 5h + 6min + 7s,
       0ns},
      {"2025-03-04T05:06:07.999999999Z", true, StampFault::kNone,
       sys_days{std::chrono::year{2025} / 3 / 4} + 5h + 6min + 7s, 999999999ns},
      {"9999-12-31T23:59:59Z", true, StampFault::kNone, sys_days{std::chrono::year{9999} / 12 / 31} + 23h + 59min + 59s,
       0ns},
      {"0001-01-01T00:00:00Z", true, StampFault::kNone, sys_days{std::chrono::year{1} / 1 / 1}, 0ns},
      {"2025-03-04T05:06:07+09:00", true, StampFault::kForm, {}, 0ns},
      {"2025-03-04T05:06:07+09:00", false, StampFault::kNone,
       sys_days{std::chrono::year{2025} / 3 / 3} + 20h + 6min + 7s, 0ns},
      {"2025-03-04T05:06:07+24:00", false, StampFault::kRange, {}, 0ns},
      {"2025-13-01T00:00:00Z", true, StampFault::kRange, {}, 0ns},
      {"2025-04-31T00:00:00Z", true, StampFault::kRange, {}, 0ns},
      {"2025-03-04T05:06:60Z", true, StampFault::kRange, {}, 0ns},
      {"2025-13-01T00:00:00+09:00", true, StampFault::kForm, {}, 0ns},
      {"2025-03-04T05:06:07.Z", false, StampFault::kForm, {}, 0ns},
      {"2025-3-4T05:06:07Z", false, StampFault::kForm, {}, 0ns},
      {"", false, StampFault::kForm, {}, 0ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Stamp got = ReadRFC3339(c.text, c.utc_only);
    EXPECT_EQ(static_cast<int>(got.fault), static_cast<int>(c.fault));
    if (c.fault != StampFault::kNone) continue;
    EXPECT_EQ(got.seconds, c.seconds);
    EXPECT_EQ(got.fraction, c.fraction);
    if (std::string_view(c.text).back() == 'Z') {
      EXPECT_EQ(FormatRFC3339(got.seconds), std::string(c.text).substr(0, 19) + "Z") << "whole seconds";
    }
  }
}

// The clock counts nanoseconds, so a stamp outside 1677 to 2262 would wrap:
// it is no time of the clock at all.
TEST(RFC3339, OnlyWhatTheClockHoldsIsATimeOfTheClock) {
  const auto first = std::chrono::ceil<std::chrono::seconds>(TimePoint::min());
  const auto last = std::chrono::floor<std::chrono::seconds>(TimePoint::max());
  EXPECT_TRUE(ToTimePoint(first).has_value());
  EXPECT_TRUE(ToTimePoint(last).has_value());
  EXPECT_FALSE(ToTimePoint(first - 1s).has_value());
  EXPECT_FALSE(ToTimePoint(last + 1s).has_value());
  EXPECT_FALSE(ToTimePoint(last, 999999999ns).has_value()) << "a fraction past the clock's end";
  for (const char* text : {"2300-01-01T00:00:00Z", "1000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_EQ(ReadRFC3339(text).fault, StampFault::kNone) << text;
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  }
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("2262-04-11T23:47:16Z")), "2262-04-11T23:47:16Z");
}

}  // namespace
}  // namespace sys
