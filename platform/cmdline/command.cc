#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/cmdline/builtin.h"
#include "platform/cmdline/cmdline.h"
#include "platform/text/text.h"

namespace cmdline {

namespace {

// During the search for the command, whether the word after `s` is the value
// of the flag `s`. A flag the command does not know is taken to need one.
bool takesNextWord(const Command& c, const std::string& s) {
  // "--output=json" and "-o=json" carry their value inside the word, so the next word stands for
  // itself.
  if (s.find('=') != std::string::npos) return false;
  if (text::HasPrefix(s, "--")) {
    Flag* f = c.LookupFlag(std::string_view(s).substr(2));
    return f == nullptr || f->TakesValue();
  }
  // Just a shorthand that stands alone, like "-o", can claim the next word here; "-ojson" already
  // holds its value.
  if (s.size() == 2 && s[0] == '-') {
    for (Flag* f : c.MergedFlags()) {
      if (f->Shorthand() == s[1]) return f->TakesValue();
    }
    return true;
  }
  return false;
}

// The words that may name commands: everything that is not a flag or a
// flag's value, up to "--".
std::vector<std::string> stripFlags(const std::vector<std::string>& args, const Command& c) {
  // With --output taking a value, {"--output", "json", "config", "set"} gives {"config", "set"}.
  // The result depends on `c`, because a flag known to one command may be unknown to another.
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (text::HasPrefix(s, "-")) {
      if (takesNextWord(c, s)) ++i;
      // A lone "-" is passed over here as well: it names no command, though ParseFlags later keeps
      // it as a positional word.
      continue;
    }
    if (!s.empty()) words.push_back(s);
  }
  return words;
}

// `args` without the word `x` where it stands as a command word.
std::vector<std::string> argsMinusFirst(const std::vector<std::string>& args, const std::string& x, const Command& c) {
  // The skipping must match stripFlags step for step, or the wrong word is removed. For
  // {"--profile", "config", "config", "set"} and x = "config", the first "config" is the flag's
  // value and stays; the second goes, leaving {"--profile", "config", "set"}.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (text::HasPrefix(s, "-")) {
      if (takesNextWord(c, s)) ++i;
      continue;
    }
    if (s == x) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(i));
      out.insert(out.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

std::string joinQuoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += text::Quote(names[i]);
  }
  return out;
}

// Help, the version and the completion lines are the parser's own output: a
// write that failed (a full disk, a closed pipe) fails the run as a command's
// own output does, instead of an empty success.
base::Error flushed(std::ostream& out) {
  // Flushed before the test, because buffered text may fail to be written only now. A failure from
  // an earlier write still shows in the stream's state.
  out.flush();
  if (!out) return base::New("write error: the output stream failed");
  return nullptr;
}

std::string joinSpaced(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ' ';
    out += names[i];
  }
  return out;
}

}  // namespace

// ---- tree -------------------------------------------------------------------

Command::Command(std::string use, std::string short_desc) : Use(std::move(use)), Short(std::move(short_desc)) {
  // Both sets point back at this command, so it must keep its address; that is why it cannot be
  // copied and the tree holds it by pointer.
  local_.owner_ = this;
  persistent_.owner_ = this;
}

Command::~Command() = default;

Command* Command::AddCommand(std::unique_ptr<Command> sub) {
  // `sub` must not be null. Names are not checked for duplicates: FindSubcommand takes the first
  // match, so a later command of the same name is not reached by it. The returned pointer survives
  // later additions, since the command itself stays put when the vector grows.
  sub->parent_ = this;
  commands_.push_back(Slot{std::move(sub), nullptr});
  return commands_.back().built.get();
}

void Command::AddLazyCommand(std::string use, std::string short_desc, Builder build) {
  AddStandIn(std::move(use), std::move(short_desc), std::move(build));
}

Command::StandIn& Command::AddStandIn(std::string use, std::string short_desc, Builder build) {
  auto stand_in = std::make_unique<StandIn>(StandIn{std::move(use), std::move(short_desc), std::move(build)});
  commands_.push_back(Slot{nullptr, std::move(stand_in)});
  return *commands_.back().stand_in;
}

