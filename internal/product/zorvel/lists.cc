#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/product/zorvel/detail.h"

namespace vok::product::zorvel {

// The page flags take no test of their own (zero and negative pages are
// sent), but a value bound for a 32-bit field must fit it rather than wrap.
base::Result<cmdargs::ListRun> startList(const cmdline::Command& cmd, const ZorvelListFlags& flags,
                                         const std::vector<std::string>& defaults, const std::set<std::string>& known,
                                         cmdargs::Paging32 paging_32) {
  return cmdargs::StartList(cmd, flags, defaults, known, {.env = cmdargs::EnvStep::kLast, .paging_32 = paging_32});
}

std::string configuredWorkspace(const appctx::Env& env, const std::string& flag) {
  return flag.empty() ? env.Config->WorkspaceID() : flag;
}

std::unique_ptr<cmdline::Command> getCmd(const std::string& use, const std::string& short_desc,
                                         std::function<base::Error(cmdline::Command&, const std::string&)> run) {
  auto cmd = std::make_unique<cmdline::Command>(use, short_desc);
  cmd->Args = cmdargs::IDArgs(cmdline::ExactArgs(1));
  cmd->Run = [run](cmdline::Command& c, const std::vector<std::string>& args) { return run(c, args[0]); };
  return cmd;
}

}  // namespace vok::product::zorvel
