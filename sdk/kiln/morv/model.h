// Moving values between records, generic maps, text maps and body streams:
// the answer map into a response record (Convert), header and query maps
// combined (Merge), bodies flattened into one map (ToMap) or handed to the
// exchange as a stream (ToReader), and the absence tests of optional fields.
//
// The functions take values of many kinds, as the callers hold them:
//   - a text map (TextMap; record::TextMap and a TextMap pointer may be null),
//   - a generic value (json::Value: an object is a generic map; null is "no
//     value at all", the result of reading an empty body),
//   - a record (any type declared with the record toolkit), by reference,
//     pointer or shared_ptr (null pointers are null records),
//   - an optional text, a text, a byte list (Bytes), a byte stream,
//   - record::AnyMap and other maps keyed by text, optionals and lists of the above.
// A kind a function cannot take at all is refused when it is compiled.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"
#include "platform/io/io.h"
#include "platform/json/value.h"
#include "platform/record/record.h"

namespace morv {

// The header and query maps of an exchange (the same type as the exchange's own).
using TextMap = std::map<std::string, std::optional<std::string>>;
// A byte list, as distinct from a text.
using Bytes = std::vector<uint8_t>;

namespace detail {

template <class T>
concept Record = requires {
  { T::kDescriptor } -> std::convertible_to<const record::Descriptor&>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsFunction : std::false_type {};
template <class T>
struct IsFunction<std::function<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextKeyedMap : std::false_type {};
template <class V>
struct IsTextKeyedMap<std::map<std::string, V>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsReaderPtr : std::false_type {};
template <class T>
struct IsReaderPtr<std::shared_ptr<T>> : std::is_base_of<io::Reader, T> {};

template <class T>
inline constexpr bool kIsText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// Kinds that can be null: optionals, shared and plain pointers, functions.
template <class T>
inline constexpr bool kNullable =
    IsOptional<T>::value || IsSharedPtr<T>::value || IsFunction<T>::value || std::is_pointer_v<T>;

template <class T>
bool IsNull(const T& v) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return true;
  } else if constexpr (std::is_pointer_v<T>) {
    return v == nullptr;
  } else if constexpr (kNullable<T>) {
    return !static_cast<bool>(v);
  } else {
    return false;
  }
}

std::string Base64(const Bytes& b);

// The JSON form of a value, as Convert and Merge write it: records through
// the record toolkit (absent fields left out), text maps as objects of texts
// (absent values null), a byte list as base64 text.
template <class T>
json::Value JsonOf(const T& v) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return json::Value();
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return v;
  } else if constexpr (Record<T>) {
    return record::ToJson(v);
  } else if constexpr (IsSharedPtr<T>::value || std::is_pointer_v<T>) {
    static_assert(Record<std::remove_cv_t<typename std::pointer_traits<T>::element_type>>,
                  "only references to records have a JSON form");
    return v ? record::ToJson(*v) : json::Value();
  } else if constexpr (IsOptional<T>::value) {
    return v ? JsonOf(*v) : json::Value();
  } else if constexpr (kIsText<T>) {
    return json::Value(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::Value(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return json::Value::Float32(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return json::Value(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return json::Value(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return json::Value(static_cast<unsigned long long>(v));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return json::Value(Base64(v));
  } else if constexpr (IsVector<T>::value) {
    json::Value out = json::Value::MakeArray();
    for (const auto& e : v) out.push_back(JsonOf(e));
    return out;
  } else if constexpr (IsTextKeyedMap<T>::value) {
    json::Value out = json::Value::MakeObject();
    for (const auto& [k, e] : v) out.set(k, JsonOf(e));
    return out;
  } else {
    static_assert(!sizeof(T*), "this kind has no JSON form");
  }
}

// One step of Merge over the JSON form of a value that is no text map;
// false: the form is not an object of texts, and Merge stops.
bool MergeJson(TextMap& out, const json::Value& v);

template <class T>
bool MergeOne(TextMap& out, const T& v) {
  if constexpr (std::is_same_v<T, TextMap>) {
    for (const auto& [k, e] : v) {
      if (e) out[k] = e;
    }
    return true;
  } else if constexpr (std::is_same_v<T, record::TextMap> || std::is_same_v<T, const TextMap*> ||
                       std::is_same_v<T, TextMap*>) {
    return v ? MergeOne(out, *v) : true;
  } else {
    return MergeJson(out, JsonOf(v));
  }
}

// The map ToMap builds; none until a value is taken.
class MapBuilder {
 public:
  // The value counts as taken, with or without entries.
  void Take();
  void Set(const std::string& key, json::Value v);
  // Entries of a generic map that hold a value.
  void TakeObject(const json::Value& object);
  // The same, moved out of `object`, which is left with no members worth
  // reading.
  void TakeObject(json::Value&& object);
  // An optional text or byte list read as a JSON object.
  void TakeJsonText(std::string_view text);
  void TakeRecord(const void* rec, const record::Descriptor& d);
  std::optional<json::Value> Finish() { return std::move(map_); }

 private:
  std::optional<json::Value> map_;
};

template <class T>
void ToMapOne(MapBuilder& b, const T& v) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    // No value at all is a value with nothing in it.
    b.Take();
  } else if constexpr (kNullable<T>) {
    if (IsNull(v)) return;
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      b.TakeJsonText(*v);
    } else if constexpr (IsSharedPtr<T>::value || std::is_pointer_v<T>) {
      using E = std::remove_cv_t<typename std::pointer_traits<T>::element_type>;
      if constexpr (Record<E>) {
        b.TakeRecord(&*v, E::kDescriptor);
      } else if constexpr (std::is_same_v<E, TextMap> || std::is_same_v<E, json::Value>) {
        ToMapOne(b, *v);
      } else {
        b.Take();
      }
    } else if constexpr (IsOptional<T>::value) {
      ToMapOne(b, *v);
    } else {
      b.Take();
    }
  } else if constexpr (std::is_same_v<T, TextMap>) {
    b.Take();
    for (const auto& [k, e] : v) {
      if (e) b.Set(k, json::Value(*e));
    }
  } else if constexpr (std::is_same_v<T, json::Value>) {
    if (v.is_object()) {
      b.TakeObject(v);
    } else {
      b.Take();
    }
  } else if constexpr (std::is_same_v<T, std::map<std::string, json::Value>>) {
    b.Take();
    for (const auto& [k, e] : v) {
      if (!e.is_null()) b.Set(k, e);
    }
  } else if constexpr (std::is_same_v<T, Bytes>) {
    b.TakeJsonText(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  } else if constexpr (IsTextKeyedMap<T>::value) {
    // Any other map: every entry, also those without a value.
    b.Take();
    for (const auto& [k, e] : v) b.Set(k, JsonOf(e));
  } else if constexpr (Record<T>) {
    b.TakeRecord(&v, T::kDescriptor);
  } else {
    // Neither map nor record: taken, with nothing to flatten.
    b.Take();
  }
}

base::Error ConvertInto(const json::Value& source, void* rec, const record::Descriptor& d);
base::Error ConvertIntoMap(const json::Value& source, json::Value& target);

template <class T>
bool ZeroOf(const T& v) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return true;
  } else if constexpr (kNullable<T>) {
    return IsNull(v);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    switch (v.type()) {
      case json::Type::Null:
        return true;
      case json::Type::Bool:
        return !v.as_bool();
      case json::Type::Number:
        return v.as_double() == 0;
      case json::Type::String:
        return v.text().empty();
      default:
        return false;  // an existing list or map
    }
  } else if constexpr (Record<T>) {
    for (const record::Field& f : T::kDescriptor) {
      if (record::IsSet(&v, f)) return false;
    }
    return true;
  } else if constexpr (kIsText<T>) {
    return std::string_view(v).empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (IsStdArray<T>::value) {
    for (const auto& e : v) {
      if (!ZeroOf(e)) return false;
    }
    return true;
  } else {
    // Lists and maps exist once they are values; they are never null.
    return false;
  }
}

}  // namespace detail

