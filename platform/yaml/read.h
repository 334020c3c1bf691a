// Reading YAML into json::Value. libfyaml does the parsing; the typing of
// plain scalars is ours (YAML 1.2 core schema), since its events type nothing:
//   null   null, Null, NULL, ~ and the empty node
//   bool   true, True, TRUE, false, False, FALSE (yes/no/on/off stay text)
//   int    decimal with an optional sign, 0x hexadecimal, 0o octal; written
//          back as an exact decimal literal, however long
//   float  decimal with a fraction and/or an exponent, .inf, -.inf, .nan
//   text   everything else, and every quoted or block scalar
// A tag of the core schema (!!null, !!bool, !!int, !!float, !!str, !!seq,
// !!map, by any spelling that resolves to it) types its node, quoted or not,
// and a node that is no value of that type is an error; "!" makes a scalar
// text. Any other tag is an error: what its value would be is unknown here.
// Each error names the tag's line and column.
// The values are those JSON readers take: a number past the range of a
// 64-bit float, an infinity or NaN is an error naming its place.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace yaml {

struct ReadOptions {
  // Nesting deeper than this many sequences/mappings is an error, not a crash.
  // A fixed guard also stops at 499 nested nodes, a scalar included, however
  // high this is set; that one applies first when it is the lower.
  int max_depth = 1000;
};

// A mapping key that is not text (a number, true/false, null, a sequence or
// a mapping): JSON objects have no place for it. `top_level` tells whether the
// document's own top-level mapping has such a key; when it does, that wins
// over any such key further down.
class NonTextKeyError : public base::ErrorBase {
 public:
  NonTextKeyError(bool top_level, std::string msg) : top_level_(top_level), msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }
  bool top_level() const { return top_level_; }

 private:
  bool top_level_;
  std::string msg_;
};

// Reads the one document of `text`. A second document is an error naming the
// line it starts on (its "---"), even an empty one; a leading "---", a
// closing "..." and comments after the document are none. A byte-order mark
// at the start is skipped. Flow collections nested past the limits are
// refused from the bytes, before the parser reads them.
// The whole stream must be UTF-8 of YAML's printable characters (tab, line
// feed, carriage return, visible ASCII, NEL and the printable Unicode
// ranges); anything else, a NUL or an escape byte among them, is an error
// naming its line and column, and so is a byte-order mark inside the first
// document other than between the quotes of a quoted scalar (where it is
// text, its first character too).
// An empty entry of a block sequence written at its key's indentation
// ("a:\n- \n") is null, as YAML reads it and libfyaml 0.7.12 does not.
// Input with no document at all (blank, or only comments) reads as null.
// Mappings keep their keys in document order; a key given twice is an error.
// Memory running out, inside the parser as well, is std::bad_alloc, as it is
// anywhere: no error of the document.
base::Result<json::Value> Read(std::string_view text, const ReadOptions& options = {});

}  // namespace yaml
