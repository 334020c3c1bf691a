#include "platform/sys/duration.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(CountedSpan, ReadsOnlyDigitsAndOneGivenLetter) {
  static constexpr SpanUnit kUnits[] = {{'m', 60}, {'h', 3600}, {'d', 86400}};
  struct Case {
    const char* text;
    SpanFault fault;
    int64_t count;
    int64_t unit_seconds;
  } cases[] = {
      {"30m", SpanFault::kNone, 30, 60},
      {"0d", SpanFault::kNone, 0, 86400},
      {"007h", SpanFault::kNone, 7, 3600},
      {"9223372036854775807d", SpanFault::kNone, 9223372036854775807, 86400},
      {"9223372036854775808d", SpanFault::kRange, 0, 0},
      {"99999999999999999999m", SpanFault::kRange, 0, 0},
      {"5s", SpanFault::kForm, 0, 0},  // a letter this caller did not give
      {"5H", SpanFault::kForm, 0, 0},
      {"h", SpanFault::kForm, 0, 0},
      {"", SpanFault::kForm, 0, 0},
      {"-1d", SpanFault::kForm, 0, 0},
      {"+1d", SpanFault::kForm, 0, 0},
      {"1.5h", SpanFault::kForm, 0, 0},
      {"2h30m", SpanFault::kForm, 0, 0},
      {"2 h", SpanFault::kForm, 0, 0},
      {" 2h", SpanFault::kForm, 0, 0},
      {"2h ", SpanFault::kForm, 0, 0},
      {"99999999999999999999x", SpanFault::kForm, 0, 0},  // the form before the range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CountedSpan got = ReadCountedSpan(c.text, kUnits);
    EXPECT_EQ(static_cast<int>(got.fault), static_cast<int>(c.fault));
    if (c.fault != SpanFault::kNone) continue;
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.unit_seconds, c.unit_seconds);
  }
}

}  // namespace
}  // namespace sys
