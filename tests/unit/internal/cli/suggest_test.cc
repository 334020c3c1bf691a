// Suggestions for unknown commands, over a tree made for the purpose.
#include <gtest/gtest.h>

#include "internal/cli/suggest.h"
#include "internal/errs/errs.h"

namespace vok::cli {
namespace {

base::Error Nothing(cmdline::Command&, const std::vector<std::string>&) { return nullptr; }

cmdline::Command* Add(cmdline::Command& parent, const std::string& name, bool runnable = true) {
  auto c = std::make_unique<cmdline::Command>(name, name + " things");
  if (runnable) c->Run = Nothing;
  return parent.AddCommand(std::move(c));
}

// vok
//   zeta                   (added first)
//     list                 depth 2
//   alpha
//     beta
//       status             depth 3
//       gamma
//         deep             depth 4: beyond the search
//   empty                  no commands: not available
//   hide (hidden)
//     secret
//   instance
//     list
//   image                  suggested for "photo" and "pic"
//     list
struct Tree {
  cmdline::Command root{"vok"};
  Tree() {
    Add(*Add(root, "zeta", false), "list");
    cmdline::Command* beta = Add(*Add(root, "alpha", false), "beta", false);
    Add(*beta, "status");
    Add(*Add(*beta, "gamma", false), "deep");
    Add(root, "empty", false);
    cmdline::Command* hide = Add(root, "hide", false);
    hide->Hidden = true;
    Add(*hide, "secret");
    cmdline::Command* instance = Add(root, "instance", false);
    Add(*instance, "list");
    cmdline::Command* image = Add(root, "image", false);
    Add(*image, "list");
    image->SuggestFor = {"photo", "pic"};
  }
};

TEST(Suggest, Table) {
  struct Case {
    std::string word;
    std::string suggestion;
  };
  for (const Case& c : std::vector<Case>{
           {"list", "\"vok image list\""},           // level 2, first by name: image < instance < zeta
           {"status", "\"vok alpha beta status\""},  // level 3 is still searched
           {"deep", ""},                             // level 4 is not
           {"secret", ""},                           // below a hidden command
           {"empty", ""},                            // itself unavailable
           {"instanse", "\"vok instance\""},         // one letter away
           {"IMAGE", "\"vok image\""},               // ignoring case
           {"zet", "\"vok zeta\""},                  // a prefix
           {"i", ""},                                // a prefix of image and instance: two candidates
           {"photo", "\"vok image\""},               // a suggestion word
           {"pic", "\"vok image\""},
       }) {
    Tree t;
    EXPECT_EQ(suggestCommand(t.root, c.word), c.suggestion) << c.word;
  }
}

TEST(Suggest, WordAndDistanceTogetherGiveTwoCandidates) {
  Tree t;
  // "imag" is a prefix of image and a suggestion word of it too: the same
  // command twice is two candidates, so no suggestion.
  t.root.FindSubcommand("image")->SuggestFor = {"imag"};
  EXPECT_EQ(suggestCommand(t.root, "imag"), "");
}

TEST(Suggest, Error) {
  Tree t;
  base::Error err = newUnknownCommandError(*t.root.FindSubcommand("alpha"), "bta");
  EXPECT_EQ(err->Message(), "unknown command \"bta\" for \"vok alpha\"; did you mean \"vok alpha beta\"?");
  const auto* hinter = base::As<errs::Hinter>(err);
  ASSERT_NE(hinter, nullptr);
  EXPECT_EQ(hinter->Hint(), "Run 'vok alpha --help' to see available commands.");
  const auto* usage = base::As<errs::UsageError>(err);
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->Msg, err->Message());
  EXPECT_EQ(newUnknownCommandError(t.root, "\"x\"")->Message(), "unknown command \"\\\"x\\\"\" for \"vok\"");
}

}  // namespace
}  // namespace vok::cli
