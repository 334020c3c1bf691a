// Records: the plain structs that every service request, answer and body is
// held in, declared once each by a table of fields, and the generic code over
// those tables (JSON out, the lenient reader of answers, the strict reader of
// user JSON, copy by wire key, field walks).
//
// A record is declared by a field list macro; each entry is
//   F(FieldName, Type, options...)
// where Type is one of the aliases below (Text, Int32, List<int32_t>,
// Rec<Other>, RecList<Other>, TextMap, AnyMap, AnyMapMap, Any, Stream) and the
// options, all optional, are Key("wireKey"), Masked(), NoJsonName() and the
// validation tags Require(), Pattern("re"), MaxLength("n"), MinLength("n"),
// Maximum("x"), Minimum("x"), MaxItems("n"), MinItems("n"). The wire key is
// the field name unless Key(...) says otherwise.
//
// clang-format off
//   // zorvel/models.h
//   #define ZORVEL_RECORDS(R) R(Label, ZORVEL_Label) R(Workspace, ZORVEL_Workspace)
//   #define ZORVEL_Label(F) F(Key, Text) F(Value, Text)
//   #define ZORVEL_Workspace(F) F(WorkspaceId, Text) F(Labels, RecList<Label>) F(ResourceGroupId, Text, Key("resourceGroupId"))
//   namespace zorvel {
//   ZORVEL_RECORDS(VOK_RECORD_FORWARD)
//   ZORVEL_RECORDS(VOK_RECORD_DECLARE)
//   }
//   // zorvel/models.cc
//   #include "platform/record/define.h"
//   namespace zorvel { ZORVEL_RECORDS(VOK_RECORD_DEFINE) }
// clang-format on
//
// Every record is forward-declared before any is defined, so declaration
// order does not matter and a record may hold a list of its own type. Member
// types are reached through per-record aliases, so a field may be named like
// a record type (`Rec<CredentialConfig> CredentialConfig`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace io {
class ReadCloser;
}

