/*
 * Combines values of many kinds into text maps, generic maps and records, working on their JSON
 * form or on record descriptors. The header's templates pick the path by type and land here: Merge
 * in MergeJson, ToMap in MapBuilder, Convert in the two ConvertInto functions. Flattening of
 * records goes through structToMap, which calls itself for nested records and, by way of listOf,
 * for lists of them.
 */
#include "sdk/kiln/morv/model.h"

#include <utility>

#include "platform/json/json.h"
#include "platform/text/base64.h"

namespace morv {
namespace detail {

std::string Base64(const Bytes& b) {
  return text::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

bool MergeJson(TextMap& out, const json::Value& v) {
  // A value without a JSON form writes nothing, and nothing is no object.
  if (!json::Encodable(v)) return false;
  // Null adds nothing but lets Merge go on to its later values; false would stop it.
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  // All members are checked before the first one is written, so a refused object leaves the result
  // as the earlier values made it.
  for (const auto& m : v.members()) {
    if (!m.value.is_string() && !m.value.is_null()) return false;
  }
  for (const auto& m : v.members()) {
    // An empty text is skipped rather than stored: merging {"a":""} over a="1" keeps "1".
    if (m.value.is_string() && !m.value.text().empty()) out[m.key] = m.value.text();
  }
  return true;
}

void MapBuilder::Take() {
  // The empty object is what separates "taken, but nothing in it" from "nothing taken", where
  // Finish gives none.
  if (!map_) map_ = json::Value::MakeObject();
}

void MapBuilder::Set(const std::string& key, json::Value v) {
  Take();
  map_->set(key, std::move(v));
}

void MapBuilder::TakeObject(const json::Value& object) {
  Take();
  for (const auto& m : object.members()) {
    // A null member is passed over, so it can't wipe out a value that an earlier source set under
    // the same key.
    if (!m.value.is_null()) map_->set(m.key, m.value);
  }
}

void MapBuilder::TakeObject(json::Value&& object) {
  Take();
  for (auto& m : object.members()) {
    if (!m.value.is_null()) map_->set(m.key, std::move(m.value));
  }
  object = json::Value();
}

void MapBuilder::TakeJsonText(std::string_view text) {
  // Taking comes before parsing, so text that doesn't parse still yields an empty map instead of
  // none.
  Take();
  auto parsed = json::Parse(text);
  if (parsed.ok() && parsed->is_object()) TakeObject(*parsed);
}

void MapBuilder::TakeRecord(const void* rec, const record::Descriptor& d) { TakeObject(structToMap(rec, d)); }

base::Error ConvertInto(const json::Value& source, void* rec, const record::Descriptor& d) {
  // Reading empty text produces the same error an empty answer would, which is what Convert
  // promises for NaN.
  if (!json::Encodable(source)) return record::ReadAnswerText("", rec, d);
  return record::ReadAnswer(source, rec, d);
}

base::Error ConvertIntoMap(const json::Value& source, json::Value& target) {
  if (!json::Encodable(source)) {
    auto empty = json::Parse("");
    return empty.error();
  }
  // Null succeeds and leaves the target exactly as it was, even when that is not an object.
  if (source.is_null()) return nullptr;
  if (!source.is_object()) {
    std::string_view found = source.is_array()    ? "an array"
                             : source.is_string() ? "a string"
                             : source.is_bool()   ? "a bool"
                                                  : "a number";
    return base::Errorf("cannot read {} into a map", found);
  }
  // An existing object is kept and added to: {"a":1,"b":2} filled from {"b":3} becomes
  // {"a":1,"b":3}.
  if (!target.is_object()) target = json::Value::MakeObject();
  for (const auto& m : source.members()) target.set(m.key, m.value);
  return nullptr;
}

}  // namespace detail

namespace {

// The elements of a list field that hold a value: scalars as themselves,
// records as their maps.
json::Value listOf(const void* rec, const record::Field& f) {
  json::Value out = json::Value::MakeArray();
  if (f.kind == record::Kind::kRecordList) {
    size_t n = record::ListSize(rec, f);
    for (size_t i = 0; i < n; ++i) {
      // Elements are flattened by structToMap, so the rules for absent fields hold at every depth.
      if (const void* e = record::RecordListAt(rec, f, i)) out.push_back(structToMap(e, *f.record));
    }
    return out;
  }
  json::Value all = record::FieldJson(rec, f);
  for (auto& e : all.items()) {
    if (!e.is_null()) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::optional<json::Value> ToMap(json::Value&& value) {
  detail::MapBuilder b;
  if (value.is_object()) {
    b.TakeObject(std::move(value));
  } else {
    // A value that is no object still counts as taken, so this overload never returns none.
    b.Take();
  }
  return b.Finish();
}

json::Value structToMap(const void* rec, const record::Descriptor& d) {
  json::Value out = json::Value::MakeObject();
  if (rec == nullptr) return out;
  for (const record::Field& f : d) {
    if (f.kind == record::Kind::kStream || !record::IsSet(rec, f)) continue;
    switch (f.kind) {
      case record::Kind::kRecord:
        // A nested record that is set but has no set fields keeps its key, with an empty map; only
        // lists lose theirs when empty.
        out.set(f.key, structToMap(record::NestedRecord(rec, f), *f.record));
        break;
      case record::Kind::kList:
      case record::Kind::kRecordList: {
        json::Value items = listOf(rec, f);
        // The size is tested after absent elements are dropped, so a list holding nothing but
        // those also loses its key.
        if (items.size() > 0) out.set(f.key, std::move(items));
        break;
      }
      case record::Kind::kAny:
        out.set(f.key, record::Member<record::Any>(rec, f));
        break;
      default:
        out.set(f.key, record::FieldJson(rec, f));
        break;
    }
  }
  return out;
}

}  // namespace morv
