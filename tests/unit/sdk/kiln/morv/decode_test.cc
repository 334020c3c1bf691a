#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/record/define.h"
#include "sdk/kiln/morv/decode.h"
#include "sdk/kiln/morv/stringify.h"

#define MDT_RECORDS(R) R(Answer, MDT_Answer) R(Note, MDT_Note)
// clang-format off
#define MDT_Answer(F) \
  F(RequestId, Text) F(Count, Int32) F(Note, Rec<Note>) F(Extra, AnyMap) F(Last, Bool) F(Body, Stream)
// clang-format on
#define MDT_Note(F) F(Text, Text)
namespace mdt {
MDT_RECORDS(VOK_RECORD_FORWARD)
MDT_RECORDS(VOK_RECORD_DECLARE)
MDT_RECORDS(VOK_RECORD_DEFINE)
}  // namespace mdt

namespace {

using record::Scalar;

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

template <class T>
std::string Run(const morv::FuzzyDecoder& d, const json::Value& v) {
  T out{};
  if (base::Error err = d.Decode(&out, v)) return "error: " + base::Msg(err);
  return Show(out);
}

// The stored value as text, or "error: <message>".
std::string Decode(Scalar kind, std::string_view json_text) {
  auto parsed = json::Parse(json_text);
  if (!parsed.ok()) return "bad test input: " + base::Msg(parsed.error());
  static const auto extension = morv::NewBetterFuzzyExtension();
  const morv::FuzzyDecoder& d = extension.at(kind);
  switch (kind) {
    case Scalar::Text:
      return Run<std::string>(d, *parsed);
    case Scalar::Bool:
      return Run<bool>(d, *parsed);
    case Scalar::Int:
    case Scalar::Int64:
      return Run<int64_t>(d, *parsed);
    case Scalar::Int8:
      return Run<int8_t>(d, *parsed);
    case Scalar::Int16:
      return Run<int16_t>(d, *parsed);
    case Scalar::Int32:
      return Run<int32_t>(d, *parsed);
    case Scalar::Uint:
    case Scalar::Uint64:
      return Run<uint64_t>(d, *parsed);
    case Scalar::Uint8:
      return Run<uint8_t>(d, *parsed);
    case Scalar::Uint16:
      return Run<uint16_t>(d, *parsed);
    case Scalar::Uint32:
      return Run<uint32_t>(d, *parsed);
    case Scalar::Float32:
      return Run<float>(d, *parsed);
    case Scalar::Float64:
      return Run<double>(d, *parsed);
    case Scalar::None:
      break;
  }
  return "no such kind";
}

TEST(MorvFuzzyExtension, FourteenDecodersByKind) {
  auto ext = morv::NewBetterFuzzyExtension();
  ASSERT_EQ(ext.size(), 14u);
  EXPECT_EQ(ext.at(Scalar::Text).name, "nullableFuzzyStringDecoder");
  EXPECT_EQ(ext.at(Scalar::Bool).name, "fuzzyBoolDecoder");
  EXPECT_EQ(ext.at(Scalar::Float32).name, "nullableFuzzyFloat32Decoder");
  EXPECT_EQ(ext.at(Scalar::Float64).name, "nullableFuzzyFloat64Decoder");
  for (Scalar s : {Scalar::Int, Scalar::Uint, Scalar::Int8, Scalar::Uint8, Scalar::Int16, Scalar::Uint16, Scalar::Int32,
                   Scalar::Uint32, Scalar::Int64, Scalar::Uint64}) {
    EXPECT_EQ(ext.at(s).name, "nullableFuzzyIntegerDecoder");
    EXPECT_EQ(ext.at(s).kind, s);
  }
}

struct Case {
  Scalar kind;
  const char* json;
  const char* want;
};

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.kind, c.json), c.want) << record::ScalarName(c.kind) << " <- " << c.json;
  }
}

