#include "sdk/kiln/morv/encode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace morv {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendEscaped(std::string& out, std::string_view s, bool blank_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> DecodeHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, padding required. Line breaks are skipped, as wrapped
// base64 carries them; any other stray byte is an error.
std::optional<std::string> DecodeBase64(std::string_view in) {
  std::string s;
  s.reserve(in.size());
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int pad = 0;
    if (s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    if (pad > 0 && !last) return std::nullopt;
    int d[4];
    for (int k = 0; k < 4 - pad; ++k) {
      d[k] = Base64Digit(s[i + k]);
      if (d[k] < 0) return std::nullopt;
    }
    if (pad == 2 && s[i + 2] != '=') return std::nullopt;
    uint32_t v = uint32_t(d[0]) << 18 | uint32_t(d[1]) << 12;
    if (pad < 2) v |= uint32_t(d[2]) << 6;
    if (pad < 1) v |= uint32_t(d[3]);
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string FormText(const json::Value& v) {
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
    out = DecodeBase64(text);
  } else if (encoding == "hex") {
    out = DecodeHex(text);
  }
  return out.value_or(std::string());
}

std::string BytesFromString(std::string_view text, std::string_view encoding) {
  return ToBytes(text, encoding);
}

std::string ToFormString(const json::Value& map) {
  if (!map.is_object()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(map.members().size());
  for (const auto& m : map.members()) pairs.emplace_back(m.key, FormText(m.value));
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    AppendEscaped(out, k, true);
    out += '=';
    AppendEscaped(out, v, true);
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  AppendEscaped(out, text, false);
  return out;
}

std::string StringValue(const std::optional<std::string>& value) { return value.value_or(""); }

int IntValue(const std::optional<int>& value) { return value.value_or(0); }

}  // namespace morv
