// Parsing and execution over whole command lines.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/cmdline/cmdline.h"

namespace cmdline {
namespace {

// app [--output/-o, --debug/-d, --profile]   (persistent)
//   get <id>  [--count, --size, --tag, --start, --profile (shadows), --yes, -f/--file], alias g
//   grp
//     leaf
struct Tree {
  std::unique_ptr<Command> root;
  // Members rather than locals, so that both outlive the constructor that hands their addresses to
  // the root.
  std::ostringstream out, err;
  std::vector<std::string> events;  // hooks and actions in the order they ran
  std::string ran;                  // the path of the command whose action ran
  std::vector<std::string> positional;
  // Starts at a value no test expects: -1 already means that no "--" was given, so -2 shows that
  // get's action did not run.
  int dash = -2;

  Tree() {
    root = std::make_unique<Command>("app", "A test app.");
    root->Version = "v9.9.9";
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().String("output", "table", "Output format.").Short('o');
    root->PersistentFlags().Bool("debug", false, "Enable debug logging.").Short('d');
    root->PersistentFlags().String("profile", "", "Profile to use.");
    // Set on the root but run for the commands below it. The argument is the command being
    // executed, so "get a" records "prerun get".
    root->PersistentPreRun = [this](Command& c, const std::vector<std::string>&) -> base::Error {
      events.push_back("prerun " + c.Name());
      return nullptr;
    };

    auto get = std::make_unique<Command>("get <id>", "Get one thing.");
    get->Aliases = {"g"};
    // Wraps ExactArgs(1) only to record when the positional check happens. ExactArgs returns a
    // checker, which is called at once with the same command and words, and its error is passed on
    // unchanged.
    get->Args = [this](Command& c, const std::vector<std::string>& a) {
      events.push_back("args");
      return ExactArgs(1)(c, a);
    };
    get->Run = [this](Command& c, const std::vector<std::string>& a) -> base::Error {
      events.push_back("run");
      ran = c.CommandPath();
      positional = a;
      dash = c.ArgsLenAtDash();
      return nullptr;
    };
    get->Flags().Int64("count", 0, "How many.");
    get->Flags().Int32("size", 0, "How big.");
    get->Flags().StringList("tag", {}, "A tag (repeatable).");
    get->Flags().String("start", "", "Start time.");
    // Has the same name as the root's persistent flag but storage of its own.
    // LocalFlagShadowsInherited depends on the two being separate.
    get->Flags().String("profile", "", "Profile of this command.");
    get->Flags().Bool("yes", false, "Do it.");
    get->Flags().String("file", "", "A file.").Short('f');
    root->AddCommand(std::move(get));

    auto grp = std::make_unique<Command>("grp", "A group.");
    auto leaf = std::make_unique<Command>("leaf", "A leaf.");
    leaf->Run = [this](Command& c, const std::vector<std::string>& a) -> base::Error {
      ran = c.CommandPath();
      positional = a;
      return nullptr;
    };
    grp->AddCommand(std::move(leaf));
    root->AddCommand(std::move(grp));
  }

