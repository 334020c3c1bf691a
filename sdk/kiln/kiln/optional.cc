/*
 * Wraps plain values as present optionals and reads an absent text back as empty.
 */
#include "sdk/kiln/kiln/optional.h"

namespace kiln {

std::optional<std::string> String(std::string_view text) { return std::string(text); }

std::string StringValue(const std::optional<std::string>& value) { return value.value_or(""); }

std::optional<int32_t> Int32(int32_t value) { return value; }

}  // namespace kiln
