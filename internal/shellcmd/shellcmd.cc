/*
 * Turns words into a command line for a remote shell, and a remote run's exit status into an
 * error.
 */
#include "internal/shellcmd/shellcmd.h"

#include <fmt/format.h>

#include "internal/output/write.h"
#include "platform/text/text.h"

namespace vok::shellcmd {

std::string Quote(std::string_view word) { return text::ShellQuote(word); }

std::string Join(const std::vector<std::string>& words) {
  // Returned before Quote can touch it: a lone "ls | wc" stays a pipeline, while "ls", "|", "wc"
  // pass the bar as text.
  if (words.size() == 1) return words[0];
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += Quote(words[i]);
  }
  return out;
}

std::string ExitCodeError::Message() const { return fmt::format("remote command exited with {}", Code); }

base::Error LostOutput(int64_t status) {
  return output::WriteFailure(fmt::format("the remote command exited with status {}", status));
}

}  // namespace vok::shellcmd
