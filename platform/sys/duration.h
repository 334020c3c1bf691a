// A span of time written as a count and one unit letter ("30m", "7d"), the
// form of the commands' look-back flags. Each command gives its own letters
// and words its own refusals, so the reader only tells what went wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sys {

// A unit letter and the seconds it stands for.
struct SpanUnit {
  char letter;
  int64_t seconds;
};

// Why a text is no count and unit: not of the form, or a count past int64.
enum class SpanFault { kNone, kForm, kRange };

struct CountedSpan {
  int64_t count = 0;
  int64_t unit_seconds = 0;
  SpanFault fault = SpanFault::kNone;
};

// One or more ASCII digits, then one of `units`' letters, and nothing else
// (no sign, fraction, space or second unit). The form is judged before the
// count's range.
CountedSpan ReadCountedSpan(std::string_view text, std::span<const SpanUnit> units);

}  // namespace sys
