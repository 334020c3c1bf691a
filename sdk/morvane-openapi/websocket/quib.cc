/*
 * Builds and reads the QUIB frame, which is header lines, an empty line and a payload, and the
 * plainer general message. Outgoing messages come from NewQuibMessage, pass the header checks and
 * leave as text with a JSON payload or as binary with raw bytes. Incoming frames are split at the
 * first empty line, and a payload that is not JSON is kept as bytes rather than rejected. The
 * payload is an optional holding either bytes or a JSON value, and an absent one is distinct from
 * JSON null throughout building and parsing.
 */
#include "sdk/morvane-openapi/websocket/quib.h"

#include <chrono>

#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/sys/sys.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace morvane::websocket {
namespace {

// Sorted keys make the same value produce the same text each time.
json::WriteOptions compact() {
  json::WriteOptions o;
  o.escape_html = true;
  o.sort_keys = true;
  return o;
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys::Now().time_since_epoch()).count();
}

// Bytes travel in JSON as their standard base64 text.
json::Value payloadJson(const PayloadValue& p) {
  if (!p) return json::Value();
  if (const Bytes* b = std::get_if<Bytes>(&*p)) return json::Value(text::Base64Encode(b->data));
  return std::get<json::Value>(*p);
}

// The decoder's untyped form: every number a 64-bit float.
void numbersToFloat(json::Value& v) {
  // Integers beyond 2^53 lose precision here: 9007199254740993 becomes 9007199254740992.
  if (v.is_number()) {
    v = json::Value(v.as_double());
  } else if (v.is_array()) {
    for (json::Value& item : v.items()) numbersToFloat(item);
  } else if (v.is_object()) {
    for (auto& member : v.members()) numbersToFloat(member.value);
  }
}

// Nothing is returned for text that is not JSON, which the callers take as the signal to keep the
// raw bytes. A JSON null is a value and does not count as failure.
std::optional<json::Value> decodeUntyped(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return std::nullopt;
  json::Value v = std::move(*parsed);
  numbersToFloat(v);
  return v;
}

// A line feed in a header would end its line early and let the rest read
// as headers or payload of its own; a colon in a name would move the split,
// and an empty name leaves a line the reader skips. The error names the
// fault; a value is not shown, as it may be a secret.
base::Error checkHeaders(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty()) return base::New("QUIB header name is empty");
    if (name.find('\n') != std::string::npos) {
      return base::Errorf("QUIB header name {} holds a line feed", text::Quote(name));
    }
    if (name.find(':') != std::string::npos) {
      return base::Errorf("QUIB header name {} holds a colon", text::Quote(name));
    }
    if (value.find('\n') != std::string::npos) {
      return base::Errorf("the value of QUIB header {} holds a line feed", text::Quote(name));
    }
  }
  return nullptr;
}

// Each line ends in a line feed, so the one added last forms the empty line that ParseQuibMessage
// splits on. The timestamp is taken when the frame is built, so building the same message twice
// can give different frames.
std::string headerBlock(const QuibMessage& m, bool ack_line) {
  std::string out = "type:" + m.Type + "\n";
  out += "timestamp:" + std::to_string(nowMillis()) + "\n";
  if (!m.ID.empty()) out += "id:" + m.ID + "\n";
  if (ack_line && m.Type == "AckRequiredTextEvent") out += "ack:required\n";
  for (const auto& [name, value] : m.Headers) out += name + ":" + value + "\n";
  out += "\n";
  return out;
}

// The record's own keys keep their order; the maps inside are sorted.
base::Result<std::string> writeRecord(const json::Value& record) {
  // Tested before writing, because JSON has no form for NaN or infinity.
  if (!json::Encodable(record)) return base::New("json: unsupported value: NaN or infinity");
  std::string text = "{";
  for (const json::Member& m : record.members()) {
    // More than the opening brace means a member is already there, so a comma is due.
    if (text.size() > 1) text += ",";
    text += json::Write(json::Value(m.key), compact()) + ":" + json::Write(m.value, compact());
  }
  return text + "}";
}

}  // namespace

QuibMessage& QuibMessage::WithHeader(std::string name, std::string value) {
  // Setting a name again replaces its earlier value.
  Headers[std::move(name)] = std::move(value);
  return *this;
}

QuibMessage& QuibMessage::WithFormat(std::string format) {
  Format = std::move(format);
  return *this;
}

base::Result<std::string> QuibMessage::ToJSON() const {
  json::Value out = json::Value::MakeObject();
  // Type and id are written even when empty, while headers, payload and format appear only when
  // set. A payload of JSON null counts as set and is written as null.
  out.set("type", json::Value(Type));
  out.set("id", json::Value(ID));
  if (!Headers.empty()) {
    json::Value h = json::Value::MakeObject();
    for (const auto& [k, v] : Headers) h.set(k, json::Value(v));
    out.set("headers", std::move(h));
  }
  if (Payload) out.set("payload", payloadJson(Payload));
  if (!Format.empty()) out.set("format", json::Value(Format));
  return writeRecord(out);
}

base::Result<std::string> GeneralMessage::ToJSON() const {
  json::Value out = json::Value::MakeObject();
  if (Body) out.set("body", payloadJson(Body));
  if (!Format.empty()) out.set("format", json::Value(Format));
  return writeRecord(out);
}