namespace record {

// ---------------------------------------------------------------------------
// Member types. Every field can be absent; absent stays distinct from empty.

using Text = std::optional<std::string>;
using Bool = std::optional<bool>;
using Int8 = std::optional<int8_t>;
using Int16 = std::optional<int16_t>;
using Int32 = std::optional<int32_t>;
using Int64 = std::optional<int64_t>;
using Uint8 = std::optional<uint8_t>;
using Uint16 = std::optional<uint16_t>;
using Uint32 = std::optional<uint32_t>;
using Uint64 = std::optional<uint64_t>;
using Float32 = std::optional<float>;
using Float64 = std::optional<double>;
// A list of scalars (E is std::string, bool, int32_t, ...); elements may be absent.
template <class E>
using List = std::optional<std::vector<std::optional<E>>>;
// A nested record, shared like the pointer it is; a list of them (null
// elements are absent ones).
template <class T>
using Rec = std::shared_ptr<T>;
template <class T>
using RecList = std::optional<std::vector<std::shared_ptr<T>>>;
// Maps, keys in byte order. An absent text value is written as null.
using TextMap = std::optional<std::map<std::string, std::optional<std::string>>>;
// Values of any JSON; a null value is kept and written as null.
using AnyMap = std::optional<std::map<std::string, json::Value>>;
using AnyMapMap = std::optional<std::map<std::string, std::optional<std::map<std::string, json::Value>>>>;
// Any JSON value; null is absent.
using Any = json::Value;
// A byte stream (request or answer body). JSON leaves it out.
using Stream = std::shared_ptr<io::ReadCloser>;

// ---------------------------------------------------------------------------
// Descriptors: constant data, one table per record type.

// The shape of a field.
enum class Kind : uint8_t {
  kScalar,      // optional scalar; `scalar` tells which
  kList,        // List<E>; `scalar` is the element's
  kRecord,      // Rec<T>; `record` describes T
  kRecordList,  // RecList<T>
  kTextMap,
  kAnyMap,
  kAnyMapMap,
  kAny,
  kStream,
};

// The scalar kinds. Int and Uint are the native 64-bit kinds; the decoders
// know them (their messages differ) but no record member type maps to them.
enum class Scalar : uint8_t {
  kNone,
  kText,
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
};

// "text", "bool", "int", "int8", ..., "uint64", "float32", "float64".
std::string_view ScalarName(Scalar s);

// Calls fn(std::type_identity<T>{}) with the plain storage type of a scalar
// kind; None (no scalar) is called with double, so a caller that must tell it
// apart tests for it first.
template <class Fn>
decltype(auto) WithScalarType(Scalar s, Fn&& fn) {
  switch (s) {
    case Scalar::kText:
      return fn(std::type_identity<std::string>{});
    case Scalar::kBool:
      return fn(std::type_identity<bool>{});
    case Scalar::kInt8:
      return fn(std::type_identity<int8_t>{});
    case Scalar::kInt16:
      return fn(std::type_identity<int16_t>{});
    case Scalar::kInt32:
      return fn(std::type_identity<int32_t>{});
    case Scalar::kInt:
    case Scalar::kInt64:
      return fn(std::type_identity<int64_t>{});
    case Scalar::kUint8:
      return fn(std::type_identity<uint8_t>{});
    case Scalar::kUint16:
      return fn(std::type_identity<uint16_t>{});
    case Scalar::kUint32:
      return fn(std::type_identity<uint32_t>{});
    case Scalar::kUint:
    case Scalar::kUint64:
      return fn(std::type_identity<uint64_t>{});
    case Scalar::kFloat32:
      return fn(std::type_identity<float>{});
    case Scalar::kFloat64:
    case Scalar::kNone:
      break;
  }
  return fn(std::type_identity<double>{});
}

// Validation tags, kept as the texts they were declared with (a tag that does
// not parse is the validator's error to report). nullptr = not declared.
struct Tags {
  bool require = false;
  const char* pattern = nullptr;
  const char* max_length = nullptr;
  const char* min_length = nullptr;
  const char* maximum = nullptr;
  const char* minimum = nullptr;
  const char* max_items = nullptr;
  const char* min_items = nullptr;
};

struct Descriptor;
struct MemberOps;

struct Field {
  const char* name = nullptr;  // the field's own name ("RequestId")
  const char* key = nullptr;   // wire key: JSON, query and answer key
  Kind kind = Kind::kScalar;
  Scalar scalar = Scalar::kNone;
  bool masked = false;                 // shown as "***" by String when set
  bool json_declared = true;           // false: the key is the field name by default, not declared
  uint32_t offset = 0;                 // of the member inside the record
  const Descriptor* record = nullptr;  // Record and RecordList fields
  const MemberOps* ops = nullptr;      // Record and RecordList fields
  Tags tags;

  // The declared JSON name: the wire key, or "" when none was declared.
  std::string_view JsonName() const { return json_declared ? std::string_view(key) : std::string_view(); }
};

// Type-erased operations on one nested-record member of type Rec<T> or
// RecList<T>. They are made where a record with such a member is defined
// (define.h), for that shape of T only: every std::shared_ptr and std::vector
// operation instantiated for a record type costs its table's .cc file, and
// most record types are never held in a list, many never held at all.
struct MemberOps {
  // Rec<T> member (std::shared_ptr<T>); null for a RecList<T>.
  const void* (*get)(const void* member);  // the held T, or nullptr
  void (*reset)(void* member);
  // Rec<T> member, and each element of a RecList<T>.
  void* (*make)(void* member);  // stores a new empty T; returns it
  // RecList<T> member; null for a Rec<T>.
  bool (*list_present)(const void* member);
  size_t (*list_size)(const void* member);               // 0 when absent
  const void* (*list_at)(const void* member, size_t i);  // T, or nullptr for an absent element
  void* (*list_slot)(void* member, size_t i);            // the i-th element's std::shared_ptr<T>
  void (*list_init)(void* member, size_t n);             // present, n absent elements
  void (*list_reset)(void* member);
};

// What every record type T has, held or not.
struct RecordOps {
  // A new empty T, owned.
  std::shared_ptr<void> (*make_shared)();
};

struct Descriptor {
  const char* name = nullptr;
  const Field* fields = nullptr;
  size_t count = 0;
  const RecordOps* ops = nullptr;

