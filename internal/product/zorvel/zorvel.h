// Command groups of the workspace service.
#pragma once

#include <memory>

#include "platform/cmdline/cmdline.h"

namespace vok::product::zorvel {

std::unique_ptr<cmdline::Command> NewWorkspaceCmd();
std::unique_ptr<cmdline::Command> NewDatasetCmd();
std::unique_ptr<cmdline::Command> NewImageCmd();

}  // namespace vok::product::zorvel
