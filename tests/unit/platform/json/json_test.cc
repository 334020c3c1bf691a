#include <gtest/gtest.h>

#include <utility>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/json.h"

namespace json {
// Failures show values as JSON instead of bytes.
void PrintTo(const Value& v, std::ostream* os) { *os << Write(v); }
}  // namespace json

namespace {

using json::Value;

std::string Compact(const Value& v, bool sort = false, bool html = false) {
  json::WriteOptions o;
  o.sort_keys = sort;
  o.escape_html = html;
  return json::Write(v, o);
}

Value MustParse(std::string_view s) {
  auto r = json::Parse(s);
  EXPECT_TRUE(r.ok()) << s << ": " << base::Msg(r.error());
  return r.ok() ? *r : Value();
}

TEST(JsonRead, RoundTripKeepsLiteralsAndOrder) {
  const char* cases[] = {
      "-0",
      "12345678901234567890",
      "-9223372036854775809",
      "1.50",
      "1E+2",
      "0.000000000000000000000000001",
      "1e400",
      R"({"z":1,"a":[true,false,null],"m":{}})",
      R"(["",[],{},"a\"b\\c"])",
      R"({"b":1,"a":2,"c":{"y":1,"x":2}})",
  };
  for (const char* c : cases) {
    EXPECT_EQ(Compact(MustParse(c)), c);
  }
}

TEST(JsonRead, NumberKinds) {
  struct Case {
    const char* text;
    bool integer;
  } cases[] = {{"0", true}, {"-0", true}, {"123", true}, {"1.0", false}, {"1e3", false}, {"-2E-2", false}};
  for (const auto& c : cases) {
    Value v = MustParse(c.text);
    EXPECT_TRUE(v.is_number()) << c.text;
    EXPECT_EQ(v.is_integer(), c.integer) << c.text;
    EXPECT_EQ(v.text(), c.text);
  }
}

TEST(JsonRead, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "unexpected end of JSON input at offset 0"},
      {"   ", "unexpected end of JSON input at offset 3"},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair at offset 7"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string at offset 7"},
      {"[1", "unexpected end of JSON input at offset 2"},
      {"\"abc", "unexpected end of JSON input at offset 4"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal at offset 2"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"tru", "unexpected end of JSON input at offset 3"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u') at offset 2"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"-", "unexpected end of JSON input at offset 1"},
      {"-a", "invalid character 'a' in numeric literal at offset 1"},
      {"1.", "unexpected end of JSON input at offset 2"},
      {"1.e3", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e+", "unexpected end of JSON input at offset 3"},
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {"NaN", "invalid character 'N' looking for beginning of value at offset 0"},
      {"[1] x", "invalid character 'x' after top-level value at offset 4"},
      {"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"'a'", "invalid character '\\'' looking for beginning of value at offset 0"},
  };
  for (const auto& c : cases) {
    auto r = json::Parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(base::Msg(r.error()), c.message) << c.text;
    // The reader that builds no tree fails alike.
    auto compact = json::CompactSorted(c.text);
    ASSERT_FALSE(compact.ok()) << c.text;
    EXPECT_EQ(base::Msg(compact.error()), c.message) << c.text;
  }
}

