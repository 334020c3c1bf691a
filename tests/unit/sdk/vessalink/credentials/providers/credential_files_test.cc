// Tests of sdk/vessalink/credentials/providers/oidc_provider.cc,
// cli_profile_provider.cc, cli_profile_file.cc and profile_provider.cc: the
// files the credential providers find on the user's machine without the
// user naming them on the command line, the OIDC token file, the CLI profile
// file (first read and write-back) and the ini credentials file. Whatever
// stands at their paths, a read comes back at once with an error naming the
// file, and nothing is sent; the write-back waits for whoever holds the
// profile file's lock and never follows a link at its lock file's path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/io/file.h"
#include "platform/json/json.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/providers/cli_profile_provider.h"
#include "sdk/vessalink/credentials/providers/oidc_provider.h"
#include "sdk/vessalink/credentials/providers/profile_provider.h"
#include "tests/support/child.h"
#include "tests/support/env.h"
#include "tests/support/files.h"

namespace {

namespace p = vessalink::credentials::providers;
namespace h = vessalink::credentials::internal::http;

// Runs `fn` in a child bounded in time and memory, so that a read that
// blocks on a FIFO or never ends on /dev/zero fails its case instead of
// taking the run along. What `fn` returned, or why the child did not finish.
std::string Bounded(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    testsupport::BoundThisChild(60);
    std::string out = fn();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    return "<child ended by " + (WIFSIGNALED(st) ? "signal " + std::to_string(WTERMSIG(st)) : "exit") + ">";
  }
  return out;
}

class CredentialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = h::doExchange;
    h::doExchange = [this](const net::Request&, std::shared_ptr<const net::Transport>,
                           net::Millis) -> base::Result<net::Response> {
      ++exchanges_;
      return base::New("no exchange expected");
    };
  }
  void TearDown() override { h::doExchange = saved_; }

 public:
  // The error of one credential request, and how many exchanges it made.
  template <typename R>
  std::string Outcome(const R& got) {
    std::string msg = got.ok() ? "<credentials>" : base::Msg(got.error());
    return msg + " [exchanges: " + std::to_string(exchanges_) + "]";
  }

  testsupport::ScopedTestEnv env_;
  int exchanges_ = 0;

 private:
  decltype(h::doExchange) saved_;
};

