/*
 * Turns the text of a --columns flag into a checked list of column names, with ColumnSet supplying
 * a record's keys as a set of the kind the check takes.
 */
#include <fmt/format.h>

#include "internal/output/output.h"
#include "platform/text/text.h"

namespace vok::output {

base::Result<std::vector<std::string>> ResolveColumns(std::string_view flag, const std::vector<std::string>& defaults,
                                                      const std::set<std::string>& known) {
  std::vector<std::string> names;
  size_t start = 0;
  // The <= gives an empty flag or a trailing comma one last, empty piece, which is skipped; "a,
  // b," yields a and b.
  while (start <= flag.size()) {
    size_t comma = flag.find(',', start);
    if (comma == std::string_view::npos) comma = flag.size();
    std::string name(text::TrimSpace(flag.substr(start, comma - start)));
    start = comma + 1;
    if (name.empty()) continue;
    if (!known.count(name)) {
      return base::Errorf("unknown --columns name {}; available columns are {}", text::Quote(name),
                          fmt::join(known, ", "));
    }
    names.push_back(std::move(name));
  }
  // Reached for "" or " , "; the defaults are returned without a check against known.
  if (names.empty()) return defaults;
  return names;
}

std::set<std::string> ColumnSet(const json::Value& record) {
  std::set<std::string> keys;
  if (record.is_object()) {
    for (const auto& m : record.members()) keys.insert(m.key);
  }
  return keys;
}

}  // namespace vok::output
