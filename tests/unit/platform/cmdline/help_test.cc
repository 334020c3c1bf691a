// Help and usage layout, to the character.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/cmdline/cmdline.h"

namespace cmdline {
namespace {

// A Run that does nothing still makes a command runnable, and so listed as a command rather than
// as a help topic.
base::Error Nothing(Command&, const std::vector<std::string>&) { return nullptr; }

std::unique_ptr<Command> Build() {
  auto root = std::make_unique<Command>("app", "A test app.");
  // Setting a version is what brings the "-v, --version" line into the root's flags.
  root->Version = "v1";
  root->PersistentFlags().String("output", "table", "Output format.").Short('o');
  root->PersistentFlags().Bool("debug", false, "Enable debug logging.").Short('d');
  root->PersistentFlags().String("profile", "", "Profile to use.");
  root->PersistentFlags().String("token", "", "Never shown.").Hide();

  auto get = std::make_unique<Command>("get <id>", "Get one thing.");
  // The blanks and line break at the end must be trimmed, while the empty line in the middle
  // stays.
  get->Long = "Get one thing by its id.\n\nIt never changes anything.  \n";
  get->Aliases = {"g", "fetch"};
  get->Example = "  app get 42\n  app get 43 -o json";
  get->Run = Nothing;
  get->Flags().Int64("count", 3, "How many.");
  // The second line of the usage is printed under the first, indented to the description column.
  get->Flags().String("file", "", "A file.\nRead whole.").Short('f');
  get->Flags().StringList("tag", {"a", "b"}, "A tag (repeatable).");
  get->Flags().Bool("yes", true, "Do it.");
  // Shadows the root's --profile: get's help shows it under "Flags:" and leaves it out of "Global
  // Flags:".
  get->Flags().String("profile", "", "Profile of this command.");
  root->AddCommand(std::move(get));

  auto grp = std::make_unique<Command>("grp", "A group.");
  grp->Long = "A group of commands.\n\n\t ";
  auto leaf = std::make_unique<Command>("leaf", "A leaf.");
  leaf->Run = Nothing;
  grp->AddCommand(std::move(leaf));
  auto quiet = std::make_unique<Command>("quiet", "Hidden leaf.");
  quiet->Run = Nothing;
  quiet->Hidden = true;
  grp->AddCommand(std::move(quiet));
  root->AddCommand(std::move(grp));

  // Has no Run and no children, so the root's help puts it under "Additional help topics:".
  root->AddCommand(std::make_unique<Command>("empty", "An empty group."));
  // Never printed, yet its 19 letters set the width of the root's columns: "get" is padded to 19
  // and a space, and "app empty" to 23, the length of "app zz-very-long-secret", and a space.
  auto secret = std::make_unique<Command>("zz-very-long-secret", "Hidden.");
  secret->Run = Nothing;
  secret->Hidden = true;
  root->AddCommand(std::move(secret));
  return root;
}

// Builds a new tree on each call, so a help flag set by one request cannot carry over to the next.
std::string HelpOf(const std::vector<std::string>& args) {
  auto root = Build();
  std::ostringstream out;
  root->SetOut(&out);
  EXPECT_EQ(root->Execute(args), nullptr);
  return out.str();
}

TEST(Help, Root) {
  // The name column takes the widest child, hidden ones too (19 here); the
  // root's persistent flags are its own: "Flags:", no "Global Flags:".
  const std::string want =
      "A test app.\n"
      "\n"
      "Usage:\n"
      "  app [command]\n"
      "\n"
      "Available Commands:\n"
      "  get                 Get one thing.\n"
      "  grp                 A group.\n"
      "\n"
      "Flags:\n"
      "  -d, --debug            Enable debug logging.\n"
      "  -h, --help             help for app\n"
      "  -o, --output string    Output format. (default \"table\")\n"
      "      --profile string   Profile to use.\n"
      "  -v, --version          version for app\n"
      "\n"
      "Additional help topics:\n"
      "  app empty               An empty group.\n"
      "\n"
      "Use \"app [command] --help\" for more information about a command.\n";
  // No arguments, the flag and the help command must all give the same text.
  EXPECT_EQ(HelpOf({}), want);
  EXPECT_EQ(HelpOf({"--help"}), want);
  EXPECT_EQ(HelpOf({"help"}), want);
}

TEST(Help, Leaf) {
  // Defaults are shown only when they say something: 3, [a,b] and true appear, while the empty
  // defaults of --file and --profile do not.
  const std::string want =
      "Get one thing by its id.\n"
      "\n"
      "It never changes anything.\n"
      "\n"
      "Usage:\n"
      "  app get <id> [flags]\n"
      "\n"
      "Aliases:\n"
      "  get, g, fetch\n"
      "\n"
      "Examples:\n"
      "  app get 42\n"
      "  app get 43 -o json\n"
      "\n"
      "Flags:\n"
      "      --count int         How many. (default 3)\n"
      "  -f, --file string       A file.\n"
      "                          Read whole.\n"
      "  -h, --help              help for get\n"
      "      --profile string    Profile of this command.\n"
      "      --tag stringArray   A tag (repeatable). (default [a,b])\n"
      "      --yes               Do it. (default true)\n"
      "\n"
      "Global Flags:\n"
      "  -d, --debug           Enable debug logging.\n"
      "  -o, --output string   Output format. (default \"table\")\n";
  EXPECT_EQ(HelpOf({"get", "--help"}), want);
  // The help command finds its target by alias too, and the usage line still shows the real name,
  // get.
  EXPECT_EQ(HelpOf({"help", "g"}), want);
}

TEST(Help, Group) {
  // Never lists help, hidden commands or the parser's own completion command.
  const std::string want =
      "A group of commands.\n"
      "\n"
      "Usage:\n"
      "  app grp [command]\n"
      "\n"
      "Available Commands:\n"
      "  leaf        A leaf.\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for grp\n"
      "\n"
      "Global Flags:\n"
      "  -d, --debug            Enable debug logging.\n"
      "  -o, --output string    Output format. (default \"table\")\n"
      "      --profile string   Profile to use.\n"
      "\n"
      "Use \"app grp [command] --help\" for more information about a command.\n";
  // "leaf" is padded to 11 columns and a space although the longest child Build adds here, quiet,
  // has 5 letters: the name column has a least width.
  EXPECT_EQ(HelpOf({"grp"}), want);
  EXPECT_EQ(HelpOf({"grp", "-h"}), want);
}

TEST(Help, EmptyGroupShowsOnlyItsDescription) { EXPECT_EQ(HelpOf({"empty"}), "An empty group.\n\n"); }

TEST(Help, RetunedFlagKeepsItsValueButNotItsDefaultText) {
  Command cmd("run", "Run.");
  cmd.Flags().String("kind", "alpha", "Kind of run.");
  cmd.Flags().Int64("count", 3, "How many.");
  // SetUsage returns the flag, so HideDefault can be chained to change the same one.
  cmd.Flags().Lookup("kind")->SetUsage("Kind; defaults to the source's.").HideDefault();
  // Refers to the flag held by cmd, so the Set through Lookup further down is seen here as well.
  const Flag& kind = *cmd.Flags().Lookup("kind");
  // The flags are printed in the order given, and the description column fits the widest of them,
  // "--kind string".
  EXPECT_EQ(FlagUsages({cmd.Flags().Lookup("count"), &kind}),
            "      --count int     How many. (default 3)\n"
            "      --kind string   Kind; defaults to the source's.\n");
  // Only the text changes: the default still stands until the flag is given.
  EXPECT_EQ(kind.GetString(), "alpha");
  EXPECT_FALSE(kind.Changed());
  EXPECT_EQ(cmd.Flags().Lookup("kind")->Set("beta"), nullptr);
  EXPECT_EQ(kind.GetString(), "beta");
}

TEST(Help, UseLineAndPath) {
  auto root = Build();
  std::ostringstream out;
  root->SetOut(&out);
  ASSERT_EQ(root->Execute({"--version"}), nullptr);  // adds the help flags
  EXPECT_EQ(out.str(), "v1\n");
  // Both lookups give plain pointers into the tree, which root owns and must keep alive.
  Command* leaf = root->FindSubcommand("grp")->FindSubcommand("leaf");
  EXPECT_EQ(leaf->CommandPath(), "app grp leaf");
  // "[flags]" appears because leaf now has its help flag; DisableFlagsInUseLine takes the suffix
  // away without touching the flags.
  EXPECT_EQ(leaf->UseLine(), "app grp leaf [flags]");
  leaf->DisableFlagsInUseLine = true;
  EXPECT_EQ(leaf->UseLine(), "app grp leaf");
  // Build adds no help command; the library does. It can be looked up by name but does not count
  // as available, which keeps it out of the command lists.
  EXPECT_FALSE(root->FindSubcommand("help")->IsAvailableCommand());
  EXPECT_FALSE(root->FindSubcommand("empty")->IsAvailableCommand());
  EXPECT_TRUE(root->FindSubcommand("empty")->IsAdditionalHelpTopicCommand());
}

}  // namespace
}  // namespace cmdline
