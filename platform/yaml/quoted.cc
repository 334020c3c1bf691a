#include "platform/yaml/quoted.h"

#include "platform/text/text.h"

namespace yaml {

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Just past the line break at `at` (CR LF is one).
size_t pastBreak(std::string_view s, size_t at) {
  return at + (s[at] == '\r' && at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1);
}

// Just past the lines that hold only white space from `at` (just past a
// break) and the white space that begins the next line; counts those lines.
size_t pastEmptyLines(std::string_view s, size_t at, size_t* empty) {
  for (;;) {
    size_t j = at;
    while (j < s.size() && isSpaceOrTab(s[j])) ++j;
    if (j < s.size() && isLineBreak(s[j])) {
      ++*empty;
      at = pastBreak(s, j);
      continue;
    }
    return j;
  }
}

// The value of `n` hexadecimal digits at `at`.
char32_t hexAt(std::string_view s, size_t at, size_t n) {
  char32_t v = 0;
  for (size_t k = 0; k < n && at + k < s.size(); ++k) v = v * 16 + static_cast<char32_t>(text::HexValue(s[at + k]));
  return v;
}

// Decodes the escape after the backslash at raw[at]; returns where it ends.
size_t escape(std::string_view raw, size_t at, std::string& out) {
  const char e = raw[at + 1];
  size_t digits = 0;
  switch (e) {
    case '0':
      out += '\0';
      break;
    case 'a':
      out += '\a';
      break;
    case 'b':
      out += '\b';
      break;
    case 't':
    case '\t':
      out += '\t';
      break;
    case 'n':
      out += '\n';
      break;
    case 'v':
      out += '\v';
      break;
    case 'f':
      out += '\f';
      break;
    case 'r':
      out += '\r';
      break;
    case 'e':
      out += '\x1b';
      break;
    case ' ':
    case '"':
    case '/':
    case '\\':
      out += e;
      break;
    case 'N':
      text::AppendRune(out, 0x85);
      break;
    case '_':
      text::AppendRune(out, 0xA0);
      break;
    case 'L':
      text::AppendRune(out, 0x2028);
      break;
    case 'P':
      text::AppendRune(out, 0x2029);
      break;
    case 'x':
      digits = 2;
      break;
    case 'u':
      digits = 4;
      break;
    case 'U':
      digits = 8;
      break;
    default:  // not reached: the parser refuses any other escape
      out += '\\';
      out += e;
      break;
  }
  size_t end = at + 2;
  if (digits == 0) return end;
  char32_t cp = hexAt(raw, end, digits);
  end += digits;
  // The parser takes a high surrogate only with its low half after it.
  if (cp >= 0xD800 && cp <= 0xDBFF && end + 6 <= raw.size() && raw[end] == '\\' && raw[end + 1] == 'u') {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (hexAt(raw, end + 2, 4) - 0xDC00);
    end += 6;
  }
  text::AppendRune(out, cp);
  return end;
}

}  // namespace

std::optional<std::string> QuotedText(std::string_view raw, bool double_quoted) {
  for (std::string_view yaml11_break : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    if (raw.find(yaml11_break) != std::string_view::npos) return std::nullopt;
  }
  std::string out;
  out.reserve(raw.size());
  size_t kept = 0;  // the length of `out` up to its last byte that is not white space of the source
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (isLineBreak(c)) {
      out.resize(kept);
      size_t empty = 0;
      i = pastEmptyLines(raw, pastBreak(raw, i), &empty);
      if (empty == 0) {
        out += ' ';
      } else {
        out.append(empty, '\n');
      }
    } else if (isSpaceOrTab(c)) {
      out += c;
      ++i;
      continue;
    } else if (c == '\'' && !double_quoted) {
      out += '\'';  // written twice in the source
      i += 2;
    } else if (c == '\\' && double_quoted && i + 1 < raw.size()) {
      if (isLineBreak(raw[i + 1])) {
        // An escaped break keeps the white space before it and joins the
        // lines; the empty lines after it are line feeds still.
        size_t empty = 0;
        i = pastEmptyLines(raw, pastBreak(raw, i + 1), &empty);
        out.append(empty, '\n');
      } else {
        i = escape(raw, i, out);
      }
    } else {
      out += c;
      ++i;
    }
    kept = out.size();
  }
  return out;
}

}  // namespace yaml
