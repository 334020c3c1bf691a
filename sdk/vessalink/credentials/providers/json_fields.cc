/*
 * Picks wanted string members out of a JSON text and stops at the first failure: the parse, then
 * the check for a top-level object, then the members in the order asked for.
 */
#include "sdk/vessalink/credentials/providers/json_fields.h"

#include "platform/json/json.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"

namespace vessalink::credentials::providers {

namespace {

// String is what remains once the other kinds are ruled out, so it has no test of its own.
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
  if (!parsed.ok()) return base::New(internal::utils::ParseMessageWithoutInput(base::Msg(parsed.error())));
  const json::Value& v = parsed.value();
  if (!v.is_object()) return base::Errorf("json: cannot decode {} into an object", kindName(v));
  std::map<std::string, std::string> out;
  for (const auto& key : wanted) {
    const json::Value* m = v.find(key);
    // Absent and null both leave no entry, while "" is kept: {"a":null,"b":""} gives only b,
    // empty.
    if (!m || m->is_null()) continue;
    if (!m->is_string())
      return base::Errorf("json: cannot decode {} into member \"{}\" of type string", kindName(*m), key);
    out[key] = m->text();
  }
  return out;
}

}  // namespace vessalink::credentials::providers
