// Runs one program to completion with a time limit and bounded capture. The
// program gets its own process group, and the whole group is killed when the
// program ends or the limit passes, so nothing it started can keep the
// output open or outlive the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace vessalink::credentials::providers {

struct ChildResult {
  std::string Stdout;
  std::string Stderr;
  bool TimedOut = false;
  // The exit error ("exit status 1", "signal: killed"); null on status 0.
  base::Error ExitError;
};

// Each captured stream holds at most this much; more is an error.
inline constexpr size_t kMaxChildOutputBytes = 1 << 20;

// Starts argv[0] (looked up on PATH when it has no "/") with the remaining
// words as arguments, the current environment, stdin from /dev/null. A start
// failure is returned as the error; everything after it is in ChildResult.
base::Result<ChildResult> RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The message for output beyond kMaxChildOutputBytes.
base::Error OutputTooLargeError();
bool IsOutputTooLarge(const base::Error& err);

}  // namespace vessalink::credentials::providers
