/*
 * Words the error for an unknown command and looks for the one that was meant. An exact match for
 * the word deeper in the tree wins; only without one are near spellings of the command's own asked
 * for.
 */
#include "internal/cli/suggest.h"

#include <deque>
#include <utility>

#include <fmt/format.h>

#include "platform/text/text.h"

namespace vok::cli {

namespace {

constexpr int kSearchDepth = 3;

std::string unknownCommandHint(const cmdline::Command& command) {
  return fmt::format("Run '{} --help' to see available commands.", command.CommandPath());
}

}  // namespace

// usage_ takes its text from the member msg, since msg_ is already moved from; msg must stay
// declared before usage_.
unknownCommandError::unknownCommandError(std::string msg_, std::string hint_)
    : msg(std::move(msg_)), hint(std::move(hint_)), usage_(errs::Usage(msg)) {}

base::Error newUnknownCommandError(cmdline::Command& command, const std::string& word) {
  std::string msg = fmt::format("unknown command {} for {}", text::Quote(word), text::Quote(command.CommandPath()));
  std::string suggestion = suggestCommand(command, word);
  if (!suggestion.empty()) msg += "; did you mean " + suggestion + "?";
  return std::make_shared<unknownCommandError>(std::move(msg), unknownCommandHint(command));
}

std::string suggestCommand(cmdline::Command& command, const std::string& word) {
  std::string found = findDescendant(command, word);
  if (!found.empty()) return text::Quote(found);
  if (command.SuggestionsMinimumDistance <= 0) command.SuggestionsMinimumDistance = 2;
  std::vector<cmdline::Command*> candidates = command.SuggestionsFor(word);
  // Two or more near spellings count as none, so the message never picks between them.
  if (candidates.size() != 1) return "";
  return text::Quote(command.CommandPath() + " " + candidates[0]->Name());
}

std::string findDescendant(cmdline::Command& command, const std::string& word) {
  std::deque<std::pair<cmdline::Command*, int>> queue = {{&command, 0}};
  while (!queue.empty()) {
    auto [cmd, depth] = queue.front();
    queue.pop_front();
    // A command at depth 3 is still matched by name, but not opened. The word "instance" given at
    // the root is found at depth 2, as "vok nbk instance".
    if (depth >= kSearchDepth) continue;
    cmd->BuildSubcommands();  // only on the way to an error: cost is no matter
    for (cmdline::Command* sub : cmd->SortedCommands()) {
      if (!sub->IsAvailableCommand()) continue;
      if (sub->Name() == word) return sub->CommandPath();
      queue.emplace_back(sub, depth + 1);
    }
  }
  return "";
}

}  // namespace vok::cli
