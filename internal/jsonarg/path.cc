// Paths and the parsing of the edit flags.
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/jsonarg/edits.h"
#include "platform/text/text.h"

namespace vok::jsonarg {

std::string Step::String() const { return isIdx ? fmt::format("[{}]", index) : key; }

// Rebuilds the text of the first `n` steps, so a message can name just part of a path; an `n` past
// the end gives the whole of it. The steps Datasets, [0], MountPath come back as
// Datasets[0].MountPath: an index attaches directly, a name after the first step takes a dot.
std::string PathString(const std::vector<Step>& path, size_t n) {
  std::string out;
  for (size_t i = 0; i < path.size() && i < n; ++i) {
    if (path[i].isIdx) {
      out += path[i].String();
    } else {
      if (i > 0) out += '.';
      out += path[i].key;
    }
  }
  return out;
}

namespace {

// A decimal integer with an optional sign, 0 or more.
std::optional<int64_t> parseIndex(std::string_view s) {
  // from_chars takes a leading "-" but no "+", so the sign comes off by hand; the digit check
  // below then refuses a second one, as in "--1".
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A number past the range of int64_t ends here, through `ec`.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  // "-0" is still index 0, while "-1" is refused: no counting from the end.
  if (negative && v != 0) return std::nullopt;
  return v;
}

}  // namespace

// One pass over the bytes: `key` collects a field name until a ".", a "[" or the end of the text
// turns it into a step. Datasets[0].MountPath gives the name Datasets, the index 0 and the name
// MountPath; A\.B gives the single name A.B.
base::Result<std::vector<Step>> ParsePath(std::string_view path) {
  // Besides blank paths this keeps out the empty one, which the look at path[0] below relies on.
  if (text::TrimSpace(path).empty()) return errs::Usage("--override needs a path before the =");
  const std::string q = text::Quote(path);
  if (path[0] == '[') {
    return errs::Usagef(
        "{} starts with an index; the top level of a request body is an object, so a path starts with a field name", q);
  }
  std::vector<Step> steps;
  std::string key;
  bool after_index = false;  // one "." right after "]" is only a separator
  size_t i = 0;
  while (i < path.size()) {
    char c = path[i];
    if (c == '.') {
      if (after_index) {
        after_index = false;
        ++i;
        continue;
      }
      if (key.empty()) return errs::Usagef("{} has an empty path segment", q);
      steps.push_back(Step{std::move(key), 0, false});
      key.clear();
      ++i;
      continue;
    }
    after_index = false;
    if (c == '[') {
      if (!key.empty()) {
        steps.push_back(Step{std::move(key), 0, false});
        key.clear();
      }
      size_t close = path.find(']', i + 1);
      if (close == std::string_view::npos) return errs::Usagef("{} has a [ with no ]", q);
      std::string_view inner = path.substr(i + 1, close - i - 1);
      if (inner.empty()) {
        return errs::Usagef(
            "{} uses [] to append, which is not supported: an override changes a value that is there. "
            "Add the entry to the file instead",
            q);
      }
      auto index = parseIndex(inner);
      if (!index) return errs::Usagef("{} has a bad index {}: use [0], [1], ...", q, text::Quote(inner));
      steps.push_back(Step{"", *index, true});
      i = close + 1;
      after_index = true;
      continue;
    }
    if (c == '\\') {
      // The next byte whatever it is; a "\" at the very end stands for itself.
      if (i + 1 < path.size()) {
        key += path[i + 1];
        i += 2;
      } else {
        key += '\\';
        ++i;
      }
      continue;
    }
    key += c;
    ++i;
  }
  if (!key.empty()) steps.push_back(Step{std::move(key), 0, false});
  return steps;
}

namespace {

// Splits at the first "=", so A=b=c gives the path A and the text b=c, and "A=" gives an empty
// text.
base::Result<Edit> parseSetting(const std::string& raw, bool as_string) {
  size_t eq = raw.find('=');
  if (eq == std::string::npos) {
    return errs::Usagef("--override {} needs PATH=VALUE; to remove a field use --override-unset {}", text::Quote(raw),
                        raw);
  }
  ASSIGN_OR_RETURN(auto path, ParsePath(std::string_view(raw).substr(0, eq)));
  return Edit{raw, std::move(path), raw.substr(eq + 1), as_string, false};
}

}  // namespace

// Edits come out grouped by flag: set, then setStr, then unset, each group in its own order.
// Nothing but the result is produced, so Read and BodyFromBytes can call this early just for its
// errors.
base::Result<std::vector<Edit>> ParseEdits(const Overrides& overrides) {
  std::vector<Edit> edits;
  for (const auto& raw : overrides.set) {
    ASSIGN_OR_RETURN(auto e, parseSetting(raw, false));
    edits.push_back(std::move(e));
  }
  for (const auto& raw : overrides.setStr) {
    ASSIGN_OR_RETURN(auto e, parseSetting(raw, true));
    edits.push_back(std::move(e));
  }
  std::set<std::string> removed;
  for (const auto& raw : overrides.unset) {
    ASSIGN_OR_RETURN(auto path, ParsePath(raw));
    // Must come before `path` is moved into the edit. The text is rebuilt from the parsed steps,
    // so A[+0] and A[0] count as the same path.
    removed.insert(PathString(path));
    edits.push_back(Edit{raw, std::move(path), "", false, true});
  }
  for (const auto& e : edits) {
    if (e.remove) continue;
    std::string p = PathString(e.path);
    if (removed.count(p)) {
      return errs::Usagef("{} is both set and removed; drop one of --override {} and --override-unset {}", p, e.raw, p);
    }
  }
  return edits;
}

}  // namespace vok::jsonarg
