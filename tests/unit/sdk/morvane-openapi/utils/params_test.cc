/*
 * Checks the helpers that turn JSON values and records into flat query maps, form text, delimited
 * lists and endpoint names. Most tests are tables of input and expected output. Two small records,
 * built by the macros below, stand beside the JSON inputs to show that records flatten by their
 * wire keys and can be converted into a similar record with other field types.
 */
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/record/define.h"
#include "sdk/morvane-openapi/utils/utils.h"

// clang-format off
#define UTILS_TEST_RECORDS(R)   \
  R(Tag, UTILS_TEST_Tag)        \
  R(ListRequest, UTILS_TEST_ListRequest) \
  R(ListShrinkRequest, UTILS_TEST_ListShrinkRequest)
#define UTILS_TEST_Tag(F) F(Key, Text) F(Value, Text)
// Key("name") gives the field Name a wire key that differs from its C++ name, which the flattening
// test relies on. Absent is never set, so it must not turn up in any output.
#define UTILS_TEST_ListRequest(F) \
  F(PageSize, Int32) F(Tags, RecList<Tag>) F(Name, Text, Key("name")) F(Labels, List<std::string>) F(Absent, Text)
// The twin of ListRequest: PageSize and Name fit as they are, Tags keeps its key but becomes a
// text, and LabelsShrink has a key that the source lacks.
#define UTILS_TEST_ListShrinkRequest(F) \
  F(PageSize, Int32) F(Tags, Text) F(Name, Text, Key("name")) F(LabelsShrink, Text)
// clang-format on

namespace utils_test {
// Each pass runs over all the records, so every type is named before any is declared, and declared
// before any is defined.
UTILS_TEST_RECORDS(VOK_RECORD_FORWARD)
UTILS_TEST_RECORDS(VOK_RECORD_DECLARE)
UTILS_TEST_RECORDS(VOK_RECORD_DEFINE)
}  // namespace utils_test

