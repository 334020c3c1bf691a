// Reading JSON into records: answers (lenient scalars, exact keys), user JSON
// (strict scalars, keys matched exactly or by case folding), and the copy by
// wire key, which reads like user JSON but leaves misfits out.
#include <algorithm>
#include <utility>

#include "platform/json/json.h"
#include "platform/record/internal.h"
#include "platform/text/text.h"

namespace record {
namespace {

using internal::At;
using internal::Found;
using internal::WithScalarType;

enum class Mode { Answer, User, Copy };

void resetField(void* rec, const Field& f) {
  void* m = MemberPtr(rec, f);
  switch (f.kind) {
    case Kind::kScalar:
      WithScalarType(f.scalar, [&](auto t) {
        using T = typename decltype(t)::type;
        static_cast<std::optional<T>*>(m)->reset();
      });
      break;
    case Kind::kList:
      WithScalarType(f.scalar, [&](auto t) {
        using T = typename decltype(t)::type;
        static_cast<List<T>*>(m)->reset();
      });
      break;
    case Kind::kRecord:
      f.ops->reset(m);
      break;
    case Kind::kRecordList:
      f.ops->list_reset(m);
      break;
    case Kind::kTextMap:
      static_cast<TextMap*>(m)->reset();
      break;
    case Kind::kAnyMap:
      static_cast<AnyMap*>(m)->reset();
      break;
    case Kind::kAnyMapMap:
      static_cast<AnyMapMap*>(m)->reset();
      break;
    case Kind::kAny:
      *static_cast<Any*>(m) = json::Value();
      break;
    case Kind::kStream:
      break;
  }
}

class Reader {
 public:
  Reader(Mode mode, std::vector<std::string>* unknown) : mode_(mode), unknown_(unknown) {}
  // Each element of a list of records is let go once it is read, so that
  // the source and the records are never both held whole. The caller owns
  // the source and reads nothing of it after.
  void ConsumeLists() { consume_ = true; }

  base::Error Record(const json::Value& v, void* rec, const Descriptor& d) {
    if (v.is_null()) return nullptr;
    if (!v.is_object()) return Mismatch(v, std::string("record ") + d.name);
    const auto& members = v.members();
    if (mode_ == Mode::Answer) {
      for (const json::Member& m : members) {
        const Field* f = FindField(d, m.key);
        if (!f) continue;
        RETURN_IF_ERROR(Member(m, rec, *f));
      }
      return nullptr;
    }
    // Which member fills each field: the last exact key, else the last case
    // variant. Members are then read in the order they stand.
    std::vector<std::pair<size_t, const Field*>> chosen;  // member index, field
    std::vector<int> exact(d.size(), 0);
    std::vector<long> pick(d.size(), -1);
    for (size_t i = 0; i < members.size(); ++i) {
      const std::string& key = members[i].key;
      if (const Field* f = FindField(d, key)) {
        size_t fi = static_cast<size_t>(f - d.begin());
        exact[fi] = 1;
        pick[fi] = static_cast<long>(i);
        continue;
      }
      const Field* folded = nullptr;
      for (const Field& f : d) {
        if (text::EqualFoldUnicode(key, f.key)) {
          folded = &f;
          break;
        }
      }
      if (!folded) {
        if (unknown_) {
          std::string p = Path();
          internal::AppendKey(p, key);
          unknown_->push_back(std::move(p));
        }
        continue;
      }
      size_t fi = static_cast<size_t>(folded - d.begin());
      if (!exact[fi]) pick[fi] = static_cast<long>(i);
    }
    for (size_t fi = 0; fi < d.size(); ++fi) {
      if (pick[fi] >= 0) chosen.emplace_back(static_cast<size_t>(pick[fi]), &d[fi]);
    }
    std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [i, f] : chosen) RETURN_IF_ERROR(Member(members[i], rec, *f));
    return nullptr;
  }

