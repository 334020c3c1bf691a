// The --region value completion: the region table by byte prefix, in table
// order, never touching the configuration.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/cli/completion.h"
#include "internal/cli/root.h"
#include "internal/prompt/regions.h"

namespace vok::cli {
namespace {

// Checks the directive on each call, even when nothing matches, so that the tests below need to
// compare candidates only.
std::vector<std::string> Regions(const std::string& prefix) {
  cmdline::Command cmd("probe");
  cmdline::Completions c = completeRegions(cmd, {}, prefix);
  EXPECT_EQ(c.directive, cmdline::kDirectiveNoFileComp) << prefix;
  return c.candidates;
}

TEST(CompleteRegions, BytePrefixInTableOrder) {
  struct Case {
    std::string prefix;
    std::vector<std::string> want;
  };
  // A candidate is the region id, a tab and the label. The zn-e case also shows the order:
  // zn-east-2-finance-1 is the last row of the table, and it still comes after the two rows it
  // shares a prefix with.
  for (const Case& c : std::vector<Case>{
           {"zn-e", {"zn-east-1\t华东1（青岚）", "zn-east-2\t华东2（澄海）", "zn-east-2-finance-1\t华东2 金融云"}},
           {"zn-s", {"zn-south-1\t华南1（南湾）", "zn-south-3\t华南3（珠屿）"}},
           {"zn-h", {"zn-harbour\t南港"}},
           {"ap-southeast-1", {"ap-southeast-1\t东南亚1"}},
           {"zn-east-2-", {"zn-east-2-finance-1\t华东2 金融云"}},
           {"ZN-", {}},  // bytes compared exactly, no folding
           {" zn", {}},
           {"eu-west-1", {}},
       }) {
    EXPECT_EQ(Regions(c.prefix), c.want) << c.prefix;
  }
}

TEST(CompleteRegions, EmptyTextOffersTheWholeTable) {
  std::vector<std::string> all = Regions("");
  const auto& table = prompt::RegionTable();
  // Both sizes must hold before the loop and the fixed positions below index into the lists, so a
  // region added to the table changes these numbers too.
  ASSERT_EQ(all.size(), 20u);
  ASSERT_EQ(table.size(), 20u);
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(all[i], table[i].Value + "\t" + table[i].Label);
  }
  EXPECT_EQ(all.front(), "zn-east-1\t华东1（青岚）");
  EXPECT_EQ(all[7], "zn-harbour\t南港");
  EXPECT_EQ(all[10], "ap-southeast-1\t东南亚1");
  EXPECT_EQ(all.back(), "zn-east-2-finance-1\t华东2 金融云");
  // Every other label carries the full-width parentheses, never ASCII ones.
  for (size_t i = 0; i < all.size(); ++i) {
    // Rows 7, 10 and 19 are the three checked by name above, whose labels have no parentheses at
    // all. A row inserted before one of them shifts these positions.
    bool plain = i == 7 || i == 10 || i == 19;
    EXPECT_EQ(all[i].find("（") != std::string::npos, !plain) << all[i];
    EXPECT_EQ(all[i].find('('), std::string::npos) << all[i];
  }
}

// Through the completion protocol of the whole tree, with a configuration
// that cannot be read: the candidates are the same, under any command.
TEST(CompleteRegions, ThroughTheRootWithBrokenConfiguration) {
  // mkdtemp writes the final name over the X's, so the template has to be a writable array.
  char tmpl[] = "/tmp/vok-cli-completion-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::filesystem::create_directory(dir + "/config");
  std::ofstream(dir + "/config/config.json") << "{not json";
  setenv("HOME", dir.c_str(), 1);
  setenv("VOK_CONFIG_DIR", (dir + "/config").c_str(), 1);
  // A region that is already set must not narrow or reorder the candidates either.
  setenv("VOK_REGION", "zn-north-2", 1);

  // The last line, :4, is the directive that tells the shell not to fall back to file names.
  const std::string want = "zn-south-1\t华南1（南湾）\nzn-south-3\t华南3（珠屿）\n:4\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"__complete", "--region", "zn-s"},
           {"__complete", "config", "list", "--region", "zn-s"},
           {"__complete", "--region=zn-s"},
       }) {
    std::ostringstream out, err;
    auto root = NewRootCmd(out, err);
    int code = executeRoot(*root, err, args);
    EXPECT_EQ(code, 0);
    std::string got = out.str();
    // In the --region=zn-s form the word being completed includes the flag, so each candidate has
    // to repeat --region= in front of the value.
    if (args.back().rfind("--region=", 0) == 0) {
      EXPECT_EQ(got, "--region=zn-south-1\t华南1（南湾）\n--region=zn-south-3\t华南3（珠屿）\n:4\n");
    } else {
      EXPECT_EQ(got, want) << args[1];
    }
    EXPECT_EQ(err.str(), "");
  }
  // A prefix that matches no region is not an error: the directive line is still printed, alone,
  // with exit code 0.
  std::ostringstream out, err;
  auto root = NewRootCmd(out, err);
  EXPECT_EQ(executeRoot(*root, err, {"__complete", "--region", "xx"}), 0);
  EXPECT_EQ(out.str(), ":4\n");
  unsetenv("VOK_REGION");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vok::cli
