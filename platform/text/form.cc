/*
 * Joins a map into "key=value" pairs separated by "&", in key order, with both sides
 * percent-encoded.
 */
#include "platform/text/form.h"

#include "platform/text/text.h"

namespace text {

std::string EncodePairs(const std::map<std::string, std::string>& pairs, bool blank_as_plus) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Even a pair of empty strings writes "=", so only the first pair finds `out` empty.
    if (!out.empty()) out += '&';
    out += PercentEncode(key, blank_as_plus);
    out += '=';
    out += PercentEncode(value, blank_as_plus);
  }
  return out;
}

}  // namespace text
