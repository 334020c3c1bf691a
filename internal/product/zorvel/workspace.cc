#include "internal/product/zorvel/zorvel.h"

namespace vok::product::zorvel {

std::unique_ptr<cmdline::Command> NewWorkspaceCmd() {
  return std::make_unique<cmdline::Command>("workspace", "Manage workspaces.");
}

}  // namespace vok::product::zorvel
