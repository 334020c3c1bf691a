// Command groups of the notebook-instance service.
#pragma once

#include <memory>

#include "platform/cmdline/cmdline.h"

namespace vok::product::nbk {

std::unique_ptr<cmdline::Command> NewInstanceCmd();

}  // namespace vok::product::nbk
