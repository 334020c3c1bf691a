/*
 * Binds the sort flags to a Sort that must outlive parsing; both stay empty unless given.
 */
#include "internal/cmdargs/list_flags.h"

namespace vok::cmdargs {

void AddSortFlags(cmdline::Command& cmd, Sort& sort, std::string sort_by_help, std::string order_help) {
  cmdline::FlagSet& f = cmd.Flags();
  f.StringVar(&sort.sort_by, "sort-by", "", std::move(sort_by_help));
  f.StringVar(&sort.order, "order", "", std::move(order_help));
}

}  // namespace vok::cmdargs
