/*
 * Binds three repeatable list flags straight to the fields of an Overrides, so parsing the command
 * line fills it; the values themselves are checked later, by ParseEdits.
 */
#include "internal/jsonarg/flags.h"

#include "platform/cmdline/cmdline.h"

namespace vok::jsonarg {

void AddOverrideFlags(cmdline::Command& command, Overrides& overrides) {
  auto& flags = command.Flags();
  flags.StringListVar(
      &overrides.set, "override", {},
      "Change a value in the body: PATH=VALUE, repeatable. The type comes from the value being replaced, so "
      "RequestedResource.GPU=2 stays a string if it already is one. A whole list or group of fields is replaced by "
      "giving JSON of the same shape, which is also how an entry is added: --override "
      "'Datasets=[{...old...},{...new...}]'. Quote paths with brackets: '--override Datasets[0].MountPath=/mnt/x'.");
  flags.StringListVar(&overrides.setStr, "override-string", {}, "Like --override, but always writes a string.");
  flags.StringListVar(&overrides.unset, "override-unset", {}, "Remove a value from the body: PATH, repeatable.");
  cmdline::Command* cmd = &command;
  // ErrOrStderr is called when the report is written, not here, so `command` must still exist at
  // that moment.
  overrides.reportFn = [cmd]() -> std::ostream* { return &cmd->ErrOrStderr(); };
}

}  // namespace vok::jsonarg
