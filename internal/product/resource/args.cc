#include <algorithm>

#include "internal/errs/errs.h"
#include "internal/product/resource/detail.h"

namespace vok::product::resource {

base::Error checkID(std::string_view what, const std::string& id) {
  if (id.empty()) return errs::Usagef("{} id must not be empty", what);
  return nullptr;
}

bool containsColumn(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

}  // namespace vok::product::resource
