#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/product/nbk/remote.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

constexpr const char kRemotePrefix[] = "nbk:";

struct cpFlags {
  std::string instance;
  std::string via;
  bool dry_run = false;
};

bool isRemotePath(const std::string& p) { return text::HasPrefix(p, kRemotePrefix); }
std::string stripRemotePrefix(const std::string& p) { return p.substr(std::strlen(kRemotePrefix)); }

// The last element of a remote path, a trailing "/" ignored ("/data/" gives "data").
std::string remoteBaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A remote path names a file only by its last element: "", "." and ".."
// name a folder, and a download would land on the local folder itself.
base::Error checkRemoteFile(const std::string& remote) {
  std::string last = lastElement(remote);
  if (!last.empty() && last != "." && last != "..") return nullptr;
  return errs::Usage("remote path " + text::Quote(remote) + " does not end in a file name");
}

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Where a download lands: inside `local` when it names a directory (an
// existing one, one ending in "/", or a new name without an extension).
std::string downloadTarget(const std::string& local, const std::string& remote) {
  bool dir = isDirectory(local) || (!local.empty() && local.back() == '/') ||
             (!exists(local) && lastElement(local).find('.') == std::string::npos);
  if (!dir) return local;
  std::string out = local;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + remoteBaseName(remote);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates `dir` and its missing parents with mode 0755, recording each one
// made so that a failed download can take them away again.
base::Error mkdirs(const std::string& dir, std::vector<std::string>& made) {
  if (dir.empty() || dir == "." || isDirectory(dir)) return nullptr;
  RETURN_IF_ERROR(mkdirs(parentOf(dir), made));
  if (::mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST) return nullptr;
    return base::Errorf("mkdir {}: {}", dir, std::strerror(errno));
  }
  made.push_back(dir);
  return nullptr;
}

// The signals that end the run by default and can be caught: a closed
// terminal, Ctrl-C and Ctrl-\, kill's default, a reader gone, the timers,
// the user's own two, and the CPU and file-size limits (the last one raised
// by a write that passes the limit, so by the download itself). The faults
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

// The ending signals held back in this thread for the life of the object.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// What an unfinished download would leave behind, for the handler of an
// ending signal to remove before the signal ends the run as it would have.
// Changed only while the handler is kept off it (disarmed, and the signals
// held back), so the handler itself only reads it and calls unlink, rmdir,
// sigaction and raise.
struct Leftovers {
  std::string tmp;
  std::vector<std::string> dirs;  // outermost first
};
Leftovers g_leftovers;
std::atomic<bool> g_leftovers_armed{false};
struct Previous {
  bool replaced = false;
  struct sigaction action {};
} g_previous[std::size(kEndingSignals)];

void removeLeftoversAndLeave(int sig) {
  if (g_leftovers_armed.load()) {
    if (!g_leftovers.tmp.empty()) ::unlink(g_leftovers.tmp.c_str());
    for (auto it = g_leftovers.dirs.rbegin(); it != g_leftovers.dirs.rend(); ++it) ::rmdir(it->c_str());
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered once the handler returns
}

// The caller holds the signals back.
void armLeftovers(const std::string& tmp, const std::vector<std::string>& dirs) {
  g_leftovers_armed = false;
  g_leftovers.tmp = tmp;
  g_leftovers.dirs = dirs;
  g_leftovers_armed = true;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    Previous& p = g_previous[i];
    if (p.replaced) continue;
    struct sigaction now {};
    // Only a signal that would end the run is taken over: one the run was
    // started to ignore stays ignored, and one that has a handler of its own
    // (a profiler's SIGPROF) keeps it.
    if (::sigaction(kEndingSignals[i], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = removeLeftoversAndLeave;
    sa.sa_mask = endingSignals();
    p.replaced = ::sigaction(kEndingSignals[i], &sa, &p.action) == 0;
  }
}

void disarmLeftovers() {
  g_leftovers_armed = false;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    Previous& p = g_previous[i];
    if (p.replaced) ::sigaction(kEndingSignals[i], &p.action, nullptr);
    p.replaced = false;
  }
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool isDeviceOrFifo(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode); }

// A regular file target, new or existing, gets the download through a
// temporary file beside it, renamed over it only once the whole file has
// arrived: on any failure, and on an ending signal, the target is as it was
// and the temporary file and the folders made for it are gone. An existing
// target keeps its mode; a new one gets 0644 less the umask. A symbolic link
// is replaced the same way, whatever it points to.
//
// An existing device or FIFO is written in place instead, as cp(1) does:
// renaming a file over it would destroy it (as root, /dev/null itself). That
// write is not atomic, so a failure part way leaves what was written.
// Anything else (a socket) is refused before a byte is written.
class TargetFile : public dataplane::ByteSink {
 public:
  explicit TargetFile(std::string target) : target_(std::move(target)) {}
  ~TargetFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
    if (armed_) disarmLeftovers();  // only once nothing is left
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  base::Error Open() {
    // lstat: a link is the thing replaced, not what it points to.
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0) {
      if (isDeviceOrFifo(st.st_mode)) return openInPlace();
      if (S_ISSOCK(st.st_mode)) {
        return errs::Usagef("cannot download to {}: it is a socket, not a regular file, device or FIFO", target_);
      }
    }
    return openBeside();
  }

  base::Error Write(std::string_view data) override {
    for (size_t off = 0; off < data.size();) {
      ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure("write");
      }
      off += static_cast<size_t>(n);
      written_ += n;
    }
    return nullptr;
  }

  // The reader starts the file over when what it wrote proves not to be the
  // file. A device or FIFO cannot take back bytes it was given, so there the
  // download fails rather than let a second copy follow the first.
  base::Error Reset() override {
    if (in_place_) {
      if (written_ == 0) return nullptr;
      return base::Errorf(
          "write {}: the answer started over after {} bytes were written, which a device or FIFO "
          "cannot take back",
          target_, written_);
    }
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return failure("write");
    written_ = 0;
    return nullptr;
  }

  base::Error Commit() {
    if (in_place_) {
      int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) return failure("write");
      return nullptr;
    }
    SignalsHeld held;  // renamed and let go of before a signal can end the run
    if (::fchmod(fd_, mode_) != 0) return failure("chmod");
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure("write");
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) return failure("rename");
    disarmLeftovers();
    armed_ = false;
    tmp_.clear();
    made_.clear();
    return nullptr;
  }

 private:
  base::Error failure(const char* what) const { return base::Errorf("{} {}: {}", what, target_, std::strerror(errno)); }

  base::Error openBeside() {
    SignalsHeld held;  // each leftover is known to the handler before a signal can come
    std::string dir = parentOf(target_);
    base::Error made = mkdirs(dir, made_);
    armLeftovers("", made_);
    armed_ = true;
    RETURN_IF_ERROR(made);
    // Through a link, only a regular file lends its mode: a device's 0666
    // would make the new file writable by everyone.
    struct stat st {};
    bool keep = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    mode_ = keep ? st.st_mode & 07777 : 0644 & ~currentUmask();
    std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/." + lastElement(target_) + ".vok-XXXXXX";
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) return base::Errorf("create {}: {}", target_, std::strerror(errno));
    tmp_ = tmpl;
    armLeftovers(tmp_, made_);
    return nullptr;
  }

  // Nothing is made here, so nothing is armed, and the signals are not held:
  // opening a FIFO waits for its reader, and Ctrl-C must still end the wait.
  // O_NOFOLLOW and the second look catch a target swapped since the lstat.
  base::Error openInPlace() {
    int fd;
    do {
      fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure("open");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isDeviceOrFifo(st.st_mode)) {
      ::close(fd);
      return base::Errorf("open {}: it changed while it was being opened", target_);
    }
    fd_ = fd;
    in_place_ = true;
    return nullptr;
  }

  std::string target_;
  std::string tmp_;
  std::vector<std::string> made_;
  int fd_ = -1;
  mode_t mode_ = 0644;
  bool armed_ = false;
  bool in_place_ = false;
  int64_t written_ = 0;  // since the last Reset
};

