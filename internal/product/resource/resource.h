// Command groups of the resource service.
#pragma once

#include <memory>

#include "platform/cmdline/cmdline.h"

namespace vok::product::resource {

std::unique_ptr<cmdline::Command> NewResourceCmd();

}  // namespace vok::product::resource
