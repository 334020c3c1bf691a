/*
 * Turns a JSON value tree into text, and formats floating-point numbers. Write hands one output
 * string to a Writer, which walks the tree recursively and appends as it goes; keys and strings
 * pass through AppendQuoted, and number text is copied only if IsNumberLiteral accepts it.
 * Encodable walks the same tree beforehand to tell whether any number would have to be replaced by
 * null.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// Walks the JSON number grammar once from left to right, each part moving i forward. Empty text,
// "-", "1." and "1e" fail because digits() needs at least one digit.
bool IsNumberLiteral(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && s[i] == '-') ++i;
  // A leading zero stands alone: for "01" the index stops at 1 of 2, so the final comparison
  // rejects it.
  if (i < n && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

namespace {

void appendUnicodeEscape(std::string& out, unsigned v) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

  void Write(const Value& v, int depth) {
    switch (v.type()) {
      case Type::Null:
        out_ += "null";
        return;
      case Type::Bool:
        out_ += v.as_bool() ? "true" : "false";
        return;
      case Type::Number:
        if (IsNumberLiteral(v.text())) {
          out_ += v.text();
        } else {
          // Text such as "NaN" would make the whole document invalid JSON, so null takes its
          // place.
          out_ += "null";
        }
        return;
      case Type::String:
        AppendQuoted(out_, v.text(), options_.escape_html);
        return;
      case Type::Array:
        WriteArray(v, depth);
        return;
      case Type::Object:
        WriteObject(v, depth);
        return;
    }
  }

 private:
  void NewLine(int depth) {
    // Without a positive indent everything stays on one line; this also keeps a negative indent
    // out of the unsigned product below.
    if (options_.indent <= 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * static_cast<size_t>(options_.indent), ' ');
  }

  void WriteArray(const Value& v, int depth) {
    const auto& items = v.items();
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      NewLine(depth + 1);
      Write(items[i], depth + 1);
    }
    NewLine(depth);
    out_ += ']';
  }

  void WriteMember(const Member& m, int depth) {
    NewLine(depth + 1);
    AppendQuoted(out_, m.key, options_.escape_html);
    out_ += options_.indent > 0 ? ": " : ":";
    Write(m.value, depth + 1);
  }

  void WriteObject(const Value& v, int depth) {
    const auto& members = v.members();
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    if (options_.sort_keys) {
      std::vector<const Member*> sorted;
      sorted.reserve(members.size());
      for (const auto& m : members) sorted.push_back(&m);
      // Sorting pointers leaves the value itself untouched, and the stable sort keeps duplicate
      // keys in their original order.
      std::stable_sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out_ += ',';
        WriteMember(*sorted[i], depth);
      }
    } else {
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out_ += ',';
        WriteMember(members[i], depth);
      }
    }
    NewLine(depth);
    out_ += '}';
  }

  std::string& out_;
  const WriteOptions& options_;
};

// Shortest round-trip digits; plain between 1e-6 and 1e21, else exponent form.
template <typename F>
std::string formatShortest(F f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  F abs = std::fabs(f);
  // Zero is below the lower bound but is kept in plain form. 1e21 becomes "1e+21".
  bool exponent = abs != 0 && (abs < F(1e-6) || abs >= F(1e21));
  // The longest plain result, a sign, "0.", five zeros and 17 digits, takes 25 characters, so the
  // buffer always suffices.
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, f, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buf, res.ptr - buf);
}

}  // namespace

// Bytes needing no escape are copied in runs. For a"b, the quote at index 1 flushes a, adds \" and
// sets run to 2; the last append then writes b.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && !(escape_html && (c == '<' || c == '>' || c == '&'))) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len;
      char32_t r = text::DecodeRune(s, i, &len);
      // Valid UTF-8 above ASCII takes at least two bytes, so a length of 1 here marks a bad byte.
      // Other valid characters stay in the run unescaped.
      if (len > 1 && r != 0x2028 && r != 0x2029 && !(r >= 0x80 && r <= 0x9f)) {
        i += len;
        continue;
      }
      out.append(s.substr(run, i - run));
      // A bad byte is written as the replacement character; U+2028 and
      // U+2029 are escaped because JavaScript reads them as line ends, and
      // the C1 controls (U+0080 to U+009F) because a terminal acts on them
      // as it does on ESC: U+009B begins a control sequence.
      appendUnicodeEscape(out, len == 1 ? 0xFFFD : static_cast<unsigned>(r));
      i += len;
      run = i;
      continue;
    }
    out.append(s.substr(run, i - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        appendUnicodeEscape(out, c);
        break;  // the other C0 controls and DEL
    }
    ++i;
    run = i;
  }
  out.append(s.substr(run));
  out += '"';
}

std::string Write(const Value& value, const WriteOptions& options) {
  std::string out;
  Writer(out, options).Write(value, 0);
  return out;
}

// Stops at the first unwritable number. Strings and keys need no check, since AppendQuoted
// replaces bad bytes.
bool Encodable(const Value& value) {
  switch (value.type()) {
    case Type::Number:
      return IsNumberLiteral(value.text());
    case Type::Array:
      for (const auto& item : value.items()) {
        if (!Encodable(item)) return false;
      }
      return true;
    case Type::Object:
      for (const auto& m : value.members()) {
        if (!Encodable(m.value)) return false;
      }
      return true;
    default:
      return true;
  }
}

std::string FormatDouble(double d) { return formatShortest(d); }

// Formatting in float's own precision gives "0.1" for 0.1f; widened to double it would give
// "0.10000000149011612".
std::string FormatFloat32(float f) { return formatShortest(f); }

// For example, 9007199254740993 comes back unchanged, where a double would round it to
// 9007199254740992. Non-integers go through a double.
std::string ShortNumber(const Value& number) {
  // A double holds integers exactly only up to 2^53: an integer's digits
  // are shown as they came, whatever their length.
  if (number.is_integer() && IsNumberLiteral(number.text())) return number.text();
  return text::ShortFloat(number.as_double());
}

}  // namespace json
