#include "internal/dataplane/read_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "tests/support/pieces.h"

namespace {

namespace dp = vok::dataplane;
using dp::TextForm;

std::string quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s, false);
  return out;
}

// A file_read answer as the tool service writes it, with `text` as its one text item.
std::string answer(std::string_view text, bool is_error = false) {
  return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)" + quoted(text) + R"(}],"isError":)" +
         (is_error ? "true" : "false") + "}}";
}

std::string wrapped(std::string_view content) { return R"({"content":)" + quoted(content) + "}"; }

struct Case {
  std::string name = "";
  std::string answer = "";
  TextForm assume = TextForm::kUnknown;
  std::string error = "";  // the scanner's own error, "" when it reads the answer
  std::string file = "";   // what the sink holds
  TextForm form = TextForm::kPlain;
  bool needs_other_form = false;
  bool is_error = false;
  bool not_exact = false;
  std::string tool_error = "";  // "" when none
  bool has_text = true;
};

struct Got {
  std::string error, file;
  dp::ReadOutcome o;
};

// Feeds the answer in pieces cut at `cuts` (ascending offsets).
Got scanCut(std::string_view answer, TextForm assume, const std::vector<size_t>& cuts) {
  dp::StringSink sink;
  dp::FileReadScanner s(sink, assume);
  Got g;
  if (base::Error err = testsupport::FeedCut(answer, cuts, [&](std::string_view piece) { return s.Feed(piece); })) {
    g.error = base::Msg(err);
    return g;
  }
  base::Result<dp::ReadOutcome> o = s.Finish();
  if (!o.ok()) {
    g.error = base::Msg(o.error());
    return g;
  }
  g.o = *o;
  g.file = sink.data();
  return g;
}

Got scan(const Case& c, size_t split) { return scanCut(c.answer, c.assume, {split}); }

