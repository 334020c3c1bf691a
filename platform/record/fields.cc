// Descriptor look-ups and type-erased access to members.
#include <algorithm>
#include <cstring>

#include "platform/record/define.h"
#include "platform/record/internal.h"
#include "platform/text/text.h"

namespace record {

std::string_view ScalarName(Scalar s) {
  switch (s) {
    case Scalar::kNone:
      return "none";
    case Scalar::kText:
      return "text";
    case Scalar::kBool:
      return "bool";
    case Scalar::kInt:
      return "int";
    case Scalar::kInt8:
      return "int8";
    case Scalar::kInt16:
      return "int16";
    case Scalar::kInt32:
      return "int32";
    case Scalar::kInt64:
      return "int64";
    case Scalar::kUint:
      return "uint";
    case Scalar::kUint8:
      return "uint8";
    case Scalar::kUint16:
      return "uint16";
    case Scalar::kUint32:
      return "uint32";
    case Scalar::kUint64:
      return "uint64";
    case Scalar::kFloat32:
      return "float32";
    case Scalar::kFloat64:
      return "float64";
  }
  return "none";
}

// Compares the JSON key, exact to the letter case, and not the member's name; the two can differ
// where a table gives Key. Null means that the record has no such field.
const Field* FindField(const Descriptor& d, std::string_view key) {
  for (const Field& f : d) {
    if (key == f.key) return &f;
  }
  return nullptr;
}

// Set means present, not non-empty: a scalar holding 0 and a list of no items both count.
bool IsSet(const void* rec, const Field& f) {
  const void* m = MemberPtr(rec, f);
  switch (f.kind) {
    case Kind::kScalar:
      return internal::WithScalarType(f.scalar, [&](auto t) {
        using T = typename decltype(t)::type;
        return static_cast<const std::optional<T>*>(m)->has_value();
      });
    case Kind::kList:
      return internal::WithScalarType(f.scalar, [&](auto t) {
        using T = typename decltype(t)::type;
        return static_cast<const List<T>*>(m)->has_value();
      });
    case Kind::kRecord:
      // `get` is null in a record list's operations and the list_ ones are null in a record's, so
      // `kind` has to be tested before such a call.
      return f.ops->get(m) != nullptr;
    case Kind::kRecordList:
      return f.ops->list_present(m);
    case Kind::kTextMap:
      return static_cast<const TextMap*>(m)->has_value();
    case Kind::kAnyMap:
      return static_cast<const AnyMap*>(m)->has_value();
    case Kind::kAnyMapMap:
      return static_cast<const AnyMapMap*>(m)->has_value();
    case Kind::kAny:
      return !static_cast<const Any*>(m)->is_null();
    case Kind::kStream:
      return static_cast<const Stream*>(m)->get() != nullptr;
  }
  return false;
}

// Does not look inside members: a nested record that is present counts as set even if none of its
// own fields is. A record type without fields gives true.
bool NoneSet(const void* rec, const Descriptor& d) {
  for (const Field& f : d) {
    if (IsSet(rec, f)) return false;
  }
  return true;
}

// Null both for a field of another kind and for a record that is not set. The pointer is borrowed;
// the member keeps its ownership.
const void* NestedRecord(const void* rec, const Field& f) {
  if (f.kind != Kind::kRecord) return nullptr;
  return f.ops->get(MemberPtr(rec, f));
}

size_t ListSize(const void* rec, const Field& f) {
  const void* m = MemberPtr(rec, f);
  if (f.kind == Kind::kRecordList) return f.ops->list_size(m);
  if (f.kind != Kind::kList) return 0;
  return internal::WithScalarType(f.scalar, [&](auto t) -> size_t {
    using T = typename decltype(t)::type;
    const auto& l = *static_cast<const List<T>*>(m);
    return l ? l->size() : 0;
  });
}

const void* RecordListAt(const void* rec, const Field& f, size_t i) {
  if (f.kind != Kind::kRecordList) return nullptr;
  const void* m = MemberPtr(rec, f);
  // list_at reads through the optional and indexes without a check. An absent list has size 0, so
  // this one test covers both that and an index past the end.
  if (i >= f.ops->list_size(m)) return nullptr;
  // May still be null, as a list slot can hold an empty pointer.
  return f.ops->list_at(m, i);
}

std::vector<std::string> KnownKeys(const Descriptor& d) {
  std::vector<std::string> keys;
  keys.reserve(d.size());
  for (const Field& f : d) keys.emplace_back(f.key);
  return keys;
}

void Prune(json::Value& value, const Descriptor& d) {
  if (!value.is_object()) return;
  auto& members = value.members();
  // Unknown members go first, so that FindField cannot return null in the loop below, which uses
  // `f` unchecked.
  members.erase(std::remove_if(members.begin(), members.end(),
                               [&](const json::Member& m) { return FindField(d, m.key) == nullptr; }),
                members.end());
  for (json::Member& m : members) {
    const Field* f = FindField(d, m.key);
    if (f->kind == Kind::kRecord) {
      // A value that is not an object comes back from here unchanged. Other kinds, such as maps,
      // are not entered, so the keys inside them all stay.
      Prune(m.value, *f->record);
    } else if (f->kind == Kind::kRecordList && m.value.is_array()) {
      for (json::Value& item : m.value.items()) Prune(item, *f->record);
    }
  }
}

namespace internal {

std::string_view Found(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return "a bool";
    case json::Type::Number:
      return "a number";
    case json::Type::String:
      return "a string";
    case json::Type::Array:
      return "an array";
    case json::Type::Object:
      return "an object";
  }
  return "a value";
}

// Plain keys are joined with a point and others quoted in brackets: name becomes .name, while a-b,
// 2x and the empty key take the bracket form.
void AppendKey(std::string& path, std::string_view key) {
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) {
      plain = false;
      break;
    }
  }
  if (plain) {
    path += '.';
    path += key;
  } else {
    path += '[';
    path += text::Quote(key);
    path += ']';
  }
}

void AppendIndex(std::string& path, size_t i) {
  path += '[';
  path += std::to_string(i);
  path += ']';
}

base::Error At(std::string message, const std::string& path) {
  message += " (at ";
  message += path;
  message += ')';
  return base::New(std::move(message));
}

base::Error At(const base::Error& err, const std::string& path) {
  return base::WrapMsg(err, base::Msg(err) + " (at " + path + ")");
}

// `record` is followed only for the two record kinds, since define.h leaves it null for the
// others.
std::string TypeName(const Field& f) {
  switch (f.kind) {
    case Kind::kScalar:
      return std::string(ScalarName(f.scalar));
    case Kind::kList:
      return "list of " + std::string(ScalarName(f.scalar));
    case Kind::kRecord:
      return std::string("record ") + f.record->name;
    case Kind::kRecordList:
      return std::string("list of record ") + f.record->name;
    case Kind::kTextMap:
      return "map of text";
    case Kind::kAnyMap:
      return "map of any";
    case Kind::kAnyMapMap:
      return "map of maps";
    case Kind::kAny:
      return "any";
    case Kind::kStream:
      return "stream";
  }
  return "value";
}

}  // namespace internal
}  // namespace record

namespace record::detail {

// The deleter is needed because a void pointer cannot be deleted by itself. If the control block
// cannot be allocated, std::shared_ptr calls `destroy` on the object before it throws, which
// Life::Make relies on.
std::shared_ptr<void> Hold(void* object, void (*destroy)(void*)) { return std::shared_ptr<void>(object, destroy); }

}  // namespace record::detail
