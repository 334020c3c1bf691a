// Request parameters in flat form: dotted query keys, form bodies, the text
// forms of list parameters, and bodies as maps.
#include <string>

#include "platform/json/json.h"
#include "sdk/kiln/morv/encode.h"
#include "sdk/kiln/morv/stringify.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

// The value as an object to flatten, or null when it has no JSON form or is
// no object. The value tree already holds numbers as their literal text, so
// the JSON round trip would change nothing else.
const json::Value* asObject(const json::Value& value) {
  if (!value.is_object() || !json::Encodable(value)) return nullptr;
  return &value;
}

void putScalar(const json::Value& value, std::map<std::string, std::string>& result, const std::string& key) {
  switch (value.type()) {
    case json::Type::Bool:
      result[key] = value.as_bool() ? "true" : "false";
      break;
    case json::Type::Number:
    case json::Type::String:
      result[key] = value.text();
      break;
    default:
      break;
  }
}

std::map<std::string, std::string> flattenValue(const json::Value& value) {
  std::map<std::string, std::string> result;
  if (const json::Value* object = asObject(value)) {
    for (const json::Member& m : object->members()) flatRepeatedList(m.value, result, m.key);
  }
  return result;
}

}  // namespace

void flatRepeatedList(const json::Value& value, std::map<std::string, std::string>& result, const std::string& key) {
  if (value.is_array()) {
    handleRepeatedParams(value, result, key);
  } else if (value.is_object()) {
    handleMap(value, result, key);
  } else {
    putScalar(value, result, key);
  }
}

void handleRepeatedParams(const json::Value& list, std::map<std::string, std::string>& result,
                          const std::string& prefix) {
  if (!list.is_array()) return;
  size_t n = 0;
  for (const json::Value& item : list.items()) {
    std::string key = prefix + "." + std::to_string(++n);
    if (item.is_array()) {
      handleRepeatedParams(item, result, key);
    } else if (item.is_object()) {
      handleMap(item, result, key);
    } else {
      putScalar(item, result, key);
    }
  }
}

void handleMap(const json::Value& object, std::map<std::string, std::string>& result, const std::string& prefix) {
  if (!object.is_object()) return;
  for (const json::Member& m : object.members()) {
    flatRepeatedList(m.value, result, prefix.empty() ? m.key : prefix + "." + m.key);
  }
}

std::map<std::string, std::string> Query(const json::Value& value) { return flattenValue(value); }

std::string ToForm(const json::Value& value) {
  json::Value form = json::Value::MakeObject();
  for (auto& [key, text] : flattenValue(value)) form.members().push_back({key, json::Value(std::move(text))});
  return morv::ToFormString(form);
}

std::optional<std::string> flatRepeatList(const json::Value& map) {
  std::string out;
  for (const auto& [key, text] : flattenValue(map)) {  // byte order of keys
    if (!out.empty()) out += "&&";
    out += key;
    out += '=';
    out += text;
  }
  return out;
}

std::optional<std::string> flatArray(const json::Value& array, const std::string& style) {
  std::string sep;
  if (style == "simple") {
    sep = ",";
  } else if (style == "spaceDelimited") {
    sep = " ";
  } else if (style == "pipeDelimited") {
    sep = "|";
  } else {
    return std::string();
  }
  if (!array.is_array()) return std::string();
  std::string out;
  bool first = true;
  for (const json::Value& item : array.items()) {
    if (!first) out += sep;
    first = false;
    out += item.is_string() ? item.text() : json::Write(item);
  }
  return out;
}

std::string ArrayToStringWithSpecifiedStyle(const json::Value& array, const std::string& prefix,
                                            const std::string& style) {
  if (array.is_null()) return {};
  if (style == "repeatList") {
    return flatRepeatList(json::Object({{prefix, array}})).value_or("");
  }
  if (style == "simple" || style == "spaceDelimited" || style == "pipeDelimited") {
    return flatArray(array, style).value_or("");
  }
  if (style == "json") return morv::Stringify(array);
  return {};
}

json::Value ParseToMap(const json::Value& value) {
  if (const json::Value* object = asObject(value)) return *object;
  return json::Value();
}

}  // namespace morvane::utils
