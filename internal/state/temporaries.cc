#include "internal/state/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/state/files.h"
#include "platform/sys/sys.h"

namespace vok::state {

namespace {

// A closed terminal, Ctrl-C and Ctrl-\, kill's default, a reader gone, the
// timers, the user's own two, and the CPU and file-size limits (the last
// one raised by a write past the limit, so by the write itself). The faults
// a program raises on itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) are
// left to their core dump: after one, nothing in memory is worth trusting.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// The handler may neither allocate nor lock, so what it removes is named in
// fixed slots: a slot is taken (compare-and-swap from free), pointed at the
// names, and only then armed; the handler reads the names of an armed slot
// alone.
enum SlotState : int { kFree = 0, kTaken = 1, kArmed = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  const char* path = nullptr;
  const char* const* dirs = nullptr;  // outermost first
  size_t dir_count = 0;
};
Slot g_slots[8];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

// The actions the handler replaced, given back when the last armed file goes;
// changed under the mutex, never by the handler.
std::mutex g_actions_mu;
int g_armed = 0;
struct Previous {
  bool replaced = false;
  struct sigaction action {};
} g_previous[std::size(kEndingSignals)];

// Only unlink and rmdir: callable from the handler.
void removeNames(const char* path, const char* const* dirs, size_t dir_count) {
  if (path[0] != '\0') ::unlink(path);
  for (size_t i = dir_count; i-- > 0;) ::rmdir(dirs[i]);
}

void removeArmedAndLeave(int sig) {
  const int saved = errno;
  for (Slot& slot : g_slots) {
    if (slot.state.load() == kArmed) removeNames(slot.path, slot.dirs, slot.dir_count);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered, with its default action, once the handler returns
  errno = saved;
}

void takeOverSignals() {
  std::lock_guard<std::mutex> lock(g_actions_mu);
  if (g_armed++ > 0) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    Previous& p = g_previous[i];
    struct sigaction now {};
    // Only a signal that would end the run is taken over: one the run was
    // started to ignore stays ignored, and one with a handler of its own
    // keeps it.
    if (::sigaction(kEndingSignals[i], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = removeArmedAndLeave;
    sa.sa_mask = endingSignals();
    p.replaced = ::sigaction(kEndingSignals[i], &sa, &p.action) == 0;
  }
}

void giveBackSignals() {
  std::lock_guard<std::mutex> lock(g_actions_mu);
  if (--g_armed > 0) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    Previous& p = g_previous[i];
    if (p.replaced) ::sigaction(kEndingSignals[i], &p.action, nullptr);
    p.replaced = false;
  }
}

// Whether `name` ends in the six letters or digits mkstemp put in place of
// "XXXXXX", right after `infix`.
bool endsInRandomAfter(const std::string& name, size_t infix_at, const std::string& infix) {
  if (name.size() != infix_at + infix.size() + 6 || name.compare(infix_at, infix.size(), infix) != 0) return false;
  for (size_t i = infix_at + infix.size(); i < name.size(); ++i) {
    char c = name[i];
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// "<base>.tmp" and six random characters.
bool isTemporaryOf(const std::string& name, const std::string& base) {
  return name.compare(0, base.size(), base) == 0 && endsInRandomAfter(name, base.size(), ".tmp");
}

// ".<name>.vok-" and six random characters, for any name.
bool isDownloadTemporary(const std::string& name) {
  constexpr size_t kTail = sizeof(".vok-") - 1 + 6;
  return name.size() > kTail + 1 && name[0] == '.' && endsInRandomAfter(name, name.size() - kTail, ".vok-");
}

}  // namespace

void RemoveTemporaries(const std::string& target, std::chrono::seconds older_than) {
  const std::string dir = DirOf(target), base = BaseOf(target);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  const auto cutoff = sys::Now() - older_than;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (!isTemporaryOf(name, base)) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (older_than.count() > 0 && sys::Clock::from_time_t(st.st_mtime) > cutoff) continue;
    ::unlink(path.c_str());
  }
}

void RemoveStaleDownloads(const std::string& dir, std::chrono::seconds older_than) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  const auto cutoff = sys::Now() - older_than;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (!isDownloadTemporary(name)) continue;
    const std::string path = dir + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A writer holds its file's lock from its creation to its rename, so a
    // lock to be had means that none is left.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        sys::Clock::from_time_t(st.st_mtime) <= cutoff && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

ArmedTemporary::ArmedTemporary(std::string path, std::vector<std::string> made_dirs)
    : path_(std::move(path)), dirs_(std::move(made_dirs)) {
  for (const std::string& dir : dirs_) dir_names_.push_back(dir.c_str());
  for (size_t i = 0; i < std::size(g_slots); ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kTaken)) continue;
    g_slots[i].path = path_.c_str();
    g_slots[i].dirs = dir_names_.data();
    g_slots[i].dir_count = dir_names_.size();
    takeOverSignals();
    g_slots[i].state.store(kArmed);
    slot_ = static_cast<int>(i);
    return;
  }
}

ArmedTemporary::~ArmedTemporary() {
  if (slot_ < 0) return;
  g_slots[slot_].state.store(kTaken);
  giveBackSignals();
  g_slots[slot_].state.store(kFree);
}

void ArmedTemporary::Remove() const { removeNames(path_.c_str(), dir_names_.data(), dir_names_.size()); }

}  // namespace vok::state
