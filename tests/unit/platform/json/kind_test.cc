// The kind namer: the caller's word for each kind, a number's by its literal.
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/json/kind.h"

namespace {

constexpr json::KindWords kWords = {
    .null = "N", .boolean = "B", .integer = "I", .number = "F", .text = "T", .array = "A", .object = "O"};

TEST(KindName, EachKindHasItsOwnWord) {
  struct Case {
    const char* json;
    const char* value_word;  // named by the value
    const char* type_word;   // named by its type alone
  } cases[] = {
      {"null", "N", "N"},       {"false", "B", "B"}, {"-0", "I", "F"},     {"123456789012345678901234", "I", "F"},
      {"7.5", "F", "F"},        {"1e3", "F", "F"},   {R"("7")", "T", "T"}, {"[1]", "A", "A"},
      {R"({"a":1})", "O", "O"},
  };
  for (const auto& c : cases) {
    auto v = json::Parse(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_STREQ(json::KindName(*v, kWords), c.value_word) << c.json;
    EXPECT_STREQ(json::KindName(v->type(), kWords), c.type_word) << c.json;
  }
}

}  // namespace
