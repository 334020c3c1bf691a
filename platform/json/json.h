// Reading and writing JSON text as json::Value.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace json {

struct ReadOptions {
  // Nesting deeper than this many arrays/objects is an error, not a crash.
  int max_depth = 1000;
  // For text a user wrote: a string holding invalid UTF-8 (overlong forms
  // and encoded surrogates included) or a lone surrogate escape is an
  // EncodingError instead of U+FFFD, which would change the value unseen.
  // Answers from services keep the default and are read as they come.
  bool strict_text = false;
};

// What a strict read (ReadOptions::strict_text) says of a string it cannot
// take as it stands: "double-quoted scalar is malformed UTF8 at offset 9",
// or "... has invalid UTF8 escape ..." for a lone surrogate escape, in the
// words the YAML reader uses for the same faults.
class EncodingError : public base::ErrorBase {
 public:
  explicit EncodingError(std::string msg) : msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }

 private:
  std::string msg_;
};

// Parses exactly one JSON value (strict RFC 8259); anything but white space
// after it is an error. Errors are short lower-case texts ending in the byte
// offset ("invalid character 'x' looking for beginning of value at offset 3",
// "unexpected end of JSON input at offset 7"). Invalid UTF-8 and lone
// surrogates in strings become U+FFFD unless the read is strict; a repeated
// object key keeps its first position and takes the last value.
base::Result<Value> Parse(std::string_view text, const ReadOptions& options = {});

// What Write with sorted keys writes of Parse's value, with Parse's errors,
// without holding the value: a large text costs its compact copy alone.
base::Result<std::string> CompactSorted(std::string_view text, const ReadOptions& options = {});

// Parses the first JSON value of `text` and reports where it ended, leaving
// whatever follows to the caller.
struct FirstValue {
  Value value;
  size_t end = 0;  // offset just past the value
};
base::Result<FirstValue> ParseFirst(std::string_view text, const ReadOptions& options = {});

struct WriteOptions {
  int indent = 0;            // spaces per level; 0 writes compact JSON
  bool escape_html = false;  // write <, > and & as \u003c, \u003e, \u0026
  bool sort_keys = false;    // object keys in byte order instead of insertion order
};

// Never fails: invalid UTF-8 in strings is written as U+FFFD. A number whose
// literal is not valid JSON (NaN, infinities) is written as null; callers that
// must refuse such values check with Encodable first.
std::string Write(const Value& value, const WriteOptions& options = {});

// Whether every number of the value has a valid JSON literal.
bool Encodable(const Value& value);

// Whether `s` is a JSON number literal: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumberLiteral(std::string_view s);

// Writes a string with JSON escapes, including the quotes: " and \ escaped,
// controls as \n \r \t \b \f or \u00XX (DEL and the C1 controls U+0080 to
// U+009F too, which a terminal would act on), U+2028 and U+2029 as \u2028
// and \u2029, invalid UTF-8 bytes as \ufffd; "/" is left alone.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html);

// Float text of JSON output: shortest round-trip digits, plain for
// 1e-6 <= |x| < 1e21, otherwise exponent form with at least two exponent
// digits ("1e+21", "1e-07"); integral values carry no ".0". NaN and the
// infinities give "NaN", "+Inf" and "-Inf", which are not JSON.
std::string FormatDouble(double d);
std::string FormatFloat32(float f);

// A number as tables, quiet lines and YAML show it: an integer literal as its
// exact digits (beyond 64 bits and "-0" too), any other number in the short
// float form of text::ShortFloat (1.7e+09, 0.5, 1e-05).
std::string ShortNumber(const Value& number);

}  // namespace json
