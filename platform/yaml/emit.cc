// The block emitter. Layout, for indent 4:
//
//   key: value
//   map:
//       inner: 1
//   list:
//       - text
//       -   name: a
//           size: 2
//       -   - nested
//   empty: []
//
// A collection under a key starts on the next line, one indent deeper; a
// collection inside a list starts on the marker's line, its first entry at the
// indent column. Texts are written plain only when they cannot read back as
// anything else; otherwise in double quotes with escapes.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/text/text.h"
#include "platform/yaml/yaml.h"

namespace yaml {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Words that plain would turn into null, a boolean, a merge key or a
// special float, under either YAML version and common readers.
bool isReservedWord(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "null", "~",  "true", "false", "yes",  "no",  "on",       "off", "y",
      "n",    "<<", "=",    ".inf",  ".nan", "inf", "infinity", "nan",
  };
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    std::string_view unsigned_part = s.substr(1);
    for (std::string_view w : {".inf", "inf", "infinity"}) {
      if (text::EqualFold(unsigned_part, w)) return true;
    }
  }
  for (std::string_view w : kWords) {
    if (text::EqualFold(s, w)) return true;
  }
  return false;
}

// Any text that begins like a number (decimal, 0x, 0o, 0b, 1_000, 1:30,
// .5, a date) is quoted rather than reproducing every reader's number rules.
bool looksNumeric(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') ++i;
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

bool isIndicator(char c) {
  switch (c) {
    case '-':
    case '?':
    case ':':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`':
      return true;
    default:
      return false;
  }
}

// Code points that YAML takes for line breaks, or that it cannot carry
// unescaped.
bool needsEscape(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE ||
         r == 0xFFFF;
}

bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (isReservedWord(s) || looksNumeric(s)) return true;
  if (isIndicator(s[0])) return true;
  if (s[0] == ' ' || s.back() == ' ') return true;
  if (s.back() == ':') return true;
  if (s == "***") return true;  // the mask of a secret; '*' would start an alias anyway
  if (text::HasPrefix(s, "...")) return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    size_t len;
    char32_t r = text::DecodeRune(s, i, &len);
    if (len == 1 || needsEscape(r)) return true;  // a control, a line break or a bad byte
    i += len;
  }
  return false;
}

void appendEscape(std::string& out, char32_t r) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

void appendDoubleQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len;
    char32_t r = text::DecodeRune(s, i, &len);
    if (len == 1 && c >= 0x80) {
      appendEscape(out, 0xFFFD);  // not UTF-8: the replacement character stands in
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\r') {
      out += "\\r";
    } else if (needsEscape(r)) {
      appendEscape(out, r);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuotes(s)) {
    appendDoubleQuoted(out, s);
  } else {
    out.append(s);
  }
}

bool isNonEmptyCollection(const json::Value& v) { return (v.is_array() || v.is_object()) && v.size() > 0; }

class Emitter {
 public:
  explicit Emitter(const EmitOptions& options) : options_(options), indent_(std::max(2, options.indent)) {}

  base::Result<std::string> Run(const json::Value& v) {
    if (isNonEmptyCollection(v)) {
      Collection(v, 0);
    } else {
      Scalar(v);
      out_ += '\n';
    }
    if (error_) return error_;
    return std::move(out_);
  }

 private:
  // A scalar or an empty collection, on the current line.
  void Scalar(const json::Value& v) {
    switch (v.type()) {
      case json::Type::Null:
        out_ += "null";
        return;
      case json::Type::Bool:
        out_ += v.as_bool() ? "true" : "false";
        return;
      case json::Type::Number: {
        std::string t = options_.short_numbers ? json::ShortNumber(v) : v.text();
        if (!json::IsNumberLiteral(t)) {
          if (!error_) error_ = base::Errorf("cannot write the number {} as YAML", text::Quote(t));
          out_ += "null";
          return;
        }
        out_ += t;
        return;
      }
      case json::Type::String:
        appendText(out_, v.text());
        return;
      case json::Type::Array:
        out_ += "[]";
        return;
      case json::Type::Object:
        out_ += "{}";
        return;
    }
  }

  void Indent(int column) { out_.append(static_cast<size_t>(column), ' '); }

  // A non-empty collection whose first entry goes on the current line, which
  // already stands at `column`; later entries start new lines at `column`.
  void Collection(const json::Value& v, int column) {
    if (v.is_array()) {
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) Indent(column);
        first = false;
        if (isNonEmptyCollection(item)) {
          out_ += '-';
          Indent(indent_ - 1);
          Collection(item, column + indent_);
        } else {
          out_ += "- ";
          Scalar(item);
          out_ += '\n';
        }
      }
      return;
    }
    std::vector<const json::Member*> members;
    members.reserve(v.members().size());
    for (const auto& m : v.members()) members.push_back(&m);
    if (options_.sort_keys) {
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    }
    bool first = true;
    for (const json::Member* m : members) {
      if (!first) Indent(column);
      first = false;
      appendText(out_, m->key);
      if (isNonEmptyCollection(m->value)) {
        out_ += ":\n";
        Indent(column + indent_);
        Collection(m->value, column + indent_);
      } else {
        out_ += ": ";
        Scalar(m->value);
        out_ += '\n';
      }
    }
  }

  const EmitOptions& options_;
  int indent_;
  std::string out_;
  base::Error error_;
};

}  // namespace

base::Result<std::string> Emit(const json::Value& value, const EmitOptions& options) {
  return Emitter(options).Run(value);
}

}  // namespace yaml
