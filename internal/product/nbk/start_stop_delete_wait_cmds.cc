/*
 * Builds the start, stop, delete and wait commands, and holds the polling loop behind wait. Each
 * factory puts its flags in shared memory that the Run callback owns, because parsing fills them
 * after the factory has returned. A handler settles the environment, the id and the flags first
 * and creates a client last, so a dry run or a usage error sends no request. checkWaitRange has to
 * pass before waitUntil runs, whose time arithmetic relies on it.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/detail.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

constexpr char kDryRunHelp[] = "Show planned action without executing.";

json::Value actionResult(const std::string& id, const std::string& action) {
  return ToValue({{"instance_id", id}, {"action", action}});
}

// ---- start and stop

enum class Move { kStart, kStop };

// Start and stop differ only in the call and the words, so both run through here and keep the same
// order of steps.
base::Error runMove(cmdline::Command& cmd, Move move, bool dry_run, const std::vector<std::string>& args) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::string id, instanceIDFromArgs(*env, args));
  const bool start = move == Move::kStart;
  // The id is resolved by now, so the plan names the real instance even when none was typed.
  if (dry_run) {
    return confirm::PrintDryRun(*env->Out,
                                {start ? "start" : "stop", id, start ? "StartInstance" : "StopInstance", {}});
  }
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  if (start) {
    RETURN_IF_ERROR(client->StartInstance(id).error());
  } else {
    RETURN_IF_ERROR(client->StopInstance(id, std::make_shared<nc::StopInstanceRequest>()).error());
  }
  // Means the service accepted the request. The instance may still be on its way to the new
  // status, which is what the wait command is for.
  return env->Printer.Render(actionResult(id, start ? "started" : "stopped"), "instance_id");
}

std::unique_ptr<cmdline::Command> moveCmd(Move move) {
  const bool start = move == Move::kStart;
  std::string short_desc = start ? "Start a NBK instance." : "Stop a NBK instance.";
  auto cmd = std::make_unique<cmdline::Command>(start ? "start [instance-id]" : "stop [instance-id]", short_desc);
  cmd->Long = optionalIdLong(short_desc);
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  // The flag parser writes through the raw pointer and the callback shares ownership, so the value
  // outlives this function. A local bool would be gone by the time the flags are parsed.
  auto dry_run = std::make_shared<bool>(false);
  confirm::AddDryRunFlag(cmd->Flags(), dry_run.get(), kDryRunHelp);
  cmd->Run = [move, dry_run](cmdline::Command& c, const std::vector<std::string>& args) {
    return runMove(c, move, *dry_run, args);
  };
  return cmd;
}

// ---- delete

struct DeleteFlags {
  bool dry_run = false;
  bool yes = false;
};

// A dry run returns before the confirmation, so it never asks for one, and a declined confirmation
// returns before any client exists.
base::Error runDelete(cmdline::Command& cmd, const DeleteFlags& flags, const std::string& id) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  if (flags.dry_run) {
    return confirm::PrintDryRun(*env->Out, {"delete", id, "DeleteInstance", {}});
  }
  RETURN_IF_ERROR(confirm::Require(*env->Out, "delete", id, "DeleteInstance", json::Value(), flags.yes));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  RETURN_IF_ERROR(client->DeleteInstance(id).error());
  // The saved context is touched only once the service has accepted the delete. Failing here is
  // just a warning: the instance is already deleted, and an error would make the command look as
  // if it had failed.
  base::Error forgotten = stateStore(*env).RemoveInstance(id);
  if (forgotten) {
    *env->Err << "[warn] could not remove " << id << " from the saved context: " << forgotten->Message() << "\n";
  }
  return env->Printer.Render(actionResult(id, "deleted"), "instance_id");
}

// ---- wait

struct WaitFlags {
  std::string target;
  int64_t timeout = 300;
  int64_t interval = 5;
};

// One question to the service, with "not found" turned into a result instead of an error so that
// waitUntil can decide whether it is good news.
base::Result<PollResult> pollStatus(nc::Client& client, const std::string& id) {
  base::Result<std::shared_ptr<nc::GetInstanceResponse>> got =
      client.GetInstance(id, std::make_shared<nc::GetInstanceRequest>());
  if (!got.ok()) {
    // A refused key is reported as such, never taken for a deleted instance.
    if (errs::IsNotFound(got.error())) return PollResult{"", true};
    // Any other error ends the wait at once, since waitUntil passes it on without another try.
    return got.error();
  }
  const std::shared_ptr<nc::GetInstanceResponse>& resp = *got;
  // A reply without a status gives "". That never equals a target, because runWait refuses an
  // empty one, so the polling goes on.
  std::string status = resp && resp->Body && resp->Body->Status ? *resp->Body->Status : "";
  return PollResult{status, false};
}

base::Error runWait(cmdline::Command& cmd, const WaitFlags& flags, const std::vector<std::string>& args) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::string id, instanceIDFromArgs(*env, args));
  std::string target(text::TrimSpace(flags.target));
  if (target.empty()) return errs::Usage("--for is required (e.g. Running, Stopped, Failed, Deleted).");
  RETURN_IF_ERROR(checkWaitRange(flags.timeout, flags.interval, sys::Now()));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  // The lambda may hold references because waitUntil calls it only while this function is still
  // running.
  ASSIGN_OR_RETURN(std::string status,
                   waitUntil([&] { return pollStatus(*client, id); }, id, target, flags.timeout, flags.interval));
  return env->Printer.Render(ToValue({{"instance_id", id}, {"status", status}}), "instance_id");
}

}  // namespace

base::Error checkWaitRange(int64_t timeout_seconds, int64_t interval_seconds, sys::TimePoint now) {
  RETURN_IF_ERROR(cmdargs::CheckSecondsAhead("--timeout", timeout_seconds, now));
  // waitUntil multiplies the interval by 1000 to get milliseconds. The largest value allowed,
  // 9223372036854775, gives 9223372036854775000, which still fits in an int64_t.
  constexpr int64_t kMaxInterval = std::numeric_limits<int64_t>::max() / 1000;
  if (interval_seconds > kMaxInterval) {
    return errs::Usagef("--interval {} is out of range: at most {} seconds", interval_seconds, kMaxInterval);
  }
  return nullptr;
}

// Polls at least once, even with a timeout of zero or less, because the deadline is looked at only
// after an answer has come.
base::Result<std::string> waitUntil(const std::function<base::Result<PollResult>()>& poll, const std::string& id,
                                    const std::string& target, int64_t timeout_seconds, int64_t interval_seconds) {
  // The range is checked first, so the sum fits.
  const sys::TimePoint deadline =
      timeout_seconds <= 0
          ? sys::Now()
          : sys::Now() + std::chrono::duration_cast<sys::TimePoint::duration>(std::chrono::seconds(timeout_seconds));
  while (true) {
    ASSIGN_OR_RETURN(PollResult got, poll());
    // A missing instance is success for the target Deleted, in any letter case, and a 404 error
    // for every other target, which it can no longer reach.
    if (got.gone) {
      if (text::EqualFoldUnicode(target, "Deleted")) return std::string("Deleted");
      return base::Error(
          std::make_shared<errs::APIError>("ResourceNotFound", 404, "", "instance " + id + " not found"));
    }
    // Returns the service's spelling and not the user's: waiting for "running" prints "Running" if
    // that is what the service says.
    if (text::EqualFoldUnicode(got.status, target)) return got.status;
    // The pause is not cut short to meet the deadline. With a timeout of 10 and an interval of 4,
    // the polls fall at about 0, 4, 8 and 12 seconds, and the one at 12 is the last.
    if (sys::Now() > deadline) {
      return base::Error(std::make_shared<errs::APIError>(
          "WaitTimeout", 0, "", "timed out waiting for " + id + " to reach " + target + " (last: " + got.status + ")"));
    }
    if (interval_seconds > 0) sys::Sleep(std::chrono::milliseconds(interval_seconds * 1000));
  }
}

std::unique_ptr<cmdline::Command> newStartCmd() { return moveCmd(Move::kStart); }
std::unique_ptr<cmdline::Command> newStopCmd() { return moveCmd(Move::kStop); }

std::unique_ptr<cmdline::Command> newDeleteCmd() {
  auto cmd = std::make_unique<cmdline::Command>("delete <instance-id>", "Delete a NBK instance.");
  auto flags = std::make_shared<DeleteFlags>();
  // Exactly one id, so args[0] below exists. Unlike start, stop and wait, delete does not fall
  // back on a saved instance.
  cmd->Args = cmdargs::IDArgs(cmdline::ExactArgs(1));
  confirm::AddDryRunFlag(cmd->Flags(), &flags->dry_run, kDryRunHelp);
  confirm::AddYesFlag(cmd->Flags(), &flags->yes, "Skip confirmation (required for non-interactive use).");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) {
    return runDelete(c, *flags, args[0]);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newWaitCmd() {
  std::string short_desc = "Wait until a NBK instance reaches a target status.";
  auto cmd = std::make_unique<cmdline::Command>("wait [instance-id]", short_desc);
  cmd->Long = optionalIdLong(short_desc);
  auto flags = std::make_shared<WaitFlags>();
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  cmdline::FlagSet& f = cmd->Flags();
  // The text is not checked against this list. A status the service never reports is waited for
  // until the timeout.
  f.StringVar(&flags->target, "for", "", "Target status: Running|Stopped|Failed|Deleted.");
  f.Int64Var(&flags->timeout, "timeout", 300, "Max seconds to wait.");
  f.Int64Var(&flags->interval, "interval", 5, "Polling interval in seconds.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) { return runWait(c, *flags, args); };
  return cmd;
}

}  // namespace vok::product::nbk
