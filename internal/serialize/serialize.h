// Service answers as plain values with snake_case keys, for the printer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "platform/record/record.h"

namespace vok::serialize {

// The value with every object key, at every depth, in snake_case, and every
// object's keys in byte order. Numbers keep their kind and literal text.
// Absent, or a value with no JSON form (a NaN or infinite number), gives null.
// When two keys of one object fold to the same key, the later one wins.
json::Value Nested(const json::Value& value);

// As Nested with the keys left as they are (a repeated key: the later wins).
json::Value Verbatim(const json::Value& value);

// As Nested, for the field `f` of the record at `rec`, from its own JSON (a
// given empty list is [], a set empty record {}); null when the field is
// absent. The fields of the records inside are renamed, but a map field
// (TextMap, AnyMap, AnyMapMap) or an Any value holds names of the user's
// (environment variables, labels, tags, settings), so the keys below it
// stay as they are, and no two of them merge.
json::Value NestedField(const void* rec, const record::Field& f);

// A row being built: its keys go out in byte order, as every printed map's do.
using Row = std::map<std::string, json::Value>;
json::Value ToValue(Row row);

// An optional field as a value; absent gives null.
inline json::Value TextOrNull(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
inline json::Value BoolOrNull(const std::optional<bool>& v) { return v ? json::Value(*v) : json::Value(); }
template <class Int>
json::Value IntOrNull(const std::optional<Int>& v) {
  return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}

// "InstanceID" -> "instance_id", "GPUType" -> "gpu_type" (see text::SnakeCase).
std::string SnakeCase(std::string_view key);

}  // namespace vok::serialize
