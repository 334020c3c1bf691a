#include "platform/yaml/read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"

namespace {

using json::Value;

std::string Compact(const Value& v) { return json::Write(v); }

// Reads `src` and returns its compact JSON, or "error: " and the message.
std::string ReadAsJson(const std::string& src) {
  auto r = yaml::Read(src);
  if (!r.ok()) return "error: " + base::Msg(r.error());
  return Compact(*r);
}

TEST(YamlRead, PlainScalarTyping) {
  struct Case {
    std::string scalar;
    std::string want;  // compact JSON of the value of key v
  };
  const std::vector<Case> cases = {
      // null
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"~", "null"},
      {"", "null"},
      {"nULL", "\"nULL\""},
      // bool: the core forms only; yes/no/on/off stay text
      {"true", "true"},
      {"True", "true"},
      {"TRUE", "true"},
      {"false", "false"},
      {"FALSE", "false"},
      {"tRUE", "\"tRUE\""},
      {"yes", "\"yes\""},
      {"no", "\"no\""},
      {"on", "\"on\""},
      {"off", "\"off\""},
      {"y", "\"y\""},
      {"Off", "\"Off\""},
      // int, written back as JSON decimal literals
      {"123", "123"},
      {"-17", "-17"},
      {"+5", "5"},
      {"007", "7"},
      {"0", "0"},
      {"-0", "-0"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"0x1F", "31"},
      {"0xff", "255"},
      {"0o17", "15"},
      {"0x", "\"0x\""},
      {"0o8", "\"0o8\""},
      {"-0x1", "\"-0x1\""},
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"0x1FFFFFFFFFFFFFFFF", "\"0x1FFFFFFFFFFFFFFFF\""},
      // float, digits kept, made valid JSON
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"+1.5", "1.5"},
      {"1.", "1"},
      {"00.25", "0.25"},
      {"1e3", "1e3"},
      {"1.5E-3", "1.5E-3"},
      {"2.e+2", "2e+2"},
      {"3.14159265358979323846264", "3.14159265358979323846264"},
      {"1e", "\"1e\""},
      {"e3", "\"e3\""},
      {".", "\".\""},
      {"1.2.3", "\"1.2.3\""},
      {"inf", "\"inf\""},
      {"nan", "\"nan\""},
      {".infinity", "\".infinity\""},
      // text
      {"hello world", "\"hello world\""},
      {"12abc", "\"12abc\""},
      // quoted and tagged
      {"\"123\"", "\"123\""},
      {"'true'", "\"true\""},
      {"\"null\"", "\"null\""},
      {"''", "\"\""},
      {"!!str 12", "\"12\""},
      {"!!int \"5\"", "5"},
  };
  for (const auto& c : cases) {
    auto r = yaml::Read("v: " + c.scalar + "\n");
    ASSERT_TRUE(r.ok()) << c.scalar << ": " << base::Msg(r.error());
    const Value* v = r->find("v");
    ASSERT_NE(v, nullptr) << c.scalar;
    EXPECT_EQ(Compact(*v), c.want) << "scalar: " << c.scalar;
  }
}

TEST(YamlRead, NumberKinds) {
  auto r = yaml::Read("i: 0x10\nf: 1e3\n");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->find("i")->is_integer());
  EXPECT_TRUE(r->find("f")->is_number());
  EXPECT_FALSE(r->find("f")->is_integer());
}

TEST(YamlRead, InfinityAndNaNAreNumbersWithoutJsonForm) {
  struct Case {
    std::string scalar, literal;
  };
  for (const auto& c : std::vector<Case>{{".inf", ".inf"},
                                         {".Inf", ".inf"},
                                         {"+.INF", ".inf"},
                                         {"-.inf", "-.inf"},
                                         {".nan", ".nan"},
                                         {".NaN", ".nan"}}) {
    auto r = yaml::Read("v: " + c.scalar);
    ASSERT_TRUE(r.ok()) << c.scalar;
    const Value* v = r->find("v");
    ASSERT_TRUE(v->is_number()) << c.scalar;
    EXPECT_EQ(v->text(), c.literal);
    EXPECT_FALSE(json::Encodable(*r)) << c.scalar;
  }
}

