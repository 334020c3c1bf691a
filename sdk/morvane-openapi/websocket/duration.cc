/*
 * Turns a nanosecond count into text by picking the largest fitting unit below one second, and
 * hours, minutes and seconds from there on.
 */
#include "sdk/morvane-openapi/websocket/duration.h"

#include <cstdint>

namespace morvane::websocket {

namespace {

// `v` divided by 10^digits, without trailing zeros in the fraction.
std::string fixed(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return out;
  // The remainder loses its leading zeros as a number, so they are put back: 1050 with 3 digits
  // gives 1 and "50", padded to "050" and trimmed to "1.05".
  std::string f = std::to_string(frac);
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  const bool negative = n < 0;
  // Through unsigned arithmetic, so the most negative value has a magnitude.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = fixed(u, 3) + "µs";
    } else {
      out = fixed(u, 6) + "ms";
    }
  } else {
    const uint64_t seconds_part = u % 60000000000ULL;
    uint64_t minutes = u / 60000000000ULL;
    // Built from the right: 90 s leaves 30 s and 1 minute, giving "1m30s". Minutes are written
    // even when zero once there are hours, so 7200 s reads "2h0m0s".
    out = fixed(seconds_part, 9) + "s";
    if (minutes > 0) {
      const uint64_t hours = minutes / 60;
      minutes %= 60;
      out = std::to_string(minutes) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace morvane::websocket
