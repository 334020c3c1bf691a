// The pieces of the path edits: paths, parsed edits, applying them, the
// spelling checks that keep an edit from inventing a misspelt field, and the
// JSON encoding and rendering used in bodies and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/jsonarg/jsonarg.h"
#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vok::jsonarg {

// One element of a path: a field name, or an index into an array.
struct Step {
  std::string key;
  int64_t index = 0;
  bool isIdx = false;

  // "[3]" for an index, else the key.
  std::string String() const;
};

// One edit as the command line gave it.
struct Edit {
  std::string raw;         // the whole argument, "Datasets[0].MountPath=/mnt/x"
  std::vector<Step> path;  // at least one step; the first is a key
  std::string value;       // the text after the first "="; empty for a removal
  bool asString = false;   // --override-string
  bool remove = false;     // --override-unset
};

// Parses one path: "a.b[0].c"; `\` takes the next byte literally.
base::Result<std::vector<Step>> ParsePath(std::string_view path);

// The printed form of the first `n` steps (all by default): keys joined by
// ".", indexes appended in brackets: "Datasets[0].MountPath". Escapes of the
// input are not restored.
std::string PathString(const std::vector<Step>& path, size_t n = SIZE_MAX);

// Every --override, then every --override-string, then every
// --override-unset, each in command-line order; refuses a path that is both
// set and removed.
base::Result<std::vector<Edit>> ParseEdits(const Overrides& overrides);

struct Applied {
  std::string body;                  // compact JSON, keys in byte order
  std::vector<std::string> changes;  // one description per edit, in order
};

// Applies the edits, in order, to the JSON `body`, whose top level must be
// an object. The first failing edit fails the whole.
base::Result<Applied> ApplyOverrides(std::string_view body, const std::vector<Edit>& edits);

// An existing key that `key` is probably a misspelling of (same letters in
// another case, or with "_", "-", "." left out or added, or, for keys longer
// than 4 bytes, within 2 edits); nullopt when `key` may be created.
std::optional<std::string> NearMiss(const std::vector<std::string>& keys, std::string_view key);

// The key to suggest for a missing `key`: one equal ignoring case, else
// ignoring case and "_", "-", ".", else the nearest within half its length.
std::optional<std::string> ClosestKey(const std::vector<std::string>& keys, std::string_view key);

// Compact JSON with object keys in byte order; fails on a number whose
// literal has no JSON form (+1, 007, .5, Inf, NaN, ...) or is past the range
// of a 64-bit float (1e400), which no reader of the body could take.
base::Result<std::string> Encode(const json::Value& value);

// A value as messages show it: its compact JSON (numbers as their literal,
// valid JSON or not), cut to 60 bytes and "…" when longer.
std::string Render(const json::Value& value);

}  // namespace vok::jsonarg
