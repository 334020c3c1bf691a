// XML answers (the services' XML error bodies) as a generic map.
#pragma once

#include <optional>
#include <string_view>

#include "platform/json/value.h"

namespace morv {

// {root's local name: value}. An element with neither attributes nor child
// elements is its text; any other is an object holding its attributes under
// "@" + local name (namespace declarations left out), its child elements by
// local name, repeats gathered into a list in document order, and its text,
// when it has any besides white space, under "#text". Every leaf is a text.
// Malformed XML, several top-level elements, text outside the root, and
// entities other than the five predefined ones and character references
// (no document type is ever expanded) give none.
std::optional<json::Value> ParseXml(std::string_view text);

}  // namespace morv