 private:
  // The path one key or index further down, for the life of one step.
  class Below {
   public:
    Below(std::string& path, std::string_view key) : path_(path), mark_(path.size()) { internal::AppendKey(path, key); }
    Below(std::string& path, size_t index) : path_(path), mark_(path.size()) { internal::AppendIndex(path, index); }
    Below(const Below&) = delete;
    Below& operator=(const Below&) = delete;
    ~Below() { path_.resize(mark_); }

   private:
    std::string& path_;
    size_t mark_;
  };

  base::Error Member(const json::Member& m, void* rec, const Field& f) {
    Below at(path_, f.key);
    base::Error err = FieldValue(m.value, rec, f);
    if (err && mode_ == Mode::Copy) {
      resetField(rec, f);
      return nullptr;
    }
    return err;
  }

  base::Error Mismatch(const json::Value& v, const std::string& what) {
    return At("cannot read " + std::string(Found(v)) + " into " + what, Path());
  }

  std::string Path() const { return path_.empty() ? "$" : "$" + path_; }

  base::Error Scalar(const json::Value& v, record::Scalar kind, void* target) {
    base::Error err = mode_ == Mode::Answer ? DecodeLenient(v, kind, target) : internal::DecodeStrict(v, kind, target);
    return err ? At(err, Path()) : nullptr;
  }

  // A scalar inside a list or map, `step` (an index or key) below the field.
  template <class Step>
  base::Error ScalarBelow(const json::Value& v, record::Scalar kind, void* target, Step step) {
    Below at(path_, step);
    return Scalar(v, kind, target);
  }

  // Streams are never read; Any takes whatever stands, null included; for
  // every other kind null leaves the field absent.
  base::Error FieldValue(const json::Value& v, void* rec, const Field& f) {
    void* m = MemberPtr(rec, f);
    if (f.kind == Kind::kStream) return nullptr;
    if (f.kind == Kind::kAny) {
      *static_cast<Any*>(m) = v;
      return nullptr;
    }
    if (v.is_null()) {
      resetField(rec, f);
      return nullptr;
    }
    switch (f.kind) {
      case Kind::kScalar:
        return ScalarField(v, f, m);
      case Kind::kList:
        return ListField(v, f, m);
      case Kind::kRecord:
        return RecordField(v, f, m);
      case Kind::kRecordList:
        return RecordListField(v, f, m);
      case Kind::kTextMap:
        return TextMapField(v, f, m);
      case Kind::kAnyMap:
        return AnyMapField(v, f, m);
      case Kind::kAnyMapMap:
        return AnyMapMapField(v, f, m);
      case Kind::kAny:
      case Kind::kStream:
        break;
    }
    return nullptr;
  }

  base::Error ScalarField(const json::Value& v, const Field& f, void* m) {
    return WithScalarType(f.scalar, [&](auto t) -> base::Error {
      using T = typename decltype(t)::type;
      T value{};
      RETURN_IF_ERROR(Scalar(v, f.scalar, &value));
      *static_cast<std::optional<T>*>(m) = std::move(value);
      return nullptr;
    });
  }

