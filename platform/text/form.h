// Parameter pairs as one text: a form body, a query, or the canonical form a
// signature covers.
#pragma once

#include <map>
#include <string>

namespace text {

// "k=v&k2=v2": the keys in byte order (the map's), each side encoded as
// PercentEncode does, a blank as "+" with `blank_as_plus` (a form body or a
// query) and as "%20" without; "" for no pairs.
std::string EncodePairs(const std::map<std::string, std::string>& pairs, bool blank_as_plus);

}  // namespace text
