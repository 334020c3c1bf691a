// A child process with a pipe on its standard input and output, for the
// fakes' launcher; standard error is the test's own, so the fake's
// complaints show up in the test log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

class Child {
 public:
  Child() = default;
  ~Child();  // Stop()
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] (a path) with the test's environment plus
  // PYTHONDONTWRITEBYTECODE=1 (no __pycache__ in the source tree).
  bool Start(const std::vector<std::string>& argv, std::string* error);
  // One line of standard output without its newline, within the time-out.
  bool ReadLine(std::chrono::milliseconds timeout, std::string* line, std::string* error);
  // Closes its standard input, sends SIGTERM, waits up to 5 s, then SIGKILL.
  // Returns the wait status (-1 when nothing ran).
  int Stop();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // our end of the child's stdin
  int out_ = -1;  // our end of the child's stdout
  std::string buffered_;
  int status_ = -1;
};

// For a forked child that must fail its test rather than take the machine
// along (a read that never ends, or one that grows without bound): a SIGALRM
// after `seconds`, and an address space of what it holds now plus
// `extra_bytes`.
void BoundThisChild(unsigned seconds, size_t extra_bytes = size_t{512} << 20);

// The interpreter and the launcher, as the build found them.
std::string PythonPath();
std::string RunPyPath();

}  // namespace testsupport
