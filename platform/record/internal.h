// Shared by the record package's own .cc files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/record/record.h"

namespace record::internal {

using record::WithScalarType;

// A set scalar as JSON (an absent one as null); `opt` points at std::optional<T>.
json::Value ScalarJson(const void* opt, Scalar s);

// The JSON type of a value for messages: "a string", "an object", ...
std::string_view Found(const json::Value& v);

// Paths of error messages and unknown keys: $, $.Key, $["odd key"], $.List[2].
void AppendKey(std::string& path, std::string_view key);
void AppendIndex(std::string& path, size_t i);
// "<message> (at <path>)".
base::Error At(const base::Error& err, const std::string& path);
base::Error At(std::string message, const std::string& path);

// A copy with object keys sorted at every depth (values of any kind are
// written as maps are: keys in byte order).
json::Value Sorted(const json::Value& v);

// The strict decoders of user JSON: the JSON type must fit the kind and the
// value the width. `target` points at the kind's plain storage. The error is
// the bare reason ("cannot read a string into type int32").
base::Error DecodeStrict(const json::Value& value, Scalar kind, void* target);

// The name of a field's type for messages: "int32", "list of text", "record Pod".
std::string TypeName(const Field& f);

}  // namespace record::internal
