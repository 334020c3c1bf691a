#include "platform/json/string_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/json/syntax.h"
#include "platform/text/text.h"

namespace json {

namespace {

// A byte that neither ends a run nor needs a UTF-8 check.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Runs are looked through sixteen bytes at a time in one vector (SSE2 on
// x86-64, NEON on ARM, plain words where there is neither).
using Lanes = signed char __attribute__((vector_size(16)));
using Halves = uint64_t __attribute__((vector_size(16)));

Lanes load(const unsigned char* s) {
  Lanes v;
  std::memcpy(&v, s, sizeof v);
  return v;
}

// All ones in each lane that is not plain: taken as signed, every byte from
// 0x80 up is negative, so one comparison finds those and the controls.
Lanes stops(Lanes v) { return (v < 0x20) | (v == '"') | (v == '\\'); }

bool any(Lanes stop) {
  const Halves h = std::bit_cast<Halves>(stop);
  return (h[0] | h[1]) != 0;
}

// Text outside ASCII has a sequence every few bytes; the gaps between them
// are looked at a byte at a time, where vectors would cost more than they
// save.
constexpr size_t kShortGap = 8;

// The index of the first byte at or after `at` that is not plain.
size_t skipPlain(const unsigned char* s, size_t at, size_t n) {
  for (const size_t gap_end = n - at > kShortGap ? at + kShortGap : n; at < gap_end; ++at) {
    if (!plain(s[at])) return at;
  }
  while (n - at >= 64 &&
         !any(stops(load(s + at)) | stops(load(s + at + 16)) | stops(load(s + at + 32)) | stops(load(s + at + 48)))) {
    at += 64;
  }
  while (n - at >= 16) {
    const Lanes stop = stops(load(s + at));
    if (any(stop)) {
      if constexpr (std::endian::native == std::endian::little) {
        // The first stopping lane is the lowest set byte.
        const Halves h = std::bit_cast<Halves>(stop);
        return at + static_cast<size_t>(h[0] != 0 ? std::countr_zero(h[0]) : 64 + std::countr_zero(h[1])) / 8;
      }
      break;
    }
    at += 16;
  }
  while (at < n && plain(s[at])) ++at;
  return at;
}

// What a lead byte asks of the bytes after it: how many, and the range of
// the first (the ranges rule out overlong forms, encoded surrogates and
// code points past U+10FFFF). False for a byte that cannot lead.
bool leadByte(unsigned char c, int& need, unsigned char& lo, unsigned char& hi) {
  lo = 0x80, hi = 0xBF;
  if (c < 0xC2 || c > 0xF4) return false;
  if (c < 0xE0) {
    need = 1;
  } else if (c < 0xF0) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  return true;
}

// The length of the sequence led by s[0] when it is whole and valid within
// [s, end), else 0.
size_t wholeSequence(const unsigned char* s, const unsigned char* end) {
  int need;
  unsigned char lo, hi;
  if (!leadByte(s[0], need, lo, hi) || end - s <= need) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (int k = 2; k <= need; ++k) {
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
  }
  return static_cast<size_t>(need) + 1;
}

// Past the whole valid sequences that follow one another from `at`, as
// text in other scripts has them.
size_t skipSequences(const unsigned char* s, size_t at, size_t n) {
  while (at < n && s[at] >= 0x80) {
    const size_t len = wholeSequence(s + at, s + n);
    if (len == 0) break;
    at += len;
  }
  return at;
}

}  // namespace

base::Result<bool> StringReader::Read(std::string_view in, size_t& at, size_t offset, Output& out) {
  bool closed = false;
  while (at < in.size() && !closed) {
    switch (state_) {
      case kRun:
        RETURN_IF_ERROR(stepRun(in, at, offset, out, closed));
        break;
      case kEscape:
        RETURN_IF_ERROR(stepEscape(in, at, offset, out));
        break;
      case kHex:
        RETURN_IF_ERROR(stepHex(in, at, offset, out));
        break;
    }
  }
  return closed;
}

// Plain bytes and UTF-8 up to the next quote, backslash or control
// character, handed on as one piece once they have been checked.
base::Error StringReader::stepRun(std::string_view in, size_t& at, size_t offset, Output& out, bool& closed) {
  if (high_ != 0 && in[at] != '\\') RETURN_IF_ERROR(loneSurrogate(out));
  const size_t run = at;
  at = scanRun(in, at);
  if (at > run) RETURN_IF_ERROR(out.Append(in.substr(run, at - run)));
  if (at == in.size()) return nullptr;
  const unsigned char c = static_cast<unsigned char>(in[at]);
  if (c == '\\') {
    state_ = kEscape;
    ++at;
    return nullptr;
  }
  if (c != '"') return InvalidCharacter(c, "in string literal", offset + at);
  ++at;
  if (need_ != 0 || high_ != 0) not_exact_ = true;
  need_ = 0;
  high_ = 0;
  closed = true;
  return nullptr;
}

// The end of the run that starts at `at`, checking its UTF-8 on the way.
// Whole valid sequences are stepped over at once; a sequence cut by the
// piece's end, or a faulty one, goes a byte at a time, and so is judged
// alike wherever the pieces are cut.
size_t StringReader::scanRun(std::string_view in, size_t at) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  while (at < n) {
    if (need_ != 0) {
      if (s[at] >= 0x80) {
        utf8Step(s[at++]);
        continue;
      }
      need_ = 0;  // cut short by an ASCII byte
      not_exact_ = true;
    }
    at = skipPlain(s, at, n);
    if (at == n || s[at] < 0x80) break;  // a quote, a backslash or a control character
    const size_t past = skipSequences(s, at, n);
    if (past == at) {
      utf8Step(s[at++]);
    } else {
      at = past;
    }
  }
  return at;
}

