#include "internal/dataplane/read_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"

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
  return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)" + quoted(text) +
         R"(}],"isError":)" + (is_error ? "true" : "false") + "}}";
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

Got scan(const Case& c, size_t split) {
  dp::StringSink sink;
  dp::FileReadScanner s(sink, c.assume);
  Got g;
  base::Error err = s.Feed(std::string_view(c.answer).substr(0, split));
  if (!err) err = s.Feed(std::string_view(c.answer).substr(split));
  if (err) {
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
      {.name = "raw multi-byte UTF-8", .answer = answer("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"),
       .file = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"},
      {.name = "large wrapped", .answer = answer(wrapped(big + "\n" + big)), .file = big + "\n" + big,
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
      {.name = "a plain JSON file", .answer = answer(R"({"a":[1,{"b":null}],"content":5})"),
       .file = R"({"a":[1,{"b":null}],"content":5})"},
      {.name = "wrapped with content not first", .answer = answer(R"({"path":"/x","content":"data"})"),
       .form = TextForm::kWrapped, .needs_other_form = true},
      {.name = "wrapped read again knowing its form", .answer = answer(R"({"path":"/x","content":"data"})"),
       .assume = TextForm::kWrapped, .file = "data", .form = TextForm::kWrapped},
      {.name = "looks wrapped but is not", .answer = answer(R"({"content":"x"} tail)"),
       .needs_other_form = true},
      {.name = "plain read again knowing its form", .answer = answer(R"({"content":"x"} tail)"),
       .assume = TextForm::kPlain, .file = R"({"content":"x"} tail)"},
      {.name = "repeated inner content takes the last", .answer = answer(R"({"content":"a","content":"b"})"),
       .file = "b", .form = TextForm::kWrapped},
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
      {.name = "no text", .answer = R"({"result":{"content":[],"isError":true}})", .is_error = true,
       .has_text = false},
      {.name = "error object", .answer = R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"bad"}})",
       .tool_error = "bad", .has_text = false},
      {.name = "error without a message", .answer = R"({"error":{"code":5, "message":""},"result":{}})",
       .tool_error = R"({"code":5,"message":""})", .has_text = false},
      {.name = "error null", .answer = R"({"error":null})", .tool_error = "null", .has_text = false},
      {.name = "invalid UTF-8", .answer = R"({"result":{"content":[{"type":"text","text":"o)" "\xff" R"(k"}]}})",
       .file = "o\xffk", .not_exact = true},
      {.name = "overlong UTF-8", .answer = R"({"result":{"content":[{"type":"text","text":")" "\xc0\xaf" R"("}]}})",
       .file = "\xc0\xaf", .not_exact = true},
      {.name = "lone surrogate in the answer", .answer = R"({"result":{"content":[{"type":"text","text":"\udcff"}]}})",
       .file = "\xef\xbf\xbd", .not_exact = true},
      {.name = "lone surrogate in the wrapped file", .answer = answer(R"({"content":"\udcff raw"})"),
       .file = "\xef\xbf\xbd raw", .form = TextForm::kWrapped, .not_exact = true},
      {.name = "empty", .answer = "", .error = "unexpected end of JSON input at offset 0"},
      {.name = "array", .answer = "[1]", .error = "the answer is not a JSON object"},
      {.name = "cut", .answer = answer("abcdef").substr(0, 60), .error = "unexpected end of JSON input at offset 60"},
      {.name = "trailing", .answer = R"({"a":1} x)", .error = "invalid character 'x' after top-level value at offset 8"},
      {.name = "bad number", .answer = R"({"a":-})", .error = "invalid character '}' in numeric literal at offset 6"},
      {.name = "bad literal", .answer = R"({"a":nul})",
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

}  // namespace
