/*
 * Holds the steps a list command takes before its request, plus small checks on ids and column
 * names. startList fills a listRun step by step and stops at the first failure, so a caller that
 * gets one has all three of its parts.
 */
#include <algorithm>

#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/output/output.h"
#include "internal/product/resource/detail.h"
#include "internal/product/resource/list.h"

namespace vok::product::resource {

base::Error checkID(std::string_view what, const std::string& id) {
  if (id.empty()) return errs::Usagef("{} id must not be empty", what);
  return nullptr;
}

bool containsColumn(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

base::Result<listRun> startList(const cmdline::Command& cmd, const listFlags& flags,
                                const std::vector<std::string>& defaults, const json::Value& empty_row,
                                const std::function<base::Error()>& check) {
  listRun run;
  ASSIGN_OR_RETURN(run.env, appctx::EnvOf(cmd));
  RETURN_IF_ERROR(cmdargs::CheckPaging(flags.paging));
  if (flags.paging_32_bit) RETURN_IF_ERROR(cmdargs::CheckPaging32(flags.paging));
  // Calling an empty std::function would throw, so an absent check is skipped.
  if (check) RETURN_IF_ERROR(check());
  ASSIGN_OR_RETURN(run.columns, cmdargs::Columns(flags.columns, defaults, output::ColumnSet(empty_row)));
  // Built last, so a bad flag is reported before the configuration is used for a client.
  ASSIGN_OR_RETURN(run.client, openapi::NewClient<vc::Client>(*run.env->Config, run.env->Err));
  return run;
}

}  // namespace vok::product::resource