TEST(FileReadScanner, EveryAnswerAtEverySplitPoint) {
  const std::string big(70000, 'x');  // beyond the output buffer
  const Case cases[] = {
      {.name = "wrapped", .answer = answer(wrapped("a,b\n1,2\n")), .file = "a,b\n1,2\n", .form = TextForm::kWrapped},
      {.name = "plain", .answer = answer("hello\n"), .file = "hello\n"},
      {.name = "empty text", .answer = answer(""), .file = ""},
      {.name = "escapes and pairs twice over",
       .answer = answer(R"({"content":"\u00e9\ud83d\ude00\t\"\\\/"})"),
       .file = "\xc3\xa9\xf0\x9f\x98\x80\t\"\\/",
       .form = TextForm::kWrapped},
      {.name = "raw multi-byte UTF-8",
       .answer = answer("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"),
       .file = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"},
      {.name = "large wrapped",
       .answer = answer(wrapped(big + "\n" + big)),
       .file = big + "\n" + big,
       .form = TextForm::kWrapped},
      {.name = "isError after content",
       .answer = answer("No such file: /x", true),
       .file = "No such file: /x",
       .is_error = true},
      {.name = "type after text, first item skipped",
       .answer = R"({"result":{"content":[{"text":"skip","type":"image"},"s",{"text":"x","type":"text"},)"
                 R"({"type":"text","text":"later"}]}})",
       .file = "x"},
      {.name = "text item without a text string",
       .answer = R"({"result":{"content":[{"type":"text","text":5},{"type":"text","text":"y"}]}})",
       .file = "y"},
      {.name = "a plain JSON file",
       .answer = answer(R"({"a":[1,{"b":null}],"content":5})"),
       .file = R"({"a":[1,{"b":null}],"content":5})"},
      {.name = "wrapped with content not first",
       .answer = answer(R"({"path":"/x","content":"data"})"),
       .form = TextForm::kWrapped,
       .needs_other_form = true},
      {.name = "wrapped read again knowing its form",
       .answer = answer(R"({"path":"/x","content":"data"})"),
       .assume = TextForm::kWrapped,
       .file = "data",
       .form = TextForm::kWrapped},
      {.name = "looks wrapped but is not", .answer = answer(R"({"content":"x"} tail)"), .needs_other_form = true},
      {.name = "plain read again knowing its form",
       .answer = answer(R"({"content":"x"} tail)"),
       .assume = TextForm::kPlain,
       .file = R"({"content":"x"} tail)"},
      {.name = "repeated inner content takes the last",
       .answer = answer(R"({"content":"a","content":"b"})"),
       .file = "b",
       .form = TextForm::kWrapped},
      {.name = "repeated result content takes the last",
       .answer = R"({"result":{"content":[{"type":"text","text":"a"}],"content":[{"type":"text","text":"b"}]}})",
       .file = "b"},
      {.name = "the result beats the answer's own content",
       .answer = R"({"content":[{"type":"text","text":"top"}],"result":{"content":[{"type":"text","text":"res"}]},)"
                 R"("content":[{"type":"text","text":"top2"}]})",
       .file = "res"},
      {.name = "a result that is not an object",
       .answer = R"({"id":-1.5e+3,"x":[true,false,null,{},[]],"result":"x","content":[{"type":"text","text":"top"}]})",
       .file = "top"},
      {.name = "no text", .answer = R"({"result":{"content":[],"isError":true}})", .is_error = true, .has_text = false},
      {.name = "error object",
       .answer = R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"bad"}})",
       .tool_error = "bad",
       .has_text = false},
      {.name = "error without a message",
       .answer = R"({"error":{"code":5, "message":""},"result":{}})",
       .tool_error = R"({"code":5,"message":""})",
       .has_text = false},
      {.name = "error null", .answer = R"({"error":null})", .tool_error = "null", .has_text = false},
      {.name = "invalid UTF-8",
       .answer = R"({"result":{"content":[{"type":"text","text":"o)"
                 "\xff"
                 R"(k"}]}})",
       .file = "o\xffk",
       .not_exact = true},
      {.name = "overlong UTF-8",
       .answer = R"({"result":{"content":[{"type":"text","text":")"
                 "\xc0\xaf"
                 R"("}]}})",
       .file = "\xc0\xaf",
       .not_exact = true},
      {.name = "lone surrogate in the answer",
       .answer = R"({"result":{"content":[{"type":"text","text":"\udcff"}]}})",
       .file = "\xef\xbf\xbd",
       .not_exact = true},
      {.name = "lone surrogate in the wrapped file",
       .answer = answer(R"({"content":"\udcff raw"})"),
       .file = "\xef\xbf\xbd raw",
       .form = TextForm::kWrapped,
       .not_exact = true},
      {.name = "empty", .answer = "", .error = "unexpected end of JSON input at offset 0"},
      {.name = "array", .answer = "[1]", .error = "the answer is not a JSON object"},
      {.name = "cut", .answer = answer("abcdef").substr(0, 60), .error = "unexpected end of JSON input at offset 60"},
      {.name = "trailing",
       .answer = R"({"a":1} x)",
       .error = "invalid character 'x' after top-level value at offset 8"},
      {.name = "bad number", .answer = R"({"a":-})", .error = "invalid character '}' in numeric literal at offset 6"},
      {.name = "bad literal",
       .answer = R"({"a":nul})",
       .error = "invalid character '}' in literal null (expecting 'l') at offset 8"},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.answer.size(); split += c.answer.size() > 2000 ? 997 : 1) {
      SCOPED_TRACE(c.name + " split at " + std::to_string(split));
      Got g = scan(c, split);
      ASSERT_EQ(g.error, c.error);
      if (!c.error.empty()) continue;
      EXPECT_EQ(g.o.tool_error ? g.o.error_message : "", c.tool_error);
      EXPECT_EQ(g.o.is_error, c.is_error);
      EXPECT_EQ(g.o.not_exact, c.not_exact);
      EXPECT_EQ(g.o.has_text, c.has_text);
      if (c.has_text) {
        EXPECT_EQ(g.o.form, c.form);
        EXPECT_EQ(g.o.needs_other_form, c.needs_other_form);
      }
      if (c.is_error) {
        EXPECT_EQ(g.o.detail, c.file);
      }
      if (c.is_error || !c.tool_error.empty() || c.needs_other_form) continue;
      ASSERT_EQ(g.file.size(), c.file.size());
      EXPECT_EQ(g.file, c.file);
      EXPECT_EQ(g.o.written, static_cast<int64_t>(c.file.size()));
    }
  }
}

