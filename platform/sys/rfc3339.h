// RFC 3339 timestamps: the one way the program writes a time and reads one
// back (state and registry files, the services' time parameters and
// answers, log lines).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/sys.h"

namespace sys {

// UTC, whole seconds, "Z": 2024-01-02T15:04:05Z (a fraction is dropped).
std::string FormatRFC3339(TimePoint t);
// The same for whole seconds since the epoch, which reach further than the
// clock's own range: every int64 of seconds has a date.
std::string FormatRFC3339(std::chrono::sys_seconds t);
// UTC with the milliseconds always written, "Z": 2024-01-02T15:04:05.250Z
// (a finer fraction is dropped, rounding towards the past).
std::string FormatRFC3339Millis(TimePoint t);

// Why a text is no stamp: not of the form, or a field out of its range.
enum class StampFault { kNone, kForm, kRange };

// A stamp read: UTC seconds since the epoch and the fraction, with no limit
// of the clock's range; or the fault.
struct Stamp {
  std::chrono::sys_seconds seconds{};
  std::chrono::nanoseconds fraction{};
  StampFault fault = StampFault::kNone;
};

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of at least one digit, then
// "Z" or (unless `utc_only`) a numeric offset "+hh:mm" / "-hh:mm", and
// nothing after. The form is judged before the fields' ranges.
Stamp ReadRFC3339(std::string_view text, bool utc_only = false);

// The clock's time for whole seconds and a fraction, or nullopt when the
// clock cannot hold it (it counts nanoseconds: before 1677 or after 2262 it
// would wrap).
std::optional<TimePoint> ToTimePoint(std::chrono::sys_seconds t,
                                     std::chrono::nanoseconds fraction = std::chrono::nanoseconds(0));

// ReadRFC3339 (any offset), then ToTimePoint: nullopt for a text that is no
// stamp, or one the clock cannot hold.
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace sys
