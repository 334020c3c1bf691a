// Tests of sdk/kiln/kiln/error.cc and optional.cc: SDKError made from a map,
// its texts with the secrets masked, and the optional-value helpers.
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/kiln/kiln/optional.h"

namespace {

// Parses a literal of the test. A text that doesn't parse is reported with EXPECT_TRUE, since
// gtest's ASSERT macros need a function returning void, and the caller then goes on with a default
// value instead of dereferencing an empty result.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// One map and the fields it must give. A nullopt means the field has to stay absent, which the
// comparison keeps apart from an empty text or a zero.
struct NewCase {
  const char* name;
  const char* map;
  std::optional<std::string> code;
  std::optional<int64_t> status;
  std::optional<std::string> data;
};

// Rows pin how far a wrongly typed entry is tolerated. An integer code becomes text, while 4.5 and
// true leave the code absent. "+503" reads as 503, but 503.5 gives no status. The data's own
// status is a fallback: 500 at the top beats 400 in the data, yet "abc" at the top leaves the 400
// standing.
TEST(KilnNewSDKError, ReadsLooselyTypedEntries) {
  const NewCase cases[] = {
      {"integer code", R"({"code":404})", "404", std::nullopt, std::nullopt},
      {"text code", R"({"code":"NotFound"})", "NotFound", std::nullopt, std::nullopt},
      {"float code is no code", R"({"code":4.5})", std::nullopt, std::nullopt, std::nullopt},
      {"bool code is no code", R"({"code":true})", std::nullopt, std::nullopt, std::nullopt},
      {"integer status", R"({"statusCode":503})", std::nullopt, 503, std::nullopt},
      {"text status", R"({"statusCode":"503"})", std::nullopt, 503, std::nullopt},
      {"signed text status", R"({"statusCode":"+503"})", std::nullopt, 503, std::nullopt},
      {"non-decimal text status", R"({"statusCode":"abc"})", std::nullopt, std::nullopt, std::nullopt},
      {"float status", R"({"statusCode":503.5})", std::nullopt, std::nullopt, std::nullopt},
      {"top-level status beats the data's", R"({"data":{"statusCode":400},"statusCode":500})", std::nullopt, 500,
       R"({"statusCode":400})"},
      {"data's text status", R"({"data":{"statusCode":"400"}})", std::nullopt, 400, R"({"statusCode":"400"})"},
      {"unusable top-level status keeps the data's", R"({"data":{"statusCode":400},"statusCode":"abc"})", std::nullopt,
       400, R"({"statusCode":400})"},
      {"text data is quoted, < left alone", R"({"data":"a<b"})", std::nullopt, std::nullopt, R"("a<b")"},
      {"data keys sorted, compact, no HTML escapes", R"({"data":{"z":[1, 2],"a":"<&>"}})", std::nullopt, std::nullopt,
       R"({"a":"<&>","z":[1,2]})"},
      {"number data", R"({"data":12})", std::nullopt, std::nullopt, "12"},
      {"null data is no data", R"({"data":null})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = kiln::NewSDKError(J(c.map));
    ASSERT_TRUE(made.ok()) << base::Msg(made.error());
    // The first star unwraps the result and the second the pointer in it, so the ASSERT above has
    // to stop the test before this line runs.
    const kiln::SDKError& e = **made;
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.StatusCode, c.status);
    EXPECT_EQ(e.Data, c.data);
    EXPECT_FALSE(e.Stack.has_value());
  }
}

TEST(KilnNewSDKError, TextsAndAccessDeniedDetail) {
  auto made =
      kiln::NewSDKError(J(R"({"message":"gone","description":"longer","accessDeniedDetail":{"b":{"x":1},"a":2}})"));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ((*made)->Message_, "gone");
  EXPECT_EQ((*made)->Description, "longer");
  EXPECT_EQ((*made)->AccessDeniedDetail, J(R"({"b":{"x":1},"a":2})"));

  // A detail that is a list and a message that is null are both dropped without an error. A
  // message that is a number fails instead, as the next test shows.
  auto ignored = kiln::NewSDKError(J(R"({"accessDeniedDetail":[1],"message":null})"));
  ASSERT_TRUE(ignored.ok());
  EXPECT_TRUE((*ignored)->AccessDeniedDetail.is_null());
  EXPECT_FALSE((*ignored)->Message_.has_value());
}

TEST(KilnNewSDKError, NonTextMessageOrDescriptionIsAnErrorNotACrash) {
  for (const char* map :
       {R"({"message":5})", R"({"message":{"a":1}})", R"({"description":true})", R"({"description":["x"]})"}) {
    SCOPED_TRACE(map);
    auto made = kiln::NewSDKError(J(map));
    ASSERT_FALSE(made.ok());
    EXPECT_NE(base::Msg(made.error()).find("internal error"), std::string::npos);
  }
}

// The statements depend on their order: the first Error() builds the text from the fields, and the
// checks after it show what can still change that text.
TEST(KilnSDKErrorText, TemplateMadeOnceAndKept) {
  auto made = kiln::NewSDKError(J(R"({"code":"NotFound","statusCode":404,"message":"gone"})"));
  ASSERT_TRUE(made.ok());
  kiln::SDKError& e = **made;
  const std::string want = "SDKError:\n   StatusCode: 404\n   Code: NotFound\n   Message: gone\n   Data: \n";
  EXPECT_EQ(e.Error(), want);
  EXPECT_EQ(e.Message(), want);

  e.Code = "Other";
  e.StatusCode = 500;
  EXPECT_EQ(e.Error(), want) << "the text is kept once made";

  e.SetErrMsg("replaced");
  EXPECT_EQ(e.Error(), "replaced");
  e.SetErrMsg("");
  EXPECT_EQ(e.Error(), "") << "a set empty text is still a set text";

  // With no field set, the status prints as 0 and the other entries stay blank, with their labels
  // and line breaks kept.
  kiln::SDKError blank;
  EXPECT_EQ(blank.Error(), "SDKError:\n   StatusCode: 0\n   Code: \n   Message: \n   Data: \n");

  // The copy takes the set empty text along. Had it dropped that text, it would build the template
  // again with Code "Other" and StatusCode 500.
  kiln::SDKError copy = e;
  EXPECT_EQ(copy.Error(), "");
}

TEST(KilnSDKErrorText, FieldsSetBeforeFirstUseShow) {
  kiln::SDKError e;
  e.Data = R"({"a":1})";
  EXPECT_EQ(e.Error(), "SDKError:\n   StatusCode: 0\n   Code: \n   Message: \n   Data: {\"a\":1}\n");
}

// Masking reaches nested objects and keeps number spelling, so 1.50 stays 1.50. The third row has
// "b" before "a", an order that would change if the data were rewritten with sorted keys. Data
// that is no JSON passes through even when it contains a secret field's name.
TEST(KilnSDKErrorText, SecretFieldsOfTheDataMasked) {
  struct Case {
    const char* data;
    // Masked rows use the raw-string delimiter j because "(redacted)" ends in a parenthesis and a
    // quote, which would close a plain raw literal early.
    const char* shown;
  } cases[] = {
      {R"({"Code":"Forbidden","SecurityToken":"tok-1"})", R"j({"Code":"Forbidden","SecurityToken":"(redacted)"})j"},
      {R"({"a":{"AccessKeySecret":"s","n":1.50}})", R"j({"a":{"AccessKeySecret":"(redacted)","n":1.50}})j"},
      {R"({"b":"<&>","a":1})", R"({"b":"<&>","a":1})"},  // nothing masked: the text as it is
      {"not json SecurityToken", "not json SecurityToken"},
  };
  for (const auto& c : cases) {
    kiln::SDKError e;
    e.Data = c.data;
    EXPECT_EQ(e.Error(),
              std::string("SDKError:\n   StatusCode: 0\n   Code: \n   Message: \n   Data: ") + c.shown + "\n")
        << c.data;
  }
}

TEST(KilnOptionalValues, HeldOrZero) {
  EXPECT_EQ(kiln::StringValue(std::nullopt), "");
  EXPECT_EQ(kiln::StringValue(kiln::String("x")), "x");
  // An empty text is held as a value, not turned into nullopt, though StringValue gives "" for
  // nullopt too.
  EXPECT_EQ(kiln::String(""), std::optional<std::string>(""));
  EXPECT_EQ(kiln::Int32(-5), std::optional<int32_t>(-5));
}

}  // namespace