// A JSON string body with no control characters, as the inner text of the
// wrapped form; bytes are left as they are, valid UTF-8 or not.
std::string stringLiteral(std::string_view body) {
  std::string out = "\"";
  for (char c : body) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The answer carrying a file whose text, as written inside the JSON string,
// is `body`: in the plain form the body is the answer's own string; wrapped,
// it is the inner object's "content" string, escaped once more outside.
std::string answerWithBody(std::string_view body, TextForm form) {
  std::string text = "\"" + std::string(body) + "\"";
  if (form == TextForm::kWrapped) text = stringLiteral(R"({"content":)" + text + "}");
  return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)" + text + R"(}],"isError":false}})";
}

// A piece of string text as the answer writes it, and what it reads as.
struct Atom {
  std::string json, file;
};

const Atom kGoodAtoms[] = {
    {R"(\n)", "\n"},
    {R"(\")", "\""},
    {R"(\\)", "\\"},
    {R"(\/)", "/"},
    {R"(\u00e9)", "\xc3\xa9"},
    {R"(\u20AC)", "\xe2\x82\xac"},
    {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
    {"\xc3\xa9", "\xc3\xa9"},
    {"\xe0\xa0\x80", "\xe0\xa0\x80"},  // the smallest three-byte form
    {"\xed\x9f\xbf", "\xed\x9f\xbf"},  // just below the surrogates
    {"\xe2\x82\xac", "\xe2\x82\xac"},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // the last code point
};

// Runs of plain bytes of every length around the scanner's word size
// between every kind of escape and sequence, then runs long enough to cross
// the output buffer, each cut inside every escape and sequence and fed in
// pieces of many sizes: in both forms the file comes out byte for byte.
TEST(FileReadScanner, LongRunsCutMidEscapeAndMidSequence) {
  const size_t runs[] = {0, 1, 7, 8, 9, 15, 16, 17, 33};
  std::string short_body, short_file;
  const size_t atoms = std::size(kGoodAtoms);
  for (size_t k = 0; k < atoms * std::size(runs); ++k) {
    std::string run(runs[k % std::size(runs)], static_cast<char>('a' + k % 26));
    short_body += run + kGoodAtoms[k % atoms].json;
    short_file += run + kGoodAtoms[k % atoms].file;
  }
  // Long runs with an atom after each; `marks` are where the atoms sit.
  std::string long_body, long_file;
  std::vector<std::pair<size_t, size_t>> marks;
  for (const Atom& a : kGoodAtoms) {
    std::string run(300, 'r');
    long_body += run;
    long_file += run + a.file;
    marks.emplace_back(long_body.size(), a.json.size());
    long_body += a.json;
  }
  long_body += std::string(70000, 'z');
  long_file += std::string(70000, 'z');
  for (TextForm form : {TextForm::kPlain, TextForm::kWrapped}) {
    SCOPED_TRACE(form == TextForm::kPlain ? "plain" : "wrapped");
    auto check = [&](const std::string& answer, const std::string& file, const std::vector<size_t>& cuts,
                     const std::string& how) {
      SCOPED_TRACE(how);
      Got g = scanCut(answer, TextForm::kUnknown, cuts);
      ASSERT_EQ(g.error, "");
      EXPECT_FALSE(g.o.not_exact);
      EXPECT_EQ(g.o.form, form);
      EXPECT_FALSE(g.o.needs_other_form);
      ASSERT_EQ(g.file.size(), file.size());
      EXPECT_TRUE(g.file == file);
    };
    const std::string short_answer = answerWithBody(short_body, form);
    for (size_t split = 0; split <= short_answer.size(); ++split) {
      check(short_answer, short_file, {split}, "short runs split at " + std::to_string(split));
    }
    const std::string long_answer = answerWithBody(long_body, form);
    // Where the body starts inside the answer, and how much the wrapped
    // form's outer escapes stretch what comes before a mark.
    const size_t head = long_answer.find("rrr");
    ASSERT_NE(head, std::string::npos);
    for (auto [at, len] : marks) {
      size_t start = head + at;
      if (form == TextForm::kWrapped) {
        start += std::count_if(long_body.begin(), long_body.begin() + static_cast<long>(at),
                               [](char c) { return c == '"' || c == '\\'; });
        len *= 2;  // at most: every byte of the atom escaped once more
      }
      for (size_t split = start - 2; split <= start + len + 2; ++split) {
        check(long_answer, long_file, {split}, "long runs split at " + std::to_string(split));
      }
    }
    for (size_t size : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 17, 31, 64, 4093, 65537}) {
      check(long_answer, long_file, testsupport::EveryBytes(long_answer.size(), size),
            "pieces of " + std::to_string(size));
    }
  }
}

