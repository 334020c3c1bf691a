// Records as JSON: String, GoString, and the value every other writer starts from.
#include <algorithm>

#include "platform/json/json.h"
#include "platform/record/internal.h"

namespace record {
namespace internal {

// T comes from `s` alone and `opt` is cast to it unchecked, so `s` must be the kind the member was
// declared with; kNone reads the member as an optional double.
json::Value ScalarJson(const void* opt, Scalar s) {
  return WithScalarType(s, [&](auto t) -> json::Value {
    using T = typename decltype(t)::type;
    const auto& o = *static_cast<const std::optional<T>*>(opt);
    if (!o) return json::Value();
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
      return json::Value(*o);
    } else if constexpr (std::is_same_v<T, float>) {
      // Kept apart from double: 0.1f widened to double would print as 0.10000000149011612.
      return json::Value::Float32(*o);
    } else if constexpr (std::is_same_v<T, double>) {
      return json::Value(*o);
    } else if constexpr (std::is_signed_v<T>) {
      return json::Value(static_cast<long long>(*o));
    } else {
      // Unsigned kinds need their own branch: the uint64 value 18446744073709551615 cast to long
      // long would become -1.
      return json::Value(static_cast<unsigned long long>(*o));
    }
  });
}

// Rebuilds arrays and objects from the leaves up and leaves `v` untouched. Array elements keep
// their order, and only object members move.
json::Value Sorted(const json::Value& v) {
  if (v.is_array()) {
    std::vector<json::Value> items;
    items.reserve(v.items().size());
    for (const json::Value& item : v.items()) items.push_back(Sorted(item));
    return json::Value::MakeArray(std::move(items));
  }
  if (v.is_object()) {
    std::vector<json::Member> members;
    members.reserve(v.members().size());
    for (const json::Member& m : v.members()) members.push_back({m.key, Sorted(m.value)});
    // Stable, so members with equal keys stay in their given order: b:1, a:2, b:3 becomes a:2,
    // b:1, b:3. Keys compare by byte, which puts "B" before "a".
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    return json::Value::MakeObject(std::move(members));
  }
  return v;
}

}  // namespace internal

