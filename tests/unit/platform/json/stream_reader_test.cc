#include "platform/json/stream_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tests/support/pieces.h"

namespace {

// Writes what the reader reports as one line: a value's kind as its first
// character ('{', '[', 't', 'f', 'n', '0'), a string as its decoded bytes
// between quotes, a key followed by ':', and ')' where a container ends.
class Transcript : public json::StreamEvents {
 public:
  base::Error OnValue(char kind) override {
    text += kind;
    return nullptr;
  }
  base::Error OnEnd() override {
    text += ')';
    return nullptr;
  }
  void OnKey(std::string_view key) override {
    text.append(key);
    text += ':';
    if (key == "error" && reader != nullptr) reader->CaptureNext(capture_limit);
  }
  base::Error OnStringData(std::string_view decoded) override {
    if (decoded.empty()) return base::New("an empty piece");
    if (decoded.find("STOP") != std::string_view::npos) return base::New("stopped by the caller");
    text.append(decoded);
    return nullptr;
  }
  base::Error OnStringEnd() override {
    text += '"';
    return nullptr;
  }

  std::string text;
  json::StreamReader* reader = nullptr;
  size_t capture_limit = 1 << 20;
};

struct Read {
  std::string error, transcript, captured;
  bool not_exact = false, capture_overflow = false;
};

// Reads `doc` cut at `cuts` (ascending offsets).
Read readCut(std::string_view doc, const std::vector<size_t>& cuts, size_t key_cap = 64,
             size_t capture_limit = 1 << 20) {
  Transcript t;
  t.capture_limit = capture_limit;
  json::StreamReader r(t, key_cap);
  t.reader = &r;
  Read got;
  base::Error err = testsupport::FeedCut(doc, cuts, [&](std::string_view piece) { return r.Feed(piece); });
  if (!err) err = r.Finish();
  if (err) got.error = base::Msg(err);
  got.transcript = t.text;
  got.not_exact = r.not_exact();
  got.captured = r.captured();
  got.capture_overflow = r.capture_overflow();
  return got;
}

// The string rules, cut at every point: escapes decode, raw UTF-8 passes
// through as it stands whether valid or not, and what cannot be kept exact
// (invalid UTF-8, a lone surrogate escape, given as U+FFFD) is noted.
TEST(StreamReader, StringsAtEverySplitPoint) {
  struct Case {
    std::string name, doc, transcript;
    bool not_exact = false;
  };
  const Case cases[] = {
      {"short escapes", R"("\/\b\f\n\r\t\"\\")", "\"/\b\f\n\r\t\"\\\""},
      {"unicode escapes", R"("\u00e9\u4E2D\u0000x")", std::string("\"\xc3\xa9\xe4\xb8\xad\0x\"", 9)},
      {"surrogate pair", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {"high surrogate at the end", R"("\ud83d")", "\"\xef\xbf\xbd\"", true},
      {"lone low surrogate", R"("\ude00x")", "\"\xef\xbf\xbdx\"", true},
      {"high surrogate then a letter", R"("\ud83dx")", "\"\xef\xbf\xbdx\"", true},
      {"high surrogate then a short escape", R"("\ud83d\n")", "\"\xef\xbf\xbd\n\"", true},
      {"high surrogate then no low one", R"("\ud83d\u0041")",
       "\"\xef\xbf\xbd"
       "A\"",
       true},
      {"high surrogate twice", R"("\ud83d\ud83d\ude00")", "\"\xef\xbf\xbd\xf0\x9f\x98\x80\"", true},
      {"raw UTF-8 at its bounds",
       "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"",
       "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\""},
      {"a byte that cannot lead", "\"o\xffk\"", "\"o\xffk\"", true},
      {"overlong two-byte", "\"\xc0\xaf\"", "\"\xc0\xaf\"", true},
      {"overlong three-byte", "\"\xe0\x9f\xbf\"", "\"\xe0\x9f\xbf\"", true},
      {"overlong four-byte", "\"\xf0\x8f\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"", true},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "\"\xed\xa0\x80\"", true},
      {"past the last code point", "\"\xf4\x90\x80\x80\"", "\"\xf4\x90\x80\x80\"", true},
      {"lone continuation", "\"a\x80\"", "\"a\x80\"", true},
      {"cut by the closing quote", "\"\xe2\x82\"", "\"\xe2\x82\"", true},
      {"cut by a letter", "\"\xe2\x82x\"", "\"\xe2\x82x\"", true},
      {"cut by an escape", "\"\xf0\x9f\x98\\n\"", "\"\xf0\x9f\x98\n\"", true},
      {"a fault in one string marks the document", "[\"\xc3\",\"ok\"]", "[\"\xc3\"\"ok\")", true},
      {"keys follow the same rules", R"({"\u00e9\ud83d\ude00":1})", "{\xc3\xa9\xf0\x9f\x98\x80:0)"},
      {"a fault in a key", "{\"\xc0\x80\":1}", "{\xc0\x80:0)", true},
      {"long keys are cut", R"({"abcdefghij":"v","ab\u00e9":2})", "{abcdefgh:\"v\"ab\xc3\xa9:0)"},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.doc.size(); ++split) {
      SCOPED_TRACE(c.name + " split at " + std::to_string(split));
      Read got = readCut(c.doc, {split}, 8);
      ASSERT_EQ(got.error, "");
      EXPECT_EQ(got.transcript, c.transcript);
      EXPECT_EQ(got.not_exact, c.not_exact);
    }
    SCOPED_TRACE(c.name + " a byte at a time");
    Read got = readCut(c.doc, testsupport::EveryBytes(c.doc.size(), 1), 8);
    EXPECT_EQ(got.transcript, c.transcript);
    EXPECT_EQ(got.not_exact, c.not_exact);
  }
}

