/*
 * Declares the --columns flag, words its help and resolves its value against the columns a list
 * knows. The flag writes into the caller's string, which must therefore live as long as the
 * command.
 */
#include <fmt/format.h>

#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"
#include "internal/output/output.h"

namespace vok::cmdargs {

void AddColumnsFlag(cmdline::Command& cmd, std::string& columns, std::string help) {
  cmd.Flags().StringVar(&columns, "columns", "", std::move(help));
}

std::string ColumnsFlagHelp(std::string_view example, const std::vector<std::string>& defaults) {
  return fmt::format(
      "Comma-separated columns for table output, e.g. '{}'. "
      "Affects --output table only: json and yaml always carry every field. "
      "Default: {}",
      example, fmt::join(defaults, ","));
}

base::Result<std::vector<std::string>> Columns(std::string_view flag, const std::vector<std::string>& defaults,
                                               const std::set<std::string>& known) {
  base::Result<std::vector<std::string>> cols = output::ResolveColumns(flag, defaults, known);
  // Only the message survives: the new usage error drops the old error's type and anything it
  // held.
  if (!cols.ok()) return errs::Usage(cols.error()->Message());
  return cols;
}

}  // namespace vok::cmdargs
