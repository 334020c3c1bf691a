// The command tree and its parser.
//
// A Command has a use line ("set <key> <value>"; its first word is the name),
// descriptions, flags and subcommands kept in the order they were added. The
// root's Execute finds the command from the words of the line, parses the
// remaining words with that command's flags (its own, then the persistent
// flags of its ancestors, the nearest first, so a flag of the same name
// shadows an inherited one wherever it stands), and runs, in this order: the
// flag-error hook on a parse error, help or version when asked for, the
// positional validator, the nearest pre-run hook, the required-flag and
// flag-group checks, and the action. A command without an action shows its
// help instead (through the inherited help function, which sees the
// positional words that remained).
//
// The parser never prints an error: Execute returns it to the caller. A
// tree is built for one run: flag values and "given" marks stay set after it.
// Declaring two flags of one name on one command is a programming error and
// aborts at once.
//
// The root also answers two hidden entries: `completion bash|zsh|fish` prints
// a shell script, and `__complete <words...> <text>` prints the candidates for
// the last word, one per line, then ":<directive>". Neither runs a pre-run
// hook, so completion never depends on anything the program loads.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/cmdline/context.h"
#include "platform/cmdline/flag.h"

namespace cmdline {

class Command {
 public:
  // An action, a positional validator or a pre-run hook: the executing
  // command and its positional words.
  using Func = std::function<base::Error(Command&, const std::vector<std::string>&)>;
  using HelpFunc = std::function<void(Command&, const std::vector<std::string>&)>;
  using FlagErrorFunc = std::function<base::Error(Command&, base::Error)>;

  explicit Command(std::string use, std::string short_desc = "");
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // ---- description ----
  std::string Use;      // "name [args...]"; the first word is the name
  std::string Short;    // one line, in the parent's command list
  std::string Long;     // the help text; Short when empty
  std::string Example;  // printed as it is under "Examples:"
  std::vector<std::string> Aliases;
  std::vector<std::string> SuggestFor;  // words that suggest this command
  int SuggestionsMinimumDistance = 0;   // read by SuggestionsFor; 2 when not positive
  bool Hidden = false;
  // The use line then shows no "[flags]" (for commands whose words after
  // "--" are the point, not the flags).
  bool DisableFlagsInUseLine = false;
  std::map<std::string, std::string> Annotations;
  std::string Version;  // on the root: enables --version/-v

  // ---- behaviour ----
  Func Args;                         // positional validator; nullptr accepts anything
  Func Run;                          // the action; a command without one shows its help
  Func PersistentPreRun;             // runs before the action of this command and every
                                     // descendant, unless a nearer one is set
  CompletionFunc ValidArgsFunction;  // completes positional words

  // ---- tree ----
  Command* AddCommand(std::unique_ptr<Command> sub);
  // A subcommand built only when a run reaches it: most runs use one branch
  // of the tree, and building all of it is most of a short run's work. Until
  // then a small stand-in with this use line and short description (which
  // must be the built command's own) answers for it in its parent's lists
  // and help.
  using Builder = std::function<std::unique_ptr<Command>()>;
  void AddLazyCommand(std::string use, std::string short_desc, Builder build);
  // On the root: runs on every subtree built from a stand-in, once it is in
  // the tree, so that what the program does to its whole tree reaches it.
  void SetBuildHook(std::function<void(Command&)> hook) { build_hook_ = std::move(hook); }
  // Builds every direct subcommand still standing in, for walks over the tree.
  void BuildSubcommands() const;
  // The direct subcommands built so far, in the order they were added.
  std::vector<Command*> BuiltCommands() const;
  std::vector<Command*> SortedCommands() const;  // the built ones, by name
  // What a parent's lists show of one of its direct subcommands.
  struct Listed {
    std::string_view use;
    std::string_view short_desc;
    bool hidden = false;
    bool available = false;  // as IsAvailableCommand
    bool topic = false;      // as IsAdditionalHelpTopicCommand
    bool built = false;
    std::string_view Name() const { return use.substr(0, use.find(' ')); }
  };
  // Every direct subcommand, stand-ins included, by name; builds nothing.
  // The views are the tree's own texts: a build of a subcommand ends them.
  std::vector<Listed> Listing() const;
  Command* Parent() const { return parent_; }
  Command* Root();
  std::string Name() const;
  std::string CommandPath() const;  // "vok config set"
  std::string UseLine() const;      // "vok config set <key> <value> [flags]"
  // The direct subcommand named (or aliased) `word`, built, or nullptr.
  Command* FindSubcommand(std::string_view word) const;

  bool Runnable() const { return static_cast<bool>(Run); }
  bool HasSubCommands() const { return !commands_.empty(); }
  // Not hidden, not the built-in help command, and runnable or holding an
  // available subcommand.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  // Not runnable, not hidden, and no subcommand that is anything but a topic.
  bool IsAdditionalHelpTopicCommand() const;