Command* Command::BuildAt(size_t index) const {
  Slot& slot = commands_[index];
  if (slot.built) return slot.built.get();
  std::unique_ptr<StandIn> stand_in = std::move(slot.stand_in);
  slot.built = stand_in->build();
  Command* built = slot.built.get();
  // Linked first, because Root, the build hook and the default flags all depend on the parent. The
  // cast is needed since const lookups may build too.
  built->parent_ = const_cast<Command*>(this);
  Command* root = built->Root();
  if (stand_in->builtin) {
    // The parser's own commands stay out of what the program does to its
    // tree, as they did when they were added whole at the run's start.
    built->builtin_ = true;
    for (Slot& c : built->commands_) {
      if (c.built) {
        c.built->builtin_ = true;
      } else {
        c.stand_in->builtin = true;
      }
    }
  } else if (root->build_hook_) {
    root->build_hook_(*built);
  }
  // Once the root has given out its default flags, a command built later has to get them here.
  // This comes after the hook, so a "help" flag or an -h that the hook declares is respected.
  if (root->defaults_added_) built->EnsureDefaultFlags();
  return built;
}

void Command::BuildSubcommands() const {
  for (size_t i = 0; i < commands_.size(); ++i) BuildAt(i);
}

std::vector<Command*> Command::BuiltCommands() const {
  std::vector<Command*> out;
  for (const Slot& c : commands_) {
    if (c.built) out.push_back(c.built.get());
  }
  return out;
}

namespace {

// A use line without a space is a name as a whole, since find then gives npos. The result is a
// view of the argument's text and must not outlive it.
std::string_view nameOf(std::string_view use) { return use.substr(0, use.find(' ')); }

}  // namespace

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out = BuiltCommands();
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return nameOf(a->Use) < nameOf(b->Use); });
  return out;
}

Command::Listed Command::ListingOf(const Slot& slot) const {
  Listed out;
  if (slot.built) {
    const Command& c = *slot.built;
    out = Listed{c.Use, c.Short, c.Hidden, c.IsAvailableCommand(), c.IsAdditionalHelpTopicCommand(), true};
  } else {
    const StandIn& s = *slot.stand_in;
    // A stand-in is only ever declared for a real command, never a topic.
    const bool available = !s.hidden && !(s.builtin && nameOf(s.use) == "help");
    out = Listed{s.use, s.short_desc, s.hidden, available, false, false};
  }
  return out;
}

std::vector<Command::Listed> Command::Listing() const {
  std::vector<Listed> out;
  out.reserve(commands_.size());
  for (const Slot& c : commands_) out.push_back(ListingOf(c));
  std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.Name() < b.Name(); });
  return out;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

std::string Command::Name() const {
  size_t end = Use.find(' ');
  return Use.substr(0, end);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? Use : parent_->CommandPath() + " " + Use;
  if (DisableFlagsInUseLine) return line;
  bool has_flags = false;
  for (Flag* f : MergedFlags()) has_flags = has_flags || !f->Hidden();
  // Inherited flags count too, but hidden ones do not. A use line that places "[flags]" itself
  // keeps it where it is.
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::FindSubcommand(std::string_view word) const {
  for (size_t i = 0; i < commands_.size(); ++i) {
    const Slot& c = commands_[i];
    if (nameOf(c.built ? std::string_view(c.built->Use) : c.stand_in->use) == word) return BuildAt(i);
    if (!c.built) continue;
    for (const auto& a : c.built->Aliases) {
      if (a == word) return BuildAt(i);
    }
  }
  return nullptr;
}

bool Command::IsAvailableCommand() const {
  if (Hidden) return false;
  // The mark matters: a program's own command called "help" is not built-in and is listed like any
  // other.
  if (builtin_ && Name() == "help") return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  for (const Slot& c : commands_) {
    if (ListingOf(c).available) return true;
  }
  return false;
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || Hidden) return false;
  for (const Slot& c : commands_) {
    if (!c.built || !c.built->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

// ---- flags ------------------------------------------------------------------

bool Command::OwnsFlagNamed(std::string_view name) const {
  return local_.Lookup(name) != nullptr || persistent_.Lookup(name) != nullptr;
}

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out;
  for (const auto& f : local_.All()) out.push_back(f.get());
  for (const auto& f : persistent_.All()) out.push_back(f.get());
  return out;
}

std::vector<Flag*> Command::InheritedFlags() const {
  // A command sees a few dozen flags at most, and every flag look-up comes
  // through here: a walk over the names is cheaper than a set of copies.
  std::vector<Flag*> out;
  // Looks at `out` as well, which holds what nearer ancestors gave. If the parent and the root
  // both declare "output", the parent's is taken first and the root's is then dropped.
  auto shadowed = [&](const std::string& name) {
    auto same = [&](const auto& f) { return f->Name() == name; };
    return std::any_of(local_.All().begin(), local_.All().end(), same) ||
           std::any_of(persistent_.All().begin(), persistent_.All().end(), same) ||
           std::any_of(out.begin(), out.end(), same);
  };
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_.All()) {
      if (!shadowed(f->Name())) out.push_back(f.get());
    }
  }
  return out;
}

