// The texts of a syntax fault, shared by the reader of whole documents and
// the one that reads in pieces, so that both name the same fault alike.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/base/error.h"

namespace json {

// "invalid character 'x' looking for beginning of value at offset 3"; the
// character is shown as '\xNN' when it is not printable ASCII.
base::Error InvalidCharacter(unsigned char c, std::string_view context, size_t offset);

// "unexpected end of JSON input at offset 7"
base::Error EndOfInput(size_t offset);

// "exceeded max depth of 1000 at offset 1000"
base::Error TooDeep(int max_depth, size_t offset);

}  // namespace json
