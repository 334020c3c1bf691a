#include "internal/proxy/registry.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "platform/sys/sys.h"
#include "tests/support/files.h"

extern char** environ;

namespace {

using vok::proxy::Registry;

// The path of this test program.
std::string SelfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The stand-in for a background proxy: this program started again with a
// serve line for its arguments, so that its executable is the program's
// own, as a real proxy's is. It does nothing but wait to be ended.
TEST(RegistryChild, StandInProxy) {
  if (!std::getenv("VOK_TEST_STAND_IN")) GTEST_SKIP() << "started by RegistryTest only";
  if (std::getenv("VOK_TEST_STAND_IN_IGNORE_TERM")) ::signal(SIGTERM, SIG_IGN);
  // As a background proxy keeps its memory to itself.
  if (std::getenv("VOK_TEST_STAND_IN_PRIVATE")) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  for (;;) ::pause();
}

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
  // A process of `exe` with `argv` (argv[0] included) and `env`, reaped
  // when the test ends; with `ignore_term` it outlives SIGTERM.
  pid_t SpawnProgram(const std::string& exe, std::vector<std::string> argv, std::vector<std::string> env,
                     bool ignore_term, const std::string& cwd = "") {
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A stand-in's test framework would report on the test's own output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    children_.push_back(pid);
    WaitExeced(pid, argv);
    if (ignore_term) WaitIgnoringTerm(pid);
    return pid;
  }
  // A shell whose arguments hold `words` after its script; with
  // `ignore_term` it outlives SIGTERM.
  pid_t Spawn(std::vector<std::string> words, bool ignore_term = false) {
    std::string script = std::string(ignore_term ? "trap '' TERM; " : "") + "while :; do sleep 0.1; done";
    std::vector<std::string> argv = {"/bin/sh", "-c", script};
    argv.insert(argv.end(), words.begin(), words.end());
    return SpawnProgram("/bin/sh", argv, {}, ignore_term);
  }
  // This test program itself, standing in for a proxy (RegistryChild
  // below), with `words` as its arguments after the executable.
  pid_t SpawnSelf(std::vector<std::string> words, bool ignore_term = false) {
    std::string self = SelfExe();
    std::vector<std::string> argv = {self};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> env = {"GTEST_FILTER=RegistryChild.StandInProxy", "VOK_TEST_STAND_IN=1"};
    if (ignore_term) env.emplace_back("VOK_TEST_STAND_IN_IGNORE_TERM=1");
    return SpawnProgram(self, argv, env, ignore_term);
  }
  // posix_spawn may return while the child's new image is still being set
  // up: until then its command line reads empty or it still runs this
  // program's old image.
  static void WaitExeced(pid_t pid, const std::vector<std::string>& argv) {
    std::string want;
    for (const auto& a : argv) want += a + std::string(1, '\0');
    for (int i = 0; i < 2000; ++i) {
      if (testsupport::Slurp("/proc/" + std::to_string(pid) + "/cmdline") == want) return;
      ::usleep(1000);
    }
    ADD_FAILURE() << "the child never showed its command line";
  }
  // Until the child has set SIGTERM aside, a SIGTERM would still end it.
  static void WaitIgnoringTerm(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      std::string status = testsupport::Slurp("/proc/" + std::to_string(pid) + "/status");
      size_t at = status.find("SigIgn:\t");
      if (at != std::string::npos && (std::stoull(status.substr(at + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1))))
        return;
      ::usleep(10000);
    }
    ADD_FAILURE() << "the child never ignored SIGTERM";
  }
  static std::vector<std::string> ServeWords(const std::string& id, int port) {
    return {"nbk", "instance", "proxy", "start", id, "--port", std::to_string(port), "--__serve"};
  }
  pid_t SpawnServe(const std::string& id, int port, bool ignore_term = false) {
    return SpawnSelf(ServeWords(id, port), ignore_term);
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
  pid_t a = SpawnServe("a", 8003), b = SpawnServe("b", 8001);
  pid_t zombie = Zombie();
  ASSERT_FALSE(reg.Add("b", 8001, b));
  ASSERT_FALSE(reg.Add("z", 8002, zombie));  // counted dead at once: Add keeps it, Live drops it
  ASSERT_FALSE(reg.Add("a", 8003, a));
  auto live = reg.Live();
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 2u);
  EXPECT_EQ((*live)[0].instance_id, "a");
  EXPECT_EQ((*live)[1].instance_id, "b");
  std::string text = testsupport::Slurp(File());
  EXPECT_EQ(text.find("\"z\""), std::string::npos) << text;
  EXPECT_NE(
      text.find("{\n  \"proxies\": [\n    {\n      \"instance_id\": \"b\",\n      \"port\": 8001,\n      \"pid\": " +
                std::to_string(b) + ",\n      \"started_at\": \""),
      std::string::npos)
      << text;
  EXPECT_EQ(testsupport::ModeOf(File()) & 0777, 0600u);
  EXPECT_EQ(testsupport::ModeOf(dir_ + "/logs") & 0777, 0700u);
  EXPECT_EQ(reg.LogPath("nbk-12/x"), dir_ + "/logs/proxy-nbk-12_x.log");
}

