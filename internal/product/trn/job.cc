/*
 * Assembles the `job` command group: NewJobCmd creates the parent command, attaches one freshly
 * built subcommand after another, from listing and submitting to logs and exec, and hands
 * ownership of the whole tree to the caller.
 */
#include "internal/product/trn/detail.h"
#include "internal/product/trn/exec.h"
#include "internal/product/trn/submit.h"
#include "internal/product/trn/trn.h"

namespace vok::product::trn {

std::unique_ptr<cmdline::Command> NewJobCmd() {
  auto group = std::make_unique<cmdline::Command>("job", "Manage TRN jobs.");
  group->AddCommand(newListCmd());
  group->AddCommand(newGetCmd());
  group->AddCommand(newJobSubmitCmd());
  group->AddCommand(newJobResubmitCmd());
  group->AddCommand(newStopCmd());
  group->AddCommand(newDeleteCmd());
  group->AddCommand(newWaitCmd());
  group->AddCommand(newLogsCmd());
  group->AddCommand(newEventsCmd());
  group->AddCommand(newExecCmd());
  return group;
}

}  // namespace vok::product::trn
