// Filling and reading the optional fields of request and response records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiln {

std::optional<std::string> String(std::string_view text);
// The held text, or "" when absent.
std::string StringValue(const std::optional<std::string>& value);
std::optional<int32_t> Int32(int32_t value);

}  // namespace kiln
