/*
 * Runs a helper process over two pipes and bounds how long a test waits for it. Start spawns it
 * and keeps our two pipe ends, ReadLine collects output in buffered_ until a whole line is there,
 * and Stop closes the pipes and reaps the process. ReadLine calls Stop itself when the output
 * ends, and so does the destructor.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

#ifndef VOK_SOURCE_DIR
#error "VOK_SOURCE_DIR must name the source tree"
#endif
#ifndef VOK_PYTHON3
#define VOK_PYTHON3 "/usr/bin/python3"
#endif

namespace testsupport {

std::string PythonPath() { return VOK_PYTHON3; }
std::string RunPyPath() { return std::string(VOK_SOURCE_DIR) + "/tests/fakes/run.py"; }

// Example: a VmSize of 20480 kB and 512 MiB extra give 20971520 + 536870912 = 557842432 bytes.
// When no VmSize can be read, only the alarm applies.
void BoundThisChild(unsigned seconds, size_t extra_bytes) {
  ::alarm(seconds);
  long long vm_kib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) vm_kib = std::atoll(line.c_str() + 7);
  }
  if (vm_kib <= 0) return;
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_kib) * 1024 + extra_bytes;
  ::setrlimit(RLIMIT_AS, &lim);
}

Child::~Child() { Stop(); }

bool Child::Start(const std::vector<std::string>& argv, std::string* error) {
  int in[2], out[2];
  // Close-on-exec keeps our ends out of the child. If it inherited in[1], it would never see end
  // of file on its own standard input. The dup2 copies on 0 and 1 do stay open.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // Drops an inherited setting, so that the one added below is the only one.
    if (std::strncmp(*e, "PYTHONDONTWRITEBYTECODE=", 24) != 0) env.emplace_back(*e);
  }
  env.emplace_back("PYTHONDONTWRITEBYTECODE=1");
  // These pointers lead into the strings of env and argv_copy, so neither vector may change until
  // the spawn is done.
  std::vector<char*> envp, args;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  in_ = in[1];
  out_ = out[0];
  return true;
}

bool Child::ReadLine(std::chrono::milliseconds timeout, std::string* line, std::string* error) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      *line = buffered_.substr(0, nl);
      // Bytes after the newline stay buffered for the next call.
      buffered_.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *error = "no line from the child within " + std::to_string(timeout.count()) + " ms";
      return false;
    }
    pollfd p{out_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A time-out goes back to the top, where the deadline check reports it.
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(out_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = "the child ended its output";
      // Stop reaps the child, which gives the exit status for the message; a child ended by a
      // signal adds none.
      int st = Stop();
      if (st >= 0 && WIFEXITED(st)) *error += " (exit status " + std::to_string(WEXITSTATUS(st)) + ")";
      return false;
    }
    buffered_.append(buf, static_cast<size_t>(got));
  }
}

int Child::Stop() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st = 0;
    bool done = false;
    // 500 polls 10 ms apart make up the 5 s.
    for (int i = 0; i < 500 && !done; ++i) {  // 5 s
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        done = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
    status_ = st;
    pid_ = -1;
  }
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  // A repeated call finds nothing left to close and returns the stored status.
  return status_;
}

}  // namespace testsupport
