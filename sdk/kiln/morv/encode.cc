/*
 * Turns request values into the text or bytes to send. Body text goes through one decoder picked
 * by encoding name; a failed decoding and an unknown name both end as empty bytes, which a caller
 * cannot tell from empty input. Form bodies are flattened to text pairs, sorted, then escaped.
 */
#include "sdk/kiln/morv/encode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace morv {
namespace {

// One bad digit or an odd length rejects the whole text, with no partial result: "41" gives "A",
// "414" nothing.
std::optional<std::string> decodeHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = text::HexValue(s[i]), lo = text::HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string formText(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "<nil>";
    case json::Type::Bool:
      return v.as_bool() ? "true" : "false";
    case json::Type::Number:
    case json::Type::String:
      return v.text();
    default:
      return json::Write(v);
  }
}

}  // namespace

std::string ToBytes(std::string_view text, std::string_view encoding) {
  std::optional<std::string> out;
  if (encoding == "utf8") {
    out = std::string(text);
  } else if (encoding == "base64") {
    out = text::Base64Decode(text).value_or("");
  } else if (encoding == "hex") {
    out = decodeHex(text);
  }
  return out.value_or(std::string());
}

std::string BytesFromString(std::string_view text, std::string_view encoding) { return ToBytes(text, encoding); }

std::string ToFormString(const json::Value& map) {
  if (!map.is_object()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(map.members().size());
  for (const auto& m : map.members()) pairs.emplace_back(m.key, formText(m.value));
  // Sorts by the unescaped keys; equal keys would keep their member order. {"b": 1, "a": "x y"}
  // ends as "a=x+y&b=1".
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Even an empty key with an empty value adds "=", so out is empty only before the first pair.
    if (!out.empty()) out += '&';
    out += text::PercentEncode(k, true);
    out += '=';
    out += text::PercentEncode(v, true);
  }
  return out;
}

std::string PercentEncode(std::string_view text) { return text::PercentEncode(text, false); }

std::string StringValue(const std::optional<std::string>& value) { return value.value_or(""); }

int IntValue(const std::optional<int>& value) { return value.value_or(0); }

}  // namespace morv