  // Dereferences without a check, since the constructor always adds get. The reference is good
  // only while the tree lives.
  Command& Get() { return *root->FindSubcommand("get"); }
};

// One command line with its expected outcome. An empty error means success, and an empty ran means
// that no action was reached.
struct ParseCase {
  std::string name;
  std::vector<std::string> args;
  std::string error;  // "" for success
  std::string ran;
  std::vector<std::string> positional;
  // flag name -> expected value text, read on the command that ran (or on get)
  std::vector<std::pair<std::string, std::string>> values;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of a dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Executes one case on a tree of its own, then checks the error, the command that ran, its
// positionals and finally the flag values. Values are checked after failures too, because flags
// read before the error keep what they were given.
TEST_P(ParseTest, Line) {
  const ParseCase& tc = GetParam();
  Tree t;
  base::Error err = t.root->Execute(tc.args);
  // Msg turns a null error into "", so success and failure go through the same comparison.
  EXPECT_EQ(base::Msg(err), tc.error);
  EXPECT_EQ(t.ran, tc.ran);
  if (tc.error.empty()) {
    EXPECT_EQ(t.positional, tc.positional);
  }
  for (const auto& [flag, want] : tc.values) {
    // The lookup starts from get even when another command ran. For "grp leaf a -o json b" this
    // still works, since output belongs to the root and get reaches that same flag.
    Flag* f = t.Get().LookupFlag(flag);
    ASSERT_NE(f, nullptr) << flag;
    EXPECT_EQ(f->ValueText(), want) << flag;
  }
}

// Some cases rest on exact values. "-dojson" is the switch d followed by o with the value "json".
// 3000000000 is above the int32 maximum of 2147483647, while 9000000000 fits only the int64 flag.
// "010" reads as decimal 10, not octal 8. In "get -- -o x" both words after the dashes are
// positionals, hence "received 2" and output still at "table". The tag text "[a,b,c]" comes from
// two entries, "a,b" and "c", since the printed form does not mark where one ends.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTest,
    ::testing::Values(
        ParseCase{"interspersed",
                  {"grp", "leaf", "a", "-o", "json", "b"},
                  "",
                  "app grp leaf",
                  {"a", "b"},
                  {{"output", "json"}}},
        ParseCase{
            "flag before the command word", {"--output=yaml", "get", "a"}, "", "app get", {"a"}, {{"output", "yaml"}}},
        ParseCase{"long with blank", {"get", "--output", "json", "a"}, "", "app get", {"a"}, {{"output", "json"}}},
        ParseCase{"short glued", {"get", "-ojson", "a"}, "", "app get", {"a"}, {{"output", "json"}}},
        ParseCase{"short with equals", {"get", "-o=json", "a"}, "", "app get", {"a"}, {{"output", "json"}}},
        ParseCase{"switch and glued value",
                  {"get", "-dojson", "a"},
                  "",
                  "app get",
                  {"a"},
                  {{"debug", "true"}, {"output", "json"}}},
        ParseCase{"switch =false", {"get", "--debug=false", "a"}, "", "app get", {"a"}, {{"debug", "false"}}},
        ParseCase{"switch takes no next word", {"get", "--yes", "false"}, "", "app get", {"false"}, {{"yes", "true"}}},
        ParseCase{"value beginning with a dash",
                  {"get", "--start", "-2d", "--count", "-3", "a"},
                  "",
                  "app get",
                  {"a"},
                  {{"start", "-2d"}, {"count", "-3"}}},
        ParseCase{"value that looks like a long flag",
                  {"get", "--start", "--yes", "a"},
                  "",
                  "app get",
                  {"a"},
                  {{"start", "--yes"}, {"yes", "false"}}},
        ParseCase{"repeatable list, commas kept",
                  {"get", "--tag", "a,b", "x", "--tag=c"},
                  "",
                  "app get",
                  {"x"},
                  {{"tag", "[a,b,c]"}}},
        ParseCase{"int32 and int64",
                  {"get", "--size", "+7", "--count", "9000000000", "a"},
                  "",
                  "app get",
                  {"a"},
                  {{"size", "7"}, {"count", "9000000000"}}},
        ParseCase{"alias", {"g", "a"}, "", "app get", {"a"}, {}},
        ParseCase{"dash alone is a word", {"get", "-"}, "", "app get", {"-"}, {}},
        ParseCase{"double dash ends flags",
                  {"get", "--", "-o", "x"},
                  "accepts 1 arg(s), received 2",
                  "",
                  {},
                  {{"output", "table"}}},
        ParseCase{"empty value", {"get", "--output=", "a"}, "", "app get", {"a"}, {{"output", ""}}},
        ParseCase{"unknown flag", {"get", "--bogus", "a"}, "unknown flag: --bogus", "", {}, {}},
        ParseCase{"unknown shorthand", {"get", "-x", "a"}, "unknown shorthand flag: 'x' in -x", "", {}, {}},
        ParseCase{"missing value", {"get", "a", "--output"}, "flag needs an argument: --output", "", {}, {}},
        ParseCase{"missing short value", {"get", "a", "-o"}, "flag needs an argument: 'o' in -o", "", {}, {}},
        ParseCase{"bad number",
                  {"get", "--count", "x", "a"},
                  "invalid argument \"x\" for \"--count\" flag: parsing \"x\": invalid syntax",
                  "",
                  {},
                  {}},
        ParseCase{"number out of range",
                  {"get", "--size", "3000000000", "a"},
                  "invalid argument \"3000000000\" for \"--size\" flag: parsing \"3000000000\": "
                  "value out of range",
                  "",
                  {},
                  {}},
        ParseCase{"octal is not a thing", {"get", "--count", "010", "a"}, "", "app get", {"a"}, {{"count", "10"}}},
        ParseCase{"bad switch value",
                  {"get", "--debug=maybe", "a"},
                  "invalid argument \"maybe\" for \"-d, --debug\" flag: parsing \"maybe\": invalid "
                  "syntax",
                  "",
                  {},
                  {}},
        ParseCase{"bad syntax", {"get", "---x", "a"}, "bad flag syntax: ---x", "", {}, {}},
        ParseCase{"stops at the first error, keeps what came before",
                  {"get", "-o", "json", "--bogus", "-o", "yaml"},
                  "unknown flag: --bogus",
                  "",
                  {},
                  {{"output", "json"}}},
        ParseCase{"version is the root's own", {"get", "--version", "a"}, "unknown flag: --version", "", {}, {}},
        ParseCase{"positional count", {"get"}, "accepts 1 arg(s), received 0", "", {}, {}},
        ParseCase{"nested leaf", {"grp", "leaf", "z"}, "", "app grp leaf", {"z"}, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& test) {
      std::string n;
      // Test names may hold only letters, digits and underscores, so "switch =false" becomes
      // "switch__false". Two case names that differ only in punctuation would collide here. The
      // cast is needed because isalnum is undefined for negative char values.
      for (char c : test.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// Checks the count of positionals that came before "--". It is -1 without the dashes, 0 when they
// come first, and 1 for "get a -- --yes", where "--yes" stays a plain word.
TEST(Parse, ArgsLenAtDash) {
  struct Case {
    std::vector<std::string> args;
    int dash;
    std::vector<std::string> positional;
  };
  for (const Case& c : std::vector<Case>{{{"get", "a"}, -1, {"a"}},
                                         {{"get", "--", "a"}, 0, {"a"}},
                                         {{"get", "a", "--", "--yes"}, 1, {"a", "--yes"}}}) {
    Tree t;
    // Without this, get's limit of one positional would reject the third case, which passes two.
    t.Get().Args = nullptr;
    EXPECT_EQ(t.root->Execute(c.args), nullptr);
    EXPECT_EQ(t.dash, c.dash);
    EXPECT_EQ(t.positional, c.positional);
  }
}

// A local flag shadows the inherited one of the same name wherever it
// stands: before the command word, after it, or as a value the root could
// have claimed.
TEST(Parse, LocalFlagShadowsInherited) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--profile", "p", "get", "a"}, {"get", "a", "--profile", "p"}, {"get", "--profile=p", "a"}}) {
    Tree t;
    ASSERT_EQ(t.root->Execute(args), nullptr);
    EXPECT_EQ(t.Get().GetString("profile"), "p");
    // The root's flag must keep its default and stay unmarked, even in the first line, where
    // "--profile p" stands before the command word.
    EXPECT_EQ(t.root->LookupFlag("profile")->GetString(), "");
    EXPECT_FALSE(t.root->LookupFlag("profile")->Changed());
  }
}

TEST(Parse, ShadowedShorthandIsNotInherited) {
  Tree t;
  // The local flag hides the whole inherited one, its shorthand included, so "-o" no longer means
  // anything below get.
  t.Get().Flags().String("output", "", "Local output.");  // no shorthand
  EXPECT_EQ(base::Msg(t.root->Execute({"get", "-o", "x", "a"})), "unknown shorthand flag: 'o' in -o");
}

TEST(Parse, BindsCallerVariables) {
  Tree t;
  // Each variable starts with a value other than its flag's default, so a binding that failed to
  // write the default would show.
  std::string s = "stale";
  bool b = true;
  int64_t n = 5;
  std::vector<std::string> list = {"stale"};
  Command& leaf = *t.root->FindSubcommand("grp")->FindSubcommand("leaf");
  leaf.Flags().StringVar(&s, "name", "x", "");
  leaf.Flags().BoolVar(&b, "on", false, "");
  leaf.Flags().Int64Var(&n, "n", 1, "");
  leaf.Flags().StringListVar(&list, "item", {"d"}, "");
  EXPECT_EQ(s, "x");  // a bound variable starts at the default
  ASSERT_EQ(t.root->Execute({"grp", "leaf", "--name", "y", "--on", "--n=-4", "--item", "a", "--item", "b"}), nullptr);
  EXPECT_EQ(s, "y");
  EXPECT_TRUE(b);
  EXPECT_EQ(n, -4);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));  // the default is replaced, not added to
}

// The command words are taken out before the flags are read, so a value
// flag met before any command word may swallow one.
TEST(Parse, ValueFlagSwallowsCommandWord) {
  Tree t;
  std::vector<std::string> seen;
  std::string path;
  // The help function stands in for an action: the root has none, so a line that ends there shows
  // help with the words left over.
  t.root->SetHelpFunc([&](Command& c, const std::vector<std::string>& a) {
    path = c.CommandPath();
    seen = a;
  });
  // The profile flag takes "get" as its value. That leaves "a", which names no command, so the
  // root itself is executed with "a" as a positional.
  ASSERT_EQ(t.root->Execute({"--profile", "get", "a"}), nullptr);
  EXPECT_EQ(path, "app");
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  EXPECT_EQ(t.root->LookupFlag("profile")->GetString(), "get");
  EXPECT_EQ(t.ran, "");
}

// Pins the order of the steps: flags are parsed, positionals checked, the pre-run hook called,
// required flags checked, and only then does the action run. Each failing case stops one step
// later than the one before it, and the recorded events show how far it got.
TEST(Execute, HookOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool require_file;
    std::vector<std::string> events;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"all pass", {"get", "a"}, false, {"args", "prerun get", "run"}, ""},
           {"flag error first", {"get", "--bogus"}, true, {}, "flag: unknown flag: --bogus"},
           {"positional before prerun", {"get"}, true, {"args"}, "accepts 1 arg(s), received 0"},
           {"required after prerun", {"get", "a"}, true, {"args", "prerun get"}, "required flag(s) \"file\" not set"},
       }) {
    Tree t;
    // The hook turns flag errors only; other errors pass unchanged.
    t.root->SetFlagErrorFunc([](Command&, base::Error e) { return base::New("flag: " + base::Msg(e)); });
    // Required only on request, because the "all pass" case runs get without a file.
    if (c.require_file) t.Get().Flags().Lookup("file")->Require();
    EXPECT_EQ(base::Msg(t.root->Execute(c.args)), c.error) << c.name;
    EXPECT_EQ(t.events, c.events) << c.name;
  }
}

