// What a destructive or state-changing command is about to do: printed and
// stopped unless --yes was given, or printed for --dry-run.
#pragma once

#include <ostream>
#include <string>

#include "internal/errs/errs.h"
#include "platform/base/error.h"
#include "platform/cmdline/flag.h"
#include "platform/json/value.h"

namespace vok::confirm {

struct Plan {
  std::string Action;  // "action", always written
  std::string Target;  // "target", left out when empty
  std::string API;     // "api", left out when empty
  json::Value Detail;  // "detail": an object; left out when null or empty
};

// The plan's JSON: keys in field order; the detail is a map, so its keys (and
// those of the objects inside it) come sorted.
json::Value ToJSON(Plan plan);

// The reporter exits 5 on it and prints nothing.
class ErrConfirmationRequired : public base::ErrorBase, public errs::ConfirmationRequiredMark {
 public:
  std::string Message() const override { return "confirmation required: add --yes to execute"; }
  bool ConfirmationRequired() const override { return true; }
};

// With `yes`: nothing. Otherwise the plan goes to `out` (the result writer)
// as {"confirmation_required": true, "hint": "Add --yes to execute.", "plan": ...}
// and the answer is ErrConfirmationRequired, or the write error when the
// plan could not be written.
base::Error Require(std::ostream& out, const std::string& action, const std::string& target, const std::string& api,
                    const json::Value& detail, bool yes);

// {"dry_run": true, "plan": ...} on `out`; the write error, if any.
base::Error PrintDryRun(std::ostream& out, Plan plan);

// --dry-run, off by default; each command words what it shows instead.
cmdline::Flag& AddDryRunFlag(cmdline::FlagSet& flags, bool* target, std::string help);

// --yes (-y), off by default; each command words what it skips.
cmdline::Flag& AddYesFlag(cmdline::FlagSet& flags, bool* target, std::string help);

}  // namespace vok::confirm
