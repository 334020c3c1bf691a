// YAML reading: libfyaml's event parser feeds our own builder, so that the
// nesting limit stops the parse before it runs deep (an event for a
// collection arrives before the parser goes into it), and no document tree
// is built only to be copied.
#include "platform/yaml/read.h"

#include <libfyaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "platform/yaml/empty_entries.h"
#include "platform/yaml/flow_nesting.h"
#include "platform/yaml/quoted.h"

namespace yaml {
namespace {

// ---- scalar typing ----------------------------------------------------------

bool isDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 8    ? (c >= '0' && c <= '7')
              : base == 10 ? (c >= '0' && c <= '9')
                           : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// "007" -> "7", "000" -> "0".
std::string_view stripLeadingZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?, rewritten
// as a JSON literal: no "+", a "0" before a bare fraction, no lone ".", no
// leading zeros. The digits themselves are kept, so no precision is lost.
std::optional<std::string> floatLiteral(std::string_view s) {
  std::string out;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  size_t int_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  std::string_view int_part = s.substr(int_start, i - int_start);
  std::string_view frac_part;
  bool has_dot = false;
  if (i < s.size() && s[i] == '.') {
    has_dot = true;
    size_t frac_start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac_part = s.substr(frac_start, i - frac_start);
  }
  if (int_part.empty() && frac_part.empty()) return std::nullopt;
  std::string_view exp_part;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t exp_start = i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!isDigits(s.substr(i), 10)) return std::nullopt;
    exp_part = s.substr(exp_start);
    i = s.size();
  }
  if (i != s.size()) return std::nullopt;
  if (!has_dot && exp_part.empty()) return std::nullopt;  // an integer, not ours
  out += int_part.empty() ? std::string_view("0") : stripLeadingZeros(int_part);
  if (!frac_part.empty()) {
    out += '.';
    out += frac_part;
  }
  out += exp_part;
  return out;
}

// The exact decimal digits of an unsigned integer in base 8 or 16, or
// nullopt when it is at least 2^1024, past every double.
std::optional<std::string> decimalOf(std::string_view digits, int base) {
  digits = stripLeadingZeros(digits);
  const size_t bits_per_digit = base == 16 ? 4 : 3;
  if ((digits.size() - 1) * bits_per_digit >= 1024) return std::nullopt;
  // Little-endian limbs of nine decimal digits each.
  constexpr uint32_t kLimb = 1000000000;
  std::vector<uint32_t> limbs{0};
  for (char c : digits) {
    uint64_t carry = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    for (uint32_t& limb : limbs) {
      const uint64_t v = uint64_t{limb} * static_cast<uint64_t>(base) + carry;
      limb = static_cast<uint32_t>(v % kLimb);
      carry = v / kLimb;
    }
    if (carry != 0) limbs.push_back(static_cast<uint32_t>(carry));
  }
  std::string out = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) out += fmt::format("{:09}", limbs[i]);
  return out;
}

constexpr const char* kPastRange = "is past the range of a 64-bit float";
constexpr const char* kNoJsonForm = "has no JSON form: JSON has no infinity or NaN";

// A scalar read as one type of the core schema: its value, and why no JSON
// reader could take it when none could (a number past the range of the
// 64-bit floats they read numbers as, an infinity, NaN).
struct Typed {
  json::Value value;
  const char* fault = nullptr;
};
using Match = std::optional<Typed>;

Match number(std::string literal, bool integer) {
  json::Value v = json::Value::NumberLiteral(std::move(literal), integer);
  const bool past = std::isinf(v.as_double());
  return Typed{std::move(v), past ? kPastRange : nullptr};
}

Match nullOf(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Typed{json::Value()};
  return std::nullopt;
}

Match boolOf(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return Typed{json::Value(true)};
  if (s == "false" || s == "False" || s == "FALSE") return Typed{json::Value(false)};
  return std::nullopt;
}

