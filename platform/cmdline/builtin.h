// The parser's own commands, added to a root that has subcommands when it
// first executes: `help [command]` and the hidden `completion <shell>`.
#pragma once

#include <memory>
#include <string>

#include "platform/cmdline/cmdline.h"

namespace cmdline {

// What the root's stand-ins for them say until a run reaches them.
inline constexpr char kHelpUse[] = "help [command]";
inline constexpr char kHelpShort[] = "Help about any command.";
inline constexpr char kCompletionShort[] = "Print a shell completion script.";

std::unique_ptr<Command> NewHelpCommand();
std::unique_ptr<Command> NewCompletionCommand(const std::string& root_name);

}  // namespace cmdline
