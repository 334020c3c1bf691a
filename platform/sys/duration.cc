#include "platform/sys/duration.h"

namespace sys {

CountedSpan ReadCountedSpan(std::string_view text, std::span<const SpanUnit> units) {
  CountedSpan out;
  if (text.size() < 2) {
    out.fault = SpanFault::kForm;
    return out;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  const SpanUnit* unit = nullptr;
  for (const SpanUnit& u : units) {
    if (u.letter == text.back()) unit = &u;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') unit = nullptr;
  }
  if (unit == nullptr) {
    out.fault = SpanFault::kForm;
    return out;
  }
  out.unit_seconds = unit->seconds;
  for (char c : digits) {
    if (__builtin_mul_overflow(out.count, int64_t{10}, &out.count) ||
        __builtin_add_overflow(out.count, int64_t{c - '0'}, &out.count)) {
      out.count = 0;
      out.fault = SpanFault::kRange;
      return out;
    }
  }
  return out;
}

}  // namespace sys
