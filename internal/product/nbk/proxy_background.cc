// The background start: this program started again, detached, in serve
// mode, waited on until it listens, then entered in the registry.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "internal/product/nbk/proxy.h"
#include "internal/product/nbk/remote.h"
#include "internal/proxy/proxy.h"
#include "internal/proxy/registry.h"
#include "internal/state/files.h"

extern char** environ;

namespace vok::product::nbk {

namespace {

using Millis = std::chrono::milliseconds;

base::Result<std::string> readSelfExe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return base::Errorf("readlink /proc/self/exe: {}", std::strerror(errno));
  if (static_cast<size_t>(n) >= sizeof buf) return base::New("readlink /proc/self/exe: path too long");
  return std::string(buf, static_cast<size_t>(n));
}

struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string durationText(Millis d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

base::Error endedBeforeListening(int status) {
  constexpr const char* kEnded = "the proxy process exited before accepting connections";
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return base::New(kEnded);
    return base::Wrap(std::make_shared<ChildExitError>(WEXITSTATUS(status)), kEnded);
  }
  if (WIFSIGNALED(status)) return base::Wrap(base::Errorf("signal: {}", strsignal(WTERMSIG(status))), kEnded);
  return base::Wrap(base::New("the process ended abnormally"), kEnded);
}

// The environment of this process with the readiness variable naming the
// child's readiness descriptor (an inherited one replaced).
std::vector<std::string> childEnvironment() {
  const std::string prefix = std::string(kReadyFdEnv) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind(prefix, 0) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + std::to_string(kReadyFd));
  return env;
}

// Starts the serve process: a session of its own, nothing on standard input,
// both outputs into the log, the readiness channel's child end as kReadyFd and
// no other descriptor, and the signals this process may have ignored or
// blocked back at their defaults. `ready_fd` is above kReadyFd, so that the
// move clears its close-on-exec flag.
base::Result<pid_t> spawnDetached(const std::string& exe, const std::vector<std::string>& argv, int log_fd,
                                  int ready_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawn_file_actions_adddup2(&actions, ready_fd, kReadyFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kReadyFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Errorf("fork/exec {}: {}", exe, std::strerror(rc));
  return pid;
}

// Ends a child that must not stay (its start failed or was refused) and
// reaps it: terminated, waited on as a stop waits, then killed.
void stopChild(pid_t pid) {
  (void)::kill(pid, SIGTERM);
  for (int waited = 0; waited < proxy::kStopWaitMillis; waited += proxy::kStopPollMillis) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(proxy::kStopPollMillis * 1000);
  }
  (void)::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);
}

// The readiness channel, a socket pair: this side stays here, the other goes
// to the child. The child reports on it that it listens; this side answers
// once the child is registered, and closing it unanswered tells the child
// to end, so a start that dies in between leaves no unlisted proxy. Both
// close-on-exec, so no other child inherits them.
struct ReadyChannel {
  OwnedFd ours, child;
};

base::Result<std::unique_ptr<ReadyChannel>> readyChannel() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::Errorf("socketpair: {}", std::strerror(errno));
  }
  auto p = std::make_unique<ReadyChannel>();
  p->ours.fd = fds[0];
  p->child.fd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kReadyFd + 1);
  int err = errno;
  ::close(fds[1]);
  if (p->child.fd < 0) return base::Errorf("socketpair: {}", std::strerror(err));
  return p;
}

// Ends the child's wait for its registration: unanswered, it stops serving.
void closeChannel(OwnedFd& fd) {
  if (fd.fd >= 0) ::close(fd.fd);
  fd.fd = -1;
}

}  // namespace

std::function<base::Result<std::string>()> selfExecutable = readSelfExe;
ListenerWait listenerWait;

std::string proxyStartFailedError::Message() const {
  return fmt::format("the background proxy for {} failed to start: {}", InstanceID, base::Msg(Err));
}

