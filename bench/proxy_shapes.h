// The bytes the two ends of bench/proxy agree on: the gateway stand-in
// (gateway_main.cc) checks every request body against them and the load
// generator (proxy_main.cc) every answer and every event, so a proxy that
// drops, repeats or reorders a byte fails the run instead of speeding it up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

inline constexpr char kGatewayHeader[] = "vok-cirrova-com-authorization";

// A tool call of exactly `size` bytes (at least 100). The padding is no run
// of one letter, so that a shifted or repeated stretch shows.
inline std::string RequestBody(size_t size) {
  static const std::string head =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"bench","arguments":{"pad":")";
  static const std::string tail = R"("}}})";
  std::string body = head;
  size_t pad = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
  body.reserve(size);
  for (size_t i = 0; i < pad; ++i) body += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  body += tail;
  return body;
}

// The answer to every GET and POST: 1 KiB of JSON.
inline const std::string& AnswerBody() {
  static const std::string body = [] {
    std::string head = R"({"jsonrpc":"2.0","id":1,"result":{"pad":")";
    std::string tail = R"("}})";
    return head + std::string(1024 - head.size() - tail.size(), 'x') + tail;
  }();
  return body;
}

// Event `seq` of an event stream, as one chunk of it carries it.
inline std::string Event(int64_t seq) {
  std::string n = std::to_string(seq);
  return "id: " + n +
         "\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"seq\":" + n +
         "}}\n\n";
}

// Calls field(name, value) for each field of a head, its start line passed
// over, the value without the blanks around it.
template <typename Field>
void ForEachField(std::string_view head, Field&& field) {
  size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    size_t eol = head.find("\r\n", at);
    std::string_view line = head.substr(at, eol - at);
    at = eol + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    field(name, value);
  }
}

}  // namespace bench
