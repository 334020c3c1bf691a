// The root of the program: the command tree, the global flags, the pre-run
// hook that builds the command environment, and the run's exit code.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/cmdline/cmdline.h"

namespace vok::cli {

// The version text, fixed at build time.
inline constexpr char Version[] = "v1.0.1";

// Builds the whole tree; reads nothing. Help and results go to `out`,
// diagnostics to `err`; both must outlive the tree.
std::unique_ptr<cmdline::Command> NewRootCmd(std::ostream& out, std::ostream& err);

// Runs the program on the process arguments and returns the exit code.
int Execute(int argc, char** argv);

// Runs `root` on `args` (without the program name) and returns the exit
// code, reporting a failure on `err_writer`.
int executeRoot(cmdline::Command& root, std::ostream& err_writer, const std::vector<std::string>& args);

// The report format the user asked for: ParseFormat of the `output` flag as
// `command` sees it, or of "" when it has none.
std::string resolvedFormat(const cmdline::Command& command);

// Passes the result of every positional validator of the tree through
// cmdargs::Retype, so a failed count check is bad input with a hint.
void wrapArgsValidation(cmdline::Command& command);

}  // namespace vok::cli
