// What the decoded view of config.json cannot keep, taken from the file's own
// text: members nobody here knows, written back as they were read, and texts
// that a rewrite would change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vok::config {

struct RawMember {
  std::string Key;             // decoded
  std::string_view KeyText;    // as written, quotes included
  std::string_view ValueText;  // as written, from its first byte to its last
};

// The members of the JSON object `text`, in file order, repeated keys
// included; `text` is known to be valid JSON. Null gives no members, as it
// counts as empty everywhere in the file; another value is an error.
base::Result<std::vector<RawMember>> RawMembers(std::string_view text);

// Whether the JSON string `token` (quotes included) reads back as exactly what
// it says: the reader turns invalid UTF-8 and lone surrogate escapes into
// U+FFFD, and writing that back would replace what the user stored.
bool RoundTrips(std::string_view token);

// Whether `s` is valid UTF-8 (no surrogates, nothing above U+10FFFF).
bool ValidUTF8(std::string_view s);

}  // namespace vok::config
