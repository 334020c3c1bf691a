#include "internal/product/resource/resource.h"

namespace vok::product::resource {

std::unique_ptr<cmdline::Command> NewResourceCmd() {
  auto cmd = std::make_unique<cmdline::Command>(
      "resource", "Inspect VOK resource quotas and resource groups.");
  cmd->AddCommand(std::make_unique<cmdline::Command>("quota", "Resource quotas (read-only)."));
  cmd->AddCommand(std::make_unique<cmdline::Command>("group", "Resource groups."));
  return cmd;
}

}  // namespace vok::product::resource
