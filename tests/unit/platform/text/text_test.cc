#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "platform/text/text.h"

namespace {

TEST(TextQuote, Table) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xc2\x85", R"("\u0085")"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 e\xcc\x81",
       "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 e\xcc\x81\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xff", R"("\xff")"},
      {"a\xe4\xb8", R"("a\xe4\xb8")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"--out=\"x\"", R"("--out=\"x\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::Quote(c.in), c.out) << c.in;
}

// Only C0 but tab, DEL, C1, the bidirectional controls and the two
// separators change, in Quote's escapes; their neighbours in UTF-8, the byte
// pairs around C1 and broken UTF-8 stay as they are.
TEST(TextEscapeControls, Table) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain \"text\" \\ here", R"(plain "text" \ here)"},
      {"\a\b\f\n\r\v", R"(\a\b\f\n\r\v)"},
      {"a\tb", "a\tb"},
      {std::string("\x00\x1b\x1f\x7f", 4), R"(\x00\x1b\x1f\x7f)"},
      {"\xc2\x80\xc2\x9b\xc2\x9f", R"(\u0080\u009b\u009f)"},
      {"\xc2\xa0\xc3\xa9\xe4\xb8\xad", "\xc2\xa0\xc3\xa9\xe4\xb8\xad"},
      {"\x9b[2J", "\x9b[2J"},
      {"x\xc2", "x\xc2"},
      {"\xc2\xc2\x9b", "\xc2\\u009b"},
      // U+061C, U+200E, U+200F, U+2028, U+2029, U+202A..U+202E, U+2066..U+2069
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", R"(\u061c\u200e\u200f)"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
      {"ab\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
       "cd",
       R"(ab\u202a\u202b\u202c\u202d\u202ecd)"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"(\u2066\u2067\u2068\u2069)"},
      // U+061B, U+200D, U+2010, U+2027, U+202F, U+2065, U+206A, an arrow: shown
      {"\xd8\x9b\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x86\x92",
       "\xd8\x9b\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x86\x92"},
      // Cut short: no code point, nothing to escape.
      {"x\xe2\x80", "x\xe2\x80"},
      {"x\xd8", "x\xd8"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::EscapeControls(c.in), c.out) << text::Quote(c.in);
}