// A pid the system handed to another process since its proxy ended is no
// proxy of this registry: not listed, dropped from the file, and it blocks
// no start. Each of these is alive, but not the instance's proxy.
TEST_F(RegistryTest, LiveDropsEntriesWhosePidIsNoLongerTheirProxy) {
  Registry reg(dir_);
  pid_t proxy = SpawnServe("nbk-2", 8001);
  const struct {
    const char* why;
    std::string id;
    int64_t port;
    int64_t pid;
  } stale[] = {
      {"this program, but no serve process", "self", 8002, ::getpid()},
      {"another instance's proxy, whose line holds the id as another word", "instance", 8001, proxy},
      {"another instance's proxy, on the same port", "nbk-1", 8001, proxy},
      {"another program with the serve line's words", "nbk-1", 8003, Spawn(ServeWords("nbk-1", 8003))},
  };
  ASSERT_FALSE(reg.Add("nbk-2", 8001, proxy));
  for (const auto& e : stale) {
    SCOPED_TRACE(e.why);
    testsupport::Spit(File(), R"({"proxies": [{"instance_id": "nbk-2", "port": 8001, "pid": )" + std::to_string(proxy) +
                                  R"(, "started_at": "2024-01-01T00:00:00Z"}, )" + R"({"instance_id": ")" + e.id +
                                  R"(", "port": )" + std::to_string(e.port) + R"(, "pid": )" + std::to_string(e.pid) +
                                  R"(, "started_at": "2024-01-01T00:00:00Z"}]})");
    ::chmod(File().c_str(), 0600);
    ASSERT_TRUE(vok::proxy::PIDAlive(e.pid));
    auto live = reg.Live();
    ASSERT_TRUE(live.ok()) << live.error()->Message();
    ASSERT_EQ(live->size(), 1u);
    EXPECT_EQ((*live)[0].instance_id, "nbk-2");
    EXPECT_EQ(testsupport::Slurp(File()).find("\"" + e.id + "\""), std::string::npos);
  }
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

// proxy.json names processes to signal, so it is believed only when it is
// a regular file of the user's own that nobody else may write; anything
// else fails the operation with an error naming the file, and is left as it
// was. A FIFO must not hang the command.
TEST_F(RegistryTest, ARegistryFileThatIsNotTheUsersOwnIsRefused) {
  const std::string entry = R"({"proxies": [{"instance_id": "a", "port": 8001, "pid": 1, "started_at": ""}]})";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a device", [&] { ASSERT_EQ(::symlink("/dev/zero", File().c_str()), 0); }, "not a regular file"},
      {"over the cap", [&] { testsupport::Spit(File(), entry + std::string(4u << 20, ' ')); }, "larger than 4 MiB"},
      {"writable by others",
       [&] {
         testsupport::Spit(File(), entry);
         ASSERT_EQ(::chmod(File().c_str(), 0646), 0);
       },
       "writable by group or others (mode 0646)"},
      {"writable by the group",
       [&] {
         testsupport::Spit(File(), entry);
         ASSERT_EQ(::chmod(File().c_str(), 0660), 0);
       },
       "writable by group or others (mode 0660)"},
  };
  if (::chown(dir_.c_str(), 65534, 65534) == 0) {
    ASSERT_EQ(::chown(dir_.c_str(), ::geteuid(), ::getegid()), 0);
    cases.push_back({"another user's",
                     [&] {
                       testsupport::Spit(File(), entry);
                       ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
                       ASSERT_EQ(::chown(File().c_str(), 65534, 65534), 0);
                     },
                     "owned by another user (uid 65534)"});
  } else {
    std::cerr << "[note] a file cannot be given to another user here (" << std::strerror(errno)
              << "): the case of another user's registry is left out\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(File().c_str());
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(File().c_str(), &before), 0);
    ::alarm(10);  // a FIFO opened for reading would wait for a writer
    Registry reg(dir_);
    auto live = reg.Live();
    base::Error add = reg.Add("b", 8002, 1);
    ::alarm(0);
    const std::string want = "read proxy registry " + File() + ": " + c.reason;
    ASSERT_FALSE(live.ok());
    EXPECT_EQ(live.error()->Message(), want);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->Message(), want);
    struct stat after {};
    ASSERT_EQ(::lstat(File().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "left in place";
  }
}

