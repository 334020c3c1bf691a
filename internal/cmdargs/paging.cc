/*
 * Registers the paging flags and checks the parsed values, giving a usage error that names the
 * flag at fault.
 */
#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"

namespace vok::cmdargs {

void AddPagingFlags(cmdline::Command& cmd, Paging& paging, int64_t page_size) {
  cmdline::FlagSet& f = cmd.Flags();
  // The flag writes straight into `paging`, so that object must still exist when the command line
  // is parsed.
  f.Int64Var(&paging.page, "page", 1, "Page number.");
  f.Int64Var(&paging.page_size, "page-size", page_size, "Page size.");
}

base::Error CheckPaging(const Paging& paging) {
  if (paging.page <= 0) return errs::Usage("--page must be >= 1");
  if (paging.page_size <= 0) return errs::Usage("--page-size must be >= 1");
  return nullptr;
}

base::Error CheckPaging32(const Paging& paging) {
  RETURN_IF_ERROR(CheckInt32("--page", paging.page));
  return CheckInt32("--page-size", paging.page_size);
}

}  // namespace vok::cmdargs