namespace {

using internal::ScalarJson;
using internal::Sorted;

// Declared ahead because it and fieldValue call each other, once per level of nesting. `top` is
// true only for the record ToJson was given.
json::Value recordJson(const void* rec, const Descriptor& d, const WriteOptions& options, bool top);

// One field's value, or null when it is to be left out. `keep_empty` writes
// given-but-empty lists and maps.
json::Value fieldValue(const void* rec, const Field& f, const WriteOptions& options, bool keep_empty) {
  const void* m = MemberPtr(rec, f);
  // Tested before the kind, so a masked list, map or record is replaced whole and its size or keys
  // don't show. An unset one falls through and stays null.
  if (options.mask && f.masked && IsSet(rec, f)) return json::Value("***");
  switch (f.kind) {
    case Kind::kScalar:
      return ScalarJson(m, f.scalar);
    case Kind::kList:
      return internal::WithScalarType(f.scalar, [&](auto t) -> json::Value {
        using T = typename decltype(t)::type;
        const auto& l = *static_cast<const List<T>*>(m);
        if (!l || (l->empty() && !keep_empty)) return json::Value();
        std::vector<json::Value> items;
        items.reserve(l->size());
        // Each element is itself a std::optional<T>, the shape ScalarJson expects. Absent ones
        // become null rather than being skipped, so positions hold: 1, absent, 3 gives [1,null,3].
        for (const auto& e : *l) items.push_back(ScalarJson(&e, f.scalar));
        return json::Value::MakeArray(std::move(items));
      });
    case Kind::kRecord: {
      const void* nested = f.ops->get(m);
      if (!nested) return json::Value();
      // Passing false ends keep_empty_top at the first level, while `options` still carries the
      // mask down to every depth. The result is an object even when nothing is set, so recordJson
      // writes it as {}.
      return recordJson(nested, *f.record, options, false);
    }
    case Kind::kRecordList: {
      const MemberOps& ops = *f.ops;
      if (!ops.list_present(m)) return json::Value();
      size_t n = ops.list_size(m);
      if (n == 0 && !keep_empty) return json::Value();
      std::vector<json::Value> items;
      items.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        const void* e = ops.list_at(m, i);
        items.push_back(e ? recordJson(e, *f.record, options, false) : json::Value());
      }
      return json::Value::MakeArray(std::move(items));
    }
    case Kind::kTextMap: {
      const auto& map = *static_cast<const TextMap*>(m);
      if (!map || (map->empty() && !keep_empty)) return json::Value();
      std::vector<json::Member> members;
      members.reserve(map->size());
      for (const auto& [k, v] : *map) members.push_back({k, v ? json::Value(*v) : json::Value()});
      return json::Value::MakeObject(std::move(members));
    }
    case Kind::kAnyMap: {
      const auto& map = *static_cast<const AnyMap*>(m);
      if (!map || (map->empty() && !keep_empty)) return json::Value();
      std::vector<json::Member> members;
      members.reserve(map->size());
      // The std::map already yields its own keys in order; only objects inside the values still
      // need sorting.
      for (const auto& [k, v] : *map) members.push_back({k, Sorted(v)});
      return json::Value::MakeObject(std::move(members));
    }
    case Kind::kAnyMapMap: {
      const auto& map = *static_cast<const AnyMapMap*>(m);
      if (!map || (map->empty() && !keep_empty)) return json::Value();
      std::vector<json::Member> members;
      members.reserve(map->size());
      for (const auto& [k, inner] : *map) {
        if (!inner) {
          members.push_back({k, json::Value()});
          continue;
        }
        // `keep_empty` governs the outer map only: an inner map that was given empty is written as
        // {} either way, distinct from the null of an absent one.
        std::vector<json::Member> in;
        in.reserve(inner->size());
        for (const auto& [ik, iv] : *inner) in.push_back({ik, Sorted(iv)});
        members.push_back({k, json::Value::MakeObject(std::move(in))});
      }
      return json::Value::MakeObject(std::move(members));
    }
    case Kind::kAny: {
      const auto& v = *static_cast<const Any*>(m);
      return v.is_null() ? json::Value() : Sorted(v);
    }
    case Kind::kStream:
      return json::Value();
  }
  return json::Value();
}

json::Value recordJson(const void* rec, const Descriptor& d, const WriteOptions& options, bool top) {
  std::vector<json::Member> members;
  for (const Field& f : d) {
    // Only the record's own members decide whether a field is written: an
    // absent Any and an Any holding null are one and the same.
    if (f.kind == Kind::kStream || !IsSet(rec, f)) continue;
    // With keep_empty_top, a top-level list given empty comes back as [] and is written; without
    // it, or in a nested record, it comes back null and is dropped below.
    json::Value v = fieldValue(rec, f, options, top && options.keep_empty_top);
    if (v.is_null()) continue;  // an empty list or map left out
    members.push_back({f.key, std::move(v)});
  }
  return json::Value::MakeObject(std::move(members));
}

}  // namespace

json::Value FieldJson(const void* rec, const Field& f) {
  if (!IsSet(rec, f)) return json::Value();
  // The default options leave the mask off, and `true` keeps this field's own empty list or map.
  return fieldValue(rec, f, WriteOptions{}, true);
}

json::Value ToJson(const void* rec, const Descriptor& d, const WriteOptions& options) {
  return recordJson(rec, d, options, true);
}

std::string String(const void* rec, const Descriptor& d) {
  WriteOptions options;
  options.mask = true;
  json::Value v = ToJson(rec, d, options);
  // One NaN at any depth blanks the whole text. Masking has already run, so a NaN in a masked
  // field is "***" by now and does no harm.
  if (!json::Encodable(v)) return "";
  json::WriteOptions w;
  w.indent = 3;
  w.escape_html = true;
  return json::Write(v, w);
}

}  // namespace record
