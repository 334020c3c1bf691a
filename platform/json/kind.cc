/*
 * Picks the caller's word for a JSON value's kind: the Value overload settles integers itself and
 * passes other values to the Type overload, which can't tell an integer from another number.
 */
#include "platform/json/kind.h"

namespace json {

const char* KindName(Type type, const KindWords& words) {
  switch (type) {
    case Type::Null:
      return words.null;
    case Type::Bool:
      return words.boolean;
    case Type::Number:
      return words.number;
    case Type::String:
      return words.text;
    case Type::Array:
      return words.array;
    case Type::Object:
      return words.object;
  }
  return words.null;  // not reached: every type is named above
}

const char* KindName(const Value& value, const KindWords& words) {
  return value.is_integer() ? words.integer : KindName(value.type(), words);
}

}  // namespace json
