// JSON out: the encoding of bodies, which refuses numbers JSON cannot hold
// (the JSON writer would turn them into null) or no reader of the body could
// take, and the short form of values in messages.
#include <algorithm>
#include <cmath>

#include "internal/jsonarg/edits.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::jsonarg {
namespace {

// Infinity and NaN in the spellings that reach here: YAML's (.inf, -.inf,
// .nan) and those a floating-point parser takes (Inf, infinity, NaN).
bool isNonFinite(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (!s.empty() && s[0] == '.') s.remove_prefix(1);
  std::string l = text::ToLower(s);
  return l == "inf" || l == "infinity" || l == "nan" || text::HasPrefix(l, "nan(");
}

// Past the range of the 64-bit floats a body's reader takes numbers as.
bool pastRange(const json::Value& number) { return std::isinf(number.as_double()); }

const json::Value* firstBadNumber(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Number:
      return json::IsNumberLiteral(v.text()) && !pastRange(v) ? nullptr : &v;
    case json::Type::Array:
      for (const auto& item : v.items()) {
        if (const auto* bad = firstBadNumber(item)) return bad;
      }
      return nullptr;
    case json::Type::Object:
      for (const auto& m : v.members()) {
        if (const auto* bad = firstBadNumber(m.value)) return bad;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

constexpr size_t kRenderBytes = 60;

// Compact JSON, keys sorted, numbers as their literal whatever it is; stops
// once the text is past the length messages show.
void renderInto(const json::Value& v, std::string& out) {
  if (out.size() > kRenderBytes) return;
  switch (v.type()) {
    case json::Type::Null:
      out += "null";
      return;
    case json::Type::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case json::Type::Number:
      out += v.text();
      return;
    case json::Type::String:
      json::AppendQuoted(out, v.text(), false);
      return;
    case json::Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (out.size() > kRenderBytes) return;
        if (!first) out += ',';
        first = false;
        renderInto(item, out);
      }
      out += ']';
      return;
    }
    case json::Type::Object: {
      std::vector<const json::Member*> members;
      for (const auto& m : v.members()) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
      out += '{';
      bool first = true;
      for (const auto* m : members) {
        if (out.size() > kRenderBytes) return;
        if (!first) out += ',';
        first = false;
        json::AppendQuoted(out, m->key, false);
        out += ':';
        renderInto(m->value, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

base::Result<std::string> Encode(const json::Value& value) {
  if (const auto* bad = firstBadNumber(value)) {
    if (isNonFinite(bad->text())) {
      return base::Errorf("cannot encode {} as JSON: JSON has no infinity or NaN", bad->text());
    }
    if (json::IsNumberLiteral(bad->text())) {
      return base::Errorf("cannot encode {} as JSON: it is past the range of a 64-bit float", Render(*bad));
    }
    return base::Errorf("cannot encode {} as JSON: it is not a JSON number", bad->text());
  }
  json::WriteOptions options;
  options.sort_keys = true;
  return json::Write(value, options);
}

std::string Render(const json::Value& value) {
  std::string out;
  renderInto(value, out);
  if (out.size() > kRenderBytes) {
    out.resize(kRenderBytes);
    out += "\xE2\x80\xA6";  // …
  }
  return out;
}

}  // namespace vok::jsonarg
