// Applying parsed edits to a JSON body. An edit keeps the type of the value
// it replaces, creates missing objects on the way but never array entries,
// and refuses to create a field that looks like a misspelling of one there.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "internal/errs/errs.h"
#include "internal/jsonarg/edits.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::jsonarg {
namespace {

using json::Value;

// ---- converting a value -----------------------------------------------------

std::string_view stripOneSign(std::string_view s, bool* ok) {
  // Takes off one sign at most: "-5" gives "5", while "+", "--5" and the empty string leave *ok
  // false.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  *ok = !s.empty() && s[0] != '+' && s[0] != '-';
  return s;
}

// Whether `s` is a 64-bit floating-point number in range. An underflow to
// zero is still a number; only an overflow is not.
bool parsesAsFloat64(std::string_view s) {
  bool ok = false;
  // std::from_chars takes no leading plus, so the sign comes off first; it has no bearing on
  // whether the number is in range.
  std::string_view t = stripOneSign(s, &ok);
  if (!ok) return false;
  double d = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // The whole text must be used up: "1.5x" stops at the x and is no number.
  if (p != t.data() + t.size()) return false;
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  std::string copy(t);
  errno = 0;
  // std::from_chars gives the same error for too large and too small, so strtod tells them apart:
  // 1e400 becomes infinity and is refused, 1e-400 does not and is accepted.
  double v = std::strtod(copy.c_str(), nullptr);
  return !std::isinf(v);
}

bool parsesAsInt64(std::string_view s) {
  std::string_view t = s;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return false;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && p == t.data() + t.size();
}

// Whether a number literal reads as an integer: digits after an optional sign.
bool integerShaped(std::string_view s) {
  bool ok = false;
  std::string_view t = stripOneSign(s, &ok);
  if (!ok) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Keeps the literal as typed, so no digits are lost to a conversion. A form JSON lacks, such as
// 007, therefore gets this far and is refused only by Encode.
Value numberFrom(const std::string& s) { return Value::NumberLiteral(s, integerShaped(s)); }

const char* kindWord(const Value& v) {
  if (v.is_array()) return "list";
  if (v.is_object()) return "group of fields";
  return "value";
}
const char* formWord(const Value& v) { return v.is_array() ? "array" : "object"; }

// The cast matters: std::isspace is undefined for a negative char, which a byte of UTF-8 text can
// be.
bool isBlankByte(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The value replacing a whole array or object: JSON of the same shape.
base::Result<Value> structure(const std::string& path, const std::string& value, const Value& old) {
  const bool is_array = old.is_array();
  const std::string trimmed(text::TrimSpace(value));
  if (trimmed.empty()) {
    return errs::Usagef(
        "{} holds a {}, so it needs a JSON {}; an empty value would not say whether you meant an empty one or none at "
        "all \xE2\x80\x94 use --override {}={} to empty it, or --override-unset {} to remove the field",
        path, kindWord(old), formWord(old), path, is_array ? "[]" : "{}", path);
  }
  json::ReadOptions options;
  options.max_depth = kMaxDepth;
  // Reads one value and reports where it ended, so that the loop below can judge what follows it.
  auto first = json::ParseFirst(trimmed, options);
  if (!first.ok()) {
    return errs::Usagef(
        "{} holds a {}, so it needs a JSON {}. {} is not JSON: to change one field inside it use a path such as {}, "
        "or replace the whole thing with {}={}",
        path, kindWord(old), formWord(old), text::Quote(value), path + (is_array ? "[0].Field=value" : ".Field=value"),
        path, is_array ? "'[{\"...\":\"...\"}]'" : "'{\"...\":\"...\"}'");
  }
  // Closing brackets after the value are let through: a stray one from the
  // shell is not a second value.
  for (size_t i = first->end; i < trimmed.size(); ++i) {
    char c = trimmed[i];
    // With "[1]]" the extra bracket is ignored, while "[1] [2]" fails at the second opening
    // bracket.
    if (!isBlankByte(c) && c != ']' && c != '}') {
      return errs::Usagef("{}: there is more than one value in {}", path, text::Quote(value));
    }
  }
  Value v = std::move(first->value);
  // A scalar or null is refused here as well, so an edit cannot turn an array or object into
  // something else.
  if (is_array ? !v.is_array() : !v.is_object()) {
    return errs::Usagef("{} holds a {}, and the value is a {}: they have to match, so give a JSON {}", path,
                        kindWord(old), kindWord(v), formWord(old));
  }
  return v;
}

// The edit's value converted by the type of what it replaces (`old`, null
// when the key is new).
base::Result<Value> typed(const Edit& e, const std::string& path, const Value* old) {
  const std::string& s = e.value;
  // This choice comes before the look at the old type, so a number or boolean may become a string;
  // only arrays and objects are protected from it.
  if (e.asString) {
    if (old && (old->is_array() || old->is_object())) {
      return errs::Usagef("{} holds a {}, so --override-string cannot apply to it: use --override with a JSON {}", path,
                          kindWord(*old), formWord(*old));
    }
    return Value(s);
  }
  if (old && !old->is_null()) {
    switch (old->type()) {
      case json::Type::String:
        // The text is taken as it stands: "true" or "007" in a string field stays a string.
        return Value(s);
      case json::Type::Bool:
        if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return Value(true);
        if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return Value(false);
        return errs::Usagef("{} holds a true/false value, and {} is not one", path, text::Quote(s));
      case json::Type::Number:
        if (parsesAsFloat64(s)) return numberFrom(s);
        return errs::Usagef("{} holds a number, and {} is not one", path, text::Quote(s));
      default:
        // Only arrays and objects reach this, since null was ruled out above.
        return structure(path, s, *old);
    }
  }
  // A new field, or one holding null: the value's own form decides.
  if (s == "null") return Value();
  if (s == "true") return Value(true);
  if (s == "false") return Value(false);
  // 9223372036854775808 is one past the largest int64 and fails this test, but the next line still
  // takes it as a number with its literal intact.
  if (parsesAsInt64(s)) return Value::NumberLiteral(s, true);
  // Text with an exponent stays a string in a new field: 1.5 becomes a number, 1e5 does not. A
  // field already holding a number accepts 1e5 in the switch above.
  if (s.find_first_of("eE") == std::string::npos && parsesAsFloat64(s)) return numberFrom(s);
  return Value(s);
}

// ---- the walk ---------------------------------------------------------------

std::vector<std::string> keysOf(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& m : object.members()) keys.push_back(m.key);
  return keys;
}

std::string entriesWord(size_t n) { return n == 1 ? "entry" : "entries"; }

base::Error outOfRange(const std::string& path, size_t len) {
  return errs::Usagef("{} is out of range: that array has {} {}", path, len, entriesWord(len));
}

base::Error misspellingError(const std::string& path, const std::string& existing) {
  return errs::Usagef(
      "{} looks like a misspelling of {}, which the body already has, so it was not created: fix the spelling, or "
      "edit the file if a second field really is wanted",
      path, text::Quote(existing));
}

base::Error noFields(const std::string& path, const Value& v) {
  return errs::Usagef("{} holds {}, which has no fields inside it", path, Render(v));
}

// Runs one edit on `root`; the description of the change.
base::Result<std::string> applyOne(Value& root, const Edit& e) {
  const auto& steps = e.path;
  Value* cur = &root;
  // Walks to the container of the last step, which is handled after the loop because it sets or
  // removes rather than descends. For "a.b[0]" the loop takes a and b.
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    const Step& st = steps[i];
    // The path before this step, for messages. It is empty at the first step, but the root is an
    // object and the first step a key, so no message shows it empty.
    const std::string so_far = PathString(steps, i);
    if (cur->is_array()) {
      if (!st.isIdx) {
        return errs::Usagef("{} is an array, so it is indexed as {}[0], not {}.{}", so_far, so_far, so_far, st.key);
      }
      // The cast also turns a negative index into a huge one, so a single comparison covers both
      // ends. An index equal to the size is refused too: edits never append.
      if (static_cast<uint64_t>(st.index) >= cur->items().size()) {
        return outOfRange(PathString(steps, i + 1), cur->items().size());
      }
      cur = &cur->items()[st.index];
    } else if (cur->is_object()) {
      if (st.isIdx) return errs::Usagef("{} is an object, so {} does not apply to it", so_far, st.String());
      if (Value* next = cur->find(st.key)) {
        cur = next;
        continue;
      }
      // Checked before anything is created, or a misspelt parent would quietly gain a new object
      // beside the real one.
      if (auto near = NearMiss(keysOf(*cur), st.key)) return misspellingError(PathString(steps, i + 1), *near);
      // A missing parent is always created as an object, so an index as the next step is then
      // refused. A removal creates it too, but then fails on the missing field, and the changed
      // root is dropped with the error.
      cur->members().push_back(json::Member{st.key, Value::MakeObject()});
      // Taken after the push, which may move the members in memory.
      cur = &cur->members().back().value;
    } else {
      // A null on the way counts as a value without fields and is not replaced by an object.
      return noFields(so_far, *cur);
    }
  }

  const Step& last = steps.back();
  const std::string full = PathString(steps);
  const std::string container = PathString(steps, steps.size() - 1);
  if (cur->is_array()) {
    if (!last.isIdx) {
      return errs::Usagef("{} is an array, so it is indexed as {}[0], not {}.{}", container, container, container,
                          last.key);
    }
    if (static_cast<uint64_t>(last.index) >= cur->items().size()) return outOfRange(full, cur->items().size());
    if (e.remove) return errs::Usagef("{}: --override-unset removes a named field, not an array entry", full);
    Value& slot = cur->items()[last.index];
    ASSIGN_OR_RETURN(Value v, typed(e, full, &slot));
    // Described before the assignment, while the slot still holds the old value: "Ports[0] 80 ->
    // 8080".
    std::string change = full + " " + Render(slot) + " -> " + Render(v);
    slot = std::move(v);
    return change;
  }
  if (!cur->is_object()) return noFields(container, *cur);
  if (last.isIdx) {
    return errs::Usagef("{} is an object, so {} does not apply to it: name the field instead", container,
                        last.String());
  }
  Value* existing = cur->find(last.key);
  if (e.remove) {
    if (!existing) {
      std::string msg = "the body has no " + full;
      // Only a suggestion in the message; the removal fails whether or not a close key is found.
      if (auto closest = ClosestKey(keysOf(*cur), last.key)) msg += "; did you mean " + text::Quote(*closest) + "?";
      return errs::Usage(std::move(msg));
    }
    // Rendered before the erase, which ends the life of what `existing` points to.
    std::string change = "removed " + full + " (was " + Render(*existing) + ")";
    cur->erase(last.key);
    return change;
  }
  if (!existing) {
    if (auto near = NearMiss(keysOf(*cur), last.key)) return misspellingError(full, *near);
    // With no old value, the form of the text decides the type.
    ASSIGN_OR_RETURN(Value v, typed(e, full, nullptr));
    std::string change = "added " + full + " = " + Render(v);
    cur->members().push_back(json::Member{last.key, std::move(v)});
    return change;
  }
  ASSIGN_OR_RETURN(Value v, typed(e, full, existing));
  // As with an array entry, the old value has to be rendered before it is overwritten.
  std::string change = full + " " + Render(*existing) + " -> " + Render(v);
  *existing = std::move(v);
  return change;
}

}  // namespace

