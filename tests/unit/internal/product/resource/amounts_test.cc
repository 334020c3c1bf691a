// The amount rules: which texts are counts and memory amounts, what they
// become, and where normalisation reaches inside a nested value.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/product/resource/detail.h"
#include "platform/json/json.h"

namespace vok::product::resource {
namespace {

// Integers and floating-point results are told apart because 2 and 2.0 are different JSON values
// to the printer.
enum class Kind { kNone, kInt, kFloat };

struct Want {
  Kind kind;
  std::string integer = "";  // the literal of an integer
  double value = 0;          // the value of a floating-point result
};

Want none() { return {Kind::kNone}; }
Want whole(std::string literal) { return {Kind::kInt, std::move(literal)}; }
Want real(double v) { return {Kind::kFloat, "", v}; }

void Check(const std::optional<json::Value>& got, const Want& want) {
  switch (want.kind) {
    case Kind::kNone:
      // gtest evaluates the streamed text only when the check fails, so *got is read only if there
      // is a value.
      EXPECT_FALSE(got) << json::Write(*got);
      return;
    case Kind::kInt:
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->is_integer()) << got->text();
      // Integers are compared as literals, which stays exact beyond 2^53.
      EXPECT_EQ(got->text(), want.integer);
      return;
    case Kind::kFloat:
      ASSERT_TRUE(got);
      ASSERT_TRUE(got->is_number());
      EXPECT_FALSE(got->is_integer()) << got->text();
      // Exact equality, with no tolerance: the expected double must be hit bit for bit.
      EXPECT_EQ(got->as_double(), want.value);
      return;
  }
}

TEST(ResourceAmounts, Counts) {
  // This is 1e-401, below the smallest positive double, so it reads as 0 and counts as a whole
  // number.
  const std::string underflow = "0." + std::string(400, '0') + "1";
  // A suffix m divides by 1000, and a whole quotient becomes an integer: 2000m gives 2, 500m gives
  // 0.5. 9007199254740993 is 2^53 + 1 and rounds to the even neighbour 2^53. 309 nines exceed the
  // largest double, about 1.8e308, and are refused.
  struct Case {
    std::string text;
    Want want;
  } cases[] = {
      {"2", whole("2")},
      {"0.5", real(0.5)},
      {"500m", real(0.5)},
      {"2000m", whole("2")},
      {" 4 ", whole("4")},
      {"\t4\r\n\f", whole("4")},
      {" 4\v", none()},  // a vertical tab is no blank
      {".5", real(0.5)},
      {"007", whole("7")},
      {"5.", none()},
      {"", none()},
      {"-1", none()},
      {"1e3", none()},
      {"1,5", none()},
      {"2Gi", none()},
      {"1M", none()},  // only a lower-case m is a unit of counts
      {"1 m", real(0.001)},
      {"abc", none()},
      {std::string(309, '9'), none()},  // overflows a double
      {underflow, whole("0")},
      {underflow + "m", whole("0")},
      {"9007199254740993", whole("9007199254740992")},        // read through a double
      {"9223372036854774784", whole("9223372036854774784")},  // 2^63 - 1024: the largest whole value below 2^63
      {"9223372036854775808", real(9223372036854775808.0)},   // 2^63 stays floating-point
      {"18446744073709551616", real(18446744073709551616.0)},
  };
  for (const auto& c : cases) {
    // Writing the text as JSON makes tabs and line ends visible in the trace.
    SCOPED_TRACE("count " + json::Write(json::Value(c.text)));
    Check(parseCount(c.text), c.want);
  }
}

TEST(ResourceAmounts, MemoryInMiB) {
  // A bare number is in bytes, so 1073741824 / 1048576 gives 1024. Suffixes with an i are powers
  // of 1024 and those without are powers of 1000: 1G is 1000000000 / 1048576 = 953.67431640625.
  // The last case is 2^33 times 2^30 MiB, which no longer fits an int64 and stays floating-point.
  struct Case {
    std::string text;
    Want want;
  } cases[] = {
      {"16Gi", whole("16384")},
      {"1.5Gi", whole("1536")},
      {"512Ki", real(0.5)},
      {"1G", real(953.67431640625)},
      {"1073741824", whole("1024")},
      {"1 Gi", whole("1024")},
      {"1Mi", whole("1")},
      {"1Ti", whole("1048576")},
      {"1Pi", whole("1073741824")},
      {"1K", real(0.00095367431640625)},
      {"1M", real(0.95367431640625)},
      {"1T", real(953674.31640625)},
      {"1000K", real(0.95367431640625)},
      {"2P", none()},
      {"1k", none()},
      {"1gi", none()},
      {"100m", none()},
      {"1Ei", none()},
      {"-1Gi", none()},
      {"8589934592Pi", real(9223372036854775808.0)},  // 2^63 MiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("memory " + c.text);
    Check(parseMiB(c.text), c.want);
  }
}

json::Value Parse(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << base::Msg(v.error());
  // A null value on failure lets the test carry on to its comparisons without reading a missing
  // result.
  return v.ok() ? *v : json::Value();
}

TEST(ResourceAmounts, NormaliseEveryMapAtEveryDepth) {
  // Only text under the exact keys cpu, gpu and memory is converted, so the bare "4" in the list
  // and the number 16 stay as they are. An existing memory_mib is overwritten when memory can be
  // read, as with 1Mi, and kept when it cannot, as with abc.
  json::Value in = Parse(R"({
    "cpu": "500m", "name": "top",
    "details": {"used": {"cpu": "2", "gpu": "abc", "gpu_type": "A100", "memory": "1.5Gi"},
                "other": {"gpu": "8"}},
    "specs": [{"spec": {"cpu": 4, "memory": "16Gi"}}, null, "4", {"memory": "2P", "memory_mib": 7}],
    "replaced": {"memory": "1Mi", "memory_mib": "old"},
    "kept": {"memory": "abc", "memory_mib": "old"},
    "not_amounts": {"CPU": "2", "cpus": "2", "memory": 16}
  })");
  json::Value want = Parse(R"({
    "cpu": 0.5, "name": "top",
    "details": {"used": {"cpu": 2, "gpu": "abc", "gpu_type": "A100", "memory": "1.5Gi", "memory_mib": 1536},
                "other": {"gpu": 8}},
    "specs": [{"spec": {"cpu": 4, "memory": "16Gi", "memory_mib": 16384}}, null, "4",
              {"memory": "2P", "memory_mib": 7}],
    "replaced": {"memory": "1Mi", "memory_mib": 1},
    "kept": {"memory": "abc", "memory_mib": "old"},
    "not_amounts": {"CPU": "2", "cpus": "2", "memory": 16}
  })");
  json::Value got = normalizeAmounts(in);
  EXPECT_EQ(json::Write(got), json::Write(want));
  // memory_mib stands at its place in byte order, not appended.
  const json::Value* used = got.find("details")->find("used");
  // Here memory_mib sorts last anyway; the next input has a later key, n, to show that it is
  // inserted and not appended.
  ASSERT_EQ(used->members().size(), 5u);
  EXPECT_EQ(used->members()[4].key, "memory_mib");
  json::Value late = normalizeAmounts(Parse(R"({"memory": "1Gi", "n": 1})"));
  EXPECT_EQ(json::Write(late), R"({"memory":"1Gi","memory_mib":1024,"n":1})");

  // Text under one of the amount keys is enough, even if it does not parse. Numbers and null do
  // not count, and neither does a list that merely contains the word.
  EXPECT_TRUE(isAmount(Parse(R"({"memory":"x"})")));
  EXPECT_FALSE(isAmount(Parse(R"({"cpu":1,"gpu":null})")));
  EXPECT_FALSE(isAmount(Parse(R"(["cpu"])")));
}

}  // namespace
}  // namespace vok::product::resource