// Decodes the JSON form of `source` into `target` with the lenient reader of
// answers (a record: record::ReadAnswer's rules; a shared_ptr to a record is
// filled in, made first when null; a generic value: the object's members, its
// numbers keeping their literal). The reader's error comes back unchanged; a
// source without a JSON form (NaN) fails as empty input does.
template <class S, class T>
base::Error Convert(const S& source, T& target) {
  json::Value v = detail::JsonOf(source);
  if constexpr (detail::Record<T>) {
    return detail::ConvertInto(v, &target, T::kDescriptor);
  } else if constexpr (detail::IsSharedPtr<T>::value) {
    using E = typename T::element_type;
    static_assert(detail::Record<E>, "Convert fills records and generic maps");
    if (!target) target = std::make_shared<E>();
    return detail::ConvertInto(v, target.get(), E::kDescriptor);
  } else {
    static_assert(std::is_same_v<T, json::Value>, "Convert fills records and generic maps");
    return detail::ConvertIntoMap(v, target);
  }
}

// Later values override earlier keys. A text map gives its entries that hold
// a value ("" included); any other value is taken by its JSON form, which
// must be an object of texts (null members and "" are skipped) or null: the
// first value of another form ends the merge, later ones unseen.
template <class... Ts>
TextMap Merge(const Ts&... values) {
  TextMap out;
  [[maybe_unused]] bool more = true;
  ((more = more && detail::MergeOne(out, values)), ...);
  return out;
}

