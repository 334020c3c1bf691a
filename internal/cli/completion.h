// Value completions of the global flags and the config commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/cmdline.h"

namespace vok::cli {

// The value completions of `command` and every built command below it.
void registerValueCompletions(cmdline::Command& command);

// The direct subcommand named `name`, built, or nullptr.
cmdline::Command* findCommand(cmdline::Command& command, const std::string& name);

cmdline::Completions completeFormats(cmdline::Command& command, const std::vector<std::string>& args,
                                     const std::string& to_complete);
// The region table's ids that begin with `to_complete`, "id\tlabel" (the id
// alone for a row without a label); never reads the configuration.
cmdline::Completions completeRegions(cmdline::Command& command, const std::vector<std::string>& args,
                                     const std::string& to_complete);
cmdline::Completions completeConfigKeys(cmdline::Command& command, const std::vector<std::string>& args,
                                        const std::string& to_complete);

// The metric catalogue's names that begin with `to_complete` in upper case,
// "name\tdescription (unit)", cut as the config keys' descriptions are.
cmdline::Completions completeMetrics(cmdline::Command& command, const std::vector<std::string>& args,
                                     const std::string& to_complete);

// A description of more than 72 code points cut at the last blank from
// position 72 down to 37 (or at 72 when there is none), with "…" added.
std::string cutDescription(std::string_view description);

}  // namespace vok::cli
