// An allocation that fails ends the run with exit code 4 and a report that
// names what was being read, whichever road the failure takes out: the
// command's own throw, a thread, a destructor during unwinding, a noexcept
// function. Each road runs in a child process (a death test); the failures
// are thrown rather than provoked, so that this runs under the sanitizers
// too (the end-to-end tests provoke them under a real address-space limit).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>

#include "internal/cli/out_of_memory.h"
#include "internal/cli/root.h"
#include "platform/base/out_of_memory.h"

namespace vok::cli {
namespace {

struct ThrowsWhenDestroyed {
  ~ThrowsWhenDestroyed() noexcept(false) { throw std::bad_alloc(); }
};

void throwBadAlloc() { throw std::bad_alloc(); }
void (*volatile failing)() = throwBadAlloc;  // out of the compiler's sight
void noexceptFailure() noexcept { failing(); }

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/vok-oom-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    setenv("VOK_CONFIG_DIR", dir_.c_str(), 1);
    setenv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true", 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs `probe` with `fail` as its work, the way the program runs a
  // command, and returns its exit code (when it returns at all).
  static int RunProbe(const std::vector<std::string>& flags, std::function<void()> fail) {
    auto root = NewRootCmd(std::cout, std::cerr);
    auto probe = std::make_unique<cmdline::Command>("probe", "A probe.");
    probe->Run = [fail](cmdline::Command&, const std::vector<std::string>&) -> base::Error {
      std::cout << "written before" << std::endl;
      base::ReadingInput reading("--file big.json");
      fail();
      return nullptr;
    };
    root->AddCommand(std::move(probe));
    endOutOfMemoryWithReport(*root);
    std::vector<std::string> args = flags;
    args.push_back("probe");
    return executeRoot(*root, std::cerr, args);
  }

  std::string dir_;
};

TEST_F(OutOfMemoryTest, EveryRoadOutEndsWithExitFourAndTheReport) {
  struct Case {
    const char* name;
    std::function<void()> fail;
  } cases[] = {
      {"thrown by the command", [] { throw std::bad_alloc(); }},
      {"in a thread", [] { std::thread([] { throw std::bad_alloc(); }).join(); }},
      {"by a destructor during unwinding",
       [] {
         ThrowsWhenDestroyed t;
         throw std::runtime_error("first");
       }},
      {"in a noexcept function", [] { noexceptFailure(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(std::exit(RunProbe({}, c.fail)), ::testing::ExitedWithCode(4),
                "^Error: out of memory reading --file big.json\n.*ulimit -v");
    EXPECT_EXIT(std::exit(RunProbe({"-o", "json"}, c.fail)), ::testing::ExitedWithCode(4),
                "^\\{.*\"OutOfMemory\".*out of memory reading --file big.json.*\\}\n$");
  }
}

// What was written before the failure is not lost with the run.
TEST_F(OutOfMemoryTest, OutputWrittenBeforeTheFailureIsKept) {
  // The death test's regex sees standard error only, so standard output is
  // sent there.
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        std::exit(RunProbe({}, [] { std::thread([] { throw std::bad_alloc(); }).join(); }));
      },
      ::testing::ExitedWithCode(4), "^written before\nError: out of memory reading");
}

// Any other end in std::terminate stays an abort.
TEST_F(OutOfMemoryTest, OtherTerminationsStayAborts) {
  EXPECT_DEATH(std::exit(RunProbe({}, [] { std::thread([] { throw std::runtime_error("other"); }).join(); })), "other");
}

}  // namespace
}  // namespace vok::cli
