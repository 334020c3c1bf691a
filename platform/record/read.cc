// Reading JSON into records: answers (lenient scalars, exact keys), user JSON
// (strict scalars, keys matched exactly or by case folding), and the copy by
// wire key, which reads like user JSON but leaves misfits out.
#include <algorithm>
#include <utility>

#include <utf8proc.h>

#include "platform/json/json.h"
#include "platform/record/internal.h"
#include "platform/text/text.h"

namespace record {
namespace {

using internal::At;
using internal::Found;
using internal::WithScalarType;

enum class Mode { Answer, User, Copy };

char32_t Fold(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r;
  auto up = utf8proc_toupper(static_cast<utf8proc_int32_t>(r));
  return static_cast<char32_t>(utf8proc_tolower(up));
}

// Equal under simple case folding, code point by code point.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = 1, lb = 1;
    char32_t ra = text::DecodeRune(a, i, &la);
    char32_t rb = text::DecodeRune(b, j, &lb);
    if (ra != rb && Fold(ra) != Fold(rb)) return false;
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

void Reset(void* rec, const Field& f) {
  void* m = MemberPtr(rec, f);
  switch (f.kind) {
    case Kind::Scalar:
      WithScalarType(f.scalar, [&](auto t) {
        using T = typename decltype(t)::type;
        static_cast<std::optional<T>*>(m)->reset();
      });
      break;
    case Kind::List:
      WithScalarType(f.scalar, [&](auto t) {
        using T = typename decltype(t)::type;
        static_cast<List<T>*>(m)->reset();
      });
      break;
    case Kind::Record: f.ops->reset(m); break;
    case Kind::RecordList: f.ops->list_reset(m); break;
    case Kind::TextMap: static_cast<TextMap*>(m)->reset(); break;
    case Kind::AnyMap: static_cast<AnyMap*>(m)->reset(); break;
    case Kind::AnyMapMap: static_cast<AnyMapMap*>(m)->reset(); break;
    case Kind::Any: *static_cast<Any*>(m) = json::Value(); break;
    case Kind::Stream: break;
  }
}

class Reader {
 public:
  Reader(Mode mode, std::vector<std::string>* unknown) : mode_(mode), unknown_(unknown) {}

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
        if (EqualFold(key, f.key)) {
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
    std::sort(chosen.begin(), chosen.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [i, f] : chosen) RETURN_IF_ERROR(Member(members[i], rec, *f));
    return nullptr;
  }

 private:
  base::Error Member(const json::Member& m, void* rec, const Field& f) {
    size_t mark = path_.size();
    internal::AppendKey(path_, f.key);
    base::Error err = FieldValue(m.value, rec, f);
    if (err && mode_ == Mode::Copy) {
      Reset(rec, f);
      err = nullptr;
    }
    path_.resize(mark);
    return err;
  }

  base::Error Mismatch(const json::Value& v, const std::string& what) {
    return At("cannot read " + std::string(Found(v)) + " into " + what, Path());
  }

  std::string Path() const { return path_.empty() ? "$" : "$" + path_; }

  base::Error Scalar(const json::Value& v, record::Scalar kind, void* target) {
    base::Error err = mode_ == Mode::Answer ? DecodeLenient(v, kind, target)
                                            : internal::DecodeStrict(v, kind, target);
    return err ? At(err, Path()) : nullptr;
  }

