/*
 * Checks how words are quoted and joined into shell text, and how a remote command's exit code
 * becomes the program's own.
 */
#include "internal/shellcmd/shellcmd.h"

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"

namespace vok::shellcmd {
namespace {

// Inside single quotes a shell leaves everything alone but the single quote itself, which closes
// the quoting, adds \' and reopens it.
TEST(ShellQuoteTest, OneShellWord) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", R"('it'\''s')"},
      {"''", R"(''\'''\''')"},
      {"$HOME; rm -rf / | `x` \"q\" \\", R"('$HOME; rm -rf / | `x` "q" \')"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.word), c.want) << c.word;
}

// A lone word is taken as a whole command line, so its pipe still works; from two words on, even
// an empty one is kept, as ''.
TEST(ShellJoinTest, OneWordVerbatimElseQuoted) {
  struct Case {
    std::vector<std::string> words;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"ls -la | wc -l"}, "ls -la | wc -l"},
      {{"it's"}, "it's"},
      {{""}, ""},
      {{"echo", "it's", "a b"}, R"('echo' 'it'\''s' 'a b')"},
      {{"", ""}, "'' ''"},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(c.words), c.want);
}

TEST(ShellExitCodeTest, EndsWithRemoteCodeAndNoReport) {
  for (int code : {0, 1, 3, 5, 127}) {
    // Wrapped, so the code must be found beneath the outer error.
    base::Error err = base::Wrap(std::make_shared<ExitCodeError>(code), "exec");
    std::ostringstream report;
    // 3 is also the code of authentication failures; the remote code wins.
    EXPECT_EQ(errs::ReportFormat(report, "table", err), code);
    EXPECT_EQ(report.str(), "");
  }
  EXPECT_EQ(ExitCodeError(3).Message(), "remote command exited with 3");
}

}  // namespace
}  // namespace vok::shellcmd
