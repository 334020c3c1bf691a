#include "platform/io/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/io/io.h"
#include "tests/support/files.h"

namespace {

using testsupport::Spit;
using testsupport::TempDir;

TEST(ReadRegularFile, ReadsRegularFilesWithinTheCap) {
  TempDir dir;
  Spit(dir.Sub("f"), "0123456789");
  Spit(dir.Sub("empty"), "");
  ASSERT_EQ(::symlink("f", dir.Sub("link").c_str()), 0);
  struct Case {
    std::string path;
    size_t limit;
    std::string want;
  } cases[] = {
      {dir.Sub("f"), io::kMaxFileBytes, "0123456789"},
      {dir.Sub("f"), 10, "0123456789"},  // exactly at the cap
      {dir.Sub("empty"), 10, ""},
      {dir.Sub("link"), 10, "0123456789"},  // a link is followed
  };
  for (const auto& c : cases) {
    auto got = io::ReadRegularFile(c.path, c.limit);
    ASSERT_TRUE(got.ok()) << c.path << ": " << base::Msg(got.error());
    EXPECT_EQ(*got, c.want) << c.path;
  }
}

// Each refusal comes at once (a FIFO without a writer would block a plain
// read forever, /dev/zero would fill memory) and names the path.
TEST(ReadRegularFile, RefusesWhatIsNotARegularFileOrTooLarge) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Sub("zero").c_str()), 0);
  ASSERT_EQ(::symlink("absent", dir.Sub("dangling").c_str()), 0);
  Spit(dir.Sub("f"), "0123456789");
  struct Case {
    std::string path;
    size_t limit;
    std::string want;
    bool not_exist;
  } cases[] = {
      {dir.Sub("fifo"), io::kMaxFileBytes, "read " + dir.Sub("fifo") + ": not a regular file", false},
      {"/dev/zero", io::kMaxFileBytes, "read /dev/zero: not a regular file", false},
      {dir.Sub("zero"), io::kMaxFileBytes, "read " + dir.Sub("zero") + ": not a regular file", false},
      {dir.path(), io::kMaxFileBytes, "read " + dir.path() + ": Is a directory", false},
      {dir.Sub("f"), 9, "read " + dir.Sub("f") + ": larger than 9 bytes", false},
      {dir.Sub("absent"), 10, "open " + dir.Sub("absent") + ": No such file or directory", true},
      {dir.Sub("dangling"), 10, "open " + dir.Sub("dangling") + ": No such file or directory", true},
      {dir.Sub("f/x"), 10, "open " + dir.Sub("f/x") + ": Not a directory", false},
  };
  for (const auto& c : cases) {
    auto got = io::ReadRegularFile(c.path, c.limit);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(base::Msg(got.error()), c.want);
    EXPECT_EQ(io::IsNotExist(got.error()), c.not_exist) << c.path;
  }
  EXPECT_FALSE(io::IsNotExist(base::New("open x: No such file or directory"))) << "only the reader's own error says so";
}

