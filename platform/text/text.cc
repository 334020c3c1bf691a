/*
 * Works on UTF-8 text held in plain byte strings: escaping for display, quoting, measuring, case
 * mapping, trimming, number formatting and percent or hex coding. The functions that care about
 * characters walk the text with DecodeRune, which reports a bad sequence as U+FFFD with length 1.
 * Since a genuine U+FFFD takes three bytes, testing the code point together with the length tells
 * the two apart. The rest goes byte by byte and relies on every byte of a multi-byte UTF-8
 * sequence being 0x80 or above. Nothing is kept between calls, and the trims return views into the
 * caller's text.
 */
#include "platform/text/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHex[] = "0123456789abcdef";

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

utf8proc_category_t category(char32_t r) { return utf8proc_category(static_cast<utf8proc_int32_t>(r)); }

bool isUpper(char32_t r) { return category(r) == UTF8PROC_CATEGORY_LU; }
bool isLowerLetter(char32_t r) { return category(r) == UTF8PROC_CATEGORY_LL; }

// Letters, marks, numbers, punctuation, symbols and the ASCII blank are shown
// as they are inside quotes; everything else is escaped.
bool isPrintable(char32_t r) {
  if (r == ' ') return true;
  switch (category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendHex(std::string& out, uint32_t v, int digits) {
  // Writes the highest digit first and drops whatever lies above `digits`: 0x1B with two digits
  // shifts by 4 for "1", then by 0 for "b". `digits` must not exceed 8, or the shift would be as
  // wide as the value.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// The backslash form of a code point that is not shown as it is.
void appendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

int runeWidth(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return 0;  // tab, LF, CR and the other controls
  // Spacing marks (Mc) are deliberately absent from the zero-width cases: unlike Mn and Me they go
  // on to the width lookup below.
  switch (category(r)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
      return 0;
    default:
      break;
  }
  // Only East Asian Wide and Fullwidth characters take two columns. utf8proc
  // knows no width for unassigned code points, not even in planes 2 and 3,
  // where East Asian Width would call them wide: those count as one column,
  // like every other character that is not known to be wide.
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(r)) == 2 ? 2 : 1;
}

}  // namespace

// The lead byte fixes the length and the allowed range of the second byte. `*len` starts at 1, and
// only full success overwrites it, so each early return already reports a one-byte failure and a
// caller adding `*len` always moves on. For E2 82 AC, r goes from 0x02 to 0x82 to 0x20AC.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  *len = 1;
  if (i >= s.size()) return kReplacement;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return c0;
  size_t n;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 could only begin overlong forms of ASCII, so they fall to the last branch, as do
  // stray continuation bytes and F5 to FF.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kReplacement;
  }
  // Must precede the reads of b(1) and beyond, which do no bounds check of their own. A sequence
  // cut off by the end of the text fails on its lead byte, and the bytes after it are then decoded
  // one at a time.
  if (i + n > s.size()) return kReplacement;
  if (b(1) < lo || b(1) > hi) return kReplacement;
  r = (r << 6) | (b(1) & 0x3F);
  for (size_t k = 2; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return kReplacement;
    r = (r << 6) | (b(k) & 0x3F);
  }
  *len = n;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form. Replacing them first keeps the
  // output decodable and the branches below within four bytes.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string ShellQuote(std::string_view word) {
  // Inside single quotes a POSIX shell treats no character as special, but a single quote cannot
  // appear there. Each one closes the quoting, adds an escaped quote and opens it again. An empty
  // word becomes '' and so still counts as an argument.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    // Has to come before the printable test: U+FFFD is a symbol and would pass it, which would
    // copy the raw bad byte into the output. A genuine U+FFFD has length 3 and is kept as it is.
    if (r == kReplacement && len == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += len;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r < 0x80 && r >= 0x20 && r != 0x7F) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && isPrintable(r)) {
      out.append(s.substr(i, len));
    } else {
      appendEscapedRune(out, r);
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {

// The bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and the line and paragraph separators (U+2028, U+2029):
// a terminal shows none of them, yet an override or an isolate reorders
// what follows, so that a line reads as something it is not, and a
// separator may start a line of its own. The code point at s[i], or 0.
char32_t layoutControlAt(std::string_view s, size_t i) {
  // Reads past the end give 0, which matches none of the patterns, so a sequence cut short is no
  // layout control.
  auto byte = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (byte(0) == 0xD8 && byte(1) == 0x9C) return 0x061C;
  if (byte(0) != 0xE2) return 0;
  // Assembled before the bytes are checked, and returned only when they match. E2 80 AE gives
  // 0x2000 | 0 | 0x2E = U+202E.
  const char32_t r = 0x2000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  if (byte(1) == 0x80 && ((byte(2) >= 0x8E && byte(2) <= 0x8F) || (byte(2) >= 0xA8 && byte(2) <= 0xAE))) return r;
  if (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) return r;
  return 0;
}

}  // namespace

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // UTF-8 writes U+0080..U+009F, and only them, as C2 80..C2 9F, so no
    // decoding is needed to find them; other bytes pass through untouched.
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        appendEscapedRune(out, next);
        // Skips the second byte; the loop's own step skips C2.
        ++i;
        continue;
      }
    }
    if (c == 0xD8 || c == 0xE2) {
      // A zero result means an ordinary character that shares the lead byte, such as the euro
      // sign; its bytes then fall through and are copied one by one.
      if (char32_t r = layoutControlAt(s, i)) {
        appendEscapedRune(out, r);
        // Steps over the continuation bytes, one after D8 and two after E2, leaving the lead byte
        // to the loop's step.
        i += c == 0xD8 ? 1 : 2;
        continue;
      }
    }
    // A line feed is escaped as well, so text of several lines comes out as one.
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      appendEscapedRune(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EscapeInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (DecodeRune(s, i, &len) == kReplacement && len == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

int Levenshtein(std::string_view a, std::string_view b) {
  // The distance is the same in both directions, so the shorter text can set the row length and
  // keep the memory small.
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row stands in for the whole table: before row[j] is overwritten it holds the value from
    // above, and `diagonal` keeps the one above and to the left. For "cat" and "cut" the row goes
    // 0 1 2 3, then 1 0 1 2, then 2 1 1 2, then 3 2 2 1, giving 1.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int above = row[j];
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

int DisplayWidth(std::string_view s) {
  int width = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {  // the common case, without a table lookup
      ++width;
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    // Widths add up per code point: "e" followed by the combining U+0301 gives 1 + 0.
    width += runeWidth(r);
    i += len;
  }
  return width;
}

std::string SnakeCase(std::string_view key) {
  struct Rune {
    char32_t r;
    std::string_view bytes;
    bool valid;
  };
  // The whole key is decoded first because the word rule looks one code point back and two ahead.
  // `bytes` are views into `key`.
  std::vector<Rune> runes;
  runes.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    size_t len;
    char32_t r = DecodeRune(key, i, &len);
    // Without this flag a bad byte would be taken for a real U+FFFD; with it, the byte is neither
    // upper nor lower case and is copied unchanged.
    bool valid = !(r == kReplacement && len == 1);
    runes.push_back({r, key.substr(i, len), valid});
    i += len;
  }
  auto upper = [&](size_t k) { return runes[k].valid && isUpper(runes[k].r); };
  auto lower = [&](size_t k) { return runes[k].valid && isLowerLetter(runes[k].r); };
  auto separator = [&](size_t k) { return runes[k].r == '_' || runes[k].r == '-'; };

  std::string out;
  out.reserve(key.size() + 4);
  for (size_t k = 0; k < runes.size(); ++k) {
    if (separator(k)) {
      out += '_';
      continue;
    }
    if (k > 0 && upper(k)) {
      if (upper(k - 1)) {
        // Inside a run of capitals, only the last one before a lower-case
        // word starts a new word ("HTTPStatus"); a lone trailing lower-case
        // letter does not ("IDs").
        bool starts_word = k + 2 < runes.size() && lower(k + 1) && lower(k + 2);
        if (starts_word) out += '_';
      } else if (!separator(k - 1)) {
        out += '_';
      }
    }
    if (!runes[k].valid) {
      out.append(runes[k].bytes);
    } else if (upper(k)) {
      AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(runes[k].r))));
    } else {
      out.append(runes[k].bytes);
    }
  }
  return out;
}

