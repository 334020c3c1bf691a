/*
 * Splits the text of a JSON object into its members without losing how they were written, and
 * tells whether a string would survive being read and written again. RawMembers walks one level:
 * nextValue lets the JSON parser find where each key or value ends, so nested objects are passed
 * over whole, and a caller goes deeper by giving it a ValueText. The views it returns point into
 * the caller's text, which must outlive them.
 */
#include "internal/config/raw.h"

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::config {

namespace {

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

base::Error unexpectedText(size_t offset) { return base::Errorf("unexpected text at offset {} of an object", offset); }

// The value starting at `*pos` (after white space); moves `*pos` past it.
base::Result<json::Value> nextValue(std::string_view s, size_t* pos, std::string_view* raw) {
  size_t start = skipSpace(s, *pos);
  ASSIGN_OR_RETURN(json::FirstValue first, json::ParseFirst(s.substr(start)));
  *raw = s.substr(start, first.end);
  *pos = start + first.end;
  return std::move(first.value);
}

int hexValue(std::string_view s, size_t i) {
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    // Past the end an 'x' stands in for the missing digit and leads to -1, which is neither a high
    // nor a low surrogate. A full "00e9" gives 233.
    char c = k < s.size() ? s[k] : 'x';
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v |= c - 'A' + 10;
    } else {
      return -1;
    }
  }
  return v;
}

bool isHigh(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

base::Result<std::vector<RawMember>> RawMembers(std::string_view text) {
  std::vector<RawMember> out;
  size_t pos = skipSpace(text, 0);
  if (text.substr(pos, 4) == "null") return out;
  if (pos >= text.size() || text[pos] != '{') return unexpectedText(pos);
  pos = skipSpace(text, pos + 1);
  if (pos < text.size() && text[pos] == '}') return out;
  for (;;) {
    RawMember m;
    ASSIGN_OR_RETURN(json::Value key, nextValue(text, &pos, &m.KeyText));
    if (!key.is_string()) return unexpectedText(pos);
    // Decoded, so a key written with escapes still compares equal to its plain spelling.
    m.Key = key.text();
    pos = skipSpace(text, pos);
    if (pos >= text.size() || text[pos] != ':') return unexpectedText(pos);
    ++pos;
    ASSIGN_OR_RETURN(json::Value value, nextValue(text, &pos, &m.ValueText));
    out.push_back(std::move(m));
    pos = skipSpace(text, pos);
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < text.size() && text[pos] == '}') return out;
    return unexpectedText(pos);
  }
}

bool RoundTrips(std::string_view token) {
  for (size_t i = 0; i < token.size();) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (c == '\\' && i + 1 < token.size() && token[i + 1] == 'u') {
      int u = hexValue(token, i + 2);
      // A low half that follows its high half was skipped with it below, so one met here stands
      // alone.
      if (isLow(u)) return false;
      if (isHigh(u)) {
        bool paired = token.substr(i + 6, 2) == "\\u" && isLow(hexValue(token, i + 8));
        if (!paired) return false;
        i += 12;
        continue;
      }
      i += 6;
    } else if (c == '\\') {
      i += 2;
    } else if (c >= 0x80) {
      size_t len = 1;
      char32_t r = text::DecodeRune(token, i, &len);
      // The length tells a decoding failure from a U+FFFD the user really stored, which takes
      // three bytes and passes.
      if (r == 0xFFFD && len == 1) return false;
      i += len;
    } else {
      ++i;
    }
  }
  return true;
}

// Works on plain bytes, where a backslash has no special meaning; an empty text is valid.
bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = text::DecodeRune(s, i, &len);
    if (r == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

}  // namespace vok::config
