// The background start: this program started again, detached, in serve
// mode, waited on until it listens, then entered in the registry.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "internal/product/nbk/proxy_cmd.h"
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

// Whether something accepted a connection on 127.0.0.1:port within `timeout`.
bool accepts(int64_t port, Millis timeout) {
  OwnedFd s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

base::Error endedBeforeListening(int status) {
  constexpr const char* kEnded = "the proxy process exited before accepting connections";
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return base::New(kEnded);
    return base::Wrap(std::make_shared<childExitError>(WEXITSTATUS(status)), kEnded);
  }
  if (WIFSIGNALED(status)) return base::Wrap(base::Errorf("signal: {}", strsignal(WTERMSIG(status))), kEnded);
  return base::Wrap(base::New("the process ended abnormally"), kEnded);
}

// Starts the serve process: a session of its own, nothing on standard input,
// both outputs into the log, no other descriptor, and the signals this
// process may have ignored or blocked back at their defaults.
base::Result<pid_t> spawnDetached(const std::string& exe, const std::vector<std::string>& argv, int log_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Errorf("fork/exec {}: {}", exe, std::strerror(rc));
  return pid;
}

// Ends a child that must not stay (its start was refused) and reaps it.
void stopChild(pid_t pid) {
  (void)::kill(pid, SIGTERM);
  for (int waited = 0; waited < proxy::kStopWaitMillis; waited += proxy::kStopPollMillis) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(proxy::kStopPollMillis * 1000);
  }
  (void)::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);
}

}  // namespace

std::function<base::Result<std::string>()> selfExecutable = readSelfExe;
ListenerWait listenerWait;

std::string proxyStartFailedError::Message() const {
  return fmt::format("the background proxy for {} failed to start: {}", InstanceID, base::Msg(Err));
}

base::Error waitForListener(int64_t port, pid_t pid, const ListenerWait& wait) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool listening = accepts(port, wait.connect_timeout);
    // Checked after a connection too: a child that already ended while
    // another program answered on the port did not start.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return endedBeforeListening(status);
    if (listening) return nullptr;
    if (std::chrono::steady_clock::now() - start >= wait.limit) {
      return base::Errorf("the proxy did not start listening on port {} within {}", port, durationText(wait.limit));
    }
    std::this_thread::sleep_for(wait.pause);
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
    ASSIGN_OR_RETURN(std::unique_ptr<proxy::Listener> probe, proxy::Listener::Listen(static_cast<int>(port)));
  }
  ASSIGN_OR_RETURN(std::string exe, selfExecutable());
  RETURN_IF_ERROR(state::EnsureDir(reg.LogsDir()));
  std::string log_path = reg.LogPath(ctx.InstanceID);
  OwnedFd log;
  log.fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log.fd < 0) return base::Errorf("open {}: {}", log_path, std::strerror(errno));

  std::vector<std::string> argv = {exe,      "nbk",        "instance",   "proxy",   "start",
                                   ctx.InstanceID, "--port", std::to_string(port), "--__serve", "--region",
                                   ctx.Region, "--profile",  env.Config->ProfileName()};
  ASSIGN_OR_RETURN(pid_t pid, spawnDetached(exe, argv, log.fd));
  if (base::Error failed = waitForListener(port, pid, listenerWait)) {
    return base::Error(std::make_shared<proxyStartFailedError>(ctx.InstanceID, log_path, failed));
  }
  if (base::Error err = reg.Add(ctx.InstanceID, port, pid)) {
    // Another start won the race: this child must not serve beside it.
    stopChild(pid);
    return err;
  }
  return env.Printer.Render(toValue({{"action", "started"},
                                     {"instance_id", ctx.InstanceID},
                                     {"log", log_path},
                                     {"pid", static_cast<long long>(pid)},
                                     {"port", static_cast<long long>(port)},
                                     {"region", ctx.Region},
                                     {"url", fmt::format("http://localhost:{}/mcp", port)}}),
                            "instance_id");
}

}  // namespace vok::product::nbk