  base::Error FieldValue(const json::Value& v, void* rec, const Field& f) {
    void* m = MemberPtr(rec, f);
    if (f.kind == Kind::Stream) return nullptr;
    if (f.kind == Kind::Any) {
      *static_cast<Any*>(m) = v;
      return nullptr;
    }
    if (v.is_null()) {
      Reset(rec, f);
      return nullptr;
    }
    switch (f.kind) {
      case Kind::Scalar:
        return WithScalarType(f.scalar, [&](auto t) -> base::Error {
          using T = typename decltype(t)::type;
          T value{};
          RETURN_IF_ERROR(Scalar(v, f.scalar, &value));
          *static_cast<std::optional<T>*>(m) = std::move(value);
          return nullptr;
        });
      case Kind::List:
        if (!v.is_array()) return Mismatch(v, internal::TypeName(f));
        return WithScalarType(f.scalar, [&](auto t) -> base::Error {
          using T = typename decltype(t)::type;
          auto& list = static_cast<List<T>*>(m)->emplace();
          list.reserve(v.items().size());
          for (size_t i = 0; i < v.items().size(); ++i) {
            const json::Value& item = v.items()[i];
            if (item.is_null()) {
              list.emplace_back();
              continue;
            }
            size_t mark = path_.size();
            internal::AppendIndex(path_, i);
            T value{};
            base::Error err = Scalar(item, f.scalar, &value);
            path_.resize(mark);
            if (err) {
              if (mode_ != Mode::Copy) return err;
              list.emplace_back();
              continue;
            }
            list.emplace_back(std::move(value));
          }
          return nullptr;
        });
      case Kind::Record: {
        if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
        void* nested = f.ops->make(m);
        return Record(v, nested, *f.record);
      }
      case Kind::RecordList: {
        if (!v.is_array()) return Mismatch(v, internal::TypeName(f));
        // Sized at once: elements after a misfit stay absent.
        const MemberOps& ops = *f.ops;
        ops.list_init(m, v.items().size());
        for (size_t i = 0; i < v.items().size(); ++i) {
          const json::Value& item = v.items()[i];
          if (item.is_null()) continue;
          size_t mark = path_.size();
          internal::AppendIndex(path_, i);
          base::Error err;
          if (item.is_object()) {
            err = Record(item, ops.make(ops.list_slot(m, i)), *f.record);
          } else if (mode_ != Mode::Copy) {
            err = Mismatch(item, std::string("record ") + f.record->name);
          }
          path_.resize(mark);
          RETURN_IF_ERROR(err);
        }
        return nullptr;
      }
      case Kind::TextMap: {
        if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
        auto& map = static_cast<TextMap*>(m)->emplace();
        for (const json::Member& e : v.members()) {
          if (e.value.is_null()) {
            map[e.key] = std::nullopt;
            continue;
          }
          size_t mark = path_.size();
          internal::AppendKey(path_, e.key);
          std::string text;
          base::Error err = Scalar(e.value, record::Scalar::Text, &text);
          path_.resize(mark);
          if (err) {
            if (mode_ != Mode::Copy) return err;
            map[e.key] = std::nullopt;
            continue;
          }
          map[e.key] = std::move(text);
        }
        return nullptr;
      }
      case Kind::AnyMap: {
        if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
        auto& map = static_cast<AnyMap*>(m)->emplace();
        for (const json::Member& e : v.members()) map[e.key] = e.value;
        return nullptr;
      }
      case Kind::AnyMapMap: {
        if (!v.is_object()) return Mismatch(v, internal::TypeName(f));
        auto& map = static_cast<AnyMapMap*>(m)->emplace();
        for (const json::Member& e : v.members()) {
          if (e.value.is_null()) {
            map[e.key] = std::nullopt;
            continue;
          }
          if (!e.value.is_object()) {
            if (mode_ == Mode::Copy) {
              map[e.key] = std::nullopt;
              continue;
            }
            size_t mark = path_.size();
            internal::AppendKey(path_, e.key);
            base::Error err = Mismatch(e.value, "map of any");
            path_.resize(mark);
            return err;
          }
          auto& inner = map[e.key].emplace();
          for (const json::Member& ie : e.value.members()) inner[ie.key] = ie.value;
        }
        return nullptr;
      }
      case Kind::Any:
      case Kind::Stream:
        break;
    }
    return nullptr;
  }

  Mode mode_;
  std::vector<std::string>* unknown_;
  std::string path_;  // below "$"
};

}  // namespace

base::Error ReadAnswer(const json::Value& value, void* rec, const Descriptor& d) {
  return Reader(Mode::Answer, nullptr).Record(value, rec, d);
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
