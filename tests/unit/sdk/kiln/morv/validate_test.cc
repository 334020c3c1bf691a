/*
 * Runs morv::Validate over tables of small records and compares the text of the error it returns
 * with an expected string. With turns a record type and a filling lambda into a deferred call,
 * Case pairs that call with a name and the expected text, and RunTable goes through the rows. The
 * message texts are pinned exactly, and several rows break two rules at once to fix which one is
 * reported first. The last test covers validation through pointers, where a null one passes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kiln/morv/validate.h"
#include "tests/unit/sdk/kiln/morv/validate_records.h"

namespace {

using Strings = std::vector<std::optional<std::string>>;

// A record of type T filled by `fill`, validated.
template <class T, class Fill>
std::function<base::Error()> With(Fill fill) {
  // The lambda is copied into the closure, because the row's temporary is gone by the time
  // RunTable calls it. The record is made inside the call, so a row starts from a default record
  // however often it runs.
  return [fill] {
    T rec;
    fill(rec);
    return morv::Validate(rec);
  };
}

struct Case {
  const char* name;
  std::function<base::Error()> run;
  std::string want;  // "" passes
};

void RunTable(const std::vector<Case>& cases) {
  // EXPECT keeps the table going after a failing row, and the streamed name tells which row it
  // was.
  for (const auto& c : cases) EXPECT_EQ(base::Msg(c.run()), c.want) << c.name;
}

TEST(MorvValidate, RequireUsesTheJsonName) {
  RunTable({
      {"absent", With<valt::Req>([](auto&) {}), "regionId should be setted"},
      {"set, even empty", With<valt::Req>([](auto& r) { r.RegionId = ""; }), ""},
      {"no JSON name: a leading blank", With<valt::NoName>([](auto&) {}), " should be setted"},
      {"null kinds", With<valt::ReqKinds>([](auto&) {}), "m should be setted"},
      {"empty map and list count as set", With<valt::ReqKinds>([](auto& r) {
         // Engaging M and L without adding anything moves the complaint from m to a, so presence
         // is what counts and not size.
         r.M.emplace();
         r.L.emplace();
       }),
       "a should be setted"},
      {"a null Any is absent", With<valt::ReqKinds>([](auto& r) {
         r.M.emplace();
         r.L.emplace();
         // A is now engaged but holds a JSON null, and the message is the same as when A was left
         // out.
         r.A = json::Value();
       }),
       "a should be setted"},
      {"all set", With<valt::ReqKinds>([](auto& r) {
         r.M.emplace();
         r.L.emplace();
         // Zero is a value, unlike the null above, so the required check must not test for truth.
         r.A = json::Value(0);
         r.R = std::make_shared<valt::Nested>();
         // R is itself walked as a record, and Nested requires its code, so without this line the
         // row would end in "code should be setted".
         r.R->Code = "c";
       }),
       ""},
  });
}

TEST(MorvValidate, TagByValue) {
  // The length rows use a two-byte UTF-8 letter on purpose. Four of them take 8 bytes but count as
  // 4 against a limit of 4, and a fifth makes the reported length 5, not 10.
  RunTable({
      {"pattern anchored at both ends", With<valt::Pat>([](auto& r) { r.S = "aab"; }), "aab is not matched a+"},
      {"pattern matches", With<valt::Pat>([](auto& r) { r.S = "aaa"; }), ""},
      {"pattern skips the empty text", With<valt::Pat>([](auto& r) { r.S = ""; }), ""},
      {"pattern skips an absent value", With<valt::Pat>([](auto&) {}), ""},
      {"maxLength counts code points", With<valt::MaxLen>([](auto& r) { r.S = "éééé"; }), ""},
      {"maxLength above", With<valt::MaxLen>([](auto& r) { r.S = "ééééé"; }),
       "The length of S is 5 which is more than 4"},
      {"minLength runs on the empty text", With<valt::MinLen>([](auto& r) { r.S = ""; }),
       "The length of S is 0 which is less than 1"},
      {"minLength skips an absent value", With<valt::MinLen>([](auto&) {}), ""},
      {"maxLength 0 skips the empty text", With<valt::MaxLen0>([](auto& r) { r.S = ""; }), ""},
      {"maxLength 0 on a letter", With<valt::MaxLen0>([](auto& r) { r.S = "x"; }),
       "The length of S is 1 which is more than 0"},
      {"maximum, six decimals", With<valt::Max>([](auto& r) { r.N = 10.5; }),
       "The size of N is 10.500000 which is greater than 10.000000"},
      {"maximum inclusive", With<valt::Max>([](auto& r) { r.N = 10; }), ""},
      {"minimum", With<valt::Min>([](auto& r) { r.N = -2; }),
       "The size of N is -2.000000 which is less than -1.500000"},
      {"minimum inclusive of above", With<valt::Min>([](auto& r) { r.N = -1; }), ""},
      {"float32 read by its own text", With<valt::F32>([](auto& r) { r.N = 0.1f; }), ""},
      {"8-bit integers are checked too", With<valt::Small>([](auto& r) { r.N = int8_t{-3}; }),
       "The size of N is -3.000000 which is less than 0.000000"},
      {"maxItems", With<valt::Items>([](auto& r) {
         // Three items against a limit of 2.
         r.L = Strings{"a", "b", "c"};
       }),
       "The length of L is 3 which is more than 2"},
      {"absent elements count as items", With<valt::Items>([](auto& r) {
         // Only one element has a value, yet the size compared with the limit is still 3.
         r.L = Strings{"a", std::nullopt, std::nullopt};
       }),
       "The length of L is 3 which is more than 2"},
      {"minItems on an empty list", With<valt::Items>([](auto& r) { r.L = Strings{}; }),
       "The length of L is 0 which is less than 1"},
      {"minItems skips a null list", With<valt::Items>([](auto&) {}), ""},
      {"each element gets the value checks", With<valt::ItemPat>([](auto& r) {
         // The absent element is passed over, and the message quotes the failing element rather
         // than the field name.
         r.L = Strings{"ok", std::nullopt, "BAD"};
       }),
       "BAD is not matched [a-z]+"},
      {"element checks in tag order", With<valt::ItemPat>([](auto& r) {
         // "abcd" matches the pattern but is longer than 3, while "B" breaks the pattern. The
         // pattern error wins although it belongs to the second element, so one tag is tried on
         // the whole list before the next tag starts.
         r.L = Strings{"abcd", "B"};
       }),
       "B is not matched [a-z]+"},
      {"element maxLength", With<valt::ItemPat>([](auto& r) { r.L = Strings{"abcd"}; }),
       "The length of L is 4 which is more than 3"},
  });
}

TEST(MorvValidate, TagsThatDoNotParse) {
  // A malformed limit comes back as an ordinary error naming the tag and the field, but only once
  // the check is reached. The same bad maxItems stays silent when the list is absent.
  RunTable({
      {"maxItems ten", With<valt::BadItems>([](auto& r) { r.L = Strings{"a"}; }),
       "maxItems of L: cannot parse \"ten\" as an integer"},
      {"maxItems on a null list is never read", With<valt::BadItems>([](auto&) {}), ""},
      {"maximum ten", With<valt::BadMax>([](auto& r) { r.N = 1; }), "maximum of N: cannot parse \"ten\" as a number"},
      {"maxLength 4x", With<valt::BadLen>([](auto& r) { r.S = "a"; }),
       "maxLength of S: cannot parse \"4x\" as an integer"},
      {"maximum on a text reads its JSON text", With<valt::TextMax>([](auto& r) { r.S = "5"; }),
       "maximum of S: cannot parse \"\\\"5\\\"\" as a number"},
  });
  // The trailing parentheses run the validation at once. This case stays out of the table because
  // the message goes on after the quoted pattern, and only its beginning is pinned.
  auto bad = With<valt::BadPat>([](auto& r) { r.S = "a"; })();
  ASSERT_NE(bad, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_EQ(base::Msg(bad).rfind("pattern of S: invalid pattern \"(a\": ", 0), 0u) << base::Msg(bad);
}

TEST(MorvValidate, FirstErrorInFieldAndTagOrder) {
  // In the first row A is too long and b is missing as well, and the earlier field is the one
  // reported. Shortening A to one letter then lets the error for b through.
  RunTable({
      {"earlier field first", With<valt::Order>([](auto& r) { r.A = "xx"; }),
       "The length of A is 2 which is more than 1"},
      {"then the next field", With<valt::Order>([](auto& r) { r.A = "x"; }), "b should be setted"},
      {"pattern before lengths", With<valt::InField>([](auto& r) { r.S = "aa"; }), "aa is not matched b+"},
      {"maxLength before minLength", With<valt::InField>([](auto& r) { r.S = "bb"; }),
       "The length of S is 2 which is more than 1"},
      {"a nested record is walked without tags",
       With<valt::Parent>([](auto& r) { r.Child = std::make_shared<valt::Nested>(); }), "code should be setted"},
      {"a null nested record is not", With<valt::Parent>([](auto&) {}), "after should be setted"},
      {"nested errors before the list size", With<valt::Kids>([](auto& r) {
         // Three entries exceed the limit of 1, yet the third one's missing code is reported,
         // because the elements are walked before the size is checked. The null in the middle is
         // skipped.
         r.List.emplace();
         r.List->push_back(std::make_shared<valt::Nested>());
         r.List->back()->Code = "c";
         r.List->push_back(nullptr);
         r.List->push_back(std::make_shared<valt::Nested>());
       }),
       "code should be setted"},
      {"then the list size", With<valt::Kids>([](auto& r) {
         // With the broken element gone, the size check is reached. The null entry still counts,
         // which gives 2.
         r.List.emplace();
         r.List->push_back(std::make_shared<valt::Nested>());
         r.List->back()->Code = "c";
         r.List->push_back(nullptr);
       }),
       "The length of List is 2 which is more than 1"},
  });
}

TEST(MorvValidate, References) {
  std::shared_ptr<valt::Req> none;
  EXPECT_EQ(morv::Validate(none), nullptr);
  // The cast supplies the record type, which a bare nullptr does not carry. Req has a required
  // field, so a null reference passes because there is no record to check.
  EXPECT_EQ(morv::Validate(static_cast<const valt::Req*>(nullptr)), nullptr);
  auto rec = std::make_shared<valt::Req>();
  EXPECT_EQ(base::Msg(morv::Validate(rec)), "regionId should be setted");
  EXPECT_EQ(base::Msg(morv::Validate(rec.get())), "regionId should be setted");
  // The change goes through the shared pointer, and the next call sees it because both refer to
  // the same record.
  rec->RegionId = "r";
  EXPECT_EQ(morv::Validate(rec), nullptr);
}

}  // namespace
