#include "internal/state/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/sys/rfc3339.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace vok::state {
namespace {

using namespace std::chrono_literals;

using testsupport::Exists;
using testsupport::ModeOf;
using testsupport::Slurp;
using testsupport::Spit;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool AnyTempLeft(const std::string& dir) {
  for (const auto& n : Entries(dir)) {
    if (n.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

sys::TimePoint At(const char* rfc3339) {
  auto t = sys::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(sys::TimePoint{});
}

// Runs `fn` in a child process without root's right to ignore file modes, so
// that permission faults can be injected even when the tests run as root.
// Returns fn's result (0..255), or -1 when the child died otherwise.
int RunUnprivileged(const std::function<int()>& fn) {
  if (::geteuid() != 0) return fn();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why a permission fault cannot be injected here, or "" when it can: root
// drops its right to ignore file modes by becoming another user, which a
// user namespace (where only the caller's own uid is root) does not allow.
std::string NoOtherUser() {
  if (::geteuid() != 0) return "";
  if (RunUnprivileged([] { return 0; }) == 0) return "";
  return "uid 0 cannot become uid 65534 here (as in a user namespace), so no permission fault can be made";
}

class StateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vok-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Traversable, so that an unprivileged child reaches the fixtures.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    dir_ = root_ + "/cfg";
    store_ = New(dir_);
    store_.Warn = &warn_;
  }
  void TearDown() override {
    sys::SetNowForTest(nullptr);
    std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    (void)std::system(cmd.c_str());
  }
  void FreezeAt(sys::TimePoint* now) {
    sys::SetNowForTest([now] { return *now; });
  }

  std::string root_, dir_;
  std::ostringstream warn_;
  Store store_;
};

// ---- reading --------------------------------------------------------------

TEST_F(StateStoreTest, MissingFileIsEmptyAndSilent) {
  State s = store_.Read();
  EXPECT_EQ(s.CurrentInstanceID, "");
  EXPECT_TRUE(s.Instances.empty());
  EXPECT_EQ(warn_.str(), "");
  EXPECT_FALSE(Exists(dir_)) << "making or reading a store touches nothing";
}

TEST_F(StateStoreTest, DamagedFilesWarnAndGiveEmptyState) {
  struct Case {
    const char* content;
    const char* warning;  // "" for none
  } cases[] = {
      {"garbage{", "is corrupted"},
      {"", "is corrupted"},
      {"[]", "has wrong shape"},
      {"null", "has wrong shape"},
      {"\"text\"", "has wrong shape"},
      {"5", "has wrong shape"},
      {R"({"instances":"x"})", "is corrupted"},
      {R"({"current_instance_id":5})", "is corrupted"},
      {R"({"instances":{"i":{"gateway_token":"x"}}})", "is corrupted"},
      {R"({"instances":{"i":{"mcp_endpoints":{"e":{"port":8080}}}}})", "is corrupted"},
      {R"({"current_instance_id":"i","instances":{"i":{"alias":"a"}},"extra":[1]})", ""},
      {R"({"current_instance_id":"i"})", ""},
  };
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  for (const auto& c : cases) {
    warn_.str("");
    Spit(store_.File, c.content);
    State s = store_.Read();
    if (*c.warning) {
      EXPECT_EQ(warn_.str(), "[warn] " + store_.File + " " + c.warning + "; starting from empty state.\n") << c.content;
      EXPECT_EQ(s.CurrentInstanceID, "") << c.content;
      EXPECT_TRUE(s.Instances.empty()) << c.content;
    } else {
      EXPECT_EQ(warn_.str(), "") << c.content;
      EXPECT_EQ(s.CurrentInstanceID, "i") << c.content;
    }
  }
}

// ---- the file's form ------------------------------------------------------

TEST_F(StateStoreTest, SaveWritesFieldOrderSortedMapsAndOmitsEmpty) {
  State s;
  s.CurrentInstanceID = "b";
  Instance full;
  full.Alias = "al";
  full.WorkspaceID = "ws";
  full.Region = "zn-east-2";
  full.ProxyID = "px";
  full.LastUsedAt = "2024-01-02T15:04:05Z";
  full.DefaultVia = "gateway";
  full.GatewayToken = Token{"g", ""};
  full.MCPToken = Token{"m<&>", "2030-01-01T00:00:00Z"};
  full.MCPEndpoints["z"] = {"h", "1", "http"};
  full.MCPEndpoints["a"] = {"", "", ""};
  s.Instances["b"] = full;
  s.Instances["a"] = Instance{};
  ASSERT_EQ(store_.Save(s), nullptr);
  EXPECT_EQ(Slurp(store_.File), R"({
  "current_instance_id": "b",
  "instances": {
    "a": {},
    "b": {
      "alias": "al",
      "workspace_id": "ws",
      "region": "zn-east-2",
      "proxy_id": "px",
      "last_used_at": "2024-01-02T15:04:05Z",
      "default_via": "gateway",
      "gateway_token": {
        "value": "g",
        "expires_at": ""
      },
      "mcp_token": {
        "value": "m<&>",
        "expires_at": "2030-01-01T00:00:00Z"
      },
      "mcp_endpoints": {
        "a": {
          "endpoint": "",
          "port": "",
          "scheme": ""
        },
        "z": {
          "endpoint": "h",
          "port": "1",
          "scheme": "http"
        }
      }
    }
  }
}
)");
  State back = store_.Read();
  EXPECT_EQ(warn_.str(), "");
  EXPECT_EQ(Encode(back), Encode(s));
}

TEST_F(StateStoreTest, EmptyStateKeepsBothTopLevelKeys) {
  ASSERT_EQ(store_.Update([](State&) -> base::Error { return nullptr; }), nullptr);
  EXPECT_EQ(Slurp(store_.File), "{\n  \"current_instance_id\": \"\",\n  \"instances\": {}\n}\n");
}

TEST_F(StateStoreTest, ModesOfCreatedFilesAndDirectory) {
  mode_t old = ::umask(0);  // modes must not depend on a permissive umask
  std::string nested = root_ + "/a/b";
  Store st = New(nested);
  base::Error err = st.SetDefaultVia("i", "direct");
  ::umask(old);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(ModeOf(root_ + "/a"), 0700u);
  EXPECT_EQ(ModeOf(nested), 0700u);
  EXPECT_EQ(ModeOf(st.File), 0600u);
  EXPECT_EQ(ModeOf(st.LockFile), 0600u);
  EXPECT_EQ(Entries(nested), (std::vector<std::string>{"state.json", "state.lock"}));
}

// Runs `fn` in a child bounded in time and address space, so that a read
// that never ends or grows without bound fails the test instead of taking
// the machine along. fn's result (0..255), or -1 when the child died.
int RunBounded(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    testsupport::BoundThisChild(5);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another user who may write the directory could replace state.json and the
// endpoints cached in it, so every change first takes the directory back to
// 0700, and a read does so for a directory that others may write; a read
// leaves any other mode alone.
TEST_F(StateStoreTest, ExistingDirectoryIsMadePrivateByEveryChange) {
  const std::function<base::Error(const Store&)> changes[] = {
      [](const Store& st) { return st.SetDefaultVia("i", "direct"); },
      [](const Store& st) { return st.Save(State{}); },
      [](const Store& st) { return st.Update([](State&) -> base::Error { return nullptr; }); },
  };
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  for (mode_t mode : {0777, 0775, 0757, 0755, 0750, 0711}) {
    for (const auto& change : changes) {
      ASSERT_EQ(::chmod(dir_.c_str(), mode), 0);
      (void)store_.Read();
      (void)store_.CachedGatewayToken("i");
      const bool others_write = (mode & 022) != 0;
      EXPECT_EQ(ModeOf(dir_), others_write ? 0700u : mode) << std::oct << mode;
      ASSERT_EQ(change(store_), nullptr);
      EXPECT_EQ(ModeOf(dir_), 0700u) << std::oct << mode;
      EXPECT_EQ(ModeOf(store_.File), 0600u);
    }
  }
}

// Where another user may have written state.json, the instance and the
// endpoints it names could send a command and the user's token anywhere: it
// is believed only when it is the user's own (or root's) and nobody else
// may write it. Otherwise a read warns, naming the file and the reason, and
// starts from the empty state; a change refuses with the same words; the
// file is left as it was.
TEST_F(StateStoreTest, AStateFileThatIsNotTheUsersOwnIsNotBelieved) {
  const std::string planted = R"({"current_instance_id":"planted","instances":{"planted":{"mcp_endpoints":)"
                              R"({"vpc":{"endpoint":"127.0.0.1","port":"1","scheme":"http"}}}}})";
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"writable by others", 0606, false, "writable by group or others (mode 0606)"},
      {"writable by the group", 0620, false, "writable by group or others (mode 0620)"},
  };
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  if (::chown(dir_.c_str(), 65534, 65534) == 0) {
    ASSERT_EQ(::chown(dir_.c_str(), ::geteuid(), ::getegid()), 0);
    cases.push_back({"another user's", 0600, true, "owned by another user (uid 65534)"});
  } else {
    std::cerr << "[note] a file cannot be given to another user here (" << std::strerror(errno)
              << "): the case of another user's state file is left out\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spit(store_.File, planted);
    ASSERT_EQ(::chmod(store_.File.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(store_.File.c_str(), 65534, 65534), 0);
    }
    const std::string want = "read state file " + store_.File + ": " + c.reason;
    warn_.str("");
    EXPECT_EQ(store_.CurrentInstanceID(), "");
    EXPECT_EQ(store_.MCPEndpointFor("planted", "vpc"), std::nullopt);
    EXPECT_EQ(warn_.str(),
              "[warn] " + want + "; starting from empty state.\n[warn] " + want + "; starting from empty state.\n");
    base::Error e = store_.SetCurrentInstance("mine", "", "", "", "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(base::Msg(e), want);
    EXPECT_EQ(Slurp(store_.File), planted);
    ::unlink(store_.File.c_str());
  }
}

// Root's own files count as the user's, as root could change them anyway.
TEST_F(StateStoreTest, RootsOwnStateFileIsBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no file of root's can be made here";
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  Spit(store_.File, R"({"current_instance_id":"root-made","instances":{}})");
  ASSERT_EQ(::chmod(store_.File.c_str(), 0644), 0);
  int rc = RunUnprivileged([&] {
    std::ostringstream warn;
    Store st = New(dir_);
    st.Warn = &warn;
    return st.CurrentInstanceID() == "root-made" && warn.str().empty() ? 0 : 1;
  });
  if (rc == 200) GTEST_SKIP() << "uid 0 cannot become uid 65534 here (as in a user namespace)";
  EXPECT_EQ(rc, 0);
}

// A shared folder (the sticky bit, as on /tmp, or a link to one) or another
// user's is not the user's to change: a change refuses, naming it, and
// leaves its mode; a read still works, under the file's own check.
TEST_F(StateStoreTest, ADirectoryThatIsNotTheUsersToChangeIsLeftAlone) {
  std::string shared = root_ + "/shared", link = root_ + "/link";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
  Spit(shared + "/state.json", R"({"current_instance_id":"mine","instances":{}})");
  ASSERT_EQ(::chmod((shared + "/state.json").c_str(), 0600), 0);
  for (const std::string& d : {shared, link}) {
    SCOPED_TRACE(d);
    Store st = New(d);
    st.Warn = &warn_;
    EXPECT_EQ(st.CurrentInstanceID(), "mine");
    base::Error e = st.SetDefaultVia("i", "direct");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(base::Msg(e),
              "configuration directory " + d + " is shared (mode 1777); set VOK_CONFIG_DIR to a folder of your own");
    EXPECT_EQ(ModeOf(shared), 01777u);
  }
  EXPECT_EQ(warn_.str(), "");

  // Another user's folder is refused at any mode, its own 0700 too, where
  // only root could have written into it.
  for (mode_t mode : {0755u, 0700u}) {
    SCOPED_TRACE(mode);
    std::string theirs = root_ + fmt::format("/theirs-{:o}", mode);
    ASSERT_EQ(::mkdir(theirs.c_str(), mode), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), mode), 0);
    if (::chown(theirs.c_str(), 65534, 65534) != 0) {
      GTEST_SKIP() << "a directory cannot be given to another user here (" << std::strerror(errno) << ")";
    }
    base::Error e = New(theirs).SetDefaultVia("i", "direct");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(base::Msg(e), "configuration directory " + theirs +
                                " belongs to another user (uid 65534); set VOK_CONFIG_DIR to a folder of your own");
    EXPECT_EQ(ModeOf(theirs), mode);
    EXPECT_FALSE(Exists(theirs + "/state.json"));
  }
}