// Decimal integers keep their digits, 0x and 0o ones are written in
// decimal: all exact, however long.
Match intOf(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits = digits.substr(1);
  }
  if (isDigits(digits, 10)) {
    std::string lit = negative ? "-" : "";
    lit += stripLeadingZeros(digits);
    return number(std::move(lit), true);
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    const int base = s[1] == 'x' ? 16 : 8;
    if (!isDigits(s.substr(2), base)) return std::nullopt;
    std::optional<std::string> decimal = decimalOf(s.substr(2), base);
    if (!decimal) return Typed{json::Value(), kPastRange};
    return number(std::move(*decimal), true);
  }
  return std::nullopt;
}

// A fraction and/or an exponent, .inf, -.inf or .nan; under an explicit
// !!float, decimal digits alone too.
Match floatOf(std::string_view s, bool digits_too) {
  if (auto lit = floatLiteral(s)) return number(std::move(*lit), false);
  std::string_view unsigned_part = s;
  std::string sign;
  if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-')) {
    if (unsigned_part[0] == '-') sign = "-";
    unsigned_part = unsigned_part.substr(1);
  }
  if (digits_too && isDigits(unsigned_part, 10)) {
    Match m = intOf(s);
    m->value = json::Value::NumberLiteral(m->value.text(), false);
    return m;
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return Typed{json::Value::NumberLiteral(sign + ".inf", false), kNoJsonForm};
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Typed{json::Value::NumberLiteral(".nan", false), kNoJsonForm};
  return std::nullopt;
}

// The typed value of a plain scalar without a tag: the first type of the
// core schema it fits, else text.
Typed resolve(const std::string& s) {
  if (Match m = nullOf(s)) return std::move(*m);
  if (Match m = boolOf(s)) return std::move(*m);
  if (Match m = intOf(s)) return std::move(*m);
  if (Match m = floatOf(s, false)) return std::move(*m);
  return Typed{json::Value(s)};
}

// ---- tags -------------------------------------------------------------------

// The core schema's tags by their full names; "!", the non-specific tag,
// makes a scalar text and leaves a collection as it is.
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// The type a core tag names ("int"), or "" for any other tag.
std::string_view coreType(std::string_view tag) {
  if (!tag.starts_with(kCoreTagPrefix)) return {};
  const std::string_view name = tag.substr(kCoreTagPrefix.size());
  for (std::string_view type : {"null", "bool", "int", "float", "str", "seq", "map"}) {
    if (name == type) return type;
  }
  return {};
}

// What a node under the core tag of `type` must be, for messages.
std::string_view tagTakes(std::string_view type) {
  if (type == "null") return "null, Null, NULL, ~ or nothing";
  if (type == "bool") return "true, True, TRUE, false, False or FALSE";
  if (type == "int") return "a decimal, 0x hexadecimal or 0o octal integer";
  if (type == "float") return "a decimal number, .inf, -.inf or .nan";
  if (type == "str") return "a scalar";
  return type == "seq" ? "a sequence" : "a mapping";
}

// The value of a scalar under the core tag of `type`, or nullopt when its
// text is no value of that type.
Match underTag(std::string_view type, const std::string& s) {
  if (type == "null") return nullOf(s);
  if (type == "bool") return boolOf(s);
  if (type == "int") return intOf(s);
  if (type == "float") return floatOf(s, true);
  if (type == "str") return Typed{json::Value(s)};
  return std::nullopt;
}

// A scalar's text as messages show it: cut after 60 bytes, and "…".
std::string cut(std::string_view s) {
  constexpr size_t kShown = 60;
  if (s.size() <= kShown) return std::string(s);
  size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "\xE2\x80\xA6";
}

// However high the caller sets the limit, nodes nested 500 deep (a scalar
// inside the innermost collection counts as a level) are refused: no body
// or configuration file comes near it.
constexpr int kParserMaxDepth = 499;

// ---- places and depth limits ------------------------------------------------

// A place in the input, lines and columns from 0; line < 0 when unknown.
struct Mark {
  int line = -1;
  int column = 0;
};

std::string whereText(const Mark& mark) {
  if (mark.line < 0) return "yaml: ";
  return fmt::format("yaml: line {}, column {}: ", mark.line + 1, mark.column + 1);
}

