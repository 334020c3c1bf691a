// The __complete protocol and the completion scripts.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/cmdline/cmdline.h"

namespace cmdline {
namespace {

// Keeps the values that start with prefix, in their given order; an empty prefix keeps them all.
// The directive is set even when nothing matches, and the protocol prints it as ":4".
Completions Filter(const std::vector<std::string>& values, const std::string& prefix) {
  Completions out{{}, kDirectiveNoFileComp};
  for (const auto& v : values) {
    if (v.compare(0, prefix.size(), prefix) == 0) out.candidates.push_back(v);
  }
  return out;
}

// The hook stores the prerun_ran pointer, so the bool must outlive the returned command.
std::unique_ptr<Command> Build(bool* prerun_ran) {
  auto root = std::make_unique<Command>("app", "A test app.");
  root->PersistentFlags().String("output", "table", "Output format.").Short('o');
  root->PersistentFlags().Bool("debug", false, "Enable debug logging.").Short('d');
  root->PersistentFlags().String("profile", "", "Profile to use.");
  // Hidden, so it must be missing from the list that a lone "-" brings up.
  root->PersistentFlags().String("secret", "", "").Hide();
  EXPECT_EQ(root->RegisterFlagCompletion("output",
                                         [](Command&, const std::vector<std::string>&, const std::string& text) {
                                           return Filter({"table", "json", "yaml", "quiet"}, text);
                                         }),
            nullptr);
  // Completing a line must not run the program's own setup. A stray call would show twice: in the
  // bool, and as an error where Execute is expected to return none.
  root->PersistentPreRun = [prerun_ran](Command&, const std::vector<std::string>&) {
    *prerun_ran = true;
    return base::New("the pre-run hook must not run");
  };

  auto get = std::make_unique<Command>("get <id>", "Get one thing.");
  get->Run = [](Command&, const std::vector<std::string>&) { return base::Error(); };
  // Only the first line of a usage text is offered: "--start" comes with "Start time.".
  get->Flags().String("start", "", "Start time.\nSecond line.");
  get->Flags().Int32("size", 0, "How big.");
  get->Flags().StringList("tag", {}, "A tag.");
  get->Flags().Bool("yes", false, "Do it.").Short('y');
  // Shadows the root's persistent --profile, so the flag is listed once, with this text.
  get->Flags().String("profile", "", "Profile of this command.");
  get->ValidArgsFunction = [](Command& c, const std::vector<std::string>& args,
                              const std::string& text) -> Completions {
    // Only the first positional argument has candidates; after "id1" the list is empty.
    if (!args.empty()) return {{}, kDirectiveNoFileComp};
    // The text after the tab is the description. Putting c.Name() in it shows that the function
    // receives the command being completed: "(of get)".
    Completions r = Filter({"id1\tthe first", "id2\tthe second (of " + c.Name() + ")"}, text);
    return r;
  };
  root->AddCommand(std::move(get));

  auto grp = std::make_unique<Command>("grp", "A group.");
  auto leaf = std::make_unique<Command>("leaf", "A leaf.");
  leaf->Run = [](Command&, const std::vector<std::string>&) { return base::Error(); };
  grp->AddCommand(std::move(leaf));
  // Has no ValidArgsFunction, so its arguments give ":0" instead of ":4".
  auto files = std::make_unique<Command>("files", "Takes file names.");
  files->Run = [](Command&, const std::vector<std::string>&) { return base::Error(); };
  grp->AddCommand(std::move(files));
  root->AddCommand(std::move(grp));
  // With neither Run nor children it is not offered among the root's commands.
  root->AddCommand(std::make_unique<Command>("empty", "An empty group."));
  return root;
}

struct Case {
  std::vector<std::string> words;  // after "__complete"
  std::string want;
};

TEST(Complete, Protocol) {
  // In {"grp", "-do", "y"} the bool -d takes no value and -o takes the next word, so "y" completes
  // to "yaml". In the long "-" row --yes is left out because it was already given, while --tag, a
  // list, may be repeated and stays. "-2d" after --start is that flag's value, not a flag.
  for (const Case& c : std::vector<Case>{
           {{""}, "get\tGet one thing.\ngrp\tA group.\n:4\n"},
           {{}, "get\tGet one thing.\ngrp\tA group.\n:4\n"},
           {{"gr"}, "grp\tA group.\n:4\n"},
           {{"--output", ""}, "table\njson\nyaml\nquiet\n:4\n"},
           {{"-o", "j"}, "json\n:4\n"},
           {{"--output=q"}, "--output=quiet\n:4\n"},
           {{"grp", "-do", "y"}, "yaml\n:4\n"},
           {{"--output", "x"}, ":4\n"},  // nothing matches: still no file names
           {{"get", "a", "--output", ""}, "table\njson\nyaml\nquiet\n:4\n"},
           {{"get", "--profile", ""}, ":0\n"},  // the local --profile has no completion
           {{"get", "--s"}, "--size\tHow big.\n--start\tStart time.\n:4\n"},
           {{"get", "-y", "--tag", "t", "--yes", "-"},
            "--debug\tEnable debug logging.\n-d\tEnable debug logging.\n--help\thelp for get\n"
            "-h\thelp for get\n--output\tOutput format.\n"
            "-o\tOutput format.\n--profile\tProfile of this command.\n--size\tHow big.\n"
            "--start\tStart time.\n--tag\tA tag.\n:4\n"},
           {{"get", ""}, "id1\tthe first\nid2\tthe second (of get)\n:4\n"},
           {{"get", "--start", "-2d", "id"}, "id1\tthe first\nid2\tthe second (of get)\n:4\n"},
           {{"get", "id1", ""}, ":4\n"},
           {{"get", "--", "-"}, ":4\n"},  // after "--" a dash is no flag
           {{"get", "--bogus", ""}, ":1\n"},
           {{"grp", "--output", "json", ""}, "files\tTakes file names.\nleaf\tA leaf.\n:4\n"},
           {{"grp", "files", ""}, ":0\n"},
           {{"empty", ""}, ":4\n"},
       }) {
    bool prerun_ran = false;
    // A new tree for each row, since parsing leaves values and changed marks in the flags.
    auto root = Build(&prerun_ran);
    std::ostringstream out;
    root->SetOut(&out);
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // Succeeds even for the unknown flag --bogus: that failure is told to the shell only by the
    // ":1" line.
    EXPECT_EQ(root->Execute(args), nullptr);
    std::string joined;
    // The brackets make an empty word visible in a failure message, as "[]".
    for (const auto& w : c.words) joined += "[" + w + "]";
    EXPECT_EQ(out.str(), c.want) << joined;
    EXPECT_FALSE(prerun_ran) << joined;
  }
}

TEST(Complete, Scripts) {
  bool prerun_ran = false;
  struct Script {
    std::string shell;
    std::vector<std::string> needles;
  };
  for (const Script& s : std::vector<Script>{
           {"bash", {"app __complete", "complete -o default -F __app_complete app"}},
           {"zsh", {"#compdef app", "app __complete", "compdef _app app"}},
           {"fish", {"command app __complete", "complete -c app -n 'not __app_wants_files'"}},
       }) {
    auto root = Build(&prerun_ran);
    std::ostringstream out;
    root->SetOut(&out);
    ASSERT_EQ(root->Execute({"completion", s.shell}), nullptr);
    // Looks for the few lines that tie the script to the program's name, not for the whole text.
    for (const auto& n : s.needles) EXPECT_NE(out.str().find(n), std::string::npos) << s.shell << ": " << n;
    // every placeholder filled
    EXPECT_EQ(out.str().find("@NAME@"), std::string::npos) << s.shell;
    EXPECT_EQ(out.str().find("@FN@"), std::string::npos) << s.shell;
  }
  // One bool serves all three trees, so a single check after the loop covers every shell.
  EXPECT_FALSE(prerun_ran);
}

}  // namespace
}  // namespace cmdline