// Runs of plain bytes of every length around the vector width, and a long
// one, with escapes and sequences between them, fed in pieces of many
// sizes so that pieces end inside runs, escapes and sequences alike.
TEST(StreamReader, LongRunsInPiecesOfEverySize) {
  const std::pair<std::string, std::string> atoms[] = {
      {R"(\n)", "\n"},
      {R"(\\)", "\\"},
      {R"(\u00e9)", "\xc3\xa9"},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  std::string doc = "\"", want = "\"";
  size_t k = 0;
  for (size_t run = 0; run <= 70; ++run) {
    for (const auto& [json, decoded] : atoms) {
      std::string plain(run, static_cast<char>('A' + k++ % 26));
      doc += plain + json;
      want += plain + decoded;
    }
  }
  doc += std::string(100005, 'z') + "\"";
  want += std::string(100005, 'z') + "\"";
  for (size_t size : {1, 2, 3, 5, 7, 15, 16, 17, 31, 63, 64, 65, 127, 4093, 65536}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    Read got = readCut(doc, testsupport::EveryBytes(doc.size(), size));
    ASSERT_EQ(got.error, "");
    EXPECT_FALSE(got.not_exact);
    ASSERT_EQ(got.transcript.size(), want.size());
    EXPECT_TRUE(got.transcript == want);
  }
  // One fault far into a long run is still found, in any piece size.
  const std::string faulty = "\"" + std::string(100000, 'x') + "\xed\xa0\x80" + std::string(100000, 'y') + "\"";
  for (size_t size : {1, 16, 4093, 100001, 100002}) {
    SCOPED_TRACE("a fault, pieces of " + std::to_string(size));
    Read got = readCut(faulty, testsupport::EveryBytes(faulty.size(), size));
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.not_exact);
    EXPECT_TRUE(got.transcript == faulty);
  }
}

TEST(StreamReader, StructureAtEverySplitPoint) {
  struct Case {
    std::string doc, transcript;
  };
  const Case cases[] = {
      {R"({"a":[1,-0.5e+3,true,false,null,{},[]],"b":{"c":"d"}})", "{a:[00tfn{)[))b:{c:\"d\"))"},
      {" \t\r\n[ 1 , \"x\" ] \n", "[0\"x\")"},
      {"0", "0"},
      {"-12.5E-3", "0"},
      {"\"top\"", "\"top\""},
      {"null", "n"},
      {"[[[[]]]]", "[[[[))))"},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.doc.size(); ++split) {
      SCOPED_TRACE(c.doc + " split at " + std::to_string(split));
      Read got = readCut(c.doc, {split});
      ASSERT_EQ(got.error, "");
      EXPECT_EQ(got.transcript, c.transcript);
    }
  }
}

// Every fault is named in the words and at the offset the whole-document
// reader gives, wherever the input is cut.
TEST(StreamReader, ErrorsReadAsTheWholeDocumentReadersAtEverySplitPoint) {
  const std::string docs[] = {
      "",
      "   ",
      "x",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\":1 \"b\"}",
      "{1:2}",
      "{\"a\":1,}",
      "[1",
      "\"abc",
      "\"a\x01\"",
      "\"\\x\"",
      "\"\\u12g4\"",
      "\"\\ud83d\\uZ\"",
      "tru",
      "trUe",
      "{\"a\":nul}",
      "01",
      "-",
      "-a",
      "1.",
      "1.e3",
      "1e+",
      "1e+x",
      "{\"a\":-}",
      "+1",
      "NaN",
      "[1] x",
      "{\"a\":1} x",
      "\xef\xbb\xbf{}",
      "'a'",
      std::string(1001, '['),
      "[" + std::string(100000, 'x') + "]",
      "\"" + std::string(70000, 'x') + "\x1f\"",
  };
  for (const std::string& doc : docs) {
    base::Result<json::Value> whole = json::Parse(doc);
    ASSERT_FALSE(whole.ok()) << doc.substr(0, 40);
    const std::string want = base::Msg(whole.error());
    for (size_t split = 0; split <= doc.size(); split += doc.size() > 2000 ? 997 : 1) {
      SCOPED_TRACE(doc.substr(0, 40) + " split at " + std::to_string(split));
      EXPECT_EQ(readCut(doc, {split}).error, want);
    }
  }
}

// The raw text of the value after an "error" key is kept as it came, up to
// its limit, wherever the input is cut.
TEST(StreamReader, CapturesTheNextValueAtEverySplitPoint) {
  const std::string doc = R"({"id":1,"error":{"code":-1,"message":"b\"ad"} ,"z":[1]})";
  const std::string value = R"({"code":-1,"message":"b\"ad"})";
  for (size_t split = 0; split <= doc.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    Read got = readCut(doc, {split});
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.captured, value);
    EXPECT_FALSE(got.capture_overflow);
    Read small = readCut(doc, {split}, 64, value.size() - 1);
    EXPECT_EQ(small.captured, "");
    EXPECT_TRUE(small.capture_overflow);
  }
  EXPECT_EQ(readCut(R"({"error":null})", {}).captured, "null");
  EXPECT_EQ(readCut(R"({"error":12.5})", {}).captured, "12.5");
}

TEST(StreamReader, AnEventsErrorStopsTheRead) {
  const std::string doc = "[\"" + std::string(1000, 'a') + "STOP\"]";
  Read got = readCut(doc, {});
  EXPECT_EQ(got.error, "stopped by the caller");
  EXPECT_EQ(got.transcript, "[\"");
}

}  // namespace
