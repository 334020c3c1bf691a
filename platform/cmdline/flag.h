// Flags of one command: typed values with a default, a help text and a
// "was it given" mark. A flag either owns its value or writes into a variable
// of the caller (the *Var forms), which must outlive the command tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"

namespace cmdline {

class Command;

// What a value completion answers: candidate lines ("value" or
// "value\tdescription") and a directive for the shell (a sum of the
// kDirective* bits below).
struct Completions {
  std::vector<std::string> candidates;
  int directive = 0;
};

// Directive bits of the completion protocol.
inline constexpr int kDirectiveDefault = 0;     // the shell may fall back to file names
inline constexpr int kDirectiveError = 1;       // offer nothing at all
inline constexpr int kDirectiveNoSpace = 2;     // no blank after the completed word
inline constexpr int kDirectiveNoFileComp = 4;  // never fall back to file names

// (command, positional arguments so far, the text being completed).
using CompletionFunc = std::function<Completions(Command&, const std::vector<std::string>&, const std::string&)>;

enum class FlagKind {
  kText,      // --name value
  kSwitch,    // --name, --name=false
  kInt64,     // --name 12
  kInt32,     // --name 12, range checked
  kTextList,  // repeatable: every use adds one element, commas never split
  kFloat64,   // --name 0.3
};

class Flag {
 public:
  using Storage = std::variant<std::string, bool, int64_t, int32_t, std::vector<std::string>, double>;
  using Target = std::variant<std::string*, bool*, int64_t*, int32_t*, std::vector<std::string>*, double*>;

  Flag(std::string name, FlagKind kind, std::string usage, Storage def, Target target);
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  // ---- declaration (each returns the flag, so calls chain) ----
  Flag& Short(char c);
  Flag& Hide();
  Flag& Require();
  Flag& Complete(CompletionFunc fn);
  // Replaces the help text, for a command that shares a flag declared for
  // another and means something else by it.
  Flag& SetUsage(std::string usage);
  // The usage line then shows no "(default ...)", for a default that the
  // command does not apply as it stands.
  Flag& HideDefault();

  // ---- reading ----
  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  bool Hidden() const { return hidden_; }
  bool Required() const { return required_; }
  bool DefaultHidden() const { return default_hidden_; }
  // Whether the command line gave this flag (even with its default value).
  bool Changed() const { return changed_; }
  // Whether the flag needs a value word (everything but a switch).
  bool TakesValue() const { return kind_ != FlagKind::kSwitch; }
  const CompletionFunc& Completion() const { return completion_; }

  const std::string& GetString() const;
  bool GetBool() const;
  int64_t GetInt64() const;
  int32_t GetInt32() const;
  const std::vector<std::string>& GetList() const;
  double GetFloat64() const;

  // The value as text: a text as it is, a switch "true"/"false", a number in
  // decimal (a float in its shortest round-trip form), a list "[a,b]".
  std::string ValueText() const;
  // The default as text, in the same form.
  std::string DefaultText() const;
  // Whether the default is the kind's zero (empty text, false, 0, empty list).
  bool DefaultIsZero() const;

  // Sets the value as the command line would and marks the flag given. On a
  // malformed value the flag keeps its old value and the error says why
  // ("parsing \"x\": invalid syntax").
  base::Error Set(std::string_view text);

 private:
  std::string name_;
  char shorthand_ = 0;
  FlagKind kind_;
  std::string usage_;
  bool hidden_ = false;
  bool required_ = false;
  bool default_hidden_ = false;
  bool changed_ = false;
  Storage default_;
  Storage own_;  // the value when no caller variable was given
  Target target_;
  CompletionFunc completion_;
};

// The flags one command declares in one role (local or persistent), in the
// order they were added.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& String(std::string name, std::string def, std::string usage);
  Flag& StringVar(std::string* target, std::string name, std::string def, std::string usage);
  Flag& Bool(std::string name, bool def, std::string usage);
  Flag& BoolVar(bool* target, std::string name, bool def, std::string usage);
  Flag& Int64(std::string name, int64_t def, std::string usage);
  Flag& Int64Var(int64_t* target, std::string name, int64_t def, std::string usage);
  Flag& Int32(std::string name, int32_t def, std::string usage);
  Flag& Int32Var(int32_t* target, std::string name, int32_t def, std::string usage);
  Flag& Float64(std::string name, double def, std::string usage);
  Flag& Float64Var(double* target, std::string name, double def, std::string usage);
  Flag& StringList(std::string name, std::vector<std::string> def, std::string usage);
  Flag& StringListVar(std::vector<std::string>* target, std::string name, std::vector<std::string> def,
                      std::string usage);

  Flag* Lookup(std::string_view name) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  friend class Command;
  Flag& Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
  Command* owner_ = nullptr;  // for the duplicate-name check across both sets
};

// The usage lines of the flags, hidden ones left out, sorted by name:
// "  -o, --output string   Output format..." with the help texts aligned;
// a default that is not the kind's zero follows the help unless hidden.
std::string FlagUsages(const std::vector<const Flag*>& flags);

}  // namespace cmdline
