#include "platform/yaml/quoted.h"

#include <gtest/gtest.h>
#include <libfyaml.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/yaml/read.h"
#include "tests/unit/platform/yaml/parser_events.h"

namespace {

// A quoted scalar of a document: the parser's text of it, and what
// QuotedText reads from its bytes (nothing when it declines).
struct Quoted {
  std::string parser;
  std::optional<std::string> ours;
};

// Every quoted scalar of `doc`, in order; false when the parser refuses it.
bool quotedScalars(const std::string& doc, std::vector<Quoted>* out) {
  return yamltest::ForEachParserEvent(doc, [&](const fy_event& e) {
    if (e.type != FYET_SCALAR) return;
    const fy_scalar_style style = fy_token_scalar_style(e.scalar.value);
    if (style != FYSS_SINGLE_QUOTED && style != FYSS_DOUBLE_QUOTED) return;
    size_t len = 0;
    const char* text = fy_token_get_text(e.scalar.value, &len);
    const size_t from = fy_token_start_mark(e.scalar.value)->input_pos;
    const size_t to = fy_token_end_mark(e.scalar.value)->input_pos;
    out->push_back(Quoted{std::string(text, len), yaml::QuotedText(std::string_view(doc).substr(from, to - from),
                                                                   style == FYSS_DOUBLE_QUOTED)});
  });
}

TEST(YamlQuoted, FoldsAndUnescapesAsYamlDoes) {
  struct Case {
    std::string raw;
    bool double_quoted;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {" lead and trail  ", true, " lead and trail  "},
      {"a\\tb\\n\\\\\\\"\\/\\0\\e", true, std::string("a\tb\n\\\"/\0\x1b", 9)},
      {"\\x41\\u00e9\\U0001F600\\ud83d\\ude00", true, "A\xc3\xa9\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      {"\\N\\_\\L\\P", true, "\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9"},
      // One break folds to a space; each empty line after it is a line feed.
      {"one  \n   two", true, "one two"},
      {"one\n\n\n  two", true, "one\n\ntwo"},
      {"one\r\n \t \r\n two", true, "one\ntwo"},
      {"end\n  ", true, "end "},
      {"\n  ", true, " "},
      // White space an escape gave stays; an escaped break joins the lines.
      {"one\\t\n  two", true, "one\t two"},
      {"one\\ \n  two", true, "one  two"},
      {"one \\\n   two", true, "one two"},
      {"one\\\n\n  two", true, "one\ntwo"},
      // A quote in single quotes is written twice, however many follow.
      {"it''s", false, "it's"},
      {"x''''y", false, "x''y"},
      {"it''s \\n\n  here", false, "it's \\n here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yaml::QuotedText(c.raw, c.double_quoted).value_or("<declined>"), c.want) << c.raw;
  }
  // The bytes are found where the parser says they are, after a byte-order
  // mark too.
  auto after_mark = yaml::Read(
      "\xef\xbb\xbf"
      "a: \"x\\ty\"\nb: 'it''s'\n");
  ASSERT_TRUE(after_mark.ok()) << base::Msg(after_mark.error());
  EXPECT_EQ(after_mark->find("a")->text(), "x\ty");
  EXPECT_EQ(after_mark->find("b")->text(), "it's");
  // What a YAML 1.1 document takes for a line break is left to the parser,
  // which knows the document's version.
  for (const char* raw : {"a\xc2\x85z", "a\xe2\x80\xa8z", "a\xe2\x80\xa9z"}) {
    EXPECT_EQ(yaml::QuotedText(raw, true), std::nullopt) << raw;
    auto read = yaml::Read(std::string("a: \"") + raw + "\"\n");
    ASSERT_TRUE(read.ok()) << base::Msg(read.error());
    EXPECT_EQ(read->find("a")->text(), raw);
  }
}

// The parser's own text of these is wrong: bytes from beyond the scalar
// ("\0\xbe" for an escaped blank before a break), the last byte of the
// last character lost, a run of quotes kept and what follows it dropped, a
// line of blanks before the closing quote taken for an empty line. Read
// from their bytes they are what another reader makes of them, and what
// the document holds.
TEST(YamlQuoted, ScalarsTheParserMisreadsReadRight) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a: \"x\\ \n  y\"\n", "x  y"},
      {"a: \"\\x7f\\U0001F600\"\n", "\x7f\xf0\x9f\x98\x80"},
      {"a: 'x''''y'\n", "x''y"},
      {"a:\n  \"\n \"\n", " "},
      {"a:\n  \"\\\\\t \n  \n \t\"\n", "\\\n"},
  };
  for (const auto& [doc, want] : cases) {
    auto read = yaml::Read(doc);
    ASSERT_TRUE(read.ok()) << doc << ": " << base::Msg(read.error());
    EXPECT_EQ(read->find("a")->text(), want) << doc;
    EXPECT_EQ(YAML::Load(doc)["a"].as<std::string>(), want) << doc;
  }
}