// Only bytes outside valid UTF-8 change; controls are left to EscapeControls.
TEST(TextEscapeInvalidUTF8, Table) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain \\x41 \x1b]0;\a\t\n", "plain \\x41 \x1b]0;\a\t\n"},
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd\xc2\x9b", "\xef\xbf\xbd\xc2\x9b"},
      {"\x9b[2J", R"(\x9b[2J)"},
      {"x\xc2", R"(x\xc2)"},
      {"\xc2\xc2\x9b", "\\xc2\xc2\x9b"},
      {"\xc0\xaf", R"(\xc0\xaf)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
      {"\xff\xfe", R"(\xff\xfe)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::EscapeInvalidUTF8(c.in), c.out) << text::Quote(c.in);
}

TEST(TextLevenshtein, CountsBytes) {
  struct Case {
    const char* a;
    const char* b;
    int d;
  } cases[] = {
      {"", "", 0},
      {"abc", "", 3},
      {"", "abc", 3},
      {"kitten", "sitting", 3},
      {"region", "regoin", 2},
      {"endpoint", "endpiont", 2},
      {"same", "same", 0},
      {"\xc3\xa9", "e", 2},
      {"ab", "ba", 2},
      {"profile", "profiles", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::Levenshtein(c.a, c.b), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(text::Levenshtein(c.b, c.a), c.d) << c.b << " / " << c.a;
  }
}

TEST(TextDisplayWidth, Table) {
  struct Case {
    std::string in;
    int width;
  } cases[] = {
      {"", 0},
      {"ab", 2},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // CJK
      {"\xef\xbc\xa1", 2},              // fullwidth A
      {"\xef\xbd\xb1", 1},              // halfwidth katakana
      {"\xe3\x80\x80", 2},              // ideographic space
      {"\xf0\x9f\x98\x80", 2},          // emoji
      {"\xf0\xa0\x80\x80", 2},          // assigned plane 2 ideograph
      {"\xf0\xaf\xbf\xbd", 1},          // unassigned plane 2 code point
      {"e\xcc\x81", 1},                 // combining acute accent (Mn)
      {"\xd2\x88", 0},                  // combining cyrillic hundred thousands sign (Me)
      {"\xc2\xad", 0},                  // soft hyphen (Cf), charwidth 1
      {"\xe2\x80\x8b", 0},              // zero width space (Cf)
      {"\xe2\x80\xa8", 1},              // line separator (Zl), charwidth 0
      {"\xe2\x80\xa9", 1},              // paragraph separator (Zp)
      {"\t\n\r", 0},
      {std::string("\x00\x01\x1f\x7f", 4), 0},
      {"\xc2\x85\xc2\x9f", 0},  // C1 controls
      {"\xc2\xa0", 1},          // no-break space
      {"\xce\xb1", 1},          // ambiguous width counts 1
      {"\xff\xfe", 2},          // each bad byte is one U+FFFD
      {"\xe4\xb8", 2},          // a cut sequence too
      {"a\xe4\xb8\xad"
       "b\tc",
       5},
  };
  for (const auto& c : cases) EXPECT_EQ(text::DisplayWidth(c.in), c.width) << text::Quote(c.in);
}

TEST(TextSnakeCase, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"InstanceId", "instance_id"},
      {"InstanceID", "instance_id"},
      {"GPUType", "gpu_type"},
      {"HTTPStatus", "http_status"},
      {"requestId", "request_id"},
      {"IDs", "ids"},
      {"Gpu2Type", "gpu2_type"},
      {"a-B", "a_b"},
      {"already_snake", "already_snake"},
      {"Foo_Bar", "foo_bar"},
      {"foo-bar", "foo_bar"},
      {"__X", "__x"},
      {"a_-B", "a__b"},
      {"A", "a"},
      {"ABC", "abc"},
      {"ABCd", "abcd"},
      {"ABCde", "ab_cde"},
      {"x1Y", "x1_y"},
      {"\xc3\x89tatCivil", "\xc3\xa9tat_civil"},  // Unicode capitals
      {"\xce\x91\xce\xb2\xce\x93", "\xce\xb1\xce\xb2_\xce\xb3"},
      {"\xff"
       "A",
       "\xff_a"},  // a bad byte is kept as it is
  };
  for (const auto& c : cases) EXPECT_EQ(text::SnakeCase(c.in), c.out) << c.in;
}

