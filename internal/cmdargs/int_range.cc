/*
 * Refuses flag values that a 32-bit field or the clock could not hold, before they are narrowed or
 * added to a time.
 */
#include <limits>

#include "internal/cmdargs/cmdargs.h"
#include "internal/errs/errs.h"

namespace vok::cmdargs {

base::Error CheckInt32(std::string_view flag, int64_t value) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  if (value > kMax) return errs::Usagef("{} {} is out of range: at most {}", flag, value, kMax);
  if (value < kMin) return errs::Usagef("{} {} is out of range: at least {}", flag, value, kMin);
  return nullptr;
}

base::Error CheckSecondsAhead(std::string_view flag, int64_t seconds, sys::TimePoint now) {
  using Duration = sys::TimePoint::duration;
  // Subtracting from the maximum avoids the overflow that adding the seconds to now could cause.
  // The cast drops a part second, so the limit errs on the low side.
  const int64_t room =
      std::chrono::duration_cast<std::chrono::seconds>(Duration::max() - now.time_since_epoch()).count();
  if (seconds > room) return errs::Usagef("{} {} is out of range: at most {} seconds", flag, seconds, room);
  return nullptr;
}

}  // namespace vok::cmdargs
