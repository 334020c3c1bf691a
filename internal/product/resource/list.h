// What the list commands share: the --columns and paging flags, the checks
// before the client, and the rows of an answer's list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/cmdargs/list_flags.h"
#include "internal/output/output.h"
#include "internal/product/resource/detail.h"
#include "sdk/services/common/service_client.h"

namespace vok::product::resource {

struct listFlags {
  std::string columns;
  cmdargs::Paging paging;
  cmdargs::Sort sort;
  // Whether the request's paging fields are 32-bit (all but the resource
  // groups'): then a page past that range is refused, not wrapped.
  bool paging_32_bit = true;
};

// --columns and the paging flags; each command adds its sort flags with its
// own help.
inline void addListFlags(cmdline::Command& cmd, listFlags& flags, std::string_view example,
                         const std::vector<std::string>& defaults) {
  cmd.Flags().StringVar(&flags.columns, "columns", "", output::ColumnsFlagHelp(example, defaults));
  cmdargs::AddPagingFlags(cmd, flags.paging);
}

// What a list command holds once its input is checked: the environment, the
// columns to print and the client.
struct listRun {
  std::shared_ptr<appctx::Env> env;
  std::vector<std::string> columns;
  std::shared_ptr<vc::Client> client;
};

// EnvOf, the paging (its range too when the fields are 32-bit), `check` when
// given, the columns (known: the keys of `empty_row`), then the client; the
// first failure is returned.
base::Result<listRun> startList(const cmdline::Command& cmd, const listFlags& flags,
                                const std::vector<std::string>& defaults, const json::Value& empty_row,
                                const std::function<base::Error()>& check = nullptr);

// startList with the columns that an empty Row's serialization has.
template <class Row>
base::Result<listRun> startListOf(const cmdline::Command& cmd, const listFlags& flags,
                                  const std::vector<std::string>& defaults, json::Value (*serialize)(const Row*),
                                  const std::function<base::Error()>& check = nullptr) {
  Row empty;
  return startList(cmd, flags, defaults, serialize(&empty), check);
}

// A fresh request with the 32-bit paging, from 64-bit flags that startList
// found in range.
template <class Request>
std::shared_ptr<Request> pagedRequest32(const listFlags& flags) {
  auto req = std::make_shared<Request>();
  req->PageNumber = services::common::NarrowInt32(flags.paging.page);
  req->PageSize = services::common::NarrowInt32(flags.paging.page_size);
  return req;
}

// A text flag fills its field only when it is not empty.
inline void setText(std::optional<std::string>& field, const std::string& value) {
  if (!value.empty()) field = value;
}

}  // namespace vok::product::resource
