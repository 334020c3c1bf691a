// YAML reading: yaml-cpp's event parser feeds our own builder, so that the
// nesting limit stops the parser's recursion before it runs deep (an event
// for a collection arrives before the parser descends into it), and no
// yaml-cpp node tree is built only to be copied.
#include "platform/yaml/read.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <streambuf>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/text/text.h"

namespace yaml {
namespace {

// ---- scalar typing ----------------------------------------------------------

bool IsDigits(std::string_view s, int base) {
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
std::string_view StripLeadingZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?, rewritten
// as a JSON literal: no "+", a "0" before a bare fraction, no lone ".", no
// leading zeros. The digits themselves are kept, so no precision is lost.
std::optional<std::string> FloatLiteral(std::string_view s) {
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
    if (!IsDigits(s.substr(i), 10)) return std::nullopt;
    exp_part = s.substr(exp_start);
    i = s.size();
  }
  if (i != s.size()) return std::nullopt;
  if (!has_dot && exp_part.empty()) return std::nullopt;  // an integer, not ours
  out += int_part.empty() ? std::string_view("0") : StripLeadingZeros(int_part);
  if (!frac_part.empty()) {
    out += '.';
    out += frac_part;
  }
  out += exp_part;
  return out;
}

std::optional<uint64_t> ParseUnsigned(std::string_view digits, int base) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The typed value of a plain scalar.
json::Value Resolve(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return json::Value();
  if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);

  // Decimal integers of any length keep their digits; hexadecimal and octal
  // ones are written in decimal, and one beyond 64 bits stays text.
  std::string_view v = s;
  std::string_view unsigned_part = v;
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    unsigned_part = v.substr(1);
  }
  if (IsDigits(unsigned_part, 10)) {
    std::string lit = negative ? "-" : "";
    lit += StripLeadingZeros(unsigned_part);
    return json::Value::NumberLiteral(std::move(lit), true);
  }
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o')) {
    int base = v[1] == 'x' ? 16 : 8;
    if (IsDigits(v.substr(2), base)) {
      if (auto n = ParseUnsigned(v.substr(2), base)) {
        return json::Value::NumberLiteral(std::to_string(*n), true);
      }
      return json::Value(s);
    }
  }

  if (auto lit = FloatLiteral(v)) return json::Value::NumberLiteral(std::move(*lit), false);
  std::string_view special = v;
  std::string sign;
  if (!special.empty() && (special[0] == '+' || special[0] == '-')) {
    if (special[0] == '-') sign = "-";
    special = special.substr(1);
  }
  if (special == ".inf" || special == ".Inf" || special == ".INF") {
    return json::Value::NumberLiteral(sign + ".inf", false);
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return json::Value::NumberLiteral(".nan", false);
  return json::Value(s);
}

// yaml-cpp refuses documents whose nodes nest 500 deep (a scalar inside the
// innermost collection counts as a level).
constexpr int kParserMaxDepth = 499;

// ---- building ---------------------------------------------------------------

std::string Where(const YAML::Mark& mark) {
  if (mark.is_null()) return "yaml: ";
  return fmt::format("yaml: line {}, column {}: ", mark.line + 1, mark.column + 1);
}

// Thrown from the event handler to stop the parser; never leaves this file.
struct Abort {
  base::Error err;
};

// A finished node on its way to its parent.
struct Node {
  json::Value value;
  int height = 0;      // nesting levels of collections inside it, itself included
  uint64_t count = 1;  // values in it, itself included
  YAML::Mark mark;
  std::string key_text;     // a scalar's source text, for messages
  const char* collection = nullptr;  // "a mapping" or "a sequence"
};

struct Frame {
  json::Value value;
  bool is_map = false;
  YAML::anchor_t anchor = 0;
  YAML::Mark mark;
  int height = 1;
  uint64_t count = 1;
  // Mappings: the key waiting for its value.
  bool have_key = false;
  bool key_is_text = false;
  std::string key;
  YAML::Mark key_mark;
  std::unordered_set<std::string> keys;
  std::optional<std::string> bad_key;  // message for the first key that is not text
};

class Builder : public YAML::EventHandler {
 public:
  Builder(const ReadOptions& options, size_t input_size)
      : options_(options), max_count_(100000 + static_cast<uint64_t>(input_size)) {}