base::Error tooDeep(const Mark& mark, int max_depth) {
  return base::New(whereText(mark) + fmt::format("nesting deeper than {} levels", max_depth));
}

base::Error tooDeepForTheParser(const Mark& mark) {
  return base::New(whereText(mark) +
                   fmt::format("nesting too deep: the YAML reader takes at most {} levels", kParserMaxDepth));
}

// Flow collections past the limits are refused from the bytes, before the
// parser holds them whole; the messages are those of the builder's checks.
base::Error checkFlowNesting(std::string_view text, const ReadOptions& options) {
  if (text.find_first_of("[{") == std::string_view::npos) return nullptr;
  const int limit = std::min(options.max_depth, kParserMaxDepth);
  const FlowNesting nesting = ScanFlowNesting(text, limit);
  if (nesting.line < 0) return nullptr;
  const Mark mark{nesting.line, nesting.column};
  return nesting.depth > options.max_depth ? tooDeep(mark, options.max_depth) : tooDeepForTheParser(mark);
}

// ---- the character set ------------------------------------------------------

// YAML's printable set: tab, the line breaks, visible ASCII, NEL and the
// printable Unicode ranges (which leave out the surrogates, U+FFFE and
// U+FFFF).
bool isPrintable(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr char32_t kByteOrderMark = 0xFEFF;

struct Bom {
  size_t offset;
  Mark mark;
};

// Every character of the stream must be printable UTF-8: the parser takes a
// NUL for the end of the input and takes other controls into values, so a
// body would be cut short or carry bytes nobody sees. A byte that is not
// UTF-8 is left to the parser to name in its own words where it sees one
// (it misses some): its message is kept in `malformed` and the scan ends at
// the next fault. Byte-order marks past the first byte are listed in
// `boms`: whether one may stand where it does is for the syntax to say.
// Columns count characters, as the parser's do.
base::Error checkCharacters(std::string_view text, std::vector<Bom>* boms, base::Error* malformed) {
  Mark at{0, 0};
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n' || b == '\r') {
      i += b == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      at = Mark{at.line + 1, 0};
      continue;
    }
    size_t len = 1;
    const char32_t c = b < 0x80 ? b : text::DecodeRune(text, i, &len);
    const bool not_utf8 = b >= 0x80 && len == 1;
    if ((not_utf8 || !isPrintable(c)) && *malformed) return nullptr;
    if (not_utf8) {
      *malformed = base::New(whereText(at) + fmt::format("the byte 0x{:02x} is not valid UTF-8", b));
    } else if (!isPrintable(c)) {
      return base::New(whereText(at) +
                       fmt::format("the character U+{:04X} is not allowed: YAML takes printable characters only",
                                   static_cast<uint32_t>(c)));
    } else if (c == kByteOrderMark && i > 0) {
      boms->push_back(Bom{i, at});
    }
    i += len;
    ++at.column;
  }
  return nullptr;
}

// A byte range of the input, [begin, end).
struct Span {
  size_t begin, end;
};

// A byte-order mark may open the stream or stand inside a quoted scalar
// (where JSON allows it); the document ends at `parsed_end`, and what
// follows it is the parser's to judge.
base::Error checkByteOrderMarks(const std::vector<Bom>& boms, const std::vector<Span>& quoted, size_t parsed_end) {
  for (const Bom& bom : boms) {
    if (bom.offset >= parsed_end) break;
    // A quoted scalar's span is its text between the quotes.
    const bool inside = std::any_of(quoted.begin(), quoted.end(),
                                    [&](const Span& s) { return bom.offset >= s.begin && bom.offset < s.end; });
    if (!inside) {
      return base::New(whereText(bom.mark) +
                       "a byte-order mark (U+FEFF) may stand only at the start or inside a quoted scalar");
    }
  }
  return nullptr;
}

// ---- building ---------------------------------------------------------------

Mark markOf(const fy_mark* m) {
  if (m == nullptr) return {};
  return {m->line, m->column};
}

Mark markOf(fy_token* t) { return t == nullptr ? Mark{} : markOf(fy_token_start_mark(t)); }

