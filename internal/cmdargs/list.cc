/*
 * Declares the flags of a list command and checks their values in the order its ListChecks asks
 * for. StartList fills one ListRun step by step and returns at the first failure, so a caller gets
 * either a complete run or an error.
 */
#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"

namespace vok::cmdargs {

void AddListFlags(cmdline::Command& cmd, ListFlags& flags, std::string columns_help) {
  AddColumnsFlag(cmd, flags.columns, std::move(columns_help));
  AddPagingFlags(cmd, flags.paging);
}

namespace {

base::Error checkPaging(const Paging& paging, const ListChecks& checks) {
  // The lower bound is tested before the 32-bit range. With kPageSize a page past 32 bits is let
  // through.
  if (checks.pages_from_one) RETURN_IF_ERROR(CheckPaging(paging));
  switch (checks.paging_32) {
    case Paging32::kNone:
      break;
    case Paging32::kPageSize:
      RETURN_IF_ERROR(CheckInt32("--page-size", paging.page_size));
      break;
    case Paging32::kBoth:
      RETURN_IF_ERROR(CheckPaging32(paging));
      break;
  }
  return nullptr;
}

}  // namespace

base::Result<ListRun> StartList(const cmdline::Command& cmd, const ListFlags& flags,
                                const std::vector<std::string>& defaults, const std::set<std::string>& known,
                                const ListChecks& checks) {
  ListRun run;
  // A lambda, because the same step may run at either of two places below; it writes into run.
  auto columns = [&]() -> base::Error {
    ASSIGN_OR_RETURN(run.columns, Columns(flags.columns, defaults, known));
    return nullptr;
  };
  if (checks.env == EnvStep::kFirst) {
    ASSIGN_OR_RETURN(run.env, appctx::EnvOf(cmd));
  }
  if (checks.columns == ColumnsStep::kBeforePaging) RETURN_IF_ERROR(columns());
  RETURN_IF_ERROR(checkPaging(flags.paging, checks));
  if (checks.check) RETURN_IF_ERROR(checks.check());
  if (checks.columns == ColumnsStep::kAfterPaging) RETURN_IF_ERROR(columns());
  // Taken last, the environment cannot hide bad input behind its own failure.
  if (checks.env == EnvStep::kLast) {
    ASSIGN_OR_RETURN(run.env, appctx::EnvOf(cmd));
  }
  return run;
}

}  // namespace vok::cmdargs
