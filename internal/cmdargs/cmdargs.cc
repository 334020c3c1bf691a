#include "internal/cmdargs/cmdargs.h"

#include <fmt/format.h>

namespace vok::cmdargs {

Error::Error(std::string msg, std::string path)
    : Msg(std::move(msg)), Path(std::move(path)), usage_(errs::Usage(Msg)) {}

std::string Error::Hint() const {
  return fmt::format("Run '{} --help' to see the accepted arguments and flags.", Path);
}

base::Error NoArgs(cmdline::Command& command, const std::vector<std::string>& args) {
  if (args.empty()) return nullptr;
  std::string path = command.CommandPath();
  return std::make_shared<Error>(fmt::format("{} accepts no arguments, received {}", path, args.size()), path);
}

base::Error Retype(cmdline::Command& command, base::Error err) {
  if (!err) return nullptr;
  if (base::As<errs::UsageError>(err) != nullptr) return err;
  return std::make_shared<Error>(err->Message(), command.CommandPath());
}

}  // namespace vok::cmdargs