  const Field* begin() const { return fields; }
  const Field* end() const { return fields + count; }
  size_t size() const { return count; }
  const Field& operator[](size_t i) const { return fields[i]; }
};

// The field with exactly this wire key, or nullptr.
const Field* FindField(const Descriptor& d, std::string_view key);

// ---------------------------------------------------------------------------
// Field access by descriptor.

inline const void* MemberPtr(const void* rec, const Field& f) { return static_cast<const char*>(rec) + f.offset; }
inline void* MemberPtr(void* rec, const Field& f) { return static_cast<char*>(rec) + f.offset; }
// The member as its own type; the caller knows the type from f.kind/f.scalar.
template <class T>
const T& Member(const void* rec, const Field& f) {
  return *static_cast<const T*>(MemberPtr(rec, f));
}
template <class T>
T& Member(void* rec, const Field& f) {
  return *static_cast<T*>(MemberPtr(rec, f));
}

// Whether the field is present: a set scalar, a given list or map (even
// empty), a set nested record, a non-null Any, a set stream.
bool IsSet(const void* rec, const Field& f);
// Whether no field of the record is set: what an answer whose body is empty
// (or {}) reads as.
bool NoneSet(const void* rec, const Descriptor& d);
// A Record field's record, or nullptr.
const void* NestedRecord(const void* rec, const Field& f);
// List and RecordList fields: the number of elements (0 when absent), and a
// RecordList element (nullptr when absent).
size_t ListSize(const void* rec, const Field& f);
const void* RecordListAt(const void* rec, const Field& f, size_t i);

// The field's value as JSON, unmasked, written even when empty (a given empty
// list is [], a set empty record {}); absent fields and streams give null.
// Nested records inside follow the record leave-out rules below.
json::Value FieldJson(const void* rec, const Field& f);

// ---------------------------------------------------------------------------
// JSON out.

struct WriteOptions {
  // Set masked fields show as "***" (String only; wire bodies keep them).
  bool mask = false;
  // Top-level lists and maps that were given empty are written ([] and {})
  // instead of left out; nested records still leave theirs out.
  bool keep_empty_top = false;
};

// The record as a JSON object under its wire keys in declared order. Absent
// fields, streams and lists or maps without entries are left out; a set
// nested record with nothing set is {}; absent list elements and absent map
// values are null. Objects inside Any values have their keys sorted, as every
// map's are. float32 values keep their own precision.
json::Value ToJson(const void* rec, const Descriptor& d, const WriteOptions& options = {});

// String and GoString: ToJson masked, indented by three spaces, with <, >
// and & escaped; "" when a value has no JSON form (NaN, infinities).
std::string String(const void* rec, const Descriptor& d);

// ---------------------------------------------------------------------------
// JSON in.

// Answers: keys match wire keys exactly, other keys are ignored, null leaves
// a field absent, scalars go through the lenient decoders (DecodeLenient).
// Members are taken in the order of the JSON object, and the first value that
// does not fit ends the read: what was filled before it stays (a list of
// records is sized first, so its elements after the misfit are absent). Errors read
// "<operation>: <message> (at $.Path[2].Key)". A null `value` fills nothing.
base::Error ReadAnswer(const json::Value& value, void* rec, const Descriptor& d);
// ReadAnswer of a value the caller gives up: it is let go as it is read
// (each element of a list of records once read), and left null.
base::Error TakeAnswer(json::Value&& value, void* rec, const Descriptor& d);
// The same from JSON text (a parse error is returned; "" is an end-of-input error).
base::Error ReadAnswerText(std::string_view text, void* rec, const Descriptor& d);

// User JSON: a key matches the wire key written exactly like it, else one
// equal under simple case folding (an exact key wins whatever the order;
// among case variants the later wins). Keys matching no field are dropped at
// every depth and, when `unknown` is given, their paths ("$.Spec.Foo") are
// appended to it. null leaves a field (or list element) absent. A JSON type
// that does not fit fails the read: text vs number vs bool, a fraction or an
// exponent for an integer, an integer beyond the field's width, a float
// beyond float32/float64.
base::Error ReadUser(const json::Value& value, void* rec, const Descriptor& d,
                     std::vector<std::string>* unknown = nullptr);

// Copy by wire key: `src` written as JSON (every present field, top-level
// lists and maps even when empty, streams skipped) and read into `dst` as
// user JSON is, except that a value that does not fit leaves its field absent
// and the rest are still filled. Reports nothing.
void CopyByKey(const void* src, const Descriptor& src_d, void* dst, const Descriptor& dst_d);

// ---------------------------------------------------------------------------
// Field walks.

// The wire keys of the record, in declared order (streams included).
std::vector<std::string> KnownKeys(const Descriptor& d);
// Drops, at every depth, members of `value` (an object) that no field of the
// record knows by exact wire key; nested records and lists of records are
// pruned by their own descriptors; Any and map values are left alone.
void Prune(json::Value& value, const Descriptor& d);

// ---------------------------------------------------------------------------
// The lenient scalar decoders of answers, one per scalar kind. `target`
// points at the kind's plain storage: std::string, bool, int64_t (Int),
// int8_t ... int64_t, uint64_t (Uint), uint8_t ... uint64_t, float, double.
// null stores the zero value (callers that hold optionals test null first).
// On error nothing is stored, and the error reads "<operation>: <message>"
// (for example "fuzzy decode uint8: exceed range") or, for a text that is no
// number, the number reader's own complaint.
base::Error DecodeLenient(const json::Value& value, Scalar kind, void* target);

// ---------------------------------------------------------------------------
// Typed front ends.

template <class T>
json::Value ToJson(const T& rec, const WriteOptions& options = {}) {
  return ToJson(&rec, T::kDescriptor, options);
}
template <class T>
base::Error ReadAnswer(const json::Value& value, T& rec) {
  return ReadAnswer(value, &rec, T::kDescriptor);
}
template <class T>
base::Error ReadUser(const json::Value& value, T& rec, std::vector<std::string>* unknown = nullptr) {
  return ReadUser(value, &rec, T::kDescriptor, unknown);
}
template <class T>
bool NoneSet(const T& rec) {
  return NoneSet(&rec, T::kDescriptor);
}
template <class S, class D>
void CopyByKey(const S& src, D& dst) {
  CopyByKey(&src, S::kDescriptor, &dst, D::kDescriptor);
}

// The type a setter takes: the held value for optionals, else the member type.
namespace detail {
template <class T>
struct SetArg {
  using type = T;
};
template <class T>
struct SetArg<std::optional<T>> {
  using type = T;
};
}  // namespace detail
template <class T>
using SetArg = typename detail::SetArg<T>::type;

}  // namespace record

