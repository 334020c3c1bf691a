// Seams to the outside world: the environment, the clock, sleeping and the
// home directory. Code reads them only through here, so that tests can give
// a fake clock (polling loops, expiry rules) instead of waiting for real.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// The variable's value, or nullopt when it is not set at all.
std::optional<std::string> LookupEnv(std::string_view name);
// The variable's value, "" when unset.
std::string Getenv(std::string_view name);

TimePoint Now();
void Sleep(std::chrono::milliseconds d);

// $HOME when set and non-empty, else the password database's entry; "" when
// neither gives one.
std::string HomeDir();

// ---- test seams -------------------------------------------------------------
// Replace the clock or sleep for the rest of the process (tests only); an
// empty function restores the real one.
void SetNowForTest(std::function<TimePoint()> now);
void SetSleepForTest(std::function<void(std::chrono::milliseconds)> sleep);

}  // namespace sys
