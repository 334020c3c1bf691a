/*
 * Drives TargetFile through Open, Write, Reset and Commit on real paths in temporary folders, then
 * checks what is left on disk. Most tests build the starting state, let a TargetFile live in an
 * inner block, and look at the folder after that block, so its destructor has run by then. Tree,
 * TypeOf and Actions take the snapshots being compared: folder contents, kind of entry and signal
 * actions. The signal cases run in a forked child, because the signal is meant to end the process,
 * and the parent inspects the folder once the child is gone.
 */
#include "internal/state/target_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/state/files.h"
#include "tests/support/files.h"

namespace vok::state {
namespace {

using testsupport::ModeOf;
using testsupport::Slurp;
using testsupport::Spit;
using testsupport::TempDir;

// Every path below `root`, relative to it, sorted: what a download left.
std::vector<std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  // Folders are listed as well as files, so an empty folder left behind fails a comparison.
  // fs::relative resolves symlinks, so a link would be listed under the path it points to.
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Uses lstat, so a symlink reports S_IFLNK rather than the type of what it points to; a result of
// S_IFREG therefore proves that a link was replaced.
mode_t TypeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & S_IFMT;
}

// The actions of a few ending signals: whatever a file took over, it gives
// back once it is done.
std::vector<void (*)(int)> Actions() {
  std::vector<void (*)(int)> out;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A null new action makes sigaction a pure query, so taking this snapshot changes nothing.
    struct sigaction now {};
    EXPECT_EQ(::sigaction(sig, nullptr, &now), 0);
    out.push_back(now.sa_handler);
  }
  return out;
}