// A token's text, "" for no token. The parser gives none for a token only
// when it could not allocate the text: that is the run's failure, not an
// empty text.
std::string_view tokenView(fy_token* t) {
  if (t == nullptr) return {};
  size_t len = 0;
  const char* p = fy_token_get_text(t, &len);
  if (p == nullptr) throw std::bad_alloc();
  return std::string_view(p, len);
}

std::string tokenText(fy_token* t) { return std::string(tokenView(t)); }

// Thrown from the builder to stop the parse; never leaves this file.
struct Abort {
  base::Error err;
};

// A finished node on its way to its parent.
struct Node {
  json::Value value;
  int height = 0;      // nesting levels of collections inside it, itself included
  uint64_t count = 1;  // values in it, itself included
  uint64_t bytes = 0;  // bytes of the texts in it, keys included
  Mark mark;
  std::string key_text;              // a scalar's source text, when it is not text, for messages
  const char* collection = nullptr;  // "a mapping" or "a sequence"
};

// What an alias needs of the node its anchor names: its measures, and where
// its value is. The value is copied only when an alias asks for it, never
// when the anchor is met: a document of anchors nested in anchors would
// otherwise hold its innermost node once for each of them. It stays where
// the document put it, at `index` in the collection `depth` frames down
// while that one is open, and from its close at `at`, which no later step
// moves (a finished collection's block stays where it is when the
// collection itself is moved).
struct Anchor {
  int height = 0;
  uint64_t count = 1;
  uint64_t bytes = 0;
  std::string key_text;
  const char* collection = nullptr;
  size_t depth = 0, index = 0;
  const json::Value* at = nullptr;
  std::optional<json::Value> own;  // a key's value, or one that has no place in the document
};

struct Frame {
  json::Value value;
  bool is_map = false;
  std::string anchor;  // empty when none
  Mark mark;
  int height = 1;
  uint64_t count = 1;
  uint64_t bytes = 0;
  // The anchors of the nodes placed in this collection, told where they
  // stay when it closes.
  std::vector<std::shared_ptr<Anchor>> anchored;
  // Mappings: the key waiting for its value.
  bool have_key = false;
  bool key_is_text = false;
  std::string key;
  Mark key_mark;
  std::optional<std::string> bad_key;  // message for the first key that is not text
  std::string bad_key_what;            // that key, until its value gives it a place
};

class Builder {
 public:
  // `source` is the text the parser reads: the tags as written and the
  // quoted scalars are taken from it.
  Builder(const ReadOptions& options, std::string_view source)
      : options_(options), source_(source), max_count_(100000 + static_cast<uint64_t>(source.size())) {}

  std::optional<json::Value> root;
  // The first key that is not text, in the top-level mapping or below it.
  std::optional<std::string> top_bad_key;
  std::optional<std::string> nested_bad_key;

  void Scalar(fy_event* e) {
    const Mark mark = markOf(e->scalar.value);
    CheckParserDepth(static_cast<int>(stack_.size()) + 1, mark);
    const enum fy_scalar_style style = fy_token_scalar_style(e->scalar.value);
    std::optional<std::string> quoted;
    if (style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) {
      const fy_mark* from = fy_token_start_mark(e->scalar.value);
      const fy_mark* to = fy_token_end_mark(e->scalar.value);
      if (from != nullptr && to != nullptr && from->input_pos <= to->input_pos && to->input_pos <= source_.size()) {
        quoted =
            QuotedText(source_.substr(from->input_pos, to->input_pos - from->input_pos), style == FYSS_DOUBLE_QUOTED);
      }
    }
    const std::string_view value = quoted ? std::string_view(*quoted) : tokenView(e->scalar.value);
    // An untagged quoted or block scalar is text, and so is any scalar under
    // "!"; a core tag types the scalar, quoted or not, and refuses a text
    // that is no value of its type.
    Typed typed;
    const std::string tag = tokenText(e->scalar.tag);
    if (tag.empty()) {
      typed = style != FYSS_PLAIN ? Typed{json::Value(value)} : resolve(std::string(value));
    } else if (tag == "!") {
      typed = Typed{json::Value(value)};
    } else {
      const std::string_view type = CoreTag(e->scalar.tag);
      Match m = underTag(type, std::string(value));
      if (!m) TagMisfit(e->scalar.tag, type, text::Quote(cut(value)));
      typed = std::move(*m);
    }
    if (typed.fault != nullptr) {
      throw Abort{base::New(whereText(mark) + "the number " + cut(value) + " " + typed.fault)};
    }
    json::Value v = std::move(typed.value);
    Count(1, mark);
    std::string key_text = v.is_string() ? std::string() : v.is_null() ? "null" : std::string(value);
    const uint64_t bytes = v.text().size();
    Finish(Node{std::move(v), 0, 1, bytes, mark, std::move(key_text)}, tokenText(e->scalar.anchor));
  }

