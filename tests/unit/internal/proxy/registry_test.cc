#include "internal/proxy/registry.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace {

using vok::proxy::Registry;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vok-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)!::system(("rm -rf " + dir_).c_str()); }
  std::string File() { return dir_ + "/proxy.json"; }
  // A child that has ended but is not reaped: kill(pid, 0) still succeeds.
  pid_t Zombie() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    while (true) {
      siginfo_t info{};
      if (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) == 0) break;
    }
    zombies_.push_back(pid);
    return pid;
  }
  std::string dir_;
  std::vector<pid_t> zombies_;
  ~RegistryTest() override {
    for (pid_t p : zombies_) ::waitpid(p, nullptr, 0);
  }
};

TEST_F(RegistryTest, LiveDropsEndedProcessesAndWritesTheFile) {
  Registry reg(dir_);
  int64_t self = ::getpid();
  pid_t zombie = Zombie();
  ASSERT_FALSE(reg.Add("b", 8001, self));
  ASSERT_FALSE(reg.Add("z", 8002, zombie));  // counted dead at once: Add keeps it, Live drops it
  ASSERT_FALSE(reg.Add("a", 8003, self));
  auto live = reg.Live();
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 2u);
  EXPECT_EQ((*live)[0].instance_id, "a");
  EXPECT_EQ((*live)[1].instance_id, "b");
  std::string text = testsupport::Slurp(File());
  EXPECT_EQ(text.find("\"z\""), std::string::npos) << text;
  EXPECT_NE(text.find("{\n  \"proxies\": [\n    {\n      \"instance_id\": \"b\",\n      \"port\": 8001,\n      \"pid\": " +
                      std::to_string(self) + ",\n      \"started_at\": \""),
            std::string::npos)
      << text;
  EXPECT_EQ(testsupport::ModeOf(File()) & 0777, 0600u);
  EXPECT_EQ(testsupport::ModeOf(dir_ + "/logs") & 0777, 0700u);
  EXPECT_EQ(reg.LogPath("nbk-12/x"), dir_ + "/logs/proxy-nbk-12_x.log");
}

TEST_F(RegistryTest, MalformedFilesCountAsEmptyAndAreOverwritten) {
  std::string pid = std::to_string(::getpid());
  const char* cases[] = {
      "{not json",
      R"({"proxies": {}})",
      R"({"proxies": [{"instance_id": "a", "port": "80", "pid": PID}]})",
      R"({"proxies": [{"instance_id": "a", "port": 80, "pid": 1.5}]})",
      "[]",
  };
  for (std::string c : cases) {
    SCOPED_TRACE(c);
    if (auto at = c.find("PID"); at != std::string::npos) c.replace(at, 3, pid);
    testsupport::Spit(File(), c);
    Registry reg(dir_);
    auto live = reg.Live();
    ASSERT_TRUE(live.ok()) << live.error()->Message();
    EXPECT_TRUE(live->empty());
    EXPECT_EQ(testsupport::Slurp(File()), "{\n  \"proxies\": []\n}\n");
  }
}

TEST_F(RegistryTest, PidsOutsideTheRangeAreNeverAlive) {
  for (int64_t pid : {int64_t{0}, int64_t{-1}, int64_t{-5}, int64_t{4294967295}, int64_t{1} << 40})
    EXPECT_FALSE(vok::proxy::PIDAlive(pid)) << pid;
  EXPECT_TRUE(vok::proxy::PIDAlive(::getpid()));
  EXPECT_FALSE(vok::proxy::PIDAlive(Zombie()));
}

TEST_F(RegistryTest, AddRefusesASecondLiveEntryAndRemoveMatchesThePid) {
  Registry reg(dir_);
  int64_t self = ::getpid();
  ASSERT_FALSE(reg.Add("a", 8001, self));
  base::Error dup = reg.Add("a", 8002, self);
  ASSERT_TRUE(dup);
  const auto* e = base::As<vok::proxy::AlreadyRunningError>(dup);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(dup->Message(), "a proxy for a is already running on port 8001 (PID " + std::to_string(self) + ")");

  // A refused duplicate leaving must not take the live proxy's entry along.
  ASSERT_FALSE(reg.Remove("a", self + 1));
  auto found = reg.Find("a");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->port, 8001);
  ASSERT_FALSE(reg.Remove("a", self));
  found = reg.Find("a");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());

  // An ended process's entry does not block a new start.
  ASSERT_FALSE(reg.Add("b", 8003, Zombie()));
  EXPECT_FALSE(reg.Add("b", 8004, self));
}

}  // namespace