// The umask belongs to the whole process, so the old value, which umask returns when setting a new
// one, is put back on leaving the scope and cannot leak into the next case.
class UmaskSet {
 public:
  explicit UmaskSet(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskSet() { ::umask(old_); }

 private:
  mode_t old_;
};

// The mode rule: an existing regular file, reached directly or through a link, passes on its mode
// untouched by the umask, so 0640 stays 0640 under 077. In the other cases the mode is 0644 less
// the umask: 077 gives 0600, 022 gives 0644.
TEST(TargetFileTest, ARegularTargetGetsTheNewBytesOnlyAtCommitWithTheModeRule) {
  enum class Before { kNothing, kFile0640, kLinkToFile0600, kLinkToDevNull, kDanglingLink };
  struct Case {
    const char* name;
    Before before;
    mode_t umask;
    mode_t want_mode;
  } cases[] = {
      {"a new file: 0644 less the umask", Before::kNothing, 022, 0644},
      {"a new file under umask 077", Before::kNothing, 077, 0600},
      {"an existing file keeps its mode", Before::kFile0640, 077, 0640},
      {"a link lends its regular file's mode", Before::kLinkToFile0600, 022, 0600},
      {"a link to a device lends nothing", Before::kLinkToDevNull, 0, 0644},
      {"a dangling link", Before::kDanglingLink, 022, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.Sub("f.bin"), other = dir.Sub("other");
    // Stays empty unless a case writes old content; the check before the commit then expects Slurp
    // to give an empty string for a missing file, /dev/null or a dangling link.
    std::string old;
    if (c.before == Before::kFile0640) {
      Spit(target, old = "old bytes");
      ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    } else if (c.before == Before::kLinkToFile0600) {
      Spit(other, old = "other's bytes");
      ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
      ASSERT_EQ(::symlink(other.c_str(), target.c_str()), 0);
    } else if (c.before == Before::kLinkToDevNull) {
      ASSERT_EQ(::symlink("/dev/null", target.c_str()), 0);
    } else if (c.before == Before::kDanglingLink) {
      ASSERT_EQ(::symlink(dir.Sub("nowhere").c_str(), target.c_str()), 0);
    }
    // Set after the starting files are made and declared after dir, so it covers the download and
    // is undone before the folder object is destroyed.
    UmaskSet mask(c.umask);
    const auto actions = Actions();
    {
      TargetFile file(target);
      ASSERT_EQ(file.Open(), nullptr);
      ASSERT_EQ(file.Write("a first try"), nullptr);
      // Drops "a first try"; if Reset kept those bytes, the final content would not be exactly
      // "new bytes".
      ASSERT_EQ(file.Reset(), nullptr);
      ASSERT_EQ(file.Write("new "), nullptr);
      ASSERT_EQ(file.Write("bytes"), nullptr);
      EXPECT_EQ(Slurp(target), old) << "nothing shows before the commit";
      ASSERT_EQ(file.Commit(), nullptr);
    }
    EXPECT_EQ(TypeOf(target), S_IFREG);
    EXPECT_EQ(Slurp(target), "new bytes");
    EXPECT_EQ(ModeOf(target), c.want_mode);
    if (c.before == Before::kLinkToFile0600) {
      EXPECT_EQ(Slurp(other), old) << "what a link pointed to stays";
    }
    std::vector<std::string> want = {"f.bin"};
    // The file behind the link is the one extra entry allowed. For the dangling link, "nowhere"
    // must not appear: the commit replaces the link and does not write through it.
    if (c.before == Before::kLinkToFile0600) want.push_back("other");
    EXPECT_EQ(Tree(dir.path()), want) << "no temporary file is left";
    EXPECT_EQ(Actions(), actions);
  }
}

TEST(TargetFileTest, AFailureLeavesTheTargetAsItWasAndNothingMadeForIt) {
  struct Case {
    const char* name;
    const char* target;  // below the folder, which holds "d/kept" and "plain"
    bool open_fails;
    // An empty string also selects the path without a Commit, where the destructor alone has to
    // clean up.
    const char* error_start;  // of Open's error, or else of Commit's; "" when dropped before Commit
  } cases[] = {
      {"dropped before its commit, in folders it made", "a/b/c/f.bin", false, ""},
      {"renamed onto a folder", "d", false, "rename "},
      {"a folder in the way is a file", "plain/x/f.bin", true, "mkdir "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.Sub("d").c_str(), 0755), 0);
    Spit(dir.Sub("d/kept"), "kept");
    Spit(dir.Sub("plain"), "plain");
    // Taken after the starting files exist, so any difference later comes from the download,
    // including folders such as a, a/b and a/b/c.
    const std::vector<std::string> before = Tree(dir.path());
    const auto actions = Actions();
    {
      TargetFile file(dir.Sub(c.target));
      base::Error err = file.Open();
      if (c.open_fails) {
        ASSERT_NE(err, nullptr);
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // rest of the message is left open.
        EXPECT_EQ(base::Msg(err).rfind(c.error_start, 0), 0u) << base::Msg(err);
      } else {
        ASSERT_EQ(err, nullptr);
        ASSERT_EQ(file.Write("partial"), nullptr);
        // Renaming onto the folder "d" passes Open and Write and fails in Commit, so the temporary
        // file already holds data when cleanup is due.
        if (*c.error_start != '\0') {
          err = file.Commit();
          ASSERT_NE(err, nullptr);
          EXPECT_EQ(base::Msg(err).rfind(c.error_start, 0), 0u) << base::Msg(err);
        }
      }
    }
    EXPECT_EQ(Tree(dir.path()), before);
    EXPECT_EQ(Slurp(dir.Sub("d/kept")), "kept");
    EXPECT_EQ(Actions(), actions);
  }
}

TEST(TargetFileTest, ADeviceOrFifoIsWrittenInPlaceAndCannotStartOver) {
  TempDir dir;
  const std::string fifo = dir.Sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string target;
    mode_t type;
    bool read_back;
  } cases[] = {{"/dev/null", S_IFCHR, false}, {fifo, S_IFIFO, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string got;
    std::thread reader;
    if (c.read_back) {
      // Opening a FIFO for writing blocks until it is opened for reading, so the reader needs its
      // own thread. Its loop ends at end of file, which comes once the writing end is closed.
      reader = std::thread([&] {
        int fd = ::open(c.target.c_str(), O_RDONLY);
        char buf[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
      });
    }
    {
      TargetFile file(c.target);
      ASSERT_EQ(file.Open(), nullptr);  // a FIFO's opens until its reader comes
      EXPECT_EQ(file.Reset(), nullptr) << "nothing went out yet";
      ASSERT_EQ(file.Write("in place"), nullptr);
      // Reset succeeded above because nothing had been written. Now the 8 bytes of "in place" have
      // gone out, and the message must give that count.
      base::Error again = file.Reset();
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(base::Msg(again), "write " + c.target +
                                      ": the answer started over after 8 bytes were written, which a device or "
                                      "FIFO cannot take back");
      EXPECT_EQ(file.Commit(), nullptr);
    }
    // Joined after the TargetFile's block and before got is read: the thread fills got by
    // reference, so reading it earlier would be a data race.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(TypeOf(c.target), c.type) << "still what it was, not a file renamed over it";
    EXPECT_EQ(got, c.read_back ? "in place" : "");
  }
  EXPECT_EQ(Tree(dir.path()), std::vector<std::string>{"fifo"});
}

TEST(TargetFileTest, ASocketIsRefusedBeforeAnythingIsMade) {
  TempDir dir;
  const std::string path = dir.Sub("sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path has to fit with its terminating zero, hence strictly less than the array size and a
  // copy of size + 1 bytes.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the socket entry in the folder; nothing needs to listen, since Open is to
  // refuse the path by its type.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  {
    TargetFile file(path);
    base::Error err = file.Open();
    ASSERT_NE(err, nullptr);
    EXPECT_NE(base::As<SocketTargetError>(err), nullptr);
    EXPECT_EQ(base::Msg(err), "cannot download to " + path + ": it is a socket, not a regular file, device or FIFO");
  }
  ::close(fd);
  // Closing a bound socket does not unlink its path, so the entry can still be checked here.
  EXPECT_EQ(TypeOf(path), S_IFSOCK);
  EXPECT_EQ(Tree(dir.path()), std::vector<std::string>{"sock"});
}

// A child starts a download into folders it makes and gets an ending signal
// part way: it dies by that signal (unless the signal was ignored from the
// start, when it goes on) and leaves neither the temporary file nor a folder.
TEST(TargetFileTest, AnEndingSignalRemovesTheTemporaryFileAndTheFoldersMadeForIt) {
  // Selects how the signal reaches the child: raised directly, raised while ignored, raised after
  // WriteFileAtomic has run in between, or sent by the kernel for a write past the file size
  // limit.
  enum class How { kRaised, kIgnoredThenRaised, kRaisedAfterAStateWrite, kByTheWriteItself };
  struct Case {
    int sig;
    How how;
  } cases[] = {
      {SIGINT, How::kRaised},
      {SIGTERM, How::kRaised},
      {SIGQUIT, How::kRaised},
      {SIGPIPE, How::kRaised},
      {SIGHUP, How::kRaisedAfterAStateWrite},
      {SIGUSR1, How::kIgnoredThenRaised},
      {SIGXFSZ, How::kByTheWriteItself},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::strsignal(c.sig));
    TempDir dir;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Some of these signals, such as SIGQUIT and SIGXFSZ, dump core by default; a zero limit
      // prevents a core file.
      const struct rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(c.sig, c.how == How::kIgnoredThenRaised ? SIG_IGN : SIG_DFL);
      {
        TargetFile file(dir.Sub("made/deeper/f.bin"));
        // The child leaves through _exit, which skips the destructors of dir and the test
        // framework's state copied by fork. The codes tell failures apart: 10 for the download's
        // start, 11 for the state write, 12 for surviving a signal that should have killed it.
        if (file.Open() || file.Write("part of it")) ::_exit(10);
        // A state file written meanwhile arms and disarms a file of its own.
        if (c.how == How::kRaisedAfterAStateWrite && WriteFileAtomic(dir.Sub("s.json"), "{}\n", 0600)) ::_exit(11);
        if (c.how == How::kByTheWriteItself) {
          // The first 10 bytes fit under 4096; the next write of 65536 runs past the limit, and
          // the kernel then sends SIGXFSZ.
          const struct rlimit small = {4096, 4096};
          ::setrlimit(RLIMIT_FSIZE, &small);
          (void)file.Write(std::string(1 << 16, 'x'));
        } else {
          ::raise(c.sig);
        }
      }
      ::_exit(c.how == How::kIgnoredThenRaised ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Here raise returns, the uncommitted file goes out of scope and the child exits with 0, so
    // the folder must be just as empty as after a fatal signal.
    if (c.how == How::kIgnoredThenRaised) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "an ignored signal stays ignored, status " << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "the signal ends the run as it would have, status " << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
    }
    std::vector<std::string> want;
    // The state file was completed before the signal, so cleaning up the download must leave it
    // alone.
    if (c.how == How::kRaisedAfterAStateWrite) want.push_back("s.json");
    EXPECT_EQ(Tree(dir.path()), want);
  }
}

// What a download killed beyond any handler left in the folder is taken
// away by the next download there: only temporary files of downloads (of
// any name), the user's own, an hour old, whose lock no live writer holds.
TEST(TargetFileTest, ADownloadRemovesWhatKilledDownloadsLeftInItsFolder) {
  TempDir dir;
  auto make = [&](const std::string& name, int age_seconds) {
    const std::string path = dir.Sub(name);
    Spit(path, "partial");
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // Backdates access and modification time alike, after the content is written, since writing
    // would set the modification time to now again.
    times[0].tv_sec -= age_seconds;
    times[1] = times[0];
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  };
  constexpr int kHours2 = 2 * 3600;
  make(".a.bin.vok-Ab12Cd", kHours2);  // killed: removed
  make(".other.vok-Zz9Yy8", kHours2);  // another download's, killed: removed
  make(".b.bin.vok-Ef34Gh", 60);       // a minute old: may be a writer that has not locked yet
  make("c.bin.vok-Ij56Kl", kHours2);   // no leading dot: not of this kind
  make(".d.bin.vok-Mn7", kHours2);     // not six random characters
  make(".e.bin.tmpOp89Qr", kHours2);   // an atomic write's, swept by its own writer
  make(".f.bin.vok-St01Uv", kHours2);  // held by a live writer: kept
  // A flock lock belongs to the open file description, so one held by this same process still
  // conflicts with a lock tried through another open. The descriptor stays open until the download
  // is done, because closing it releases the lock.
  int live = ::open(dir.Sub(".f.bin.vok-St01Uv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // Giving a file to another user takes privilege, so that case is made, and expected below, only
  // when running as root.
  bool root = ::geteuid() == 0;
  if (root) {
    make(".g.bin.vok-Wx23Yz", kHours2);  // another user's: kept
    ASSERT_EQ(::chown(dir.Sub(".g.bin.vok-Wx23Yz").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::mkdir(dir.Sub(".h.vok-Folder").c_str(), 0700), 0);  // not a file: kept

  {
    TargetFile file(dir.Sub("new.bin"));
    ASSERT_EQ(file.Open(), nullptr);
    ASSERT_EQ(file.Write("bytes"), nullptr);
    ASSERT_EQ(file.Commit(), nullptr);
  }
  ::close(live);
  // The two missing names, .a.bin.vok-Ab12Cd and .other.vok-Zz9Yy8, are the ones the download must
  // remove.
  std::vector<std::string> want = {".b.bin.vok-Ef34Gh", ".d.bin.vok-Mn7",   ".e.bin.tmpOp89Qr", ".f.bin.vok-St01Uv",
                                   ".h.vok-Folder",     "c.bin.vok-Ij56Kl", "new.bin"};
  if (root) want.push_back(".g.bin.vok-Wx23Yz");
  // Tree returns sorted names, so the name appended for root has to be moved into its place before
  // comparing.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Tree(dir.path()), want);
}

}  // namespace
}  // namespace vok::state