  std::optional<json::Value> root;
  // The first key that is not text, in the top-level mapping or below it.
  std::optional<std::string> top_bad_key;
  std::optional<std::string> nested_bad_key;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_anchor_name_ = name; }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    NameAnchor(anchor);
    Count(1, mark);
    Finish(Node{json::Value(), 0, 1, mark, "null"}, anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    NameAnchor(anchor);
    // "!" is a quoted or block scalar; !!str asks for text and !!null for
    // null. Other tags carry no meaning here: the plain typing applies.
    json::Value v;
    if (tag == "!" || tag == "tag:yaml.org,2002:str") {
      v = json::Value(value);
    } else if (tag == "tag:yaml.org,2002:null") {
      v = json::Value();
    } else {
      v = Resolve(value);
    }
    Count(1, mark);
    Finish(Node{std::move(v), 0, 1, mark, value}, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      std::string name = anchor_names_.count(anchor) ? anchor_names_[anchor] : "";
      throw Abort{base::New(Where(mark) + "the alias *" + name + " stands inside the node it refers to")};
    }
    const Node& n = it->second;
    if (static_cast<int>(stack_.size()) + n.height > options_.max_depth) TooDeep(mark);
    Count(n.count, mark);
    Node copy = n;
    copy.mark = mark;
    Finish(std::move(copy), 0);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor, false);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor, true);
  }
  void OnMapEnd() override { Close(); }

 private:
  void NameAnchor(YAML::anchor_t anchor) {
    if (anchor != 0 && !pending_anchor_name_.empty()) anchor_names_[anchor] = pending_anchor_name_;
    pending_anchor_name_.clear();
  }

  [[noreturn]] void TooDeep(const YAML::Mark& mark) {
    throw Abort{base::New(Where(mark) + fmt::format("nesting deeper than {} levels", options_.max_depth))};
  }

  // Aliases can make a small document expand to any size; no document
  // without them holds more values than bytes.
  void Count(uint64_t n, const YAML::Mark& mark) {
    total_ += n;
    if (total_ > max_count_) {
      throw Abort{base::New(Where(mark) + fmt::format("the aliases expand to more than {} values", max_count_))};
    }
  }

  void Open(const YAML::Mark& mark, YAML::anchor_t anchor, bool is_map) {
    NameAnchor(anchor);
    if (static_cast<int>(stack_.size()) >= options_.max_depth) TooDeep(mark);
    Count(1, mark);
    Frame f;
    f.value = is_map ? json::Value::MakeObject() : json::Value::MakeArray();
    f.is_map = is_map;
    f.anchor = anchor;
    f.mark = mark;
    stack_.push_back(std::move(f));
  }

  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.bad_key) {
      if (stack_.empty()) {
        top_bad_key = f.bad_key;
      } else if (!nested_bad_key) {
        nested_bad_key = f.bad_key;
      }
    }
    Node n{std::move(f.value), f.height, f.count, f.mark, ""};
    n.collection = f.is_map ? "a mapping" : "a sequence";
    Finish(std::move(n), f.anchor);
  }

  void Finish(Node n, YAML::anchor_t anchor) {
    if (anchor != 0) anchors_[anchor] = n;
    if (stack_.empty()) {
      root = std::move(n.value);
      return;
    }
    Frame& parent = stack_.back();
    parent.height = std::max(parent.height, n.height + 1);
    parent.count += n.count;
    if (!parent.is_map) {
      parent.value.items().push_back(std::move(n.value));
      return;
    }
    if (!parent.have_key) {
      parent.have_key = true;
      parent.key_is_text = n.value.is_string();
      parent.key_mark = n.mark;
      if (parent.key_is_text) {
        parent.key = n.value.text();
      } else if (!parent.bad_key) {
        std::string what = n.collection ? fmt::format("a mapping key is {}", n.collection)
                                        : fmt::format("the mapping key {} is not text", n.key_text);
        parent.bad_key = fmt::format("line {}, column {}: {}; JSON object keys must be text",
                                     n.mark.line + 1, n.mark.column + 1, what);
      }
      return;
    }
    parent.have_key = false;
    if (!parent.key_is_text) return;
    if (!parent.keys.insert(parent.key).second) {
      throw Abort{base::New(Where(parent.key_mark) + "the mapping key " + text::Quote(parent.key) +
                            " is given twice")};
    }
    parent.value.members().push_back(json::Member{std::move(parent.key), std::move(n.value)});
    parent.key.clear();
  }

  const ReadOptions& options_;
  uint64_t max_count_;
  uint64_t total_ = 0;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Node> anchors_;
  std::map<YAML::anchor_t, std::string> anchor_names_;
  std::string pending_anchor_name_;
};

// An istream over bytes that are not ours to copy.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

}  // namespace

base::Result<json::Value> Read(std::string_view text, const ReadOptions& options) {
  ViewBuf buf(text);
  std::istream in(&buf);
  Builder builder(options, text.size());
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
  } catch (const Abort& a) {
    return a.err;
  } catch (const YAML::DeepRecursion& e) {
    // yaml-cpp's own guard, which stops below our limit.
    return base::New(Where(e.mark) + fmt::format("nesting too deep: the YAML reader takes at most {} levels",
                                                  kParserMaxDepth));
  } catch (const YAML::Exception& e) {
    return base::New(Where(e.mark) + e.msg);
  } catch (const std::exception& e) {
    return base::New(std::string("yaml: ") + e.what());
  }
  if (builder.top_bad_key) return base::Error(std::make_shared<NonTextKeyError>(true, *builder.top_bad_key));
  if (builder.nested_bad_key) return base::Error(std::make_shared<NonTextKeyError>(false, *builder.nested_bad_key));
  if (!builder.root) return json::Value();
  return std::move(*builder.root);
}

}  // namespace yaml
