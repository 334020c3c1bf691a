#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/sys.h"
#include "tests/support/env.h"

namespace {

using namespace std::chrono_literals;

TEST(SysEnv, SetEmptyAndUnsetAreThreeAnswers) {
  testsupport::ScopedTestEnv env;
  env.Set("VOK_SYS_TEST_SET", "a=b c");
  env.Set("VOK_SYS_TEST_EMPTY", "");
  env.Set("VOK_SYS_TEST_UNSET", std::nullopt);
  env.Set("VOK_SYS_TEST_LONGER", "longer");
  env.Set("VOK_SYS_TEST", std::nullopt);
  struct Case {
    std::string_view name;
    std::optional<std::string> want;
  } cases[] = {
      {"VOK_SYS_TEST_SET", "a=b c"},
      {"VOK_SYS_TEST_EMPTY", ""},
      {"VOK_SYS_TEST_UNSET", std::nullopt},
      {"vok_sys_test_set", std::nullopt},  // names are case-sensitive
      // A view that is not the end of its text: only the viewed name counts.
      {std::string_view("VOK_SYS_TEST_LONGER").substr(0, 12), std::nullopt},
      {std::string_view("VOK_SYS_TEST_SET_AND_MORE").substr(0, 16), "a=b c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::LookupEnv(c.name), c.want) << c.name;
    EXPECT_EQ(sys::Getenv(c.name), c.want.value_or("")) << c.name;
  }
}

TEST(SysHomeDir, HomeFirstThenThePasswordDatabase) {
  struct passwd* pw = getpwuid(getuid());
  const std::string from_db = pw && pw->pw_dir ? pw->pw_dir : "";
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string want;
  } cases[] = {
      {"HOME set", "/srv/somebody", "/srv/somebody"},
      {"HOME empty", "", from_db},
      {"HOME unset", std::nullopt, from_db},
  };
  for (const auto& c : cases) {
    testsupport::ScopedTestEnv env;
    env.Set("HOME", c.home);
    EXPECT_EQ(sys::HomeDir(), c.want) << c.name;
  }
}

class SysSeams : public ::testing::Test {
 protected:
  void TearDown() override {
    sys::SetNowForTest(nullptr);
    sys::SetSleepForTest(nullptr);
  }
};

TEST_F(SysSeams, FakeClockUntilRestored) {
  const sys::TimePoint fixed = sys::TimePoint(1709622489s);
  sys::TimePoint fake = fixed;
  sys::SetNowForTest([&] { return fake; });
  EXPECT_EQ(sys::Now(), fixed);
  fake += 90s;
  EXPECT_EQ(sys::Now(), fixed + 90s) << "the clock is asked each time, not once";

  sys::SetNowForTest(nullptr);
  const auto before = sys::Clock::now();
  const auto now = sys::Now();
  const auto after = sys::Clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST_F(SysSeams, FakeSleepDoesNotWait) {
  std::vector<std::chrono::milliseconds> slept;
  sys::SetSleepForTest([&](std::chrono::milliseconds d) { slept.push_back(d); });
  const auto start = std::chrono::steady_clock::now();
  sys::Sleep(30s);
  sys::Sleep(0ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{30s, 0ms}));
}

TEST_F(SysSeams, RealSleepWaitsAndNothingForNoTime) {
  sys::SetSleepForTest([](std::chrono::milliseconds) { FAIL() << "the fake was restored"; });
  sys::SetSleepForTest(nullptr);
  struct Case {
    std::chrono::milliseconds d;
    std::chrono::milliseconds at_least;
  } cases[] = {{30ms, 30ms}, {0ms, 0ms}, {-50ms, 0ms}};
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    sys::Sleep(c.d);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least) << c.d.count();
    EXPECT_LT(took, c.at_least + 5s) << c.d.count();
  }
}

}  // namespace
