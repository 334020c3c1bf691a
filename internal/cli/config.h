// The `config` command group: set, get, list and show over the profiles of
// config.json and the configuration in force.
#pragma once

#include <memory>
#include <string>

#include "platform/cmdline/cmdline.h"

namespace vok::cli {

// The `config` group with its subcommands, in the order set, get, list, show.
std::unique_ptr<cmdline::Command> newConfigCmd();

// The long help of `config set`: how values resolve, every key by group with
// its variable and description, how credentials are chosen, and examples.
std::string configSetLong();

}  // namespace vok::cli