// Only the hook closest to the executed command runs. The root's hook would have added "prerun
// leaf", and its absence shows that the hooks are not chained.
TEST(Execute, NearestPreRunWins) {
  Tree t;
  Command& grp = *t.root->FindSubcommand("grp");
  grp.PersistentPreRun = [&](Command& c, const std::vector<std::string>&) -> base::Error {
    t.events.push_back("grp prerun " + c.Name());
    return nullptr;
  };
  ASSERT_EQ(t.root->Execute({"grp", "leaf"}), nullptr);
  EXPECT_EQ(t.events, std::vector<std::string>{"grp prerun leaf"});
}

// Replaces the root's recording hook with one that fails. The error reaches the caller unchanged,
// and get's action is never called.
TEST(Execute, PreRunErrorStopsTheAction) {
  Tree t;
  t.root->PersistentPreRun = [](Command&, const std::vector<std::string>&) { return base::New("no config"); };
  EXPECT_EQ(base::Msg(t.root->Execute({"get", "a"})), "no config");
  EXPECT_EQ(t.ran, "");
}

TEST(Execute, RequiredAndGroups) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;
  };
  // Three overlapping groups: a and b go together, c and d exclude each other, and one of a, c and
  // d has to be set. A new case should break only one of them, as the present ones do, or its
  // message will depend on which group is checked first.
  auto build = [](Tree& t) {
    Command& get = t.Get();
    get.Flags().String("a", "", "");
    get.Flags().String("b", "", "");
    get.Flags().String("c", "", "");
    get.Flags().String("d", "", "");
    get.MarkFlagsRequiredTogether({"a", "b"});
    get.MarkFlagsMutuallyExclusive({"c", "d"});
    get.MarkFlagsOneRequired({"a", "c", "d"});
  };
  // "--b=2 --c=1" meets the one-required group through c and fails only for the missing a. In the
  // exclusive case d is given before c, yet the message lists them as the group was declared.
  // "--c=" counts as setting c although its value is empty.
  for (const Case& c : std::vector<Case>{
           {"together ok", {"get", "x", "--a=1", "--b=2"}, ""},
           {"together missing",
            {"get", "x", "--b=2", "--c=1"},
            "if any flags in the group [a b] are set they must all be set; missing [a]"},
           {"one required", {"get", "x"}, "at least one of the flags in the group [a c d] is required"},
           {"exclusive",
            {"get", "x", "--d=1", "--c=1"},
            "if any flags in the group [c d] are set none of the others can be; [c d] were all set"},
           {"exclusive ok", {"get", "x", "--c="}, ""},
       }) {
    Tree t;
    build(t);
    EXPECT_EQ(base::Msg(t.root->Execute(c.args)), c.error) << c.name;
  }
  // The flags are marked in the order yes, file, but the message names file first, so the names
  // are sorted.
  Tree t;
  t.Get().Flags().Lookup("yes")->Require();
  t.Get().Flags().Lookup("file")->Require();
  EXPECT_EQ(base::Msg(t.root->Execute({"get", "x"})), "required flag(s) \"file\", \"yes\" not set");
}

