// The flags that list commands share: paging, sorting and the --columns
// choice, and the frame that checks them before a list's client is built.
// Each command gives its own help where the texts differ; every refusal is
// bad input, found before any request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/output/output.h"
#include "platform/base/error.h"
#include "platform/base/narrow.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"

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

// --columns, bound to `columns`, with the help its list gives: the groups
// word it each their own way (ColumnsFlagHelp is the jobs' and resources').
void AddColumnsFlag(cmdline::Command& cmd, std::string& columns, std::string help);

// The help of a --columns flag that shows an example and the default columns.
std::string ColumnsFlagHelp(std::string_view example, const std::vector<std::string>& defaults);

// output::ResolveColumns of a --columns value, its refusal as a usage error
// with the same message.
base::Result<std::vector<std::string>> Columns(std::string_view flag, const std::vector<std::string>& defaults,
                                               const std::set<std::string>& known);

// ---- list.cc: the frame of a list command

// The flags a list command binds; `sort` only where its service sorts.
struct ListFlags {
  std::string columns;
  Paging paging;
  Sort sort;
};

// --columns with `columns_help`, then the paging flags; each command adds its
// sort flags with its own help.
void AddListFlags(cmdline::Command& cmd, ListFlags& flags, std::string columns_help);

// Which of the request's paging fields are 32-bit: a value past that range is
// refused (CheckInt32), since the request would carry it wrapped.
enum class Paging32 { kNone, kPageSize, kBoth };

// Where the frame takes the command's environment: before every check, or
// after them all.
enum class EnvStep { kFirst, kLast };

// Whether --columns is checked before the paging checks and the list's own
// check, or after them.
enum class ColumnsStep { kBeforePaging, kAfterPaging };

// What a list checks before its client, and in which order. The checks
// differ because the services do (some take a page 0, some paging fields are
// 32-bit); the order matters because a refusal names only the first fault
// found, so a run with two bad inputs is told of the one its list looks at
// first.
struct ListChecks {
  EnvStep env = EnvStep::kFirst;
  ColumnsStep columns = ColumnsStep::kBeforePaging;
  // The service takes no page and no page size below one (CheckPaging).
  bool pages_from_one = false;
  Paging32 paging_32 = Paging32::kNone;
  // The list's own check, after the paging ones.
  std::function<base::Error()> check = nullptr;
};

// What a list command holds once its input is checked: the environment and
// the columns to print. Its client is built next, by the command itself.
struct ListRun {
  std::shared_ptr<appctx::Env> env;
  std::vector<std::string> columns;
};

// In the order `checks` gives: appctx::EnvOf, --columns (Columns against
// `known`), the paging checks, then `checks.check`; the first failure is
// returned and nothing after it runs.
base::Result<ListRun> StartList(const cmdline::Command& cmd, const ListFlags& flags,
                                const std::vector<std::string>& defaults, const std::set<std::string>& known,
                                const ListChecks& checks);

// StartList with the columns that an empty Row's serialization has.
template <class Row>
base::Result<ListRun> StartListOf(const cmdline::Command& cmd, const ListFlags& flags,
                                  const std::vector<std::string>& defaults, json::Value (*serialize)(const Row*),
                                  const ListChecks& checks) {
  Row empty;
  return StartList(cmd, flags, defaults, output::ColumnSet(serialize(&empty)), checks);
}

// A fresh request with 32-bit paging fields, from 64-bit flags that StartList
// found in range (Paging32::kBoth).
template <class Request>
std::shared_ptr<Request> PagedRequest32(const Paging& paging) {
  auto req = std::make_shared<Request>();
  req->PageNumber = base::NarrowInt32(paging.page);
  req->PageSize = base::NarrowInt32(paging.page_size);
  return req;
}

}  // namespace vok::cmdargs
