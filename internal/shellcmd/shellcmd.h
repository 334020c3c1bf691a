// Command lines that run in a remote POSIX shell, and a remote command's
// exit status carried back as the process's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"
#include "platform/base/error.h"

namespace vok::shellcmd {

// One shell word, whatever it holds (text::ShellQuote).
std::string Quote(std::string_view word);

// One word passes unchanged, so a whole command line typed as one argument
// keeps its pipes, redirections and variables; otherwise each word is quoted
// and the words are joined by blanks; none gives "".
std::string Join(const std::vector<std::string>& words);

// The process ends with Code and no report.
class ExitCodeError : public base::ErrorBase, public errs::ExitCoder {
 public:
  explicit ExitCodeError(int code) : Code(code) {}
  std::string Message() const override;
  int ExitCode() const override { return Code; }
  int Code = 0;
};

// A remote run whose output could not all be written: the write error,
// naming the status the run ended with, which is then not the process's.
base::Error LostOutput(int64_t status);

}  // namespace vok::shellcmd
