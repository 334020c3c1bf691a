// The name of a JSON value's kind in a message. Each message keeps its own
// words ("a text", "string", "a map"); one namer picks the word for a kind.
#pragma once

#include "platform/json/value.h"

namespace json {

// The words of one wording, one for each kind; a number is named as an
// integer (a literal without fraction or exponent) or as any other number.
struct KindWords {
  const char* null;
  const char* boolean;
  const char* integer;
  const char* number;
  const char* text;
  const char* array;
  const char* object;
};

// The word for a value of `type`; a number is `words.number`.
const char* KindName(Type type, const KindWords& words);
// The word for `value`; an integer is `words.integer`.
const char* KindName(const Value& value, const KindWords& words);

}  // namespace json