// A registry change never takes the sticky bit or others' rights from a
// folder that is not the user's to change: it refuses, naming the folder.
TEST_F(RegistryTest, AConfigurationDirectoryThatIsNotTheUsersToChangeIsRefused) {
  std::string shared = dir_ + "/shared", link = dir_ + "/link";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
  for (const std::string& d : {shared, link}) {
    SCOPED_TRACE(d);
    auto live = Registry(d).Live();
    ASSERT_FALSE(live.ok());
    EXPECT_EQ(live.error()->Message(),
              "configuration directory " + d + " is shared (mode 1777); set VOK_CONFIG_DIR to a folder of your own");
    EXPECT_EQ(testsupport::ModeOf(shared) & 07777, 01777u);
    EXPECT_FALSE(testsupport::Exists(shared + "/proxy.json"));
  }
  std::string theirs = dir_ + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  if (::chown(theirs.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "a directory cannot be given to another user here (" << std::strerror(errno) << ")";
  }
  auto live = Registry(theirs).Live();
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.error()->Message(), "configuration directory " + theirs +
                                         " belongs to another user (uid 65534); set VOK_CONFIG_DIR to a folder of "
                                         "your own");
  EXPECT_EQ(testsupport::ModeOf(theirs) & 07777, 0755u);
}

// The lock is taken on the file itself: a link there (even a dangling one)
// is an error naming it, and what it points to is never made.
TEST_F(RegistryTest, ALinkInThePlaceOfTheLockFileIsRefused) {
  std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_ + "/proxy.json.lock").c_str()), 0);
  auto live = Registry(dir_).Live();
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.error()->Message(), "open lock file " + dir_ + "/proxy.json.lock: is a symbolic link");
  EXPECT_FALSE(testsupport::Exists(elsewhere));
}

TEST_F(RegistryTest, PidsOutsideTheRangeAreNeverAlive) {
  for (int64_t pid : {int64_t{0}, int64_t{-1}, int64_t{-5}, int64_t{4294967295}, int64_t{1} << 40})
    EXPECT_FALSE(vok::proxy::PIDAlive(pid)) << pid;
  EXPECT_TRUE(vok::proxy::PIDAlive(::getpid()));
  EXPECT_FALSE(vok::proxy::PIDAlive(Zombie()));
}

TEST_F(RegistryTest, AddRefusesASecondLiveEntryAndRemoveMatchesThePid) {
  Registry reg(dir_);
  int64_t proxy = SpawnServe("a", 8001);
  ASSERT_FALSE(reg.Add("a", 8001, proxy));
  base::Error dup = reg.Add("a", 8002, proxy);
  ASSERT_TRUE(dup);
  const auto* e = base::As<vok::proxy::AlreadyRunningError>(dup);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(dup->Message(), "a proxy for a is already running on port 8001 (PID " + std::to_string(proxy) + ")");

  // A refused duplicate leaving must not take the live proxy's entry along.
  ASSERT_FALSE(reg.Remove("a", proxy + 1));
  auto found = reg.Find("a");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->port, 8001);
  ASSERT_FALSE(reg.Remove("a", proxy));
  found = reg.Find("a");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());

  // Neither an ended process's entry nor a recycled pid's blocks a new start.
  ASSERT_FALSE(reg.Add("b", 8003, Zombie()));
  EXPECT_FALSE(reg.Add("b", 8004, ::getpid()));
  EXPECT_FALSE(reg.Add("b", 8005, SpawnServe("b", 8005)));
}

