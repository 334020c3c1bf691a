/*
 * Holds typed command-line flags: their defaults, the parsing of text into them and the help lines
 * that describe them. A Flag reads and writes its value through target_, which points at the
 * caller's variable or at the flag's own storage, while default_ stays apart and unchanged for the
 * help text. The typed FlagSet methods each build a Flag whose kind, default and target agree in
 * type, and hand it to Add, which refuses duplicate names and takes ownership. Set later chooses
 * the parser by kind, and FlagUsages lays out the visible flags in two columns.
 */
#include "platform/cmdline/flag.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/cmdline/cmdline.h"
#include "platform/cmdline/parse.h"
#include "platform/text/text.h"

namespace cmdline {

namespace {

base::Error syntaxError(std::string_view text) { return base::Errorf("parsing {}: invalid syntax", text::Quote(text)); }

base::Error outOfRange(std::string_view text) {
  return base::Errorf("parsing {}: value out of range", text::Quote(text));
}

// Decimal only, with an optional sign: "010" is ten, not eight.
base::Result<int64_t> parseInt(std::string_view s, int64_t lo, int64_t hi) {
  // std::from_chars takes a "-" but no "+": drop one "+" first.
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A "-" counts as a sign only if no "+" was dropped. For "+-5" the sizes differ (2 against 3),
  // start stays 0, and the loop below refuses the "-" as a non-digit.
  size_t start = (!digits.empty() && digits.front() == '-' && digits.size() == s.size()) ? 1 : 0;
  // Catches text without a digit: "", "+" and "-".
  if (digits.size() == start) return syntaxError(s);
  for (size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return syntaxError(s);
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Two limits meet here: from_chars reports what does not fit int64_t, and lo and hi narrow that
  // further. "3000000000" parses well but is above the int32_t maximum of 2147483647, so an int32
  // flag refuses it.
  if (ec == std::errc::result_out_of_range || v < lo || v > hi) return outOfRange(s);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return syntaxError(s);
  return v;
}

// Gives "[a,b]", or "[]" for an empty list. Items are not quoted, so an item that holds a comma
// looks like two; the text is for display, not for reading back.
std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += v[i];
  }
  out += ']';
  return out;
}

// The shortest text that reads back as the same double.
std::string floatText(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // Reached only if the buffer were too small; to_string prints six decimals, so 0.1 would then
  // show as 0.100000.
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, end);
}

// Decimal or exponent form with an optional sign ("+" too); the whole text
// must be the number.
base::Result<double> parseFloat(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return syntaxError(s);
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return outOfRange(s);
  // The end check refuses text with something after the number, such as "1.5x", which from_chars
  // alone would accept up to the "x".
  if (ec != std::errc() || end != digits.data() + digits.size()) return syntaxError(s);
  return v;
}

std::string storageText(const Flag::Storage& s) {
  struct Visitor {
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(const std::vector<std::string>& v) const { return listText(v); }
    std::string operator()(double v) const { return floatText(v); }
  };
  return std::visit(Visitor{}, s);
}

// The type asked for must be exactly the one the target points at. Reading an int32 flag through
// GetInt64 ends the process with a message, since no conversion between kinds is made.
template <typename T>
T* targetAs(const Flag::Target& t) {
  auto* p = std::get_if<T*>(&t);
  if (p == nullptr) {
    std::fprintf(stderr, "cmdline: flag read as the wrong kind\n");
    std::abort();
  }
  return *p;
}

// The pointer aims at the alternative the storage holds now, so it stays good only while the
// storage keeps its place and its type.
Flag::Target targetInto(Flag::Storage& s) {
  return std::visit([](auto& v) -> Flag::Target { return &v; }, s);
}

// The type word of a usage line; a switch has none.
std::string typeWord(FlagKind k) {
  switch (k) {
    case FlagKind::kText:
      return "string";
    case FlagKind::kSwitch:
      return "";
    case FlagKind::kInt64:
      return "int";
    case FlagKind::kInt32:
      return "int32";
    case FlagKind::kTextList:
      return "stringArray";
    case FlagKind::kFloat64:
      return "float";
  }
  return "";
}

}  // namespace

// Only these spellings count: "tRUE", "yes" and the empty string are syntax errors. Set uses this
// for switches.
base::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return syntaxError(s);
}

// ---- Flag -------------------------------------------------------------------

Flag::Flag(std::string name, FlagKind kind, std::string usage, Storage def, Target target)
    : name_(std::move(name)),
      kind_(kind),
      usage_(std::move(usage)),
      default_(def),
      own_(std::move(def)),
      target_(target) {
  // A flag without a caller variable writes into its own storage.
  bool has_target = std::visit([](auto* p) { return p != nullptr; }, target_);
  // After this step target_ is not null in either case, which is why the getters, Set and
  // ValueText use it without a check.
  if (!has_target) {
    // target_ now points into this same object, so a copied or moved Flag would still aim at the
    // old one. FlagSet keeps each Flag behind a unique_ptr, so its address holds.
    target_ = targetInto(own_);
  } else {
    // The caller's variable starts at the default, as if never given.
    std::visit(
        [this](auto* p) {
          using V = std::remove_pointer_t<decltype(p)>;
          *p = std::get<V>(default_);
        },
        target_);
  }
}

