#include <gtest/gtest.h>

#include "internal/appctx/appctx.h"

namespace vok::appctx {
namespace {

TEST(Context, StoresAndFetchesTheEnv) {
  EXPECT_EQ(FromContext(cmdline::Context()), nullptr);

  struct Other {};
  cmdline::Context unrelated = cmdline::Context().With<Other>(std::string("x"));
  EXPECT_EQ(FromContext(unrelated), nullptr);

  auto env = std::make_shared<Env>();
  env->Printer.Format = "yaml";
  cmdline::Context ctx = NewContext(unrelated, env);
  EXPECT_EQ(FromContext(ctx), env);
  EXPECT_NE((ctx.Get<Other, std::string>()), nullptr);  // what was there stays
  EXPECT_EQ(FromContext(unrelated), nullptr);        // the old context is unchanged
}

}  // namespace
}  // namespace vok::appctx