std::vector<Flag*> Command::MergedFlags() const {
  std::vector<Flag*> out = LocalFlags();
  // Own flags go first, and the look-ups rely on that order: they return the first match.
  for (Flag* f : InheritedFlags()) out.push_back(f);
  return out;
}

Flag* Command::LookupFlag(std::string_view name) const {
  for (Flag* f : MergedFlags()) {
    if (f->Name() == name) return f;
  }
  return nullptr;
}

std::string Command::GetString(std::string_view name) const {
  Flag* f = LookupFlag(name);
  // The kind is tested before the value is read, so a flag of another kind gives an empty text,
  // just as an unknown name does. The three readers below follow the same pattern.
  return f != nullptr && f->Kind() == FlagKind::kText ? f->GetString() : std::string();
}
bool Command::GetBool(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f != nullptr && f->Kind() == FlagKind::kSwitch && f->GetBool();
}
int64_t Command::GetInt64(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f != nullptr && f->Kind() == FlagKind::kInt64 ? f->GetInt64() : 0;
}
int32_t Command::GetInt32(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f != nullptr && f->Kind() == FlagKind::kInt32 ? f->GetInt32() : 0;
}

void Command::VisitSetFlags(const std::function<void(const Flag&)>& fn) const {
  std::vector<Flag*> flags = MergedFlags();
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  for (Flag* f : flags) {
    if (f->Changed()) fn(*f);
  }
}

base::Error Command::RegisterFlagCompletion(std::string_view name, CompletionFunc fn) {
  // Own flags only: for an inherited flag the call must be made on the ancestor that declares it,
  // otherwise it returns the error below.
  Flag* f = local_.Lookup(name);
  if (f == nullptr) f = persistent_.Lookup(name);
  if (f == nullptr) return base::Errorf("flag {} does not exist", std::string(name));
  f->Complete(std::move(fn));
  return nullptr;
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_groups_.push_back(std::move(names));
}
void Command::MarkFlagsRequiredTogether(std::vector<std::string> names) {
  together_groups_.push_back(std::move(names));
}
void Command::MarkFlagsOneRequired(std::vector<std::string> names) { one_required_groups_.push_back(std::move(names)); }

base::Error Command::ValidateRequiredFlags() const {
  std::vector<std::string> missing;
  std::vector<Flag*> flags = MergedFlags();
  // Sorted so that the message does not depend on the order of declaration. Required flags of
  // ancestors are checked as well.
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  for (Flag* f : flags) {
    if (f->Required() && !f->Changed()) missing.push_back(f->Name());
  }
  if (missing.empty()) return nullptr;
  return base::Errorf("required flag(s) {} not set", joinQuoted(missing));
}

base::Error Command::ValidateFlagGroups() const {
  // Members may be inherited flags, but the groups are those marked on this very command. An
  // unknown name counts as not given, so in a together group it is reported missing as soon as
  // another member is set.
  auto given = [this](const std::string& name) {
    Flag* f = LookupFlag(name);
    return f != nullptr && f->Changed();
  };
  for (const auto& group : together_groups_) {
    std::vector<std::string> missing;
    size_t set = 0;
    for (const auto& n : group) {
      if (given(n)) {
        ++set;
      } else {
        missing.push_back(n);
      }
    }
    // For the group {user, password}: with neither given, set is 0 and it passes; with both,
    // missing is empty and it passes; with user alone, set is 1 and password is missing, so it
    // fails.
    if (set > 0 && !missing.empty()) {
      std::sort(missing.begin(), missing.end());
      return base::Errorf("if any flags in the group [{}] are set they must all be set; missing [{}]",
                          joinSpaced(group), joinSpaced(missing));
    }
  }
  for (const auto& group : one_required_groups_) {
    // An empty group fails too, since none_of holds when there is nothing to test.
    if (std::none_of(group.begin(), group.end(), given)) {
      return base::Errorf("at least one of the flags in the group [{}] is required", joinSpaced(group));
    }
  }
  for (const auto& group : exclusive_groups_) {
    std::vector<std::string> set;
    for (const auto& n : group) {
      if (given(n)) set.push_back(n);
    }
    if (set.size() > 1) {
      std::sort(set.begin(), set.end());
      return base::Errorf("if any flags in the group [{}] are set none of the others can be; [{}] were all set",
                          joinSpaced(group), joinSpaced(set));
    }
  }
  return nullptr;
}

