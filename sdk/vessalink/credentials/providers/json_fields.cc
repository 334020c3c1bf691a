#include "sdk/vessalink/credentials/providers/json_fields.h"

#include "platform/json/json.h"

namespace vessalink::credentials::providers {
namespace {

// The parser names the offending character of the input ("invalid character
// 'x' after ..."), which may be a character of a secret: that character is
// left out, and the words around it (what was expected, the offset) stay.
std::string safeParseMessage(const std::string& msg) {
  static constexpr std::string_view kInvalid = "invalid character '";
  if (msg.rfind(kInvalid, 0) != 0) return msg;
  size_t open = kInvalid.size() - 1;
  // The character as the parser quotes it: 'c', '\'' or '\xhh'.
  size_t close = msg.compare(open, 4, "'\\''") == 0 ? open + 3 : msg.find('\'', open + 2);
  if (close == std::string::npos) return "invalid character";
  return "invalid character" + msg.substr(close + 1);
}

const char* kindName(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "string";
}

}  // namespace

base::Result<std::map<std::string, std::string>> DecodeStringFields(const std::string& text,
                                                                    const std::vector<std::string>& wanted) {
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return base::New(safeParseMessage(base::Msg(parsed.error())));
  const json::Value& v = parsed.value();
  if (!v.is_object()) return base::Errorf("json: cannot decode {} into an object", kindName(v));
  std::map<std::string, std::string> out;
  for (const auto& key : wanted) {
    const json::Value* m = v.find(key);
    if (!m || m->is_null()) continue;
    if (!m->is_string())
      return base::Errorf("json: cannot decode {} into member \"{}\" of type string", kindName(*m), key);
    out[key] = m->text();
  }
  return out;
}

}  // namespace vessalink::credentials::providers
