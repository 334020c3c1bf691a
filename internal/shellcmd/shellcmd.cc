#include "internal/shellcmd/shellcmd.h"

#include <fmt/format.h>

#include "internal/output/write.h"

namespace vok::shellcmd {

std::string Quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string Join(const std::vector<std::string>& words) {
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
