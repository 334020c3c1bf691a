// Argument problems as bad input: the positional ones say where to look
// (every such error is reported with exit code 2 and a hint naming the
// command's help); an option's value out of its field's range names the
// option and the limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/sys/sys.h"

namespace vok::cmdargs {

// Msg is the text; Path the full path of the command ("vok config list").
class Error : public base::ErrorBase, public errs::Hinter {
 public:
  Error(std::string msg, std::string path);
  std::string Message() const override { return Msg; }
  std::string Hint() const override;
  // A UsageError with the same text, so the report calls it bad input.
  std::vector<base::Error> Unwrap() const override { return {usage_}; }

  std::string Msg;
  std::string Path;

 private:
  base::Error usage_;
};

// A positional validator for commands that take no arguments.
base::Error NoArgs(cmdline::Command& command, const std::vector<std::string>& args);

// A command that takes no positional argument; it runs run(command, *flags).
template <class Flags, class Run>
std::unique_ptr<cmdline::Command> NoArgsCommand(const std::string& use, const std::string& short_desc,
                                                std::shared_ptr<Flags> flags, Run run) {
  auto cmd = std::make_unique<cmdline::Command>(use, short_desc);
  cmd->Args = NoArgs;
  cmd->Run = [flags, run](cmdline::Command& c, const std::vector<std::string>&) { return run(c, *flags); };
  return cmd;
}

// The rule every id a command acts on follows: an empty id would leave its
// path segment empty (a call on the whole collection), and "." or ".." would
// travel as a dot segment that names another path. A UsageError "<noun> id
// must not be empty" (or "must not be \".\"") for those, else nullptr.
base::Error CheckID(std::string_view noun, std::string_view id);

// CheckID of the id a flag gives, once the command line gave the flag: its
// empty default means no id, while `--task-id ""` is an empty one.
base::Error CheckIDFlag(const cmdline::Command& command, std::string_view flag, std::string_view noun);

// A positional validator: `count`, then CheckID on the first argument when
// one is given, with the noun of the use line's first placeholder ending in
// "-id" ("get <job-id>": job; "get [resource-group-id]": resource group).
cmdline::Command::Func IDArgs(cmdline::Command::Func count);

// A command that takes exactly one positional argument (an id, checked by
// IDArgs); it runs run(command, id, *flags).
template <class Flags, class Run>
std::unique_ptr<cmdline::Command> OneArgCommand(const std::string& use, const std::string& short_desc,
                                                std::shared_ptr<Flags> flags, Run run) {
  auto cmd = std::make_unique<cmdline::Command>(use, short_desc);
  cmd->Args = IDArgs(cmdline::ExactArgs(1));
  cmd->Run = [flags, run](cmdline::Command& c, const std::vector<std::string>& args) {
    return run(c, args[0], *flags);
  };
  return cmd;
}

// Turns the result of any positional validator into an Error for `command`;
// an error that already holds a UsageError is returned as it is, own hint
// and all.
base::Error Retype(cmdline::Command& command, base::Error err);

// nullptr when `value` fits a 32-bit field; else a UsageError "<flag> <value>
// is out of range: at most 2147483647" (or "at least -2147483648"), since the
// request would carry it wrapped.
base::Error CheckInt32(std::string_view flag, int64_t value);

// nullptr when `seconds` from `now` still falls on the clock (whose
// nanoseconds end in 2262); else a UsageError "<flag> <seconds> is out of
// range: at most <room> seconds". The one check of every flag that sets how
// long something may take, so that none is taken for a deadline that wraps.
base::Error CheckSecondsAhead(std::string_view flag, int64_t seconds, sys::TimePoint now);

}  // namespace vok::cmdargs