TEST(YamlRead, Documents) {
  struct Case {
    std::string src, want;
  };
  const std::vector<Case> cases = {
      {"a: 1", "{\"a\":1}"},
      {"b: 1\na: 2\n", "{\"b\":1,\"a\":2}"},  // document order kept
      {"- 1\n- [x, {y: z}]\n", "[1,[\"x\",{\"y\":\"z\"}]]"},
      {"a:\n  b:\n    - c: 1\n", "{\"a\":{\"b\":[{\"c\":1}]}}"},
      {"a: |\n  line\n", "{\"a\":\"line\\n\"}"},
      {"{\"a\": [1, 2.5]}", "{\"a\":[1,2.5]}"},
      {"42", "42"},
      {"", "null"},
      {"# only a comment\n", "null"},
      {"\"1\": one\n", "{\"1\":\"one\"}"},
      // one document, however it is opened and closed
      {"---\na: 1\n", "{\"a\":1}"},
      {"a: 1\n...\n", "{\"a\":1}"},
      {"a: 1\n...", "{\"a\":1}"},
      {"a: 1\n...\n...\n", "{\"a\":1}"},
      {"--- # opened\na: 1\n... # closed\n# and a comment\n", "{\"a\":1}"},
      {"a: 1\n# a trailing comment\n", "{\"a\":1}"},
      {"%YAML 1.2\n---\na: 1\n", "{\"a\":1}"},
      {"---\n", "null"},
      {"\xef\xbb\xbf"
       "a: 1",
       "{\"a\":1}"},
      // aliases
      {"a: &x [1, 2]\nb: *x\n", "{\"a\":[1,2],\"b\":[1,2]}"},
      {"a: &k key\n*k : v\n", "{\"a\":\"key\",\"key\":\"v\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAsJson(c.src), c.want) << c.src;
}

// A second document is refused where it starts, even an empty one: a
// reader of the first alone would act on part of the input and report
// success.
TEST(YamlRead, SecondDocumentIsRefusedWhereItStarts) {
  struct Case {
    std::string src, where;
  };
  const std::vector<Case> cases = {
      {"a: 1\n---\nb: 2\n", "line 2, column 1"},
      {"a: 1\n---\n", "line 2, column 1"},
      {"a: 1\n---", "line 2, column 1"},
      {"a: 1\r\n---\r\nb: 2\r\n", "line 2, column 1"},
      {"---\na: 1\n---\nb: 2\n", "line 3, column 1"},
      {"---\n---\na: 1\n", "line 2, column 1"},
      {"- a\n# between\n--- # the next\n- b\n", "line 3, column 1"},
      {"a: 1\n--- |\n  text\n", "line 2, column 1"},
      {"[a]\n---\n[b]\n", "line 2, column 1"},
      {"a: 1\n---\nb: [", "line 2, column 1"},
      // after "...", a bare document needs no "---"
      {"a: 1\n...\nb: 2\n", "line 3, column 1"},
      {"a: 1\n...\n---\n", "line 3, column 1"},
      {"a: 1\n...\n%YAML 1.2\n---\nb: 1\n", "line 4, column 1"},
      {"a: 1\n...\n\n  # note\n  [b]\n", "line 5, column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAsJson(c.src), "error: yaml: " + c.where +
                                     ": a second document starts here; only one may be given, so put each document in "
                                     "a file of its own")
        << c.src;
  }
  // A byte-order mark before the second "---" does not hide it.
  EXPECT_TRUE(ReadAsJson("a: 1\n...\n\xef\xbb\xbf---\nb: 2\n").starts_with("error: yaml: line 3, column 1: "));
}

TEST(YamlRead, Errors) {
  struct Case {
    std::string src, want;
  };
  const std::vector<Case> cases = {
      {"a: [1, 2", "error: yaml: line"},
      {"a: b: c", "error: yaml: line 1, column"},
      {"*nope", "error: yaml: line 1, column 1: "},
      // text after the top-level node that can start no next document
      {"[a]\nb\n", "error: yaml: line 2, column 1: "},
      {"a: 1\n]\n", "error: yaml: line 2, column 1: "},
      {"a: 1\na: 2\n", "error: yaml: line 2, column 1: the mapping key \"a\" is given twice"},
      {"&a [*a]", "error: yaml: line 1, column 5: the alias *a stands inside the node it refers to"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAsJson(c.src).substr(0, c.want.size()), c.want) << c.src;
  }
}

// Only YAML's printable characters may stand anywhere in the stream: the
// parser would end the input at a NUL (the body cut short) and take other
// controls into values. Each fault is named by its line and column (in
// characters), wherever in the document it stands.
TEST(YamlRead, OnlyPrintableCharacters) {
  struct Byte {
    std::string bytes, name;
    bool at_the_byte = true;  // else the parser names the scalar that holds it
  };
  const std::vector<Byte>
      refused =
          {
              {std::string("\0", 1), "U+0000"}, {"\x1b", "U+001B"},     {"\x7f", "U+007F"},
              {"\xc2\x80", "U+0080"},           {"\xc2\x9f", "U+009F"}, {"\xef\xbf\xbe", "U+FFFE"},
              {"\xff", "UTF", false},  // no UTF-8 at all: the parser's words where it has them
          };
  // Where the byte goes ("@"), and the line and column it is then at.
  struct Place {
    std::string src, where;
  };
  const std::vector<Place> places = {
      {"a: 1\nb: x@\nc: 3\n", "line 2, column 5"}, {"a: \"\xc3\xa9@\"\n", "line 1, column 6"},
      {"a: 'x@'\n", "line 1, column 6"},           {"a: |\n  x\r\n  y@\n", "line 3, column 4"},
      {"# note @\na: 1\n", "line 1, column 8"},    {"k@: v\n", "line 1, column 2"},
      {"a: 1\n---\nb: @\n", "line 3, column 4"},  // in a second document
  };
  for (const auto& b : refused) {
    for (const auto& p : places) {
      std::string src = p.src;
      src.replace(src.find('@'), 1, b.bytes);
      const std::string got = ReadAsJson(src);
      const std::string want = b.at_the_byte ? "error: yaml: " + p.where + ": " : "error: yaml: line ";
      EXPECT_TRUE(got.starts_with(want)) << b.name << " in " << p.src << ": " << got;
      EXPECT_NE(got.find(b.name), std::string::npos) << b.name << " in " << p.src << ": " << got;
    }
  }
  // The printable set: tab, CR LF, NEL, the Unicode ranges; a byte-order mark
  // at the start or inside a quoted scalar, and nowhere else.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"a:\tx\r\nb: \"\t\"\n", R"({"a":"x","b":"\t"})"},
      {"a: x\xc2\x85y\n", R"({"a":"x\u0085y"})"},
      {"a: \xc2\xa0\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\n",
       "{\"a\":\"\xc2\xa0\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}"},
      {"\xef\xbb\xbf"
       "a: 1\n",
       R"({"a":1})"},
      {"a: \"x\xef\xbb\xbfy\"\nb: 'z\xef\xbb\xbf'\n", "{\"a\":\"x\xef\xbb\xbfy\",\"b\":\"z\xef\xbb\xbf\"}"},
  };
  for (const auto& [src, want] : accepted) EXPECT_EQ(ReadAsJson(src), want) << src;
  for (const std::string src : {"a: x\xef\xbb\xbfy\n", "a:\n  - \xef\xbb\xbfx\n", "# \xef\xbb\xbf\na: 1\n"}) {
    EXPECT_TRUE(ReadAsJson(src).starts_with("error: yaml: line ")) << src;
    EXPECT_NE(ReadAsJson(src).find("byte-order mark (U+FEFF)"), std::string::npos) << src;
  }
}

TEST(YamlRead, NonTextKeys) {
  struct Case {
    std::string src;
    bool top_level;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"1: a", true, "line 1, column 1: the mapping key 1 is not text; JSON object keys must be text"},
      {"a: x\ntrue: b", true, "line 2, column 1: the mapping key true is not text"},
      {"~: a", true, "line 1, column 1: the mapping key null is not text"},
      // an empty key has no place of its own: its value's, else its mapping's
      {"a: x\n: y", true, "line 2, column 3: the mapping key null is not text"},
      {"- { : }", false, "line 1, column 3: the mapping key null is not text"},
      {"? [a]\n: b", true, "line 1, column 3: a mapping key is a sequence"},
      {"a: {2: x}", false, "line 1, column 5: the mapping key 2 is not text"},
      {"- {1.5: x}", false, "line 1, column 4: the mapping key 1.5 is not text"},
      // the top level's own key wins over one further down, wherever it stands
      {"a: {2: x}\n3: y", true, "line 2, column 1: the mapping key 3 is not text"},
  };
  for (const auto& c : cases) {
    auto r = yaml::Read(c.src);
    ASSERT_FALSE(r.ok()) << c.src;
    const auto* k = base::As<yaml::NonTextKeyError>(r.error());
    ASSERT_NE(k, nullptr) << c.src << ": " << base::Msg(r.error());
    EXPECT_EQ(k->top_level(), c.top_level) << c.src;
    EXPECT_EQ(k->Message().substr(0, c.message.size()), c.message) << c.src;
  }
}

