/*
 * Checks a record against the tags in its descriptor and returns the first failure, or a null
 * error when all checks pass. Validate enters validateRecord, which takes the fields in declared
 * order and runs each through the steps of kOrder. validateParam decides by field kind what a step
 * applies to and passes single values to checkValue, list sizes to checkItems and nested records
 * back to validateRecord. Tag limits are stored as text and parsed when a check needs them, so a
 * malformed limit also comes back as an error. The sole shared state is the mutex-guarded cache of
 * compiled patterns.
 */
#include "sdk/kiln/morv/validate.h"

#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace morv {
namespace {

// The checks in the order they run within one field.
enum class Tag { kRequire, kPattern, kMaxLength, kMinLength, kMaximum, kMinimum, kMaxItems, kMinItems };
// The order decides which error is seen: a text that breaks both its pattern and its maxLength is
// reported for the pattern. kRequire has to stay in the list, as nested records are walked at that
// step.
constexpr Tag kOrder[] = {Tag::kRequire, Tag::kPattern, Tag::kMaxLength, Tag::kMinLength,
                          Tag::kMaximum, Tag::kMinimum, Tag::kMaxItems,  Tag::kMinItems};

std::string_view tagName(Tag t) {
  switch (t) {
    case Tag::kRequire:
      return "require";
    case Tag::kPattern:
      return "pattern";
    case Tag::kMaxLength:
      return "maxLength";
    case Tag::kMinLength:
      return "minLength";
    case Tag::kMaximum:
      return "maximum";
    case Tag::kMinimum:
      return "minimum";
    case Tag::kMaxItems:
      return "maxItems";
    case Tag::kMinItems:
      return "minItems";
  }
  return "";
}

// A null result means the field does not carry the tag. Require is a flag with no text, so it
// gives null too and validateParam reads the flag directly.
const char* tagText(const record::Tags& tags, Tag t) {
  switch (t) {
    case Tag::kRequire:
      return nullptr;
    case Tag::kPattern:
      return tags.pattern;
    case Tag::kMaxLength:
      return tags.max_length;
    case Tag::kMinLength:
      return tags.min_length;
    case Tag::kMaximum:
      return tags.maximum;
    case Tag::kMinimum:
      return tags.minimum;
    case Tag::kMaxItems:
      return tags.max_items;
    case Tag::kMinItems:
      return tags.min_items;
  }
  return nullptr;
}

// Separates the checks that look at a value, or at each element of a list, from maxItems and
// minItems, which look at the list's size.
bool isValueCheck(Tag t) {
  return t == Tag::kPattern || t == Tag::kMaxLength || t == Tag::kMinLength || t == Tag::kMaximum || t == Tag::kMinimum;
}

base::Error parseError(const record::Field& f, Tag t, std::string_view text, std::string_view what) {
  return base::Errorf("{} of {}: cannot parse {} as {}", tagName(t), f.name, text::Quote(text), what);
}

// Accepts a whole decimal integer with an optional sign: "+10" gives 10, while "", "12a" and
// anything outside 64 bits give the error.
base::Result<int64_t> parseInt(const record::Field& f, Tag t, std::string_view s) {
  std::string_view digits = s;
  // std::from_chars takes a leading minus but no plus, so the plus is removed first.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // Without this test "+-5" would lose its plus and then parse as -5.
  if (!digits.empty() && digits[0] == '-' && s[0] == '+') return parseError(f, t, s, "an integer");
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The end test catches trailing characters: for "12a", from_chars succeeds with 12 but stops at
  // the "a".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return parseError(f, t, s, "an integer");
  }
  return v;
}

// Same sign and trailing-text rules as parseInt. It serves both the limit in the tag and the value
// being checked.
base::Result<double> parseDouble(const record::Field& f, Tag t, std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits[0] == '-' && s[0] == '+') return parseError(f, t, s, "a number");
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return parseError(f, t, s, "a number");
  }
  return v;
}

