#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/appctx/appctx.h"
#include "platform/cmdline/cmdline.h"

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
  EXPECT_EQ(FromContext(unrelated), nullptr);           // the old context is unchanged
}

// A command run without the root's pre-run has no environment: its action
// fails with the internal error instead of reaching a null configuration.
TEST(Context, ACommandRunWithoutAnEnvFails) {
  struct Case {
    const char* name;
    std::shared_ptr<Env> stored;  // nullptr: nothing stored
  } cases[] = {
      {"nothing stored", nullptr},
      {"an env without its configuration", std::make_shared<Env>()},
  };
  for (const Case& c : cases) {
    cmdline::Command cmd("probe", "A probe.");
    if (c.stored) cmd.SetContext(NewContext(cmdline::Context(), c.stored));
    bool reached = false;
    cmd.Run = [&reached](cmdline::Command& self, const std::vector<std::string>&) -> base::Error {
      ASSIGN_OR_RETURN(std::shared_ptr<Env> env, EnvOf(self));
      reached = env != nullptr;
      return nullptr;
    };
    base::Error err = cmd.Execute({});
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(base::Msg(err), "internal error: command environment not initialized") << c.name;
    EXPECT_FALSE(reached) << c.name;
  }

  auto env = std::make_shared<Env>();
  env->Config = std::make_shared<config::Config>(config::Paths{}, config::File{}, config::Overrides{});
  cmdline::Command cmd("probe", "A probe.");
  cmd.SetContext(NewContext(cmdline::Context(), env));
  base::Result<std::shared_ptr<Env>> got = EnvOf(cmd);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, env);
}

// An environment made without streams, as a test's, still has all three:
// what is written is dropped without a failure, and the input has ended.
TEST(Env, HasItsStreamsWithoutTheRoot) {
  Env env;
  *env.Out << "result\n";
  *env.Err << "[warn] a warning\n";
  EXPECT_TRUE(env.Out->good());
  EXPECT_TRUE(env.Err->good());
  std::string line;
  EXPECT_FALSE(std::getline(*env.In, line));

  std::ostringstream out;
  env.Out = out;
  *env.Out << "shown";
  EXPECT_EQ(out.str(), "shown");
}

}  // namespace
}  // namespace vok::appctx