std::string NestedFlow(int n) { return std::string(n, '[') + std::string(n, ']'); }
std::string NestedBlock(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i, ' ') + "k:\n";
  return s + std::string(n, ' ') + "v\n";
}

TEST(YamlRead, NestingLimitIsAnErrorNotACrash) {
  struct Case {
    std::string name, src;
    int max_depth;
    bool ok;
  };
  const std::vector<Case> cases = {
      // our own limit
      {"flow 10 of 10", NestedFlow(10), 10, true},
      {"flow 11 of 10", NestedFlow(11), 10, false},
      {"block 10 of 10", NestedBlock(10), 10, true},
      {"block 11 of 10", NestedBlock(11), 10, false},
      // the reader's fixed guard, lower than the default limit
      {"flow 499", NestedFlow(499), 1000, true},
      {"flow 500", NestedFlow(500), 1000, false},
      {"block 498 and a scalar", NestedBlock(498), 1000, true},
      {"block 1001", NestedBlock(1001), 1000, false},
      {"100000 [", std::string(100000, '['), 1000, false},
      {"a: then 100000 [", "a: " + std::string(100000, '['), 1000, false},
      {"a: then 100000 {", "a: " + std::string(100000, '{'), 1000, false},
      {"a: then 100000 [ with the limit at 10", "a: " + std::string(100000, '['), 10, false},
      {"a: then block sequences",
       "a:\n" +
           [] {
             std::string s;
             for (int i = 0; i < 3000; ++i) s += std::string(i + 1, ' ') + "-\n";
             return s;
           }(),
       1000, false},
  };
  for (const auto& c : cases) {
    auto r = yaml::Read(c.src, {.max_depth = c.max_depth});
    if (c.ok) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << base::Msg(r.error());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    std::string want = c.max_depth == 10 ? "nesting deeper than 10 levels"
                                         : "nesting too deep: the YAML reader takes at most 499 levels";
    EXPECT_NE(base::Msg(r.error()).find(want), std::string::npos) << c.name << ": " << base::Msg(r.error());
  }
}

