/*
 * Wraps the environment, clock, sleep and home directory. Now and Sleep ask a replaceable hook
 * first and use the real thing while it is empty.
 */
#include "platform/sys/sys.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace sys {

namespace {
std::function<TimePoint()>& NowHook() {
  // Built on first use, so it is ready even for calls made during static initialization.
  static std::function<TimePoint()> hook;
  return hook;
}
std::function<void(std::chrono::milliseconds)>& SleepHook() {
  static std::function<void(std::chrono::milliseconds)> hook;
  return hook;
}
}  // namespace

std::optional<std::string> LookupEnv(std::string_view name) {
  // getenv needs a terminated string, which a view does not promise.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string Getenv(std::string_view name) { return LookupEnv(name).value_or(""); }

TimePoint Now() {
  if (NowHook()) return NowHook()();
  return Clock::now();
}

void Sleep(std::chrono::milliseconds d) {
  // The hook also receives zero and negative spans, which the real sleep skips.
  if (SleepHook()) return SleepHook()(d);
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

std::string HomeDir() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  // getpwuid returns null when there is no entry; the path is copied out of its shared buffer.
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

void SetNowForTest(std::function<TimePoint()> now) { NowHook() = std::move(now); }
void SetSleepForTest(std::function<void(std::chrono::milliseconds)> sleep) { SleepHook() = std::move(sleep); }

}  // namespace sys