// Each line ends in help or version output, never in an action. Replacing the help function
// captures whose help was asked for and keeps help text out of the stream, so only version text
// can appear there. "help grp leaf" uses up both words to find the command, so no arguments are
// left, while "grp nope" passes the unmatched word on.
TEST(Execute, HelpVersionAndGroups) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string help_of;  // whose help ran, "" for none
    std::vector<std::string> help_args;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing", {}, "app", {}, ""},
           {"--help on a leaf", {"get", "a", "--help"}, "app get", {"a"}, ""},
           {"-h", {"grp", "-h"}, "app grp", {}, ""},
           {"group with a word", {"grp", "nope"}, "app grp", {"nope"}, ""},
           {"help command", {"help", "grp", "leaf"}, "app grp leaf", {}, ""},
           {"--help before the command word", {"--help", "get"}, "app get", {}, ""},
           {"--version", {"--version"}, "", {}, "v9.9.9\n"},
           {"-v", {"-v", "-o", "json"}, "", {}, "v9.9.9\n"},
       }) {
    Tree t;
    std::string help_of;
    std::vector<std::string> help_args;
    t.root->SetHelpFunc([&](Command& cmd, const std::vector<std::string>& a) {
      help_of = cmd.CommandPath();
      help_args = a;
    });
    EXPECT_EQ(t.root->Execute(c.args), nullptr) << c.name;
    EXPECT_EQ(help_of, c.help_of) << c.name;
    EXPECT_EQ(help_args, c.help_args) << c.name;
    EXPECT_EQ(t.out.str(), c.out) << c.name;
    EXPECT_EQ(t.ran, "") << c.name;
    EXPECT_TRUE(t.events.empty()) << c.name;  // help and version never run the pre-run hook
  }
}

