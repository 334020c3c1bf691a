// Reading a request body from its flag in two steps: the bytes the flag
// names (inline, @file, @-), then the body those bytes hold (JSON kept as
// given, or YAML turned into JSON, then the edits).
#include <algorithm>
#include <cmath>
#include <istream>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/jsonarg/edits.h"
#include "internal/jsonarg/jsonarg.h"
#include "platform/base/out_of_memory.h"
#include "platform/io/file.h"
#include "platform/io/io.h"
#include "platform/io/istream.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "platform/yaml/read.h"

namespace vok::jsonarg {
namespace {

constexpr const char* kTooLarge = "more than 64 MiB; a request body may be at most 64 MiB";

// The offset of the first byte at or after `i` that is not Unicode white space.
size_t skipBlanks(std::string_view s, size_t i) { return s.size() - text::TrimLeftSpace(s.substr(i)).size(); }

// Reads the whole stream, refusing more than kMaxBodyBytes; "" or why not.
std::string readStream(std::istream& in, std::string& out) {
  io::IstreamReader reader(in);
  base::Result<std::string> bytes = io::ReadAll(reader, kMaxBodyBytes);
  if (!bytes.ok()) return base::As<io::TooLargeError>(bytes.error()) ? kTooLarge : base::Msg(bytes.error());
  out = std::move(*bytes);
  return "";
}

// Reads the whole file, refusing more than kMaxBodyBytes (devices and pipes
// included, so no size is trusted); "" or why not, naming the path.
std::string readFile(const std::string& path, std::string& out) {
  base::Result<std::string> bytes = io::ReadCapped(path, kMaxBodyBytes);
  if (!bytes.ok()) {
    return base::As<io::TooLargeError>(bytes.error()) ? path + ": " + kTooLarge : base::Msg(bytes.error());
  }
  out = std::move(*bytes);
  return "";
}

enum class ScanEnd { kClosed, kOpen, kTooDeep };

// A number of the body that no reader of it could take: past the range of
// the 64-bit floats the services read numbers as. `at` is its offset.
struct BadNumber {
  size_t at = std::string_view::npos;
  std::string_view literal;
};

bool numberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Finds where the JSON value starting at `start` (a `{` or `[`) closes,
// by brackets outside strings, and the first number literal in it past the
// range of a double; whether it is valid JSON is not checked here.
ScanEnd scanJson(std::string_view s, size_t start, size_t* end, BadNumber* bad) {
  int depth = 0;
  char before = '\0';  // the last byte outside strings and white space
  for (size_t i = start; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
      }
      if (i >= s.size()) return ScanEnd::kOpen;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return ScanEnd::kTooDeep;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) {
        *end = i + 1;
        return ScanEnd::kClosed;
      }
    } else if ((c == '-' || (c >= '0' && c <= '9')) && (before == '[' || before == ',' || before == ':')) {
      size_t j = i;
      while (j < s.size() && numberByte(s[j])) ++j;
      const std::string_view literal = s.substr(i, j - i);
      if (bad->at == std::string_view::npos && json::IsNumberLiteral(literal) &&
          std::isinf(json::Value::NumberLiteral(std::string(literal), false).as_double())) {
        *bad = BadNumber{i, literal};
      }
      i = j - 1;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') before = c;
  }
  return ScanEnd::kOpen;
}

// "line 2, column 7" of an offset, the column in characters.
std::string placeOf(std::string_view s, size_t at) {
  const std::string_view head = s.substr(0, at);
  const size_t line_start = head.rfind('\n') + 1;  // 0 when there is none
  const size_t line = static_cast<size_t>(std::count(head.begin(), head.end(), '\n')) + 1;
  size_t column = 1;
  for (size_t i = line_start; i < at; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++column;
  }
  return fmt::format("line {}, column {}", line, column);
}

// Refuses a string that a reader would quietly change into U+FFFD. Other
// faults of the JSON are left to whoever decodes the body, with its words.
base::Error checkStrings(std::string_view json_text, const std::string& label) {
  json::ReadOptions options;
  options.max_depth = kMaxDepth;
  options.strict_text = true;
  auto parsed = json::Parse(json_text, options);
  if (parsed.ok() || base::As<json::EncodingError>(parsed.error()) == nullptr) return nullptr;
  return errs::Usagef("{}: {}", label, base::Msg(parsed.error()));
}