base::Result<Applied> ApplyOverrides(std::string_view body, const std::vector<Edit>& edits) {
  json::ReadOptions options;
  options.max_depth = kMaxDepth;
  auto parsed = json::Parse(body, options);
  if (!parsed.ok()) return errs::Usage("--override: the body is not valid JSON: " + base::Msg(parsed.error()));
  Value root = std::move(*parsed);
  if (!root.is_object()) {
    return errs::Usage(
        "--override needs a body whose top level is an object; this one is not, so there are no named fields to "
        "change");
  }
  Applied out;
  for (const auto& e : edits) {
    // The edits share one root, so each sees the results of those before it: after a new field is
    // set to 1, a later edit setting it to "x" is refused because it now holds a number. A failure
    // returns at once, and the partly edited root goes with it.
    ASSIGN_OR_RETURN(auto change, applyOne(root, e));
    out.changes.push_back(std::move(change));
  }
  // Checks every number in the body, not just the edited ones, so a bad number that was already
  // there can also fail the call.
  auto encoded = Encode(root);
  if (!encoded.ok()) return errs::Usage("--override: " + base::Msg(encoded.error()));
  out.body = std::move(*encoded);
  return out;
}

base::Result<std::string> ApplyEdits(std::string_view body, const Overrides& overrides) {
  ASSIGN_OR_RETURN(auto edits, ParseEdits(overrides));
  ASSIGN_OR_RETURN(auto applied, ApplyOverrides(body, edits));
  std::ostream* report = overrides.Report;
  // Asked for only when no stream was given, and only after all edits have succeeded, so a failed
  // edit reports no changes.
  if (!report && overrides.reportFn) report = overrides.reportFn();
  if (report && !applied.changes.empty()) {
    *report << "[info] applied to the body: ";
    for (size_t i = 0; i < applied.changes.size(); ++i) {
      if (i > 0) *report << ", ";
      *report << applied.changes[i];
    }
    *report << "\n";
  }
  // A member of a local is not moved on return by itself; without std::move the whole body would
  // be copied.
  return std::move(applied.body);
}

}  // namespace vok::jsonarg
