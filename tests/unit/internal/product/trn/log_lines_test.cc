/*
 * Tests the quick path for pod logs: reading the log lines straight from a plain JSON answer, and
 * writing them as a two-column table. Both have a slower counterpart they must agree with. The
 * reader returns false for an answer it should not judge, and the table writer is compared with
 * the general printer fed with the same rows. PodLines carries the data between the two, holding a
 * pod's name and its lines.
 */
#include "internal/product/trn/log_lines.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/output/output.h"
#include "platform/json/value.h"

namespace vok::product::trn {
namespace {

// Copies the lines out through Line and size, so the comparison uses the same access as other
// callers and not the inner storage.
std::vector<std::string> linesOf(const PodLines& p) {
  std::vector<std::string> out;
  for (size_t i = 0; i < p.size(); ++i) out.emplace_back(p.Line(i));
  return out;
}

// A plain answer is read into its lines; anything the typed reading might
// judge otherwise (an error, a failure, another value) is left to it.
TEST(ReadPlainLogs, TakesOnlyPlainAnswers) {
  // Logs counts only as a key of the outer object: the one nested under X is skipped, and
  // LogsAndMore is not mistaken for it. A null line becomes an empty one so that later lines keep
  // their place, but a number or an object as a line makes the whole answer not plain. So do a
  // repeated field, a Success of false, broken text and anything but blanks after the object.
  struct Case {
    std::string name, body;
    bool plain;
    std::vector<std::string> lines;
  } cases[] = {
      {"lines", R"({"JobId":"j","Logs":["a","b c"],"PodId":"p","RequestId":"r"})", true, {"a", "b c"}},
      {"null lines are empty ones", R"({"Logs":["a",null,"b"]})", true, {"a", "", "b"}},
      {"escapes decoded",
       R"({"Logs":["tab\there \"q\" \u00e9 \ud83d\ude00 \u001b[2J"]})",
       true,
       {"tab\there \"q\" \xc3\xa9 \xf0\x9f\x98\x80 \x1b[2J"}},
      {"blanks around", " \r\n{\"Logs\":[]}\n\t ", true, {}},
      {"no logs", R"({"RequestId":"r"})", true, {}},
      {"null logs", R"({"Logs":null,"JobId":null})", true, {}},
      {"other keys of any kind",
       R"({"X":{"Logs":[1]},"Y":[{"a":[]}],"Logs":["a"],"Success":true,"Code":7})",
       true,
       {"a"}},
      {"a key that only begins like one", R"({"LogsAndMore":[1],"Logs":["a"]})", true, {"a"}},
      {"empty", "", false, {}},
      {"null", "null", false, {}},
      {"an array", R"([{"Logs":["a"]}])", false, {}},
      {"text after", R"({"Logs":["a"]} x)", false, {}},
      {"a second value", R"({"Logs":["a"]}{})", false, {}},
      {"cut short", R"({"Logs":["a")", false, {}},
      {"says it failed", R"({"Logs":["a"],"Success":false,"Message":"m"})", false, {}},
      {"logs a text", R"({"Logs":"a"})", false, {}},
      {"a number line", R"({"Logs":["a",12]})", false, {}},
      {"an object line", R"({"Logs":[{"a":1}]})", false, {}},
      {"logs twice", R"({"Logs":["a"],"Logs":["b"]})", false, {}},
      {"a field twice", R"({"PodId":"a","Logs":[],"PodId":"b"})", false, {}},
      {"a field of another kind", R"({"PodId":7,"Logs":["a"]})", false, {}},
      {"invalid UTF-8", "{\"Logs\":[\"a\xff\"]}", false, {}},
      {"a lone surrogate", R"({"Logs":["\ud800"]})", false, {}},
      {"a bad literal", R"({"Logs":[nul]})", false, {}},
  };
  for (const Case& c : cases) {
    PodLines got{"p", {}, {}};
    EXPECT_EQ(readPlainLogs(c.body, got), c.plain) << c.name;
    // On a false result the lines are not looked at, since a reader that stops halfway may have
    // stored some already.
    if (c.plain) {
      EXPECT_EQ(linesOf(got), c.lines) << c.name;
    }
  }
}

// The table is the printer's table of the same rows, byte for byte.
TEST(WriteLogTable, IsThePrintersTableOfTheRows) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> pods;
  } cases[] = {
      {"one pod", {{"job-master-0", {"first", "second line"}}}},
      {"no lines", {{"job-master-0", {}}}},
      {"no pods", {}},
      {"empty lines end at the pod", {{"p", {"", "x", ""}}}},
      {"a short pod under the heading's width", {{"p", {"x"}}}},
      {"several pods, one without lines", {{"job-worker-10", {}}, {"w-1", {"a", "b"}}, {"job-w-2", {"c"}}}},
      {"controls and wide characters",
       {{"pod\x1b[2J", {"\x1b]0;title\x07", "\xe4\xb8\xad\xe6\x96\x87 wide", "tab\tand\nnewline"}},
        {"\xe4\xb8\xad-0", {"x"}}}},
      {"an empty pod id", {{"", {"a", ""}}, {"p-1", {"b"}}}},
  };
  for (const Case& c : cases) {
    std::vector<PodLines> pods;
    // The printer gets one row per line. A pod without lines adds no row but still goes into pods,
    // so its name must neither appear in the table nor widen the first column: job-worker-10 has
    // no lines and is longer than the pods around it.
    std::vector<json::Value> rows;
    for (const auto& [pod, lines] : c.pods) {
      PodLines p{pod, {}, {}};
      for (const std::string& line : lines) {
        p.Add(line);
        json::Value row = json::Value::MakeObject();
        // The keys are set in another order than the columns; the list given to RenderColumns puts
        // pod first.
        row.set("log", json::Value(line));
        row.set("pod", json::Value(pod));
        rows.push_back(std::move(row));
      }
      pods.push_back(std::move(p));
    }
    // Both tables are written to memory and compared as bytes, which also covers padding, trailing
    // blanks and the way control characters are shown.
    std::ostringstream want, got;
    output::Printer printer{&want, nullptr, "table"};
    ASSERT_EQ(printer.RenderColumns(json::Value::MakeArray(std::move(rows)), "log", {"pod", "log"}), nullptr);
    ASSERT_EQ(writeLogTable(&got, pods), nullptr) << c.name;
    EXPECT_EQ(got.str(), want.str()) << c.name;
  }
}

// A table larger than one write comes out whole; a failed stream is the
// printer's write error.
TEST(WriteLogTable, WritesInPiecesAndReportsAFailedStream) {
  PodLines p{"p", {}, {}};
  // The first column is as wide as its heading, 3, followed by a gap of two blanks, so the
  // one-letter pod name is followed by four.
  std::string want = "pod  log\n";
  // These rows come to about 309 kB, enough to need several writes if output is gathered in
  // pieces. A piece lost or written twice would break the comparison.
  for (int i = 0; i < 20000; ++i) {
    p.Add("line " + std::to_string(i));
    want += "p    line " + std::to_string(i) + "\n";
  }
  std::ostringstream got;
  ASSERT_EQ(writeLogTable(&got, {p}), nullptr);
  EXPECT_EQ(got.str(), want);

  std::ostringstream failed;
  // The stream is marked bad before the call, so the writer has to look at its state; inserting
  // into such a stream does nothing and throws nothing by default.
  failed.setstate(std::ios::badbit);
  base::Error err = writeLogTable(&failed, {p});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(base::Msg(err), "write error: the output stream failed");
}

}  // namespace
}  // namespace vok::product::trn
