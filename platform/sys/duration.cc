/*
 * Reads a number with a unit from the front of a text. ReadSpanPart takes one part and moves the
 * caller's view past it, so repeated calls can walk "1h30m". ReadCountedSpan calls it once on its
 * own copy of the view and refuses whatever is left over.
 */
#include "platform/sys/duration.h"

#include <limits>

namespace sys {

SpanPart ReadSpanPart(std::string_view* text, std::span<const SpanUnit> units) {
  std::string_view s = *text;
  SpanPart out;
  size_t i = 0;
  bool overflow = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (__builtin_mul_overflow(out.whole, uint64_t{10}, &out.whole) ||
        __builtin_add_overflow(out.whole, static_cast<uint64_t>(s[i] - '0'), &out.whole)) {
      // Digits are still consumed after an overflow, so that a missing unit is reported as kForm
      // before kRange.
      overflow = true;
    }
    ++i;
  }
  const bool had_whole = i > 0;
  if (i < s.size() && s[i] == '.') {
    out.dotted = true;
    size_t f = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    out.fraction = s.substr(f, i - f);
  }
  s.remove_prefix(i);
  for (const SpanUnit& u : units) {
    if (s.substr(0, u.name.size()) == u.name) {
      // Points into the caller's array, which must outlive the result.
      out.unit = &u;
      break;
    }
  }
  // "5.h" and ".5h" pass, ".h" does not. On kForm `*text` stays where it was.
  if ((!had_whole && out.fraction.empty()) || out.unit == nullptr) {
    out.fault = SpanFault::kForm;
    return out;
  }
  s.remove_prefix(out.unit->name.size());
  *text = s;
  if (overflow) out.fault = SpanFault::kRange;
  return out;
}

CountedSpan ReadCountedSpan(std::string_view text, std::span<const SpanUnit> units) {
  CountedSpan out;
  SpanPart part = ReadSpanPart(&text, units);
  if (part.fault == SpanFault::kForm || part.dotted || !text.empty()) {
    out.fault = SpanFault::kForm;
    return out;
  }
  // A part holds up to 2^64-1, so 9223372036854775808 gets this far and is refused here.
  if (part.fault == SpanFault::kRange || part.whole > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out.fault = SpanFault::kRange;
    return out;
  }
  out.count = static_cast<int64_t>(part.whole);
  out.unit_nanos = part.unit->nanos;
  return out;
}

}  // namespace sys
