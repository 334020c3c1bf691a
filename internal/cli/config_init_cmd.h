// `vok config init`: a first configuration through a short dialogue, tried
// against the workspace service before anything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/appctx/appctx.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"

namespace vok::cli {

std::unique_ptr<cmdline::Command> newConfigInitCmd();

// The dialogue over the environment's input and output; the answers go to
// `profile` (the active profile when empty), saved once at the end.
base::Error runConfigInit(appctx::Env& env, const std::string& profile);

}  // namespace vok::cli
