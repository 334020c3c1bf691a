/*
 * Turns a fault's details into a base::Error text, with the byte offset shown just as the caller
 * counted it.
 */
#include "platform/json/syntax.h"

#include <string>

namespace json {

namespace {

std::string charText(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static const char hex[] = "0123456789abcdef";
  // The high half comes first, so a line feed (0x0A) is shown as '\x0a' and the byte 0xC3 as
  // '\xc3'.
  std::string s = "'\\x";
  s += hex[c >> 4];
  s += hex[c & 0xF];
  s += '\'';
  return s;
}

}  // namespace

base::Error InvalidCharacter(unsigned char c, std::string_view context, size_t offset) {
  return base::Errorf("invalid character {} {} at offset {}", charText(c), context, offset);
}

base::Error EndOfInput(size_t offset) { return base::Errorf("unexpected end of JSON input at offset {}", offset); }

base::Error TooDeep(int max_depth, size_t offset) {
  return base::Errorf("exceeded max depth of {} at offset {}", max_depth, offset);
}

}  // namespace json
