// Spans of time written as counts and units ("30m", "7d", "1h30m"), the form
// of the commands' look-back flags. Each command gives its own units and
// words its own refusals, so the reader only tells what went wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sys {

// A unit's name and the nanoseconds it stands for.
struct SpanUnit {
  std::string_view name;
  int64_t nanos;
};

// Why a text is no count and unit: not of the form, or a count past 64 bits.
enum class SpanFault { kNone, kForm, kRange };

// One "<digits>[.<digits>]<unit>": the whole count, the fraction's digits
// (`dotted` when a point was written, even with no digit after it) and the
// unit; or the fault.
struct SpanPart {
  uint64_t whole = 0;
  bool dotted = false;
  std::string_view fraction;
  const SpanUnit* unit = nullptr;
  SpanFault fault = SpanFault::kNone;
};

// Reads one part from the front of `*text` and moves past it. The first of
// `units` whose name follows the number is taken, so longer names that
// begin like shorter ones ("ms" before "m") come first. The form is judged
// before the count's range.
SpanPart ReadSpanPart(std::string_view* text, std::span<const SpanUnit> units);

// A whole text that is one part with no point and a count within int64:
// "30m", not "-1d", "1.5h", "2h30m" or " 2h".
struct CountedSpan {
  int64_t count = 0;
  int64_t unit_nanos = 0;
  SpanFault fault = SpanFault::kNone;
};
CountedSpan ReadCountedSpan(std::string_view text, std::span<const SpanUnit> units);

}  // namespace sys