// Whether the value is null: no value, or a null optional, pointer or
// function. A value of any other kind (an empty map or list too) is not.
template <class T>
bool IsNil(const T& value) {
  if constexpr (std::is_same_v<T, json::Value>) {
    return value.is_null();
  } else {
    return detail::IsNull(value);
  }
}

// IsNil, or the zero value of its kind: 0, false, "", a record with no field
// set. An existing list or map is not zero.
template <class T>
bool isNilOrZero(const T& value) {
  return detail::ZeroOf(value);
}

// One generic map from the values in order, later keys overriding earlier
// ones: a text map's entries that hold a value, as texts; a generic map's
// entries that hold a value; an optional text or byte list read as a JSON
// object (anything else read contributes nothing); other maps with every
// entry; a record flattened as below. Null values (a null optional, pointer,
// record::TextMap ...) are not taken; when nothing was taken the result is
// none. A generic value that is no map, no value at all included, is taken
// with nothing in it.
//
// A record flattens under its wire keys in declared order: absent fields and
// streams left out, a nested record as its own map, lists of records as lists
// of maps (absent elements left out), scalar lists without their absent
// elements, a list left empty without its key, maps and Any values as they are.
template <class... Ts>
std::optional<json::Value> ToMap(const Ts&... values) {
  detail::MapBuilder b;
  (detail::ToMapOne(b, values), ...);
  return b.Finish();
}

// ToMap of one generic value that the caller gives up: its members are moved
// into the map, not copied (an answer's tree is taken over whole).
std::optional<json::Value> ToMap(json::Value&& value);

// The record flattened as ToMap flattens one.
json::Value structToMap(const void* rec, const record::Descriptor& d);
// clang-format off
template <class T>
  requires detail::Record<T>
json::Value structToMap(const T& rec) {
  return structToMap(&rec, T::kDescriptor);
}
// clang-format on

// The message of the internal error that ToReader returns for a value it
// cannot stream.
inline constexpr std::string_view kInvalidBody = "Invalid Body. Please set a valid Body.";

// A stream over a text, an optional text (absent: ""), a copy of a byte list,
// or a text held in a generic value; a stream is handed back as it is. Any
// other value, no value included, is a fault of the caller: an internal
// error with the message kInvalidBody.
template <class T>
base::Result<std::shared_ptr<io::Reader>> ToReader(const T& value) {
  if constexpr (detail::kIsText<T>) {
    return std::shared_ptr<io::Reader>(std::make_shared<io::StringReader>(std::string(value)));
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return std::shared_ptr<io::Reader>(std::make_shared<io::StringReader>(value.value_or("")));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return std::shared_ptr<io::Reader>(std::make_shared<io::StringReader>(std::string(value.begin(), value.end())));
  } else if constexpr (std::is_same_v<T, json::Value>) {
    if (value.is_string()) {
      return std::shared_ptr<io::Reader>(std::make_shared<io::StringReader>(value.text()));
    }
    return base::New(std::string(kInvalidBody));
  } else if constexpr (detail::IsReaderPtr<T>::value) {
    if (value) return std::shared_ptr<io::Reader>(value);
    return base::New(std::string(kInvalidBody));
  } else {
    return base::New(std::string(kInvalidBody));
  }
}

}  // namespace morv