TEST_F(CredentialFiles, WhatIsNoRegularFileWithinItsCapIsRefusedAtOnceNamingItAndNothingIsSent) {
  const std::string dir = env_.root();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // Sparse, so that the sizes cost no disk.
  auto sized = [&](const std::string& name, off_t size) {
    std::string path = dir + "/" + name;
    testsupport::Spit(path, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  const std::string big_token = sized("token", static_cast<off_t>(p::kMaxOIDCTokenFileBytes) + 1);
  const std::string big_file = sized("big", static_cast<off_t>(io::kMaxFileBytes) + 1);

  struct Reader {
    const char* name;
    std::function<std::string(CredentialFiles&, const std::string&)> read;
    const char* too_large;  // the reason given for the oversized file
    std::string oversized;
  };
  const Reader readers[] = {
      {"OIDC token file",
       [](CredentialFiles& t, const std::string& path) {
         auto built = p::NewOIDCCredentialsProviderBuilder()
                          .WithOIDCTokenFilePath(path)
                          .WithOIDCProviderARN("zrn:oidc")
                          .WithRoleArn("zrn:role")
                          .Build();
         if (!built.ok()) return base::Msg(built.error());
         // Twice: the file is read afresh at every fetch.
         (void)(*built)->GetCredentials();
         return t.Outcome((*built)->GetCredentials());
       },
       "larger than 256 KiB", big_token},
      {"CLI profile file",
       [](CredentialFiles& t, const std::string& path) {
         t.env_.Set("ZENTA_CLOUD_CONFIG_FILE", path);
         auto built = p::NewCLIProfileCredentialsProviderBuilder().Build();
         if (!built.ok()) return base::Msg(built.error());
         return t.Outcome((*built)->GetCredentials());
       },
       "larger than 16 MiB", big_file},
      {"CLI profile file, write-back",
       [](CredentialFiles& t, const std::string& path) {
         auto built = p::NewCLIProfileCredentialsProviderBuilder().WithProfileFile(path).WithProfileName("x").Build();
         if (!built.ok()) return base::Msg(built.error());
         std::string msg = base::Msg((*built)->updateExternalCredentials("id", "secret", "", 0));
         // Nor is a lock file left beside what could not be read (only
         // looked for in the test's own folder: /dev is everyone's).
         if (path.rfind("/dev/", 0) != 0 && testsupport::Exists(path + ".lock")) msg += " [lock file made]";
         return msg + " [exchanges: " + std::to_string(t.exchanges_) + "]";
       },
       "larger than 16 MiB", big_file},
      {"ini credentials file",
       [](CredentialFiles& t, const std::string& path) {
         t.env_.Set("ZENTA_CLOUD_CREDENTIALS_FILE", path);
         return t.Outcome(p::NewProfileCredentialsProviderBuilder().Build()->GetCredentials());
       },
       "larger than 16 MiB", big_file},
  };
  for (const auto& r : readers) {
    struct Case {
      std::string path;
      std::string reason;
    };
    const Case cases[] = {
        {"/dev/zero", "read /dev/zero: not a regular file"},
        {fifo, "read " + fifo + ": not a regular file"},
        {folder, "read " + folder + ": Is a directory"},
        {r.oversized, "read " + r.oversized + ": " + r.too_large},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(r.name) + ", " + c.path);
      std::string got = Bounded([&] { return r.read(*this, c.path); });
      EXPECT_NE(got.find(c.reason), std::string::npos) << got;
      EXPECT_NE(got.find(" [exchanges: 0]"), std::string::npos) << got;
      EXPECT_EQ(got.find("[lock file made]"), std::string::npos) << got;
    }
  }
}

TEST_F(CredentialFiles, MissingOIDCTokenFileIsReturnedBeforeAnythingIsSent) {
  const std::string path = env_.root() + "/absent";
  auto built = p::NewOIDCCredentialsProviderBuilder()
                   .WithOIDCTokenFilePath(path)
                   .WithOIDCProviderARN("a")
                   .WithRoleArn("r")
                   .Build();
  ASSERT_TRUE(built.ok());
  auto got = (*built)->GetCredentials();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(base::Msg(got.error()).find("open " + path + ": No such file or directory"), std::string::npos)
      << base::Msg(got.error());
  EXPECT_EQ(exchanges_, 0);
}

const char* kProfiles = R"({"current":"ext","profiles":[{"name":"ext","mode":"External"}]})";

// Another tool holds the profile file's own lock while it renames a new
// version over the file: the write-back waits, then works on that version,
// so neither change is lost.
TEST_F(CredentialFiles, WriteBackWaitsForTheProfileFilesLockAndReadsWhatTheHolderLeft) {
  const std::string dir = env_.root();
  const std::string target = dir + "/dotfiles-config.json";
  testsupport::Spit(target, kProfiles);
  // A profile file that is a link (dotfiles) is read and locked through it.
  const std::string file = dir + "/config.json";
  ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
  auto built = p::NewCLIProfileCredentialsProviderBuilder().WithProfileFile(file).WithProfileName("ext").Build();
  ASSERT_TRUE(built.ok());

  std::promise<void> locked;
  std::atomic<bool> written{false};
  bool waited = false;
  std::thread holder([&] {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    locked.set_value();
    // Time for the write-back to reach the lock; a write-back that did not
    // wait is over by now, and the rename below would undo it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    waited = !written.load();
    testsupport::Spit(dir + "/other.tmp",
                      R"({"current":"ext","other_tool":"kept","profiles":[{"name":"ext","mode":"External"}]})");
    EXPECT_EQ(::rename((dir + "/other.tmp").c_str(), target.c_str()), 0);
    ::close(fd);
  });
  locked.get_future().wait();
  base::Error err = (*built)->updateExternalCredentials("new-id", "new-secret", "", 0);
  written = true;
  holder.join();
  ASSERT_EQ(err, nullptr) << base::Msg(err);
  EXPECT_TRUE(waited);
  auto doc = json::Parse(testsupport::Slurp(file));
  ASSERT_TRUE(doc.ok());
  ASSERT_NE(doc->find("other_tool"), nullptr) << testsupport::Slurp(file);
  EXPECT_EQ(doc->find("other_tool")->text(), "kept");
  EXPECT_EQ(doc->find("profiles")->items()[0].find("access_key_id")->text(), "new-id");
}

TEST_F(CredentialFiles, WriteBackRefusesALockFileThatIsNoRegularFileAndMakesNothing) {
  const std::string dir = env_.root();
  const std::string file = dir + "/config.json";
  const std::string lock = file + ".lock";
  const std::string absent = dir + "/elsewhere";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string want;
  };
  const Case cases[] = {
      {"link to a missing path", [&] { ASSERT_EQ(::symlink(absent.c_str(), lock.c_str()), 0); },
       "failed to open config file: open lock file " + lock + ": is a symbolic link"},
      {"link to a regular file",
       [&] {
         testsupport::Spit(absent, "");
         ASSERT_EQ(::symlink(absent.c_str(), lock.c_str()), 0);
       },
       "failed to open config file: open lock file " + lock + ": is a symbolic link"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "failed to open config file: open lock file " + lock + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Spit(file, kProfiles);
    c.make();
    auto built = p::NewCLIProfileCredentialsProviderBuilder().WithProfileFile(file).WithProfileName("ext").Build();
    ASSERT_TRUE(built.ok());
    std::string got = Bounded([&] { return base::Msg((*built)->updateExternalCredentials("id", "s", "", 0)); });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(testsupport::Slurp(file), kProfiles);
    struct stat st {};
    EXPECT_EQ(::lstat(absent.c_str(), &st) == 0, std::string(c.name) == "link to a regular file");
    ::unlink(lock.c_str());
    ::unlink(absent.c_str());
  }
}

}  // namespace