// ---- parsing ----------------------------------------------------------------

base::Error Command::ParseFlags(const std::vector<std::string>& args) {
  // Words and the "--" position are cleared for each parse, while flag values from an earlier one
  // stay set.
  positional_.clear();
  args_len_at_dash_ = -1;
  // Merged once for the whole parse; LookupFlag would put the list together again for every word.
  const std::vector<Flag*> flags = MergedFlags();
  auto by_name = [&flags](std::string_view name) -> Flag* {
    for (Flag* f : flags) {
      if (f->Name() == name) return f;
    }
    return nullptr;
  };
  auto by_short = [&flags](char c) -> Flag* {
    for (Flag* f : flags) {
      // Shadowing goes by name, not by shorthand, so two merged flags can share a letter. The
      // first match, from the nearest command, wins.
      if (f->Shorthand() == c) return f;
    }
    return nullptr;
  };
  auto set = [](Flag* f, std::string_view value) -> base::Error {
    base::Error err = f->Set(value);
    if (!err) return nullptr;
    // With a shorthand the flag is shown as "-o, --output", without one as "--output". The
    // returned error is a new one that keeps the text of the flag's error but does not wrap it.
    std::string shown = f->Shorthand() ? std::string("-") + f->Shorthand() + ", --" + f->Name() : "--" + f->Name();
    return base::Errorf("invalid argument {} for {} flag: {}", text::Quote(value), text::Quote(shown), err->Message());
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty word is kept as positional here, although stripFlags leaves it out of the search
    // for a command.
    if (s.size() < 2 || s[0] != '-') {
      positional_.push_back(s);  // "-" alone is a word too
      continue;
    }
    if (s == "--") {
      // Noted before the rest is appended: {"a", "--", "b", "-c"} gives 1 here and the positional
      // words a, b and -c, the last one not read as a flag.
      args_len_at_dash_ = static_cast<int>(positional_.size());
      positional_.insert(positional_.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return nullptr;
    }
    if (s[1] == '-') {
      std::string_view body = std::string_view(s).substr(2);
      // Turns away forms such as "---x" and "--=x", which have no usable name.
      if (body.empty() || body[0] == '-' || body[0] == '=') {
        return base::Errorf("bad flag syntax: {}", s);
      }
      // The first "=" divides the word, so "--filter=a=b" gives the name "filter" and the value
      // "a=b", and "--filter=" gives an empty value.
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = by_name(name);
      if (f == nullptr) return base::Errorf("unknown flag: --{}", name);
      if (eq != std::string_view::npos) {
        RETURN_IF_ERROR(set(f, body.substr(eq + 1)));
      } else if (!f->TakesValue()) {
        // Such a flag never takes the next word: in "--quiet false" the word "false" stays
        // positional, and a value must be attached with "=".
        RETURN_IF_ERROR(set(f, "true"));
      } else if (i + 1 < args.size()) {
        // The next word is the value even when it begins with "-".
        RETURN_IF_ERROR(set(f, args[++i]));
      } else {
        return base::Errorf("flag needs an argument: --{}", name);
      }
      continue;
    }
    // One or more shorthands: -v, -abc, -ojson, -o=json, -o json.
    std::string_view shorts = std::string_view(s).substr(1);
    // Each turn uses up one letter until a flag takes a value. With v a switch and o taking a
    // value, "-vojson" sets v to "true", leaves "ojson", then sets o to "json" and stops; "-vo
    // json" takes the next word instead.
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = by_short(c);
      if (f == nullptr) return base::Errorf("unknown shorthand flag: '{}' in {}", c, s);
      std::string_view rest = shorts.substr(1);
      // Tested before TakesValue, so a switch can be given an explicit value too, as in
      // "-v=false". The "=" is not part of the value.
      if (!rest.empty() && rest[0] == '=') {
        RETURN_IF_ERROR(set(f, rest.substr(1)));
        break;
      }
      if (!f->TakesValue()) {
        RETURN_IF_ERROR(set(f, "true"));
        shorts = rest;
        continue;
      }
      if (!rest.empty()) {
        RETURN_IF_ERROR(set(f, rest));
      } else if (i + 1 < args.size()) {
        RETURN_IF_ERROR(set(f, args[++i]));
      } else {
        return base::Errorf("flag needs an argument: '{}' in {}", c, s);
      }
      break;
    }
  }
  return nullptr;
}