TEST(YamlRead, AliasesCannotDeepenOrExplodeTheDocument) {
  // An alias of a 9-level list placed two levels down goes past a limit of 10.
  auto r = yaml::Read("a: &d " + NestedFlow(9) + "\nb: [*d]\n", {.max_depth = 10});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::Msg(r.error()).find("nesting deeper than 10 levels"), std::string::npos) << base::Msg(r.error());
  EXPECT_TRUE(yaml::Read("a: &d " + NestedFlow(9) + "\nb: *d\n", {.max_depth = 10}).ok());

  // Ten levels of ten aliases each would be 10^10 values.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string p = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + p;
    for (int j = 0; j < 9; ++j) bomb += ", " + p;
    bomb += "]\n";
  }
  r = yaml::Read(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::Msg(r.error()).find("the aliases expand to more than"), std::string::npos) << base::Msg(r.error());
}

// An anchored node is not copied when it is met, only when an alias names
// it, wherever it then stands: in a collection still open (whose items move
// as it grows), in one closed since, as a key, or as a value the document
// drops.
TEST(YamlRead, AliasesFindTheirNodeWhereverItStands) {
  std::string grown = "[&a x";
  std::string grown_want = "[\"x\"";
  for (int i = 0; i < 100; ++i) {
    grown += ", " + std::to_string(i);
    grown_want += "," + std::to_string(i);
  }
  std::string wide = "{";
  std::string wide_want = "{";
  for (int i = 0; i < 40; ++i) {
    wide += "k" + std::to_string(i) + ": " + (i == 3 ? "&v [3]" : std::to_string(i)) + ", ";
    wide_want += "\"k" + std::to_string(i) + "\":" + (i == 3 ? "[3]" : std::to_string(i)) + ",";
  }
  struct Case {
    std::string src, want;
  };
  const std::vector<Case> cases = {
      {"[&a 1, *a]", "[1,1]"},
      {"{a: &v {x: 1}, b: *v}", "{\"a\":{\"x\":1},\"b\":{\"x\":1}}"},
      {"[[&a [1], *a], *a]", "[[[1],[1]],[1]]"},
      {"[&a 1, &a 2, *a]", "[1,2,2]"},
      {"- &a [&b [&c [1, 2]]]\n- *c\n- *b\n- *a\n", "[[[[1,2]]],[1,2],[[1,2]],[[[1,2]]]]"},
      {"&k key: v\nw: *k\n", "{\"key\":\"v\",\"w\":\"key\"}"},
      {grown + ", *a]", grown_want + ",\"x\"]"},
      {"[" + grown + "], *a]", "[" + grown_want + "],\"x\"]"},
      {wide + "last: *v}", wide_want + "\"last\":[3]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAsJson(c.src), c.want) << c.src;

  // A value whose key is no text has no place in the document, but an alias
  // may still name it before the document is refused for the key.
  EXPECT_EQ(ReadAsJson("{[k]: &v 1, a: *v}"),
            "error: line 1, column 2: a mapping key is a sequence; JSON object keys must be text");
}

// Aliases copy texts as well as values: a long text aliased many times is
// refused by its bytes, though it is one value each time.
TEST(YamlRead, AliasesCannotMultiplyALongText) {
  const std::string text(10000, 'x');
  std::string few = "- &t " + text + "\n";
  for (int i = 0; i < 5; ++i) few += "- *t\n";
  auto r = yaml::Read(few);
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r->size(), 6u);

  std::string many = "- &t " + text + "\n";
  for (int i = 0; i < 20; ++i) many += "- *t\n";
  r = yaml::Read(many);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::Msg(r.error()).find("the aliases expand to more than"), std::string::npos) << base::Msg(r.error());
  EXPECT_NE(base::Msg(r.error()).find("bytes of text"), std::string::npos) << base::Msg(r.error());
}

}  // namespace
