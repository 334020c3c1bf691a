// Command groups of the training-job service.
#pragma once

#include <memory>

#include "platform/cmdline/cmdline.h"

namespace vok::product::trn {

std::unique_ptr<cmdline::Command> NewJobCmd();

}  // namespace vok::product::trn