// The visit covers local and inherited flags together, sorted by name whatever their order on the
// line, and leaves out those not given, such as count and size. With profile it is get's own flag
// that is reported.
TEST(Execute, VisitSetFlags) {
  Tree t;
  ASSERT_EQ(t.root->Execute({"get", "a", "--yes", "-o", "json", "--tag", "t", "--profile", "p"}), nullptr);
  std::vector<std::string> seen;
  t.Get().VisitSetFlags([&](const Flag& f) { seen.push_back(f.Name() + "=" + f.ValueText()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"output=json", "profile=p", "tag=[t]", "yes=true"}));
}

TEST(Execute, ContextAndStreamsAreInherited) {
  // Serves only as a key: the context looks values up by this type, and no object of it is made.
  struct Key {};
  Tree t;
  std::istringstream in("typed");
  t.root->SetIn(&in);
  t.root->SetContext(Context().With<Key>(std::string("from the root")));
  std::string seen_ctx, seen_in;
  // Replaces get's action. Only the root was given streams and a context, so whatever is read or
  // written here has come down through the parent.
  t.Get().Run = [&](Command& c, const std::vector<std::string>&) -> base::Error {
    const std::string* v = c.GetContext().Get<Key, std::string>();
    seen_ctx = v ? *v : "none";
    c.InOrStdin() >> seen_in;
    c.OutOrStdout() << "out";
    c.ErrOrStderr() << "err";
    return nullptr;
  };
  ASSERT_EQ(t.root->Execute({"get", "a"}), nullptr);
  EXPECT_EQ(seen_ctx, "from the root");
  EXPECT_EQ(seen_in, "typed");
  EXPECT_EQ(t.out.str(), "out");
  EXPECT_EQ(t.err.str(), "err");

  struct Other {};
  // The second value for Key hides the first without disturbing Other. A key that was never set
  // gives a null pointer, so callers have to test the result as the action above does.
  Context c = Context().With<Key>(1).With<Other>(2).With<Key>(3);
  EXPECT_EQ((*c.Get<Key, int>()), 3);
  EXPECT_EQ((*c.Get<Other, int>()), 2);
  EXPECT_EQ((Context().Get<Key, int>()), nullptr);
}

