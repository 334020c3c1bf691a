/*
 * Drives the interactive prompter with scripted input and checks both the answer it returns and
 * the exact prompt text it writes. Most tests go through a small fixture that ties one prompter to
 * a pair of string streams, so a whole dialogue is given up front and read a line at a time. The
 * last two tests use a real pseudo-terminal, because echo can be observed only on a terminal
 * device. Running out of input is an error of its own kind in them all, never a silent default.
 */
#include "internal/prompt/prompter.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

namespace vok::prompt {
namespace {

// The streams are declared before the prompter, so they are built before it and destroyed after
// it. Keep that order, as the prompter is constructed from both.
struct Session {
  explicit Session(std::string input) : in(std::move(input)), prompter(out, in) {}
  std::ostringstream out;
  std::istringstream in;
  Prompter prompter;
};

// Blanks around an answer are dropped, carriage returns included, and what is then empty gives the
// default: "  \t \n" with the default "zn-east-1" gives "zn-east-1". A last line without a line
// break is still an answer. The default appears in brackets only when there is one.
TEST(PrompterLine, DefaultsTrimmingAndPrompt) {
  struct Case {
    std::string def, input, prompt, want;
  };
  const Case cases[] = {
      {"", "abc\n", "  Name: ", "abc"},
      {"zn-east-1", "\n", "  Name [zn-east-1]: ", "zn-east-1"},
      {"zn-east-1", "  \t \n", "  Name [zn-east-1]: ", "zn-east-1"},
      {"d", "  spaced out \r\n", "  Name [d]: ", "spaced out"},
      {"", "no newline at end", "  Name: ", "no newline at end"},
      {"", "crlf\r\r\n", "  Name: ", "crlf"},
  };
  for (const Case& c : cases) {
    Session s(c.input);
    auto got = s.prompter.Line("  Name", c.def);
    ASSERT_TRUE(got.ok()) << c.input;
    EXPECT_EQ(got.value(), c.want) << c.input;
    EXPECT_EQ(s.out.str(), c.prompt);
  }
}

TEST(PrompterLine, EndOfInputIsAnError) {
  for (const std::string input : {"", "one\n"}) {
    Session s(input);
    // The second round first uses up its one line, so the end is met after a good answer as well
    // as at the very start.
    if (!input.empty()) {
      ASSERT_TRUE(s.prompter.Line("a", "").ok());
    }
    auto got = s.prompter.Line("b", "default");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(IsInputEnded(got.error()));
    EXPECT_EQ(base::Msg(got.error()), "input ended before an answer was given");
  }
}

// Answers that arrive together through a pipe are all read, one per prompt.
TEST(PrompterLine, OneReaderForTheWholeDialogue) {
  // Five lines for five prompts of different kinds, the last without a line break. A prompt that
  // read ahead into a buffer of its own would take lines from those after it, and the sixth call
  // must find the end.
  Session s("first\nsecond\nn\n3\nlast");
  EXPECT_EQ(s.prompter.Line("a", "").value(), "first");
  EXPECT_EQ(s.prompter.Secret("b", "", "").value(), "second");
  EXPECT_FALSE(s.prompter.YesNo("c", true).value());
  EXPECT_EQ(s.prompter.Choose("d", {{"x", ""}, {"y", ""}, {"z", ""}}, "").value(), "z");
  EXPECT_EQ(s.prompter.Line("e", "").value(), "last");
  EXPECT_TRUE(IsInputEnded(s.prompter.Line("f", "").error()));
}

// Without a terminal the secret is read as a plain line and trimmed. An empty answer keeps the
// value in force, and the prompt shows the masked text in its place, not the value itself.
TEST(PrompterSecret, WithoutTerminal) {
  struct Case {
    std::string in_force, masked, input, prompt, want;
  };
  const Case cases[] = {
      {"", "", "typed\n", "  Secret: ", "typed"},
      {"", "", "\n", "  Secret: ", ""},
      {"the-real-secret", "***", "\n", "  Secret [***, press Enter to keep]: ", "the-real-secret"},
      {"the-real-secret", "***", " new \n", "  Secret [***, press Enter to keep]: ", "new"},
  };
  for (const Case& c : cases) {
    Session s(c.input);
    auto got = s.prompter.Secret("  Secret", c.in_force, c.masked);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), c.want);
    EXPECT_EQ(s.out.str(), c.prompt);
  }
}

