#include "platform/sys/rfc3339.h"

#include <chrono>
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
