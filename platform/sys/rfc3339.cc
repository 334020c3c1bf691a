/*
 * Converts between time points and RFC 3339 text. Both directions work in whole seconds since the
 * epoch plus a separate fraction, which lets them go beyond the range of the nanosecond clock. The
 * formatters floor to seconds and share civilText for the date. ParseRFC3339 chains ReadRFC3339,
 * which checks the text, and ToTimePoint, which checks that the clock can hold the result.
 */
#include "platform/sys/rfc3339.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace sys {

namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;

bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  // Callers may pass a position near or past the end; this check keeps the loop inside the text.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" by the civil calendar in 64 bits, so that every
// second an int64 can count has a date (the library's year stops at 32767).
std::string civilText(int64_t secs) {
  int64_t day_count = secs / 86400;
  int64_t rest = secs % 86400;
  // Division truncates towards zero, so -1 gives day 0 and rest -1; this makes it day -1 and
  // 86399, that is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --day_count;
  }
  // Counts days from 0000-03-01, so a leap day comes last in its year, and splits them into eras
  // of 400 years. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10: the first
  // of January of year 1969 counted from March, which the last step turns into 1970.
  int64_t z = day_count + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
}

}  // namespace

std::string FormatRFC3339(std::chrono::sys_seconds secs) { return civilText(secs.time_since_epoch().count()) + "Z"; }

std::string FormatRFC3339(TimePoint t) { return FormatRFC3339(std::chrono::floor<seconds>(t)); }

std::string FormatRFC3339Millis(TimePoint t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  // Flooring twice keeps the difference within 0 to 999 before 1970 as well: -1 ms is second -1
  // and ".999".
  auto secs = std::chrono::floor<seconds>(ms);
  return fmt::format("{}.{:03}Z", civilText(secs.time_since_epoch().count()), (ms - secs).count());
}

Stamp ReadRFC3339(std::string_view s, bool utc_only) {
  Stamp out;
  int y, mo, d, h, mi, sec;
  // Twenty characters are the 19 of date and time plus at least a "Z", so s[19] below exists.
  if (s.size() < 20 || !digits(s, 0, 4, &y) || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
      !digits(s, 8, 2, &d) || s[10] != 'T' || !digits(s, 11, 2, &h) || s[13] != ':' || !digits(s, 14, 2, &mi) ||
      s[16] != ':' || !digits(s, 17, 2, &sec)) {
    out.fault = StampFault::kForm;
    return out;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      // ".25" adds 200000000 and 50000000. After nine digits the scale is 0, so further digits are
      // accepted but add nothing.
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      out.fault = StampFault::kForm;
      return out;
    }
  }
  int offset_minutes = 0;
  bool offset_in_range = true;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (!utc_only && pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, &om)) {
      out.fault = StampFault::kForm;
      return out;
    }
    // Only noted here, so that text after the offset is still reported as kForm first.
    offset_in_range = oh <= 23 && om <= 59;
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    out.fault = StampFault::kForm;
    return out;
  }
  if (pos != s.size()) {
    out.fault = StampFault::kForm;
    return out;
  }
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  // ok() knows the month lengths and leap years. A leap second, written as 60, is refused.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59 || !offset_in_range) {
    out.fault = StampFault::kRange;
    return out;
  }
  // Local time minus its offset is UTC: 12:00+05:30 becomes 06:30.
  out.seconds = sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + seconds(sec) -
                std::chrono::minutes(offset_minutes);
  out.fraction = std::chrono::nanoseconds(nanos);
  return out;
}

std::optional<TimePoint> ToTimePoint(std::chrono::sys_seconds t, std::chrono::nanoseconds fraction) {
  // The limits are rounded inwards to whole seconds and compared as seconds, because converting an
  // arbitrary `t` to the clock's unit first could overflow.
  const auto first = std::chrono::ceil<seconds>(TimePoint::min());
  const auto last = std::chrono::floor<seconds>(TimePoint::max());
  if (t < first || t > last || fraction < std::chrono::nanoseconds(0)) return std::nullopt;
  const TimePoint whole = std::chrono::time_point_cast<TimePoint::duration>(t);
  const auto part = std::chrono::duration_cast<TimePoint::duration>(fraction);
  // Compares by subtraction, since the sum itself could overflow; the refusal of negative
  // fractions above keeps the subtraction in range.
  if (whole > TimePoint::max() - part) return std::nullopt;
  return whole + part;
}

std::optional<TimePoint> ParseRFC3339(std::string_view text) {
  Stamp stamp = ReadRFC3339(text);
  if (stamp.fault != StampFault::kNone) return std::nullopt;
  return ToTimePoint(stamp.seconds, stamp.fraction);
}

}  // namespace sys
