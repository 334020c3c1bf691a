/*
 * Wraps each built command's action so that an error holding morv::AnswerTooLargeError comes back
 * with the same message plus a hint. The hint is composed only on failure, from the flags the
 * command that ran has. Commands not yet built when the tree is walked are not wrapped by that
 * walk.
 */
#include "internal/cli/answer_cap.h"

#include <vector>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "sdk/kiln/morv/read.h"

namespace vok::cli {

namespace {

// The answer's error, unchanged, with a hint of what to ask for instead.
class AnswerCapError : public base::ErrorBase, public errs::Hinter {
 public:
  AnswerCapError(base::Error inner, std::string hint) : inner_(std::move(inner)), hint_(std::move(hint)) {}
  std::string Message() const override { return inner_->Message(); }
  std::string Hint() const override { return hint_; }
  // Keeps the original error reachable beneath the hint, for callers that look for its type.
  std::vector<base::Error> Unwrap() const override { return {inner_}; }

 private:
  base::Error inner_;
  std::string hint_;
};

}  // namespace

std::string answerCapHint(const cmdline::Command& command) {
  const std::string cap = fmt::format("{} MiB", morv::kMaxBodyBytes >> 20);
  std::vector<std::string> smaller;
  for (const char* name : {"page-size", "tail", "max-events"}) {
    if (command.LookupFlag(name) != nullptr) smaller.push_back(std::string("--") + name);
  }
  if (smaller.empty()) {
    return fmt::format("The answer is more than {}, too large to hold in memory: ask the service for less.", cap);
  }
  std::string flags = smaller[0];
  // Three flags give "--page-size, --tail or --max-events": only the last gets " or ".
  for (size_t i = 1; i < smaller.size(); ++i) flags += (i + 1 == smaller.size() ? " or " : ", ") + smaller[i];
  return fmt::format("The answer is more than {}, the most that is held in memory: ask for less with a smaller {}.",
                     cap, flags);
}

void hintLargeAnswers(cmdline::Command& command) {
  for (cmdline::Command* sub : command.BuiltCommands()) hintLargeAnswers(*sub);
  // A group without an action must stay so: wrapped, its Run would test as set and call an empty
  // function.
  if (!command.Run) return;
  cmdline::Command::Func inner = command.Run;
  command.Run = [inner](cmdline::Command& cmd, const std::vector<std::string>& args) -> base::Error {
    base::Error err = inner(cmd, args);
    // The last test lets a command wrapped twice keep its first hint.
    if (!err || base::As<morv::AnswerTooLargeError>(err) == nullptr || base::As<AnswerCapError>(err) != nullptr) {
      return err;
    }
    return std::make_shared<AnswerCapError>(std::move(err), answerCapHint(cmd));
  };
}

}  // namespace vok::cli