QuibOption WithType(std::string type) {
  // The text is copied into the message, not moved, so one option can be applied to several
  // messages.
  return [type = std::move(type)](QuibMessage& m) { m.Type = type; };
}

QuibOption WithID(std::string id) {
  return [id = std::move(id)](QuibMessage& m) { m.ID = id; };
}

QuibMessage NewQuibMessage(PayloadValue payload, std::initializer_list<QuibOption> options) {
  QuibMessage m;
  m.Type = "UpstreamTextEvent";
  m.ID = generateMessageId();
  m.Payload = std::move(payload);
  // Options run in the order given, so the later of two that set the same field wins; an empty
  // function is skipped.
  for (const QuibOption& o : options) {
    if (o) o(m);
  }
  return m;
}

base::Result<std::string> BuildQuibMessageText(const QuibMessage* message) {
  if (message == nullptr) return base::New("message cannot be nil");
  RETURN_IF_ERROR(checkHeaders(message->Headers));
  // A message without a payload still sends an empty object. Bytes become a quoted base64 string,
  // so the two bytes of hi travel as "aGk=".
  std::string body = "{}";
  if (message->Payload) {
    json::Value v = payloadJson(message->Payload);
    if (!json::Encodable(v)) {
      return base::New("failed to marshal QUIB payload: json: unsupported value: NaN or infinity");
    }
    body = json::Write(v, compact());
  }
  return headerBlock(*message, true) + body;
}

base::Result<std::string> BuildQuibMessageBinary(const QuibMessage* message) {
  if (message == nullptr) return base::New("message cannot be nil");
  std::string bytes;
  if (message->Payload) {
    const Bytes* b = std::get_if<Bytes>(&*message->Payload);
    // A JSON payload is refused rather than converted, and the error names its kind, such as
    // float64 for a number. An absent payload gives a frame that ends after the headers.
    if (b == nullptr) {
      return base::New("payload for binary QUIB message must be []byte, got " + PayloadTypeName(message->Payload));
    }
    bytes = b->data;
  }
  RETURN_IF_ERROR(checkHeaders(message->Headers));
  return headerBlock(*message, false) + bytes;
}

base::Result<QuibMessage> ParseQuibMessage(const morv::WebSocketMessage& frame) {
  const std::string& data = frame.Payload;
  // The first empty line is the border, so later ones belong to the payload. A frame that begins
  // with it has no headers.
  const size_t sep = data.find("\n\n");
  if (sep == std::string::npos) return base::New("failed to parse QUIB message: no \n\n separator found");
  QuibMessage m;
  std::string_view block(data.data(), sep);
  while (!block.empty()) {
    size_t nl = block.find('\n');
    std::string_view line = text::TrimAsciiSpace(block.substr(0, nl));
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (line.empty()) continue;
    // Only the first colon splits, so "a:b:c" gives the name a and the value "b:c". Lines without
    // a colon or with nothing before it are skipped.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string name(text::TrimAsciiSpace(line.substr(0, colon)));
    std::string value(text::TrimAsciiSpace(line.substr(colon + 1)));
    if (name == "id") {
      m.ID = std::move(value);
    } else if (name == "type") {
      m.Type = std::move(value);
    } else {
      // Names are compared exactly, and a repeated name keeps its last value. The timestamp line
      // has no field of its own and ends up here.
      m.Headers[std::move(name)] = std::move(value);
    }
  }
  // The 2 steps over both line feeds. If nothing follows, the payload stays absent.
  std::string_view body(data.data() + sep + 2, data.size() - sep - 2);
  if (!body.empty()) {
    // JSON is tried for binary frames too; the frame's kind shows only in Format.
    if (auto v = decodeUntyped(body)) {
      m.Payload = std::move(*v);
    } else {
      m.Payload = Bytes{std::string(body)};
    }
  }
  m.Format = frame.Type == morv::WebSocketMessageType::kBinary ? "binary" : "text";
  return m;
}

GeneralMessage ParseGeneralMessage(const morv::WebSocketMessage& frame) {
  GeneralMessage g;
  // A binary frame is not tried as JSON here, so its bytes arrive unchanged.
  if (frame.Type == morv::WebSocketMessageType::kBinary) {
    g.Body = Bytes{frame.Payload};
    g.Format = "binary";
    return g;
  }
  if (auto v = decodeUntyped(frame.Payload)) {
    g.Body = std::move(*v);
  } else {
    g.Body = Bytes{frame.Payload};
  }
  g.Format = "text";
  return g;
}

std::string generateMessageId() {
  // 16 random bytes give 32 hex digits. If none can be had, the time in milliseconds is padded
  // with zeros on the right to the same length.
  if (std::optional<std::string> buf = crypto::RandomBytes(16)) return text::HexEncode(*buf);
  std::string out = std::to_string(nowMillis());
  out.resize(32, '0');
  return out;
}

// The names serve error texts. An absent payload and a JSON null both read "<nil>".
std::string PayloadTypeName(const PayloadValue& payload) {
  if (!payload) return "<nil>";
  if (std::holds_alternative<Bytes>(*payload)) return "[]byte";
  const json::Value& v = std::get<json::Value>(*payload);
  if (v.is_string()) return "string";
  if (v.is_number()) return "float64";
  if (v.is_bool()) return "bool";
  if (v.is_array()) return "[]interface {}";
  if (v.is_object()) return "map[string]interface {}";
  return "<nil>";
}

}  // namespace morvane::websocket