base::Error uploadFile(const appctx::Env& env, dataplane::Client& client, const std::string& local,
                       const std::string& remote) {
  ASSIGN_OR_RETURN(io::RegularFile file, readLocalForUpload(client, local, "local file not found: ", true));
  ASSIGN_OR_RETURN(int64_t size, uploadLocal(client, file, remote));
  return env.Printer.Render(toValue({{"action", "uploaded"},
                                     {"instance_id", client.InstanceID},
                                     {"local", local},
                                     {"remote", remote},
                                     {"size", static_cast<long long>(size)}}),
                            "instance_id");
}

base::Error downloadFile(const appctx::Env& env, dataplane::Client& client, const std::string& remote,
                         const std::string& local) {
  std::string target = downloadTarget(local, remote);
  std::optional<int64_t> announced;
  if (client.EnforceTransferLimit) {
    announced = client.RemoteFileSize(remote);
    if (!announced) {
      *env.Err << "[warn] could not determine the size of " << remote << "; proceeding without a size check.\n";
    } else if (*announced > dataplane::kTransferLimit) {
      return base::Error(std::make_shared<errs::DataPlaneLimitError>(dataplane::TooLargeMessage(*announced)));
    }
  }
  TargetFile file(target);
  RETURN_IF_ERROR(file.Open());
  ASSIGN_OR_RETURN(int64_t size, client.FileReadTo(remote, file));
  RETURN_IF_ERROR(file.Commit());
  return env.Printer.Render(toValue({{"action", "downloaded"},
                                     {"instance_id", client.InstanceID},
                                     {"local", target},
                                     {"remote", remote},
                                     {"size", static_cast<long long>(size)}}),
                            "instance_id");
}