// ---- hooks and streams ----------------------------------------------------------

Command::HelpFunc Command::GetHelpFunc() const {
  // The function may come from an ancestor, but callers pass the command that help is wanted for,
  // so one function on the root can serve the whole tree.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_func_) return c->help_func_;
  }
  return [](Command& cmd, const std::vector<std::string>&) { cmd.OutOrStdout() << cmd.HelpText(); };
}

Command::FlagErrorFunc Command::GetFlagErrorFunc() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->flag_error_func_) return c->flag_error_func_;
  }
  return [](Command&, base::Error err) { return err; };
}

std::ostream& Command::OutOrStdout() const {
  // The streams are borrowed, not owned: whoever sets one must keep it alive while this command or
  // a descendant may still use it.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

std::istream& Command::InOrStdin() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_ != nullptr) return *c->in_;
  }
  return std::cin;
}

// ---- suggestions ------------------------------------------------------------

std::vector<Command*> Command::SuggestionsFor(std::string_view word) const {
  std::vector<Command*> out;
  const int max_distance = SuggestionsMinimumDistance > 0 ? SuggestionsMinimumDistance : 2;
  const std::string lower_word = text::ToLower(word);
  for (size_t i = 0; i < commands_.size(); ++i) {
    const Listed listed = ListingOf(commands_[i]);
    if (!listed.available) continue;
    const std::string lower_name = text::ToLower(listed.Name());
    // What is suggested is built, as a lookup of its name would build it.
    if (text::Levenshtein(lower_word, lower_name) <= max_distance || text::HasPrefix(lower_name, lower_word)) {
      out.push_back(BuildAt(i));
    }
    // The slot is read again, since the step above may just have built it and its SuggestFor words
    // then count.
    if (!commands_[i].built) continue;  // a stand-in has no SuggestFor words
    for (const auto& s : commands_[i].built->SuggestFor) {
      if (text::ToLower(s) == lower_word) out.push_back(commands_[i].built.get());
    }
  }
  return out;
}

// ---- running ----------------------------------------------------------------

void Command::EnsureDefaultFlags() {
  // A "help" flag of the program's own is left alone, and a second call adds nothing. The letter
  // is given only when no merged flag has it: where a persistent --host uses -h, help answers to
  // --help alone.
  if (!OwnsFlagNamed("help")) {
    bool short_taken = false;
    for (Flag* g : MergedFlags()) short_taken = short_taken || g->Shorthand() == 'h';
    Flag& f = local_.Bool("help", false, "help for " + Name());
    if (!short_taken) f.Short('h');
  }
  if (parent_ == nullptr && !Version.empty() && !OwnsFlagNamed("version")) {
    bool short_taken = false;
    for (Flag* g : MergedFlags()) short_taken = short_taken || g->Shorthand() == 'v';
    Flag& f = local_.Bool("version", false, "version for " + Name());
    if (!short_taken) f.Short('v');
  }
  // From here on BuildAt gives these flags to what it builds; the loop below serves the commands
  // that are built already.
  if (parent_ == nullptr) defaults_added_ = true;
  for (const Slot& c : commands_) {
    if (c.built) c.built->EnsureDefaultFlags();
  }
}

void Command::EnsureBuiltinCommands() {
  if (builtins_added_) return;
  // Set even when the root has no subcommands, so the question is settled at the first run:
  // subcommands added after it do not bring the built-ins in.
  builtins_added_ = true;
  if (!HasSubCommands()) return;
  // Stand-ins too: a run that names neither never builds them.
  if (FindSubcommand("help") == nullptr) {
    // Reached only when the program has no "help" of its own. The texts are the constants
    // NewHelpCommand uses, so listing and built command agree.
    AddStandIn(kHelpUse, kHelpShort, NewHelpCommand).builtin = true;
  }
  if (FindSubcommand("completion") == nullptr) {
    StandIn& completion =
        AddStandIn("completion", kCompletionShort, [name = Name()] { return NewCompletionCommand(name); });
    completion.builtin = true;
    completion.hidden = true;
  }
}

