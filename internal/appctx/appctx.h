// The command environment of one run: built once by the root's pre-run hook
// and carried in the executing command's context.
#pragma once

#include <iosfwd>
#include <memory>

#include "internal/config/config.h"
#include "internal/output/output.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/cmdline/context.h"

namespace vok::appctx {

struct Env {
  std::shared_ptr<config::Config> Config;  // the loaded configuration
  output::Printer Printer;                 // Out, Err and the canonical format
  std::ostream* Out = nullptr;             // results
  std::ostream* Err = nullptr;             // diagnostics
  std::istream* In = nullptr;              // the command's input
  // Out is the process's standard output and that is a terminal: text of
  // others' making is shown there with its controls escaped.
  bool OutIsTerminal = false;
};

// A context that also carries `env`.
cmdline::Context NewContext(const cmdline::Context& ctx, std::shared_ptr<Env> env);
// The Env stored in `ctx`, or nullptr when none was.
std::shared_ptr<Env> FromContext(const cmdline::Context& ctx);
// The Env the root's pre-run stored in the command's context; a plain error
// "internal error: command environment not initialized" when there is none,
// or it holds no configuration.
base::Result<std::shared_ptr<Env>> EnvOf(const cmdline::Command& command);

}  // namespace vok::appctx
