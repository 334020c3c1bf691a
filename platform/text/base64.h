// Base64 with the standard alphabet and "=" padding, as header credentials,
// signatures and byte bodies carry it.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace text {

std::string Base64Encode(std::string_view bytes);

// Line breaks are skipped, since wrapped Base64 carries them; padding is
// required, and any other byte outside the alphabet is an error. Bits left
// over in a padded group are not checked.
base::Result<std::string> Base64Decode(std::string_view encoded);

}  // namespace text
