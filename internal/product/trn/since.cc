#include "internal/errs/errs.h"
#include "internal/product/trn/detail.h"
#include "platform/sys/duration.h"
#include "platform/sys/rfc3339.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

constexpr sys::SpanUnit kSinceUnits[] = {
    {"m", 60LL * 1000000000}, {"h", 3600LL * 1000000000}, {"d", 86400LL * 1000000000}};

}  // namespace

std::string apiTimestamp(sys::TimePoint t) { return sys::FormatRFC3339(t); }

// A window wider than the clock can reach back starts at the clock's earliest
// instant: the service then lists everything it keeps.
base::Result<std::string> resolveSince(std::string_view value) {
  std::string trimmed(text::TrimSpace(value));
  if (trimmed.empty()) return std::string();
  const sys::CountedSpan span = sys::ReadCountedSpan(trimmed, kSinceUnits);
  if (span.fault == sys::SpanFault::kForm) {
    return errs::Usagef("invalid --since {}; use a count and unit such as 7d, 48h or 90d", text::Quote(trimmed));
  }
  const int64_t count = span.count;
  if (span.fault == sys::SpanFault::kRange || count == 0) {
    return errs::Usagef("invalid --since {}; must be positive", text::Quote(trimmed));
  }
  // In whole seconds: the clock's nanoseconds cannot hold the distance from
  // now to its earliest instant.
  using std::chrono::seconds;
  const int64_t now_s = std::chrono::floor<seconds>(sys::Now()).time_since_epoch().count();
  const int64_t min_s = std::chrono::ceil<seconds>(sys::TimePoint::min()).time_since_epoch().count();
  const int64_t per = span.unit_nanos / 1000000000;
  if (count > (now_s - min_s) / per) return apiTimestamp(sys::TimePoint::min());
  return apiTimestamp(sys::TimePoint(seconds(now_s - count * per)));
}

std::string humanDuration(int64_t s) {
  if (s < 0) return std::to_string(s) + "s";
  if (s < 60) return std::to_string(s) + "s";
  auto with = [](int64_t big, const char* big_unit, int64_t small, const char* small_unit) {
    std::string out = std::to_string(big) + big_unit;
    if (small != 0) out += std::to_string(small) + small_unit;
    return out;
  };
  if (s < 3600) return with(s / 60, "m", s % 60, "s");
  if (s < 86400) return with(s / 3600, "h", (s % 3600) / 60, "m");
  return with(s / 86400, "d", (s % 86400) / 3600, "h");
}

}  // namespace vok::product::trn