// Patterns come from constant tables, so each is compiled once and kept.
base::Result<const RE2*> compiledPattern(const record::Field& f, const char* pattern) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<RE2>, std::less<>> cache;
  // The lock covers lookup and compilation. The pointer may be used after it is released because
  // entries are never removed and each RE2 sits in its own heap object; matching on a const RE2 is
  // thread-safe.
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(std::string_view(pattern));
  if (it == cache.end()) {
    RE2::Options options;
    // A bad pattern is reported through the returned error, so RE2's own logging is turned off.
    options.set_log_errors(false);
    it = cache.emplace(pattern, std::make_unique<RE2>(pattern, options)).first;
  }
  const RE2* re = it->second.get();
  // An invalid pattern stays in the cache as well, so later uses fail here again without another
  // compile.
  if (!re->ok()) {
    return base::Errorf("pattern of {}: invalid pattern {}: {}", f.name, text::Quote(pattern), re->error());
  }
  return re;
}

// The text that pattern and length checks look at: a text as it is, a
// number by its literal, a flag as true or false.
std::string textOf(const json::Value& v) {
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  return v.text();
}

// Counts characters rather than bytes, so a UTF-8 "é" of two bytes counts as 1 against a length
// limit.
int64_t codePoints(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    text::DecodeRune(s, i, &len);
    i += len;
    ++n;
  }
  return n;
}

