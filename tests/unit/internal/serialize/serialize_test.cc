/*
 * Pins down how JSON keys are renamed or kept, and sorted, and how a list of shared records
 * becomes an array of rows. Inputs are mostly parsed from text and results written back as compact
 * text, so one string comparison covers key order, nesting and number spelling together. The row
 * tests build their lists in code, because there ownership matters: the conversion uses up the
 * list it is given.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/serialize/rows.h"
#include "internal/serialize/serialize.h"
#include "platform/json/json.h"

namespace {

using vok::serialize::Nested;
using vok::serialize::SnakeCase;
using vok::serialize::Verbatim;

// Text that does not parse fails the test but yields a null value, so the caller runs on without
// dereferencing a failed result.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

std::string Compact(const json::Value& v) { return json::Write(v); }

// A run of capitals is one word, and its last capital starts the next word when lower-case letters
// follow: GPUType splits before the T into gpu_type. IDs is the exception, its plural s staying
// with the run. A separator before a capital gives one underscore, not two, and É is lowered like
// an ASCII letter.
TEST(SerializeSnakeCase, Keys) {
  const std::pair<const char*, const char*> cases[] = {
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
      {"Name_Space", "name_space"},
      {"ÉtatCivil", "état_civil"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SnakeCase(in), want) << in;
}

TEST(SerializeNested, RenamesAtEveryDepthAndSorts) {
  json::Value in = J(R"({"Spec":{"GPUType":"x","Disks":[{"SizeGB":1,"DiskID":"d"}]},)"
                     R"("InstanceId":"i","Tags":[],"Labels":{}})");
  EXPECT_EQ(Compact(Nested(in)), R"({"instance_id":"i","labels":{},"spec":{"disks":[{"disk_id":"d","size_gb":1}],)"
                                 R"("gpu_type":"x"},"tags":[]})");
}

// Numbers must pass through as written: 12345678901234567890 is above the signed 64-bit maximum,
// and 1.50 would lose its zero if printed again from a double.
TEST(SerializeNested, NumbersKeepKindAndLiteral) {
  json::Value in = J(R"({"Big":12345678901234567890,"Ts":1700000000,"F":1.50,"E":1e3,"Neg":-0})");
  json::Value out = Nested(in);
  EXPECT_EQ(Compact(out), R"({"big":12345678901234567890,"e":1e3,"f":1.50,"neg":-0,"ts":1700000000})");
  // Stops the test here on a missing key, as the pointer is dereferenced next.
  ASSERT_NE(out.find("ts"), nullptr);
  EXPECT_TRUE(out.find("ts")->is_integer());
  EXPECT_FALSE(out.find("f")->is_integer());
}

// Both spellings fold to instance_id, so the two cases swap their order to show that position
// decides, not spelling.
TEST(SerializeNested, FoldedKeysTheLaterWins) {
  EXPECT_EQ(Compact(Nested(J(R"({"InstanceId":"a","instance_id":"b"})"))), R"({"instance_id":"b"})");
  EXPECT_EQ(Compact(Nested(J(R"({"instance_id":"b","InstanceID":"a"})"))), R"({"instance_id":"a"})");
}

// NaN has no JSON form, and a single one makes the whole result null instead of costing just its
// key. Array strings are values, so "A" keeps its capital.
TEST(SerializeNested, AbsentAndUnencodable) {
  EXPECT_TRUE(Nested(json::Value()).is_null());
  EXPECT_TRUE(Verbatim(json::Value()).is_null());
  json::Value nan = json::Object({{"X", json::Value(std::numeric_limits<double>::quiet_NaN())}});
  EXPECT_TRUE(Nested(nan).is_null());
  EXPECT_TRUE(Verbatim(nan).is_null());
  EXPECT_EQ(Compact(Nested(J(R"(["A",1])"))), R"(["A",1])");
}

TEST(SerializeVerbatim, KeysUnchangedSorted) {
  EXPECT_EQ(Compact(Verbatim(J(R"({"Zeta":1,"Alpha":{"InnerKey":[{"B":1,"A":2}]}})"))),
            R"({"Alpha":{"InnerKey":[{"A":2,"B":1}]},"Zeta":1})");
}

// The rows of a list: a null item is dropped or kept as an empty row, as the
// caller says; the order is the service's, whichever way the item is taken.
TEST(SerializeRowsOf, NullItemsAndAbsentLists) {
  struct Item {
    std::string id;
  };
  using List = std::optional<std::vector<std::shared_ptr<Item>>>;
  auto by_ref = [](const Item& i) { return json::Object({{"id", json::Value(i.id)}}); };
  auto by_ptr = [](const Item* i) { return json::Object({{"id", json::Value(i->id)}}); };
  auto absent = [] { return List(); };
  auto empty = [] { return List(std::vector<std::shared_ptr<Item>>{}); };
  auto with_null = [] {
    // The ids run b, a, so that sorting by id would show as a failure.
    return List(std::vector<std::shared_ptr<Item>>{std::make_shared<Item>(Item{"b"}), nullptr,
                                                   std::make_shared<Item>(Item{"a"})});
  };
  using vok::serialize::NullItem;
  using vok::serialize::RowsOf;
  struct Case {
    const char* name;
    List (*list)();  // null: no answer at all
    NullItem null_item;
    std::string want;
  } cases[] = {
      {"no answer", nullptr, NullItem::kEmptyRow, "[]"},
      {"absent list", +absent, NullItem::kEmptyRow, "[]"},
      {"empty list", +empty, NullItem::kSkipped, "[]"},
      {"null skipped", +with_null, NullItem::kSkipped, R"([{"id":"b"},{"id":"a"}])"},
      {"null as an empty row", +with_null, NullItem::kEmptyRow, R"([{"id":"b"},{},{"id":"a"}])"},
  };
  for (const Case& c : cases) {
    // Each callback form gets its own list, since RowsOf empties the one it is given.
    List for_ref = c.list ? c.list() : List();
    List for_ptr = c.list ? c.list() : List();
    json::Value ref = RowsOf(c.list ? &for_ref : nullptr, c.null_item, by_ref);
    json::Value ptr = RowsOf(c.list ? &for_ptr : nullptr, c.null_item, by_ptr);
    EXPECT_TRUE(ref.is_array()) << c.name;
    EXPECT_EQ(Compact(ref), c.want) << c.name;
    EXPECT_EQ(Compact(ptr), c.want) << c.name;
  }
}

// A long listing must not hold its records and its rows whole at once: each
// record is let go as soon as its row is made.
TEST(SerializeRowsOf, LetsEachRecordGoOnceItIsARow) {
  struct Item {
    std::string id;
  };
  std::vector<std::shared_ptr<Item>> items = {std::make_shared<Item>(Item{"a"}), std::make_shared<Item>(Item{"b"})};
  // Weak pointers, because another owner would keep the records alive and expired() would stay
  // false.
  std::weak_ptr<Item> first = items[0];
  std::weak_ptr<Item> second = items[1];
  std::optional<std::vector<std::shared_ptr<Item>>> list = std::move(items);
  bool first_gone_when_second_made = false;
  json::Value rows = vok::serialize::RowsOf(&list, vok::serialize::NullItem::kSkipped, [&](const Item& i) {
    // Checked inside the callback: after the call, releasing one by one looks the same as
    // releasing all at the end.
    if (i.id == "b") first_gone_when_second_made = first.expired();
    return json::Object({{"id", json::Value(i.id)}});
  });
  EXPECT_EQ(Compact(rows), R"([{"id":"a"},{"id":"b"}])");
  EXPECT_TRUE(first_gone_when_second_made);
  EXPECT_TRUE(second.expired());
  EXPECT_FALSE(list.has_value());
}

}  // namespace
