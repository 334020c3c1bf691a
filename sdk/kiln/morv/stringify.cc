/*
 * Gives values a text form, either by returning their text or bytes directly or by handing a
 * json::Value to `compact`, the one place where JSON is written. Failures surface as an empty
 * string, so callers cannot tell them from empty input. Whoever calls `compact` decides the key
 * order.
 */
#include "sdk/kiln/morv/stringify.h"

#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace morv {
namespace {

std::string compact(const json::Value& v, bool sort_keys) {
  if (!json::Encodable(v)) return "";
  json::WriteOptions o;
  o.sort_keys = sort_keys;
  return std::string(text::TrimSpace(json::Write(v, o)));
}

}  // namespace

std::string Stringify(const std::optional<std::string>& s) { return s ? *s : std::string(); }
std::string Stringify(const std::string& s) { return s; }
std::string Stringify(std::string_view s) { return std::string(s); }
// Constructing a std::string from a null pointer is undefined, hence the test; the result differs
// from an absent optional, which gives "".
std::string Stringify(const char* s) { return s ? std::string(s) : std::string("null"); }
std::string Stringify(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Stringify(io::Reader& r) {
  auto all = io::ReadAll(r);
  return all.ok() ? std::move(all).value() : std::string();
}

std::string Stringify(const json::Value& v) { return compact(v, true); }
std::string Stringify(std::nullptr_t) { return "null"; }

std::string Stringify(const std::map<std::string, std::vector<std::string>>& m) {
  std::vector<json::Member> members;
  members.reserve(m.size());
  for (const auto& [k, values] : m) {
    std::vector<json::Value> items(values.begin(), values.end());
    members.push_back({k, json::Value::MakeArray(std::move(items))});
  }
  // std::map already iterates in byte order of the names, so no sort is requested.
  return compact(json::Value::MakeObject(std::move(members)), false);
}

std::string StringifyRecord(const void* rec, const record::Descriptor& d) {
  // Sorting here would lose the declared order of the wire keys.
  return compact(record::ToJson(rec, d), false);
}

}  // namespace morv
