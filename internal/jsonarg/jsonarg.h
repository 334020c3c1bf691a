// Request bodies from the command line: a body given inline, from a file
// (@path) or from standard input (@-), as JSON or YAML, always handed on as
// JSON text; and the path edits of --override, --override-string and
// --override-unset applied to it. Every error here is the user's: a
// vok::errs::UsageError.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vok::jsonarg {

// The edit flags of one command, each list in command-line order.
struct Overrides {
  std::vector<std::string> set;     // --override PATH=VALUE
  std::vector<std::string> setStr;  // --override-string PATH=VALUE
  std::vector<std::string> unset;   // --override-unset PATH
  // Where the line reporting the applied edits goes: Report when set, else
  // what reportFn returns; no report when neither gives a stream.
  std::ostream* Report = nullptr;
  std::function<std::ostream*()> reportFn;

  bool Empty() const { return set.empty() && setStr.empty() && unset.empty(); }
};

// A file or standard input holding more than this is refused.
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;
// Bodies nesting deeper than this many arrays/objects are refused.
inline constexpr int kMaxDepth = 1000;

// How a body's JSON strings are taken. YAML is always strict.
enum class JsonText {
  // Invalid UTF-8 or a lone surrogate escape is refused, with the words the
  // YAML road uses, instead of reaching the request as U+FFFD.
  kStrict,
  // Passed on for the caller's own reading (the generic api command).
  kAsGiven,
};

// Whether a body may be the JSON literal null: the generic api
// command sends no body for it; every other command wants a record.
enum class NullBody {
  kRefused,  // no request body, as any other scalar
  kNoBody,   // read as the text "null"
};

// The bytes a flag's text names, and the label messages name them by: the
// flag name, then a blank and the source when one was read ("--body-json
// stdin", "-f/--file body.yaml").
struct FlagBytes {
  std::string bytes;
  std::string label;
};

// The bytes that `flag_text` names: the text itself unless it begins with
// "@"; "@-" the whole of `in` (the source "stdin"); "@path" the whole file
// (the source is the path; a device or a pipe too, so no announced size is
// trusted). More than kMaxBodyBytes is refused. `in` is read only for "@-";
// `flag_name` is the flag as messages name it ("--body-json").
base::Result<FlagBytes> ReadFlagBytes(std::istream& in, std::string_view flag_text, std::string_view flag_name);

// The request body that `bytes` hold, as JSON text; `label` names them in
// messages. Nothing is opened: bytes that begin with "@" are decoded like
// any others. A UTF-8 byte-order mark at the start is dropped. JSON (first
// non-blank byte `{` or `[`) comes back byte for byte when there are no
// edits; YAML (one document: a second is refused) comes back as compact
// JSON with keys in byte order, as does any body that was edited.
// `overrides` may be null.
base::Result<std::string> BodyFromBytes(std::string bytes, std::string_view label, const Overrides* overrides,
                                        JsonText strings = JsonText::kStrict, NullBody null_body = NullBody::kRefused);

// The request body that `flag_text` gives: ReadFlagBytes, then
// BodyFromBytes, with the edits checked before anything is read.
base::Result<std::string> Read(std::istream& in, std::string_view flag_text, std::string_view flag_name,
                               const Overrides* overrides, JsonText strings = JsonText::kStrict,
                               NullBody null_body = NullBody::kRefused);

// The YAML road of BodyFromBytes: the one document of `text` as compact
// JSON with keys in byte order. A document that is no mapping or sequence,
// or whose top-level mapping has a key that is not text, is no request
// body. `label` names the source in messages ("--body-json body.yaml").
base::Result<std::string> ReadYaml(std::string_view text, std::string_view label);

// Refuses a file reference ("@...") in a flag that takes a JSON fragment.
base::Error RejectFileRef(std::string_view flag_text, std::string_view flag_name);

// Refuses edits given to a command that has no body for them to act on:
// "--override has nothing to act on: " + `reason` when any list has one.
base::Error RejectOverrides(const Overrides& overrides, std::string_view reason);
// Parses the edits, applies them to the JSON `body` and writes the report
// line; the edited body as compact JSON with keys in byte order.
base::Result<std::string> ApplyEdits(std::string_view body, const Overrides& overrides);

}  // namespace vok::jsonarg