// A request body is sent as the sorted write of its parse; CompactSorted
// gives those bytes without the tree.
TEST(JsonRead, CompactSortedIsTheSortedWriteOfTheParse) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"( { "b" : 1 , "a" : [ 2 , {} , [ ] ] } )", R"({"a":[2,{},[]],"b":1})"},
      // Sorted at every depth; the inner object is moved with its member.
      {R"({"z":{"y":1,"x":{"w":2,"v":3}},"a":0})", R"({"a":0,"z":{"x":{"v":3,"w":2},"y":1}})"},
      // A repeated key takes its last value, wherever it stood.
      {R"({"b":1,"a":2,"b":{"d":1,"c":2,"d":3}})", R"({"a":2,"b":{"c":2,"d":3}})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"([{"k":1,"k":2},{"k":3}])", R"([{"k":2},{"k":3}])"},
      // Bytes order keys: "B" before "a", "a" before "ab".
      {R"({"ab":1,"a":2,"B":3})", R"({"B":3,"a":2,"ab":1})"},
      // Literals as written, strings as the writer escapes them.
      {R"([-0,1e400,123456789012345678901234567890,0.10,true,false,null])",
       R"([-0,1e400,123456789012345678901234567890,0.10,true,false,null])"},
      {R"(["\u00e9\/\n\u0001\ud83d\ude00\u2028"])", "[\"\xc3\xa9/\\n\\u0001\xf0\x9f\x98\x80\\u2028\"]"},
      // What the lenient reader mends: a bad byte and a lone surrogate.
      {"[\"a\xff"
       "b\",\"\\ud800\"]",
       "[\"a\xef\xbf\xbd"
       "b\",\"\xef\xbf\xbd\"]"},
      {R"("just a text")", R"("just a text")"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    auto tree = json::Parse(c.text);
    ASSERT_TRUE(tree.ok()) << c.text;
    json::WriteOptions sorted;
    sorted.sort_keys = true;
    auto got = json::CompactSorted(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << base::Msg(got.error());
    EXPECT_EQ(*got, json::Write(*tree, sorted)) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(JsonRead, DepthLimit) {
  std::string deep(100000, '[');
  auto r = json::Parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()), "exceeded max depth of 1000 at offset 1000");

  json::ReadOptions two;
  two.max_depth = 2;
  EXPECT_TRUE(json::Parse("[{\"a\":1}]", two).ok());
  EXPECT_TRUE(json::Parse("[[]]", two).ok());
  EXPECT_FALSE(json::Parse("[[[]]]", two).ok()) << "an empty container counts as a level";
  EXPECT_FALSE(json::Parse("{\"a\":{\"b\":{}}}", two).ok());

  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(json::Parse(ok).ok());
  EXPECT_FALSE(json::Parse("[" + ok + "]").ok());

  // The reader that builds no tree counts the levels alike.
  EXPECT_EQ(base::Msg(json::CompactSorted(deep).error()), "exceeded max depth of 1000 at offset 1000");
  EXPECT_TRUE(json::CompactSorted(ok).ok());
  EXPECT_FALSE(json::CompactSorted("[" + ok + "]").ok());
  EXPECT_TRUE(json::CompactSorted("[{\"a\":1}]", two).ok());
  EXPECT_FALSE(json::CompactSorted("[[[]]]", two).ok());
  EXPECT_FALSE(json::CompactSorted("{\"a\":{\"b\":{}}}", two).ok());
}

TEST(JsonRead, ParseFirstStopsAfterTheValue) {
  struct Case {
    const char* text;
    const char* value;
    size_t end;
  } cases[] = {
      {"  {\"a\":1} trailing", "{\"a\":1}", 9},
      {"[1]]", "[1]", 3},
      {"12abc", "12", 2},
      {"\"x\"\"y\"", "\"x\"", 3},
      {"true false", "true", 4},
      {"null", "null", 4},
  };
  for (const auto& c : cases) {
    auto r = json::ParseFirst(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << base::Msg(r.error());
    EXPECT_EQ(Compact(r->value), c.value) << c.text;
    EXPECT_EQ(r->end, c.end) << c.text;
  }
  EXPECT_FALSE(json::ParseFirst("[1,").ok());
  EXPECT_FALSE(json::ParseFirst("").ok());
}

TEST(JsonRead, StringEscapesAndUtf8) {
  struct Case {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u00e9\u4e2d")", "\xc3\xa9\xe4\xb8\xad"},
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ude00x")", "\xef\xbf\xbdx"},
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"("\/\b\f\n\r\t\"\\")", "/\b\f\n\r\t\"\\"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xc3\"", "\xef\xbf\xbd"},
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    Value v = MustParse(c.text);
    EXPECT_EQ(v.text(), c.value) << c.text;
  }
}

