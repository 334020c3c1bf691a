// A strict JSON reader. It keeps every number's literal text, which no
// library reader here does, and it walks nested values with an explicit stack
// so that deep input meets the depth limit instead of the end of the C++ stack.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/syntax.h"
#include "platform/text/text.h"

namespace json {

namespace {

// An array or object being read, with the key of the member whose value
// comes next.
struct Frame {
  Value container;
  std::string key;
};

class Reader {
 public:
  Reader(std::string_view text, const ReadOptions& options) : s_(text), options_(options) {}

  base::Result<FirstValue> ReadFirst() {
    Value result;
    if (base::Error err = ReadValue(result)) return err;
    return FirstValue{std::move(result), pos_};
  }

  void SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Writes the value as Write with sorted keys writes what ReadValue reads,
  // building no tree: each object's members are written as they come and
  // put in key order when it closes, only when they are not in order yet.
  base::Error Rewrite(std::string& out) {
    // An open array or object: where it began in `out` and, for an object,
    // its members so far (key, start and end in `out`).
    struct Span {
      std::string key;
      size_t start, end;
    };
    struct Open {
      bool object;
      size_t start;
      std::vector<Span> members;
      bool in_order = true;
    };
    std::vector<Open> stack;
    std::string text;
    auto begin_member = [&](Open& top) -> base::Error {
      Span span{std::string(), 0, 0};
      RETURN_IF_ERROR(ReadKey(span.key));
      if (!top.members.empty()) {
        out += ',';
        if (!(top.members.back().key < span.key)) top.in_order = false;
      }
      span.start = out.size();
      AppendQuoted(out, span.key, false);
      out += ':';
      top.members.push_back(std::move(span));
      return nullptr;
    };
    for (;;) {
      SkipSpace();
      if (at_end()) return EndError();
      char c = s_[pos_];
      if (c == '[' || c == '{') {
        RETURN_IF_ERROR(Enter(stack.size()));
        const char close = c == '[' ? ']' : '}';
        if (!at_end() && s_[pos_] == close) {
          ++pos_;
          out += c;
          out += close;
        } else {
          stack.push_back(Open{c == '{', out.size(), {}});
          out += c;
          if (c == '[') continue;
          RETURN_IF_ERROR(begin_member(stack.back()));
          continue;
        }
      } else if (c == '"') {
        text.clear();
        RETURN_IF_ERROR(ReadString(text));
        AppendQuoted(out, text, false);
      } else {
        const size_t start = pos_;
        Value scalar;
        RETURN_IF_ERROR(ReadScalar(scalar));
        out.append(s_.substr(start, pos_ - start));
      }

      // A complete value: close every container that ends here.
      for (;;) {
        if (stack.empty()) return nullptr;
        Open& top = stack.back();
        if (top.object) top.members.back().end = out.size();
        ASSIGN_OR_RETURN(bool more, Next(top.object));
        if (more) {
          if (top.object) {
            RETURN_IF_ERROR(begin_member(top));
          } else {
            out += ',';
          }
          break;
        }
        if (top.object && !top.in_order) SortMembers(out, top.start, top.members);
        out += top.object ? '}' : ']';
        stack.pop_back();
      }
    }
  }

  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= s_.size(); }

  base::Error Invalid(std::string_view context) const {
    if (at_end()) return EndError();
    return InvalidCharacter(static_cast<unsigned char>(s_[pos_]), context, pos_);
  }

 private:
  base::Error EndError() const { return EndOfInput(s_.size()); }

  // Steps into an array or object at its bracket, `depth` levels down.
  base::Error Enter(size_t depth) {
    if (static_cast<int>(depth) >= options_.max_depth) return TooDeep(options_.max_depth, pos_);
    ++pos_;
    SkipSpace();
    return nullptr;
  }

