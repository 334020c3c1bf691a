/*
 * Tests the record toolkit through the demo records: field tables, printed text, presence, the
 * lenient answer reader, the strict user reader, copying by key, pruning and setters. JSON
 * literals go through J into a reader that fills a record, and the outcome is checked as field
 * values, as an error text or as the one-line JSON that Compact gives. An empty base::Msg stands
 * for success, so many checks compare it with "". Pod carries most cases because its table covers
 * the field kinds. The tests build their own records and share no mutable state, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "tests/unit/platform/record/demo_records.h"

namespace {

using demo::ImageConfig;
using demo::Label;
using demo::Pod;
using record::Kind;
using record::Scalar;

// A literal that does not parse marks the running test as failed but still returns a default
// value, since gtest's ASSERT macros cannot be used in a function that returns something. Look for
// the parse message first when a test reports further mismatches after it.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << base::Msg(v.error());
  return v.ok() ? *v : json::Value();
}

// Comparisons on this text depend on key order. Records written by ToJson give their fields in
// table order, whatever order the setters ran in.
std::string Compact(const json::Value& v) { return json::Write(v); }

// Transcription slips show up here: counts, the ends of each table, and the
// keys that differ from the field names.
TEST(RecordTable, DescriptorsMatchTheTables) {
  struct Row {
    const record::Descriptor* d;
    size_t count;
    const char* first;
    const char* last;
  };
  // The counts are written by hand, so adding a field to a demo record means changing its row
  // here. Pod's 23 is repeated in the KnownKeys check of RecordWalk.
  const Row rows[] = {
      {&demo::Empty::kDescriptor, 0, nullptr, nullptr},          {&Label::kDescriptor, 2, "Key", "Value"},
      {&ImageConfig::kDescriptor, 2, "Password", "RegistryUrl"}, {&Pod::kDescriptor, 23, "name", "requestId"},
      {&demo::Tagged::kDescriptor, 4, "regionId", "Plain"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.d->name);
    ASSERT_EQ(r.d->size(), r.count);
    // Empty has no element 0, and r.count - 1 would wrap around for it, so its row stops after the
    // size check.
    if (r.count == 0) continue;
    EXPECT_STREQ((*r.d)[0].key, r.first);
    EXPECT_STREQ((*r.d)[r.count - 1].key, r.last);
  }
  std::vector<std::string> special;
  for (const record::Field& f : Pod::kDescriptor) {
    // A field without Key(...) uses its own name as wire key. In Pod just two fields differ, and
    // they are collected in table order.
    if (std::string_view(f.name) != f.key) special.push_back(std::string(f.name) + "=" + f.key);
  }
  EXPECT_EQ(special, (std::vector<std::string>{"Name=name", "RequestId=requestId"}));
}

TEST(RecordTable, KindsOffsetsAndNestedDescriptors) {
  const auto& d = Pod::kDescriptor;
  // The result is null for an unknown key, so the checks below that dereference it need a key that
  // Pod really has.
  auto field = [&](const char* key) { return record::FindField(d, key); };
  EXPECT_EQ(field("U64")->scalar, Scalar::kUint64);
  EXPECT_EQ(field("F32")->scalar, Scalar::kFloat32);
  EXPECT_EQ(field("Ports")->kind, Kind::kList);
  // For a list, scalar describes the elements: List<int32_t> gives kList together with kInt32.
  EXPECT_EQ(field("Ports")->scalar, Scalar::kInt32);
  EXPECT_EQ(field("Names")->scalar, Scalar::kText);
  EXPECT_EQ(field("ImageConfig")->kind, Kind::kRecord);
  // Nested types are compared by address, so a field has to point at the very descriptor of its
  // record type, not at an equal one.
  EXPECT_EQ(field("ImageConfig")->record, &ImageConfig::kDescriptor);
  EXPECT_EQ(field("HistoryPods")->kind, Kind::kRecordList);
  EXPECT_EQ(field("HistoryPods")->record, &Pod::kDescriptor);  // its own type
  EXPECT_EQ(field("Tags")->kind, Kind::kTextMap);
  EXPECT_EQ(field("Settings")->kind, Kind::kAnyMapMap);
  EXPECT_EQ(field("Data")->kind, Kind::kAny);
  EXPECT_EQ(field("Body")->kind, Kind::kStream);
  EXPECT_EQ(field("name"), &d[0]);
  EXPECT_EQ(field("Name"), nullptr);  // exact wire keys only

  // The offsets reach the members they name.
  Pod p;
  // The values go in through the setters and come back through the table's offsets. An offset that
  // pointed at a neighbouring member would miss the -7 or the "r-1".
  p.SetI16(-7).SetRequestId("r-1");
  EXPECT_EQ(record::Member<record::Int16>(&p, *field("I16")), -7);
  EXPECT_EQ(record::Member<record::Text>(&p, *field("requestId")), "r-1");

  EXPECT_TRUE(ImageConfig::kDescriptor[0].masked);
  EXPECT_FALSE(ImageConfig::kDescriptor[1].masked);
}

// Limits stay as the texts given in the table, even where they do not suit the field: Size is an
// Int32 with the minimum "0.5". A tag that was not given is a null pointer, not an empty text.
TEST(RecordTable, TagsKeepTheirTextsAndBothNames) {
  const auto& d = demo::Tagged::kDescriptor;
  EXPECT_TRUE(d[0].tags.require);
  EXPECT_STREQ(d[0].tags.pattern, "[a-z-]+");
  EXPECT_STREQ(d[0].tags.max_length, "20");
  EXPECT_STREQ(d[0].tags.min_length, "1");
  EXPECT_STREQ(d[1].tags.maximum, "10");
  EXPECT_STREQ(d[1].tags.minimum, "0.5");
  EXPECT_STREQ(d[2].tags.max_items, "ten");  // not parsed here: the validator reports it
  EXPECT_EQ(d[1].tags.pattern, nullptr);
  EXPECT_FALSE(d[1].tags.require);
  EXPECT_STREQ(d[0].name, "RegionId");
  EXPECT_EQ(d[0].JsonName(), "regionId");
  // NoJsonName() empties JsonName() alone. The wire key still falls back to the field name, as the
  // next check shows.
  EXPECT_EQ(d[3].JsonName(), "");  // no declared JSON name
  EXPECT_STREQ(d[3].key, "Plain");
}

TEST(RecordString, GoldenTexts) {
  EXPECT_EQ(Pod().String(), "{}");
  EXPECT_EQ(demo::Empty().String(), "{}");

  Pod p;
  // False and 0 are given values and must be printed; absence is what leaves a field out. The U64
  // value is 2^64 - 1, beyond any signed 64-bit integer, and 0.1f must print as 0.1, not as the
  // longer digits it has once widened to double.
  p.SetName("a<b>&c").SetFlag(false).SetI32(0).SetF32(0.1f).SetF64(0.3).SetU64(18446744073709551615u);
  p.SetPorts({{80, std::nullopt, 443}});
  p.SetNames(std::vector<std::optional<std::string>>{});  // given but empty: left out
  p.SetImageConfig(std::make_shared<ImageConfig>());
  p.ImageConfig->SetPassword("hunter2");
  auto empty_child = std::make_shared<Pod>();
  // Inside a list an empty record prints as {} and a null pointer as null, so the positions of the
  // elements survive.
  p.SetHistoryPods(std::vector<std::shared_ptr<Pod>>{empty_child, nullptr});
  p.SetTags(std::map<std::string, std::optional<std::string>>{{"b", "2"}, {"a", std::nullopt}});
  // String sorts the keys inside an any-value: z comes before a here but after it in the expected
  // text. The literal 1.0 keeps its fraction digit.
  p.SetData(J(R"({"z": 1, "a": [1.0, {"y": true, "b": null}]})"));
  // Body is set, yet the expected text has no line for it: streams are not printed.
  p.SetBody(std::make_shared<io::StringReader>("bytes"));
  EXPECT_EQ(p.String(),
            "{\n"
            "   \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "   \"Flag\": false,\n"
            "   \"I32\": 0,\n"
            "   \"U64\": 18446744073709551615,\n"
            "   \"F32\": 0.1,\n"
            "   \"F64\": 0.3,\n"
            "   \"Ports\": [\n"
            "      80,\n"
            "      null,\n"
            "      443\n"
            "   ],\n"
            "   \"ImageConfig\": {\n"
            "      \"Password\": \"***\"\n"
            "   },\n"
            "   \"HistoryPods\": [\n"
            "      {},\n"
            "      null\n"
            "   ],\n"
            "   \"Tags\": {\n"
            "      \"a\": null,\n"
            "      \"b\": \"2\"\n"
            "   },\n"
            "   \"Data\": {\n"
            "      \"a\": [\n"
            "         1.0,\n"
            "         {\n"
            "            \"b\": null,\n"
            "            \"y\": true\n"
            "         }\n"
            "      ],\n"
            "      \"z\": 1\n"
            "   }\n"
            "}");
  EXPECT_EQ(p.GoString(), p.String());
  // Masking is String's only: the JSON form keeps the value.
  EXPECT_EQ(Compact(record::ToJson(*p.ImageConfig)), R"({"Password":"hunter2"})");
}

TEST(RecordString, UnwritableValueGivesEmptyText) {
  Pod p;
  // JSON has no form for NaN. One such field makes the whole text empty instead of leaving out
  // just that field.
  p.SetF64(std::nan(""));
  EXPECT_EQ(p.String(), "");
}

TEST(RecordPresence, AbsentAndEmptyStayApart) {
  Pod p;
  const record::Field& names = *record::FindField(Pod::kDescriptor, "Names");
  const record::Field& labels = *record::FindField(Pod::kDescriptor, "Labels");
  const record::Field& extra = *record::FindField(Pod::kDescriptor, "Extra");
  const record::Field& name = Pod::kDescriptor[0];
  EXPECT_FALSE(record::IsSet(&p, names));
  EXPECT_TRUE(record::FieldJson(&p, names).is_null());
  // An empty answer, and {}, read as a record with nothing set; a given
  // empty list is something.
  for (const char* answer : {"{}", "null", R"({"Unknown":1,"name":null})"}) {
    Pod read;
    // An error converts to true, so ASSERT_FALSE means that the read succeeded. The third answer
    // has an unknown key and a null, and neither counts as setting something.
    ASSERT_FALSE(record::ReadAnswerText(answer, &read, Pod::kDescriptor)) << answer;
    EXPECT_TRUE(record::NoneSet(read)) << answer;
  }
  EXPECT_TRUE(record::NoneSet(demo::Empty{}));
  Pod listed;
  // The braces build an empty list here, not an absent one, so the setter marks Names as given.
  listed.SetNames({});
  EXPECT_FALSE(record::NoneSet(listed));

  p.SetNames({}).SetLabels({}).SetExtra({}).SetName("");
  for (const record::Field* f : {&names, &labels, &extra, &name}) EXPECT_TRUE(record::IsSet(&p, *f)) << f->key;
  EXPECT_EQ(Compact(record::FieldJson(&p, names)), "[]");
  EXPECT_EQ(Compact(record::FieldJson(&p, extra)), "{}");
  // Left out by the record form, kept at the top level on request; a present
  // empty text is always written.
  EXPECT_EQ(Compact(record::ToJson(p)), R"({"name":""})");
  record::WriteOptions keep;
  keep.keep_empty_top = true;
  EXPECT_EQ(Compact(record::ToJson(p, keep)), R"({"name":"","Names":[],"Labels":[],"Extra":{}})");
  // ...but not inside nested records.
  Pod outer;
  // The nested copy of p still holds its empty Names, Labels and Extra, but keep_empty_top reaches
  // the outermost record only, so just the empty name is written.
  outer.SetHistoryPods({{std::make_shared<Pod>(p)}});
  EXPECT_EQ(Compact(record::ToJson(outer, keep)), R"({"HistoryPods":[{"name":""}]})");
}

TEST(RecordAnswer, ReadsAnswersLeniently) {
  Pod p;
  // Scalars are converted where a sensible reading exists: the number 1.50 becomes the text "1.50"
  // with its literal kept, true becomes 1, an empty text becomes 0.0, and fractions are cut toward
  // zero, so 8.9 gives 8 and -12.9 gives -12. A null leaves a field absent, while inside lists and
  // maps it keeps its place as an empty element.
  ASSERT_EQ(base::Msg(record::ReadAnswer(J(R"({
    "name": 1.50, "requestid": "ignored", "RequestId": "also ignored",
    "I32": "12", "I64": 9007199254740993, "U8": true, "Flag": "TRUE", "F64": "",
    "Names": ["a", null, 3], "Ports": [null, "7", 8.9],
    "Tags": {"k": null, "n": 5}, "Extra": {"v": 1.0, "n": null}, "Data": {"x": -0},
    "ImageConfig": null, "Body": "skipped",
    "HistoryPods": [{"name": "kid", "HistoryPods": [{"I8": -12.9}]}, null],
    "Settings": {"s": {"a": 1}, "t": null}
  })"),
                                         p)),
            "");
  EXPECT_EQ(p.Name, "1.50");
  EXPECT_FALSE(p.RequestId);  // keys match case-sensitively
  EXPECT_EQ(p.I32, 12);
  // This is 2^53 + 1, which a double would round to 9007199254740992, so the reader must not pass
  // integers through one.
  EXPECT_EQ(p.I64, 9007199254740993);  // beyond 2^53, exact
  EXPECT_EQ(p.U8, 1);
  EXPECT_EQ(p.Flag, true);
  EXPECT_EQ(p.F64, 0.0);
  EXPECT_EQ(*p.Names, (std::vector<std::optional<std::string>>{"a", std::nullopt, "3"}));
  EXPECT_EQ(*p.Ports, (std::vector<std::optional<int32_t>>{std::nullopt, 7, 8}));
  EXPECT_EQ(p.Tags->at("k"), std::nullopt);
  EXPECT_EQ(p.Tags->at("n"), "5");
  EXPECT_EQ(p.Extra->at("v").text(), "1.0");  // any-values keep their literal
  EXPECT_TRUE(p.Extra->at("n").is_null());
  EXPECT_EQ(p.Data.find("x")->text(), "-0");
  EXPECT_FALSE(p.ImageConfig);
  // A stream field ignores what the answer holds for it and raises no error, although a text was
  // given.
  EXPECT_FALSE(p.Body);
  ASSERT_EQ(p.HistoryPods->size(), 2u);
  EXPECT_EQ(p.HistoryPods->at(1), nullptr);
  const Pod& kid = *p.HistoryPods->at(0);
  EXPECT_EQ(kid.Name, "kid");
  EXPECT_EQ(kid.HistoryPods->at(0)->I8, -12);
  EXPECT_EQ(p.Settings->at("s")->at("a").text(), "1");
  // The key "t" exists with an empty value; at() would throw if the null had dropped the entry.
  EXPECT_FALSE(p.Settings->at("t"));
}

TEST(RecordAnswer, FirstMisfitEndsTheReadAndKeepsWhatWasFilled) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Messages end in the path of the misfit: .key for a plain key, [1] for a list element counted
  // from 0, and a quoted key in brackets where it contains a space. The range cases exceed
  // 2147483647 for int32 and 255 for uint8.
  const Case cases[] = {
      {R"({"I32": 3000000000})", "cannot read \"3000000000\" as int32: value out of range (at $.I32)"},
      {R"({"Names": ["a", {}]})", "fuzzyStringDecoder: not number or string or bool (at $.Names[1])"},
      {R"({"HistoryPods": [{}, {"U8": 300.5}]})", "fuzzy decode uint8: exceed range (at $.HistoryPods[1].U8)"},
      {R"({"Tags": {"a b": []}})", "fuzzyStringDecoder: not number or string or bool (at $.Tags[\"a b\"])"},
      {R"({"Ports": {}})", "cannot read an object into list of int32 (at $.Ports)"},
      {R"({"ImageConfig": "x"})", "cannot read a string into record ImageConfig (at $.ImageConfig)"},
      {R"({"Settings": {"s": 1}})", "cannot read a number into map of any (at $.Settings.s)"},
      {R"([])", "cannot read an array into record Pod (at $)"},
  };
  for (const Case& c : cases) {
    Pod p;
    EXPECT_EQ(base::Msg(record::ReadAnswer(J(c.json), p)), c.error) << c.json;
  }
  Pod p;
  // The keys stand in the same order here as in Pod's table: name is read before the misfit at
  // Flag, and I32 would come after it.
  base::Error err = record::ReadAnswer(J(R"({"name": "kept", "Flag": {}, "I32": 5})"), p);
  EXPECT_EQ(base::Msg(err), "fuzzyBoolDecoder: not number or string or nil (at $.Flag)");
  EXPECT_EQ(p.Name, "kept");
  EXPECT_FALSE(p.I32);  // after the misfit: not read

  // Empty text is a parse error, unlike the texts "null" and "{}", which read as a record with
  // nothing set.
  EXPECT_EQ(base::Msg(record::ReadAnswerText("", &p, Pod::kDescriptor)), "unexpected end of JSON input at offset 0");
  EXPECT_EQ(base::Msg(record::ReadAnswer(json::Value(), p)), "");  // null fills nothing
}

TEST(RecordUser, KeysMatchExactlyThenByCaseFolding) {
  struct Case {
    const char* json;
    const char* name;   // expected Name
    const char* label;  // expected Labels[0].Key
  };
  // An exact key wins wherever it stands in the object; among mere case variants the last one
  // wins, so NAME then Name gives "second". In the folding case the literal is split before "ey"
  // because the e would otherwise be taken as another digit of the hex escape.
  const Case cases[] = {
      {R"({"NAME": "a"})", "a", nullptr},
      {R"({"name": "exact", "Name": "variant"})", "exact", nullptr},
      {R"({"Name": "variant", "name": "exact"})", "exact", nullptr},
      {R"({"NAME": "first", "Name": "second"})", "second", nullptr},
      {R"({"labels": [{"kEY": "k"}]})", nullptr, "k"},
      // The Kelvin sign folds to k, the long s to s.
      {"{\"LABEL\xc5\xbf\": [{\"\xe2\x84\xaa"
       "ey\": \"k\"}], \"nAme\": \"folded\"}",
       "folded", "k"},
  };
  for (const Case& c : cases) {
    Pod p;
    ASSERT_EQ(base::Msg(record::ReadUser(J(c.json), p)), "") << c.json;
    // A null name in the table means that Name must stay absent; the marker text lets one
    // comparison cover both outcomes.
    EXPECT_EQ(p.Name.value_or("<absent>"), c.name ? c.name : "<absent>") << c.json;
    if (c.label) {
      ASSERT_TRUE(p.Labels) << c.json;
      EXPECT_EQ(p.Labels->at(0)->Key, c.label) << c.json;
    }
  }
}

TEST(RecordUser, UnknownKeysAreDroppedAndReported) {
  Pod p;
  std::vector<std::string> unknown;
  ASSERT_EQ(base::Msg(record::ReadUser(J(R"({
    "Bogus": 1, "HistoryPods": [{"deep": {"x": 1}, "I8": 1}, null],
    "ImageConfig": {"Password": "p", "odd key": 2}, "Names": ["a", null]
  })"),
                                       p, &unknown)),
            "");
  // An unknown object is reported once by its own path, without its contents: deep is listed,
  // deep.x is not. The paths follow the input, where HistoryPods comes before ImageConfig, the
  // reverse of Pod's table.
  EXPECT_EQ(unknown, (std::vector<std::string>{"$.Bogus", "$.HistoryPods[0].deep", "$.ImageConfig[\"odd key\"]"}));
  EXPECT_EQ(p.HistoryPods->at(0)->I8, 1);
  EXPECT_EQ(p.HistoryPods->at(1), nullptr);
  EXPECT_EQ(p.ImageConfig->Password, "p");
  EXPECT_EQ(p.Names->at(1), std::nullopt);
}

TEST(RecordUser, RefusesWhatDoesNotFit) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Nothing is converted here: "5" is refused for an int32, although ReadAnswer takes "12".
  // Integers must also be written as plain integers, so 1e3 is refused despite being the whole
  // number 1000. 2147483648 is one above the int32 maximum, and 1e39 is above the largest float,
  // about 3.4e38.
  const Case cases[] = {
      {R"({"I32": "5"})", "cannot read a string into type int32 (at $.I32)"},
      {R"({"I32": 5.5})", "cannot read number 5.5 into type int32 (at $.I32)"},
      {R"({"I32": 1e3})", "cannot read number 1e3 into type int32 (at $.I32)"},
      {R"({"I32": 2147483648})", "cannot read number 2147483648 into type int32 (at $.I32)"},
      {R"({"U8": -1})", "cannot read number -1 into type uint8 (at $.U8)"},
      {R"({"F32": 1e39})", "cannot read number 1e39 into type float32 (at $.F32)"},
      {R"({"name": 5})", "cannot read number 5 into type text (at $.name)"},
      {R"({"Flag": "true"})", "cannot read a string into type bool (at $.Flag)"},
      {R"({"Ports": [1, true]})", "cannot read a bool into type int32 (at $.Ports[1])"},
      {R"({"Labels": [5]})", "cannot read a number into record Label (at $.Labels[0])"},
  };
  for (const Case& c : cases) {
    Pod p;
    EXPECT_EQ(base::Msg(record::ReadUser(J(c.json), p)), c.error) << c.json;
  }
  Pod p;
  // The lowest int64 must be read without overflow. A number too small for a float becomes 0 and
  // is no error, unlike one too large, and null leaves the field absent.
  ASSERT_EQ(base::Msg(record::ReadUser(J(R"({"I64": -9223372036854775808, "F32": 1e-50, "name": null})"), p)), "");
  EXPECT_EQ(p.I64, INT64_MIN);
  EXPECT_EQ(p.F32, 0.0f);
  EXPECT_FALSE(p.Name);
}

// A read into a record that already holds nested records gives it new ones:
// nothing read is merged into the old records, and whoever else holds an old
// record keeps it as it was.
TEST(RecordRead, ReplacesHeldRecordsWithNewOnes) {
  json::Value v = J(R"({"ImageConfig": {"RegistryUrl": "r"}, "HistoryPods": [{"name": "x"}, null]})");
  // Both readers must treat held records alike, so the same input goes through each with freshly
  // built old records.
  for (bool user : {false, true}) {
    SCOPED_TRACE(user ? "user" : "answer");
    auto config = std::make_shared<ImageConfig>();
    config->SetPassword("old");
    auto pod = std::make_shared<Pod>();
    pod->SetName("old").SetI8(1);
    Pod p;
    // The old list holds the same pod three times and is longer than the new one. The count of 1
    // checked below shows that all three references were dropped, not just those at the positions
    // read.
    p.SetImageConfig(config).SetHistoryPods(std::vector<std::shared_ptr<Pod>>{pod, pod, pod});
    base::Error err = user ? record::ReadUser(v, p) : record::ReadAnswer(v, p);
    ASSERT_EQ(base::Msg(err), "");
    ASSERT_TRUE(p.ImageConfig);
    EXPECT_NE(p.ImageConfig, config);
    // No Password here: had the reader filled the old record in place, "old" would still be in it.
    EXPECT_EQ(Compact(record::ToJson(*p.ImageConfig)), R"({"RegistryUrl":"r"})");
    ASSERT_TRUE(p.HistoryPods);
    ASSERT_EQ(p.HistoryPods->size(), 2u);
    EXPECT_EQ(Compact(record::ToJson(*(*p.HistoryPods)[0])), R"({"name":"x"})");
    EXPECT_EQ((*p.HistoryPods)[1], nullptr);
    EXPECT_EQ(config.use_count(), 1);  // released by p, and unchanged
    EXPECT_EQ(config->Password, "old");
    EXPECT_FALSE(config->RegistryUrl);
    EXPECT_EQ(pod.use_count(), 1);
    EXPECT_EQ(pod->Name, "old");
  }
}

TEST(RecordRoundTrip, WriteThenReadGivesTheSameRecord) {
  Pod p;
  // The values sit at edges where precision or range gets lost: the lowest int8, the highest
  // uint32, an int64 just past -2^53 and a float with no exact binary form.
  p.SetName("n").SetFlag(true).SetI8(-128).SetU32(4294967295u).SetI64(-9007199254740993).SetF32(0.3f);
  p.SetF64(1e21).SetPorts({{1, std::nullopt}}).SetNames({{std::nullopt, "x"}});
  auto kid = std::make_shared<Pod>();
  kid->SetHistoryPods(std::vector<std::shared_ptr<Pod>>{std::make_shared<Pod>(), nullptr}).SetName("kid");
  p.SetHistoryPods(std::vector<std::shared_ptr<Pod>>{kid});
  p.SetLabels({{std::make_shared<Label>(Label().SetKey("k").SetValue(""))}});
  p.SetTags(std::map<std::string, std::optional<std::string>>{{"t", std::nullopt}});
  p.SetExtra(std::map<std::string, json::Value>{{"e", J("[1.50, null]")}});
  p.SetSettings(std::map<std::string, std::optional<std::map<std::string, json::Value>>>{
      {"a", std::map<std::string, json::Value>{{"b", J("{}")}}}, {"n", std::nullopt}});
  p.SetData(J("12.50"));
  p.SetImageConfig(std::make_shared<ImageConfig>(ImageConfig().SetPassword("secret")));
  json::Value written = record::ToJson(p);
  for (bool user : {false, true}) {
    Pod back;
    base::Error err = user ? record::ReadUser(written, back) : record::ReadAnswer(written, back);
    ASSERT_EQ(base::Msg(err), "");
    // The JSON form is compared as well as String because String masks Password: a changed secret
    // would go unnoticed in the next check.
    EXPECT_EQ(Compact(record::ToJson(back)), Compact(written));
    EXPECT_EQ(back.String(), p.String());
  }
  // The comparisons above would still hold if the writer dropped the nested records every time, so
  // the nesting is checked in the text itself.
  EXPECT_NE(Compact(written).find(R"("HistoryPods":[{"name":"kid","HistoryPods":[{},null]}])"), std::string::npos);
}

TEST(RecordCopy, CopiesByWireKeyAndLeavesMisfitsOut) {
  Pod p;
  p.SetName("n").SetPorts({}).SetI32(7).SetBody(std::make_shared<io::StringReader>("b"));
  demo::Shrink s;
  // The text set beforehand shows that a misfit clears the target field. PortsShrink is reached
  // from Ports because its wire key is "Ports"; the field names do not matter.
  s.SetPortsShrink("kept until read");
  record::CopyByKey(p, s);
  EXPECT_EQ(s.Name, "n");
  EXPECT_EQ(s.I32, 7);
  EXPECT_FALSE(s.PortsShrink);  // [] does not fit a text: left absent
  EXPECT_FALSE(s.Body);         // streams are not copied

  Pod back;
  // A text that looks like a list is not parsed on the way back, so a list carried as text does
  // not return through CopyByKey.
  s.SetPortsShrink("[1]");
  record::CopyByKey(s, back);
  EXPECT_EQ(back.Name, "n");
  EXPECT_FALSE(back.Ports);  // "[1]" is no list

  Pod src;
  src.SetNames({});
  Pod dst;
  record::CopyByKey(src, dst);
  ASSERT_TRUE(dst.Names);  // given-but-empty survives the copy
  EXPECT_TRUE(dst.Names->empty());
}

TEST(RecordWalk, KnownKeysAndPrune) {
  EXPECT_EQ(record::KnownKeys(Label::kDescriptor), (std::vector<std::string>{"Key", "Value"}));
  EXPECT_EQ(record::KnownKeys(Pod::kDescriptor).size(), 23u);
  // Prune edits the value in place and goes by exact keys, so "Name" is dropped beside "name". It
  // does not check types, so the number under name stays, and it descends into nested records and
  // lists but leaves the free keys of an any-map like Extra alone.
  json::Value v = J(R"({"name": 1, "Name": 2, "ImageConfig": {"Password": "p", "x": 1},
                        "HistoryPods": [{"I8": 1, "y": 2}, null], "Extra": {"free": 1}, "zz": 0})");
  record::Prune(v, Pod::kDescriptor);
  EXPECT_EQ(Compact(v),
            R"({"name":1,"ImageConfig":{"Password":"p"},"HistoryPods":[{"I8":1},null],"Extra":{"free":1}})");
}

TEST(RecordSetters, ChainScalarsCopyRecordsShare) {
  auto config = std::make_shared<ImageConfig>();
  Pod p;
  std::string name = "a";
  p.SetName(name).SetImageConfig(config).SetI32(1);
  // Changing the local text afterwards must not reach p, while the change to config must, since p
  // holds a pointer to that same record.
  name = "b";
  config->SetRegistryUrl("r");
  EXPECT_EQ(p.GetName(), "a");
  EXPECT_EQ(p.GetImageConfig()->GetRegistryUrl(), "r");  // the same record
  EXPECT_EQ(&p.GetI32(), &p.I32);                        // as stored, no copy
}

}  // namespace
