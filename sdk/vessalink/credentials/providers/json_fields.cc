#include "sdk/vessalink/credentials/providers/json_fields.h"

#include "platform/json/json.h"

namespace vessalink::credentials::providers {
namespace {

// The parser names the offending character; only the kind of the fault and
// its offset are kept.
std::string SafeParseMessage(const std::string& msg) {
  size_t first = msg.find('\'');
  if (first == std::string::npos) return msg;
  size_t last = msg.rfind('\'');
  std::string kind = msg.substr(0, first);
  while (!kind.empty() && kind.back() == ' ') kind.pop_back();
  return kind + msg.substr(last + 1);
}

const char* KindName(const json::Value& v) {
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
  if (!parsed.ok()) return base::New(SafeParseMessage(base::Msg(parsed.error())));
  const json::Value& v = parsed.value();
  if (!v.is_object()) return base::Errorf("json: cannot decode {} into an object", KindName(v));
  std::map<std::string, std::string> out;
  for (const auto& key : wanted) {
    const json::Value* m = v.find(key);
    if (!m || m->is_null()) continue;
    if (!m->is_string())
      return base::Errorf("json: cannot decode {} into member \"{}\" of type string", KindName(*m), key);
    out[key] = m->text();
  }
  return out;
}

}  // namespace vessalink::credentials::providers