  // After an element of an array or object: true when a comma says another
  // follows (white space after it skipped), false when the container closes.
  base::Result<bool> Next(bool object) {
    SkipSpace();
    if (at_end()) return EndError();
    const char next = s_[pos_];
    if (next == ',') {
      ++pos_;
      SkipSpace();
      return true;
    }
    if (next != (object ? '}' : ']')) return Invalid(object ? "after object key:value pair" : "after array element");
    ++pos_;
    return false;
  }

  // Reads one value, of any depth, into `out`.
  base::Error ReadValue(Value& out) {
    std::vector<Frame> stack;
    for (;;) {
      // Here a value is expected: a scalar, or the start of a container.
      SkipSpace();
      if (at_end()) return EndError();
      Value scalar;
      char c = s_[pos_];
      if (c == '[' || c == '{') {
        RETURN_IF_ERROR(Enter(stack.size()));
        if (c == '[') {
          if (!at_end() && s_[pos_] == ']') {
            ++pos_;
            scalar = Value::MakeArray();
          } else {
            stack.push_back(Frame{Value::MakeArray(), {}});
            continue;
          }
        } else {
          if (!at_end() && s_[pos_] == '}') {
            ++pos_;
            scalar = Value::MakeObject();
          } else {
            stack.push_back(Frame{Value::MakeObject(), {}});
            RETURN_IF_ERROR(ReadKey(stack.back().key));
            continue;
          }
        }
      } else {
        RETURN_IF_ERROR(ReadScalar(scalar));
      }

      // A complete value: hand it to the enclosing containers, closing every
      // one that ends here.
      for (;;) {
        if (stack.empty()) {
          out = std::move(scalar);
          return nullptr;
        }
        Frame& top = stack.back();
        const bool object = top.container.is_object();
        if (object) {
          // A repeated key keeps its first position and takes the last
          // value, as set gives it.
          top.container.set(top.key, std::move(scalar));
        } else {
          top.container.items().push_back(std::move(scalar));
        }
        ASSIGN_OR_RETURN(bool more, Next(object));
        if (more) {
          if (object) RETURN_IF_ERROR(ReadKey(top.key));
          break;
        }
        scalar = std::move(top.container);
        stack.pop_back();
      }
    }
  }

