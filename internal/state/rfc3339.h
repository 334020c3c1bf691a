// RFC 3339 timestamps as the state file keeps them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/sys.h"

namespace vok::state {

// UTC, whole seconds, "Z": 2024-01-02T15:04:05Z (fractions are dropped).
std::string FormatRFC3339(sys::TimePoint t);

// Accepts "Z" or a numeric offset (+hh:mm / -hh:mm) and an optional fraction
// of a second; nullopt for anything that is not a valid timestamp.
std::optional<sys::TimePoint> ParseRFC3339(std::string_view text);

}  // namespace vok::state