TEST(MorvDecode, Text) {
  RunTable({
      {Scalar::Text, R"("abc")", "abc"},
      {Scalar::Text, "1.50", "1.50"},
      {Scalar::Text, "1e3", "1e3"},
      {Scalar::Text, "-0", "-0"},
      {Scalar::Text, "12345678901234567890123", "12345678901234567890123"},
      {Scalar::Text, "null", ""},
      {Scalar::Text, "false", "false"},
      {Scalar::Text, "true", "true"},
      {Scalar::Text, "{}", "error: fuzzyStringDecoder: not number or string or bool"},
      {Scalar::Text, "[1]", "error: fuzzyStringDecoder: not number or string or bool"},
  });
}

TEST(MorvDecode, Bool) {
  RunTable({
      {Scalar::Bool, R"("TRUE")", "true"},
      {Scalar::Bool, R"("True")", "true"},
      {Scalar::Bool, R"("true")", "true"},
      {Scalar::Bool, R"("FaLsE")", "false"},
      {Scalar::Bool, R"("")", "false"},
      {Scalar::Bool, R"("yes")", "error: fuzzyBoolDecoder: unsupported bool value: yes"},
      {Scalar::Bool, R"("ÉTÉ")", "error: fuzzyBoolDecoder: unsupported bool value: été"},
      {Scalar::Bool, R"(" true")", "error: fuzzyBoolDecoder: unsupported bool value:  true"},
      {Scalar::Bool, "2", "true"},
      {Scalar::Bool, "-1", "true"},
      {Scalar::Bool, "0", "false"},
      {Scalar::Bool, "-0", "false"},
      {Scalar::Bool, "1.0", "error: fuzzyBoolDecoder: get value from json.number failed"},
      {Scalar::Bool, "1e3", "error: fuzzyBoolDecoder: get value from json.number failed"},
      {Scalar::Bool, "9223372036854775808", "error: fuzzyBoolDecoder: get value from json.number failed"},
      {Scalar::Bool, "null", "false"},
      {Scalar::Bool, "true", "true"},
      {Scalar::Bool, "false", "false"},
      {Scalar::Bool, "{}", "error: fuzzyBoolDecoder: not number or string or nil"},
      {Scalar::Bool, "[]", "error: fuzzyBoolDecoder: not number or string or nil"},
  });
}

TEST(MorvDecode, IntegerForms) {
  RunTable({
      {Scalar::Int32, R"("12")", "12"},
      {Scalar::Int32, R"("")", "0"},
      {Scalar::Int32, "null", "0"},
      {Scalar::Int32, "true", "1"},
      {Scalar::Int32, "false", "0"},
      {Scalar::Int32, "-0", "0"},
      {Scalar::Int32, R"(" 7 ")", "7"},
      {Scalar::Int32, "12.9", "12"},
      {Scalar::Int32, "-12.9", "-12"},
      {Scalar::Int32, R"("12.9")", "12"},
      {Scalar::Int32, "0.5", "0"},
      {Scalar::Int32, "-0.5", "0"},
      {Scalar::Int32, "1.0e3", "1000"},
      {Scalar::Int32, "1.0e-400", "0"},
      {Scalar::Int32, R"(".5")", "0"},
      {Scalar::Int32, R"("abc")", R"(error: cannot read "abc" as int32: invalid character 'a' at offset 0)"},
      {Scalar::Int32, R"("12abc")", R"(error: cannot read "12abc" as int32: invalid character 'a' at offset 2)"},
      {Scalar::Int32, R"("-")", R"(error: cannot read "-" as int32: unexpected end of number)"},
      {Scalar::Int32, "1e3", R"(error: cannot read "1e3" as int32: invalid character 'e' at offset 1)"},
      {Scalar::Int32, R"("1.2.3")", R"(error: cannot read "1.2.3" as float64: invalid character '.' at offset 3)"},
      {Scalar::Int32, R"("1.5e")", R"(error: cannot read "1.5e" as float64: unexpected end of number)"},
      {Scalar::Int32, R"(".")", R"(error: cannot read "." as float64: unexpected end of number)"},
      {Scalar::Int32, "1.5e400", "error: fuzzy decode int32: exceed range"},
      {Scalar::Int32, "-1.5e400", "error: fuzzy decode int32: exceed range"},
      {Scalar::Int32, "{}", "error: fuzzyIntegerDecoder: not number or string"},
      {Scalar::Int32, "[1]", "error: fuzzyIntegerDecoder: not number or string"},
      {Scalar::Int32, "2147483648", R"(error: cannot read "2147483648" as int32: value out of range)"},
  });
}