std::pair<Command*, std::vector<std::string>> Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  for (;;) {
    // Worked out again for each level, as the flags known change with the command. With --profile
    // taking a value, {"--profile", "p", "config", "set", "k"} loses "config", then "set"; "k"
    // names no subcommand, so set is returned with {"--profile", "p", "k"}.
    std::vector<std::string> words = stripFlags(rest, *c);
    if (words.empty()) break;
    Command* next = c->FindSubcommand(words[0]);
    if (next == nullptr) break;
    rest = argsMinusFirst(rest, words[0], *c);
    c = next;
  }
  return {c, rest};
}

base::Error Command::Execute(const std::vector<std::string>& args) {
  EnsureBuiltinCommands();
  // Must come before Find, which takes an unknown flag to need a value: without a known --help,
  // "--help config" would lose "config" as that value.
  EnsureDefaultFlags();
  // Recognised as the very first word only. This path goes through neither Find nor ExecuteFound
  // here, so validators, required flags and the action are left out.
  if (!args.empty() && args[0] == "__complete") {
    WriteCompletions(std::vector<std::string>(args.begin() + 1, args.end()), OutOrStdout());
    return flushed(OutOrStdout());
  }
  auto [cmd, rest] = Find(args);
  // A context set on the command itself is kept. The ancestors between it and the root are not
  // given one.
  if (cmd->ctx_.Empty()) cmd->ctx_ = ctx_;
  return cmd->ExecuteFound(rest);
}

base::Error Command::ExecuteFound(const std::vector<std::string>& args) {
  // What the hook returns is the result of the run. Parsing comes before the help test, so "--help
  // --nope" fails on the unknown flag instead of showing help.
  if (base::Error err = ParseFlags(args)) return GetFlagErrorFunc()(*this, err);
  // A copy, so the list passed on stays the same even if a hook or the action parses again.
  const std::vector<std::string> positional = positional_;

  Flag* help = local_.Lookup("help");
  // The kind is tested because a program may have declared its own "help" flag of another kind.
  // Help comes ahead of the validator and the required flags, so it can be had from an incomplete
  // line.
  if (help != nullptr && help->Kind() == FlagKind::kSwitch && help->GetBool()) {
    GetHelpFunc()(*this, positional);
    return flushed(OutOrStdout());
  }
  if (parent_ == nullptr && !Version.empty()) {
    Flag* v = local_.Lookup("version");
    if (v != nullptr && v->Kind() == FlagKind::kSwitch && v->GetBool()) {
      OutOrStdout() << Version << "\n";
      return flushed(OutOrStdout());
    }
  }
  // A mistyped subcommand ends up here: for "config nope", Find stops at config and the help
  // function gets "nope" among the positional words.
  if (!Runnable()) {
    GetHelpFunc()(*this, positional);
    return flushed(OutOrStdout());
  }
  // A wrong number of words fails here, before the pre-run hook has done any work.
  if (Args) RETURN_IF_ERROR(Args(*this, positional));
  if (!builtin_) {
    for (Command* p = this; p != nullptr; p = p->parent_) {
      if (p->PersistentPreRun) {
        RETURN_IF_ERROR(p->PersistentPreRun(*this, positional));
        // Only the nearest hook runs; one that wants an ancestor's work done as well has to call
        // it. The hook gets the executing command, not the one it was set on.
        break;
      }
    }
  }
  // Checked after the pre-run hook, so that hook cannot count on required flags being present.
  RETURN_IF_ERROR(ValidateRequiredFlags());
  RETURN_IF_ERROR(ValidateFlagGroups());
  RETURN_IF_ERROR(Run(*this, positional));
  // Only built-in commands are flushed here; the output of other commands is left to them.
  return builtin_ ? flushed(OutOrStdout()) : nullptr;
}

// ---- validators -------------------------------------------------------------

Command::Func ExactArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> base::Error {
    // Words after "--" count as well: "a -- b" makes two.
    if (static_cast<int>(args.size()) == n) return nullptr;
    return base::Errorf("accepts {} arg(s), received {}", n, args.size());
  };
}

Command::Func MaximumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> base::Error {
    // For n = 1, no word and one word pass and two fail; n = 0 accepts none.
    if (static_cast<int>(args.size()) <= n) return nullptr;
    return base::Errorf("accepts at most {} arg(s), received {}", n, args.size());
  };
}

}  // namespace cmdline
