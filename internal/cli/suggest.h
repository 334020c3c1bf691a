// Unknown commands: the report and the "did you mean" suggestion.
#pragma once

#include <string>

#include "internal/errs/errs.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"

namespace vok::cli {

// Its text is the message, its hint says where to look, and it holds a
// UsageError with the same text, so it is reported as bad input.
class unknownCommandError : public base::ErrorBase, public errs::Hinter {
 public:
  unknownCommandError(std::string msg, std::string hint);
  std::string Message() const override { return msg; }
  std::string Hint() const override { return hint; }
  std::vector<base::Error> Unwrap() const override { return {usage_}; }

  std::string msg;
  std::string hint;

 private:
  base::Error usage_;
};

// "unknown command %q for %q", with "; did you mean ...?" when there is one
// suggestion.
base::Error newUnknownCommandError(cmdline::Command& command, const std::string& word);

// The quoted path of the suggested command, or "" for none.
std::string suggestCommand(cmdline::Command& command, const std::string& word);

// The path of the first available command named `word` below `command`,
// breadth first to depth 3, each level by name; "" when there is none.
std::string findDescendant(cmdline::Command& command, const std::string& word);

}  // namespace vok::cli