// The tested yes and no answers count in either case and with blanks around them. Other words fall
// back to the default, so "yep" stays false and "nope" stays true.
TEST(PrompterYesNo, Answers) {
  struct Case {
    bool def;
    std::string input;
    bool want;
  };
  const Case cases[] = {
      {true, "\n", true},   {false, "\n", false},   {true, "n\n", false},    {true, " NO \n", false},
      {false, "Y\n", true}, {false, "yes\n", true}, {false, "yep\n", false}, {true, "nope\n", true},
  };
  for (const Case& c : cases) {
    Session s(c.input);
    auto got = s.prompter.YesNo("  Use it?", c.def);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), c.want) << c.input;
    EXPECT_EQ(s.out.str(), c.def ? "  Use it? [Y/n]: " : "  Use it? [y/N]: ");
  }
  Session empty("");
  EXPECT_TRUE(IsInputEnded(empty.prompter.YesNo("q", true).error()));
}

// A number from 1 to 3 picks that option's value. Whatever else is typed comes back as it stands:
// "0", "4", "-1", a number too long for any integer type, or a name that is not listed. Values are
// padded to the longest one plus two blanks, and an option without a description gets no trailing
// blanks.
TEST(PrompterChoose, ListAndAnswers) {
  const std::vector<Option> options = {{"a", "first"}, {"long-value", "second"}, {"mid", ""}};
  const std::string list =
      "   1) a           first\n"
      "   2) long-value  second\n"
      "   3) mid\n";
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {"2\n", "long-value"}, {" 3 \n", "mid"},
      {"\n", "dflt"},        {"0\n", "0"},
      {"4\n", "4"},          {"eu-west-1\n", "eu-west-1"},
      {"-1\n", "-1"},        {"99999999999999999999\n", "99999999999999999999"},
  };
  for (const Case& c : cases) {
    Session s(c.input);
    auto got = s.prompter.Choose("  Pick", options, "dflt");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), c.want) << c.input;
    EXPECT_EQ(s.out.str(), list + "  Pick [dflt]: ");
  }
}

TEST(PrompterChoose, ListPrintedAtEveryCallAndNumbersPadded) {
  std::vector<Option> options;
  for (int i = 1; i <= 12; ++i) options.push_back({"r" + std::to_string(i), "华东" + std::to_string(i)});
  Session s("12\n1\n");
  EXPECT_EQ(s.prompter.Choose("R", options, "").value(), "r12");
  EXPECT_EQ(s.prompter.Choose("R", options, "").value(), "r1");
  const std::string out = s.out.str();
  // Numbers are right-aligned to a width of four, so 9 and 10 end in the same column, and "r9"
  // gets one blank more than "r10".
  EXPECT_NE(out.find("   9) r9   华东9\n  10) r10  华东10\n"), std::string::npos) << out;
  size_t first = out.find("   1) r1   华东1\n");
  // Searching from one past the first match finds the second printing of the list, not the first
  // again.
  size_t second = out.find("   1) r1   华东1\n", first + 1);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
}

// A pseudo-terminal: the secret is read with echo off, the user's line break
// is written by the prompter, and echo is back on afterwards.
TEST(PrompterSecret, TerminalEchoOffAndRestored) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios mode;
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  ASSERT_TRUE(mode.c_lflag & ECHO);

  // The buffer closes the descriptor it is given, so it gets a duplicate; the slave itself stays
  // open for the mode checks and the close at the end.
  __gnu_cxx::stdio_filebuf<char> buf(dup(slave), std::ios::in);
  std::istream in(&buf);
  std::ostringstream out;
  Prompter prompter(out, in, slave);

  std::thread typist([&] {
    // Type only once echo is off, as a person would after the prompt.
    for (int i = 0; i < 500; ++i) {
      // Looks every 10 ms, 500 times at most. After about 5 s it types anyway, so the reader is
      // not left waiting, and an echo still on would show up in the screen check below.
      struct termios now;
      if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)!write(master, "s3cret-value\n", 13);
  });
  auto got = prompter.Secret("  AccessKey Secret", "", "");
  // Join before the first ASSERT: returning from the test with a thread still joinable would end
  // the whole program.
  typist.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), "s3cret-value");
  EXPECT_EQ(out.str(), "  AccessKey Secret: \n");

  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  // Nothing of the secret came back to the terminal's screen.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  char screen[256];
  // With the master non-blocking, a silent terminal makes this read fail at once instead of
  // hanging, and the screen then counts as empty.
  ssize_t n = read(master, screen, sizeof screen);
  std::string shown = n > 0 ? std::string(screen, static_cast<size_t>(n)) : "";
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  close(master);
  close(slave);
}

TEST(PrompterSecret, TerminalEndOfInputRestoresEcho) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::istringstream in("");  // ends at once, while echo is off
  std::ostringstream out;
  Prompter prompter(out, in, slave);
  // The end of input is an error even though a secret is in force: only an empty line keeps it.
  auto got = prompter.Secret("  S", "keep", "***");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(IsInputEnded(got.error()));
  struct termios mode;
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace vok::prompt
