/*
 * Checks how morv merges text maps, tells nil from zero, flattens values into JSON maps, wraps
 * bodies as readers and converts values into records. The larger tests build a table of results
 * and expected texts first and compare them in a loop afterwards. J turns literals into JSON
 * values on the way in, and Show turns maps into text on the way out, so that a missing map, an
 * absent entry and an empty text stay distinguishable. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/json/json.h"
#include "sdk/kiln/morv/model.h"
#include "tests/unit/sdk/kiln/morv/model_records.h"

namespace {

using modelt::Answer;
using modelt::Body;
using modelt::Inner;
using modelt::Texts;
using morv::TextMap;

// A literal that fails to parse marks the test as failed but does not stop it; the caller goes on
// with a null value.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// "none" stands for no map at all, which the tests must tell apart from an empty map, written
// "{}".
std::string Show(const std::optional<json::Value>& v) { return v ? json::Write(*v) : "none"; }

// Set values are quoted, so an empty text prints as e="" and an entry without a value as b=absent.
// The expected strings rely on the map's iteration order, with a before z.
std::string Show(const TextMap& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + (v ? "\"" + *v + "\"" : "absent") + ";";
  return out;
}

// Entry b has no value and is dropped, e is set to an empty text and stays, and a goes from "1" to
// "2". Merging no arguments gives an empty map.
TEST(MorvMerge, TextMapsKeepSetEntriesLaterWins) {
  TextMap first{{"a", "1"}, {"b", std::nullopt}, {"e", ""}};
  TextMap second{{"a", "2"}};
  EXPECT_EQ(Show(morv::Merge(first, second)), "a=\"2\";e=\"\";");
  EXPECT_EQ(Show(morv::Merge()), "");
}

TEST(MorvMerge, OtherValuesGoThroughJson) {
  TextMap m{{"a", "1"}};
  // Passed last in each case as a probe: z="9" in the result means the merge went on past the
  // argument under test, and its absence means the merge stopped there.
  TextMap later{{"z", "9"}};
  Texts texts;
  texts.A = "x";
  // Empty texts are dropped on the JSON route, both from this record and from the generic object
  // below, while a text map passed directly keeps them.
  texts.B = "";
  Inner inner;
  inner.Code = "c";
  // One number is enough to refuse the whole record: its Code "c" does not reach the result
  // either. The nested object case shows the same, losing k although it is a text.
  inner.Count = 5;
  // A null pointer and an unset map count as nothing to add, not as a misfit, so the merge goes on
  // to the next argument.
  const TextMap* no_map = nullptr;
  record::TextMap null_map;

  struct Case {
    const char* name;
    TextMap got;
    std::string want;
  } cases[] = {
      {"a number stops", morv::Merge(m, 5, later), "a=\"1\";"},
      {"a record drops empty texts", morv::Merge(m, texts, later), "a=\"x\";z=\"9\";"},
      {"a record holding a number stops", morv::Merge(m, inner, later), "a=\"1\";"},
      {"no value reads back as an empty map", morv::Merge(m, nullptr, json::Value(), later), "a=\"1\";z=\"9\";"},
      {"null maps add nothing", morv::Merge(m, no_map, null_map, later), "a=\"1\";z=\"9\";"},
      {"object of texts, null members skipped", morv::Merge(J(R"({"k":"v","n":null,"e":""})"), later),
       "k=\"v\";z=\"9\";"},
      {"nested object stops", morv::Merge(J(R"({"k":"v","o":{}})"), later), ""},
      {"list stops", morv::Merge(m, J("[]"), later), "a=\"1\";"},
      {"a text stops", morv::Merge(m, std::string("x"), later), "a=\"1\";"},
      {"a value without JSON form stops", morv::Merge(m, json::Value(std::nan("")), later), "a=\"1\";"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.want) << c.name;
}

// Nil means that no value is held. Zero, an empty text and an empty container are values, so the
// second half expects false for them.
TEST(MorvIsNil, Kinds) {
  EXPECT_TRUE(morv::IsNil(nullptr));
  EXPECT_TRUE(morv::IsNil(json::Value()));
  EXPECT_TRUE(morv::IsNil(std::optional<std::string>()));
  EXPECT_TRUE(morv::IsNil(record::TextMap()));
  EXPECT_TRUE(morv::IsNil(std::shared_ptr<Inner>()));
  EXPECT_TRUE(morv::IsNil(std::function<void()>()));
  EXPECT_TRUE(morv::IsNil(static_cast<const Inner*>(nullptr)));

  EXPECT_FALSE(morv::IsNil(TextMap{}));
  // Holds an empty map, unlike the default-constructed record::TextMap above, which holds none.
  EXPECT_FALSE(morv::IsNil(record::TextMap(TextMap{})));
  EXPECT_FALSE(morv::IsNil(J("{}")));
  EXPECT_FALSE(morv::IsNil(J("[]")));
  EXPECT_FALSE(morv::IsNil(std::optional<std::string>("")));
  EXPECT_FALSE(morv::IsNil(0));
  EXPECT_FALSE(morv::IsNil(std::string()));
  EXPECT_FALSE(morv::IsNil(Inner{}));
}

// Adds zero values to what IsNil accepts: 0, false, an empty text, a record with nothing set, and
// an array whose elements are all zero, so {0, 0} passes and {0, 1} does not.
TEST(MorvIsNilOrZero, Kinds) {
  Inner set;
  set.Count = 0;
  EXPECT_TRUE(morv::isNilOrZero(nullptr));
  EXPECT_TRUE(morv::isNilOrZero(0));
  EXPECT_TRUE(morv::isNilOrZero(0.0));
  EXPECT_TRUE(morv::isNilOrZero(false));
  EXPECT_TRUE(morv::isNilOrZero(std::string()));
  EXPECT_TRUE(morv::isNilOrZero(std::optional<int>()));
  EXPECT_TRUE(morv::isNilOrZero(Inner{}));
  EXPECT_TRUE(morv::isNilOrZero(std::array<int, 2>{0, 0}));
  EXPECT_TRUE(morv::isNilOrZero(json::Value()));
  // A generic value is judged by what it holds: the number 0 and the empty text count as zero, an
  // empty list does not.
  EXPECT_TRUE(morv::isNilOrZero(J("0")));
  EXPECT_TRUE(morv::isNilOrZero(J("\"\"")));

  // Empty containers are not zero, so a caller cannot use this check to find an empty list or map.
  EXPECT_FALSE(morv::isNilOrZero(std::vector<int>{}));
  EXPECT_FALSE(morv::isNilOrZero(TextMap{}));
  EXPECT_FALSE(morv::isNilOrZero(J("[]")));
  // An optional is judged by presence alone; the 0 inside it is not looked at.
  EXPECT_FALSE(morv::isNilOrZero(std::optional<int>(0)));
  EXPECT_FALSE(morv::isNilOrZero(set));  // a set 0 is no absent field
  EXPECT_FALSE(morv::isNilOrZero(1));
  EXPECT_FALSE(morv::isNilOrZero(std::string("x")));
  EXPECT_FALSE(morv::isNilOrZero(std::array<int, 2>{0, 1}));
}

// Absent optionals, null pointers and unset maps are passed over. When no argument is left the
// result is no map, not an empty one.
TEST(MorvToMap, NothingTakenGivesNone) {
  EXPECT_EQ(Show(morv::ToMap()), "none");
  EXPECT_EQ(Show(morv::ToMap(std::optional<std::string>(), std::shared_ptr<Body>(), record::TextMap(), record::AnyMap(),
                             static_cast<const Body*>(nullptr))),
            "none");
}

// Here each case has at least one argument that counts. One that is not an object, such as "[1,2]"
// or invalid JSON, adds no keys but still makes the result {} instead of none.
TEST(MorvToMap, Values) {
  using AnyMapMap = std::map<std::string, std::optional<std::map<std::string, json::Value>>>;
  auto text = [](const char* s) { return std::optional<std::string>(s); };
  auto bytes = [](std::string_view s) { return morv::Bytes(s.begin(), s.end()); };
  struct Case {
    const char* name;
    std::optional<json::Value> got;
    std::string want;
  } cases[] = {
      {"optional text holding a list", morv::ToMap(text("[1,2]")), "{}"},
      {"optional text holding an object", morv::ToMap(text(R"({"a":1.50,"n":null})")), R"({"a":1.50})"},
      {"optional text that is no JSON", morv::ToMap(text("nope")), "{}"},
      {"byte list", morv::ToMap(bytes(R"({"x":"y"})")), R"({"x":"y"})"},
      {"byte list that is no object", morv::ToMap(bytes("12")), "{}"},
      {"text map", morv::ToMap(TextMap{{"a", "1"}, {"b", std::nullopt}, {"c", ""}}), R"({"a":"1","c":""})"},
      {"generic map", morv::ToMap(J(R"({"a":1,"b":null,"c":[]})")), R"({"a":1,"c":[]})"},
      {"generic map by std::map",
       morv::ToMap(record::AnyMap(std::map<std::string, json::Value>{{"k", 1}, {"n", nullptr}})), R"({"k":1})"},
      {"other maps keep entries without value",
       morv::ToMap(AnyMapMap{{"k", std::nullopt}, {"m", std::map<std::string, json::Value>{{"x", 1}}}}),
       R"({"k":null,"m":{"x":1}})"},
      {"no value at all has nothing in it", morv::ToMap(json::Value()), "{}"},
      {"nullptr likewise", morv::ToMap(nullptr), "{}"},
      {"a generic value that is no map", morv::ToMap(J("[1]")), "{}"},
      {"a plain text", morv::ToMap(std::string("x")), "{}"},
      {"later keys override",
       morv::ToMap(TextMap{{"a", "1"}, {"b", "2"}}, std::optional<std::string>(), J(R"({"a":3})")),
       R"({"a":3,"b":"2"})"},
  };
  // Comparing the written text also pins the member order and the number literals, so 1.50 must
  // not turn into 1.5.
  for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.want) << c.name;
}

// The keys come out in the order the record declares its fields, which the expected text depends
// on.
TEST(MorvToMap, RecordsFlatten) {
  auto body = std::make_shared<Body>();
  body->Name = "n";
  body->Size = 3;
  body->Flag = false;
  // The absent middle entry is dropped from the list, giving ["a","b"].
  body->Tags = std::vector<std::optional<std::string>>{"a", std::nullopt, "b"};
  body->Child = std::make_shared<Inner>();
  body->Child->Code = "c";
  // The null item is dropped as well, so one child is left. An entry without a value in a map
  // behaves differently: y in Labels stays as null.
  body->Children = std::vector<std::shared_ptr<Inner>>{std::make_shared<Inner>(), nullptr};
  body->Children->front()->Count = 7;
  body->Labels = TextMap{{"x", "1"}, {"y", std::nullopt}};
  body->Extra = J(R"({"z":1,"a":2.50})");
  // The stream must leave no "data" key behind.
  body->Data = std::make_shared<io::StringReader>("skipped");
  body->Plain = "p";
  const std::string want =
      R"({"name":"n","size":3,"Flag":false,"tags":["a","b"],"child":{"code":"c"},)"
      R"("children":[{"count":7}],"labels":{"x":"1","y":null},"extra":{"z":1,"a":2.50},"Plain":"p"})";
  // A shared record, a plain record and a direct structToMap call must all give the same map.
  EXPECT_EQ(Show(morv::ToMap(body)), want);
  EXPECT_EQ(Show(morv::ToMap(*body)), want);
  EXPECT_EQ(json::Write(morv::structToMap(*body)), want);

  // Lists left empty drop their key; a set empty record stays as {}.
  Body sparse;
  sparse.Tags = std::vector<std::optional<std::string>>{std::nullopt};
  sparse.Children = std::vector<std::shared_ptr<Inner>>{nullptr};
  sparse.Child = std::make_shared<Inner>();
  // Unlike a list, an empty map that is set keeps its key.
  sparse.Labels = TextMap{};
  EXPECT_EQ(Show(morv::ToMap(sparse)), R"({"child":{},"labels":{}})");
  EXPECT_EQ(Show(morv::ToMap(Body{})), "{}");
  // A null record with a descriptor gives an empty map here, whereas ToMap passes over a null
  // shared record and gives none.
  EXPECT_EQ(json::Write(morv::structToMap(nullptr, Body::kDescriptor)), "{}");
}

// Reads the stream to its end, so a second call on the same reader finds nothing left. A failed
// read gives a marker text, which makes the comparison fail visibly.
std::string ReadAllOf(const std::shared_ptr<io::Reader>& r) {
  auto got = io::ReadAll(*r);
  return got.ok() ? *got : "<error>";
}

// An absent optional text is a valid, empty body. The expected text of the bytes case is built
// with its length, 3, because the literal alone would end at the NUL and leave just "b".
TEST(MorvToReader, StreamableKinds) {
  auto stream = std::make_shared<io::StringReader>("s");
  std::shared_ptr<io::ReadCloser> as_closer = stream;
  struct Case {
    const char* name;
    base::Result<std::shared_ptr<io::Reader>> got;
    std::string want;
  } cases[] = {
      {"text", morv::ToReader(std::string("abc")), "abc"},
      {"optional text", morv::ToReader(std::optional<std::string>("opt")), "opt"},
      {"absent optional text", morv::ToReader(std::optional<std::string>()), ""},
      {"bytes", morv::ToReader(morv::Bytes{'b', 0, 'y'}), std::string("b\0y", 3)},
      {"generic text", morv::ToReader(J("\"j\"")), "j"},
      {"stream", morv::ToReader(as_closer), "s"},
  };
  for (auto& c : cases) {
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(c.got.ok()) << c.name;
    EXPECT_EQ(ReadAllOf(*c.got), c.want) << c.name;
  }
  // The loop has already drained this stream, so only identity is checked: ToReader hands the same
  // object on and does not wrap it.
  auto same = morv::ToReader(as_closer);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->get(), stream.get());
}

// Numbers, objects, records and maps are refused, not written out as JSON, and all give the same
// message.
TEST(MorvToReader, AnythingElseIsAnInternalError) {
  std::vector<base::Result<std::shared_ptr<io::Reader>>> bad;
  bad.push_back(morv::ToReader(nullptr));
  bad.push_back(morv::ToReader(json::Value()));
  bad.push_back(morv::ToReader(J("12")));
  bad.push_back(morv::ToReader(J(R"({"a":1})")));
  bad.push_back(morv::ToReader(Inner{}));
  // A null stream is an error, although an absent optional text is read as an empty body.
  bad.push_back(morv::ToReader(std::shared_ptr<io::ReadCloser>()));
  bad.push_back(morv::ToReader(TextMap{}));
  for (size_t i = 0; i < bad.size(); ++i) {
    ASSERT_FALSE(bad[i].ok()) << i;
    EXPECT_EQ(base::Msg(bad[i].error()), "Invalid Body. Please set a valid Body.") << i;
  }
}

// Scalars are converted to the field's type: "12" becomes 12, "TRUE" becomes true, and the number
// 5 becomes the text "5". The key "requestid" differs in case and must not overwrite "r-1".
TEST(MorvConvert, AnswerMapIntoRecordLeniently) {
  Answer a;
  auto err =
      morv::Convert(J(R"({"RequestId":"r-1","TotalCount":"12","Ok":"TRUE","Items":[{"code":5,"count":"3"},null],)"
                      R"("Raw":{"n":12.50},"requestid":"ignored"})"),
                    a);
  ASSERT_EQ(err, nullptr) << base::Msg(err);
  EXPECT_EQ(a.RequestId, "r-1");
  EXPECT_EQ(a.TotalCount, 12);
  EXPECT_EQ(a.Ok, true);
  // Checks presence, size and the first item in that order, so the lines below can dereference
  // them.
  ASSERT_TRUE(a.Items && a.Items->size() == 2 && (*a.Items)[0]);
  EXPECT_EQ((*a.Items)[0]->Code, "5");
  EXPECT_EQ((*a.Items)[0]->Count, 3);
  // A null item keeps its place in the list when read, while ToMap drops it when writing.
  EXPECT_EQ((*a.Items)[1], nullptr);
  EXPECT_EQ(json::Write(a.Raw), R"({"n":12.50})");
}

TEST(MorvConvert, ErrorsComeBackUnchanged) {
  const json::Value bad = J(R"({"RequestId":"r","TotalCount":"abc"})");
  Answer direct;
  // The expected error comes from calling the reader directly, so the test holds even if its
  // wording changes.
  base::Error want = record::ReadAnswer(bad, direct);
  ASSERT_NE(want, nullptr);
  Answer a;
  EXPECT_EQ(base::Msg(morv::Convert(bad, a)), base::Msg(want));
  EXPECT_EQ(a.RequestId, "r");  // what was read before the misfit stays

  Answer empty;
  // NaN has no JSON form, and Convert must then fail just as reading an empty text does.
  base::Error end = record::ReadAnswerText("", &empty, Answer::kDescriptor);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(base::Msg(morv::Convert(json::Value(std::nan("")), empty)), base::Msg(end));
}

TEST(MorvConvert, Sources) {
  // A record's JSON form into another record.
  Body body;
  body.Name = "n";
  body.Size = 4;
  json::Value map;
  // Fields that were not set leave no key in the map, not even a null one.
  ASSERT_EQ(morv::Convert(body, map), nullptr);
  EXPECT_EQ(json::Write(map), R"({"name":"n","size":4})");

  // A text map into a record, into a shared record made on the way.
  std::shared_ptr<Answer> made;
  // The target pointer starts out null and Convert creates the record. Ok has no value in the
  // source, so it stays unset instead of becoming false.
  ASSERT_EQ(morv::Convert(TextMap{{"RequestId", "x"}, {"TotalCount", "7"}, {"Ok", std::nullopt}}, made), nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->RequestId, "x");
  EXPECT_EQ(made->TotalCount, 7);
  EXPECT_FALSE(made->Ok.has_value());

  // Into a generic map: numbers keep their literal; only objects (or null) fit.
  json::Value out;
  ASSERT_EQ(morv::Convert(J(R"({"statusCode":200,"body":{"v":1.50}})"), out), nullptr);
  EXPECT_EQ(json::Write(out), R"({"statusCode":200,"body":{"v":1.50}})");
  json::Value untouched = J(R"({"k":1})");
  // Null is accepted without an error and leaves the target as it was, so old content is not
  // cleared.
  EXPECT_EQ(morv::Convert(nullptr, untouched), nullptr);
  EXPECT_EQ(json::Write(untouched), R"({"k":1})");
  json::Value target;
  EXPECT_EQ(base::Msg(morv::Convert(J("[1]"), target)), "cannot read an array into a map");
}

}  // namespace
