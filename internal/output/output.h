// The printer: tables, JSON, YAML and bare identifiers.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vok::output {

// "table", "json", "yaml", "quiet", in this order.
const std::vector<std::string>& FormatNames();

// Trimmed, lower-cased; anything else (empty too) gives "json".
std::string ParseFormat(std::string_view text);
// nullptr when valid; else "invalid --output %q: expected one of table, json, yaml, quiet".
base::Error ValidateFormat(std::string_view text);

// Writes the error report (text or one JSON line).
void EchoError(std::ostream& w, const std::string& format, const std::string& type,
               const std::string& message, const std::string& hint);

// The rest (Printer, Render, RenderColumns, ResolveColumns, ...) is declared
// here by this package's owner.

}  // namespace vok::output
