/*
 * Looks a name up in a column list by exact match, letter case included.
 */
#include <algorithm>

#include "internal/errs/errs.h"
#include "internal/product/resource/detail.h"

namespace vok::product::resource {

bool containsColumn(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

}  // namespace vok::product::resource
