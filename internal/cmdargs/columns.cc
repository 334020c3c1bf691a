#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"
#include "internal/output/output.h"

namespace vok::cmdargs {

base::Result<std::vector<std::string>> Columns(std::string_view flag, const std::vector<std::string>& defaults,
                                               const std::set<std::string>& known) {
  base::Result<std::vector<std::string>> cols = output::ResolveColumns(flag, defaults, known);
  if (!cols.ok()) return errs::Usage(cols.error()->Message());
  return cols;
}

}  // namespace vok::cmdargs
