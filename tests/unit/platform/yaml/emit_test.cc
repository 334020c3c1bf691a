/*
 * Holds the YAML emitter to exact text and to a round trip. MustEmit writes a json::Value,
 * ReadBack loads the text with yaml-cpp, and ToJson turns the nodes into a json::Value again, with
 * plain scalars typed by Resolve, so the result can be compared with what went in. Since the
 * emitter sorts keys by default, SortedKeys brings the expected value into the same order where
 * documents are compared whole. The helpers record failures without stopping, so a loop over cases
 * goes on after a bad one.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "platform/json/json.h"
#include "platform/text/text.h"
#include "platform/yaml/yaml.h"

namespace json {
// Failures show values as JSON instead of bytes.
void PrintTo(const Value& v, std::ostream* os) { *os << Write(v); }
}  // namespace json

namespace {

using json::Value;

// Reads YAML back with a deliberately greedy typing of plain scalars: every
// spelling that some YAML reader takes for null, a boolean or a number is
// taken for one here, so a text the emitter left plain by mistake shows up
// as a changed value.
Value Resolve(const std::string& s) {
  // After an optional sign, one digit (or a dot and a digit) is enough, and the rest may be
  // letters, digits, dots, colons, signs or underscores. So 0x1f, 1_000, 1:30 and 2024-01-02 all
  // count as numbers. The whole text has to match: "4 apples" does not, because a blank is outside
  // the set.
  static const std::regex kNumber(
      R"([-+]?(\.?[0-9][0-9a-zA-Z_.:+-]*|\.inf|\.Inf|\.INF|\.nan|\.NaN|\.NAN|inf|nan|infinity))", std::regex::icase);
  // The words in these three tables must be in lower case, because they are compared with the
  // lowered text; that is how "False" and "YES" are caught.
  static const char* kNull[] = {"", "~", "null"};
  static const char* kTrue[] = {"true", "yes", "on", "y"};
  static const char* kFalse[] = {"false", "no", "off", "n"};
  std::string lower = text::ToLower(s);
  for (const char* w : kNull) {
    if (lower == w) return Value();
  }
  for (const char* w : kTrue) {
    if (lower == w) return Value(true);
  }
  for (const char* w : kFalse) {
    if (lower == w) return Value(false);
  }
  // The second argument says whether the literal is an integer, judged by the absence of a dot and
  // an exponent letter. The spelling is passed on as it stands, which the number tests rely on
  // when they compare text().
  if (std::regex_match(s, kNumber)) return Value::NumberLiteral(s, s.find_first_of(".eE") == std::string::npos);
  return Value(s);
}

Value ToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
      return Value();
    case YAML::NodeType::Scalar:
      // yaml-cpp gives a quoted scalar the tag "!" and a plain one "?". A quoted "4" therefore
      // stays a text while a plain 4 goes through Resolve; without this check every correctly
      // quoted text that looks like a number would seem changed.
      if (n.Tag() == "!") return Value(n.Scalar());  // quoted
      return Resolve(n.Scalar());
    case YAML::NodeType::Sequence: {
      Value a = Value::MakeArray();
      for (const auto& item : n) a.push_back(ToJson(item));
      return a;
    }
    case YAML::NodeType::Map: {
      Value o = Value::MakeObject();
      for (const auto& kv : n) {
        // Keys must read back as texts.
        EXPECT_EQ(kv.first.Type(), YAML::NodeType::Scalar);
        // The key gets the same typing as a value, so a key 1 or yes left unquoted becomes a
        // number or a boolean and fails the next check.
        Value key = ToJson(kv.first);
        EXPECT_TRUE(key.is_string()) << "key " << kv.first.Scalar() << " reads back as another type";
        // The member takes the raw scalar, not the typed key, so the map can still be built and
        // compared after a failed key check. Appending keeps the order of the document, which the
        // unsorted round trip compares.
        o.members().push_back(json::Member{kv.first.Scalar(), ToJson(kv.second)});
      }
      return o;
    }
    default:
      ADD_FAILURE() << "undefined node";
      return Value();
  }
}

Value ReadBack(const std::string& doc) {
  // A document yaml-cpp rejects throws. Caught here, it is reported together with its text, and
  // the caller goes on with a null value.
  try {
    return ToJson(YAML::Load(doc));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "yaml-cpp cannot read:\n" << doc << "\n" << e.what();
    return Value();
  }
}

// Works on its own copy, so the caller's value keeps its order and can serve the unsorted
// comparison afterwards. Moving each child in and assigning the result back avoids copying whole
// subtrees at every level.
Value SortedKeys(Value v) {
  if (v.is_array()) {
    for (auto& item : v.items()) item = SortedKeys(std::move(item));
  } else if (v.is_object()) {
    for (auto& m : v.members()) m.value = SortedKeys(std::move(m.value));
    std::stable_sort(v.members().begin(), v.members().end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  }
  return v;
}

// Expects success; on an error it records the message and returns an empty string, so the failed
// result is never dereferenced. Without options the emitter indents by four and sorts keys.
std::string MustEmit(const Value& v, const yaml::EmitOptions& o = {}) {
  auto r = yaml::Emit(v, o);
  EXPECT_TRUE(r.ok()) << base::Msg(r.error());
  return r.ok() ? *r : std::string();
}

// The plain and quoted rows come in near pairs that mark the boundary. A colon matters only before
// a blank or at the end ("a:b" is plain, "a: b" and "end:" are quoted), and a # only at the start
// or after a blank ("a#b" against "a #b"). A backslash is literal in plain text and doubled only
// once something else, such as a line feed, forces quotes.
TEST(YamlEmit, QuotingTable) {
  struct Case {
    std::string text;
    const char* written;  // the scalar as it stands after "k: "
  } cases[] = {
      {"plain", "plain"},
      {"two words", "two words"},
      {"caf\xc3\xa9 \xe4\xb8\xad", "caf\xc3\xa9 \xe4\xb8\xad"},
      {"a:b", "a:b"},
      {"a#b", "a#b"},
      {"it's", "it's"},
      {"say \"hi\"", "say \"hi\""},
      {"", R"("")"},
      {"true", R"("true")"},
      {"False", R"("False")"},
      {"YES", R"("YES")"},
      {"no", R"("no")"},
      {"On", R"("On")"},
      {"off", R"("off")"},
      {"y", R"("y")"},
      {"N", R"("N")"},
      {"null", R"("null")"},
      {"NULL", R"("NULL")"},
      {"~", R"("~")"},
      {"4", R"("4")"},
      {"-4", R"("-4")"},
      {"+4", R"("+4")"},
      {"1e3", R"("1e3")"},
      {"1.5", R"("1.5")"},
      {".5", R"(".5")"},
      {"0x1f", R"("0x1f")"},
      {"0o17", R"("0o17")"},
      {"1_000", R"("1_000")"},
      {"1:30", R"("1:30")"},
      {"2024-01-02", R"("2024-01-02")"},
      {".inf", R"(".inf")"},
      {"-.Inf", R"("-.Inf")"},
      {".NaN", R"(".NaN")"},
      {"Infinity", R"("Infinity")"},
      {"<<", R"("<<")"},
      {"***", R"("***")"},
      {"- item", R"("- item")"},
      {"?", R"("?")"},
      {":x", R"(":x")"},
      {",", R"(",")"},
      {"[a]", R"("[a]")"},
      {"]", R"("]")"},
      {"{a}", R"("{a}")"},
      {"}", R"("}")"},
      {"#c", R"("#c")"},
      {"&a", R"("&a")"},
      {"*a", R"("*a")"},
      {"!tag", R"("!tag")"},
      {"|", R"("|")"},
      {">", R"(">")"},
      {"'q'", R"("'q'")"},
      {"\"q\"", R"("\"q\"")"},
      {"%d", R"("%d")"},
      {"@x", R"("@x")"},
      {"`x`", R"("`x`")"},
      {" lead", R"(" lead")"},
      {"trail ", R"("trail ")"},
      {"a: b", R"("a: b")"},
      {"a #b", R"("a #b")"},
      {"end:", R"("end:")"},
      {"...", R"("...")"},
      {"two\nlines", R"("two\nlines")"},
      {"tab\there", R"("tab\there")"},
      {"cr\r", R"("cr\r")"},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"bell\x07", R"("bell\u0007")"},
      {"del\x7f", R"("del\u007F")"},
      {"nel\xc2\x85", R"("nel\u0085")"},
      {"ls\xe2\x80\xa8", R"("ls\u2028")"},
      {"bom\xef\xbb\xbf", R"("bom\uFEFF")"},
      {"back\\slash", "back\\slash"},
      {"back\\slash\n", R"("back\\slash\n")"},
      {"bad\xff", R"("bad\uFFFD")"},
  };
  for (const auto& c : cases) {
    Value doc = json::Object({{"k", Value(c.text)}});
    std::string out = MustEmit(doc);
    EXPECT_EQ(out, "k: " + std::string(c.written) + "\n") << text::Quote(c.text);
    // Read back as a value, a key, a list item and the whole document, the
    // text is unchanged (a bad byte reads back as U+FFFD).
    std::string want = c.text == "bad\xff" ? "bad\xef\xbf\xbd" : c.text;
    struct Shape {
      Value emitted, expected;
    } shapes[] = {
        {doc, json::Object({{"k", Value(want)}})},
        {json::Object({{c.text, 1}}), json::Object({{want, 1}})},
        {json::Array({Value(c.text)}), json::Array({Value(want)})},
        {Value(c.text), Value(want)},
    };
    // Only the position after "k: " has its exact spelling checked above. Here the comparison is
    // by type and content: a 4 left plain would come back as a number and differ from the text
    // "4".
    for (const auto& shape : shapes) {
      std::string emitted = MustEmit(shape.emitted);
      EXPECT_EQ(ReadBack(emitted), shape.expected) << emitted;
    }
  }
}

TEST(YamlEmit, Layout) {
  // One tree with lists in lists, maps in lists, and empty collections, which stay on the line as
  // [] and {}. At indent 4 a nested collection starts three blanks after its dash, so "kind" and
  // "size" of one item share a column; a scalar item has a single blank at either indent.
  Value v = json::Object({
      {"name", "job"},
      {"spec", json::Object({{"cpu", 1}, {"disks", json::Array({json::Object({{"size", 2}, {"kind", "ssd"}})})}})},
      {"tags", Value::MakeArray()},
      {"meta", Value::MakeObject()},
      {"list", json::Array({"a", json::Array({1, 2}), json::Object({{"x", nullptr}}), Value::MakeArray(), true})},
  });
  EXPECT_EQ(MustEmit(v),
            "list:\n"
            "    - a\n"
            "    -   - 1\n"
            "        - 2\n"
            "    -   x: null\n"
            "    - []\n"
            "    - true\n"
            "meta: {}\n"
            "name: job\n"
            "spec:\n"
            "    cpu: 1\n"
            "    disks:\n"
            "        -   kind: ssd\n"
            "            size: 2\n"
            "tags: []\n");

  yaml::EmitOptions two;
  two.indent = 2;
  // Keys now keep the order in which the tree was built: name comes first and list last, and size
  // stands before kind.
  two.sort_keys = false;
  EXPECT_EQ(MustEmit(v, two),
            "name: job\n"
            "spec:\n"
            "  cpu: 1\n"
            "  disks:\n"
            "    - size: 2\n"
            "      kind: ssd\n"
            "tags: []\n"
            "meta: {}\n"
            "list:\n"
            "  - a\n"
            "  - - 1\n"
            "    - 2\n"
            "  - x: null\n"
            "  - []\n"
            "  - true\n");

  // A list that is the whole document has its dashes in column one, unlike a list under a key,
  // which is indented by one step.
  EXPECT_EQ(MustEmit(json::Array({json::Object({{"b", 1}, {"a", 2}}), json::Object({{"c", 3}})})),
            "-   a: 2\n"
            "    b: 1\n"
            "-   c: 3\n");
  EXPECT_EQ(MustEmit(Value::MakeArray()), "[]\n");
  EXPECT_EQ(MustEmit(Value::MakeObject()), "{}\n");
  EXPECT_EQ(MustEmit(Value()), "null\n");
  EXPECT_EQ(MustEmit(Value("true")), "\"true\"\n");
  EXPECT_EQ(MustEmit(json::Object({{"k", false}})), "k: false\n");
}

TEST(YamlEmit, Numbers) {
  // The first literal is above the largest signed 64-bit integer, and a double would round it to
  // 12345678901234567168, so its digits must be carried as text. The value made from the double
  // 1.7e9 is written 1700000000 under both settings.
  Value v = json::Object({{"a", Value::NumberLiteral("12345678901234567890", true)},
                          {"b", Value::NumberLiteral("-0", true)},
                          {"c", Value(1.7e9)},
                          {"d", Value::NumberLiteral("1.50", false)}});
  EXPECT_EQ(MustEmit(v), "a: 12345678901234567890\nb: -0\nc: 1700000000\nd: 1.50\n");

  yaml::EmitOptions cells;
  cells.short_numbers = true;
  EXPECT_EQ(MustEmit(v, cells), "a: 12345678901234567890\nb: -0\nc: 1700000000\nd: 1.5\n");
  Value back = ReadBack(MustEmit(v, cells));
  EXPECT_EQ(back.find("c")->as_double(), 1.7e9);
  EXPECT_TRUE(back.find("a")->is_number());

  // No YAML form: the emitter refuses instead of writing a text.
  for (Value bad : {Value(std::nan("")), Value(INFINITY), Value::NumberLiteral("+1", true)}) {
    // The bad number sits in a list inside a map, so the refusal has to come up through both
    // levels.
    auto r = yaml::Emit(json::Object({{"x", json::Array({bad})}}));
    ASSERT_FALSE(r.ok()) << bad.text();
    EXPECT_EQ(base::Msg(r.error()), "cannot write the number " + text::Quote(bad.text()) + " as YAML");
  }
}

// Integers keep every digit in both number forms; only other numbers take
// the short float form, and every form reads back as the same number.
TEST(YamlEmit, IntegersExactInEveryNumberForm) {
  struct Case {
    const char* literal;
    const char* plain;  // default form
    const char* shown;  // short_numbers
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, and 18446744073709551616 is 2^64,
  // one past the unsigned 64-bit range. The spelling decides, not the value: with ".0" added the
  // first one takes the short form and is rounded to 9.007199254740992e+15, and 1.7e9 becomes
  // 1.7e+09 though it is whole.
  const Case cases[] = {
      {"9007199254740993", "9007199254740993", "9007199254740993"},
      {"-9007199254740993", "-9007199254740993", "-9007199254740993"},
      {"18446744073709551616", "18446744073709551616", "18446744073709551616"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"-0", "-0", "-0"},
      {"0", "0", "0"},
      {"1700000000", "1700000000", "1700000000"},
      {"1.7e9", "1.7e9", "1.7e+09"},
      {"9007199254740993.0", "9007199254740993.0", "9.007199254740992e+15"},
      {"0.00001", "0.00001", "1e-05"},
      {"1.50", "1.50", "1.5"},
      {"-0.0", "-0.0", "-0"},
  };
  yaml::EmitOptions shown;
  shown.short_numbers = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    Value v = *json::Parse(c.literal);
    ASSERT_TRUE(v.is_number());
    for (const auto& [options, want] : {std::pair{yaml::EmitOptions{}, c.plain}, std::pair{shown, c.shown}}) {
      std::string doc = MustEmit(json::Object({{"k", v}}), options);
      EXPECT_EQ(doc, std::string("k: ") + want + "\n");
      Value back = ReadBack(doc);
      ASSERT_TRUE(back.find("k") && back.find("k")->is_number()) << doc;
      // Compared as text, because as doubles 9007199254740993 and 9007199254740992 would be equal
      // and a lost digit would go unseen.
      EXPECT_EQ(back.find("k")->text(), want);
    }
  }
}

TEST(YamlEmit, DocumentsReadBackToTheSameValues) {
  // The keys are as awkward as the values: empty, blank, a line feed, and words such as yes, on,
  // null and 1 that Resolve would type if they were left plain. The last three documents have no
  // map at all.
  const char* docs[] = {
      R"({"profiles":{"default":{"access_key_id":"AK","access_key_secret":"***","region":""}},"defaults":{"region":"cn-east-1"}})",
      R"([{"id":1,"name":"a: b","tags":["x","true","4",null],"nested":[[],[{}],[[1,2],{"k":"- v"}]]},{"id":2.5,"name":"#x"}])",
      R"({"":"","  ":" ","\n":"\t","k:":":v","a\"b":"c\\d","é":"中文","list":[["a",["b",["c"]]]]})",
      R"({"long":"line one\nline two\n","yes":"no","on":"off","null":"~","1":"0x10","-":"---"})",
      R"("just a text")",
      R"(["one item"])",
      R"(-12.5e-3)",
  };
  for (const char* d : docs) {
    Value v = *json::Parse(d);
    yaml::EmitOptions unsorted;
    unsorted.sort_keys = false;
    // Indent 3 is there besides the usual widths, so that the padding after a dash has to follow
    // the option.
    for (int indent : {2, 4, 3}) {
      yaml::EmitOptions sorted;
      sorted.indent = indent;
      unsorted.indent = indent;
      std::string a = MustEmit(v, sorted);
      EXPECT_EQ(ReadBack(a), SortedKeys(v)) << a;
      std::string b = MustEmit(v, unsorted);
      EXPECT_EQ(ReadBack(b), v) << b;
    }
  }
}

TEST(YamlEmit, LargeListStaysFast) {
  Value list = Value::MakeArray();
  for (int i = 0; i < 20000; ++i) {
    list.push_back(json::Object({{"id", i}, {"name", "n" + std::to_string(i)}, {"tags", json::Array({"a", "b"})}}));
  }
  std::string out = MustEmit(list);
  // Each item takes five lines: id, name, the "tags:" line and its two entries, which makes 100000
  // in all.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20000 * 5);
}

}  // namespace