std::string ShortFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The scientific form comes first because its exponent belongs to the shortest digits and
  // decides the layout. Either form written here stays well below 64 characters, so the result
  // code is not consulted.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over: "1e+05" yields 5 and
  // "1e-05" yields -5.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  if (d == 0) exponent = 0;
  // `sci` points into `buf`, so it must be copied out before the fixed form overwrites the buffer.
  // With exponent 5, 100000 stays fixed; 1000000 becomes "1e+06".
  if (exponent < -4 || exponent >= 6) return std::string(sci);
  res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr - buf);
}

namespace {

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char32_t lowerRune(char32_t r) {
  if (r < 0x80) return static_cast<char32_t>(lowerByte(static_cast<char>(r)));
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

// Through upper case first, so that letters with a title-case or several
// lower-case forms meet in one.
char32_t foldRune(char32_t r) {
  if (r < 0x80) return lowerRune(r);
  // Final sigma U+03C2 and U+03C3 both go up to U+03A3 and down to U+03C3. The result can also be
  // ASCII: the long s, U+017F, goes up to "S" and ends as "s".
  return lowerRune(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r))));
}

// The start of the white space that ends `s` (s.size() when there is none).
size_t spaceTailStart(std::string_view s) {
  // Walks backwards one code point at a time, stepping over at most three continuation bytes to
  // find a possible lead byte, and stops at the first that is no white space.
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    char32_t r = DecodeRune(s, start, &len);
    // In "a" followed by a lone A0, the step back lands on "a", whose length 1 does not reach the
    // end. The A0 is then a bad byte, not U+00A0, and trimming stops.
    if (start + len != end) {  // the last byte is not the end of a valid sequence
      start = end - 1;
      r = kReplacement;
    }
    if (!isSpaceRune(r)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerByte(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperByte(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // ASCII case mapping never changes the length, so different sizes settle the answer at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    // An invalid byte turns into the three bytes of U+FFFD, and a mapped letter may differ in
    // length, so the result can be longer than `s`.
    AppendRune(out, lowerRune(DecodeRune(s, i, &len)));
    i += len;
  }
  return out;
}

bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = 1, lb = 1;
    char32_t ra = DecodeRune(a, i, &la);
    char32_t rb = DecodeRune(b, j, &lb);
    if (ra != rb && foldRune(ra) != foldRune(rb)) return false;
    // The two positions advance separately, since letters that fold together may differ in length:
    // U+017F takes two bytes and "s" one. For the same reason the sizes cannot be compared first.
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

std::string_view TrimLeftSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    char32_t r = DecodeRune(s, begin, &len);
    if (!isSpaceRune(r)) break;
    begin += len;
  }
  return s.substr(begin);
}