TEST(ReadRegularFile, CapOfSixteenMebibytes) {
  TempDir dir;
  Spit(dir.Sub("big"), std::string(io::kMaxFileBytes, 'x'));
  auto got = io::ReadRegularFile(dir.Sub("big"));
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->size(), io::kMaxFileBytes);
  Spit(dir.Sub("big"), std::string(io::kMaxFileBytes + 1, 'x'));
  got = io::ReadRegularFile(dir.Sub("big"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(base::Msg(got.error()), "read " + dir.Sub("big") + ": larger than 16 MiB");
}

// What a user names on the command line is read whatever it is, a device or
// a pipe included, and only the cap ends a stream that never does.
TEST(ReadCapped, ReadsAnyFileUpToTheCap) {
  TempDir dir;
  Spit(dir.Sub("f"), "0123456789");
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  std::thread writer([&] { Spit(dir.Sub("fifo"), "through a pipe"); });
  auto piped = io::ReadCapped(dir.Sub("fifo"), 100);
  writer.join();
  ASSERT_TRUE(piped.ok()) << base::Msg(piped.error());
  EXPECT_EQ(*piped, "through a pipe");

  struct Case {
    std::string path;
    size_t limit;
    std::string want;  // the bytes, or the error's text
    bool ok, too_large;
  } cases[] = {
      {dir.Sub("f"), 10, "0123456789", true, false},  // exactly at the cap
      {"/dev/null", 10, "", true, false},
      {dir.Sub("f"), 9, "the body is larger than 9 bytes", false, true},
      {"/dev/zero", 1 << 20, "the body is larger than 1048576 bytes", false, true},
      {dir.Sub("absent"), 10, "open " + dir.Sub("absent") + ": No such file or directory", false, false},
      {dir.path(), 10, "read " + dir.path() + ": Is a directory", false, false},
  };
  for (const auto& c : cases) {
    auto got = io::ReadCapped(c.path, c.limit);
    ASSERT_EQ(got.ok(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *got : base::Msg(got.error()), c.want) << c.path;
    if (!c.ok) {
      EXPECT_EQ(base::As<io::TooLargeError>(got.error()) != nullptr, c.too_large) << c.path;
    }
  }
  auto absent = io::ReadCapped(dir.Sub("absent"), 10);
  EXPECT_TRUE(io::IsNotExist(absent.error()));
}

// A lock file is made when missing and never followed: a link there (even
// one to a file that does not exist) would lock or create a file elsewhere.
TEST(LockFile, MadeWhenMissingAndRefusedWhenNoRegularFile) {
  TempDir dir;
  {
    auto lock = io::LockFile::Acquire(dir.Sub("new.lock"));
    ASSERT_TRUE(lock.ok()) << base::Msg(lock.error());
    EXPECT_EQ(testsupport::ModeOf(dir.Sub("new.lock")) & 0077, 0u);
  }
  ASSERT_EQ(::symlink("absent", dir.Sub("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("new.lock", dir.Sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {dir.Sub("dangling"), "open lock file " + dir.Sub("dangling") + ": is a symbolic link"},
      {dir.Sub("link"), "open lock file " + dir.Sub("link") + ": is a symbolic link"},
      {dir.Sub("fifo"), "open lock file " + dir.Sub("fifo") + ": not a regular file"},
      {dir.path(), "open lock file " + dir.path() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    auto lock = io::LockFile::Acquire(c.path);
    ASSERT_FALSE(lock.ok()) << c.path;
    EXPECT_EQ(base::Msg(lock.error()), c.want);
  }
  EXPECT_FALSE(testsupport::Exists(dir.Sub("absent")));
}

// The process whose lock a waiter waits for, as it is named.
std::string thisProcess() {
  std::string name = testsupport::Slurp("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return "process " + std::to_string(::getpid()) + " (" + name + ")";
}

// Both kinds of lock (a lock file, and a file read under its own lock) wait
// the same way: a wait past its first limit names the holder once, one past
// its second ends in an error naming it, and one that ends in time takes
// the lock.
TEST(LockWait, AWaitNamesTheHolderOnceAndGivesUpAtItsLimit) {
  using std::chrono::milliseconds;
  TempDir dir;
  const std::string path = dir.Sub("held");
  Spit(path, "x");
  struct Locker {
    const char* name;
    std::function<base::Error(const io::LockPatience&)> lock;
  };
  const Locker lockers[] = {
      {"lock file",
       [&](const io::LockPatience& p) {
         auto got = io::LockFile::Acquire(path, p);
         return got.ok() ? base::Error() : got.error();
       }},
      {"file under its own lock",
       [&](const io::LockPatience& p) {
         auto file = io::RegularFile::Open(path);
         return file.ok() ? file->Lock(p) : file.error();
       }},
  };
  const std::string told = "[warn] waiting for the lock on " + path + ", held by " + thisProcess() + "\n";
  for (const auto& l : lockers) {
    SCOPED_TRACE(l.name);
    // Another open of the file is another holder, even in this process.
    std::optional<io::LockFile> held(io::LockFile::Acquire(path).value());

    std::ostringstream notices;
    const auto start = std::chrono::steady_clock::now();
    base::Error err = l.lock({milliseconds(100), milliseconds(400), &notices});
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(400));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(base::Msg(err),
              "lock " + path + ": held by " + thisProcess() + " for 400 ms; gave up waiting, nothing was changed");
    EXPECT_EQ(notices.str(), told);

    notices.str("");
    std::thread release([&] {
      std::this_thread::sleep_for(milliseconds(400));
      held.reset();
    });
    err = l.lock({milliseconds(100), milliseconds(20000), &notices});
    release.join();
    EXPECT_EQ(err, nullptr) << base::Msg(err);
    EXPECT_EQ(notices.str(), told);

    // A lock to be had at once says nothing.
    notices.str("");
    EXPECT_EQ(l.lock({milliseconds(0), milliseconds(20000), &notices}), nullptr);
    EXPECT_EQ(notices.str(), "");
  }
}

}  // namespace
