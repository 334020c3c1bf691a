// Text and byte forms of request parts: body bytes named by an encoding,
// form bodies, path segments, and the plain value of an optional field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.h"

namespace morv {

// "utf8": the text's bytes; "base64": the standard padded alphabet decoded;
// "hex": pairs of hexadecimal digits decoded. A decoding error or any other
// name (also "utf-8") gives no bytes.
std::string ToBytes(std::string_view text, std::string_view encoding);
std::string BytesFromString(std::string_view text, std::string_view encoding);

// A form body from an object: each member's value in its default text form
// (texts unchanged, numbers by their literal, true/false, null as "<nil>",
// lists and objects as compact JSON), keys in byte order, "+" for a blank,
// every other byte outside A-Z a-z 0-9 "-_.~" as "%XX". No map (null) or
// anything but an object gives "".
std::string ToFormString(const json::Value& map);

// Every byte outside A-Z a-z 0-9 "-_.~" as "%XX": a blank is "%20", "/" is
// "%2F" (path segments stay one segment).
std::string PercentEncode(std::string_view text);

// The held value, or "" and 0 when absent.
std::string StringValue(const std::optional<std::string>& value);
int IntValue(const std::optional<int>& value);

}  // namespace morv
