/*
 * Builds the resource command from the quota and group commands and returns the whole tree, owned
 * by the caller.
 */
#include "internal/product/resource/resource.h"

#include "internal/product/resource/detail.h"

namespace vok::product::resource {

std::unique_ptr<cmdline::Command> NewResourceCmd() {
  auto cmd = std::make_unique<cmdline::Command>("resource", "Inspect VOK resource quotas and resource groups.");
  cmd->AddCommand(newQuotaCmd());
  cmd->AddCommand(newGroupCmd());
  return cmd;
}

}  // namespace vok::product::resource