  // ---- flags ----
  FlagSet& Flags() { return local_; }                 // this command only
  FlagSet& PersistentFlags() { return persistent_; }  // this command and its descendants
  // This command's flags and the unshadowed persistent flags of its
  // ancestors, nearest first.
  std::vector<Flag*> MergedFlags() const;
  std::vector<Flag*> LocalFlags() const;          // own flags, local and persistent
  std::vector<Flag*> InheritedFlags() const;      // the ancestors' that are not shadowed
  Flag* LookupFlag(std::string_view name) const;  // in MergedFlags
  // Convenience readers over LookupFlag; an unknown name gives the zero value.
  std::string GetString(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  int64_t GetInt64(std::string_view name) const;
  int32_t GetInt32(std::string_view name) const;
  // Calls `fn` for every flag the command line gave, local or inherited, in
  // name order.
  void VisitSetFlags(const std::function<void(const Flag&)>& fn) const;
  // Registers a value completion for one of the flags this command declares.
  base::Error RegisterFlagCompletion(std::string_view name, CompletionFunc fn);

  // Flag groups, checked with the required flags before the action.
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  void MarkFlagsRequiredTogether(std::vector<std::string> names);
  void MarkFlagsOneRequired(std::vector<std::string> names);
  base::Error ValidateRequiredFlags() const;
  base::Error ValidateFlagGroups() const;

  // ---- parse results ----
  // Parses `args` with MergedFlags; positional words are kept in order.
  // Parsing stops at the first error, keeping the values set before it.
  base::Error ParseFlags(const std::vector<std::string>& args);
  const std::vector<std::string>& PositionalArgs() const { return positional_; }
  // How many positional words stood before "--", or -1 when there was none.
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  // ---- hooks inherited from the nearest ancestor that sets them ----
  void SetHelpFunc(HelpFunc fn) { help_func_ = std::move(fn); }
  HelpFunc GetHelpFunc() const;  // the default prints HelpText() on OutOrStdout()
  void SetFlagErrorFunc(FlagErrorFunc fn) { flag_error_func_ = std::move(fn); }
  FlagErrorFunc GetFlagErrorFunc() const;  // the default returns the error unchanged

  // ---- streams, inherited likewise; standard streams at the top ----
  void SetOut(std::ostream* w) { out_ = w; }
  void SetErr(std::ostream* w) { err_ = w; }
  void SetIn(std::istream* r) { in_ = r; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  std::istream& InOrStdin() const;

  // ---- context of the run ----
  const Context& GetContext() const { return ctx_; }
  void SetContext(Context ctx) { ctx_ = std::move(ctx); }

  // ---- help ----
  // The long description (or the short one), trimmed, a blank line, then
  // the usage text when the command is runnable or has subcommands.
  std::string HelpText() const;
  std::string UsageString() const;

  // ---- suggestions ----
  // The available direct subcommands, in the order they were added, whose
  // name is within SuggestionsMinimumDistance (Levenshtein, ignoring case)
  // of `word` or begins with it (ignoring case); a subcommand comes once
  // more for each of its SuggestFor words equal to `word` ignoring case.
  std::vector<Command*> SuggestionsFor(std::string_view word) const;

  // ---- running (on the root) ----
  base::Error Execute(const std::vector<std::string>& args);
  // The command the words name and the words left for it (flags included).
  std::pair<Command*, std::vector<std::string>> Find(const std::vector<std::string>& args);

  // Writes the candidates for the last of `args` (the words after
  // "__complete"), one per line, then ":<directive>".
  void WriteCompletions(const std::vector<std::string>& args, std::ostream& out);

 private:
  friend class FlagSet;
  bool OwnsFlagNamed(std::string_view name) const;
  void EnsureDefaultFlags();
  void EnsureBuiltinCommands();
  base::Error ExecuteFound(const std::vector<std::string>& args);
  Completions CompleteWords(const std::vector<std::string>& args);

  // A subcommand declared by AddLazyCommand and not built yet: an eighth of
  // a Command's size, as a short run's tree is mostly stand-ins and each page
  // of memory a run touches costs it a fault.
  struct StandIn {
    std::string use;
    std::string short_desc;
    Builder build;
    bool builtin = false;
    bool hidden = false;
  };
  // A direct subcommand: built, or its stand-in until a run reaches it.
  struct Slot {
    std::unique_ptr<Command> built;
    std::unique_ptr<StandIn> stand_in;
  };
  StandIn& AddStandIn(std::string use, std::string short_desc, Builder build);
  Listed ListingOf(const Slot& slot) const;
  Command* BuildAt(size_t index) const;

  // Building a stand-in replaces it in its slot, which even a const lookup may do.
  mutable std::vector<Slot> commands_;
  std::function<void(Command&)> build_hook_;
  Command* parent_ = nullptr;
  FlagSet local_;
  FlagSet persistent_;
  std::vector<std::vector<std::string>> exclusive_groups_;
  std::vector<std::vector<std::string>> together_groups_;
  std::vector<std::vector<std::string>> one_required_groups_;
  HelpFunc help_func_;
  FlagErrorFunc flag_error_func_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  Context ctx_;
  std::vector<std::string> positional_;
  int args_len_at_dash_ = -1;
  bool builtin_ = false;  // the parser's own help and completion commands
  bool builtins_added_ = false;
  bool defaults_added_ = false;  // on the root: built subtrees get them too
};

// ---- standard positional validators ("accepts 2 arg(s), received 1") ----
Command::Func ExactArgs(int n);
Command::Func MaximumNArgs(int n);

// The completion scripts that `completion <shell>` prints; each calls
// "<root> __complete ...".
std::string BashCompletionScript(const std::string& root_name);
std::string ZshCompletionScript(const std::string& root_name);
std::string FishCompletionScript(const std::string& root_name);

}  // namespace cmdline