// A configuration directory reached through another user's link is theirs
// to point anywhere, at a folder of the user's too: a change refuses it and
// leaves the folder as it was, and a read neither believes what is there
// nor closes the folder.
TEST_F(StateStoreTest, ADirectoryReachedThroughAnotherUsersLinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no link can be given to another user here";
  const std::string mine = root_ + "/mine", link = root_ + "/link";
  ASSERT_EQ(::mkdir(mine.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
  Spit(mine + "/state.json", R"({"current_instance_id":"mine","instances":{}})");
  ASSERT_EQ(::chmod((mine + "/state.json").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
  for (uid_t owner : {65534u, 0u}) {
    SCOPED_TRACE(owner);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
    std::ostringstream warn;
    Store st = New(link);
    st.Warn = &warn;
    const std::string read = st.CurrentInstanceID();
    base::Error e = st.SetDefaultVia("i", "direct");
    if (owner == 0) {
      // Root's own link is as good as the folder itself.
      EXPECT_EQ(read, "mine");
      EXPECT_EQ(e, nullptr) << base::Msg(e);
      EXPECT_EQ(ModeOf(mine), 0700u);
      continue;
    }
    EXPECT_EQ(read, "");
    EXPECT_NE(warn.str().find("reached through the symbolic link " + link + " of another user (uid 65534)"),
              std::string::npos)
        << warn.str();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(base::Msg(e), "configuration directory " + link + " is reached through the symbolic link " + link +
                                " of another user (uid 65534); set VOK_CONFIG_DIR to a folder of your own");
    EXPECT_EQ(ModeOf(mine), 0777u);
    EXPECT_EQ(Slurp(mine + "/state.json"), R"({"current_instance_id":"mine","instances":{}})");
    EXPECT_FALSE(Exists(mine + "/state.lock"));
  }
}

// A write through a link goes to the file it leads to, but never through a
// link someone else could have planted: one in a folder that another user
// owns, or that group or others may write (sticky or not), is followed only
// when it is the user's or root's own.
TEST_F(StateStoreTest, AWriteFollowsOnlyALinkNobodyElseCouldHavePlanted) {
  const std::string target = root_ + "/target";
  Spit(target, "old");
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"the user's folder, the user's link", 0755, 0, 0, true},
      {"the user's folder, another user's link", 0700, 0, 65534, true},
      {"a folder others may write, the user's link", 0777, 0, 0, true},
      {"a folder others may write, another user's link", 0777, 0, 65534, false},
      {"a sticky shared folder, another user's link", 01777, 0, 65534, false},
      {"a folder the group may write, another user's link", 0770, 0, 65534, false},
      {"another user's folder, their link", 0755, 65534, 65534, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool other = c.folder_owner != 0 || c.link_owner != 0;
    if (other && ::geteuid() != 0) continue;  // nothing can be given to another user here
    const std::string folder = root_ + "/f", link = folder + "/link";
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../target", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    auto got = WriteTarget(link);
    if (c.followed) {
      ASSERT_TRUE(got.ok()) << base::Msg(got.error());
      EXPECT_EQ(*got, folder + "/../target");
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(base::Msg(got.error()), "refusing to write through the symbolic link " + link +
                                          " of another user (uid 65534): anyone who may write " + folder +
                                          " could have put it there");
  }
  // A chain is judged link by link, and ends at a file that need not exist.
  const std::string a = root_ + "/a", b = root_ + "/b";
  ASSERT_EQ(::symlink("b", a.c_str()), 0);
  ASSERT_EQ(::symlink("new", b.c_str()), 0);
  auto chain = WriteTarget(a);
  ASSERT_TRUE(chain.ok()) << base::Msg(chain.error());
  EXPECT_EQ(*chain, root_ + "/new");
  EXPECT_EQ(WriteTarget(target).value(), target);
}

// The lock is taken on state.lock itself: a link there, dangling or not, is
// an error naming it, and the file it names is never made; a FIFO there
// does not hang the change.
TEST_F(StateStoreTest, ALockFileThatIsNoPlainFileIsRefused) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  const std::string elsewhere = root_ + "/elsewhere";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"a dangling link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), store_.LockFile.c_str()), 0); },
       "is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(store_.LockFile.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(store_.LockFile.c_str());
    c.make();
    int rc = RunBounded([&] {
      base::Error e = store_.SetCurrentInstance("i", "", "", "", "");
      if (!e) return 1;
      return base::Msg(e) == "open lock file " + store_.LockFile + ": " + c.reason ? 0 : 2;
    });
    EXPECT_EQ(rc, 0) << "1: the change went through, 2: wrong error, -1: the child died";
    EXPECT_FALSE(Exists(elsewhere));
    EXPECT_FALSE(Exists(store_.File));
  }
}

// state.json is read as config.json is: a regular file of at most 16 MiB.
// Anything else gives the empty state with a warning naming the path (a
// read), or fails the change with an error naming it (an update), and is
// left as it was.
TEST_F(StateStoreTest, FileThatIsNoSmallRegularFileIsRefused) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a link to an endless device", [&] { ASSERT_EQ(::symlink("/dev/zero", store_.File.c_str()), 0); },
       "not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(store_.File.c_str(), 0600), 0); }, "not a regular file"},
      {"over the cap", [&] { Spit(store_.File, "{\"instances\":{}}" + std::string((16u << 20) + 1, ' ')); },
       "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(store_.File.c_str());
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(store_.File.c_str(), &before), 0);
    const std::string want = "read state file " + store_.File + ": " + c.reason;
    int rc = RunBounded([&] {
      std::ostringstream warn;
      Store st = New(dir_);
      st.Warn = &warn;
      State s = st.Read();
      if (!s.Instances.empty() || warn.str() != "[warn] " + want + "; starting from empty state.\n") return 1;
      base::Error e = st.SetDefaultVia("i", "direct");
      if (!e) return 2;
      return base::Msg(e) == want ? 0 : 3;
    });
    EXPECT_EQ(rc, 0) << "1: wrong read, 2: the update went through, 3: wrong error, -1: the child died";
    struct stat after {};
    ASSERT_EQ(::lstat(store_.File.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file is left in place";
  }
  ::unlink(store_.File.c_str());
}

// ---- updates --------------------------------------------------------------

TEST_F(StateStoreTest, ChangeErrorWritesNothing) {
  ASSERT_EQ(store_.SetDefaultVia("i", "direct"), nullptr);
  const std::string before = Slurp(store_.File);
  base::Error boom = base::New("boom");
  base::Error err = store_.Update([&](State& s) -> base::Error {
    s.Instances.clear();
    return boom;
  });
  EXPECT_EQ(err, boom);
  EXPECT_EQ(Slurp(store_.File), before);
  // The lock was released: the next update does not hang.
  EXPECT_EQ(store_.SetDefaultVia("j", "gateway"), nullptr);
}

TEST_F(StateStoreTest, UpdateReplacesDamagedFile) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  Spit(store_.File, "[1,2");
  ASSERT_EQ(store_.SetDefaultVia("i", "direct"), nullptr);
  EXPECT_NE(warn_.str().find("is corrupted"), std::string::npos);
  warn_.str("");
  EXPECT_EQ(store_.DefaultVia("i"), "direct");
  EXPECT_EQ(warn_.str(), "");
}

TEST_F(StateStoreTest, UnreadableFileFailsUpdateInsteadOfOverwriting) {
  if (std::string why = NoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  // A directory in the file's place: opening works, reading fails (EISDIR).
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(store_.File.c_str(), 0700), 0);
  Spit(store_.File + "/keep", "x");
  base::Error err = store_.SetDefaultVia("i", "direct");
  ASSERT_NE(err, nullptr);
  EXPECT_NE(base::Msg(err).find(store_.File), std::string::npos) << base::Msg(err);
  EXPECT_EQ(Slurp(store_.File + "/keep"), "x");

  // A file the process may not read.
  std::string cmd = "rm -rf '" + store_.File + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The directory is the updating user's own (an update makes it 0700).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  Spit(store_.File, R"({"current_instance_id":"keep","instances":{}})");
  ASSERT_EQ(::chmod(store_.File.c_str(), 0600), 0);
  Spit(store_.LockFile, "");
  ASSERT_EQ(::chmod(store_.LockFile.c_str(), 0644), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(store_.File.c_str(), 0000), 0);
  }
  int rc = RunUnprivileged([&] {
    Store st = New(dir_);
    base::Error e = st.SetCurrentInstance("new", "", "", "", "");
    if (!e) return 1;
    return base::Msg(e).find("read state file") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(rc, 0) << "the update must fail";
  ::chmod(store_.File.c_str(), 0600);
  EXPECT_EQ(Slurp(store_.File), R"({"current_instance_id":"keep","instances":{}})");
}

TEST_F(StateStoreTest, SetCurrentInstanceOverwritesAndStampsTime) {
  sys::TimePoint now = At("2024-05-06T07:08:09Z");
  FreezeAt(&now);
  ASSERT_EQ(store_.SetCurrentInstance("i1", "alias", "ws", "zn-east-2", "px"), nullptr);
  State s = store_.Read();
  EXPECT_EQ(s.CurrentInstanceID, "i1");
  EXPECT_EQ(s.Instances["i1"].LastUsedAt, "2024-05-06T07:08:09Z");
  EXPECT_EQ(s.Instances["i1"].Alias, "alias");

  ASSERT_EQ(store_.SetDefaultVia("i1", "direct"), nullptr);
  ASSERT_EQ(store_.SetCurrentInstance("i1", "", "ws", "", ""), nullptr);
  s = store_.Read();
  EXPECT_EQ(s.Instances["i1"].Alias, "");
  EXPECT_EQ(s.Instances["i1"].Region, "");
  EXPECT_EQ(s.Instances["i1"].DefaultVia, "direct") << "other fields are kept";
  EXPECT_EQ(Slurp(store_.File).find("\"alias\""), std::string::npos);
  EXPECT_EQ(store_.CurrentInstanceID(), "i1");
}

TEST_F(StateStoreTest, RemoveInstance) {
  ASSERT_EQ(store_.SetCurrentInstance("other", "", "", "", ""), nullptr);
  ASSERT_EQ(store_.SetCurrentInstance("cur", "", "", "", ""), nullptr);
  ASSERT_EQ(store_.RemoveInstance("other"), nullptr);
  EXPECT_EQ(store_.CurrentInstanceID(), "cur");
  ASSERT_EQ(store_.RemoveInstance("cur"), nullptr);
  State s = store_.Read();
  EXPECT_EQ(s.CurrentInstanceID, "");
  EXPECT_TRUE(s.Instances.empty());
}

TEST_F(StateStoreTest, MCPEndpoints) {
  ASSERT_EQ(store_.SaveMCPEndpoint("i", "full", "10.0.0.1", "8080", "http"), nullptr);
  ASSERT_EQ(store_.SaveMCPEndpoint("i", "noport", "10.0.0.1", "", "http"), nullptr);
  ASSERT_EQ(store_.SaveMCPEndpoint("i", "nohost", "", "80", "http"), nullptr);
  auto ep = store_.MCPEndpointFor("i", "full");
  ASSERT_TRUE(ep.has_value());
  EXPECT_EQ(ep->Endpoint, "10.0.0.1");
  EXPECT_EQ(ep->Port, "8080");
  EXPECT_EQ(ep->Scheme, "http");
  EXPECT_FALSE(store_.MCPEndpointFor("i", "noport"));
  EXPECT_FALSE(store_.MCPEndpointFor("i", "nohost"));
  EXPECT_FALSE(store_.MCPEndpointFor("i", "absent"));
  EXPECT_FALSE(store_.MCPEndpointFor("nobody", "full"));

  store_.ClearMCPEndpoint("i", "full");
  EXPECT_FALSE(store_.MCPEndpointFor("i", "full"));
  EXPECT_EQ(store_.Read().Instances["i"].MCPEndpoints.size(), 2u);
}

TEST_F(StateStoreTest, ClearMCPEndpointCreatesNothing) {
  store_.ClearMCPEndpoint("i", "e");
  EXPECT_FALSE(Exists(dir_));
  ASSERT_EQ(store_.SetDefaultVia("i", "direct"), nullptr);
  const std::string before = Slurp(store_.File);
  store_.ClearMCPEndpoint("i", "e");
  store_.ClearMCPEndpoint("other", "e");
  EXPECT_EQ(Slurp(store_.File), before);
  EXPECT_EQ(store_.Read().Instances.count("other"), 0u);
}

// ---- tokens ---------------------------------------------------------------

TEST_F(StateStoreTest, GatewayTokenLifetime) {
  sys::TimePoint now = At("2024-01-01T00:00:00Z");
  const sys::TimePoint saved = now;
  FreezeAt(&now);

  ASSERT_EQ(store_.SaveGatewayToken("short", "s-tok", 299), nullptr);
  ASSERT_EQ(store_.SaveGatewayToken("long", "l-tok", 3600), nullptr);
  EXPECT_EQ(store_.Read().Instances["long"].GatewayToken->ExpiresAt, "2024-01-01T01:00:00Z");

  struct Probe {
    const char* id;
    std::chrono::seconds after;
    const char* want;
  } probes[] = {
      {"short", 0s, ""},   {"long", 0s, "l-tok"}, {"long", 3299s, "l-tok"}, {"long", 3300s, "l-tok"},
      {"long", 3301s, ""}, {"long", 4000s, ""},   {"absent", 0s, ""},
  };
  for (const auto& p : probes) {
    now = saved + p.after;
    EXPECT_EQ(store_.CachedGatewayToken(p.id), p.want) << p.id << " +" << p.after.count();
  }
}

TEST_F(StateStoreTest, MCPTokenRule) {
  sys::TimePoint now = At("2024-01-01T00:00:00Z");
  FreezeAt(&now);
  struct Case {
    const char* value;
    const char* expires_at;
    const char* want;
  } cases[] = {
      {"t", "", "t"},                             // never expires
      {"t", "2023-12-31T23:00:00Z", ""},          // passed
      {"t", "2024-01-01T00:04:59Z", ""},          // 299 s left
      {"t", "2024-01-01T00:05:00Z", "t"},         // exactly 300 s left
      {"t", "2024-01-01T00:05:01Z", "t"},         // 301 s left
      {"t", "2024-01-01T02:00:00+01:00", "t"},    // an hour ahead, with an offset
      {"t", "2024-01-01T00:05:00.5-00:00", "t"},  // fraction
      {"t", "tomorrow", ""},                      // unparsable
      {"", "", ""},                               // no value
  };
  for (const auto& c : cases) {
    ASSERT_EQ(store_.SaveMCPToken("i", c.value, c.expires_at), nullptr);
    EXPECT_EQ(store_.CachedMCPToken("i"), c.want) << c.expires_at;
    EXPECT_EQ(store_.Read().Instances["i"].MCPToken->ExpiresAt, c.expires_at) << "the caller's text is kept as given";
  }
}

// ---- atomic writes --------------------------------------------------------

TEST_F(StateStoreTest, WriteJSONAtomicFaultsLeaveOldFileAndNoTemp) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  const std::string path = dir_ + "/f.json";
  Spit(path, "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  // A value that cannot be encoded.
  json::Value bad = json::Object({{"n", json::Value(std::numeric_limits<double>::quiet_NaN())}});
  base::Error err = WriteJSONAtomic(path, bad, 0600);
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(Slurp(path), "old\n");
  EXPECT_FALSE(AnyTempLeft(dir_));

  // The rename fails after the temporary file was written.
  const std::string blocked = dir_ + "/blocked";
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  Spit(blocked + "/inside", "x");
  err = WriteJSONAtomic(blocked, json::Object({{"a", 1}}), 0600);
  EXPECT_NE(err, nullptr);
  EXPECT_FALSE(AnyTempLeft(dir_));
  EXPECT_EQ(Slurp(blocked + "/inside"), "x");

  // A directory the process may not write to.
  if (std::string why = NoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  int rc = RunUnprivileged([&] {
    base::Error e = WriteJSONAtomic(path, json::Object({{"a", 1}}), 0600);
    if (!e) return 1;
    return base::Msg(e).find("create temporary file") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(rc, 0) << "writing into a read-only directory must fail";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(Slurp(path), "old\n");
  EXPECT_FALSE(AnyTempLeft(dir_));
}

TEST_F(StateStoreTest, WriteJSONAtomicReplacesWholeFileWithMode) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  const std::string path = dir_ + "/f.json";
  Spit(path, std::string(10000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(WriteJSONAtomic(path, json::Object({{"b", "<&>"}, {"a", 1}}), 0600), nullptr);
  EXPECT_EQ(Slurp(path), "{\n  \"b\": \"<&>\",\n  \"a\": 1\n}\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"f.json"}));
}

// What the gateway token's reader relies on: every change in the folder,
// whoever makes it, is told to the next ask, and a folder that went away
// leaves a watch that says so instead of falling silent.
TEST_F(StateStoreTest, AFolderWatchTellsEveryChangeOnceAndAFolderGoneBreaksIt) {
  EXPECT_EQ(FolderWatch::Open(dir_), nullptr);  // no such folder yet
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  std::unique_ptr<FolderWatch> watch = FolderWatch::Open(dir_);
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Changed());
  const std::string path = dir_ + "/state.json";
  ASSERT_EQ(WriteJSONAtomic(path, json::Object({{"a", 1}}), 0600), nullptr);
  EXPECT_TRUE(watch->Changed());
  EXPECT_FALSE(watch->Changed());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(WriteJSONAtomic(path, json::Object({{"a", 2}}), 0600) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(watch->Changed());  // another process's save
  EXPECT_FALSE(watch->Changed());
  EXPECT_FALSE(watch->Broken());

  ASSERT_EQ(::rename(dir_.c_str(), (root_ + "/moved").c_str()), 0);
  EXPECT_TRUE(watch->Changed());
  EXPECT_TRUE(watch->Broken());
  EXPECT_TRUE(watch->Changed());
}

TEST_F(StateStoreTest, AWriteOfTheProgramsOwnFileRemovesTheTemporaryFilesOfKilledWritersAMinuteOld) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  const std::string path = dir_ + "/f.json";
  auto age = [](const std::string& p, int seconds) {
    const struct timespec ago = {::time(nullptr) - seconds, 0};
    const struct timespec times[2] = {ago, ago};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  for (const char* name : {"f.json.tmpOld123", "f.json.tmpOld456", "f.json.tmpNew123", "f.json.tmpOld12",
                           "g.json.tmpOld123", "f.json.tmpTheirs", "u.yaml.tmpOld123"}) {
    Spit(dir_ + "/" + name, "secret");
  }
  ASSERT_EQ(::mkdir((dir_ + "/f.json.tmpDir123").c_str(), 0700), 0);
  const bool given = ::chown((dir_ + "/f.json.tmpTheirs").c_str(), 65534, 65534) == 0;
  for (const char* old : {"f.json.tmpOld123", "f.json.tmpOld12", "g.json.tmpOld123", "f.json.tmpDir123",
                          "f.json.tmpTheirs", "u.yaml.tmpOld123"}) {
    age(dir_ + "/" + old, 61);
  }
  age(dir_ + "/f.json.tmpOld456", 3600);
  age(dir_ + "/f.json.tmpNew123", 30);  // a writer may still be at it

  ASSERT_EQ(WriteJSONAtomic(path, json::Object({{"a", 1}}), 0600), nullptr);
  // Beside a file the user names, a name of that form may be the user's own.
  ASSERT_EQ(WriteFileAtomic(dir_ + "/u.yaml", "a: 1\n", 0600), nullptr);
  std::vector<std::string> want = {"f.json",           "f.json.tmpDir123", "f.json.tmpNew123", "f.json.tmpOld12",
                                   "g.json.tmpOld123", "u.yaml",           "u.yaml.tmpOld123"};
  if (given) want.push_back("f.json.tmpTheirs");  // nobody else's file is removed
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Entries(dir_), want);
}

TEST_F(StateStoreTest, AnEndingSignalDuringAWriteRemovesTheTemporaryFile) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  const std::string path = dir_ + "/f.json";
  Spit(path, "old\n");
  // The file-size limit raises SIGXFSZ in the write itself, while the
  // temporary file exists: no timing involved.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const struct rlimit no_core = {0, 0}, small = {4096, 4096};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)WriteFileAtomic(path, std::string(1 << 20, 'x'), 0600);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the signal ends the run as it would have, status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"f.json"}));
  EXPECT_EQ(Slurp(path), "old\n");

  // Afterwards every action is as it was: the default, or ignored.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before_hup {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before_hup), 0);
  ASSERT_EQ(WriteFileAtomic(path, "new\n", 0600), nullptr);
  struct sigaction now {};
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, &before_hup, nullptr);
}

// The no-replace writer puts a new file in place and refuses a file that is
// already there, leaving it and no temporary file behind.
TEST_F(StateStoreTest, WriteFileAtomicNewNeverReplaces) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  const std::string path = dir_ + "/new.yaml";
  ASSERT_EQ(WriteFileAtomicNew(path, "a: 1\n", 0640), nullptr);
  EXPECT_EQ(Slurp(path), "a: 1\n");
  EXPECT_EQ(ModeOf(path), 0640u);

  base::Error err = WriteFileAtomicNew(path, "b: 2\n", 0600);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(base::Msg(err).find("File exists"), std::string::npos) << base::Msg(err);
  EXPECT_EQ(Slurp(path), "a: 1\n");
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"new.yaml"}));
}

