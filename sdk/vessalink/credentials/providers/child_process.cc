#include "sdk/vessalink/credentials/providers/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vessalink::credentials::providers {
namespace {

class TooLargeError : public base::SimpleError {
 public:
  TooLargeError() : base::SimpleError("external command output exceeds the 1 MiB limit") {}
};

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string errnoText(int err) { return std::strerror(err); }

// The exit of a reaped child in the platform's words; null on status 0.
base::Error exitErrorOf(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return nullptr;
    return base::Errorf("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return base::Errorf("signal: {}", strsignal(WTERMSIG(status)));
  return base::New("the command ended abnormally");
}

// Both ends of a new pipe, each closed on exec.
base::Error openPipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Errorf("pipe: {}", errnoText(errno));
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return nullptr;
}

// Starts the program in a process group of its own, with stdin from
// /dev/null, the two write ends as stdout and stderr, SIGPIPE at its default
// and no signal blocked, whatever this process has set for itself.
base::Result<pid_t> spawnChild(const std::vector<std::string>& argv, const Fd& out_w, const Fd& err_w) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, led by the child
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Errorf("exec: \"{}\": {}", argv[0], errnoText(rc));
  return pid;
}

void killGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

// Whether the child has ended. It is left unreaped, so that its process
// group id cannot be taken by another process before the group is killed.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits up to `wait_ms` for output on the open ends and appends what is
// ready; an end at end of file is closed.
base::Error readReady(Fd& out_r, Fd& err_r, int wait_ms, ChildResult& result) {
  pollfd fds[2];
  Fd* owners[2];
  int n = 0;
  for (Fd* f : {&out_r, &err_r}) {
    if (f->fd < 0) continue;
    fds[n] = {f->fd, POLLIN, 0};
    owners[n++] = f;
  }
  int ready = ::poll(fds, n, wait_ms);
  if (ready < 0 && errno != EINTR) return base::Errorf("poll: {}", errnoText(errno));
  for (int i = 0; i < n && ready > 0; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      owners[i]->Close();
      continue;
    }
    std::string& sink = owners[i] == &out_r ? result.Stdout : result.Stderr;
    if (sink.size() + static_cast<size_t>(got) > kMaxChildOutputBytes) return OutputTooLargeError();
    sink.append(buf, static_cast<size_t>(got));
  }
  return nullptr;
}

// Reads both streams until both are closed and the child has ended, or
// until the deadline, which sets TimedOut.
base::Error collect(pid_t pid, Fd& out_r, Fd& err_r, std::chrono::steady_clock::time_point deadline,
                    ChildResult& result) {
  bool exited = false;
  while (out_r.fd >= 0 || err_r.fd >= 0 || !exited) {
    if (!exited && hasExited(pid)) {
      exited = true;
      // What the command left behind must not keep the pipes open.
      killGroup(pid);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.TimedOut = true;
      return nullptr;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // Child exit is not pollable here, so wake up now and then to look.
    int wait_ms = exited ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, 20));
    RETURN_IF_ERROR(readReady(out_r, err_r, wait_ms, result));
  }
  return nullptr;
}

// Kills whatever is left of the group and reaps the child: its wait status.
int reap(pid_t pid) {
  killGroup(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

base::Error OutputTooLargeError() { return std::make_shared<TooLargeError>(); }
bool IsOutputTooLarge(const base::Error& err) { return base::As<TooLargeError>(err) != nullptr; }

base::Result<ChildResult> RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return base::New("no program to run");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Fd out_r, out_w, err_r, err_w;
  RETURN_IF_ERROR(openPipe(out_r, out_w));
  RETURN_IF_ERROR(openPipe(err_r, err_w));
  ASSIGN_OR_RETURN(pid_t pid, spawnChild(argv, out_w, err_w));
  // Only the child may hold the write ends, or the reads never see their end.
  out_w.Close();
  err_w.Close();

  ChildResult result;
  base::Error capture_error = collect(pid, out_r, err_r, deadline, result);
  int status = reap(pid);
  if (capture_error) return capture_error;
  if (!result.TimedOut) result.ExitError = exitErrorOf(status);
  return result;
}

}  // namespace vessalink::credentials::providers