namespace morvane::utils {
namespace {

// On bad input this marks the test failed and returns a null value, so the remaining table rows
// still run.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

using Flat = std::map<std::string, std::string>;

TEST(MorvaneUtilsQuery, FlattensByTable) {
  struct Case {
    const char* name;
    std::string json;
    Flat want;
  };
  // List items are numbered from 1, and a null item uses up its number: ["x",null,"z"] gives L.1
  // and L.3. Empty lists and null members add nothing, but an empty text is kept. Numbers keep
  // their literal spelling, and a top-level value that is not an object gives an empty map.
  const std::vector<Case> cases = {
      {"record with a tag list",
       R"({"PageSize":20,"Tags":[{"Key":"a","Value":"b"}],"Gone":null})",
       {{"PageSize", "20"}, {"Tags.1.Key", "a"}, {"Tags.1.Value", "b"}}},
      {"null item keeps its number", R"({"L":["x",null,"z"]})", {{"L.1", "x"}, {"L.3", "z"}}},
      {"literal numbers",
       R"({"Big":9007199254740993,"F":12.50,"E":1e3,"N":-0})",
       {{"Big", "9007199254740993"}, {"F", "12.50"}, {"E", "1e3"}, {"N", "-0"}}},
      {"booleans and nesting",
       R"({"B":true,"M":{"x":false,"y":{"z":"t"}},"LL":[[1,2],[]]})",
       {{"B", "true"}, {"M.x", "false"}, {"M.y.z", "t"}, {"LL.1.1", "1"}, {"LL.1.2", "2"}}},
      {"empty text kept", R"({"E":""})", {{"E", ""}}},
      {"not an object", R"([1,2])", {}},
      {"scalar", R"("x")", {}},
      {"null", "null", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(J(c.json)), c.want) << c.name;
}

TEST(MorvaneUtilsQuery, RecordByWireKeys) {
  utils_test::ListRequest req;
  auto tag = std::make_shared<utils_test::Tag>();
  tag->SetKey("k").SetValue("v");
  req.SetPageSize(20).SetTags(std::vector<std::shared_ptr<utils_test::Tag>>{tag}).SetName("n");
  // The field Name appears under its wire key "name", and the unset Labels and Absent leave no
  // entry.
  EXPECT_EQ(Query(req), (Flat{{"PageSize", "20"}, {"Tags.1.Key", "k"}, {"Tags.1.Value", "v"}, {"name", "n"}}));
}

TEST(MorvaneUtilsQuery, HelpersWithPrefixes) {
  // All calls add to the same map. An empty prefix adds no dot, so "a" stays "a" while prefix "P"
  // gives "P.a". Null adds nothing, and a scalar given as a list lands under the bare prefix.
  Flat out;
  handleMap(J(R"({"a":1})"), out, "");
  handleMap(J(R"({"a":1})"), out, "P");
  handleRepeatedParams(json::Value(), out, "Nothing");
  handleRepeatedParams(J(R"([{"k":"v"}])"), out, "R");
  flatRepeatedList(json::Value(), out, "Null");
  flatRepeatedList(json::Value("s"), out, "S");
  EXPECT_EQ(out, (Flat{{"a", "1"}, {"P.a", "1"}, {"R.1.k", "v"}, {"S", "s"}}));
}

TEST(MorvaneUtilsToForm, FlattensThenEncodes) {
  // Keys are sorted after flattening, so the members of a precede b. The null member is dropped,
  // and "&" is escaped as %26 so that it cannot be read as a separator.
  EXPECT_EQ(ToForm(J(R"({"b":"x y","a":[1,{"k":"&"}],"n":null})")), "a.1=1&a.2.k=%26&b=x+y");
  EXPECT_EQ(ToForm(json::Value()), "");
}

// The name "Tag" matters only for repeatList, which numbers its items from 1 and joins them with a
// double "&&". An unknown style and an absent array both give an empty text.
TEST(MorvaneUtilsArrayStyles, Table) {
  struct Case {
    const char* name;
    json::Value array;
    std::string style;
    std::string want;
  };
  const json::Value mixed = J(R"([1,"x",true])");
  const std::vector<Case> cases = {
      {"json sorted, html raw", J(R"([{"b":1,"a":"<&>"}])"), "json", R"([{"a":"<&>","b":1}])"},
      {"json of a map", J(R"({"k":"v"})"), "json", R"({"k":"v"})"},
      {"repeatList", J(R"(["a","b"])"), "repeatList", "Tag.1=a&&Tag.2=b"},
      {"repeatList empty", J("[]"), "repeatList", ""},
      {"simple", mixed, "simple", "1,x,true"},
      {"spaceDelimited", mixed, "spaceDelimited", "1 x true"},
      {"pipeDelimited", mixed, "pipeDelimited", "1|x|true"},
      {"pipe with null and object", J(R"([null,{"a":1}])"), "pipeDelimited", R"(null|{"a":1})"},
      {"other style", mixed, "form", ""},
      {"absent array", json::Value(), "json", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArrayToStringWithSpecifiedStyle(c.array, "Tag", c.style), c.want) << c.name;
}

TEST(MorvaneUtilsParseToMap, ObjectsOnly) {
  EXPECT_EQ(ParseToMap(J(R"({"n":12.50,"b":[1]})")), J(R"({"n":12.50,"b":[1]})"));
  EXPECT_TRUE(ParseToMap(json::Value()).is_null());
  EXPECT_TRUE(ParseToMap(J("[1]")).is_null());
  // NaN has no JSON representation, so it ends as null like the other inputs that are not objects.
  EXPECT_TRUE(ParseToMap(json::Value(std::nan(""))).is_null());
  utils_test::Tag tag;
  tag.SetKey("k");
  EXPECT_EQ(ParseToMap(tag), J(R"({"Key":"k"})"));
}

TEST(MorvaneUtilsConvert, ShrinkTwinKeepsFittingFields) {
  utils_test::ListRequest req;
  auto tag = std::make_shared<utils_test::Tag>();
  tag->SetKey("k");
  req.SetPageSize(20).SetTags(std::vector<std::shared_ptr<utils_test::Tag>>{tag}).SetName("n");
  utils_test::ListShrinkRequest shrink;
  // Fields are matched by key and copied only where the value fits the target type; one that does
  // not fit is left unset without failing the rest.
  Convert(req, shrink);
  EXPECT_EQ(shrink.GetPageSize(), 20);
  EXPECT_EQ(shrink.GetName(), "n");
  EXPECT_FALSE(shrink.GetTags().has_value());  // a list does not fit a text
  EXPECT_FALSE(shrink.GetLabelsShrink().has_value());
}

TEST(MorvaneUtilsEndpointRules, Table) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    O product, region, type, network, suffix;
    std::string want;
  };
  // The host is built as product, suffix, network, then region: ecs with share and vpc in r1 gives
  // ecs-share-vpc.r1. Only the regional type uses the region, and "public" counts as no network. A
  // missing product is not an error and leaves a leading dot.
  const std::vector<Case> cases = {
      {"regional lower-cased", "Vok-Trn", "zn-north-2", "regional", {}, {}, "vok-trn.zn-north-2.zentacloudapi.com"},
      {"public adds nothing", "ecs", "r1", "regional", "public", {}, "ecs.r1.zentacloudapi.com"},
      {"vpc", "ecs", "r1", "regional", "vpc", {}, "ecs-vpc.r1.zentacloudapi.com"},
      {"suffix before network", "ecs", "r1", "regional", "vpc", "share", "ecs-share-vpc.r1.zentacloudapi.com"},
      {"empty network and suffix", "ecs", "r1", "regional", "", "", "ecs.r1.zentacloudapi.com"},
      {"non-regional ignores region", "Ecs", "r1", "central", {}, {}, "ecs.zentacloudapi.com"},
      {"absent type, no region needed", "ecs", {}, {}, "vpc", {}, "ecs-vpc.zentacloudapi.com"},
      {"absent product", {}, "r1", "regional", {}, {}, ".r1.zentacloudapi.com"},
  };
  for (const Case& c : cases) {
    auto got = GetEndpointRules(c.product, c.region, c.type, c.network, c.suffix);
    ASSERT_TRUE(got.ok()) << c.name << ": " << base::Msg(got.error());
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // For a regional endpoint an empty region is refused just like an absent one, with the same
  // message.
  for (const O& region : {O(), O("")}) {
    auto got = GetEndpointRules("ecs", region, "regional", {}, {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(base::Msg(got.error()), "RegionId is empty, please set a valid RegionId");
  }
}

}  // namespace
}  // namespace morvane::utils