// Decimal texts go through a double with inclusive bounds; texts without a
// point are read at the width.
TEST(MorvDecode, IntegerBounds) {
  RunTable({
      {Scalar::Uint8, "300.5", "error: fuzzy decode uint8: exceed range"},
      {Scalar::Uint8, "300", R"(error: cannot read "300" as uint8: value out of range)"},
      {Scalar::Uint8, "255.0", "255"},
      {Scalar::Uint8, "255.9", "error: fuzzy decode uint8: exceed range"},  // above the bound before the cut
      {Scalar::Uint8, "-0.5", "error: fuzzy decode uint8: exceed range"},
      {Scalar::Uint8, "-0.0", "0"},
      {Scalar::Uint8, "-1", R"(error: cannot read "-1" as uint8: invalid character '-' at offset 0)"},
      {Scalar::Int8, "127.0", "127"},
      {Scalar::Int8, "127.5", "error: fuzzy decode int8: exceed range"},
      {Scalar::Int8, "-128.0", "-128"},
      {Scalar::Int8, "-128.5", "error: fuzzy decode int8: exceed range"},
      {Scalar::Int16, "32767.0", "32767"},
      {Scalar::Int16, "-32769.0", "error: fuzzy decode int16: exceed range"},
      {Scalar::Uint16, "65535.0", "65535"},
      {Scalar::Uint16, "65536.0", "error: fuzzy decode uint16: exceed range"},
      {Scalar::Int32, "2147483647.0", "2147483647"},
      {Scalar::Int32, "2147483647.5", "error: fuzzy decode int32: exceed range"},
      {Scalar::Int32, "-2147483648.9", "error: fuzzy decode int32: exceed range"},
      {Scalar::Uint32, "4294967295.0", "4294967295"},
      {Scalar::Uint32, "4294967296.0", "error: fuzzy decode uint32: exceed range"},
      {Scalar::Uint32, "-0.5", "error: fuzzy decode uint32: exceed range"},
  });
}

// The bounds are inclusive: 2^63 and 2^64, doubles that no 64-bit integer
// holds, store the type's largest value, never a cast; a double above them is
// out of range.
TEST(MorvDecode, SixtyFourBitEdges) {
  RunTable({
      {Scalar::Int64, "9223372036854775807", "9223372036854775807"},
      {Scalar::Int64, "-9223372036854775808", "-9223372036854775808"},
      {Scalar::Int64, "9223372036854775808",
       R"(error: cannot read "9223372036854775808" as int64: value out of range)"},
      {Scalar::Int64, "9223372036854775807.0", "9223372036854775807"},  // the same double as 2^63
      {Scalar::Int64, "9223372036854775808.0", "9223372036854775807"},
      {Scalar::Int64, "9223372036854775808.9", "9223372036854775807"},
      {Scalar::Int64, "9223372036854777856.0", "error: fuzzy decode int64: exceed range"},  // the next double
      {Scalar::Int64, "9223372036854774784.0", "9223372036854774784"},
      {Scalar::Int64, "-9223372036854775808.0", "-9223372036854775808"},
      {Scalar::Int64, "-9223372036854777856.0", "error: fuzzy decode int64: exceed range"},
      {Scalar::Int, "9223372036854775808.0", "9223372036854775807"},
      {Scalar::Int, "9223372036854777856.0", "error: fuzzy decode int: exceed range"},
      {Scalar::Int, R"("42")", "42"},
      {Scalar::Uint64, "18446744073709551615", "18446744073709551615"},
      {Scalar::Uint64, "18446744073709551616",
       R"(error: cannot read "18446744073709551616" as uint64: value out of range)"},
      {Scalar::Uint64, "18446744073709551615.0", "18446744073709551615"},  // the same double as 2^64
      {Scalar::Uint64, "18446744073709551616.0", "18446744073709551615"},
      {Scalar::Uint64, "18446744073709555712.0", "error: fuzzy decode uint64: exceed range"},  // the next double
      {Scalar::Uint64, "18446744073709549568.0", "18446744073709549568"},
      {Scalar::Uint, "18446744073709551616.0", "18446744073709551615"},
      {Scalar::Uint, "18446744073709555712.0", "error: fuzzy decode uint: exceed range"},
      {Scalar::Uint, "-0.5", "error: fuzzy decode uint: exceed range"},
      {Scalar::Uint64, "1e999", R"(error: cannot read "1e999" as uint64: invalid character 'e' at offset 1)"},
      {Scalar::Uint64, "1.0e999", "error: fuzzy decode uint64: exceed range"},
  });
}