TEST_F(RegistryTest, IsServeProcessNeedsThisProgramAndEveryWordInItsPlace) {
  struct Case {
    std::vector<std::string> words;
    bool want;
  };
  const Case cases[] = {
      {ServeWords("a", 8001), true},
      {{"nbk", "instance", "proxy", "start", "a", "--port", "8001", "--__serve", "--region", "r", "--profile", "p"},
       true},
      {{"nbk", "instance", "proxy", "start", "a", "--port", "8001"}, false},
      {ServeWords("b", 8001), false},
      {ServeWords("ab", 8001), false},
      {ServeWords("a", 8002), false},
      {{"nbk", "instance", "proxy", "start", "a", "8001", "--port", "--__serve"}, false},
      {{"--__serve", "a", "--port", "8001"}, false},
      {{"x", "nbk", "instance", "proxy", "start", "a", "--port", "8001", "--__serve"}, false},
      {{"nbk", "instance", "proxy", "stop", "a", "--port", "8001", "--__serve"}, false},
  };
  for (const auto& c : cases) {
    pid_t pid = SpawnSelf(c.words);
    EXPECT_EQ(vok::proxy::IsServeProcess(pid, "a", 8001), c.want) << ::testing::PrintToString(c.words);
  }
  // The id must be the id's own word, not any word of the line.
  EXPECT_FALSE(vok::proxy::IsServeProcess(SpawnServe("nbk-2", 8001), "instance", 8001));
  // Every word in its place, but another program: a shell running a
  // script named "nbk", so that its arguments are exactly the serve line.
  testsupport::Spit(dir_ + "/nbk", "while :; do sleep 0.1; done\n");
  std::vector<std::string> argv = {"/bin/sh"};
  std::vector<std::string> words = ServeWords("a", 8001);
  argv.insert(argv.end(), words.begin(), words.end());
  pid_t other = SpawnProgram("/bin/sh", argv, {}, false, dir_);
  EXPECT_FALSE(vok::proxy::IsServeProcess(other, "a", 8001));

  EXPECT_FALSE(vok::proxy::IsServeProcess(int64_t{4294967295}, "a", 8001));
  EXPECT_FALSE(vok::proxy::IsServeProcess(::getpid(), "a", 8001));
}

// A serve process keeps its memory, its program file among it, from the
// other processes of its user: to them it is the process that began when
// its entry says, and a later process given its pid is none. Run as
// another user, since the system shows root everything.
TEST_F(RegistryTest, AProxyThatKeepsItsMemoryToItselfIsKnownByItsStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root here";
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0) << std::strerror(errno);
  const std::string self = SelfExe();
  pid_t user = ::fork();
  ASSERT_GE(user, 0);
  if (user == 0) {
    // Each step that fails ends this process with a code of its own.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(10);
    std::vector<std::string> words = ServeWords("a", 8001);
    std::vector<std::string> argv = {self};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> env = {"GTEST_FILTER=RegistryChild.StandInProxy", "VOK_TEST_STAND_IN=1",
                                    "VOK_TEST_STAND_IN_PRIVATE=1"};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t proxy = -1;
    if (::posix_spawn(&proxy, self.c_str(), &actions, nullptr, args.data(), envp.data()) != 0) ::_exit(11);
    auto end = [proxy](int code) {
      ::kill(proxy, SIGKILL);
      ::waitpid(proxy, nullptr, 0);
      ::_exit(code);
    };
    // Once private, its program file is no longer shown.
    const std::string exe = "/proc/" + std::to_string(proxy) + "/exe";
    struct stat st {};
    int waited = 0;
    while (::stat(exe.c_str(), &st) == 0 || errno != EACCES) {
      if (++waited > 5000) end(12);
      ::usleep(1000);
    }
    const int64_t started = vok::proxy::ProcessStartTicks(proxy);
    if (started <= 0) end(13);
    if (!vok::proxy::IsServeProcess(proxy, "a", 8001, started)) end(14);
    if (vok::proxy::IsServeProcess(proxy, "a", 8001, started + 1)) end(15);  // a later process of that pid
    if (vok::proxy::IsServeProcess(proxy, "a", 8001)) end(16);               // no start to tell it by
    if (vok::proxy::IsServeProcess(proxy, "b", 8001, started)) end(17);
    // Listed, and stopped, as any other proxy.
    Registry reg(dir_);
    if (reg.Add("a", 8001, proxy)) end(18);
    auto live = reg.Live();
    if (!live.ok() || live->size() != 1 || (*live)[0].start_ticks != started) end(19);
    auto stopped = reg.Stop("a");
    if (!stopped.ok() || !*stopped) end(20);
    ::waitpid(proxy, nullptr, 0);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(user, &status, 0), user);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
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
