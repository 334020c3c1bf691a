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

// Calls fn(std::type_identity<T>{}) with the plain storage type of a scalar kind.
template <class Fn>
decltype(auto) WithScalarType(Scalar s, Fn&& fn) {
  switch (s) {
    case Scalar::Text:
      return fn(std::type_identity<std::string>{});
    case Scalar::Bool:
      return fn(std::type_identity<bool>{});
    case Scalar::Int8:
      return fn(std::type_identity<int8_t>{});
    case Scalar::Int16:
      return fn(std::type_identity<int16_t>{});
    case Scalar::Int32:
      return fn(std::type_identity<int32_t>{});
    case Scalar::Int:
    case Scalar::Int64:
      return fn(std::type_identity<int64_t>{});
    case Scalar::Uint8:
      return fn(std::type_identity<uint8_t>{});
    case Scalar::Uint16:
      return fn(std::type_identity<uint16_t>{});
    case Scalar::Uint32:
      return fn(std::type_identity<uint32_t>{});
    case Scalar::Uint:
    case Scalar::Uint64:
      return fn(std::type_identity<uint64_t>{});
    case Scalar::Float32:
      return fn(std::type_identity<float>{});
    case Scalar::Float64:
    case Scalar::None:
      break;
  }
  return fn(std::type_identity<double>{});
}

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