// Like the setters below, returns the flag itself, so a declaration can chain them:
// Bool(...).Short('v').Hide(). A zero character counts as no shorthand in the usage lines and in
// completion.
Flag& Flag::Short(char c) {
  shorthand_ = c;
  return *this;
}

Flag& Flag::Hide() {
  hidden_ = true;
  return *this;
}

Flag& Flag::Require() {
  required_ = true;
  return *this;
}

// CompleteWords calls this function with the command, the positional words so far and the part of
// the value already typed. Without one, it answers with kDirectiveDefault and no candidates.
Flag& Flag::Complete(CompletionFunc fn) {
  completion_ = std::move(fn);
  return *this;
}

Flag& Flag::SetUsage(std::string usage) {
  usage_ = std::move(usage);
  return *this;
}

// Affects only the "(default ...)" note in FlagUsages; the default itself still applies.
Flag& Flag::HideDefault() {
  default_hidden_ = true;
  return *this;
}

// Reads the live value through target_, so a change the caller makes to its own variable shows
// here too. The string and list getters return references, whose contents a later Set changes.
const std::string& Flag::GetString() const { return *targetAs<std::string>(target_); }
bool Flag::GetBool() const { return *targetAs<bool>(target_); }
int64_t Flag::GetInt64() const { return *targetAs<int64_t>(target_); }
double Flag::GetFloat64() const { return *targetAs<double>(target_); }
int32_t Flag::GetInt32() const { return *targetAs<int32_t>(target_); }
const std::vector<std::string>& Flag::GetList() const { return *targetAs<std::vector<std::string>>(target_); }

// Copies the current value into a Storage, so that values and defaults share one formatter.
std::string Flag::ValueText() const {
  return std::visit([](auto* p) { return storageText(Storage(*p)); }, target_);
}

std::string Flag::DefaultText() const { return storageText(default_); }

// Tells FlagUsages when a default is not worth printing: empty text, false, zero or an empty list.
bool Flag::DefaultIsZero() const {
  struct Visitor {
    bool operator()(const std::string& v) const { return v.empty(); }
    bool operator()(bool v) const { return !v; }
    bool operator()(int64_t v) const { return v == 0; }
    bool operator()(int32_t v) const { return v == 0; }
    bool operator()(const std::vector<std::string>& v) const { return v.empty(); }
    bool operator()(double v) const { return v == 0; }
  };
  return std::visit(Visitor{}, default_);
}