  // Lays the members written after `start` (an object's "{") out again in
  // key order, a repeated key with its last value, as Parse and a sorted
  // Write would give them.
  template <class Span>
  static void SortMembers(std::string& out, size_t start, const std::vector<Span>& members) {
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members[a].key < members[b].key; });
    std::string sorted;
    sorted.reserve(out.size() - start);
    for (size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && members[order[k + 1]].key == members[order[k]].key) continue;
      if (!sorted.empty()) sorted += ',';
      const Span& m = members[order[k]];
      sorted.append(out, m.start, m.end - m.start);
    }
    out.resize(start + 1);
    out += sorted;
  }

  // Reads `"key" :` with the reader at the opening quote (white space skipped).
  base::Error ReadKey(std::string& key) {
    if (at_end()) return EndError();
    if (s_[pos_] != '"') return Invalid("looking for beginning of object key string");
    key.clear();
    RETURN_IF_ERROR(ReadString(key));
    SkipSpace();
    if (at_end()) return EndError();
    if (s_[pos_] != ':') return Invalid("after object key");
    ++pos_;
    return nullptr;
  }

  base::Error ReadScalar(Value& out) {
    char c = s_[pos_];
    switch (c) {
      case '"': {
        std::string str;
        RETURN_IF_ERROR(ReadString(str));
        out = Value(std::move(str));
        return nullptr;
      }
      case 't':
        RETURN_IF_ERROR(ReadWord("true"));
        out = Value(true);
        return nullptr;
      case 'f':
        RETURN_IF_ERROR(ReadWord("false"));
        out = Value(false);
        return nullptr;
      case 'n':
        RETURN_IF_ERROR(ReadWord("null"));
        out = Value();
        return nullptr;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber(out);
        return Invalid("looking for beginning of value");
    }
  }

  base::Error ReadWord(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k, ++pos_) {
      if (at_end()) return EndError();
      if (s_[pos_] != word[k]) {
        return Invalid(std::string("in literal ") + std::string(word) + " (expecting '" + word[k] + "')");
      }
    }
    return nullptr;
  }

  bool Digit() const { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

  base::Error ReadNumber(Value& out) {
    size_t start = pos_;
    bool integer = true;
    if (s_[pos_] == '-') {
      ++pos_;
      if (at_end()) return EndError();
      if (!Digit()) return Invalid("in numeric literal");
    }
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (Digit()) ++pos_;
    }
    if (!at_end() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (at_end()) return EndError();
      if (!Digit()) return Invalid("after decimal point in numeric literal");
      while (Digit()) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end()) return EndError();
      if (!Digit()) return Invalid("in exponent of numeric literal");
      while (Digit()) ++pos_;
    }
    out = Value::NumberLiteral(s_.substr(start, pos_ - start), integer);
    return nullptr;
  }

  // Reads the four digits of a \uXXXX escape with the reader just past "\u".
  base::Error ReadUnicodeEscape(int& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      if (at_end()) return EndError();
      char c = s_[pos_];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return Invalid("in \\u hexadecimal character escape");
      cp = cp * 16 + digit;
    }
    return nullptr;
  }

  base::Error Malformed(size_t at, std::string_view what) const {
    return base::Error(std::make_shared<EncodingError>(fmt::format("double-quoted scalar {} at offset {}", what, at)));
  }

  // Reads a string with the reader at its opening quote. Invalid UTF-8 and
  // lone surrogates become U+FFFD, or fail a strict read.
  base::Error ReadString(std::string& out) {
    ++pos_;
    for (;;) {
      size_t run = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.substr(run, pos_ - run));
      if (at_end()) return EndError();
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return nullptr;
      }
      if (c < 0x20) return Invalid("in string literal");
      if (c >= 0x80) {
        size_t len;
        char32_t r = text::DecodeRune(s_, pos_, &len);
        if (len == 1) {
          if (options_.strict_text) return Malformed(pos_, "is malformed UTF8");
          text::AppendRune(out, r);  // U+FFFD for the bad byte
        } else {
          out.append(s_.substr(pos_, len));
        }
        pos_ += len;
        continue;
      }
      // A backslash escape.
      ++pos_;
      if (at_end()) return EndError();
      char e = s_[pos_];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const size_t escape = pos_ - 1;
          ++pos_;
          int cp = 0;
          RETURN_IF_ERROR(ReadUnicodeEscape(cp));
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            size_t save = pos_;
            pos_ += 2;
            int low = 0;
            RETURN_IF_ERROR(ReadUnicodeEscape(low));
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // Not a pair: the high half stands alone, and the second
              // escape is read again on its own.
              pos_ = save;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF && options_.strict_text) {
            return Malformed(escape, "has invalid UTF8 escape");
          }
          text::AppendRune(out, static_cast<char32_t>(cp));  // a lone surrogate gives U+FFFD
          continue;
        }
        default:
          return Invalid("in string escape code");
      }
      ++pos_;
    }
  }

  std::string_view s_;
  ReadOptions options_;
  size_t pos_ = 0;
};

}  // namespace

base::Result<FirstValue> ParseFirst(std::string_view text, const ReadOptions& options) {
  Reader reader(text, options);
  return reader.ReadFirst();
}

base::Result<std::string> CompactSorted(std::string_view text, const ReadOptions& options) {
  Reader reader(text, options);
  std::string out;
  out.reserve(text.size());
  RETURN_IF_ERROR(reader.Rewrite(out));
  reader.SkipSpace();
  if (!reader.at_end()) return reader.Invalid("after top-level value");
  return out;
}

base::Result<Value> Parse(std::string_view text, const ReadOptions& options) {
  Reader reader(text, options);
  ASSIGN_OR_RETURN(FirstValue first, reader.ReadFirst());
  reader.SkipSpace();
  if (!reader.at_end()) return reader.Invalid("after top-level value");
  return std::move(first.value);
}

}  // namespace json
