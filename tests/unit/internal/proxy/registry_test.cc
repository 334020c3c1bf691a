#include "internal/proxy/registry.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/sys/sys.h"
#include "tests/support/files.h"

extern char** environ;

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
  // A shell whose arguments look like a serve process's (or not, with
  // other words); with `ignore_term` it outlives SIGTERM.
  pid_t Spawn(std::vector<std::string> words, bool ignore_term = false) {
    std::string script = std::string(ignore_term ? "trap '' TERM; " : "") + "while :; do sleep 0.1; done";
    std::vector<std::string> argv = {"/bin/sh", "-c", script};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args.data(), environ), 0);
    children_.push_back(pid);
    WaitExeced(pid);
    if (ignore_term) WaitIgnoringTerm(pid);
    return pid;
  }
  // posix_spawn may return while the child's new image is still being set
  // up, and its command line reads empty until then.
  static void WaitExeced(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      if (!testsupport::Slurp("/proc/" + std::to_string(pid) + "/cmdline").empty()) return;
      ::usleep(1000);
    }
    ADD_FAILURE() << "the shell never showed its command line";
  }
  // Until the shell has run its trap, a SIGTERM would still end it.
  static void WaitIgnoringTerm(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      std::string status = testsupport::Slurp("/proc/" + std::to_string(pid) + "/status");
      size_t at = status.find("SigIgn:\t");
      if (at != std::string::npos && (std::stoull(status.substr(at + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1))))
        return;
      ::usleep(10000);
    }
    ADD_FAILURE() << "the shell never ignored SIGTERM";
  }
  pid_t SpawnServe(const std::string& id, int port, bool ignore_term = false) {
    return Spawn({"nbk", "instance", "proxy", "start", id, "--port", std::to_string(port), "--__serve"}, ignore_term);
  }
  std::string dir_;
  std::vector<pid_t> zombies_, children_;
  ~RegistryTest() override {
    sys::SetSleepForTest(nullptr);
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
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

// Whoever may write the configuration directory could put a registry of
// their own in place, so every registry change takes it back to 0700.
TEST_F(RegistryTest, EveryChangeMakesTheDirectoryPrivate) {
  Registry reg(dir_);
  const std::function<bool()> changes[] = {
      [&] { return reg.Live().ok(); },
      [&] { return reg.Find("a").ok(); },
      [&] { return !reg.Add("a", 8001, ::getpid()); },
      [&] { return !reg.Remove("a"); },
      [&] { return reg.StopAll().ok(); },
  };
  for (const auto& change : changes) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    ASSERT_TRUE(change());
    EXPECT_EQ(testsupport::ModeOf(dir_) & 0777, 0700u);
  }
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

TEST_F(RegistryTest, IsServeProcessNeedsEveryWordOfTheInstancesServeLine) {
  struct Case {
    std::vector<std::string> words;
    bool want;
  };
  const Case cases[] = {
      {{"nbk", "instance", "proxy", "start", "a", "--port", "8001", "--__serve"}, true},
      {{"nbk", "instance", "proxy", "start", "a", "--port", "8001"}, false},
      {{"nbk", "instance", "proxy", "start", "b", "--port", "8001", "--__serve"}, false},
      {{"nbk", "instance", "proxy", "start", "ab", "--port", "8001", "--__serve"}, false},
      {{"nbk", "instance", "proxy", "start", "a", "--port", "8002", "--__serve"}, false},
      {{"nbk", "instance", "proxy", "start", "a", "8001", "--port", "--__serve"}, false},
  };
  for (const auto& c : cases) {
    pid_t pid = Spawn(c.words);
    EXPECT_EQ(vok::proxy::IsServeProcess(pid, "a", 8001), c.want) << ::testing::PrintToString(c.words);
  }
  EXPECT_FALSE(vok::proxy::IsServeProcess(int64_t{4294967295}, "a", 8001));
  EXPECT_FALSE(vok::proxy::IsServeProcess(::getpid(), "a", 8001));
}

TEST_F(RegistryTest, StopTerminatesTheServeProcessAndDropsItsEntry) {
  Registry reg(dir_);
  pid_t pid = SpawnServe("a", 8001);
  ASSERT_FALSE(reg.Add("a", 8001, pid));
  auto stopped = reg.Stop("a");
  ASSERT_TRUE(stopped.ok()) << stopped.error()->Message();
  EXPECT_TRUE(*stopped);
  EXPECT_FALSE(vok::proxy::PIDAlive(pid));
  EXPECT_EQ(testsupport::Slurp(File()), "{\n  \"proxies\": []\n}\n");

  auto again = reg.Stop("a");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

TEST_F(RegistryTest, StopLeavesARecycledPidAloneAndDropsItsEntry) {
  Registry reg(dir_);
  // The entry's pid now belongs to a process that is no serve process of
  // this instance: this test itself, and a serve process of another port.
  pid_t other = SpawnServe("a", 9999);
  for (int64_t pid : {static_cast<int64_t>(::getpid()), static_cast<int64_t>(other)}) {
    SCOPED_TRACE(pid);
    ASSERT_FALSE(reg.Add("a", 8001, pid));
    auto stopped = reg.Stop("a");
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(testsupport::Slurp(File()), "{\n  \"proxies\": []\n}\n");
  }
  EXPECT_TRUE(vok::proxy::PIDAlive(other));
}

TEST_F(RegistryTest, StopOfAProcessThatIgnoresTermKeepsItsEntry) {
  int sleeps = 0;
  sys::SetSleepForTest([&](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 50);
    ++sleeps;
  });
  Registry reg(dir_);
  pid_t pid = SpawnServe("a", 8001, true);
  ASSERT_FALSE(reg.Add("a", 8001, pid));
  auto stopped = reg.Stop("a");
  ASSERT_FALSE(stopped.ok());
  const auto* e = base::As<vok::proxy::StillRunningError>(stopped.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(stopped.error()->Message(), "the proxy for a (PID " + std::to_string(pid) + ") did not exit after 5s");
  EXPECT_EQ(e->Hint(), "Terminate it manually: kill -9 " + std::to_string(pid));
  EXPECT_EQ(sleeps, 100);
  auto found = reg.Find("a");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->pid, pid);
}

TEST_F(RegistryTest, StopAllCountsTheStoppedAndNamesThoseStillAlive) {
  Registry reg(dir_);
  pid_t a = SpawnServe("a", 8001), b = SpawnServe("b", 8002);
  ASSERT_FALSE(reg.Add("a", 8001, a));
  ASSERT_FALSE(reg.Add("b", 8002, b));
  ASSERT_FALSE(reg.Add("dead", 8003, Zombie()));
  ASSERT_FALSE(reg.Add("recycled", 8004, ::getpid()));  // never signalled: this test lives on
  auto done = reg.StopAll();
  ASSERT_TRUE(done.ok()) << done.error()->Message();
  EXPECT_EQ(done->stopped, 2);
  EXPECT_TRUE(done->still_running.empty());
  EXPECT_EQ(testsupport::Slurp(File()), "{\n  \"proxies\": []\n}\n");
  EXPECT_FALSE(vok::proxy::PIDAlive(a));
  EXPECT_FALSE(vok::proxy::PIDAlive(b));

  // Those that outlive the terminate signal are not counted as stopped:
  // they are named, and their entries stay. Short real pauses, so that the
  // one that does end has the time to.
  sys::SetSleepForTest([](std::chrono::milliseconds) { ::usleep(5000); });
  pid_t stubborn = SpawnServe("s", 8005, true), obstinate = SpawnServe("t", 8006, true);
  pid_t meek = SpawnServe("m", 8007);
  ASSERT_FALSE(reg.Add("s", 8005, stubborn));
  ASSERT_FALSE(reg.Add("t", 8006, obstinate));
  ASSERT_FALSE(reg.Add("m", 8007, meek));
  done = reg.StopAll();
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->stopped, 1);
  ASSERT_EQ(done->still_running.size(), 2u);
  vok::proxy::StillRunningError err(done->still_running);
  EXPECT_EQ(err.Message(), "the proxy for s (PID " + std::to_string(stubborn) + ") did not exit after 5s; " +
                               "the proxy for t (PID " + std::to_string(obstinate) + ") did not exit after 5s");
  EXPECT_EQ(err.Hint(), "Terminate it manually: kill -9 " + std::to_string(stubborn) + " " + std::to_string(obstinate));
  auto live = reg.Live();
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 2u);
  EXPECT_EQ((*live)[0].pid, stubborn);
  EXPECT_EQ((*live)[1].pid, obstinate);

  sys::SetSleepForTest(nullptr);
  ASSERT_FALSE(reg.Remove("s"));
  ASSERT_FALSE(reg.Remove("t"));
  done = reg.StopAll();
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->stopped, 0);
  EXPECT_TRUE(done->still_running.empty());
}

}  // namespace
