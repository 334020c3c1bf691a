// One data frame of the runtime's WebSocket client, as its handler gets it.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace morv {

enum class WebSocketMessageType { kText = 0, kBinary = 1, kPing = 2, kPong = 3, kClose = 4 };

struct WebSocketMessage {
  WebSocketMessageType Type = WebSocketMessageType::kText;
  std::string Payload;  // bytes
  std::map<std::string, std::string> Headers;
  std::chrono::system_clock::time_point Timestamp;  // of receipt
};

}  // namespace morv
