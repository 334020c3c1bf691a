// A clock for the polling loops of the instance commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/sys/sys.h"

namespace vok::product::nbk {

// A clock that moves only by what is slept, plus `tick` per reading; the
// sleeps are kept in milliseconds.
class FakeClock {
 public:
  explicit FakeClock(std::chrono::milliseconds tick = std::chrono::milliseconds(0)) : tick_(tick) {
    sys::SetNowForTest([this] {
      now_ += tick_;
      return now_;
    });
    sys::SetSleepForTest([this](std::chrono::milliseconds d) {
      sleeps.push_back(d.count());
      now_ += d;
    });
  }
  ~FakeClock() {
    sys::SetNowForTest(nullptr);
    sys::SetSleepForTest(nullptr);
  }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void advance(std::chrono::milliseconds d) { now_ += d; }
  sys::TimePoint now() const { return now_; }

  std::vector<int64_t> sleeps;

 private:
  sys::TimePoint now_ = sys::TimePoint(std::chrono::hours(24 * 365 * 50));
  std::chrono::milliseconds tick_;
};

}  // namespace vok::product::nbk
