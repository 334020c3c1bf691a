/*
 * Exercises running a command through a pod's terminal: building the typed line, checking its
 * words, length and address, coding the frames, and reading output and exit status back from the
 * terminal stream. The typed line prints a begin and an end marker, both carrying a nonce, around
 * the command; ExecScanner copies what lies between them and reads the status after the second.
 * All but one of the scanner tests go through scan, which writes the frames in order and then
 * calls finish. The remaining tests mostly run a table of inputs through one function and compare
 * whole messages, so a change of wording shows up here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/product/trn/exec.h"

namespace vok::product::trn {
namespace {

constexpr char kNonce[] = "0123456789abcdef";
// The nonce is 16 bytes, which makes the begin marker 28 bytes long and the end marker 26. Both
// are spelled as the shell prints them, without the pair of quotes that splits them in the typed
// line.
const std::string kBegin = std::string("VOKEXECBEGIN") + kNonce;
const std::string kEnd = std::string("VOKEXECEND") + kNonce;

struct Outcome {
  std::string out;
  // The start value equals no status expected in these tests, so a status that was never set
  // cannot pass for a real one.
  base::Result<int64_t> status = int64_t{-1};
};

// Feeds `pieces` as frames, then ends the stream as a close would.
Outcome scan(const std::vector<std::string>& pieces) {
  std::ostringstream out;
  ExecScanner s(out, kNonce);
  for (const auto& p : pieces) {
    base::Result<bool> done = s.write(p);
    // A failed write ends the scan here without a call to finish, so the error compared by the
    // caller is the one from write itself.
    if (!done.ok()) return {out.str(), done.error()};
    // A true result means the status has been read to its end, and the later pieces are not fed.
    // With ":4\r\n" followed by a frame "garbage", the second frame never reaches the scanner.
    if (*done) break;
  }
  // Reached both after the break and when the pieces run out. In the second case finish has to
  // decide from what was held: a stream ending in ":7" still gives status 7, while one ending in
  // ":" is an incomplete run.
  base::Result<int64_t> st = s.finish();
  return {out.str(), std::move(st)};
}

// Builds what a terminal shows for one run: the prompt, the echo of the typed line, the two
// markers as printed with the output between them, and a new prompt. The echo has VOKEXEC''BEGIN
// with its quotes, so it must not be taken for the marker; the shell drops the empty quotes and
// prints the joined word.
std::string transcript(const std::string& status) {
  return "$ echo VOKEXEC''BEGIN" + std::string(kNonce) + "; (command eval 'x'); echo VOKEXEC''END" + kNonce +
         ":$?\r\n" + kBegin + "\r\nhello\r\n" + kEnd + ":" + status + "\r\n$ ";
}

// Frame borders can fall anywhere, inside a marker, between CR and LF or inside the status, and
// must not change the result. The line break after the begin marker is not part of the output, the
// CRLF after hello becomes a plain LF, and the prompt after the status is ignored.
TEST(ExecScannerTest, CanonicalTranscriptAtEverySplitPoint) {
  for (const char* status : {"0", "3"}) {
    const std::string t = transcript(status);
    for (size_t cut = 0; cut <= t.size(); cut++) {
      // The second cut starts at the first, so the middle piece is empty on the first round, and a
      // cut at t.size() gives an empty last piece. Empty frames are therefore covered as well. The
      // step of 7 keeps the number of pairs down while the first cut still visits each position.
      for (size_t cut2 = cut; cut2 <= t.size(); cut2 += 7) {
        Outcome o = scan({t.substr(0, cut), t.substr(cut, cut2 - cut), t.substr(cut2)});
        ASSERT_TRUE(o.status.ok()) << cut << "," << cut2 << ": " << base::Msg(o.status.error());
        EXPECT_EQ(*o.status, std::stoi(status)) << cut;
        EXPECT_EQ(o.out, "hello\n") << cut << "," << cut2;
      }
    }
    // One byte per frame is the extreme case: no marker, CRLF or status ever arrives whole, so
    // everything has to be recognised from state kept between writes.
    std::vector<std::string> bytes;
    for (char c : t) bytes.emplace_back(1, c);
    Outcome o = scan(bytes);
    ASSERT_TRUE(o.status.ok());
    EXPECT_EQ(o.out, "hello\n");
  }
}

TEST(ExecScannerTest, OutputAndStatusCases) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string out;
    int64_t status;
  };
  // Only a CR directly followed by LF is folded: "a\rb\r\n" comes out as "a\rb\n", and the CR in
  // "ab\r" before the end marker stays because no LF follows it. The colon after the end marker
  // may be missing and leading zeros are accepted, so "000\r" reads as 0. The status is not cut to
  // a byte, hence 1000.
  const std::vector<Case> cases = {
      {"lone CR kept, CRLF folded", {kBegin + "\na\rb\r\n" + kEnd + ":0\n"}, "a\rb\n", 0},
      {"CR just before the end marker", {kBegin + "\nab\r" + kEnd + ":0\n"}, "ab\r", 0},
      {"CR then LF split across frames", {kBegin + "\r\nab\r", "\ncd\r\n" + kEnd + ":0\n"}, "ab\ncd\n", 0},
      {"status then close", {kBegin + "\r\nx\r\n" + kEnd + ":7"}, "x\n", 7},
      {"no colon, leading zeros", {kBegin + "\n" + kEnd + "000\r"}, "", 0},
      {"frames after the status are not read", {kBegin + "\n" + kEnd + ":4\r\n", "garbage"}, "", 4},
      {"big status is read in full", {kBegin + "\n" + kEnd + ":1000\n"}, "", 1000},
  };
  for (const auto& c : cases) {
    Outcome o = scan(c.pieces);
    ASSERT_TRUE(o.status.ok()) << c.name << ": " << base::Msg(o.status.error());
    EXPECT_EQ(*o.status, c.status) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
  }
}

TEST(ExecScannerTest, FailuresCarryTheirMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string message;
    bool usage;
    // Looked for in the hint of an ExecIncompleteError; the usage cases leave it empty and it is
    // not read for them.
    std::string hint_part;
  };
  // Thirty nines are all digits but do not fit in 64 bits, whose signed maximum has 19 digits.
  // This must give the out of range message and not a wrapped number.
  const std::string thirty(30, '9');
  // The blanks at both ends are trimmed before the quote is cut, so the message shows 120 letters
  // and an ellipsis and does not start with spaces.
  const std::string big_prelude = "  " + std::string(5000, 'p') + "  ";
  // The line as the terminal would echo it, built by the same function that types it, so the echo
  // cases follow a change of execScript. The split case cuts it 20 and 10 bytes before its end,
  // behind a 5000-byte prompt.
  const std::string typed = execScript("x", kNonce);
  // Two kinds of failure are told apart. A status that cannot be read is a usage error, while a
  // stream that closes early is an ExecIncompleteError. The latter's message depends on whether
  // the begin marker was seen: before it, the text received so far is quoted; after it, the exit
  // status is called unknown, also when the end marker came without digits.
  const std::vector<Case> cases = {
      {"letters as status",
       {kBegin + "\n" + kEnd + ":abc\n"},
       "the pod reported an exit status of \"abc\\n\", which is not a number",
       true,
       ""},
      {"30 digits",
       {kBegin + "\n" + kEnd + ":" + thirty + "\n"},
       "the pod reported an exit status of \"" + thirty + "\", which is not a number this can read: value out of range",
       true,
       ""},
      {"closed before begin, shell complaint",
       {"sh: not found\r\n"},
       "the pod's terminal closed before the command started, after writing: sh: not found",
       false,
       "POSIX shell"},
      // The echo of the typed line is left out of the quote: the shell's
      // complaint after it is what shows, also when the echo came in pieces
      // after a long prompt.
      {"closed before begin, complaint after the echo",
       {"$ " + typed + "\r\nsh: 1: exec: not found\r\n"},
       "the pod's terminal closed before the command started, after writing: sh: 1: exec: not found",
       false,
       "POSIX shell"},
      {"closed before begin, echo split after a long prompt",
       {std::string(5000, '$') + typed.substr(0, typed.size() - 20), typed.substr(typed.size() - 20, 10),
        typed.substr(typed.size() - 10) + "\r\nsh: 1: exec: not found\r\n"},
       "the pod's terminal closed before the command started, after writing: sh: 1: exec: not found",
       false,
       "POSIX shell"},
      {"closed before begin, nothing",
       {"  \r\n"},
       "the pod's terminal closed before the command started",
       false,
       "POSIX shell"},
      {"closed before begin, long prelude",
       {big_prelude},
       "the pod's terminal closed before the command started, after writing (truncated): " + std::string(120, 'p') +
           "…",
       false,
       "POSIX shell"},
      {"closed after begin",
       {kBegin + "\r\npartial"},
       "the pod's terminal closed before the command finished, so its output may be partial and its exit status is "
       "unknown",
       false,
       "restarted or preempted"},
      {"closed after end marker, no digits",
       {kBegin + "\n" + kEnd + ":"},
       "the pod's terminal closed before the command finished, so its output may be partial and its exit status is "
       "unknown",
       false,
       "restarted or preempted"},
  };
  for (const auto& c : cases) {
    Outcome o = scan(c.pieces);
    ASSERT_FALSE(o.status.ok()) << c.name;
    EXPECT_EQ(base::Msg(o.status.error()), c.message) << c.name;
    // Checks both directions: the usage cases must carry a UsageError and the others must not.
    EXPECT_EQ(base::As<errs::UsageError>(o.status.error()) != nullptr, c.usage) << c.name;
    if (!c.usage) {
      const auto* inc = base::As<ExecIncompleteError>(o.status.error());
      ASSERT_NE(inc, nullptr) << c.name;
      EXPECT_NE(inc->Hint().find(c.hint_part), std::string::npos) << c.name;
    }
  }
}

// Text that could be the start of an end marker cannot be passed on yet, but anything older must
// be, or live output would lag behind the command.
TEST(ExecScannerTest, HoldsBackAtMostTheEndMarkerLessOne) {
  std::ostringstream out;
  ExecScanner s(out, kNonce);
  const std::string body(100, 'z');
  ASSERT_TRUE(s.write(kBegin + "\n" + body).ok());
  // The end marker has 26 bytes, so at most 25 of them can have arrived without completing it. Of
  // the 100 letters, 75 must already be in the stream.
  EXPECT_EQ(out.str(), body.substr(0, body.size() - (kEnd.size() - 1)));
  // A begin marker split across frames after a long prelude is still found.
  std::ostringstream out2;
  ExecScanner s2(out2, kNonce);
  // The first frame ends in "VOKEXECBEG" and the next begins with "IN" and the nonce. The scanner
  // may drop old prelude text but has to keep enough of its tail to join the two halves.
  ASSERT_TRUE(s2.write(std::string(9000, 'q') + kBegin.substr(0, 10)).ok());
  ASSERT_TRUE(s2.write(kBegin.substr(10) + "\nok\n" + kEnd + ":0\n").ok());
  EXPECT_EQ(out2.str(), "ok\n");
}

// The command is passed to eval as one quoted word inside a subshell. An exit in the command then
// ends only the subshell, and the outer shell still prints the end marker with the status in $?.
TEST(ExecScriptTest, TypedLineRunsTheCommandUnderEvalInASubshell) {
  EXPECT_EQ(execScript("uptime", kNonce),
            "echo VOKEXEC''BEGIN0123456789abcdef; (command eval 'uptime'); echo VOKEXEC''END0123456789abcdef:$?");
  EXPECT_EQ(execScript("", kNonce),
            "echo VOKEXEC''BEGIN0123456789abcdef; (command eval ''); echo VOKEXEC''END0123456789abcdef:$?");
  const std::string typed = execScript("echo it's", kNonce);
  // A single quote inside the command closes the quoted word, adds an escaped quote and opens the
  // word again, so one byte becomes the four bytes '\''.
  EXPECT_NE(typed.find("; (command eval 'echo it'\\''s');"), std::string::npos) << typed;
  // The typed line comes back as the terminal's echo. If it held a marker in its joined form, the
  // scanner would take the echo for the start or end of the output.
  EXPECT_EQ(typed.find(kBegin), std::string::npos);
  EXPECT_EQ(typed.find(kEnd), std::string::npos);
}

// What the pod's terminal would act on or change is refused before the
// eval quoting, naming the byte and where it stands; a line feed and valid
// UTF-8 of any length pass.
TEST(ExecCommandLineTest, BytesTheTerminalWouldNotPassOn) {
  const std::string tail = "; put such a command in a script the job can read and run that instead";
  for (int b = 0; b < 0x20; b++) {
    // Line feed is the one byte below 0x20 that is accepted; tab is refused with the rest.
    if (b == '\n') continue;
    SCOPED_TRACE(b);
    // Appending a char and not a C string keeps the byte for b equal to 0, where a C string would
    // end. The bad byte is the third of the second word, as positions are counted from 1.
    const std::string word = std::string("ab") + static_cast<char>(b) + "c";
    base::Result<std::string> r = execCommandLine({"echo", word});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(base::Msg(r.error()), fmt::format("byte 3 of word 2 of the command is the control byte \\x{:02x}, "
                                                "which the pod's terminal would act on as a key instead of "
                                                "passing it to the shell",
                                                b) +
                                        tail);
    EXPECT_NE(base::As<errs::UsageError>(r.error()), nullptr);
  }
  // DEL lies outside the range of the loop but is refused in the same way, here in a command of
  // one word.
  base::Result<std::string> del = execCommandLine({"x\x7f"});
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(base::Msg(del.error()),
            "byte 2 of word 1 of the command is the control byte \\x7f, which the pod's "
            "terminal would act on as a key instead of passing it to the shell" +
                tail);

  struct Case {
    const char* name;
    std::string word;
    std::string byte;  // "" = accepted
    // Position of the reported byte, counted from 1, with 0 for an accepted word. It decides the
    // branch below, since byte is also empty in the case where a control byte is the first fault.
    size_t at;
  };
  // The position is that of the first byte of a broken sequence: in "ok \xe4\xb8" three good bytes
  // come first, so byte 4 is named although the sequence is cut later. In "\xc3\xa9\x01\xff" the
  // valid pair takes bytes 1 and 2, so the control byte at 3 is reported and the 0xff after it is
  // not.
  const std::vector<Case> cases = {
      {"a lone continuation byte", "a\x80", "\\x80", 2},
      {"a sequence cut short", "ok \xe4\xb8", "\\xe4", 4},
      {"an overlong slash", "\xc0\xaf", "\\xc0", 1},
      {"a surrogate", "x\xed\xa0\x80", "\\xed", 2},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4", 1},
      {"a byte UTF-8 never uses", "\xff", "\\xff", 1},
      {"the first fault counts", "\xc3\xa9\x01\xff", "", 3},
      {"line feeds, tabs aside", "echo one\necho two", "", 0},
      {"UTF-8 of every length, U+FFFD and C1 too", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbd\xc2\x9b", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> r = execCommandLine({"printf", "%s", c.word});
    if (c.at == 0) {
      ASSERT_TRUE(r.ok()) << base::Msg(r.error());
      // Several words are each put in single quotes and joined with a space, so the shell sees the
      // same words again.
      EXPECT_EQ(*r, "'printf' '%s' '" + c.word + "'");
    } else if (c.byte.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(base::Msg(r.error()).find("byte 3 of word 3 of the command is the control byte \\x01"),
                std::string::npos)
          << base::Msg(r.error());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(base::Msg(r.error()), fmt::format("byte {} of word 3 of the command is {}, which is not valid "
                                                  "UTF-8 and would not reach the shell as given",
                                                  c.at, c.byte) +
                                          tail);
      EXPECT_NE(base::As<errs::UsageError>(r.error()), nullptr);
    }
  }
}

// Each single quote of the line costs four bytes once it is typed under
// eval: the typed line (markers and Enter included) must fit the 4095 bytes
// of a terminal line, and the joined line its own 2048.
TEST(ExecCommandLineTest, LengthsOfTheJoinedAndTheTypedLine) {
  const std::string typed_tail =
      ", over the 4095-byte limit of a line in the pod's terminal; put it in a script "
      "the job can read and run that instead";
  struct Case {
    std::vector<std::string> words;
    std::string error;  // "" = accepted
  };
  // The fixed part is 92 bytes of script plus one for Enter. With 2048 quotes that makes 93 + 8192
  // = 8285, too long as typed although the joined line is just within its own limit. 2049 plain
  // letters would be typed as 2142 bytes, so there it is the joined limit that refuses.
  const std::vector<Case> cases = {
      // 93 bytes around it and four per quote: 93 + 4000 + 2 is 4095.
      {{std::string(1000, '\'') + "xx"}, ""},
      {{std::string(1000, '\'') + "xxx"},
       "the command is typed into the pod's terminal as 4096 bytes with its quoting and markers" + typed_tail},
      {{std::string(2048, '\'')},
       "the command is typed into the pod's terminal as 8285 bytes with its quoting and markers" + typed_tail},
      {{std::string(2048, 'x')}, ""},
      {{std::string(2049, 'x')},
       "the command is 2049 bytes, over the 2048-byte limit of the line this has to type into the pod's terminal; "
       "put it in a script the job can read and run that instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0].size());
    base::Result<std::string> r = execCommandLine(c.words);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << base::Msg(r.error());
      // A single word is returned unquoted, unlike a command of several words, so the shell can
      // parse it as a whole command line.
      EXPECT_EQ(*r, c.words[0]);
      EXPECT_LE(execScript(*r, kNonce).size() + 1, 4095u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(base::Msg(r.error()), c.error);
      EXPECT_NE(base::As<errs::UsageError>(r.error()), nullptr);
    }
  }
  // The boundary is the typed line's, as execScript builds it.
  EXPECT_EQ(execScript(std::string(1000, '\'') + "xx", kNonce).size() + 1, 4095u);
}

TEST(ExecSplitTest, JobAndCommandWords) {
  struct Case {
    std::vector<std::string> args;
    // How many arguments stood before '--', or -1 when there was none. The words before that index
    // name the job and those from it on form the command.
    int at_dash;
    std::string error;  // "" = accepted
  };
  const std::string usage = "vok trn job exec <job-id> -- <command>...";
  // The order of the checks shows here: no arguments at all gives the same message with or without
  // '--', and two ids before '--' are reported even when the command is missing too.
  const std::vector<Case> cases = {
      {{}, -1, "a job id and a command are required: " + usage},
      {{}, 0, "a job id and a command are required: " + usage},
      {{"j1", "ls"}, -1, "the command must follow '--', which separates it from this command's own flags: " + usage},
      {{"ls"}, 0, "a job id is required before '--': " + usage},
      {{"j1"}, 1, "a command is required after '--': " + usage},
      {{"j1", "j2"}, 2, "only one job id is accepted, and \"j2\" came after it; the command goes after '--': " + usage},
      {{"j1", "j2", "ls"},
       2,
       "only one job id is accepted, and \"j2\" came after it; the command goes after '--': " + usage},
      {{"j1", "ls", "-la"}, 1, ""},
  };
  for (const auto& c : cases) {
    base::Result<JobAndCommand> r = splitJobAndCommand(c.args, c.at_dash);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << base::Msg(r.error());
      EXPECT_EQ(r->job_id, "j1");
      EXPECT_EQ(r->words, (std::vector<std::string>{"ls", "-la"}));
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(base::Msg(r.error()), c.error);
      EXPECT_NE(base::As<errs::UsageError>(r.error()), nullptr);
    }
  }
}

// An address with wss is accepted for a remote host, while plain ws is accepted for loopback only:
// the four-part 127.x.x.x form, localhost in any case and ::1. Neither a.localhost nor the short
// form 127.1 counts. The messages give just the host and port, or the scheme with them, leaving
// out user info, path and query, because the query can hold the session token.
TEST(ExecUrlTest, WhichTerminalAddressesOpen) {
  struct Case {
    std::string url;
    std::string error;  // "" = accepted
  };
  const std::vector<Case> cases = {
      {"wss://term.example/t/p1?token=sekrit", ""},
      {"WSS://term.example:8443/x", ""},
      {"ws://127.0.0.1:8080/t?token=sekrit", ""},
      {"ws://127.9.9.9/t", ""},
      {"ws://LOCALHOST/t", ""},
      {"ws://[::1]:9/t", ""},
      {"ws://10.0.0.5:8080/t?token=sekrit",
       "refusing to open a shell over an unencrypted connection to 10.0.0.5:8080: the API is documented to return "
       "wss:// and returned ws://, which would send every keystroke in this session as clear text"},
      {"ws://a.localhost/t",
       "refusing to open a shell over an unencrypted connection to a.localhost: the API is "
       "documented to return wss:// and returned ws://, which would send every keystroke in "
       "this session as clear text"},
      {"ws://127.1/t",
       "refusing to open a shell over an unencrypted connection to 127.1: the API is documented to "
       "return wss:// and returned ws://, which would send every keystroke in this session as "
       "clear text"},
      {"https://user:pw@term.example:443/t?token=sekrit",
       "the API returned \"https://term.example:443\", which is not a websocket URL"},
  };
  for (const auto& c : cases) {
    base::Error err = checkWebTerminalURL(c.url);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.url << ": " << base::Msg(err);
    } else {
      EXPECT_EQ(base::Msg(err), c.error) << c.url;
      EXPECT_NE(base::As<errs::UsageError>(err), nullptr);
    }
  }
  base::Error bad = checkWebTerminalURL("wss://bad host/x?token=sekrit");
  ASSERT_TRUE(bad);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the parser's own wording after it is left open.
  EXPECT_EQ(base::Msg(bad).rfind("the API returned a web terminal URL that cannot be parsed: ", 0), 0u);
  EXPECT_EQ(base::Msg(bad).find("sekrit"), std::string::npos) << base::Msg(bad);
}

TEST(ExecFrameTest, EncodeAndDecode) {
  // A frame is one JSON object ended by a line feed. Empty data and zero sizes are left out, and
  // characters such as < stay unescaped.
  EXPECT_EQ(encodeTermFrame("resize", "", 512, 24), "{\"operation\":\"resize\",\"cols\":512,\"rows\":24}\n");
  EXPECT_EQ(encodeTermFrame("stdin", "a\"<b>\r", 0, 0), "{\"operation\":\"stdin\",\"data\":\"a\\\"<b>\\r\"}\n");
  // Keys match in any letter case and unknown ones are ignored, but the operation's value is
  // compared exactly: "Stdout" decodes without error and still is not "stdout".
  base::Result<TermFrame> f = decodeTermFrame("{\"OPERATION\":\"stdout\",\"Data\":\"hi\",\"extra\":1}\n");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->operation, "stdout");
  EXPECT_EQ(f->data, "hi");
  base::Result<TermFrame> skipped = decodeTermFrame("{\"operation\":\"Stdout\",\"data\":\"x\"}");
  ASSERT_TRUE(skipped.ok());
  EXPECT_NE(skipped->operation, "stdout");
  EXPECT_FALSE(decodeTermFrame("not json").ok());
  EXPECT_FALSE(decodeTermFrame("[1]").ok());
}

}  // namespace
}  // namespace vok::product::trn
