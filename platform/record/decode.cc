// The scalar decoders: lenient ones for service answers, which accept each
// other's JSON forms, and strict ones for user JSON.
//
// Every conversion from a double to an integer is range-checked first, the
// bounds inclusive. The 64-bit upper bounds 2^63 and 2^64 are doubles that no
// int64 or uint64 holds (and the nearest double of INT64_MAX is 2^63 itself),
// so the bound stores the type's largest value, never a cast.
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/record/internal.h"
#include "platform/text/text.h"

namespace record {
namespace {

using internal::WithScalarType;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string charText(char c) {
  // Without the unsigned step a byte of 0x80 or more could be negative, and its shift would index
  // before the start of `hex`. Byte 0xC3 gives hex[12] and hex[3], so '\xc3'.
  unsigned char u = static_cast<unsigned char>(c);
  if (u == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static const char hex[] = "0123456789abcdef";
  return std::string("'\\x") + hex[u >> 4] + hex[u & 0xF] + "'";
}

// Errors of the number reader that reads a text on its own.
base::Error readerError(std::string_view text, Scalar as, std::string_view why) {
  return base::New("cannot read " + text::Quote(text) + " as " + std::string(ScalarName(as)) + ": " + std::string(why));
}
// An offset at or past the end means that the text stopped too early: "1e" fails at offset 2, its
// size, and is reported as an unexpected end.
base::Error badChar(std::string_view text, Scalar as, size_t at) {
  if (at >= text.size()) return readerError(text, as, "unexpected end of number");
  return readerError(text, as, "invalid character " + charText(text[at]) + " at offset " + std::to_string(at));
}

// The span of one number in `text`, white space allowed around it: optional
// "-", digits, optional "." and digits (at least one digit in all), optional
// exponent. `integer` allows only "-" and digits.
struct Span {
  size_t begin = 0, end = 0;
};
base::Result<Span> scanNumber(std::string_view text, Scalar as, bool integer) {
  size_t i = 0, n = text.size();
  while (i < n && isSpace(text[i])) ++i;
  Span span;
  span.begin = i;
  // A leading "+" is not stepped over, so "+5" fails at offset 0; leading zeros are let through.
  if (i < n && text[i] == '-') ++i;
  size_t digits = 0;
  while (i < n && isDigit(text[i])) ++i, ++digits;
  if (!integer) {
    if (i < n && text[i] == '.') {
      ++i;
      while (i < n && isDigit(text[i])) ++i, ++digits;
    }
    // Digits are counted on both sides of the point, so "5." and ".5" pass while "." and "-" fail.
    // Testing before the exponent also refuses "e5".
    if (digits == 0) return badChar(text, as, i);
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
      size_t exp = 0;
      while (i < n && isDigit(text[i])) ++i, ++exp;
      if (exp == 0) return badChar(text, as, i);
    }
  } else if (digits == 0) {
    return badChar(text, as, i);
  }
  span.end = i;
  while (i < n && isSpace(text[i])) ++i;
  // Whatever is left after the number and its white space is an error. This is also where
  // `integer` refuses a fraction or exponent: "1e3" stops at offset 1.
  if (i < n) return badChar(text, as, i);
  return span;
}

// An integer of T's width and signedness from a text holding only that.
template <class T>
base::Error readInteger(std::string_view text, Scalar as, T* out) {
  ASSIGN_OR_RETURN(Span span, scanNumber(text, as, true));
  if constexpr (std::is_unsigned_v<T>) {
    // The scanner accepts a minus for signed and unsigned alike, so the unsigned types refuse it
    // here, "-0" included.
    if (text[span.begin] == '-') return badChar(text, as, span.begin);
  }
  T v{};
  auto [ptr, ec] = std::from_chars(text.data() + span.begin, text.data() + span.end, v);
  // The scanner knows no widths; from_chars finds the overflow, as with "128" for int8. `*out` is
  // written only after both checks, so a failed read leaves it alone.
  if (ec == std::errc::result_out_of_range) return readerError(text, as, "value out of range");
  if (ec != std::errc() || ptr != text.data() + span.end) return badChar(text, as, span.begin);
  *out = v;
  return nullptr;
}

// The nearest double of a number text; ±inf beyond the range, ±0 below it.
base::Result<double> readDouble(std::string_view text, Scalar as) {
  ASSIGN_OR_RETURN(Span span, scanNumber(text, as, false));
  std::string literal(text.substr(span.begin, span.end - span.begin));
  return json::Value::NumberLiteral(std::move(literal), false).as_double();
}

// A float of the target's width; beyond its range is an error, below it ±0.
template <class T>
base::Error readFloat(std::string_view text, Scalar as, T* out) {
  ASSIGN_OR_RETURN(double d, readDouble(text, as));
  if constexpr (std::is_same_v<T, double>) {
    if (std::isinf(d)) return readerError(text, as, "value out of range");
    *out = d;
  } else {
    // readDouble keeps its span to itself, so the text is scanned again. The float is then parsed
    // from the digits rather than narrowed from `d`, which would round twice and can end one float
    // off.
    ASSIGN_OR_RETURN(Span span, scanNumber(text, as, false));
    float f = 0;
    const char* b = text.data() + span.begin;
    const char* e = text.data() + span.end;
    auto [ptr, ec] = std::from_chars(b, e, f);
    // from_chars reports overflow and underflow alike and leaves `f` as it was, so the double
    // decides: 1e39 is at least 1 and fails, while -1e-50 becomes -0.0f.
    if (ec == std::errc::result_out_of_range) {
      if (std::fabs(d) >= 1) return readerError(text, as, "value out of range");
      f = std::signbit(d) ? -0.0f : 0.0f;
    } else if (ec != std::errc() || ptr != e) {
      // Forms from_chars refuses but the scanner accepts ("1." or ".5"):
      // the double's nearest float is as close as such input needs.
      if (std::fabs(d) > std::numeric_limits<float>::max()) return readerError(text, as, "value out of range");
      f = static_cast<float>(d);
    }
    *out = f;
  }
  return nullptr;
}

const char* integerOp(Scalar s) {
  switch (s) {
    case Scalar::kInt:
      return "fuzzy decode int";
    case Scalar::kUint:
      return "fuzzy decode uint";
    case Scalar::kInt8:
      return "fuzzy decode int8";
    case Scalar::kUint8:
      return "fuzzy decode uint8";
    case Scalar::kInt16:
      return "fuzzy decode int16";
    case Scalar::kUint16:
      return "fuzzy decode uint16";
    case Scalar::kInt32:
      return "fuzzy decode int32";
    case Scalar::kUint32:
      return "fuzzy decode uint32";
    case Scalar::kInt64:
      return "fuzzy decode int64";
    case Scalar::kUint64:
      return "fuzzy decode uint64";
    default:
      return "fuzzy decode";
  }
}

// A number is stored as its text, with no trip through a double that could change its digits. Null
// gives an empty string rather than an error; arrays and objects are refused.
base::Error decodeText(const json::Value& v, std::string* out) {
  switch (v.type()) {
    case json::Type::String:
    case json::Type::Number:
      *out = v.text();
      return nullptr;
    case json::Type::Null:
      out->clear();
      return nullptr;
    case json::Type::Bool:
      *out = v.as_bool() ? "true" : "false";
      return nullptr;
    default:
      return base::New("fuzzyStringDecoder: not number or string or bool");
  }
}

base::Error decodeBool(const json::Value& v, bool* out) {
  switch (v.type()) {
    case json::Type::String: {
      // Per code point, since the message shows the lowered text.
      std::string lower = text::ToLowerUnicode(v.text());
      // Nothing is trimmed and no digits are accepted: "TRUE" is true, but the strings "1" and "
      // true" are errors, although the number 1 is accepted below.
      if (lower == "true") {
        *out = true;
      } else if (lower == "false" || lower.empty()) {
        *out = false;
      } else {
        return base::New("fuzzyBoolDecoder: unsupported bool value: " + lower);
      }
      return nullptr;
    }
    case json::Type::Number: {
      const std::string& lit = v.text();
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
      // The whole literal must be an int64. For 1.0 from_chars stops at the point, so `ptr` falls
      // short of the end and the value is refused; -1 is read in full and gives true.
      if (ec != std::errc() || ptr != lit.data() + lit.size()) {
        return base::New("fuzzyBoolDecoder: get value from json.number failed");
      }
      *out = n != 0;
      return nullptr;
    }
    case json::Type::Null:
      *out = false;
      return nullptr;
    case json::Type::Bool:
      *out = v.as_bool();
      return nullptr;
    default:
      return base::New("fuzzyBoolDecoder: not number or string or nil");
  }
}

// Inclusive bounds of the integer kinds, as doubles.
template <class T>
base::Error storeTruncated(double d, Scalar kind, T* out) {
  constexpr bool k64 = sizeof(T) == 8;
  double lo = static_cast<double>(std::numeric_limits<T>::min());
  double hi = k64 ? (std::is_signed_v<T> ? 9223372036854775808.0 : 18446744073709551616.0)
                  : static_cast<double>(std::numeric_limits<T>::max());
  // NaN fails every comparison.
  bool in_range = d >= lo && d <= hi;
  // The bounds are tested before the fraction is cut off: for int8, 127.5 is refused though it
  // would truncate to 127, and for unsigned types -0.5 is refused too.
  if (!in_range) return base::Errorf("{}: exceed range", integerOp(kind));
  // Casting 2^63 to int64 or 2^64 to uint64 would be undefined, so the bound itself must not reach
  // the casts below. For int64 the text "9223372036854775807.0" rounds to 2^63 and ends up here.
  if (k64 && d == hi) {
    *out = std::numeric_limits<T>::max();
    return nullptr;
  }
  // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3. After the range check the step
  // from 64 bits to T loses nothing.
  double t = std::trunc(d);
  if constexpr (std::is_signed_v<T>) {
    *out = static_cast<T>(static_cast<int64_t>(t));
  } else {
    *out = static_cast<T>(static_cast<uint64_t>(t));
  }
  return nullptr;
}

template <class T>
base::Error decodeInteger(const json::Value& v, Scalar kind, T* out) {
  std::string text;
  switch (v.type()) {
    case json::Type::String:
      text = v.text().empty() ? "0" : v.text();
      break;
    case json::Type::Number:
      text = v.text();
      break;
    case json::Type::Null:
      text = "0";
      break;
    case json::Type::Bool:
      text = v.as_bool() ? "1" : "0";
      break;
    default:
      return base::New("fuzzyIntegerDecoder: not number or string");
  }
  // Without a point the digits are read directly, so 9007199254740993, which no double holds,
  // stays exact. The point alone picks the path: "1e3" is refused as an integer, while "1.0e3"
  // goes through the double and gives 1000.
  if (text.find('.') == std::string::npos) return readInteger<T>(text, kind, out);
  ASSIGN_OR_RETURN(double d, readDouble(text, Scalar::kFloat64));
  return storeTruncated<T>(d, kind, out);
}

template <class T>
base::Error decodeFloat(const json::Value& v, Scalar kind, T* out) {
  switch (v.type()) {
    case json::Type::String:
      if (v.text().empty()) {
        *out = 0;
        return nullptr;
      }
      return readFloat<T>(v.text(), kind, out);
    case json::Type::Number:
      return readFloat<T>(v.text(), kind, out);
    case json::Type::Null:
      *out = 0;
      return nullptr;
    case json::Type::Bool:
      *out = v.as_bool() ? 1 : 0;
      return nullptr;
    default:
      return base::New(kind == Scalar::kFloat32 ? "nullableFuzzyFloat32Decoder: not number or string"
                                                : "nullableFuzzyFloat64Decoder: not number or string");
  }
}

// Shows a number by its text and other values by their JSON type: "cannot read number 300 into
// type int8", but "cannot read a string into type int8".
base::Error misfit(const json::Value& v, Scalar kind) {
  std::string found = v.is_number() ? "number " + v.text() : std::string(internal::Found(v));
  return base::New("cannot read " + found + " into type " + std::string(ScalarName(kind)));
}

}  // namespace

// `target` must point to the very type that WithScalarType picks for `kind`, as the cast below
// checks nothing. On a decoding error the target keeps its old value.
base::Error DecodeLenient(const json::Value& value, Scalar kind, void* target) {
  return WithScalarType(kind, [&](auto t) -> base::Error {
    using T = typename decltype(t)::type;
    T* out = static_cast<T*>(target);
    if constexpr (std::is_same_v<T, std::string>) {
      return decodeText(value, out);
    } else if constexpr (std::is_same_v<T, bool>) {
      return decodeBool(value, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      return decodeFloat<T>(value, kind, out);
    } else {
      return decodeInteger<T>(value, kind, out);
    }
  });
}

namespace internal {

// Each kind accepts only its own JSON type, so null, "5" for an integer and 1 for a bool are
// refused. The target is untouched on such a failure.
base::Error DecodeStrict(const json::Value& value, Scalar kind, void* target) {
  return WithScalarType(kind, [&](auto t) -> base::Error {
    using T = typename decltype(t)::type;
    T* out = static_cast<T*>(target);
    if constexpr (std::is_same_v<T, std::string>) {
      if (!value.is_string()) return misfit(value, kind);
      *out = value.text();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!value.is_bool()) return misfit(value, kind);
      *out = value.as_bool();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!value.is_number()) return misfit(value, kind);
      if (readFloat<T>(value.text(), kind, out)) return misfit(value, kind);
    } else {
      if (!value.is_integer()) return misfit(value, kind);
      if (readInteger<T>(value.text(), kind, out)) return misfit(value, kind);
    }
    return nullptr;
  });
}

}  // namespace internal
}  // namespace record
