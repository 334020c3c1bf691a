#include "internal/product/nbk/declarative.h"
#include "internal/product/nbk/detail.h"
#include "internal/product/nbk/insight.h"
#include "internal/product/nbk/nbk.h"
#include "internal/product/nbk/proxy.h"
#include "internal/product/nbk/remote.h"

namespace vok::product::nbk {

namespace {

using Builder = std::unique_ptr<cmdline::Command> (*)();

// The subcommands in the order they are added, which is the order
// suggestions are searched in. Each command joins at its own place.
const std::vector<Builder>& subcommands() {
  static const std::vector<Builder> builders = {
      newListCmd,        newGetCmd,          newCreateCmd,      newUpdateCmd,  newApplyCmd,  newRenderCmd,
      newSaveCmd,        newListHvxSpecsCmd, newStartCmd,       newStopCmd,    newDeleteCmd, newUseCmd,
      newCurrentCmd,     newWaitCmd,         newSanityCheckCmd, newMetricsCmd, newExecCmd,   newCpCmd,
      newRootfsUsageCmd, newMCPConfigCmd,    newProxyCmd,       newLogsCmd,
  };
  return builders;
}

}  // namespace

std::unique_ptr<cmdline::Command> NewInstanceCmd() {
  auto group = std::make_unique<cmdline::Command>("instance", "Manage NBK instances.");
  for (Builder build : subcommands()) group->AddCommand(build());
  return group;
}

}  // namespace vok::product::nbk
