// The printer: tables, JSON, YAML and bare identifiers.
//
// Plain values are json::Value. Objects are written in their own member
// order by the JSON form (so a plan keeps its field order); a value meant as
// a map should hold its keys sorted, as serialize::Nested and Verbatim make
// them. The table and YAML forms sort keys themselves.
#pragma once

#include <ostream>
#include <set>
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

// Writes the error report: one JSON line for "json"; else text lines whose
// terminal controls but the line feed are escaped (text::EscapeControls).
void EchoError(std::ostream& w, const std::string& format, const std::string& type, const std::string& message,
               const std::string& hint);

// Prints a command's result in the chosen format. Used by value; both
// writers must outlive it.
struct Printer {
  std::ostream* Out = nullptr;  // results
  std::ostream* Err = nullptr;  // diagnostics
  std::string Format;           // one of FormatNames(); anything else prints JSON

  // RenderColumns without columns.
  base::Error Render(const json::Value& value, const std::string& idField) const;
  // `idField` names the identifier key of quiet lines; `columns`, when not
  // empty, the table's columns (ignored by the other forms). Returns the
  // write error, if any.
  base::Error RenderColumns(const json::Value& value, const std::string& idField,
                            const std::vector<std::string>& columns) const;
  // As RenderColumns, for a value that stands where a list of records is
  // expected: a null `list` is an absent list (no list at all), which the
  // quiet form prints as "[]" where a plain absent value prints an empty line.
  base::Error RenderList(const json::Value& list, const std::string& idField,
                         const std::vector<std::string>& columns = {}) const;
  // A record, whose members stand in the order of its declared fields: the
  // table and JSON forms write it as indented JSON in that order, YAML keeps
  // the order too, and quiet prints its identifier line.
  base::Error RenderRecord(const json::Value& record, const std::string& idField) const;
};

// The names of a --columns flag: split at commas, trimmed, empty ones
// skipped, repeats kept; `defaults` when none remains. A name outside `known`
// gives "unknown --columns name %q; available columns are a, b, ...".
base::Result<std::vector<std::string>> ResolveColumns(std::string_view flag, const std::vector<std::string>& defaults,
                                                      const std::set<std::string>& known);

// The keys of a record (an object); empty for anything else.
std::set<std::string> ColumnSet(const json::Value& record);

// The JSON form (two-space indent, no HTML escapes, newline) on `w`, flushed;
// the write error, if any: a plan or a skeleton is a command's result.
base::Error EchoJSON(std::ostream& w, const json::Value& value);

// Terminal columns of the text (see text::DisplayWidth).
int DisplayWidth(std::string_view s);

}  // namespace vok::output