base::Error runCp(cmdline::Command& cmd, const cpFlags& flags, const std::string& src, const std::string& dst) {
  bool src_remote = isRemotePath(src);
  if (src_remote == isRemotePath(dst)) return errs::Usage("one of src/dst must be remote (nbk:path), the other local");
  RETURN_IF_ERROR(checkRemoteFile(stripRemotePrefix(src_remote ? src : dst)));
  RETURN_IF_ERROR(cmdargs::CheckIDFlag(cmd, "instance", "instance"));
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  if (flags.dry_run) {
    confirm::Plan plan;
    plan.Action = src_remote ? "download" : "upload";
    plan.Target = flags.instance.empty() ? "(current)" : flags.instance;
    plan.API = "vokmcp file_transfer";
    plan.Detail = toValue({{"dst", dst}, {"src", src}});
    confirm::PrintDryRun(*env->Out, plan);
    return nullptr;
  }
  ASSIGN_OR_RETURN(std::shared_ptr<dataplane::Client> client, buildDataPlaneClient(*env, flags.instance, flags.via));
  if (src_remote) return downloadFile(*env, *client, stripRemotePrefix(src), dst);
  return uploadFile(*env, *client, src, stripRemotePrefix(dst));
}

}  // namespace

std::unique_ptr<cmdline::Command> newCpCmd() {
  auto cmd =
      std::make_unique<cmdline::Command>("cp <src> <dst>", "Copy files between local and a NBK instance (scp syntax).");
  cmd->Long =
      "Copy files between local and a NBK instance (scp syntax).\n\n"
      "The remote side carries the prefix \"nbk:\"; the instance is --instance, else the one set with 'vok nbk "
      "instance use'.";
  cmd->Example =
      "  # upload\n"
      "  vok nbk instance cp ./train.py nbk:/mnt/workspace/train.py\n"
      "  # download\n"
      "  vok nbk instance cp nbk:/mnt/workspace/out.csv ./results/";
  cmd->Args = cmdline::ExactArgs(2);
  auto flags = std::make_shared<cpFlags>();
  cmd->Flags().StringVar(&flags->instance, "instance", "", "Instance ID (default: current instance from context).");
  cmd->Flags().StringVar(&flags->via, "via", "", kViaHelp);
  confirm::AddDryRunFlag(cmd->Flags(), &flags->dry_run, "Show planned action without executing.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) {
    return runCp(c, *flags, args[0], args[1]);
  };
  return cmd;
}

}  // namespace vok::product::nbk
