// Tests of platform/cmdline/command.cc (AddLazyCommand, BuildAt): subcommands
// built only when a run reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/cmdline/cmdline.h"

namespace cmdline {
namespace {

// The tests run a small command tree whose two subcommands are registered as callbacks, and check
// which runs make those callbacks fire. The fixture counts the builds, records the path that the
// build hook sees, and keeps a line composed by the leaf's action. Run executes one command line
// and returns what was printed, so a test compares that text with the counters afterwards. The
// callbacks capture the fixture's own address, so a Tree must stay where it was constructed.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("app", "A test app.");
  int builds = 0;
  std::vector<std::string> hooked;
  std::string ran;

  Tree() {
    root->PersistentFlags().String("output", "table", "Output format.").Short('o');
    // The name and description are given here as well as inside the callback, because the root's
    // help and completion have to show them without calling it.
    root->AddLazyCommand("grp", "A group.", [this] {
      ++builds;
      auto grp = std::make_unique<Command>("grp", "A group.");
      auto leaf = std::make_unique<Command>("leaf <id>", "A leaf.");
      leaf->Flags().Bool("yes", false, "Do it.");
      leaf->Run = [this](Command& c, const std::vector<std::string>& args) -> base::Error {
        // The output flag is defined on the root but read through the leaf, so this also checks
        // inheritance: "-o json grp leaf 7 --yes" gives "app grp leaf 7 yes json".
        ran = c.CommandPath() + " " + args.at(0) + (c.GetBool("yes") ? " yes" : "") + " " + c.GetString("output");
        return nullptr;
      };
      grp->AddCommand(std::move(leaf));
      return grp;
    });
    root->AddLazyCommand("other", "Another branch.", [this] {
      ++builds;
      auto other = std::make_unique<Command>("other", "Another branch.");
      other->Run = [](Command&, const std::vector<std::string>&) { return base::Error(); };
      return other;
    });
    // The path is taken while the hook runs, so "app grp" rather than "grp" shows that the command
    // already has its parent by then.
    root->SetBuildHook([this](Command& built) { hooked.push_back(built.CommandPath()); });
  }

  // The stream is local to the call, so each run sets a new one and returns only its own text.
  std::string Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    root->SetOut(&out);
    base::Error err = root->Execute(args);
    EXPECT_EQ(err, nullptr) << err->Message();
    return out.str();
  }
};

TEST(LazyCommand, RootHelpAndCompletionBuildNothing) {
  Tree t;
  std::string help = t.Run({"--help"});
  EXPECT_NE(help.find("\n  grp         A group."), std::string::npos) << help;
  EXPECT_NE(help.find("\n  other       Another branch."), std::string::npos) << help;
  Tree c;
  EXPECT_EQ(c.Run({"__complete", "o"}), "other\tAnother branch.\n:4\n");
  EXPECT_EQ(t.builds + c.builds, 0);
}

TEST(LazyCommand, ARunBuildsOnlyItsBranchWithFlagsAndHook) {
  Tree t;
  // The shorthand and its value stand before "grp", so the search for the command word has to step
  // over "json".
  EXPECT_EQ(t.Run({"-o", "json", "grp", "leaf", "7", "--yes"}), "");
  EXPECT_EQ(t.ran, "app grp leaf 7 yes json");
  EXPECT_EQ(t.builds, 1);
  EXPECT_EQ(t.hooked, std::vector<std::string>{"app grp"});
  // The built branch has the default flags a built-in tree gets.
  std::string help = t.Run({"grp", "leaf", "--help"});
  EXPECT_NE(help.find("-h, --help"), std::string::npos) << help;
  EXPECT_EQ(t.builds, 1);  // built once
}

TEST(LazyCommand, CompletionBelowAStandInBuildsIt) {
  Tree t;
  // Here "x" is a finished positional and "--y" the word being completed, which only the built
  // leaf can answer.
  EXPECT_EQ(t.Run({"__complete", "grp", "leaf", "x", "--y"}), "--yes\tDo it.\n:4\n");
  EXPECT_EQ(t.builds, 1);
}

// The parser's own commands stand in for themselves too until a run names
// them, and once built they are what they were when added whole: as listed,
// outside the build hook.
TEST(LazyCommand, TheParsersOwnCommandsStandInForThemselves) {
  Tree t;
  // A fresh tree lists just its two own commands, so a run has to come first for help and
  // completion to be listed.
  t.Run({"other"});
  for (const char* name : {"help", "completion"}) {
    const std::vector<Command::Listed> all = t.root->Listing();
    auto it = std::find_if(all.begin(), all.end(), [&](const Command::Listed& c) { return c.Name() == name; });
    ASSERT_NE(it, all.end()) << name;
    EXPECT_FALSE(it->built) << name;
    // These are copied before FindSubcommand builds the command, so the comparison is with what
    // was listed beforehand.
    const std::string use(it->use), short_desc(it->short_desc);
    const bool hidden = it->hidden, available = it->available;
    Command* built = t.root->FindSubcommand(name);
    ASSERT_NE(built, nullptr) << name;
    EXPECT_EQ(built->Use, use);
    EXPECT_EQ(built->Short, short_desc);
    EXPECT_EQ(built->Hidden, hidden) << name;
    EXPECT_EQ(built->IsAvailableCommand(), available) << name;
    const std::vector<Command::Listed> after = t.root->Listing();
    auto listed = std::find_if(after.begin(), after.end(), [&](const Command::Listed& c) { return c.Name() == name; });
    ASSERT_NE(listed, after.end()) << name;
    EXPECT_TRUE(listed->built) << name;
  }
  EXPECT_EQ(t.hooked, std::vector<std::string>{"app other"});
  EXPECT_NE(t.Run({"completion", "bash"}).find("complete -o default -F __app_complete app"), std::string::npos);
}

TEST(LazyCommand, BuildSubcommandsBuildsEveryStandIn) {
  Tree t;
  EXPECT_TRUE(t.root->BuiltCommands().empty());
  EXPECT_EQ(t.root->Listing().size(), 2u);
  t.root->BuildSubcommands();
  EXPECT_EQ(t.builds, 2);
  EXPECT_EQ(t.root->BuiltCommands().size(), 2u);
  for (const Command::Listed& c : t.root->Listing()) EXPECT_TRUE(c.built) << c.use;
  for (Command* c : t.root->BuiltCommands()) EXPECT_EQ(c->Parent(), t.root.get());
}

}  // namespace
}  // namespace cmdline
