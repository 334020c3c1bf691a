#include "internal/appctx/appctx.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>

namespace vok::appctx {

namespace {
// Only this file can name the key, so only NewContext stores an Env.
struct envKey {};

// Takes every byte and keeps none: a write to it succeeds.
class DropBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
}  // namespace

std::ostream& Discard() {
  static DropBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& NoInput() {
  static std::istringstream stream;
  return stream;
}

cmdline::Context NewContext(const cmdline::Context& ctx, std::shared_ptr<Env> env) {
  return ctx.With<envKey>(std::move(env));
}

std::shared_ptr<Env> FromContext(const cmdline::Context& ctx) {
  const auto* env = ctx.Get<envKey, std::shared_ptr<Env>>();
  return env != nullptr ? *env : nullptr;
}

base::Result<std::shared_ptr<Env>> EnvOf(const cmdline::Command& command) {
  std::shared_ptr<Env> env = FromContext(command.GetContext());
  if (!env || !env->Config) return base::New("internal error: command environment not initialized");
  return env;
}

}  // namespace vok::appctx