base::Error waitForListener(int64_t port, int ready_fd, pid_t pid, const ListenerWait& wait) {
  auto start = std::chrono::steady_clock::now();
  bool open = ready_fd >= 0;
  for (;;) {
    if (open) {
      pollfd p{ready_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.pause.count())) > 0) {
        char byte = 0;
        ssize_t n = ::read(ready_fd, &byte, 1);
        if (n == 1) return nullptr;
        // Closed without a report: the child's end tells the rest.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
      }
    } else {
      std::this_thread::sleep_for(wait.pause);
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return endedBeforeListening(status);
    if (std::chrono::steady_clock::now() - start >= wait.limit) {
      return base::Errorf("the proxy did not start listening on port {} within {}", port, durationText(wait.limit));
    }
  }
}

base::Error startProxyBackground(const appctx::Env& env, const std::string& instance_id, int64_t port) {
  ASSIGN_OR_RETURN(instanceContext ctx, resolveInstance(env, instance_id));
  proxy::Registry reg(env.Config->Paths().Dir);
  ASSIGN_OR_RETURN(std::optional<proxy::Entry> running, reg.Find(ctx.InstanceID));
  if (running) {
    return base::Error(std::make_shared<proxy::AlreadyRunningError>(ctx.InstanceID, running->port, running->pid));
  }
  {
    // A port that is taken fails here, before any process is started.
    ASSIGN_OR_RETURN(std::unique_ptr<net::server::Listener> probe, proxy::Listen(static_cast<int>(port)));
  }
  ASSIGN_OR_RETURN(std::string exe, selfExecutable());
  RETURN_IF_ERROR(state::EnsureDir(reg.LogsDir()));
  std::string log_path = reg.LogPath(ctx.InstanceID);
  OwnedFd log;
  log.fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log.fd < 0) return base::Errorf("open {}: {}", log_path, std::strerror(errno));

  std::vector<std::string> argv = {exe,
                                   "nbk",
                                   "instance",
                                   "proxy",
                                   "start",
                                   ctx.InstanceID,
                                   "--port",
                                   std::to_string(port),
                                   "--__serve",
                                   "--region",
                                   ctx.Region,
                                   "--profile",
                                   env.Config->ProfileName()};
  ASSIGN_OR_RETURN(std::unique_ptr<ReadyChannel> ready, readyChannel());
  ASSIGN_OR_RETURN(pid_t pid, spawnDetached(exe, argv, log.fd, ready->child.fd));
  // Only the child holds its end now, so its end closes the channel.
  closeChannel(ready->child);
  if (base::Error failed = waitForListener(port, ready->ours.fd, pid, listenerWait)) {
    closeChannel(ready->ours);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
      // Still running, it might yet listen with the credentials, unlisted
      // and out of reach of stop --all.
      stopChild(pid);
      failed = base::WrapMsg(failed, fmt::format("{}; its process (PID {}) was stopped", base::Msg(failed), pid));
    }
    return base::Error(std::make_shared<proxyStartFailedError>(ctx.InstanceID, log_path, failed));
  }
  if (base::Error err = reg.Add(ctx.InstanceID, port, pid)) {
    // Another start won the race: this child must not serve beside it.
    closeChannel(ready->ours);
    stopChild(pid);
    return err;
  }
  // Listed now, so the child may serve on; a child already gone has
  // nothing to learn.
  char registered = 1;
  (void)!::send(ready->ours.fd, &registered, 1, MSG_NOSIGNAL);
  closeChannel(ready->ours);
  return env.Printer.Render(ToValue({{"action", "started"},
                                     {"instance_id", ctx.InstanceID},
                                     {"log", log_path},
                                     {"pid", static_cast<long long>(pid)},
                                     {"port", static_cast<long long>(port)},
                                     {"region", ctx.Region},
                                     {"url", fmt::format("http://localhost:{}/mcp", port)}}),
                            "instance_id");
}

}  // namespace vok::product::nbk