  void Alias(fy_event* e) {
    // The alias token starts at the name, after its "*".
    Mark mark = markOf(fy_event_start_mark(e));
    if (mark.column > 0) --mark.column;
    const std::string name = tokenText(e->alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      for (const Frame& f : stack_) {
        if (f.anchor == name) {
          throw Abort{base::New(whereText(mark) + "the alias *" + name + " stands inside the node it refers to")};
        }
      }
      throw Abort{base::New(whereText(mark) + "the alias *" + name + " names no anchor before it")};
    }
    const Anchor& a = *it->second;
    if (static_cast<int>(stack_.size()) + a.height > options_.max_depth) TooDeep(mark);
    Count(a.count, mark);
    alias_bytes_ += a.bytes;
    if (alias_bytes_ > max_count_) {
      throw Abort{
          base::New(whereText(mark) + fmt::format("the aliases expand to more than {} bytes of text", max_count_))};
    }
    Finish(Node{ValueOf(a), a.height, a.count, a.bytes, mark, a.key_text, a.collection}, "");
  }

  void Open(fy_event* e, bool is_map) {
    fy_token* start = is_map ? e->mapping_start.mapping_start : e->sequence_start.sequence_start;
    fy_token* anchor = is_map ? e->mapping_start.anchor : e->sequence_start.anchor;
    fy_token* tag = is_map ? e->mapping_start.tag : e->sequence_start.tag;
    if (tag != nullptr && tokenText(tag) != "!") {
      const std::string_view type = CoreTag(tag);
      if (type != (is_map ? "map" : "seq")) TagMisfit(tag, type, is_map ? "a mapping" : "a sequence");
    }
    const Mark mark = markOf(start);
    if (static_cast<int>(stack_.size()) >= options_.max_depth) TooDeep(mark);
    CheckParserDepth(static_cast<int>(stack_.size()) + 1, mark);
    Count(1, mark);
    Frame f;
    f.value = is_map ? json::Value::MakeObject() : json::Value::MakeArray();
    f.is_map = is_map;
    f.anchor = tokenText(anchor);
    // A newer node of the same anchor name hides the older one from here on.
    if (!f.anchor.empty()) anchors_.erase(f.anchor);
    f.mark = mark;
    stack_.push_back(std::move(f));
  }

  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    const json::Value& closed = f.value;
    for (const std::shared_ptr<Anchor>& a : f.anchored) {
      a->at = f.is_map ? &closed.members()[a->index].value : &closed.items()[a->index];
    }
    if (f.bad_key) {
      if (stack_.empty()) {
        top_bad_key = f.bad_key;
      } else if (!nested_bad_key) {
        nested_bad_key = f.bad_key;
      }
    }
    Node n{std::move(f.value), f.height, f.count, f.bytes, f.mark, ""};
    n.collection = f.is_map ? "a mapping" : "a sequence";
    Finish(std::move(n), f.anchor);
  }

 private:
  [[noreturn]] void TooDeep(const Mark& mark) { throw Abort{tooDeep(mark, options_.max_depth)}; }

  // The tag as the text spells it ("!!int", "!e!x", "!<...>").
  std::string AsWritten(fy_token* tag) const {
    const fy_mark* start = fy_token_start_mark(tag);
    const fy_mark* end = fy_token_end_mark(tag);
    if (start == nullptr || end == nullptr || end->input_pos <= start->input_pos || end->input_pos > source_.size()) {
      return tokenText(tag);
    }
    return std::string(source_.substr(start->input_pos, end->input_pos - start->input_pos));
  }

  // The type a core tag names. A tag outside the core schema is refused:
  // the value it would give is unknown here, and the untagged reading of
  // its node would send something else than the file meant.
  std::string_view CoreTag(fy_token* tag) const {
    const std::string_view type = coreType(tokenText(tag));
    if (type.empty()) {
      const std::string written = AsWritten(tag), full = tokenText(tag);
      const std::string named = written == full || written == "!<" + full + ">" ? written : written + " (" + full + ")";
      throw Abort{base::New(whereText(markOf(tag)) + "the tag " + named +
                            " is not of YAML's core schema (!!null, !!bool, !!int, !!float, !!str, !!seq, !!map): "
                            "leave it out, or use one of those")};
    }
    return type;
  }

  // A core tag on a node that is no value of its type: `what` is the node,
  // a quoted text or "a mapping".
  [[noreturn]] void TagMisfit(fy_token* tag, std::string_view type, const std::string& what) const {
    throw Abort{base::New(whereText(markOf(tag)) + "the tag " + AsWritten(tag) + " does not fit " + what +
                          ": it takes " + std::string(tagTakes(type)))};
  }

  void CheckParserDepth(int depth, const Mark& mark) {
    if (depth > kParserMaxDepth) throw Abort{tooDeepForTheParser(mark)};
  }

  // Aliases can make a small document expand to any size; no document
  // without them holds more values than bytes.
  void Count(uint64_t n, const Mark& mark) {
    total_ += n;
    if (total_ > max_count_) {
      throw Abort{base::New(whereText(mark) + fmt::format("the aliases expand to more than {} values", max_count_))};
    }
  }

  json::Value ValueOf(const Anchor& a) const {
    if (a.at != nullptr) return *a.at;
    if (a.own) return *a.own;
    const Frame& f = stack_[a.depth];
    return f.is_map ? f.value.members()[a.index].value : f.value.items()[a.index];
  }

  // The anchor of a node placed at `index` of the innermost open collection.
  void Place(const std::shared_ptr<Anchor>& anchor, size_t index) {
    if (!anchor) return;
    anchor->depth = stack_.size() - 1;
    anchor->index = index;
    stack_.back().anchored.push_back(anchor);
  }

  void Finish(Node n, const std::string& anchor_name) {
    std::shared_ptr<Anchor> anchor;
    if (!anchor_name.empty()) {
      anchor = std::make_shared<Anchor>();
      anchor->height = n.height;
      anchor->count = n.count;
      anchor->bytes = n.bytes;
      anchor->key_text = n.key_text;
      anchor->collection = n.collection;
      anchors_[anchor_name] = anchor;
    }
    if (stack_.empty()) {
      // The document ends with its root: no alias can follow it.
      root = std::move(n.value);
      return;
    }
    Frame& parent = stack_.back();
    // A block collection has no token of its own: it starts where its first
    // entry does.
    if (parent.mark.line < 0) parent.mark = n.mark;
    parent.height = std::max(parent.height, n.height + 1);
    parent.count += n.count;
    parent.bytes += n.bytes;
    if (!parent.is_map) {
      Place(anchor, parent.value.items().size());
      parent.value.items().push_back(std::move(n.value));
      return;
    }
    if (!parent.have_key) {
      parent.have_key = true;
      parent.key_is_text = n.value.is_string();
      parent.key_mark = n.mark;
      if (parent.key_is_text) {
        parent.key = n.value.text();
      } else if (!parent.bad_key && parent.bad_key_what.empty()) {
        parent.bad_key_what = n.collection ? fmt::format("a mapping key is {}", n.collection)
                                           : fmt::format("the mapping key {} is not text", n.key_text);
      }
      if (anchor) anchor->own = std::move(n.value);
      return;
    }
    parent.have_key = false;
    // An empty key has no token, so no place of its own: it takes its value's,
    // or its mapping's.
    if (parent.key_mark.line < 0) parent.key_mark = n.mark.line >= 0 ? n.mark : parent.mark;
    if (!parent.bad_key_what.empty()) {
      const Mark& m = parent.key_mark;
      parent.bad_key = (m.line < 0 ? "" : fmt::format("line {}, column {}: ", m.line + 1, m.column + 1)) +
                       parent.bad_key_what + "; JSON object keys must be text";
      parent.bad_key_what.clear();
    }
    if (!parent.key_is_text) {
      if (anchor) anchor->own = std::move(n.value);
      return;
    }
    if (parent.value.contains(parent.key)) {
      throw Abort{
          base::New(whereText(parent.key_mark) + "the mapping key " + text::Quote(parent.key) + " is given twice")};
    }
    parent.bytes += parent.key.size();
    Place(anchor, parent.value.size());
    parent.value.set(parent.key, std::move(n.value));
    parent.key.clear();
  }

  const ReadOptions& options_;
  const std::string_view source_;
  uint64_t max_count_;
  uint64_t total_ = 0;
  uint64_t alias_bytes_ = 0;  // bytes of text the aliases copied
  std::vector<Frame> stack_;
  std::map<std::string, std::shared_ptr<Anchor>> anchors_;
};

struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_unref(d); }
};

// An event, handed back to its parser when done with.
class Event {
 public:
  Event(fy_parser* parser, fy_event* event) : parser_(parser), event_(event) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { fy_parser_event_free(parser_, event_); }
  fy_event* get() const { return event_; }

 private:
  fy_parser* parser_;
  fy_event* event_;
};

// The parser reports through the diagnostics' output, one line at a time
// ("<input>:LINE:COLUMN: error: MESSAGE", then the source line and a caret);
// the first error line is kept for the message.
struct Report {
  std::string first;
  bool lost = false;  // there was no memory to keep it
};

// Called from inside the parser, which an exception must not cross.
void keepFirstError(fy_diag*, void* user, const char* buf, size_t len) {
  auto* report = static_cast<Report*>(user);
  if (!report->first.empty() || report->lost) return;
  try {
    report->first.assign(buf, len);
  } catch (const std::bad_alloc&) {
    report->lost = true;
  }
}

// The parser names a fault of the document by its place ("<input>:3:7:
// error: ..."), or a few without one; a step of its own that failed, which
// is a failure to allocate, it names by the step ("[ERR]:
// fy_token_queue_simple() failed"). That is the run's failure, no fault of
// the document, and goes up as such.
base::Error parserError(const Report& failure) {
  constexpr std::string_view kError = ": error: ";
  const std::string& report = failure.first;
  if (failure.lost || report.find("() failed") != std::string::npos) throw std::bad_alloc();
  const size_t at = report.find(kError);
  if (at == std::string::npos) return base::New("yaml: invalid YAML");
  std::string_view msg = std::string_view(report).substr(at + kError.size());
  msg = msg.substr(0, msg.find('\n'));
  // Backwards from the message: the column, then the line, each after a ':'.
  std::string_view head = std::string_view(report).substr(0, at);
  int numbers[2] = {0, 0};
  for (int& n : numbers) {
    const size_t colon = head.rfind(':');
    if (colon == std::string_view::npos) return base::New("yaml: " + std::string(msg));
    auto [p, ec] = std::from_chars(head.data() + colon + 1, head.data() + head.size(), n);
    if (ec != std::errc() || p != head.data() + head.size()) return base::New("yaml: " + std::string(msg));
    head = head.substr(0, colon);
  }
  return base::New(whereText(Mark{numbers[1] - 1, numbers[0] - 1}) + std::string(msg));
}

