// The two message forms spoken over an operation's WebSocket: "quib", whose
// frames carry header lines, a blank line and a payload, and "general",
// whose text frames carry JSON and binary frames raw bytes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "sdk/kiln/morv/websocket_message.h"

namespace morvane::websocket {

// Raw bytes, told apart from a JSON text payload.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// Absent, a JSON-encodable value (text frames) or bytes (binary frames).
using PayloadValue = std::optional<std::variant<json::Value, Bytes>>;

struct QuibMessage {
  std::string Type;
  std::string ID;  // empty: none
  std::map<std::string, std::string> Headers;
  PayloadValue Payload;
  std::string Format;  // "text" or "binary" on received messages

  // Chainable; the frame builders refuse a name or value that would break
  // the header block.
  QuibMessage& WithHeader(std::string name, std::string value);
  QuibMessage& WithFormat(std::string format);

  // Compact JSON: type, id, then headers, payload and format when set.
  base::Result<std::string> ToJSON() const;
};

struct GeneralMessage {
  PayloadValue Body;
  std::string Format;

  base::Result<std::string> ToJSON() const;
};

using QuibOption = std::function<void(QuibMessage&)>;
QuibOption WithType(std::string type);
QuibOption WithID(std::string id);  // "" drops the id line

// Type "UpstreamTextEvent", a fresh id, then the options in order.
QuibMessage NewQuibMessage(PayloadValue payload, std::initializer_list<QuibOption> options = {});

// nullptr: "message cannot be nil".
base::Result<std::string> BuildQuibMessageText(const QuibMessage* message);
base::Result<std::string> BuildQuibMessageBinary(const QuibMessage* message);

base::Result<QuibMessage> ParseQuibMessage(const morv::WebSocketMessage& frame);
GeneralMessage ParseGeneralMessage(const morv::WebSocketMessage& frame);

// 32 lower-case hex digits from the random source; the time in ms padded
// with "0" when that fails.
std::string generateMessageId();

// The name a payload's kind goes by in error texts.
std::string PayloadTypeName(const PayloadValue& payload);

}  // namespace morvane::websocket
