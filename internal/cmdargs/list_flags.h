// The flags that list commands share: paging, sorting and the --columns
// choice. Each command gives its own help where the texts differ; every
// refusal is bad input, found before any request.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"

namespace vok::cmdargs {

// ---- paging.cc

struct Paging {
  int64_t page = 1;
  int64_t page_size = 20;
};

// --page ("Page number.", default 1) and --page-size ("Page size.", default
// `page_size`), bound to `paging`.
void AddPagingFlags(cmdline::Command& cmd, Paging& paging, int64_t page_size = 20);

// For lists whose service takes no page below the first: "--page must be
// >= 1", then "--page-size must be >= 1"; the page is tested first.
base::Error CheckPaging(const Paging& paging);

// For requests whose paging fields are 32-bit: both must fit (CheckInt32),
// or the request would carry them wrapped.
base::Error CheckPaging32(const Paging& paging);

// ---- sort.cc

struct Sort {
  std::string sort_by, order;
};

// --sort-by and --order, with the command's help texts.
void AddSortFlags(cmdline::Command& cmd, Sort& sort, std::string sort_by_help, std::string order_help);

// Each of the two goes into the request only when given.
template <class Request>
void SetSort(Request& req, const Sort& sort) {
  if (!sort.sort_by.empty()) req.SortBy = sort.sort_by;
  if (!sort.order.empty()) req.Order = sort.order;
}

// ---- columns.cc

// output::ResolveColumns of a --columns value, its refusal as a usage error
// with the same message.
base::Result<std::vector<std::string>> Columns(std::string_view flag, const std::vector<std::string>& defaults,
                                               const std::set<std::string>& known);

}  // namespace vok::cmdargs
