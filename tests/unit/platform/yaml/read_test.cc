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
      // past 64 bits, exact as decimal integers are
      {"0x1FFFFFFFFFFFFFFFF", "36893488147419103231"},
      {"0x10000000000000000", "18446744073709551616"},
      {"0o2000000000000000000000", "18446744073709551616"},
      {"0x00000000000000000000000000ff", "255"},
      {"0x1" + std::string(64, '0'), "115792089237316195423570985008687907853269984665640564039457584007913129639936"},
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

// A number no JSON reader could take (one past the range of the 64-bit
// floats they read numbers as, an infinity, NaN) is refused where it stands,
// as it is written; a number that only underflows is read.
TEST(YamlRead, NumbersPastTheDoubleRangeAreRefusedWhereTheyStand) {
  const std::string kPast = " is past the range of a 64-bit float";
  const std::string kNoForm = " has no JSON form: JSON has no infinity or NaN";
  struct Case {
    std::string src, want;  // the compact JSON, or "error: " and the message
  };
  const std::vector<Case> cases = {
      {"a: 1e400", "error: yaml: line 1, column 4: the number 1e400" + kPast},
      {"a: 1e309", "error: yaml: line 1, column 4: the number 1e309" + kPast},
      {"a: 2e308", "error: yaml: line 1, column 4: the number 2e308" + kPast},
      {"a:\n  - 1\n  - -1.8e308\n", "error: yaml: line 3, column 5: the number -1.8e308" + kPast},
      {"a: [1, {b: 1e999}]", "error: yaml: line 1, column 12: the number 1e999" + kPast},
      {"a: !!float 1e400", "error: yaml: line 1, column 12: the number 1e400" + kPast},
      {"a: !!int \"1" + std::string(309, '0') + "\"",
       "error: yaml: line 1, column 11: the number 1" + std::string(59, '0') + "\xE2\x80\xA6" + kPast},
      {"a: 0x1" + std::string(256, '0'),
       "error: yaml: line 1, column 4: the number 0x1" + std::string(57, '0') + "\xE2\x80\xA6" + kPast},
      {"a: 0x" + std::string(256, 'f'),
       "error: yaml: line 1, column 4: the number 0x" + std::string(58, 'f') + "\xE2\x80\xA6" + kPast},
      {"a: .inf", "error: yaml: line 1, column 4: the number .inf" + kNoForm},
      {"a: -.Inf", "error: yaml: line 1, column 4: the number -.Inf" + kNoForm},
      {"- .NaN", "error: yaml: line 1, column 3: the number .NaN" + kNoForm},
      {"a: !!float .nan", "error: yaml: line 1, column 12: the number .nan" + kNoForm},
      // the largest double, and numbers past it that round down to it
      {"a: 1.7976931348623157e308", "{\"a\":1.7976931348623157e308}"},
      {"a: 1.79769313486231580e308", "{\"a\":1.79769313486231580e308}"},
      {"a: 0x" + std::string(255, 'f') + "\nb: 1", "{\"a\":"},
      // an underflow is a rounding, as 0.1 is
      {"a: 1e-400", "{\"a\":1e-400}"},
      // text and other types are no numbers
      {"a: '1e400'", "{\"a\":\"1e400\"}"},
      {"a: !!str .inf", "{\"a\":\".inf\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAsJson(c.src).substr(0, c.want.size()), c.want) << c.src;
}

// Tags of YAML's core schema type their node, and a node that is no value of
// its tag's type is refused, naming the tag as written; any other tag is
// refused rather than dropped, as the value it stands for is unknown here.
TEST(YamlRead, Tags) {
  const std::string kOutside =
      " is not of YAML's core schema (!!null, !!bool, !!int, !!float, !!str, !!seq, !!map): leave it out, or use "
      "one of those";
  struct Case {
    std::string src, want;  // the compact JSON, or "error: " and the message
  };
  const std::vector<Case> cases = {
      // scalars
      {"a: !!str 12", R"({"a":"12"})"},
      {"a: !!str", R"({"a":""})"},
      {"a: !!str ~", R"({"a":"~"})"},
      {"a: !!str true", R"({"a":"true"})"},
      {"a: ! 12", R"({"a":"12"})"},
      {"a: !!int 0x1F", R"({"a":31})"},
      {"a: !!int '12'", R"({"a":12})"},
      {"a: !!int -0o17",
       "error: yaml: line 1, column 4: the tag !!int does not fit \"-0o17\": it takes a decimal, "
       "0x hexadecimal or 0o octal integer"},
      {"a: !!float 1", R"({"a":1})"},
      {"a: !!float -.5", R"({"a":-0.5})"},
      {"a: !!bool FALSE", R"({"a":false})"},
      {"a: !!null ''", R"({"a":null})"},
      {"a: !!null ~", R"({"a":null})"},
      {"a: !<tag:yaml.org,2002:int> 7", R"({"a":7})"},
      {"%TAG !y! tag:yaml.org,2002:\n---\na: !y!int 7", R"({"a":7})"},
      {"!!str 1: x", R"({"1":"x"})"},
      {"a: !!int abc",
       "error: yaml: line 1, column 4: the tag !!int does not fit \"abc\": it takes a decimal, 0x hexadecimal or 0o "
       "octal integer"},
      {"a: !!bool yes",
       "error: yaml: line 1, column 4: the tag !!bool does not fit \"yes\": it takes true, True, TRUE, false, False "
       "or FALSE"},
      {"a: !!float x",
       "error: yaml: line 1, column 4: the tag !!float does not fit \"x\": it takes a decimal number, .inf, -.inf or "
       ".nan"},
      {"a: !!null x",
       "error: yaml: line 1, column 4: the tag !!null does not fit \"x\": it takes null, Null, NULL, ~ or nothing"},
      {"a: !!int 0x1F\nb: !!int 1.5", "error: yaml: line 2, column 4: the tag !!int does not fit \"1.5\""},
      {"a: !!map x", "error: yaml: line 1, column 4: the tag !!map does not fit \"x\": it takes a mapping"},
      // collections, flow and block: the tag is the collection's
      {"a: !!map {b: 1}", R"({"a":{"b":1}})"},
      {"a: !!seq [1]", R"({"a":[1]})"},
      {"a: ! [1]", R"({"a":[1]})"},
      {"a: !!map\n  b: 1\n", R"({"a":{"b":1}})"},
      {"!!map\na: 1\n", R"({"a":1})"},
      {"a: !!str {b: 1}", "error: yaml: line 1, column 4: the tag !!str does not fit a mapping: it takes a scalar"},
      {"a: !!str [1]", "error: yaml: line 1, column 4: the tag !!str does not fit a sequence: it takes a scalar"},
      {"a: !!int [1, 2]", "error: yaml: line 1, column 4: the tag !!int does not fit a sequence: it takes a decimal"},
      {"a: !!seq {b: 1}", "error: yaml: line 1, column 4: the tag !!seq does not fit a mapping: it takes a sequence"},
      {"a: !!map\n  - 1\n", "error: yaml: line 1, column 4: the tag !!map does not fit a sequence: it takes a mapping"},
      // outside the core schema
      {"a: !!binary aGk=", "error: yaml: line 1, column 4: the tag !!binary (tag:yaml.org,2002:binary)" + kOutside},
      {"a: !foo x", "error: yaml: line 1, column 4: the tag !foo" + kOutside},
      {"a: !foo [x]", "error: yaml: line 1, column 4: the tag !foo" + kOutside},
      {"a:\n  b: !!set\n    ? x\n", "error: yaml: line 2, column 6: the tag !!set (tag:yaml.org,2002:set)" + kOutside},
      {"a: !<tag:example.com,2000:x> 1", "error: yaml: line 1, column 4: the tag !<tag:example.com,2000:x>" + kOutside},
      {"%TAG !! tag:example.com,2000:\n---\na: !!int 1",
       "error: yaml: line 3, column 4: the tag !!int (tag:example.com,2000:int)" + kOutside},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAsJson(c.src).substr(0, c.want.size()), c.want) << c.src;
}

// libfyaml 0.7.12 refuses an empty entry of a block sequence written at its
// key's indentation; YAML reads it as null, as the indented form is read.
// The places the reader names afterwards are those of the text as given.
TEST(YamlRead, EmptyEntriesOfSequencesAtTheirKeysIndentation) {
  struct Case {
    std::string src, want;  // the compact JSON, or "error: " and the start of the message
  };
  const std::vector<Case> cases = {
      {"a:\n- \n", R"({"a":[null]})"},
      {"a:\n-\n", R"({"a":[null]})"},
      {"a:\n-", R"({"a":[null]})"},
      {"a:\n- x\n- \n", R"({"a":["x",null]})"},
      {"a:\n- \nb: 1\n", R"({"a":[null],"b":1})"},
      {"a:\n- \n- x\n", R"({"a":[null,"x"]})"},
      {"a:\n-   # note\n-\t\n", R"({"a":[null,null]})"},
      {"a:\r\n- \r\nb: 1\r\n", R"({"a":[null],"b":1})"},
      {"a:\n  b:\n  - \n  c: 1\n", R"({"a":{"b":[null],"c":1}})"},
      {"- a:\n  - \n", R"([{"a":[null]}])"},
      {"a:\n- &n\n- *n\n", R"({"a":[null,null]})"},
      {"a:\n- !!str\n", R"({"a":[""]})"},
      {"a:\n- \n---\n", "error: yaml: line 3, column 1: a second document starts here"},
      // as they were already read
      {"a:\n  - \n", R"({"a":[null]})"},
      {"- \n- \n", R"([null,null])"},
      {"a:\n- \n  b: 1\n", R"({"a":[{"b":1}]})"},
      // a "-" that is text is left alone
      {"a: |\n  - \nb: '\n  - '\n", R"({"a":"- \n","b":" - "})"},
      {"a: x\n  -\n", R"({"a":"x -"})"},
      {"# -\na: \"-\n  x\"\n", R"({"a":"- x"})"},
      // places after the written nulls
      {"a:\n- \n- \na: 2\n", "error: yaml: line 4, column 1: the mapping key \"a\" is given twice"},
      {"a:\n- \nb: [1,\n", "error: yaml: line 4, column 1: "},
      {"a:\n- \nb: \"\xef\xbb\xbfx\"\n", "{\"a\":[null],\"b\":\"\xef\xbb\xbfx\"}"},
      {"a:\n- \nb: x\xef\xbb\xbf\n", "error: yaml: line 3, column 5: a byte-order mark (U+FEFF)"},
      {"a:\n- \nb: .inf\n", "error: yaml: line 3, column 4: the number .inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAsJson(c.src).substr(0, c.want.size()), c.want) << c.src;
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
      // first in a quoted scalar, a key and a flow item too; one opening the
      // stream is no part of it
      {"a: \"\xef\xbb\xbfx\"\nb: '\xef\xbb\xbfy'\n", "{\"a\":\"\xef\xbb\xbfx\",\"b\":\"\xef\xbb\xbfy\"}"},
      {"\"\xef\xbb\xbfk\": [\"\xef\xbb\xbfx\", '\xef\xbb\xbf']\n",
       "{\"\xef\xbb\xbfk\":[\"\xef\xbb\xbfx\",\"\xef\xbb\xbf\"]}"},
      {"\xef\xbb\xbf\"\xef\xbb\xbfk\": 1\n", "{\"\xef\xbb\xbfk\":1}"},
      {"a: \"\n  \xef\xbb\xbfx\"\n", "{\"a\":\" \xef\xbb\xbfx\"}"},
  };
  for (const auto& [src, want] : accepted) EXPECT_EQ(ReadAsJson(src), want) << src;
  for (const std::string src :
       {"a: x\xef\xbb\xbfy\n", "a:\n  - \xef\xbb\xbfx\n", "# \xef\xbb\xbf\na: 1\n", "a: \xef\xbb\xbf\"x\"\n",
        "\xef\xbb\xbf\xef\xbb\xbf"
        "a: 1\n"}) {
    EXPECT_TRUE(ReadAsJson(src).starts_with("error: yaml: line ")) << src;
    EXPECT_NE(ReadAsJson(src).find("byte-order mark (U+FEFF)"), std::string::npos) << src;
  }
  // After the closing quote it is text the parser refuses in its own words.
  EXPECT_TRUE(ReadAsJson("a: \"x\"\xef\xbb\xbf\n").starts_with("error: yaml: line 1, column 7: "));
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