base::Error secondDocument(const Mark& mark) {
  return base::New(whereText(mark) +
                   "a second document starts here; only one may be given, so put each document in a file of its own");
}

// The parser's diagnostics, kept in `report`, never printed: the caller
// words the error.
std::unique_ptr<fy_diag, DiagDeleter> keptDiagnostics(Report* report) {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = keepFirstError;
  diag_cfg.user = report;
  diag_cfg.level = FYET_ERROR;
  diag_cfg.colorize = false;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diag_cfg));
  if (!diag) throw std::bad_alloc();
  return diag;
}

}  // namespace

base::Result<json::Value> Read(std::string_view text, const ReadOptions& options) {
  std::vector<Bom> boms;
  base::Error malformed;
  RETURN_IF_ERROR(checkCharacters(text, &boms, &malformed));
  RETURN_IF_ERROR(checkFlowNesting(text, options));

  Report report;
  std::unique_ptr<fy_diag, DiagDeleter> diag = keptDiagnostics(&report);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag.get();
  // The parser reads the text with the empty entries it would refuse
  // written as nulls; offsets are turned back into the text's own, and
  // lines and columns stay as they were but after a null on its line.
  const EmptyEntries mended(text, cfg);
  const std::string_view source = mended.empty() ? text : std::string_view(mended.text());
  report = Report{};
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), source.data(), source.size()) != 0) {
    throw std::bad_alloc();
  }

  Builder builder(options, source);
  // Where the document ends, and its quoted scalars, for the
  // byte-order marks.
  size_t parsed_end = 0;
  std::vector<Span> quoted;
  auto at = [&](const fy_mark* m) {
    if (m == nullptr) return size_t{0};
    return mended.empty() ? m->input_pos : mended.Original(m->input_pos);
  };
  auto end_of = [&](fy_event* e) { return at(fy_event_end_mark(e)); };
  try {
    // The stream is read to its end: a second document is refused, since a
    // reader of the first alone would act on part of the file and report
    // success. What follows a document's end is a next document's start (a
    // "---", which a bare document after "..." goes without), or the
    // stream's end; comments and "..." alone start nothing.
    bool ended = false;
    for (bool done = false; !done;) {
      fy_event* raw = fy_parser_parse(parser.get());
      if (raw == nullptr) {
        if (fy_parser_get_stream_error(parser.get())) return parserError(report);
        break;
      }
      Event event(parser.get(), raw);
      if (ended) {
        if (raw->type == FYET_STREAM_END) break;
        // A bare document's start has no place of its own: its first node's
        // is the one to name.
        if (raw->type == FYET_DOCUMENT_START && raw->document_start.implicit) continue;
        // A fault of the bytes is named first, wherever it stands.
        if (malformed) return malformed;
        return secondDocument(markOf(fy_event_start_mark(raw)));
      }
      switch (raw->type) {
        case FYET_SCALAR:
          builder.Scalar(raw);
          if (!boms.empty()) {
            const enum fy_scalar_style style = fy_token_scalar_style(raw->scalar.value);
            if (style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) {
              const fy_mark* start = fy_event_start_mark(raw);
              if (start != nullptr) quoted.push_back(Span{at(start), end_of(raw)});
            }
          }
          parsed_end = end_of(raw);
          break;
        case FYET_ALIAS:
          builder.Alias(raw);
          parsed_end = end_of(raw);
          break;
        case FYET_SEQUENCE_START:
          builder.Open(raw, false);
          break;
        case FYET_MAPPING_START:
          builder.Open(raw, true);
          break;
        case FYET_SEQUENCE_END:
        case FYET_MAPPING_END:
          builder.Close();
          parsed_end = end_of(raw);
          break;
        case FYET_DOCUMENT_END:
          ended = true;
          // An implicit end has no text of its own: the document ends with
          // its last node, and a mark before a next "---" is that one's.
          if (!raw->document_end.implicit) parsed_end = end_of(raw);
          break;
        case FYET_STREAM_END:
          done = true;
          break;
        default:
          break;
      }
    }
  } catch (const Abort& a) {
    return a.err;
  }
  if (malformed) return malformed;
  RETURN_IF_ERROR(checkByteOrderMarks(boms, quoted, parsed_end));
  if (builder.top_bad_key) return base::Error(std::make_shared<NonTextKeyError>(true, *builder.top_bad_key));
  if (builder.nested_bad_key) return base::Error(std::make_shared<NonTextKeyError>(false, *builder.nested_bad_key));
  if (!builder.root) return json::Value();
  return std::move(*builder.root);
}

}  // namespace yaml