// What the answer's UTF-8 and surrogate checks make of a fault after a long
// run, cut at every point around it: raw bytes go to the file as they stand,
// a lone surrogate escape as U+FFFD, and either marks the file as not exact.
TEST(FileReadScanner, FaultsAfterLongRunsAtEverySplitPoint) {
  struct Fault {
    std::string name, json, file;
    bool not_exact = true;
  };
  const Fault faults[] = {
      {"overlong two-byte", "\xc0\xaf", "\xc0\xaf"},
      {"overlong three-byte", "\xe0\x9f\xbf", "\xe0\x9f\xbf"},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", "\xf0\x8f\xbf\xbf"},
      {"encoded surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"above the last code point", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"lead byte out of range", "\xf5\x80\x80\x80", "\xf5\x80\x80\x80"},
      {"lone continuation", "\x80", "\x80"},
      {"sequence cut by a letter", "\xe2\x82x", "\xe2\x82x"},
      {"sequence cut by an escape", "\xe2\x82\\n", "\xe2\x82\n"},
      {"sequence cut by the end", "\xf0\x9f\x98", "\xf0\x9f\x98"},
      {"lead byte again", "\xc3\xc3\xa9", "\xc3\xc3\xa9"},
      {"lone low surrogate escape", R"(\udcff)", "\xef\xbf\xbd"},
      {"high surrogate then a letter", R"(\ud83dx)", "\xef\xbf\xbdx"},
      {"high surrogate then an escape", R"(\ud83d\n)", "\xef\xbf\xbd\n"},
      {"high surrogate then no low one", R"(\ud83d\u0041)",
       "\xef\xbf\xbd"
       "A"},
      {"high surrogate twice", R"(\ud83d\ud83d\ude00)", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"high surrogate at the end", R"(\ud83d)", "\xef\xbf\xbd"},
      {"valid after all", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", false},
  };
  const std::string run(5000, 'q');
  for (const Fault& f : faults) {
    for (TextForm form : {TextForm::kPlain, TextForm::kWrapped}) {
      // A fault "at the end" has nothing after it.
      const bool at_end = f.name.find("end") != std::string::npos;
      const std::string body = run + f.json + (at_end ? "" : run);
      const std::string file = run + f.file + (at_end ? "" : run);
      const std::string a = answerWithBody(body, form);
      const size_t q = a.find("q" + f.json.substr(0, 1));  // the run's last byte
      ASSERT_NE(q, std::string::npos);
      const size_t start = q + 1;
      for (size_t split = start - 2; split <= start + 2 * f.json.size() + 2; ++split) {
        SCOPED_TRACE(f.name + (form == TextForm::kPlain ? ", plain" : ", wrapped") + ", split at " +
                     std::to_string(split));
        Got g = scanCut(a, TextForm::kUnknown, {split});
        ASSERT_EQ(g.error, "");
        EXPECT_EQ(g.o.not_exact, f.not_exact);
        EXPECT_EQ(g.o.form, form);
        ASSERT_EQ(g.file.size(), file.size());
        EXPECT_TRUE(g.file == file);
      }
    }
  }
}

}  // namespace
