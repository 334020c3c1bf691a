/*
 * Checks what hintLargeAnswers does to the errors that commands return. Each case gives a command
 * a Run that returns a fixed error, wraps it, calls Run directly with no command line parsed, and
 * looks at what comes back. An AnswerTooLargeError keeps its message and gains a hint built from
 * the flags the command declares, while success and other errors come back untouched.
 */
#include "internal/cli/answer_cap.h"

#include <gtest/gtest.h>

#include <memory>

#include "internal/errs/errs.h"
#include "sdk/kiln/morv/read.h"

namespace vok::cli {
namespace {

TEST(AnswerCap, TheHintNamesTheFlagsThatMakeTheAnswerSmaller) {
  // The hint has its own order, page-size, tail, max-events, whatever order the flags were
  // declared in. A flag such as page, which does not shrink the answer, is left out.
  struct Case {
    std::vector<const char*> flags;
    std::string hint;
  } cases[] = {
      {{}, "The answer is more than 64 MiB, too large to hold in memory: ask the service for less."},
      {{"page-size", "page"},
       "The answer is more than 64 MiB, the most that is held in memory: ask for less with a smaller --page-size."},
      {{"tail"},
       "The answer is more than 64 MiB, the most that is held in memory: ask for less with a smaller --tail."},
      {{"max-events", "tail", "page-size"},
       "The answer is more than 64 MiB, the most that is held in memory: ask for less with a smaller --page-size, "
       "--tail or --max-events."},
  };
  for (const Case& c : cases) {
    cmdline::Command root("vok", "");
    auto sub = std::make_unique<cmdline::Command>("list", "");
    int64_t value = 0;
    for (const char* name : c.flags) sub->Flags().Int64Var(&value, name, 0, "");
    cmdline::Command* list = sub.get();
    root.AddCommand(std::move(sub));
    // 67108864 is 64 * 1024 * 1024, the 64 MiB that the hints speak of.
    base::Error cause = std::make_shared<morv::AnswerTooLargeError>("the body is larger than 67108864 bytes");
    list->Run = [&](cmdline::Command&, const std::vector<std::string>&) { return cause; };
    hintLargeAnswers(root);
    hintLargeAnswers(root);  // a branch built later is wrapped again: one hint all the same

    base::Error got = list->Run(*list, {});
    EXPECT_EQ(got->Message(), "the body is larger than 67108864 bytes");
    errs::Classification report = errs::Classify(got);
    EXPECT_EQ(report.hint, c.hint) << c.hint;
    EXPECT_EQ(report.type, "Error");
    EXPECT_EQ(report.exit_code, 4);
  }
}

TEST(AnswerCap, OtherErrorsPassUnchanged) {
  cmdline::Command cmd("get", "");
  // The command has a flag the hint could name, so only the kind of error can keep the hint away.
  cmd.Flags().Int64Var(nullptr, "page-size", 0, "");
  base::Error other = base::New("the body is cut short");
  // Worded like the capped answer but of another type, so a match on the message text would fail
  // here.
  base::Error other_cap = std::make_shared<io::TooLargeError>("the body is larger than 1048576 bytes");
  for (const base::Error& cause : {base::Error(), other, other_cap}) {
    cmd.Run = [&](cmdline::Command&, const std::vector<std::string>&) { return cause; };
    hintLargeAnswers(cmd);
    EXPECT_TRUE(cmd.Run(cmd, {}) == cause);
  }
}

}  // namespace
}  // namespace vok::cli