std::string_view TrimRightSpace(std::string_view s) { return s.substr(0, spaceTailStart(s)); }

std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

std::string_view Trim(std::string_view s, std::string_view cut) {
  size_t b = s.find_first_not_of(cut);
  // Nothing but cut bytes, or an empty text: the result is an empty view at the end of `s`, still
  // inside the caller's text.
  if (b == std::string_view::npos) return s.substr(s.size());
  // A byte to keep exists here, so the backward search cannot fail. Trimming "-" from "--a-b-"
  // finds 2 and 4, hence three bytes, "a-b".
  return s.substr(b, s.find_last_not_of(cut) - b + 1);
}

std::string_view TrimAsciiSpace(std::string_view s) { return Trim(s, " \t\n\v\f\r"); }

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool HasSuffix(std::string_view s, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap around for a suffix longer than
  // `s`.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (plus_is_blank && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      // The decoded byte is not looked at again: "%2541" gives "%41", and "%2B" gives "+" even
      // when a plus means a blank.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking the bytes as unsigned keeps `c >> 4` between 0 and 15; a negative char would index
  // outside the table.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string PercentEncode(std::string_view s, bool blank_as_plus) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      // No ambiguity arises, because a literal "+" is not among the unreserved bytes and leaves as
      // "%2B".
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

std::string HostLabelFault(std::string_view s) {
  // An empty label counts as a character fault, which also ensures that front() and back() below
  // have a byte to read. A dot fails too, so a full host name has to be split into labels first.
  const bool chars = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!chars) return "only letters, digits and \"-\" are allowed";
  if (s.size() <= 63 && s.front() != '-' && s.back() != '-') return "";
  return "a host-name label is 1 to 63 letters, digits and \"-\", beginning and ending with a letter or digit";
}

}  // namespace text
