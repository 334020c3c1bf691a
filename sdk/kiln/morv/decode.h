// The lenient decoding of service answers: the basic kinds accept each
// other's JSON forms ("12" for a count, "TRUE" for a flag, null for an absent
// text). The decoders themselves are the record package's; this is the
// runtime's view of them, by the names its messages use.
#pragma once

#include <map>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/record/record.h"

namespace morv {

// One decoder of the extension. `target` points at the kind's plain storage
// (std::string, bool, int64_t for the native int, ..., float, double); null
// stores the zero value. Errors read "<operation>: <message>".
struct FuzzyDecoder {
  std::string_view name;  // "nullableFuzzyIntegerDecoder", ...
  record::Scalar kind;
  base::Error Decode(void* target, const json::Value& value) const {
    return record::DecodeLenient(value, kind, target);
  }
};

// The fourteen decoders, by kind: text, bool, float32, float64 and the ten
// integer kinds.
std::map<record::Scalar, FuzzyDecoder> NewBetterFuzzyExtension();

// Decodes JSON text into a record with these decoders: keys matched exactly,
// other keys ignored, null leaves a field absent, the first misfit ends the
// decoding with what was filled before it kept. "" is an end-of-input error.
inline base::Error UnmarshalLenient(std::string_view text, void* rec, const record::Descriptor& d) {
  return record::ReadAnswerText(text, rec, d);
}
template <class T>
base::Error UnmarshalLenient(std::string_view text, T& rec) {
  return record::ReadAnswerText(text, &rec, T::kDescriptor);
}

}  // namespace morv