base::Error checkValue(const record::Field& f, Tag t, const char* tag, const json::Value& v) {
  switch (t) {
    case Tag::kPattern: {
      std::string s = textOf(v);
      // An empty text passes any pattern, and the pattern is not even compiled for it; require and
      // minLength are the tags that can reject emptiness or absence.
      if (s.empty()) return nullptr;
      ASSIGN_OR_RETURN(const RE2* re, compiledPattern(f, tag));
      // The whole text must match, not a part of it: "abc1" fails "[a-z]+".
      if (!RE2::FullMatch(s, *re)) return base::New(s + " is not matched " + tag);
      return nullptr;
    }
    case Tag::kMaxLength: {
      std::string s = textOf(v);
      // Returns before the limit is parsed, so a malformed maxLength goes unnoticed for an empty
      // text.
      if (s.empty()) return nullptr;
      ASSIGN_OR_RETURN(int64_t limit, parseInt(f, t, tag));
      int64_t n = codePoints(s);
      if (n > limit) return base::Errorf("The length of {} is {} which is more than {}", f.name, n, limit);
      return nullptr;
    }
    case Tag::kMinLength: {
      ASSIGN_OR_RETURN(int64_t limit, parseInt(f, t, tag));
      // Unlike the two checks above, an empty text is counted here: with minLength 1, "" has
      // length 0 and fails.
      int64_t n = codePoints(textOf(v));
      if (n < limit) return base::Errorf("The length of {} is {} which is less than {}", f.name, n, limit);
      return nullptr;
    }
    case Tag::kMaximum:
    case Tag::kMinimum: {
      ASSIGN_OR_RETURN(double limit, parseDouble(f, t, tag));
      // The value's number is read from its JSON text, so a text or a flag
      // fails here rather than comparing as something it is not.
      ASSIGN_OR_RETURN(double x, parseDouble(f, t, json::Write(v)));
      // Both bounds are inclusive: with maximum 10, a value of 10 passes and 10.5 fails.
      if (t == Tag::kMaximum && x > limit) {
        return base::Errorf("The size of {} is {:f} which is greater than {:f}", f.name, x, limit);
      }
      if (t == Tag::kMinimum && x < limit) {
        return base::Errorf("The size of {} is {:f} which is less than {:f}", f.name, x, limit);
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// Bounds are inclusive here too: with maxItems 3, three elements pass and four fail. Null elements
// count, since this is the size of the list.
base::Error checkItems(const record::Field& f, Tag t, const char* tag, size_t count) {
  ASSIGN_OR_RETURN(int64_t limit, parseInt(f, t, tag));
  auto n = static_cast<int64_t>(count);
  if (t == Tag::kMaxItems && n > limit) {
    return base::Errorf("The length of {} is {} which is more than {}", f.name, n, limit);
  }
  if (t == Tag::kMinItems && n < limit) {
    return base::Errorf("The length of {} is {} which is less than {}", f.name, n, limit);
  }
  return nullptr;
}

// Declared ahead because validateParam and validateRecord call each other for nested records.
base::Error validateRecord(const void* rec, const record::Descriptor& d);

// One tag step of one field. A nested record would give the same result at
// every step, so it is walked once, at the first (require) step.
base::Error validateParam(const void* rec, const record::Field& f, Tag t) {
  const char* tag = tagText(f.tags, t);
  bool present = t == Tag::kRequire ? f.tags.require : tag != nullptr;
  // Runs before the switch, so require applies to every kind of field, including those with no
  // other checks.
  if (t == Tag::kRequire && present && !record::IsSet(rec, f)) {
    return base::New(std::string(f.JsonName()) + " should be setted");
  }
  switch (f.kind) {
    case record::Kind::kList: {
      // An absent list passes its remaining checks, so minItems constrains a list only when it is
      // set.
      if (!record::IsSet(rec, f)) return nullptr;
      if (present && (t == Tag::kMaxItems || t == Tag::kMinItems)) {
        RETURN_IF_ERROR(checkItems(f, t, tag, record::ListSize(rec, f)));
      }
      if (present && isValueCheck(t)) {
        json::Value items = record::FieldJson(rec, f);
        for (const auto& e : items.items()) {
          // Null elements are skipped, and the first failing element ends the step. One tag is
          // applied to the entire list before the next tag starts.
          if (!e.is_null()) RETURN_IF_ERROR(checkValue(f, t, tag, e));
        }
      }
      return nullptr;
    }
    case record::Kind::kRecordList: {
      if (!record::IsSet(rec, f)) return nullptr;
      if (present && (t == Tag::kMaxItems || t == Tag::kMinItems)) {
        RETURN_IF_ERROR(checkItems(f, t, tag, record::ListSize(rec, f)));
      }
      // The walk does not depend on the require tag being present, just on this being the require
      // step. Since that step comes first, an error inside an element is reported before a
      // maxItems error of the list itself.
      if (t == Tag::kRequire) {
        size_t n = record::ListSize(rec, f);
        for (size_t i = 0; i < n; ++i) {
          if (const void* e = record::RecordListAt(rec, f, i)) RETURN_IF_ERROR(validateRecord(e, *f.record));
        }
      }
      return nullptr;
    }
    case record::Kind::kScalar:
      // An unset scalar passes: limits bind only values that are there, and require alone demands
      // presence.
      if (present && isValueCheck(t) && record::IsSet(rec, f)) {
        return checkValue(f, t, tag, record::FieldJson(rec, f));
      }
      return nullptr;
    case record::Kind::kRecord:
      if (t == Tag::kRequire) {
        // An absent nested record is skipped together with its own required fields.
        if (const void* nested = record::NestedRecord(rec, f)) return validateRecord(nested, *f.record);
      }
      return nullptr;
    default:
      // Maps, values of any kind and streams carry no checks beyond require.
      return nullptr;
  }
}

// Finishes all steps of one field before the next field, so a late check on the first field is
// reported ahead of a missing second field.
base::Error validateRecord(const void* rec, const record::Descriptor& d) {
  for (const record::Field& f : d) {
    for (Tag t : kOrder) RETURN_IF_ERROR(validateParam(rec, f, t));
  }
  return nullptr;
}

}  // namespace

base::Error Validate(const void* rec, const record::Descriptor& d) {
  // No record means nothing to check and counts as valid, required fields included.
  if (rec == nullptr) return nullptr;
  return validateRecord(rec, d);
}

}  // namespace morv