  // A misfit element fails the read, except in a copy, where it is absent.
  base::Error ListField(const json::Value& v, const Field& f, void* m) {
    if (!v.is_array()) return Mismatch(v, internal::TypeName(f));
    return WithScalarType(f.scalar, [&](auto t) -> base::Error {
      using T = typename decltype(t)::type;
      const auto& items = v.items();
      auto& list = static_cast<List<T>*>(m)->emplace();
      list.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].is_null()) {
          list.emplace_back();
          continue;
        }
        T value{};
        base::Error err = ScalarBelow(items[i], f.scalar, &value, i);
        if (!err) {
          list.emplace_back(std::move(value));
        } else if (mode_ == Mode::Copy) {
          list.emplace_back();
        } else {
          return err;
        }
      }
      return nullptr;
    });
  }

  base::Error RecordField(const json::Value& v, const Field& f, void* m) {
    if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
    return Record(v, f.ops->make(m), *f.record);
  }

  // Sized at once: elements after a misfit stay absent. A copy skips an
  // element that is no object.
  base::Error RecordListField(const json::Value& v, const Field& f, void* m) {
    if (!v.is_array()) return Mismatch(v, internal::TypeName(f));
    const MemberOps& ops = *f.ops;
    const auto& items = v.items();
    ops.list_init(m, items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const json::Value& item = items[i];
      if (item.is_null()) continue;
      Below at(path_, i);
      if (item.is_object()) {
        RETURN_IF_ERROR(Record(item, ops.make(ops.list_slot(m, i)), *f.record));
        if (consume_) const_cast<json::Value&>(item) = json::Value();
      } else if (mode_ != Mode::Copy) {
        return Mismatch(item, std::string("record ") + f.record->name);
      }
    }
    return nullptr;
  }

  // Null values are kept as absent ones; a misfit value fails the read,
  // except in a copy, where it is absent.
  base::Error TextMapField(const json::Value& v, const Field& f, void* m) {
    if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
    auto& map = static_cast<TextMap*>(m)->emplace();
    for (const json::Member& e : v.members()) {
      if (e.value.is_null()) {
        map[e.key] = std::nullopt;
        continue;
      }
      std::string text;
      base::Error err = ScalarBelow(e.value, record::Scalar::kText, &text, std::string_view(e.key));
      if (!err) {
        map[e.key] = std::move(text);
      } else if (mode_ == Mode::Copy) {
        map[e.key] = std::nullopt;
      } else {
        return err;
      }
    }
    return nullptr;
  }

  base::Error AnyMapField(const json::Value& v, const Field& f, void* m) {
    if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
    auto& map = static_cast<AnyMap*>(m)->emplace();
    for (const json::Member& e : v.members()) map[e.key] = e.value;
    return nullptr;
  }

  // Inner maps hold values of any JSON; a null or (in a copy) misfit inner
  // map is kept as an absent one.
  base::Error AnyMapMapField(const json::Value& v, const Field& f, void* m) {
    if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
    auto& map = static_cast<AnyMapMap*>(m)->emplace();
    for (const json::Member& e : v.members()) {
      bool object = e.value.is_object();
      if (e.value.is_null() || (!object && mode_ == Mode::Copy)) {
        map[e.key] = std::nullopt;
        continue;
      }
      if (!object) {
        Below at(path_, std::string_view(e.key));
        return Mismatch(e.value, "map of any");
      }
      auto& inner = map[e.key].emplace();
      for (const json::Member& ie : e.value.members()) inner[ie.key] = ie.value;
    }
    return nullptr;
  }

  Mode mode_;
  std::vector<std::string>* unknown_;
  bool consume_ = false;
  std::string path_;  // below "$"
};

}  // namespace

base::Error ReadAnswer(const json::Value& value, void* rec, const Descriptor& d) {
  return Reader(Mode::Answer, nullptr).Record(value, rec, d);
}

base::Error TakeAnswer(json::Value&& value, void* rec, const Descriptor& d) {
  Reader reader(Mode::Answer, nullptr);
  reader.ConsumeLists();
  base::Error err = reader.Record(value, rec, d);
  value = json::Value();
  return err;
}

base::Error ReadAnswerText(std::string_view text, void* rec, const Descriptor& d) {
  ASSIGN_OR_RETURN(json::Value value, json::Parse(text));
  return ReadAnswer(value, rec, d);
}

base::Error ReadUser(const json::Value& value, void* rec, const Descriptor& d, std::vector<std::string>* unknown) {
  return Reader(Mode::User, unknown).Record(value, rec, d);
}

void CopyByKey(const void* src, const Descriptor& src_d, void* dst, const Descriptor& dst_d) {
  WriteOptions options;
  options.keep_empty_top = true;
  json::Value v = ToJson(src, src_d, options);
  (void)Reader(Mode::Copy, nullptr).Record(v, dst, dst_d);
}

}  // namespace record
