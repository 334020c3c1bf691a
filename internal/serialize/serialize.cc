#include "internal/serialize/serialize.h"

#include <algorithm>
#include <utility>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::serialize {

namespace {

// Objects become maps: one entry per key, the later of two equal keys
// winning, in byte order.
json::Value Plain(const json::Value& v, bool snake) {
  if (v.is_array()) {
    std::vector<json::Value> items;
    items.reserve(v.items().size());
    for (const auto& item : v.items()) items.push_back(Plain(item, snake));
    return json::Value::MakeArray(std::move(items));
  }
  if (!v.is_object()) return v;
  json::Value out = json::Value::MakeObject();
  for (const auto& m : v.members()) {
    out.set(snake ? text::SnakeCase(m.key) : m.key, Plain(m.value, snake));
  }
  std::stable_sort(out.members().begin(), out.members().end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return out;
}

}  // namespace

json::Value Nested(const json::Value& value) {
  if (!json::Encodable(value)) return json::Value();
  return Plain(value, true);
}

json::Value Verbatim(const json::Value& value) {
  if (!json::Encodable(value)) return json::Value();
  return Plain(value, false);
}

std::string SnakeCase(std::string_view key) { return text::SnakeCase(key); }

json::Value ToValue(Row row) {
  json::Value out = json::Value::MakeObject();
  for (auto& [key, value] : row) out.members().push_back({key, std::move(value)});
  return out;
}

}  // namespace vok::serialize
