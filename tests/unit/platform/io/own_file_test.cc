// Tests of platform/io/own_file.cc: the one judgement of the files that
// decide where a command and its credentials go, by the file's owner and
// mode and by the way to it.
#include "platform/io/own_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace {

using testsupport::Spit;
using testsupport::TempDir;

constexpr uid_t kNobody = 65534;

bool root() { return ::geteuid() == 0; }

// A file of the user's at 0600, "/dir/a/b/f", under folders of 0755 the
// cases change.
class OwnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(dir_.Sub("a").c_str(), 0755);
    ::mkdir(dir_.Sub("a/b").c_str(), 0755);
    file_ = dir_.Sub("a/b/f");
    Spit(file_, "x");
    ::chmod(file_.c_str(), 0600);
  }
  TempDir dir_;
  std::string file_;
};

TEST_F(OwnFile, AFileIsReadOnlyWhenNobodyElseCouldHaveWrittenItOrPutItThere) {
  using Why = io::NotOwnFileError::Why;
  const std::string a = dir_.Sub("a"), b = dir_.Sub("a/b");
  const std::string link = dir_.Sub("link");
  struct Case {
    const char* name;
    bool needs_root;
    std::function<std::string()> make;  // the path to read
    std::optional<Why> why;             // none: read
    std::string reason;
    std::string mend;
  };
  const std::string uid = std::to_string(::geteuid());
  const std::vector<Case> cases = {
      {"the user's own at 0600", false, [&] { return file_; }, std::nullopt, "", ""},
      {"the user's own that others may read", false,
       [&] {
         ::chmod(file_.c_str(), 0644);
         return file_;
       },
       std::nullopt, "", ""},
      {"group may write it", false,
       [&] {
         ::chmod(file_.c_str(), 0620);
         return file_;
       },
       Why::kWritable, "writable by group or others (mode 0620)",
       "Make it writable by you alone: chmod 600 '" + file_ + "'"},
      {"another user's", true,
       [&] {
         EXPECT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
         return file_;
       },
       Why::kOwner, "owned by another user (uid 65534)",
       "Only a file of your own or root's is read: take it over (chown " + uid + " '" + file_ +
           "', as root), or replace it with a copy of your own (chmod 600)"},
      {"a folder on the way others may write", false,
       [&] {
         ::chmod(a.c_str(), 0777);
         return file_;
       },
       Why::kFolder, "the folder " + a + " on the way is writable by others (mode 0777)",
       "Let nobody else write that folder: chmod o-w '" + a + "'"},
      {"its own folder others may write", false,
       [&] {
         ::chmod(b.c_str(), 0757);
         return file_;
       },
       Why::kFolder, "the folder " + b + " on the way is writable by others (mode 0757)",
       "Let nobody else write that folder: chmod o-w '" + b + "'"},
      {"a shared folder with the sticky bit", false,
       [&] {
         ::chmod(a.c_str(), 01777);
         return file_;
       },
       std::nullopt, "", ""},
      {"a folder the group may write", false,
       [&] {
         ::chmod(a.c_str(), 0775);
         return file_;
       },
       std::nullopt, "", ""},
      {"a folder of another user's that only it may write", true,
       [&] {
         EXPECT_EQ(::chown(a.c_str(), kNobody, kNobody), 0);
         return file_;
       },
       std::nullopt, "", ""},
      {"the user's own link", false,
       [&] {
         EXPECT_EQ(::symlink(file_.c_str(), link.c_str()), 0);
         return link;
       },
       std::nullopt, "", ""},
      {"another user's link to the file", true,
       [&] {
         EXPECT_EQ(::symlink(file_.c_str(), link.c_str()), 0);
         EXPECT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
         return link;
       },
       Why::kLink, "reached through the symbolic link " + link + " of another user (uid 65534)",
       "Only links of your own or root's are followed: replace '" + link +
           "' with a link of your own, or name the file itself"},
      {"another user's link to a folder on the way", true,
       [&] {
         EXPECT_EQ(::symlink("a/b", link.c_str()), 0);
         EXPECT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
         return link + "/f";
       },
       Why::kLink, "reached through the symbolic link " + link + " of another user (uid 65534)",
       "Only links of your own or root's are followed: replace '" + link +
           "' with a link of your own, or name the file itself"},
      // The folders the link leads through are judged as well.
      {"the user's link through a folder others may write", false,
       [&] {
         EXPECT_EQ(::symlink("a/b/f", link.c_str()), 0);
         ::chmod(a.c_str(), 0777);
         return link;
       },
       Why::kFolder, "the folder " + a + " on the way is writable by others (mode 0777)",
       "Let nobody else write that folder: chmod o-w '" + a + "'"},
      {"a way that climbs out of a folder others may write", false,
       [&] {
         ::mkdir(dir_.Sub("open").c_str(), 0777);
         ::chmod(dir_.Sub("open").c_str(), 0777);
         return dir_.Sub("open/../a/b/f");
       },
       Why::kFolder, "the folder " + dir_.Sub("open") + " on the way is writable by others (mode 0777)",
       "Let nobody else write that folder: chmod o-w '" + dir_.Sub("open") + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(link.c_str());
    ::chmod(a.c_str(), 0755);
    ::chmod(b.c_str(), 0755);
    if (root()) {
      ::chown(a.c_str(), 0, 0);
      ::chown(file_.c_str(), 0, 0);
    }
    ::chmod(file_.c_str(), 0600);
    if (c.needs_root && !root()) continue;  // no file can be given to another user here
    const std::string path = c.make();
    mode_t mode = 0;
    auto got = io::ReadOwnFile(path, io::kMaxFileBytes, &mode);
    if (!c.why) {
      ASSERT_TRUE(got.ok()) << base::Msg(got.error());
      EXPECT_EQ(*got, "x");
      EXPECT_EQ(mode, testsupport::ModeOf(file_));
      continue;
    }
    ASSERT_FALSE(got.ok());
    const auto* refused = base::As<io::NotOwnFileError>(got.error());
    ASSERT_NE(refused, nullptr) << base::Msg(got.error());
    EXPECT_EQ(refused->Because, *c.why);
    EXPECT_EQ(base::Msg(got.error()), "read " + path + ": " + c.reason);
    EXPECT_EQ(refused->Mend, c.mend);
    EXPECT_EQ(refused->Errno, 0);
  }
}

// A relative path is walked from the working folder, whose own way counts.
TEST_F(OwnFile, ARelativePathIsJudgedFromTheWorkingFolder) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.Sub("a/b").c_str()), 0);
  EXPECT_TRUE(io::ReadOwnFile("f", io::kMaxFileBytes).ok());
  ::chmod(dir_.Sub("a").c_str(), 0777);
  io::WayFault way = io::FaultOnTheWay("f");
  EXPECT_EQ(way.kind, io::WayFault::Kind::kFolder);
  EXPECT_EQ(way.where, dir_.Sub("a"));
  ::chmod(dir_.Sub("a").c_str(), 0755);
  ASSERT_EQ(::chdir(cwd), 0);
}

// What is missing is left for the open to name.
TEST_F(OwnFile, AWayThatEndsEarlyIsNoFaultAndTheOpenNamesWhatIsMissing) {
  EXPECT_EQ(io::FaultOnTheWay(dir_.Sub("a/absent/f")).kind, io::WayFault::Kind::kNone);
  auto got = io::ReadOwnFile(dir_.Sub("a/absent/f"), io::kMaxFileBytes);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(io::IsNotExist(got.error()));
}

TEST(WarnIfOthersMayRead, OneLineWithTheChmodOncePerPath) {
  std::ostringstream out;
  io::WarnIfOthersMayRead("/x/creds", 0600, out);
  EXPECT_EQ(out.str(), "");
  for (int i = 0; i < 3; ++i) io::WarnIfOthersMayRead("/x/creds", 0640, out);
  io::WarnIfOthersMayRead("/x/it's", 0604, out);
  EXPECT_EQ(out.str(),
            "[warn] /x/creds holds a secret, and group or others may read it (mode 0640): chmod 600 '/x/creds'\n"
            "[warn] /x/it's holds a secret, and group or others may read it (mode 0604): chmod 600 '/x/it'\\''s'\n");
}

}  // namespace