TEST(TextShortFloat, Table) {
  struct Case {
    double d;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {8, "8"},
      {0.5, "0.5"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1.5e6, "1.5e+06"},
      {1234567.8, "1.2345678e+06"},
      {1.7e9, "1.7e+09"},
      {1700000000, "1.7e+09"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ShortFloat(c.d), c.out) << c.out;
}

TEST(TextTrimSpace, Unicode) {
  // Both ends, the left end only and the right end only.
  struct Case {
    std::string in;
    std::string out;
    std::string left;
    std::string right;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  a b \t\n", "a b", "a b \t\n", "  a b"},
      {"\v\fx\r", "x", "x\r", "\v\fx"},
      {"\xc2\xa0x\xe3\x80\x80", "x", "x\xe3\x80\x80", "\xc2\xa0x"},
      {"x\xc2\x85", "x", "x\xc2\x85", "x"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero width space is no white space
      {" x\xff ", "x\xff", "x\xff ", " x\xff"},
      {"\xa0x", "\xa0x", "\xa0x", "\xa0x"},  // a lone continuation byte is no blank
      {" \xe4\xb8\xad ", "\xe4\xb8\xad", "\xe4\xb8\xad ", " \xe4\xb8\xad"},
      {"x \xe3\x80", "x \xe3\x80", "x \xe3\x80", "x \xe3\x80"},  // a cut U+3000 is no blank
      // The right end is found from the end, not by searching for what the
      // left trim kept: here that text also starts inside the leading blank.
      {"\xc2\xa0\xa0z ", "\xa0z", "\xa0z ", "\xc2\xa0\xa0z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::TrimSpace(c.in), c.out) << text::Quote(c.in);
    EXPECT_EQ(text::TrimLeftSpace(c.in), c.left) << text::Quote(c.in);
    EXPECT_EQ(text::TrimRightSpace(c.in), c.right) << text::Quote(c.in);
  }
}

TEST(TextTrim, Bytes) {
  struct Case {
    std::string in;
    std::string ascii;  // TrimAsciiSpace
    std::string cut;    // Trim with " \t" as the cut set
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", "\n\v\f\r"},
      {"\r\n a=b \t", "a=b", "\r\n a=b"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no byte of U+00A0 is cut
      {"\x85x\xa0", "\x85x\xa0", "\x85x\xa0"},                          // nor a Latin-1 blank
      {"a \t b", "a \t b", "a \t b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::TrimAsciiSpace(c.in), c.ascii) << text::Quote(c.in);
    EXPECT_EQ(text::Trim(c.in, " \t"), c.cut) << text::Quote(c.in);
  }
  EXPECT_EQ(text::Trim("xxaxx", "x"), "a");
  EXPECT_EQ(text::Trim("abc", ""), "abc");
}

TEST(TextAscii, Helpers) {
  EXPECT_EQ(text::ToLower("JSON Yaml \xc3\x89"), "json yaml \xc3\x89");
  EXPECT_TRUE(text::HasPrefix("--output", "--"));
  EXPECT_TRUE(text::HasPrefix("x", ""));
  EXPECT_FALSE(text::HasPrefix("-", "--"));
  EXPECT_TRUE(text::HasSuffix("access_key_id", "_id"));
  EXPECT_FALSE(text::HasSuffix("id", "_id"));
}

TEST(TextAscii, CaseMapping) {
  // Only A-Z and a-z change: the bytes next to them, UTF-8 and the letters a
  // Latin-1 locale would map (0xC0-0xDE) stay.
  struct Case {
    std::string in;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"", "", ""},
      {"Content-Type: X-Zmx-Date", "content-type: x-zmx-date", "CONTENT-TYPE: X-ZMX-DATE"},
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},
      {"\xc0\xc9\xde\xe0\xe9\xfe", "\xc0\xc9\xde\xe0\xe9\xfe", "\xc0\xc9\xde\xe0\xe9\xfe"},
      {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ToLower(c.in), c.lower) << text::Quote(c.in);
    EXPECT_EQ(text::ToUpper(c.in), c.upper) << text::Quote(c.in);
  }
}

TEST(TextEqualFold, AsciiAndUnicode) {
  struct Case {
    std::string a;
    std::string b;
    bool ascii;
    bool unicode;
  } cases[] = {
      {"", "", true, true},
      {"Content-Length", "content-LENGTH", true, true},
      {"host", "hosts", false, false},
      {"a", "", false, false},
      {"@", "`", false, false},  // 0x20 apart, but no letters
      {"[", "{", false, false},
      {"\xc3\x89", "\xc3\xa9", false, true},  // É, é
      {"\xd0\x96", "\xd0\xb6", false, true},  // Ж, ж
      {"\xc5\xbf", "S", false, true},         // long s
      {"\xe2\x84\xaa", "k", false, true},     // Kelvin sign
      {"\xc7\x85", "\xc7\x86", false, true},  // title case Dž, dž
      {"\xc3\xa9", "e", false, false},
      {"\xc3\xa9", "\xc3\xa9x", false, false},
      {"\xff", "\xff", true, true},
      {"\xff", "\xfe", false, true},  // both read as U+FFFD per code point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::EqualFold(c.a, c.b), c.ascii) << text::Quote(c.a) << " " << text::Quote(c.b);
    EXPECT_EQ(text::EqualFold(c.b, c.a), c.ascii) << text::Quote(c.b) << " " << text::Quote(c.a);
    EXPECT_EQ(text::EqualFoldUnicode(c.a, c.b), c.unicode) << text::Quote(c.a) << " " << text::Quote(c.b);
    EXPECT_EQ(text::EqualFoldUnicode(c.b, c.a), c.unicode) << text::Quote(c.b) << " " << text::Quote(c.a);
  }
}

TEST(TextToLowerUnicode, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"TRUE", "true"},
      {"\xc3\x89"
       "COLE",
       "\xc3\xa9"
       "cole"},
      {"\xd0\x96\xd0\xb6", "\xd0\xb6\xd0\xb6"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"A\xff", "a\xef\xbf\xbd"},  // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(text::ToLowerUnicode(c.in), c.out) << text::Quote(c.in);
}

TEST(TextRunes, DecodeAndAppend) {
  struct Case {
    std::string in;
    char32_t r;
    size_t len;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe4\xb8\xad", 0x4E2D, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xff", 0xFFFD, 1},
      {"\x80", 0xFFFD, 1},
      {"\xc0\x80", 0xFFFD, 1},          // overlong
      {"\xe0\x80\x80", 0xFFFD, 1},      // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xe4\xb8", 0xFFFD, 1},          // cut short
      {"\xe4(\xad", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    size_t len = 0;
    EXPECT_EQ(text::DecodeRune(c.in, 0, &len), c.r) << text::Quote(c.in);
    EXPECT_EQ(len, c.len) << text::Quote(c.in);
    if (c.len > 1) {
      std::string out;
      text::AppendRune(out, c.r);
      EXPECT_EQ(out, c.in);
    }
  }
  size_t len = 0;
  EXPECT_EQ(text::DecodeRune("ab", 1, &len), U'b');
  EXPECT_EQ(text::DecodeRune("ab", 2, &len), 0xFFFDu);
  std::string out;
  text::AppendRune(out, 0xD800);
  text::AppendRune(out, 0x110000);
  EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace

TEST(TextPercentDecode, Table) {
  struct Case {
    const char* in;
    bool plus_is_blank;
    const char* want;
  };
  const Case cases[] = {
      {"a%20b", false, "a b"}, {"a+b", false, "a+b"}, {"a+b", true, "a b"},
      {"%41%6a", true, "Aj"},  {"%4", true, "%4"},  // cut escape stays
      {"%zz%", true, "%zz%"},                       // broken escapes stay
      {"50%25", false, "50%"}, {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::PercentDecode(c.in, c.plus_is_blank), c.want) << c.in;
  }
}

TEST(TextPercentEncode, Table) {
  struct Case {
    std::string in;
    std::string form;   // a blank as "+"
    std::string plain;  // a blank as "%20"
  } cases[] = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b", "a%20b"},
      {"+*/%=&?#", "%2B%2A%2F%25%3D%26%3F%23", "%2B%2A%2F%25%3D%26%3F%23"},
      {"\xc3\xa9\xff", "%C3%A9%FF", "%C3%A9%FF"},
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::PercentEncode(c.in, true), c.form) << text::Quote(c.in);
    EXPECT_EQ(text::PercentEncode(c.in, false), c.plain) << text::Quote(c.in);
    EXPECT_EQ(text::PercentDecode(c.form, true), c.in) << c.form;
  }
}

TEST(TextHexValue, Digits) {
  // The bytes next to each range of digits are no digits.
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},
      {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'\0', -1}, {'\xff', -1},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(text::HexValue(c), want) << int(c);
}

TEST(TextHostLabelFault, Table) {
  const std::string chars = R"(only letters, digits and "-" are allowed)";
  const std::string rule =
      R"(a host-name label is 1 to 63 letters, digits and "-", beginning and ending with a letter or digit)";
  const std::pair<std::string, std::string> cases[] = {
      {"zn-east-2-finance-1", ""},
      {"Z0", ""},
      {std::string(63, 'a'), ""},
      {"", chars},
      {"a.b", chars},
      {"a_b", chars},
      {"a\xc3\xa9", chars},
      {std::string(64, 'a'), rule},
      {"-a", rule},
      {"a-", rule},
      {"-", rule},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::HostLabelFault(in), want) << text::Quote(in);
}