// Fragments put together at random, in both kinds of quotes, at several
// indents: every scalar both readers take reads from its bytes as the other
// reader of the test build reads it.
TEST(YamlQuoted, AgreesWithAnotherReaderOnScalarsMadeAtRandom) {
  const std::vector<std::string> pieces = {"a",   "b c", " ",    "\t",   "\n",   "\r\n", "\n\n",  " \n ",
                                           "\\t", "\\ ", "\\\n", "\\\"", "\\\\", "'",    "\\x7f", "\\u00a0",
                                           "é",   "\\N", "#",    ":",    "-",    "\\0",  "\\e",   "\\U0001F600"};
  std::mt19937 random(62);
  int checked = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string body;
    const int parts = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < parts; ++k) body += pieces[random() % pieces.size()];
    const bool double_quoted = random() % 2 == 0;
    std::string source;  // in single quotes a quote is written twice
    for (char c : body) source += c == '\'' && !double_quoted ? std::string("''") : std::string(1, c);
    const char q = double_quoted ? '"' : '\'';
    const std::string doc = "key:\n" + std::string(1 + random() % 3, ' ') + q + source + q + "\n";
    std::vector<Quoted> quoted;
    if (!quotedScalars(doc, &quoted) || quoted.size() != 1 || !quoted[0].ours) continue;
    std::string other;
    try {
      other = YAML::Load(doc)["key"].as<std::string>();
    } catch (const YAML::Exception&) {
      continue;
    }
    ++checked;
    // Each of the two has faults of its own (above, and yaml-cpp drops a
    // line of blanks after a break and writes \N and \_ as one byte): where
    // they differ, one of them is right.
    if (quoted[0].parser == other) {
      EXPECT_EQ(*quoted[0].ours, other) << "case " << n << ":\n" << doc;
    } else {
      EXPECT_TRUE(*quoted[0].ours == other || *quoted[0].ours == quoted[0].parser)
          << "case " << n << ": " << testing::PrintToString(*quoted[0].ours) << ", the parser "
          << testing::PrintToString(quoted[0].parser) << ", yaml-cpp " << testing::PrintToString(other) << "\n"
          << doc;
    }
  }
  EXPECT_GT(checked, 1000);
}

// On the public suite the parser reads every quoted scalar right, and so
// does QuotedText.
TEST(YamlQuoted, AgreesWithTheParserOnTheYamlSuite) {
  namespace fs = std::filesystem;
  const fs::path dir = VOK_YAML_SUITE_DIR;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "the YAML test suite is not at " << dir;
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() != "in.yaml" || fs::exists(entry.path().parent_path() / "error")) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(f), {});
    std::vector<Quoted> quoted;
    if (!quotedScalars(text, &quoted)) continue;
    for (const Quoted& q : quoted) {
      if (!q.ours) continue;
      ++checked;
      EXPECT_EQ(*q.ours, q.parser) << entry.path().parent_path().filename() << ":\n" << text;
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
