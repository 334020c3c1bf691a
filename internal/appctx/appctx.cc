#include "internal/appctx/appctx.h"

namespace vok::appctx {

namespace {
// Only this file can name the key, so only NewContext stores an Env.
struct envKey {};
}  // namespace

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