// Parses before it writes: when the text is refused, the value and changed_ stay as they were. A
// null error means success.
base::Error Flag::Set(std::string_view text) {
  switch (kind_) {
    case FlagKind::kText:
      *targetAs<std::string>(target_) = std::string(text);
      break;
    case FlagKind::kSwitch: {
      auto v = ParseBool(text);
      if (!v.ok()) return v.error();
      *targetAs<bool>(target_) = *v;
      break;
    }
    case FlagKind::kInt64: {
      auto v = parseInt(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      if (!v.ok()) return v.error();
      *targetAs<int64_t>(target_) = *v;
      break;
    }
    case FlagKind::kInt32: {
      // With these bounds the cast below cannot lose digits.
      auto v = parseInt(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      if (!v.ok()) return v.error();
      *targetAs<int32_t>(target_) = static_cast<int32_t>(*v);
      break;
    }
    case FlagKind::kFloat64: {
      auto v = parseFloat(text);
      if (!v.ok()) return v.error();
      *targetAs<double>(target_) = *v;
      break;
    }
    case FlagKind::kTextList: {
      auto* list = targetAs<std::vector<std::string>>(target_);
      // The first use replaces the default; later uses add to it.
      if (!changed_) list->clear();
      // The text becomes one item, commas included. With the default [a], setting "b" and then
      // "c,d" gives two items, "b" and "c,d".
      list->emplace_back(text);
      break;
    }
  }
  // Must come after the switch: set earlier, it would keep a list's first use from clearing the
  // default.
  changed_ = true;
  return nullptr;
}

// ---- FlagSet ----------------------------------------------------------------

Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  // A name must be new both to this set and, where there is an owner, to the flags the owner
  // reports as its own. A clash is a mistake in the program rather than in the user's input, so it
  // aborts instead of returning an error.
  if (Lookup(f->Name()) != nullptr || (owner_ != nullptr && owner_->OwnsFlagNamed(f->Name()))) {
    std::fprintf(stderr, "cmdline: flag --%s declared twice on one command\n", f->Name().c_str());
    std::abort();
  }
  flags_.push_back(std::move(f));
  // The reference stays valid as more flags are added, because flags_ moves the pointers and not
  // the flags.
  return *flags_.back();
}

// The forms without a target pass null, which makes the flag keep its value in its own storage.
Flag& FlagSet::String(std::string name, std::string def, std::string usage) {
  return StringVar(nullptr, std::move(name), std::move(def), std::move(usage));
}
// The variable must outlive the flag, which writes through the pointer on each Set. It is also
// overwritten with def right here, so a value stored in it earlier is lost.
Flag& FlagSet::StringVar(std::string* target, std::string name, std::string def, std::string usage) {
  return Add(std::make_unique<Flag>(std::move(name), FlagKind::kText, std::move(usage), std::move(def), target));
}
Flag& FlagSet::Bool(std::string name, bool def, std::string usage) {
  return BoolVar(nullptr, std::move(name), def, std::move(usage));
}
Flag& FlagSet::BoolVar(bool* target, std::string name, bool def, std::string usage) {
  return Add(std::make_unique<Flag>(std::move(name), FlagKind::kSwitch, std::move(usage), def, target));
}
Flag& FlagSet::Float64(std::string name, double def, std::string usage) {
  return Float64Var(nullptr, std::move(name), def, std::move(usage));
}
Flag& FlagSet::Float64Var(double* target, std::string name, double def, std::string usage) {
  return Add(std::make_unique<Flag>(std::move(name), FlagKind::kFloat64, std::move(usage), def, target));
}

Flag& FlagSet::Int64(std::string name, int64_t def, std::string usage) {
  return Int64Var(nullptr, std::move(name), def, std::move(usage));
}
Flag& FlagSet::Int64Var(int64_t* target, std::string name, int64_t def, std::string usage) {
  return Add(std::make_unique<Flag>(std::move(name), FlagKind::kInt64, std::move(usage), def, target));
}
Flag& FlagSet::Int32(std::string name, int32_t def, std::string usage) {
  return Int32Var(nullptr, std::move(name), def, std::move(usage));
}
Flag& FlagSet::Int32Var(int32_t* target, std::string name, int32_t def, std::string usage) {
  return Add(std::make_unique<Flag>(std::move(name), FlagKind::kInt32, std::move(usage), def, target));
}
Flag& FlagSet::StringList(std::string name, std::vector<std::string> def, std::string usage) {
  return StringListVar(nullptr, std::move(name), std::move(def), std::move(usage));
}
Flag& FlagSet::StringListVar(std::vector<std::string>* target, std::string name, std::vector<std::string> def,
                             std::string usage) {
  return Add(std::make_unique<Flag>(std::move(name), FlagKind::kTextList, std::move(usage), std::move(def), target));
}

// Compares whole names without the leading dashes. The set keeps ownership of the result; null
// means no such flag.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

// ---- usage lines ------------------------------------------------------------

std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<const Flag*> shown;
  for (const Flag* f : flags) {
    if (!f->Hidden()) shown.push_back(f);
  }
  // Sorting pointers by name makes the help independent of the order of declaration.
  std::sort(shown.begin(), shown.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });

  std::vector<std::pair<std::string, std::string>> lines;  // (names column, help column)
  lines.reserve(shown.size());
  size_t width = 0, room = 0;
  for (const Flag* f : shown) {
    // Both forms start the "--" at column 6, so long names line up whether or not there is a
    // shorthand.
    std::string left =
        f->Shorthand() ? std::string("  -") + f->Shorthand() + ", --" + f->Name() : "      --" + f->Name();
    std::string type = typeWord(f->Kind());
    if (!type.empty()) left += " " + type;
    // The help column depends on the widest left part, so all lines are collected before the first
    // is written.
    width = std::max(width, left.size());
    std::string help = f->Usage();
    if (!f->DefaultHidden() && !f->DefaultIsZero()) {
      help += " (default ";
      // Text defaults are quoted, which makes spaces at their ends visible; other kinds print
      // bare.
      help += f->Kind() == FlagKind::kText ? text::Quote(f->DefaultText()) : f->DefaultText();
      help += ")";
    }
    // Only an estimate for reserve, where the 8 covers the three-space gap and the line break. The
    // indent of continued help lines is not counted, and falling short costs just a reallocation.
    room += left.size() + help.size() + 8;
    lines.emplace_back(std::move(left), std::move(help));
  }

  std::string out;
  out.reserve(room + lines.size() * width);
  // Example: "  -o, --output string" is 21 characters; if it is the widest, help starts at column
  // 24 and continued lines get 24 spaces.
  const std::string continuation = std::string("\n").append(width + 3, ' ');
  for (const auto& [left, help] : lines) {
    out += left;
    out.append(width - left.size() + 3, ' ');
    // A help text of several lines keeps its later lines in the help column.
    for (char c : help) {
      if (c == '\n') {
        out += continuation;
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace cmdline