TEST(MorvDecode, Floats) {
  RunTable({
      {Scalar::Float32, R"("")", "0"},
      {Scalar::Float32, R"("2.5")", "2.5"},
      {Scalar::Float32, "0.1", "0.1"},
      {Scalar::Float32, "true", "1"},
      {Scalar::Float32, "false", "0"},
      {Scalar::Float32, "null", "0"},
      {Scalar::Float32, "1e-50", "0"},
      {Scalar::Float32, "1e39", R"(error: cannot read "1e39" as float32: value out of range)"},
      {Scalar::Float32, R"("abc")", R"(error: cannot read "abc" as float32: invalid character 'a' at offset 0)"},
      {Scalar::Float32, R"("NaN")", R"(error: cannot read "NaN" as float32: invalid character 'N' at offset 0)"},
      {Scalar::Float32, "{}", "error: nullableFuzzyFloat32Decoder: not number or string"},
      {Scalar::Float64, R"("1e3")", "1000"},
      {Scalar::Float64, R"(" 2.5")", "2.5"},
      {Scalar::Float64, "0.1", "0.1"},
      {Scalar::Float64, "1e39", "1e+39"},
      {Scalar::Float64, "1e400", R"(error: cannot read "1e400" as float64: value out of range)"},
      {Scalar::Float64, R"("1.2.3")", R"(error: cannot read "1.2.3" as float64: invalid character '.' at offset 3)"},
      {Scalar::Float64, "[]", "error: nullableFuzzyFloat64Decoder: not number or string"},
  });
}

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
  EXPECT_EQ(base::Msg(morv::UnmarshalLenient(R"({"Count": null, "RequestId": null})", b)), "");
  EXPECT_FALSE(b.Count);  // null into an optional: absent, not 0
  EXPECT_FALSE(b.RequestId);
}

class FailingReader : public io::Reader {
 public:
  base::Result<size_t> Read(char*, size_t) override { return base::New("broken"); }
};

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
  EXPECT_TRUE(stream.Read(&c, 1).ok());  // read out, not closed
  FailingReader failing;
  EXPECT_EQ(morv::Stringify(failing), "");

  auto map = json::Parse(R"({"b": 1, "a": {"d": "<&>", "c": 12.50}})");
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(morv::Stringify(*map), R"({"a":{"c":12.50,"d":"<&>"},"b":1})");
  EXPECT_EQ(morv::Stringify(json::Value(std::nan(""))), "");

  std::map<std::string, std::vector<std::string>> headers{{"x-b", {"1", "2"}}, {"authorization", {"***"}}};
  EXPECT_EQ(morv::Stringify(headers), R"({"authorization":["***"],"x-b":["1","2"]})");

  mdt::Answer rec;
  rec.SetLast(false).SetRequestId("<id>").SetCount(3);
  rec.SetExtra(std::map<std::string, json::Value>{{"z", json::Object({{"y", 1}, {"x", 2}})}});
  rec.SetBody(std::make_shared<io::StringReader>("skipped"));
  EXPECT_EQ(morv::Stringify(rec), R"({"RequestId":"<id>","Count":3,"Extra":{"z":{"x":2,"y":1}},"Last":false})");
  EXPECT_EQ(morv::Stringify(mdt::Answer()), "{}");
}

}  // namespace
