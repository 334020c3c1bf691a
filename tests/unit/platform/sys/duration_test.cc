#include "platform/sys/duration.h"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(CountedSpan, ReadsOnlyDigitsAndOneGivenLetter) {
  static constexpr SpanUnit kUnits[] = {{"m", 60}, {"h", 3600}, {"d", 86400}};
  struct Case {
    const char* text;
    SpanFault fault;
    int64_t count;
    int64_t unit_nanos;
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
    EXPECT_EQ(got.unit_nanos, c.unit_nanos);
  }
}

// Parts read one after another from the front; the first unit whose name
// follows the number wins, and a text that is no part stays where it was.
TEST(SpanPart, ReadsFromTheFrontAndMovesPastIt) {
  static constexpr SpanUnit kUnits[] = {{"ms", 1000000}, {"m", 60000000000}, {"h", 3600000000000}};
  struct Case {
    const char* text;
    SpanFault fault;
    uint64_t whole;
    const char* fraction;
    bool dotted;
    const char* unit;
    const char* rest;
  } cases[] = {
      {"1h30m", SpanFault::kNone, 1, "", false, "h", "30m"},
      {"5ms", SpanFault::kNone, 5, "", false, "ms", ""},
      {"1.25m", SpanFault::kNone, 1, "25", true, "m", ""},
      {".5h", SpanFault::kNone, 0, "5", true, "h", ""},
      {"5.h", SpanFault::kNone, 5, "", true, "h", ""},
      {"18446744073709551615m", SpanFault::kNone, 18446744073709551615u, "", false, "m", ""},
      {"18446744073709551616m", SpanFault::kRange, 0, "", false, "m", "18446744073709551616m"},
      {".h", SpanFault::kForm, 0, "", true, nullptr, ".h"},
      {"5x", SpanFault::kForm, 0, "", false, nullptr, "5x"},
      {"", SpanFault::kForm, 0, "", false, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view text = c.text;
    SpanPart got = ReadSpanPart(&text, kUnits);
    EXPECT_EQ(static_cast<int>(got.fault), static_cast<int>(c.fault));
    if (c.fault != SpanFault::kRange) {
      EXPECT_EQ(text, c.rest);
    }
    if (c.fault != SpanFault::kNone) continue;
    EXPECT_EQ(got.whole, c.whole);
    EXPECT_EQ(got.fraction, c.fraction);
    EXPECT_EQ(got.dotted, c.dotted);
    ASSERT_NE(got.unit, nullptr);
    EXPECT_EQ(got.unit->name, c.unit);
  }
}

}  // namespace
}  // namespace sys
