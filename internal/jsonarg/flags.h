// The three edit flags on a command of the command-line parser.
#pragma once

#include "internal/jsonarg/jsonarg.h"

namespace cmdline {
class Command;
}

namespace vok::jsonarg {

// Registers --override, --override-string and --override-unset on `command`
// (repeatable; every use adds one value, commas never split), bound to the
// lists of `overrides`, and sends the report of applied edits to the
// command's error stream. `overrides` must outlive the command.
void AddOverrideFlags(cmdline::Command& command, Overrides& overrides);

}  // namespace vok::jsonarg
