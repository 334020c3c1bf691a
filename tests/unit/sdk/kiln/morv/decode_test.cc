/*
 * Runs JSON texts through the lenient decoders and compares the stored value, or the error, as
 * plain text. Each table row goes from RunTable to Decode, which parses the JSON and picks the
 * decoder for the row's kind, then to Run, which decodes into a zeroed variable of the matching
 * C++ type, and to Show, which prints it. Two small records made by macros serve the later tests,
 * where whole objects are unmarshalled and values of many forms are turned back into text. Error
 * wording is compared exactly, so changing a message breaks rows here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/record/define.h"
#include "sdk/kiln/morv/decode.h"
#include "sdk/kiln/morv/stringify.h"

// Lists the records, each with the macro that lists its fields. Whatever is passed as R is applied
// to each pair, so one list feeds the three expansions below, and a new record needs an entry here
// plus its own field macro.
#define MDT_RECORDS(R) R(Answer, MDT_Answer) R(Note, MDT_Note)
// clang-format off
#define MDT_Answer(F) \
  F(RequestId, Text) F(Count, Int32) F(Note, Rec<Note>) F(Extra, AnyMap) F(Last, Bool) F(Body, Stream)
// clang-format on
#define MDT_Note(F) F(Text, Text)
namespace mdt {
// Answer comes first in the list yet has a Note field, so the names are forwarded before the
// declarations, and the definitions follow once both records are declared.
MDT_RECORDS(VOK_RECORD_FORWARD)
MDT_RECORDS(VOK_RECORD_DECLARE)
MDT_RECORDS(VOK_RECORD_DEFINE)
}  // namespace mdt

namespace {

using record::Scalar;

// Prints a decoded value in the form the tables use. The bool and floating branches must come
// before the fallback, as std::to_string would give "1" for true and "2.500000" for 2.5. An int8_t
// is promoted to int there, so it prints as a number and not as a character.
template <class T>
std::string Show(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, float>) {
    return json::FormatFloat32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return json::FormatDouble(v);
  } else {
    return std::to_string(v);
  }
}

// T has to be the type that the decoder's kind stores. The variable starts at zero, so a row
// expecting 0 or "" for null holds whether the decoder writes a zero or leaves the target alone.
template <class T>
std::string Run(const morv::FuzzyDecoder& d, const json::Value& v) {
  T out{};
  if (base::Error err = d.Decode(&out, v)) return "error: " + base::Msg(err);
  return Show(out);
}

// The stored value as text, or "error: <message>".
std::string Decode(Scalar kind, std::string_view json_text) {
  auto parsed = json::Parse(json_text);
  // The separate prefix keeps a mistyped row from passing for a decoder error, as those begin with
  // "error: ".
  if (!parsed.ok()) return "bad test input: " + base::Msg(parsed.error());
  // Built on the first call and kept, so the reference taken from it below stays valid and the
  // rows share one set of decoders.
  static const auto extension = morv::NewBetterFuzzyExtension();
  const morv::FuzzyDecoder& d = extension.at(kind);
  switch (kind) {
    case Scalar::kText:
      return Run<std::string>(d, *parsed);
    case Scalar::kBool:
      return Run<bool>(d, *parsed);
    // A kInt is stored 64 bits wide, like kInt64, and kUint likewise shares uint64_t below. The
    // two still differ in their errors, which say "int" or "uint".
    case Scalar::kInt:
    case Scalar::kInt64:
      return Run<int64_t>(d, *parsed);
    case Scalar::kInt8:
      return Run<int8_t>(d, *parsed);
    case Scalar::kInt16:
      return Run<int16_t>(d, *parsed);
    case Scalar::kInt32:
      return Run<int32_t>(d, *parsed);
    case Scalar::kUint:
    case Scalar::kUint64:
      return Run<uint64_t>(d, *parsed);
    case Scalar::kUint8:
      return Run<uint8_t>(d, *parsed);
    case Scalar::kUint16:
      return Run<uint16_t>(d, *parsed);
    case Scalar::kUint32:
      return Run<uint32_t>(d, *parsed);
    case Scalar::kFloat32:
      return Run<float>(d, *parsed);
    case Scalar::kFloat64:
      return Run<double>(d, *parsed);
    // Listed by name, with no default branch, so a compiler's switch warning can point out a kind
    // that is later added to Scalar but not handled here.
    case Scalar::kNone:
      break;
  }
  return "no such kind";
}

// Fourteen is four named decoders for text, bool and the two float widths, plus the ten integer
// kinds in the loop.
TEST(MorvFuzzyExtension, FourteenDecodersByKind) {
  auto ext = morv::NewBetterFuzzyExtension();
  ASSERT_EQ(ext.size(), 14u);
  EXPECT_EQ(ext.at(Scalar::kText).name, "nullableFuzzyStringDecoder");
  EXPECT_EQ(ext.at(Scalar::kBool).name, "fuzzyBoolDecoder");
  EXPECT_EQ(ext.at(Scalar::kFloat32).name, "nullableFuzzyFloat32Decoder");
  EXPECT_EQ(ext.at(Scalar::kFloat64).name, "nullableFuzzyFloat64Decoder");
  for (Scalar s : {Scalar::kInt, Scalar::kUint, Scalar::kInt8, Scalar::kUint8, Scalar::kInt16, Scalar::kUint16,
                   Scalar::kInt32, Scalar::kUint32, Scalar::kInt64, Scalar::kUint64}) {
    EXPECT_EQ(ext.at(s).name, "nullableFuzzyIntegerDecoder");
    // The ten integer decoders share one name, so the kind is what shows that each sits under its
    // own key. A uint8 decoder filed under kInt8 would pass the name check alone.
    EXPECT_EQ(ext.at(s).kind, s);
  }
}

struct Case {
  Scalar kind;
  const char* json;
  const char* want;
};

// Uses EXPECT, so a failing row doesn't hide the ones after it, and the message names the kind and
// the JSON to tell rows apart.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.kind, c.json), c.want) << record::ScalarName(c.kind) << " <- " << c.json;
  }
}

// A number becomes text exactly as it was spelled: 1.50 keeps its last zero, 1e3 isn't expanded,
// and 23 digits survive although neither a 64-bit integer nor a double could hold them. A null
// gives the empty text, while objects and lists are refused.
TEST(MorvDecode, Text) {
  RunTable({
      {Scalar::kText, R"("abc")", "abc"},
      {Scalar::kText, "1.50", "1.50"},
      {Scalar::kText, "1e3", "1e3"},
      {Scalar::kText, "-0", "-0"},
      {Scalar::kText, "12345678901234567890123", "12345678901234567890123"},
      {Scalar::kText, "null", ""},
      {Scalar::kText, "false", "false"},
      {Scalar::kText, "true", "true"},
      {Scalar::kText, "{}", "error: fuzzyStringDecoder: not number or string or bool"},
      {Scalar::kText, "[1]", "error: fuzzyStringDecoder: not number or string or bool"},
  });
}

// Texts are compared without regard to case but not trimmed, so " true" fails. The error quotes
// the lower-cased text, and "ÉTÉ" coming back as "été" shows that the lowering goes beyond ASCII.
// A number has to read as a 64-bit integer, where zero is false and the rest true; 1.0, 1e3 and
// 2^63 can't be read that way and are errors.
TEST(MorvDecode, Bool) {
  RunTable({
      {Scalar::kBool, R"("TRUE")", "true"},
      {Scalar::kBool, R"("True")", "true"},
      {Scalar::kBool, R"("true")", "true"},
      {Scalar::kBool, R"("FaLsE")", "false"},
      {Scalar::kBool, R"("")", "false"},
      {Scalar::kBool, R"("yes")", "error: fuzzyBoolDecoder: unsupported bool value: yes"},
      {Scalar::kBool, R"("ÉTÉ")", "error: fuzzyBoolDecoder: unsupported bool value: été"},
      {Scalar::kBool, R"(" true")", "error: fuzzyBoolDecoder: unsupported bool value:  true"},
      {Scalar::kBool, "2", "true"},
      {Scalar::kBool, "-1", "true"},
      {Scalar::kBool, "0", "false"},
      {Scalar::kBool, "-0", "false"},
      {Scalar::kBool, "1.0", "error: fuzzyBoolDecoder: get value from json.number failed"},
      {Scalar::kBool, "1e3", "error: fuzzyBoolDecoder: get value from json.number failed"},
      {Scalar::kBool, "9223372036854775808", "error: fuzzyBoolDecoder: get value from json.number failed"},
      {Scalar::kBool, "null", "false"},
      {Scalar::kBool, "true", "true"},
      {Scalar::kBool, "false", "false"},
      {Scalar::kBool, "{}", "error: fuzzyBoolDecoder: not number or string or nil"},
      {Scalar::kBool, "[]", "error: fuzzyBoolDecoder: not number or string or nil"},
  });
}

// A decimal point decides the path. With one, the text is read as a double and cut toward zero, so
// -12.9 gives -12 and 1.0e3 gives 1000. Without one it is read as an integer, so 1e3 stops at the
// 'e' at offset 1. The type in the message tells which reader failed: "1.2.3" is reported as
// float64, "12abc" as int32. A double too large is a range error, one too small becomes 0.
TEST(MorvDecode, IntegerForms) {
  RunTable({
      {Scalar::kInt32, R"("12")", "12"},
      {Scalar::kInt32, R"("")", "0"},
      {Scalar::kInt32, "null", "0"},
      {Scalar::kInt32, "true", "1"},
      {Scalar::kInt32, "false", "0"},
      {Scalar::kInt32, "-0", "0"},
      {Scalar::kInt32, R"(" 7 ")", "7"},
      {Scalar::kInt32, "12.9", "12"},
      {Scalar::kInt32, "-12.9", "-12"},
      {Scalar::kInt32, R"("12.9")", "12"},
      {Scalar::kInt32, "0.5", "0"},
      {Scalar::kInt32, "-0.5", "0"},
      {Scalar::kInt32, "1.0e3", "1000"},
      {Scalar::kInt32, "1.0e-400", "0"},
      {Scalar::kInt32, R"(".5")", "0"},
      {Scalar::kInt32, R"("abc")", R"(error: cannot read "abc" as int32: invalid character 'a' at offset 0)"},
      {Scalar::kInt32, R"("12abc")", R"(error: cannot read "12abc" as int32: invalid character 'a' at offset 2)"},
      {Scalar::kInt32, R"("-")", R"(error: cannot read "-" as int32: unexpected end of number)"},
      {Scalar::kInt32, "1e3", R"(error: cannot read "1e3" as int32: invalid character 'e' at offset 1)"},
      {Scalar::kInt32, R"("1.2.3")", R"(error: cannot read "1.2.3" as float64: invalid character '.' at offset 3)"},
      {Scalar::kInt32, R"("1.5e")", R"(error: cannot read "1.5e" as float64: unexpected end of number)"},
      {Scalar::kInt32, R"(".")", R"(error: cannot read "." as float64: unexpected end of number)"},
      {Scalar::kInt32, "1.5e400", "error: fuzzy decode int32: exceed range"},
      {Scalar::kInt32, "-1.5e400", "error: fuzzy decode int32: exceed range"},
      {Scalar::kInt32, "{}", "error: fuzzyIntegerDecoder: not number or string"},
      {Scalar::kInt32, "[1]", "error: fuzzyIntegerDecoder: not number or string"},
      {Scalar::kInt32, "2147483648", R"(error: cannot read "2147483648" as int32: value out of range)"},
  });
}

// Decimal texts go through a double with inclusive bounds; texts without a
// point are read at the width.
TEST(MorvDecode, IntegerBounds) {
  // The range is tested on the double before its fraction is cut. So 127.5 fails for int8 although
  // the cut would give 127, and -0.5 fails for the unsigned kinds although the cut would give 0,
  // as it does for int32. A negative zero equals zero and passes. Texts without a point report
  // "value out of range" instead, and an unsigned reader stops at the minus sign itself.
  RunTable({
      {Scalar::kUint8, "300.5", "error: fuzzy decode uint8: exceed range"},
      {Scalar::kUint8, "300", R"(error: cannot read "300" as uint8: value out of range)"},
      {Scalar::kUint8, "255.0", "255"},
      {Scalar::kUint8, "255.9", "error: fuzzy decode uint8: exceed range"},  // above the bound before the cut
      {Scalar::kUint8, "-0.5", "error: fuzzy decode uint8: exceed range"},
      {Scalar::kUint8, "-0.0", "0"},
      {Scalar::kUint8, "-1", R"(error: cannot read "-1" as uint8: invalid character '-' at offset 0)"},
      {Scalar::kInt8, "127.0", "127"},
      {Scalar::kInt8, "127.5", "error: fuzzy decode int8: exceed range"},
      {Scalar::kInt8, "-128.0", "-128"},
      {Scalar::kInt8, "-128.5", "error: fuzzy decode int8: exceed range"},
      {Scalar::kInt16, "32767.0", "32767"},
      {Scalar::kInt16, "-32769.0", "error: fuzzy decode int16: exceed range"},
      {Scalar::kUint16, "65535.0", "65535"},
      {Scalar::kUint16, "65536.0", "error: fuzzy decode uint16: exceed range"},
      {Scalar::kInt32, "2147483647.0", "2147483647"},
      {Scalar::kInt32, "2147483647.5", "error: fuzzy decode int32: exceed range"},
      {Scalar::kInt32, "-2147483648.9", "error: fuzzy decode int32: exceed range"},
      {Scalar::kUint32, "4294967295.0", "4294967295"},
      {Scalar::kUint32, "4294967296.0", "error: fuzzy decode uint32: exceed range"},
      {Scalar::kUint32, "-0.5", "error: fuzzy decode uint32: exceed range"},
  });
}

// The bounds are inclusive: 2^63 and 2^64, doubles that no 64-bit integer
// holds, store the type's largest value, never a cast; a double above them is
// out of range.
TEST(MorvDecode, SixtyFourBitEdges) {
  // Above 2^63 neighbouring doubles lie 2048 apart, and below it 1024. So 9223372036854775808.9
  // rounds to 2^63 and is stored as the largest int64, while 2^63 + 2048 is refused and 2^63 -
  // 1024 is kept exactly. At 2^64 the steps are 4096 and 2048. Converting 2^63 to int64_t with a
  // plain cast is undefined in C++, hence the separate rule for the bound. The same digits without
  // ".0" take the integer path and fail.
  RunTable({
      {Scalar::kInt64, "9223372036854775807", "9223372036854775807"},
      {Scalar::kInt64, "-9223372036854775808", "-9223372036854775808"},
      {Scalar::kInt64, "9223372036854775808",
       R"(error: cannot read "9223372036854775808" as int64: value out of range)"},
      {Scalar::kInt64, "9223372036854775807.0", "9223372036854775807"},  // the same double as 2^63
      {Scalar::kInt64, "9223372036854775808.0", "9223372036854775807"},
      {Scalar::kInt64, "9223372036854775808.9", "9223372036854775807"},
      {Scalar::kInt64, "9223372036854777856.0", "error: fuzzy decode int64: exceed range"},  // the next double
      {Scalar::kInt64, "9223372036854774784.0", "9223372036854774784"},
      {Scalar::kInt64, "-9223372036854775808.0", "-9223372036854775808"},
      {Scalar::kInt64, "-9223372036854777856.0", "error: fuzzy decode int64: exceed range"},
      {Scalar::kInt, "9223372036854775808.0", "9223372036854775807"},
      {Scalar::kInt, "9223372036854777856.0", "error: fuzzy decode int: exceed range"},
      {Scalar::kInt, R"("42")", "42"},
      {Scalar::kUint64, "18446744073709551615", "18446744073709551615"},
      {Scalar::kUint64, "18446744073709551616",
       R"(error: cannot read "18446744073709551616" as uint64: value out of range)"},
      {Scalar::kUint64, "18446744073709551615.0", "18446744073709551615"},  // the same double as 2^64
      {Scalar::kUint64, "18446744073709551616.0", "18446744073709551615"},
      {Scalar::kUint64, "18446744073709555712.0", "error: fuzzy decode uint64: exceed range"},  // the next double
      {Scalar::kUint64, "18446744073709549568.0", "18446744073709549568"},
      {Scalar::kUint, "18446744073709551616.0", "18446744073709551615"},
      {Scalar::kUint, "18446744073709555712.0", "error: fuzzy decode uint: exceed range"},
      {Scalar::kUint, "-0.5", "error: fuzzy decode uint: exceed range"},
      {Scalar::kUint64, "1e999", R"(error: cannot read "1e999" as uint64: invalid character 'e' at offset 1)"},
      {Scalar::kUint64, "1.0e999", "error: fuzzy decode uint64: exceed range"},
  });
}

// Exponents need no decimal point here, unlike in the integer decoders: "1e3" gives 1000. Limits
// follow the width: 1e39 is beyond float32 but fine for float64, which fails at 1e400. Too small a
// value is no error, so 1e-50 becomes 0 as float32. "NaN" is refused, since the text must have the
// form of a number.
TEST(MorvDecode, Floats) {
  RunTable({
      {Scalar::kFloat32, R"("")", "0"},
      {Scalar::kFloat32, R"("2.5")", "2.5"},
      {Scalar::kFloat32, "0.1", "0.1"},
      {Scalar::kFloat32, "true", "1"},
      {Scalar::kFloat32, "false", "0"},
      {Scalar::kFloat32, "null", "0"},
      {Scalar::kFloat32, "1e-50", "0"},
      {Scalar::kFloat32, "1e39", R"(error: cannot read "1e39" as float32: value out of range)"},
      {Scalar::kFloat32, R"("abc")", R"(error: cannot read "abc" as float32: invalid character 'a' at offset 0)"},
      {Scalar::kFloat32, R"("NaN")", R"(error: cannot read "NaN" as float32: invalid character 'N' at offset 0)"},
      {Scalar::kFloat32, "{}", "error: nullableFuzzyFloat32Decoder: not number or string"},
      {Scalar::kFloat64, R"("1e3")", "1000"},
      {Scalar::kFloat64, R"(" 2.5")", "2.5"},
      {Scalar::kFloat64, "0.1", "0.1"},
      {Scalar::kFloat64, "1e39", "1e+39"},
      {Scalar::kFloat64, "1e400", R"(error: cannot read "1e400" as float64: value out of range)"},
      {Scalar::kFloat64, R"("1.2.3")", R"(error: cannot read "1.2.3" as float64: invalid character '.' at offset 3)"},
      {Scalar::kFloat64, "[]", "error: nullableFuzzyFloat64Decoder: not number or string"},
  });
}

// The failing field comes last in the input, and the fields read before it keep their values:
// Count is 12 and Note is filled although the call returned an error. The message ends with the
// path of the field that failed.
TEST(MorvUnmarshal, FieldsListsAndPositions) {
  mdt::Answer a;
  EXPECT_EQ(base::Msg(morv::UnmarshalLenient(
                R"({"requestid": "x", "Count": "12", "Note": {"Text": 1e3}, "Last": "yes"})", a)),
            "fuzzyBoolDecoder: unsupported bool value: yes (at $.Last)");
  EXPECT_FALSE(a.RequestId);  // keys match case-sensitively
  EXPECT_EQ(a.Count, 12);
  EXPECT_EQ(a.Note->Text, "1e3");
  mdt::Answer b;
  EXPECT_EQ(base::Msg(morv::UnmarshalLenient("", b)), "unexpected end of JSON input at offset 0");
  // An empty message stands for success. The record is the one the failed call above was given;
  // that input was empty, so no field had been set.
  EXPECT_EQ(base::Msg(morv::UnmarshalLenient(R"({"Count": null, "RequestId": null})", b)), "");
  EXPECT_FALSE(b.Count);  // null into an optional: absent, not 0
  EXPECT_FALSE(b.RequestId);
}

// Fails on each read, which leads Stringify into its error path; the result expected there is an
// empty text, not an error.
class FailingReader : public io::Reader {
 public:
  base::Result<size_t> Read(char*, size_t) override { return base::New("broken"); }
};

// Plain text and bytes come out as they are, without quotes or escapes, whereas a null pointer and
// a null JSON value give the word null. An absent text gives "" instead.
TEST(MorvStringify, EveryForm) {
  EXPECT_EQ(morv::Stringify(std::optional<std::string>()), "");
  EXPECT_EQ(morv::Stringify(std::optional<std::string>("a\"b")), "a\"b");
  EXPECT_EQ(morv::Stringify(std::string("<x>")), "<x>");
  EXPECT_EQ(morv::Stringify(std::vector<uint8_t>{'h', 'i'}), "hi");
  EXPECT_EQ(morv::Stringify(nullptr), "null");
  EXPECT_EQ(morv::Stringify(json::Value()), "null");

  io::StringReader stream("body");
  EXPECT_EQ(morv::Stringify(stream), "body");
  char c;
  // Stringify has consumed the stream, so this read meets its end. That counts as success, while a
  // closed stream is expected to fail.
  EXPECT_TRUE(stream.Read(&c, 1).ok());  // read out, not closed
  FailingReader failing;
  EXPECT_EQ(morv::Stringify(failing), "");

  auto map = json::Parse(R"({"b": 1, "a": {"d": "<&>", "c": 12.50}})");
  ASSERT_TRUE(map.ok());
  // Keys are sorted at each depth, so "c" comes before "d" inside "a" as well. The spelling 12.50
  // and the characters <, & and > are kept.
  EXPECT_EQ(morv::Stringify(*map), R"({"a":{"c":12.50,"d":"<&>"},"b":1})");
  // JSON has no form for NaN; the failure shows as an empty text.
  EXPECT_EQ(morv::Stringify(json::Value(std::nan(""))), "");

  std::map<std::string, std::vector<std::string>> headers{{"x-b", {"1", "2"}}, {"authorization", {"***"}}};
  EXPECT_EQ(morv::Stringify(headers), R"({"authorization":["***"],"x-b":["1","2"]})");

  // Fields appear in the order of the field macro, not of the setters: RequestId leads although
  // Last was set first. Last is written as false because it was set, Note is left out because it
  // wasn't, and the Body stream is skipped even though it holds text. Keys within Extra are
  // sorted.
  mdt::Answer rec;
  rec.SetLast(false).SetRequestId("<id>").SetCount(3);
  rec.SetExtra(std::map<std::string, json::Value>{{"z", json::Object({{"y", 1}, {"x", 2}})}});
  rec.SetBody(std::make_shared<io::StringReader>("skipped"));
  EXPECT_EQ(morv::Stringify(rec), R"({"RequestId":"<id>","Count":3,"Extra":{"z":{"x":2,"y":1}},"Last":false})");
  EXPECT_EQ(morv::Stringify(mdt::Answer()), "{}");
}

}  // namespace