// A command is suggested when the typed word is its prefix or lies within the allowed edit
// distance, and once more for each matching SuggestFor word, ignoring case. "stat" is both a
// prefix of "status" and two edits away, yet status comes once, so those two count as one reason.
// "ls" is two edits from "list" and matches both "ls" and "LS", which gives three entries.
TEST(Suggestions, DistancePrefixAndWords) {
  Command root("app");
  auto add = [&](const std::string& name, std::vector<std::string> words = {}, bool hidden = false) {
    auto c = std::make_unique<Command>(name, "x");
    c->Run = [](Command&, const std::vector<std::string>&) { return base::Error(); };
    c->SuggestFor = std::move(words);
    c->Hidden = hidden;
    root.AddCommand(std::move(c));
  };
  add("status");
  add("start", {"launch"});
  add("stop");
  add("secret", {}, true);
  add("list", {"ls", "LS"});
  struct Case {
    std::string word;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"stat", {"status", "start", "stop"}},  // prefix; distance 1; distance 2
           {"STOP", {"stop"}},
           {"launch", {"start"}},
           {"ls", {"list", "list", "list"}},  // distance, then once per matching word
           {"secre", {}},                     // hidden commands are never suggested
           {"zzzzzz", {}},
       }) {
    std::vector<std::string> got;
    for (Command* s : root.SuggestionsFor(c.word)) got.push_back(s->Name());
    EXPECT_EQ(got, c.want) << c.word;
  }
  EXPECT_TRUE(root.SuggestionsFor("zzzp").empty());
  // "zzzp" becomes "stop" by replacing three letters, so it is found only once the limit is 3. The
  // other visible names are at least four edits away.
  root.SuggestionsMinimumDistance = 3;
  ASSERT_EQ(root.SuggestionsFor("zzzp").size(), 1u);  // stop, at distance 3
  EXPECT_EQ(root.SuggestionsFor("zzzp")[0]->Name(), "stop");
}

}  // namespace
}  // namespace cmdline
