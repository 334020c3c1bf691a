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

// One of the environment's streams. It is made from a stream, never from a
// pointer, so no command has a missing stream to allow for; it reads as the
// pointer it holds (`*env.Out`, `env.Err->flush()`, an `std::ostream*`).
template <class S>
class Stream {
 public:
  Stream(S& stream) : stream_(&stream) {}  // implicit: `env.Out = out`
  S& operator*() const { return *stream_; }
  S* operator->() const { return stream_; }
  operator S*() const { return stream_; }

 private:
  S* stream_;
};

// The streams of an environment made without its own (a test's): what is
// written to Discard() is dropped, NoInput() has nothing to read.
std::ostream& Discard();
std::istream& NoInput();

struct Env {
  std::shared_ptr<config::Config> Config;  // the loaded configuration
  output::Printer Printer;                 // Out, Err and the canonical format
  Stream<std::ostream> Out = Discard();    // results
  Stream<std::ostream> Err = Discard();    // diagnostics
  Stream<std::istream> In = NoInput();     // the command's input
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
