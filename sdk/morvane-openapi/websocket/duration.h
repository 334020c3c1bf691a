// A duration as a short text with unit letters: "30s", "1m30s", "1.5s",
// "500ms", "2h0m0s", "750µs", "0s".
#pragma once

#include <chrono>
#include <string>

namespace morvane::websocket {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace morvane::websocket