// ---------------------------------------------------------------------------
// Declaring records (see the top of this file). VOK_RECORD_DEFINE is in
// platform/record/define.h, for the one .cc file of each table.

#define VOK_RECORD_FORWARD(Name, FIELDS) struct Name;

// clang-format off
#define VOK_RECORD_DECLARE(Name, FIELDS)                                               \
  struct vok_fields_##Name {                                                           \
    FIELDS(VOK_RECORD_ALIAS_)                                                          \
  };                                                                                   \
  struct Name {                                                                        \
    using vok_types_ = vok_fields_##Name;                                              \
    using vok_self_ = Name;                                                            \
    FIELDS(VOK_RECORD_MEMBER_)                                                         \
    FIELDS(VOK_RECORD_ACCESSORS_)                                                      \
    static const ::record::Descriptor kDescriptor;                                     \
    std::string String() const { return ::record::String(this, kDescriptor); }         \
    std::string GoString() const { return ::record::String(this, kDescriptor); }       \
  };

#define VOK_RECORD_ALIAS_(F, T, ...) using F##_t = ::record::T;
#define VOK_RECORD_MEMBER_(F, T, ...) vok_types_::F##_t F;
// The setters are templates only so that their bodies compile where they
// are called, not in every file that includes a table.
#define VOK_RECORD_ACCESSORS_(F, T, ...)                                       \
  const vok_types_::F##_t& Get##F() const { return F; }                        \
  template <int = 0>                                                           \
  vok_self_& Set##F(::record::SetArg<vok_types_::F##_t> v) {                   \
    F = std::move(v);                                                          \
    return *this;                                                              \
  }
// clang-format on
