#include "internal/serialize/serialize.h"

#include <algorithm>
#include <utility>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::serialize {

namespace {

struct Rule {
  bool snake;                                  // keys in snake_case
  const record::Descriptor* record = nullptr;  // the record an object is, when known
};

// What the value of field `f` is: a nested record's keys are its fields',
// a map's (and an Any value's) are the user's names, kept at every depth.
Rule ruleOf(const record::Field& f) {
  switch (f.kind) {
    case record::Kind::kRecord:
    case record::Kind::kRecordList:
      return {true, f.record};
    case record::Kind::kTextMap:
    case record::Kind::kAnyMap:
    case record::Kind::kAnyMapMap:
    case record::Kind::kAny:
      return {false};
    default:
      return {true};
  }
}

// Objects become maps: one entry per key, the later of two equal keys
// winning, in byte order.
json::Value plain(const json::Value& v, Rule rule) {
  if (v.is_array()) {
    std::vector<json::Value> items;
    items.reserve(v.items().size());
    for (const auto& item : v.items()) items.push_back(plain(item, rule));
    return json::Value::MakeArray(std::move(items));
  }
  if (!v.is_object()) return v;
  json::Value out = json::Value::MakeObject();
  for (const auto& m : v.members()) {
    const record::Field* f = rule.record == nullptr ? nullptr : record::FindField(*rule.record, m.key);
    out.set(rule.snake ? text::SnakeCase(m.key) : m.key, plain(m.value, f == nullptr ? Rule{rule.snake} : ruleOf(*f)));
  }
  std::stable_sort(out.members().begin(), out.members().end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return out;
}

}  // namespace

json::Value NestedField(const void* rec, const record::Field& f) {
  json::Value v = record::FieldJson(rec, f);
  if (v.is_null() || !json::Encodable(v)) return json::Value();
  return plain(v, ruleOf(f));
}

json::Value Nested(const json::Value& value) {
  if (!json::Encodable(value)) return json::Value();
  return plain(value, Rule{true});
}

json::Value Verbatim(const json::Value& value) {
  if (!json::Encodable(value)) return json::Value();
  return plain(value, Rule{false});
}

std::string SnakeCase(std::string_view key) { return text::SnakeCase(key); }

json::Value ToValue(Row row) {
  std::vector<json::Member> members;
  members.reserve(row.size());  // a listing holds one row per item: no room to spare in each
  for (auto& [key, value] : row) members.push_back({key, std::move(value)});
  return json::Value::MakeObject(std::move(members));
}

}  // namespace vok::serialize
