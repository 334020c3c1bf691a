/*
 * Checks positional arguments and ids, and gives each refusal as bad input. IDArgs builds a
 * validator that runs a count check, then CheckID with the noun idNoun reads from the use line;
 * CheckIDFlag puts ids given by flags under the same rule. Retype gives the remaining validator
 * errors the command's path for their hint.
 */
#include "internal/cmdargs/cmdargs.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/text.h"

namespace vok::cmdargs {

// Msg is declared before usage_, so it is already filled when usage_ copies its text.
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

base::Error CheckID(std::string_view noun, std::string_view id) {
  const std::string subject = noun.empty() ? "id" : std::string(noun) + " id";
  if (id.empty()) return errs::Usagef("{} must not be empty", subject);
  if (id == "." || id == "..") return errs::Usagef("{} must not be {}", subject, text::Quote(id));
  return nullptr;
}

base::Error CheckIDFlag(const cmdline::Command& command, std::string_view flag, std::string_view noun) {
  const cmdline::Flag* given = command.LookupFlag(flag);
  // A flag the command does not have passes, like one that was not given.
  if (given == nullptr || !given->Changed()) return nullptr;
  return CheckID(noun, given->GetString());
}

namespace {

// "instance" of "get [instance-id]", "resource group" of "get
// <resource-group-id>"; "" when no placeholder names an id.
std::string idNoun(std::string_view use) {
  for (size_t open = use.find_first_of("<["); open != std::string_view::npos;
       open = use.find_first_of("<[", open + 1)) {
    const size_t close = use.find_first_of(">]", open);
    if (close == std::string_view::npos) break;
    std::string_view name = use.substr(open + 1, close - open - 1);
    // A placeholder that names no id is passed over and the search goes on behind its bracket. For
    // "get [resource-group-id]" the name loses its last three characters and its hyphens become
    // spaces: "resource group".
    if (!name.ends_with("-id")) continue;
    std::string noun(name.substr(0, name.size() - 3));
    std::replace(noun.begin(), noun.end(), '-', ' ');
    return noun;
  }
  return "";
}

}  // namespace

cmdline::Command::Func IDArgs(cmdline::Command::Func count) {
  return [count = std::move(count)](cmdline::Command& command, const std::vector<std::string>& args) -> base::Error {
    // The count goes first, so a missing id is reported as a wrong count. No argument after that
    // means the count allows it, and there is no id to check.
    if (count) RETURN_IF_ERROR(count(command, args));
    if (args.empty()) return nullptr;
    return CheckID(idNoun(command.Use), args[0]);
  };
}

base::Error Retype(cmdline::Command& command, base::Error err) {
  if (!err) return nullptr;
  // This also makes a second pass harmless: an Error made here holds a UsageError and comes back
  // unchanged.
  if (base::As<errs::UsageError>(err) != nullptr) return err;
  return std::make_shared<Error>(err->Message(), command.CommandPath());
}

}  // namespace vok::cmdargs
