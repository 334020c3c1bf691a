// What the list commands share: the paging and --columns flags, and the
// rows of an answer's list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/output/output.h"
#include "internal/product/resource/detail.h"

namespace vok::product::resource {

struct listFlags {
  std::string columns;
  int64_t page = 1;
  int64_t page_size = 20;
};

inline void addListFlags(cmdline::Command& cmd, listFlags& flags, std::string_view example,
                         const std::vector<std::string>& defaults) {
  cmdline::FlagSet& f = cmd.Flags();
  f.StringVar(&flags.columns, "columns", "", output::ColumnsFlagHelp(example, defaults));
  f.Int64Var(&flags.page, "page", 1, "Page number.");
  f.Int64Var(&flags.page_size, "page-size", 20, "Page size.");
}

// One row per element of the list, in the service's order (a missing
// element gives an empty row); an empty list when there is none.
template <class T, class Fn>
json::Value rowsOf(const std::optional<std::vector<std::shared_ptr<T>>>* list, Fn serialize_one) {
  json::Value rows = json::Value::MakeArray();
  if (list == nullptr || !*list) return rows;
  for (const auto& item : **list) rows.items().push_back(serialize_one(item.get()));
  return rows;
}

// A text flag fills its field only when it is not empty.
inline void setText(std::optional<std::string>& field, const std::string& value) {
  if (!value.empty()) field = value;
}

}  // namespace vok::product::resource