// Refuses JSON text (a value opening at `start`) that is not one value
// within the depth limit, or, when `strings` is strict, whose strings a
// reader would change.
base::Error checkJson(std::string_view bytes, size_t start, const std::string& label, JsonText strings) {
  size_t end = 0;
  BadNumber bad;
  switch (scanJson(bytes, start, &end, &bad)) {
    case ScanEnd::kTooDeep:
      return errs::Usagef("{}: the JSON nests deeper than {} levels", label, kMaxDepth);
    case ScanEnd::kClosed:
      if (size_t after = skipBlanks(bytes, end); after != bytes.size()) {
        return errs::Usagef("{}: unexpected text after the JSON value, at byte {}; a request body is one JSON value",
                            label, after);
      }
      break;
    case ScanEnd::kOpen:
      break;  // not JSON: whoever decodes the body reports it
  }
  if (bad.at != std::string_view::npos) {
    return errs::Usagef("{}: {}: the number {} is past the range of a 64-bit float", label, placeOf(bytes, bad.at),
                        Render(json::Value::NumberLiteral(std::string(bad.literal), false)));
  }
  return strings == JsonText::kStrict ? checkStrings(bytes, label) : nullptr;
}

base::Error notABody(const std::string& label) {
  return errs::Usage(label + " is not a request body: expected a JSON object, or YAML mapping keys as in the API doc");
}

}  // namespace

base::Result<std::string> ReadYaml(std::string_view text, std::string_view label_view) {
  const std::string label(label_view);
  yaml::ReadOptions options;
  options.max_depth = kMaxDepth;
  auto doc = yaml::Read(text, options);
  if (!doc.ok()) {
    const auto* key_error = base::As<yaml::NonTextKeyError>(doc.error());
    if (key_error && key_error->top_level()) return notABody(label);
    return errs::Usagef("{}: {}", label, base::Msg(doc.error()));
  }
  if (!doc->is_object() && !doc->is_array()) return notABody(label);
  auto encoded = Encode(*doc);
  if (!encoded.ok()) return errs::Usagef("{}: {}", label, base::Msg(encoded.error()));
  return std::move(*encoded);
}

base::Result<FlagBytes> ReadFlagBytes(std::istream& in, std::string_view flag_text, std::string_view flag_name) {
  const std::string flag(flag_name);
  FlagBytes out;
  if (flag_text.empty() || flag_text[0] != '@') {
    out.bytes = flag_text;
    out.label = flag;
    return out;
  }
  if (flag_text == "@") {
    return errs::Usagef("{} @ needs a path: use @file.json to read a file, or @- for stdin", flag);
  }
  if (flag_text == "@-") {
    const base::ReadingInput reading(flag + " stdin");
    if (std::string err = readStream(in, out.bytes); !err.empty()) {
      return errs::Usagef("{} @-: reading stdin: {}", flag, err);
    }
    out.label = flag + " stdin";
    return out;
  }
  const std::string path(flag_text.substr(1));
  const base::ReadingInput reading(flag + " " + path);
  if (std::string err = readFile(path, out.bytes); !err.empty()) return errs::Usagef("{}: {}", flag, err);
  out.label = flag + " " + path;
  return out;
}

base::Result<std::string> BodyFromBytes(std::string bytes, std::string_view label_view, const Overrides* overrides,
                                        JsonText strings, NullBody null_body) {
  const bool editing = overrides && !overrides->Empty();
  if (editing) RETURN_IF_ERROR(ParseEdits(*overrides).error());

  const std::string label(label_view);
  const base::ReadingInput reading(label);
  // Editors on some systems save UTF-8 with a byte-order mark; it is no part
  // of the body, and JSON has no place for it.
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (std::string_view(bytes).starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
  const size_t start = skipBlanks(bytes, 0);
  if (start == bytes.size()) return errs::Usage(label + " is empty");

  std::string body;
  if (null_body == NullBody::kNoBody && text::TrimSpace(bytes) == "null") {
    body = "null";
  } else if (bytes[start] == '{' || bytes[start] == '[') {
    RETURN_IF_ERROR(checkJson(bytes, start, label, strings));
    body = std::move(bytes);
  } else {
    ASSIGN_OR_RETURN(body, ReadYaml(bytes, label));
  }

  if (!editing) return body;
  return ApplyEdits(body, *overrides);
}

base::Result<std::string> Read(std::istream& in, std::string_view flag_text, std::string_view flag_name,
                               const Overrides* overrides, JsonText strings, NullBody null_body) {
  // The edits are checked before anything is read.
  if (overrides && !overrides->Empty()) RETURN_IF_ERROR(ParseEdits(*overrides).error());
  ASSIGN_OR_RETURN(FlagBytes named, ReadFlagBytes(in, flag_text, flag_name));
  return BodyFromBytes(std::move(named.bytes), named.label, overrides, strings, null_body);
}

base::Error RejectFileRef(std::string_view flag_text, std::string_view flag_name) {
  if (flag_text.empty() || flag_text[0] != '@') return nullptr;
  return errs::Usagef(
      "{} does not read files: @ is only accepted by --body-json, which takes the whole request body. Pass the JSON "
      "inline, or put these fields in a --body-json file instead",
      flag_name);
}

base::Error RejectOverrides(const Overrides& overrides, std::string_view reason) {
  if (overrides.Empty()) return nullptr;
  return errs::Usagef("--override has nothing to act on: {}", reason);
}

}  // namespace vok::jsonarg