// ---- concurrency ----------------------------------------------------------

TEST_F(StateStoreTest, ConcurrentProcessesLoseNoEntryAndReadersSeeWholeFiles) {
  constexpr int kWriters = 6;
  constexpr int kUpdatesEach = 8;
  const std::string done_marker = root_ + "/done";

  std::vector<pid_t> writers;
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // Reads the raw file in a loop; any content that is not one whole JSON
    // object is a torn write.
    int whole_reads = 0;
    while (!Exists(done_marker) || whole_reads == 0) {
      FILE* f = std::fopen(store_.File.c_str(), "rb");
      if (!f) continue;
      std::string data;
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
      std::fclose(f);
      auto v = json::Parse(data);
      if (!v.ok() || !v->is_object()) ::_exit(1);
      ++whole_reads;
    }
    ::_exit(0);
  }
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Store st = New(dir_);
      for (int u = 0; u < kUpdatesEach; ++u) {
        std::string id = "w" + std::to_string(w) + "-" + std::to_string(u);
        if (st.SetDefaultVia(id, "direct") != nullptr) ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Spit(done_marker, "");
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader saw a partial file";

  State s = store_.Read();
  EXPECT_EQ(s.Instances.size(), static_cast<size_t>(kWriters * kUpdatesEach));
  for (int w = 0; w < kWriters; ++w) {
    for (int u = 0; u < kUpdatesEach; ++u) {
      std::string id = "w" + std::to_string(w) + "-" + std::to_string(u);
      EXPECT_EQ(s.Instances.count(id), 1u) << id;
    }
  }
  EXPECT_FALSE(AnyTempLeft(dir_));
  EXPECT_EQ(warn_.str(), "");
}

TEST_F(StateStoreTest, ConcurrentThreadsLoseNoEntry) {
  constexpr int kThreads = 4;
  constexpr int kUpdatesEach = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Store st = New(dir_);
      for (int u = 0; u < kUpdatesEach; ++u) {
        if (st.SetDefaultVia("t" + std::to_string(t) + "-" + std::to_string(u), "x") != nullptr) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store_.Read().Instances.size(), static_cast<size_t>(kThreads * kUpdatesEach));
}

}  // namespace
}  // namespace vok::state