// One byte (0x80 or above) of a UTF-8 sequence.
void StringReader::utf8Step(unsigned char c) {
  if (need_ == 0) {
    if (!leadByte(c, need_, lo_, hi_)) not_exact_ = true;
    return;
  }
  if (c < lo_ || c > hi_) {
    not_exact_ = true;
    need_ = 0;
    return;
  }
  --need_;
  lo_ = 0x80, hi_ = 0xBF;
}

base::Error StringReader::stepEscape(std::string_view in, size_t& at, size_t offset, Output& out) {
  const unsigned char c = static_cast<unsigned char>(in[at]);
  if (high_ != 0 && c != 'u') RETURN_IF_ERROR(loneSurrogate(out));
  char decoded = 0;
  switch (c) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      state_ = kHex;
      hex_n_ = 0;
      hex_ = 0;
      ++at;
      return nullptr;
    default:
      return InvalidCharacter(c, "in string escape code", offset + at);
  }
  RETURN_IF_ERROR(out.Append(std::string_view(&decoded, 1)));
  state_ = kRun;
  ++at;
  return nullptr;
}

// The four digits of a \u escape, as many as this piece holds.
base::Error StringReader::stepHex(std::string_view in, size_t& at, size_t offset, Output& out) {
  while (at < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[at]);
    const int digit = text::HexValue(static_cast<char>(c));
    if (digit < 0) return InvalidCharacter(c, "in \\u hexadecimal character escape", offset + at);
    hex_ = hex_ * 16 + digit;
    ++at;
    if (++hex_n_ == 4) {
      state_ = kRun;
      return escapedRune(hex_, out);
    }
  }
  return nullptr;
}

// A high surrogate waits for the escape after it; a low one after a high
// one completes the pair; either alone is U+FFFD.
base::Error StringReader::escapedRune(int cp, Output& out) {
  if (high_ != 0) {
    const int high = high_;
    high_ = 0;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      std::string pair;
      text::AppendRune(pair, static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00)));
      return out.Append(pair);
    }
    not_exact_ = true;
    RETURN_IF_ERROR(out.Append("\xef\xbf\xbd"));
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    high_ = cp;
    return nullptr;
  }
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    not_exact_ = true;
    return out.Append("\xef\xbf\xbd");
  }
  std::string rune;
  text::AppendRune(rune, static_cast<char32_t>(cp));
  return out.Append(rune);
}

// The high surrogate waiting is not followed by a low one.
base::Error StringReader::loneSurrogate(Output& out) {
  high_ = 0;
  not_exact_ = true;
  return out.Append("\xef\xbf\xbd");
}

}  // namespace json
