// The definition side of record tables: included only by the one .cc file of
// each table, where it turns the field lists into constant descriptors (no
// static constructors) and makes the type-erased helpers: the making of each
// record type, and the operations on each Rec<T> or RecList<T> that a field
// holds, for that shape only.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/record/record.h"

namespace record::detail {

// Owns `object` under one control-block type shared by every record type,
// so that no record type instantiates one of its own.
std::shared_ptr<void> Hold(void* object, void (*destroy)(void*));

// Making and destroying a T: every record type has these.
template <class T>
struct Life {
  static void Destroy(void* t) { delete static_cast<T*>(t); }
  static std::shared_ptr<void> MakeShared() { return Hold(new T(), &Destroy); }
  // The old pointer is destroyed and the new one built in its place, since
  // an assignment would instantiate the move and swap members of
  // std::shared_ptr<T> for every held type as well. Only Hold can throw (and
  // it owns `t` even then), so the member is never left destroyed.
  static void* Make(void* member) {
    T* t = new T();
    std::shared_ptr<void> owner = Hold(t, &Destroy);
    auto* p = static_cast<std::shared_ptr<T>*>(member);
    p->~shared_ptr();
    ::new (static_cast<void*>(p)) std::shared_ptr<T>(std::move(owner), t);
    return t;
  }
  static constexpr RecordOps kOps = {&MakeShared};
};

// A Rec<T> member.
template <class T>
struct RecOps {
  using P = std::shared_ptr<T>;
  static const void* Get(const void* m) { return static_cast<const P*>(m)->get(); }
  static void Reset(void* m) { static_cast<P*>(m)->reset(); }
  static constexpr MemberOps kOps = {&Get,    &Reset,  &Life<T>::Make, nullptr, nullptr,
                                     nullptr, nullptr, nullptr,        nullptr};
};

// A RecList<T> member.
template <class T>
struct RecListOps {
  using L = std::optional<std::vector<std::shared_ptr<T>>>;
  static bool Present(const void* m) { return static_cast<const L*>(m)->has_value(); }
  static size_t Size(const void* m) {
    const L& l = *static_cast<const L*>(m);
    return l ? l->size() : 0;
  }
  static const void* At(const void* m, size_t i) { return (**static_cast<const L*>(m))[i].get(); }
  static void* Slot(void* m, size_t i) { return &(**static_cast<L*>(m))[i]; }
  static void Init(void* m, size_t n) { static_cast<L*>(m)->emplace(n); }
  static void Reset(void* m) { static_cast<L*>(m)->reset(); }
  static constexpr MemberOps kOps = {nullptr, nullptr, &Life<T>::Make, &Present, &Size, &At, &Slot, &Init, &Reset};
};

// What a member type says about its field.
template <class T>
struct ScalarOf {
  static constexpr Scalar value = Scalar::kNone;
};
// clang-format off
template <> struct ScalarOf<std::string> { static constexpr Scalar value = Scalar::kText; };
template <> struct ScalarOf<bool> { static constexpr Scalar value = Scalar::kBool; };
template <> struct ScalarOf<int8_t> { static constexpr Scalar value = Scalar::kInt8; };
template <> struct ScalarOf<int16_t> { static constexpr Scalar value = Scalar::kInt16; };
template <> struct ScalarOf<int32_t> { static constexpr Scalar value = Scalar::kInt32; };
template <> struct ScalarOf<int64_t> { static constexpr Scalar value = Scalar::kInt64; };
template <> struct ScalarOf<uint8_t> { static constexpr Scalar value = Scalar::kUint8; };
template <> struct ScalarOf<uint16_t> { static constexpr Scalar value = Scalar::kUint16; };
template <> struct ScalarOf<uint32_t> { static constexpr Scalar value = Scalar::kUint32; };
template <> struct ScalarOf<uint64_t> { static constexpr Scalar value = Scalar::kUint64; };
template <> struct ScalarOf<float> { static constexpr Scalar value = Scalar::kFloat32; };
template <> struct ScalarOf<double> { static constexpr Scalar value = Scalar::kFloat64; };
// clang-format on

template <class T>
struct Shape;  // no member type outside the aliases of record.h
template <class E>
struct Shape<std::optional<E>> {
  static_assert(ScalarOf<E>::value != Scalar::kNone, "not a scalar member type");
  static constexpr Kind kind = Kind::kScalar;
  static constexpr Scalar scalar = ScalarOf<E>::value;
  static constexpr const Descriptor* record() { return nullptr; }
  static constexpr const MemberOps* ops() { return nullptr; }
};
template <class E>
struct Shape<std::optional<std::vector<std::optional<E>>>> {
  static_assert(ScalarOf<E>::value != Scalar::kNone, "not a scalar list element type");
  static constexpr Kind kind = Kind::kList;
  static constexpr Scalar scalar = ScalarOf<E>::value;
  static constexpr const Descriptor* record() { return nullptr; }
  static constexpr const MemberOps* ops() { return nullptr; }
};
template <class T>
struct Shape<std::shared_ptr<T>> {
  static constexpr Kind kind = Kind::kRecord;
  static constexpr Scalar scalar = Scalar::kNone;
  static constexpr const Descriptor* record() { return &T::kDescriptor; }
  static constexpr const MemberOps* ops() { return &RecOps<T>::kOps; }
};
template <class T>
struct Shape<std::optional<std::vector<std::shared_ptr<T>>>> {
  static constexpr Kind kind = Kind::kRecordList;
  static constexpr Scalar scalar = Scalar::kNone;
  static constexpr const Descriptor* record() { return &T::kDescriptor; }
  static constexpr const MemberOps* ops() { return &RecListOps<T>::kOps; }
};
template <class T, Kind K>
struct Fixed {
  static constexpr Kind kind = K;
  static constexpr Scalar scalar = Scalar::kNone;
  static constexpr const Descriptor* record() { return nullptr; }
  static constexpr const MemberOps* ops() { return nullptr; }
};
// clang-format off
template <> struct Shape<TextMap> : Fixed<TextMap, Kind::kTextMap> {};
template <> struct Shape<AnyMap> : Fixed<AnyMap, Kind::kAnyMap> {};
template <> struct Shape<AnyMapMap> : Fixed<AnyMapMap, Kind::kAnyMapMap> {};
template <> struct Shape<Any> : Fixed<Any, Kind::kAny> {};
template <> struct Shape<Stream> : Fixed<Stream, Kind::kStream> {};
// clang-format on

// Field options of the tables.
struct Opt {
  enum What {
    kKey,
    kMasked,
    kNoJsonName,
    kRequire,
    kPattern,
    kMaxLength,
    kMinLength,
    kMaximum,
    kMinimum,
    kMaxItems,
    kMinItems
  };
  What what;
  const char* text = nullptr;
};

// Base of each table's definition scope, so that the options read unqualified.
struct OptionNames {
  static constexpr Opt Key(const char* k) { return {Opt::kKey, k}; }
  static constexpr Opt Masked() { return {Opt::kMasked}; }
  static constexpr Opt NoJsonName() { return {Opt::kNoJsonName}; }
  static constexpr Opt Require() { return {Opt::kRequire}; }
  static constexpr Opt Pattern(const char* t) { return {Opt::kPattern, t}; }
  static constexpr Opt MaxLength(const char* t) { return {Opt::kMaxLength, t}; }
  static constexpr Opt MinLength(const char* t) { return {Opt::kMinLength, t}; }
  static constexpr Opt Maximum(const char* t) { return {Opt::kMaximum, t}; }
  static constexpr Opt Minimum(const char* t) { return {Opt::kMinimum, t}; }
  static constexpr Opt MaxItems(const char* t) { return {Opt::kMaxItems, t}; }
  static constexpr Opt MinItems(const char* t) { return {Opt::kMinItems, t}; }
};

template <class M>
constexpr Field MakeField(const char* name, size_t offset, std::initializer_list<Opt> opts) {
  Field f;
  f.name = name;
  f.key = name;
  f.kind = Shape<M>::kind;
  f.scalar = Shape<M>::scalar;
  f.offset = static_cast<uint32_t>(offset);
  f.record = Shape<M>::record();
  f.ops = Shape<M>::ops();
  for (const Opt& o : opts) {
    switch (o.what) {
      case Opt::kKey:
        f.key = o.text;
        break;
      case Opt::kMasked:
        f.masked = true;
        break;
      case Opt::kNoJsonName:
        f.json_declared = false;
        break;
      case Opt::kRequire:
        f.tags.require = true;
        break;
      case Opt::kPattern:
        f.tags.pattern = o.text;
        break;
      case Opt::kMaxLength:
        f.tags.max_length = o.text;
        break;
      case Opt::kMinLength:
        f.tags.min_length = o.text;
        break;
      case Opt::kMaximum:
        f.tags.maximum = o.text;
        break;
      case Opt::kMinimum:
        f.tags.minimum = o.text;
        break;
      case Opt::kMaxItems:
        f.tags.max_items = o.text;
        break;
      case Opt::kMinItems:
        f.tags.min_items = o.text;
        break;
    }
  }
  return f;
}

}  // namespace record::detail

// offsetof on records that are not standard-layout (std::optional members) is
// what g++ supports and warns about; the records have no bases and no
// virtual members, so the offsets are sound.
// clang-format off
#define VOK_RECORD_DEFINE(Name, FIELDS)                                                        \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")      \
  struct vok_table_##Name : ::record::detail::OptionNames {                                    \
    using R = Name;                                                                            \
    static constexpr ::record::Field kFields[] = {FIELDS(VOK_RECORD_FIELD_) ::record::Field{}}; \
  };                                                                                           \
  _Pragma("GCC diagnostic pop")                                                                \
  constinit const ::record::Descriptor Name::kDescriptor = {                                   \
      #Name, vok_table_##Name::kFields, std::size(vok_table_##Name::kFields) - 1,              \
      &::record::detail::Life<Name>::kOps};

#define VOK_RECORD_FIELD_(F, T, ...) \
  ::record::detail::MakeField<R::vok_types_::F##_t>(#F, offsetof(R, F), {__VA_ARGS__}),
// clang-format on
