// Base64 with the standard alphabet and "=" padding, as header credentials,
// signatures and byte bodies carry it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace text {

std::string Base64Encode(std::string_view bytes);

// The length of the encoding of `n` bytes.
constexpr size_t Base64Length(size_t n) { return (n + 2) / 3 * 4; }

// Writes the encoding of the `n` bytes at `in` to the Base64Length(n) bytes
// at `out`. The input may also lie inside the output, as long as it starts
// no earlier than out + Base64Length(n) - n: bytes read into the end of the
// place their encoding goes are encoded where they lie, with no second buffer.
void Base64EncodeTo(char* out, const char* in, size_t n);

// Line breaks are skipped, since wrapped Base64 carries them; padding is
// required, and any other byte outside the alphabet is an error. Bits left
// over in a padded group are not checked.
base::Result<std::string> Base64Decode(std::string_view encoded);

}  // namespace text