// A strict read refuses what the default read quietly turns into U+FFFD,
// in keys as in values, and takes every valid text as the default does.
TEST(JsonRead, StrictTextRefusesWhatWouldBeReplaced) {
  json::ReadOptions strict;
  strict.strict_text = true;
  struct Case {
    std::string text;
    const char* error;  // nullptr: read as the default read reads it
  } cases[] = {
      {"\"a\xff"
       "b\"",
       "double-quoted scalar is malformed UTF8 at offset 2"},
      {"\"\x80\"", "double-quoted scalar is malformed UTF8 at offset 1"},
      {"\"\xe2\x82\"", "double-quoted scalar is malformed UTF8 at offset 1"},
      // Overlong forms of "/", an encoded surrogate, and beyond U+10FFFF.
      {"\"\xc0\xaf\"", "double-quoted scalar is malformed UTF8 at offset 1"},
      {"\"\xe0\x80\xaf\"", "double-quoted scalar is malformed UTF8 at offset 1"},
      {"\"\xf0\x80\x80\xaf\"", "double-quoted scalar is malformed UTF8 at offset 1"},
      {"\"\xed\xa0\x80\"", "double-quoted scalar is malformed UTF8 at offset 1"},
      {"\"\xf4\x90\x80\x80\"", "double-quoted scalar is malformed UTF8 at offset 1"},
      // Lone halves of a pair, wherever they stand.
      {R"({"k": "x\ud800"})", "double-quoted scalar has invalid UTF8 escape at offset 8"},
      {R"(["\udc00"])", "double-quoted scalar has invalid UTF8 escape at offset 2"},
      {R"("\ud83d\u0041")", "double-quoted scalar has invalid UTF8 escape at offset 1"},
      {R"("\ude00\ud83d")", "double-quoted scalar has invalid UTF8 escape at offset 1"},
      {R"("\ud83d\ud83d\ude00")", "double-quoted scalar has invalid UTF8 escape at offset 1"},
      {"{\"k\xff\": 1}", "double-quoted scalar is malformed UTF8 at offset 3"},
      {R"({"\udfff": 1})", "double-quoted scalar has invalid UTF8 escape at offset 2"},
      // Valid texts: a pair, the characters themselves, an escaped backslash
      // before letters that only look like an escape.
      {R"("\ud83d\ude00")", nullptr},
      {"\"\xf0\x9f\x98\x80\xc3\xa9\xef\xbf\xbd\"", nullptr},
      {R"("\\ud800")", nullptr},
      {"\"\xf4\x8f\xbf\xbf\"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = json::Parse(c.text, strict);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << base::Msg(got.error());
      EXPECT_EQ(*got, MustParse(c.text)) << c.text;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(base::Msg(got.error()), c.error) << c.text;
    EXPECT_NE(base::As<json::EncodingError>(got.error()), nullptr) << c.text;
    // The default read, as answers are read, still takes it.
    EXPECT_TRUE(json::Parse(c.text).ok()) << c.text;
  }
  // Other faults keep their own errors, whichever comes first.
  auto broken = json::Parse("[1,] \"\xff\"", strict);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(base::As<json::EncodingError>(broken.error()), nullptr);
  EXPECT_FALSE(json::ParseFirst("\"\xff\" tail", strict).ok());
}

TEST(JsonRead, RepeatedKeysKeepFirstPlaceAndLastValue) {
  EXPECT_EQ(Compact(MustParse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  // Past the size where an index takes over.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":\"x\",\"k39\":\"y\"}";
  Value v = MustParse(big);
  EXPECT_EQ(v.size(), 40u);
  EXPECT_EQ(v.members()[3].key, "k3");
  EXPECT_EQ(v.find("k3")->text(), "x");
  EXPECT_EQ(v.members()[39].value.text(), "y");
}

TEST(JsonWrite, Indent) {
  Value v = MustParse(R"({"a":1,"b":[1,{"c":[]}],"d":{},"e":[]})");
  json::WriteOptions o;
  o.indent = 2;
  EXPECT_EQ(json::Write(v, o),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    }\n"
            "  ],\n"
            "  \"d\": {},\n"
            "  \"e\": []\n"
            "}");
  o.indent = 4;
  EXPECT_EQ(json::Write(json::Array({1}), o), "[\n    1\n]");
  EXPECT_EQ(json::Write(Value::MakeObject(), o), "{}");
}

TEST(JsonWrite, SortKeysByBytesAtEveryDepth) {
  Value v = MustParse(R"({"b":1,"a":{"z":1,"Z":2,"é":3,"y":4},"B":[{"d":1,"c":2}]})");
  EXPECT_EQ(Compact(v, true), R"({"B":[{"c":2,"d":1}],"a":{"Z":2,"y":4,"z":1,"é":3},"b":1})");
  EXPECT_EQ(Compact(v, false), R"({"b":1,"a":{"z":1,"Z":2,"é":3,"y":4},"B":[{"d":1,"c":2}]})");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* plain;
    const char* html;
  } cases[] = {
      {"a<b>&c", R"("a<b>&c")", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")", R"("\u0000\u0001\u001f\u007f")"},
      // The C1 controls, which a terminal acts on (U+009B begins a control
      // sequence as ESC [ does); U+00A0 after them is text.
      {"a\xc2\x80\xc2\x9b"
       "2J\xc2\x9f\xc2\xa0z",
       "\"a\\u0080\\u009b2J\\u009f\xc2\xa0z\"", "\"a\\u0080\\u009b2J\\u009f\xc2\xa0z\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"a\xffz", R"("a\ufffdz")", R"("a\ufffdz")"},
      {"\xc3(", R"("\ufffd(")", R"("\ufffd(")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"",
       "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compact(Value(c.in)), c.plain) << c.in;
    EXPECT_EQ(Compact(Value(c.in), false, true), c.html) << c.in;
  }
  // Escaped controls read back as the same text.
  for (std::string text : {std::string("\x00\x7f", 2), std::string("\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0")}) {
    auto back = json::Parse(Compact(Value(text)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->text(), text);
  }
  // Keys are escaped the same way.
  EXPECT_EQ(Compact(json::Object({{"<k\xff", 1}}), false, true), R"({"\u003ck\ufffd":1})");
}

TEST(JsonWrite, BadNumbersWriteNullAndAreNotEncodable) {
  struct Case {
    Value v;
    bool encodable;
  } cases[] = {
      {Value(std::nan("")), false},
      {Value(std::numeric_limits<double>::infinity()), false},
      {Value(-std::numeric_limits<double>::infinity()), false},
      {Value::NumberLiteral("+1", true), false},
      {Value::NumberLiteral("007", true), false},
      {Value::NumberLiteral("1.", false), false},
      {Value::NumberLiteral("", true), false},
      {Value::NumberLiteral("-0.5e-3", false), true},
      {Value(1.5), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::Encodable(c.v), c.encodable) << c.v.text();
    if (!c.encodable) {
      EXPECT_EQ(Compact(c.v), "null") << c.v.text();
      EXPECT_FALSE(json::Encodable(json::Array({1, json::Object({{"x", c.v}})})));
    }
  }
}

TEST(JsonFormat, Double) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1700000000, "1700000000"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-07"},
      {-1.25e-7, "-1.25e-07"},
      {123456789.125, "123456789.125"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::FormatDouble(c.d), c.text);
    Value v(c.d);
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(v.as_double(), c.d) << c.text;
    EXPECT_EQ(std::signbit(v.as_double()), std::signbit(c.d)) << c.text;
  }
  EXPECT_TRUE(Value(3.0).is_integer());
  EXPECT_FALSE(Value(1e21).is_integer());
  EXPECT_FALSE(Value(0.5).is_integer());
}

TEST(JsonFormat, Float32) {
  struct Case {
    float f;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},       {1.0f, "1"},   {16777217.0f, "16777216"}, {3.4028235e38f, "3.4028235e+38"}, {1e-7f, "1e-07"},
      {1e-6f, "0.000001"}, {0.3f, "0.3"}, {-2.5f, "-2.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::FormatFloat32(c.f), c.text);
    EXPECT_EQ(Value::Float32(c.f).text(), c.text);
  }
  EXPECT_EQ(Compact(json::Array({Value::Float32(0.1f), Value(double(0.1f))})), "[0.1,0.10000000149011612]");
}

TEST(JsonValue, ExactIntegers) {
  struct Case {
    const char* literal;
    std::optional<int64_t> i64;
    std::optional<uint64_t> u64;
    double d;
  } cases[] = {
      {"0", 0, 0, 0},
      {"-0", 0, 0, -0.0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807ull, 9223372036854775807.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808ull, 9223372036854775808.0},
      {"-9223372036854775808", INT64_MIN, std::nullopt, -9223372036854775808.0},
      {"-9223372036854775809", std::nullopt, std::nullopt, -9223372036854775808.0},
      {"18446744073709551615", std::nullopt, UINT64_MAX, 18446744073709551615.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
      {"12345678901234567890", std::nullopt, 12345678901234567890ull, 12345678901234567890.0},
      {"-1", -1, std::nullopt, -1},
      {"1.0", std::nullopt, std::nullopt, 1},
      {"1e3", std::nullopt, std::nullopt, 1000},
      {"1e400", std::nullopt, std::nullopt, std::numeric_limits<double>::infinity()},
      {"-1e400", std::nullopt, std::nullopt, -std::numeric_limits<double>::infinity()},
      {"123e-400", std::nullopt, std::nullopt, 0},
      {"-0.00001e-400", std::nullopt, std::nullopt, -0.0},
      {"0.0000000000000000000000000000000001e350", std::nullopt, std::nullopt, std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    Value v = MustParse(c.literal);
    EXPECT_EQ(v.as_int64(), c.i64) << c.literal;
    EXPECT_EQ(v.as_uint64(), c.u64) << c.literal;
    EXPECT_EQ(v.as_double(), c.d) << c.literal;
    EXPECT_EQ(std::signbit(v.as_double()), std::signbit(c.d)) << c.literal;
  }
  EXPECT_EQ(Value::NumberLiteral("+5", true).as_double(), 5);
  EXPECT_EQ(Value::NumberLiteral("+5", true).as_int64(), std::nullopt);
  EXPECT_TRUE(std::isinf(Value(-std::numeric_limits<double>::infinity()).as_double()));
  EXPECT_TRUE(std::isnan(Value(std::nan("")).as_double()));
  EXPECT_EQ(Value("12").as_int64(), std::nullopt) << "a string is no number";
}

TEST(JsonValue, ObjectEditing) {
  Value v = json::Object({{"b", 1}, {"a", 2}});
  v.set("b", "x");
  v.set("c", nullptr);
  EXPECT_EQ(Compact(v), R"({"b":"x","a":2,"c":null})");
  EXPECT_TRUE(v.erase("a"));
  EXPECT_FALSE(v.erase("a"));
  EXPECT_EQ(Compact(v), R"({"b":"x","c":null})");
  EXPECT_TRUE(v.contains("c"));
  EXPECT_EQ(v.find("zz"), nullptr);
  EXPECT_NE(v, json::Object({{"c", nullptr}, {"b", "x"}})) << "member order counts";
  EXPECT_EQ(v, json::Object({{"b", "x"}, {"c", nullptr}}));
  EXPECT_NE(MustParse("1"), MustParse("1.0"));
  EXPECT_NE(Value(1), Value("1"));

  Value n;
  n.set("k", 1);
  EXPECT_EQ(Compact(n), R"({"k":1})");
  Value a;
  a.push_back(true);
  EXPECT_EQ(Compact(a), "[true]");
}

// Large objects keep an index of their keys; every edit must agree with a
// plain list of members, whether or not the index is in step.
TEST(JsonValue, LargeObjectEditsAgreeWithAPlainList) {
  Value v;
  std::vector<std::pair<std::string, int>> model;
  auto model_set = [&](const std::string& k, int x) {
    for (auto& [key, val] : model) {
      if (key == k) {
        val = x;
        return;
      }
    }
    model.emplace_back(k, x);
  };
  auto model_erase = [&](const std::string& k) {
    for (auto it = model.begin(); it != model.end(); ++it) {
      if (it->first == k) {
        model.erase(it);
        return true;
      }
    }
    return false;
  };
  auto agree = [&](const char* step) {
    ASSERT_EQ(v.size(), model.size()) << step;
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(v.members()[i].key, model[i].first) << step;
      const Value* got = std::as_const(v).find(model[i].first);
      ASSERT_NE(got, nullptr) << step << " " << model[i].first;
      ASSERT_EQ(*got, Value(model[i].second)) << step << " " << model[i].first;
    }
    EXPECT_EQ(std::as_const(v).find("absent"), nullptr) << step;
  };

  for (int i = 0; i < 200; ++i) {
    v.set("k" + std::to_string(i), i);
    model_set("k" + std::to_string(i), i);
  }
  agree("built");
  for (int i = 0; i < 200; i += 7) {
    v.set("k" + std::to_string(i), -i);
    model_set("k" + std::to_string(i), -i);
  }
  agree("replaced");
  for (int i = 3; i < 200; i += 11) {
    EXPECT_TRUE(v.erase("k" + std::to_string(i)));
    EXPECT_TRUE(model_erase("k" + std::to_string(i)));
    v.set("n" + std::to_string(i), i);
    model_set("n" + std::to_string(i), i);
  }
  EXPECT_FALSE(v.erase("k3"));
  agree("erased and added");

  // Through the mutable view: rename a key, append one, then keep setting.
  v.members()[0].key = "renamed";
  model[0].first = "renamed";
  v.members().push_back(json::Member{"pushed", Value(1)});
  model.emplace_back("pushed", 1);
  v.set("pushed", 2);
  model_set("pushed", 2);
  v.set("k1", 100);
  model_set("k1", 100);
  agree("edited through members()");

  Value copy = v;
  copy.set("only-in-copy", 1);
  v.set("renamed", 5);
  model_set("renamed", 5);
  agree("after a copy");
  EXPECT_EQ(copy.size(), model.size() + 1);
  EXPECT_EQ(*copy.find("renamed"), Value(0)) << "the copy has its own members";

  // A repeated key given at construction: find keeps the first, as a scan does.
  std::vector<json::Member> dup;
  for (int i = 0; i < 40; ++i) dup.push_back(json::Member{"d" + std::to_string(i % 20), Value(i)});
  Value d = Value::MakeObject(std::move(dup));
  d.set("d5", -1);
  EXPECT_EQ(*d.find("d5"), Value(-1));
  EXPECT_EQ(d.members()[25].value, Value(25)) << "the later twin is left alone";
}

TEST(JsonPerformance, LargeInputsStayLinear) {
  // Quadratic work on 50 000 members would take minutes here.
  std::string arr = "[";
  std::string obj = "{";
  for (int i = 0; i < 50000; ++i) {
    if (i) {
      arr += ',';
      obj += ',';
    }
    arr += "{\"id\":" + std::to_string(i) + ",\"name\":\"n<" + std::to_string(i) + ">\"}";
    obj += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  arr += "]";
  obj += "}";
  Value a = MustParse(arr);
  EXPECT_EQ(a.size(), 50000u);
  EXPECT_EQ(Compact(a), arr);
  Value o = MustParse(obj);
  EXPECT_EQ(o.size(), 50000u);
  EXPECT_EQ(Compact(o), obj);
  EXPECT_EQ(Compact(o, true).size(), obj.size());
}

}  // namespace
