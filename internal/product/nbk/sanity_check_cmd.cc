/*
 * Starts a check task on an instance and reports its outcome, or reads a task that already exists.
 * After the flags are checked, the run takes one of three paths: a single read when a task id is
 * given, a create that returns at once when asynchronous, or a create followed by polling. The
 * polling loop receives its read as a callback and sorts each status into ended, running or
 * unrecognised; only an ended one returns a body to render. A failed read or a timeout in that
 * loop carries a hint with the command that reads the task again.
 */
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/insight.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

// What a user may type (lower case) and what the service receives.
const std::map<std::string, std::string>& knownCheckTypes() {
  static const std::map<std::string, std::string> types = {{"ssh", "SSH"}};
  return types;
}

// Entries must be lower case, here and in the terminal set, because the status is lowered before
// the lookup.
const std::set<std::string>& runningStatuses() {
  static const std::set<std::string> statuses = {"running", "pending", "queued", "init", "initializing", "executing"};
  return statuses;
}

// Failures, timeouts and cancellations count as terminal too: the task has ended, so its result is
// rendered like that of a success and polling does not turn it into an error.
const std::set<std::string>& terminalStatuses() {
  static const std::set<std::string> statuses = {"error",     "failed",   "stopped",   "success",
                                                 "timeout",   "canceled", "cancelled", "complete",
                                                 "completed", "finished", "succeeded", "terminated"};
  return statuses;
}

// The order here is the column order of the details table.
const std::vector<std::string>& detailColumns() {
  static const std::vector<std::string> columns = {"name", "result", "reason", "description"};
  return columns;
}

// The deadline passed with the task still running.
class sanityTimeoutError : public base::ErrorBase, public errs::Hinter, public errs::TypedError {
 public:
  sanityTimeoutError(std::string msg, std::string hint) : msg_(std::move(msg)), hint_(std::move(hint)) {}
  std::string Message() const override { return msg_; }
  std::string ErrorType() const override { return "SanityCheckTimeout"; }
  std::string Hint() const override { return hint_; }

 private:
  std::string msg_;
  std::string hint_;
};

// A read failed while polling: the report shows and classifies the error
// inside, with how to read the task again.
class sanityPollError : public base::ErrorBase, public errs::Hinter {
 public:
  sanityPollError(base::Error err, std::string hint) : err_(std::move(err)), hint_(std::move(hint)) {}
  std::string Message() const override { return base::Msg(err_); }
  std::vector<base::Error> Unwrap() const override { return {err_}; }
  std::string Hint() const override { return hint_; }

 private:
  base::Error err_;
  std::string hint_;
};

// Used for replies that arrived without a usable content. The codes passed in are names chosen in
// this code, not ones taken from the service's answer.
base::Error serviceError(const std::string& code, const std::string& message) {
  return base::Error(std::make_shared<errs::APIError>(code, 0, "", message));
}

struct SanityFlags {
  // The one text field with a real default; "ssh" comes from the flag registration, not from here.
  std::string type;
  std::string task_id;
  bool async = false;
  bool verbose = false;
  int64_t timeout = 300;
  int64_t interval = 5;
};

base::Result<nc::GetSanityCheckTaskResponseBody> getSanityTask(nc::Client& client, const std::string& check_type,
                                                               const std::string& task_id, bool verbose) {
  auto req = std::make_shared<nc::GetSanityCheckTaskRequest>();
  req->Verbose = verbose;
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetSanityCheckTaskResponse> resp,
                   client.GetSanityCheckTask(check_type, task_id, req));
  // A call can succeed and still bring no response or no body. Turning that into an error here
  // lets the callers use the returned body without a null check.
  if (!resp || !resp->Body) {
    return serviceError("SanityCheckEmptyBody", "GetSanityCheckTask returned no body for task " + task_id);
  }
  return *resp->Body;
}

// Formats other than table get one document with the details nested inside. The table format
// prints two tables: the task record first, then one row for each checkpoint.
base::Error renderSanityResult(const appctx::Env& env, const nc::GetSanityCheckTaskResponseBody& body, bool verbose) {
  json::Value shape = serializeSanityCheck(body);
  if (env.Printer.Format != "table") return env.Printer.Render(shape, "task_id");
  // The details are copied out before the erase below, which removes them from the record that
  // find pointed into.
  json::Value details = shape.find("check_details") ? *shape.find("check_details") : json::Value::MakeArray();
  shape.erase("check_details");
  RETURN_IF_ERROR(env.Printer.Render(shape, "task_id"));
  if (details.size() > 0) {
    *env.Out << "\n";
    return env.Printer.RenderColumns(details, "", detailColumns());
  }
  // The hint appears only when the details were not asked for. It goes to the error stream, so it
  // does not mix with the table.
  if (!verbose) {
    *env.Err << "[info] no per-checkpoint details returned; add --verbose to ask the API for them\n";
  }
  return nullptr;
}

// The lower bounds are tested first to give a message naming the flag, then the range check covers
// sums and conversions in the polling loop. This runs for each mode, including the two that do not
// poll.
base::Error validateSanityPollTiming(const SanityFlags& flags) {
  if (flags.timeout < 1) return errs::Usage("--timeout must be >= 1");
  if (flags.interval < 1) return errs::Usage("--interval must be >= 1");
  return checkWaitRange(flags.timeout, flags.interval, sys::Now());
}

// All flag checks come before the client is built and before the create call, so a usage error
// leaves no task behind on the service.
base::Error runSanityCheck(cmdline::Command& cmd, const SanityFlags& flags, const std::vector<std::string>& args) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::string id, instanceIDFromArgs(*env, args));
  RETURN_IF_ERROR(cmdargs::CheckIDFlag(cmd, "task-id", "task"));
  if (flags.async && !flags.task_id.empty()) {
    return errs::Usage(
        "--async and --task-id are mutually exclusive: --async creates a task, --task-id reads an existing one.");
  }
  RETURN_IF_ERROR(validateSanityPollTiming(flags));
  ASSIGN_OR_RETURN(std::string check_type, resolveCheckType(flags.type));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));

  // An existing task is read once and rendered whatever its status is; a task still running is
  // shown as such and not waited for.
  if (!flags.task_id.empty()) {
    ASSIGN_OR_RETURN(nc::GetSanityCheckTaskResponseBody body,
                     getSanityTask(*client, check_type, flags.task_id, flags.verbose));
    return renderSanityResult(*env, body, flags.verbose);
  }

  auto create = std::make_shared<nc::CreateSanityCheckTaskRequest>();
  create->InstanceId = id;
  ASSIGN_OR_RETURN(std::shared_ptr<nc::CreateSanityCheckTaskResponse> created,
                   client->CreateSanityCheckTask(check_type, create));
  // A null response, body or id all collapse to an empty string, which is then handled the same
  // way as an empty id sent by the service. Without an id there is nothing to poll or to show.
  std::string task_id = created && created->Body && created->Body->TaskId ? *created->Body->TaskId : std::string();
  if (task_id.empty()) {
    return serviceError("SanityCheckNoTaskId", "CreateSanityCheckTask returned no task id for " + id);
  }
  // The status "Created" is set here; the task has not been read at this point.
  if (flags.async) {
    return env->Printer.Render(
        ToValue({{"instance_id", id}, {"task_id", task_id}, {"check_type", check_type}, {"status", "Created"}}),
        "task_id");
  }
  // The callback captures locals by reference. That holds because the polling finishes before this
  // function returns; it must not be kept for later use.
  ASSIGN_OR_RETURN(nc::GetSanityCheckTaskResponseBody body,
                   pollSanityTask([&] { return getSanityTask(*client, check_type, task_id, flags.verbose); },
                                  {id, check_type, task_id}, flags.timeout, flags.interval, *env->Err));
  return renderSanityResult(*env, body, flags.verbose);
}

}  // namespace

// The pair is terminal, then recognised. " Running " is trimmed and lowered to "running" and gives
// false, true; "Failed" gives true, true; "paused" is in neither set and gives false, false. An
// empty status gives false, false as well, so it is polled further and not taken as an end.
TaskStatus isTerminalStatus(std::string_view status) {
  const std::string s = text::ToLower(text::TrimSpace(status));
  if (s.empty()) return {false, false};
  if (runningStatuses().contains(s)) return {false, true};
  if (terminalStatuses().contains(s)) return {true, true};
  return {false, false};
}

// The lookup ignores case, but an unknown value keeps its own: " Ssh " becomes "SSH", while " Gpu
// " is passed on as "Gpu". Only a blank value is refused, so new service types work without a
// change here.
base::Result<std::string> resolveCheckType(const std::string& value) {
  const std::string trimmed(text::TrimSpace(value));
  if (trimmed.empty()) return errs::Usage("--type must not be empty (known value: ssh).");
  auto known = knownCheckTypes().find(text::ToLower(trimmed));
  return known != knownCheckTypes().end() ? known->second : trimmed;
}

// Reads at least once, before any sleep. The caller must have checked both numbers with
// validateSanityPollTiming; they are not tested again here.
base::Result<nc::GetSanityCheckTaskResponseBody> pollSanityTask(
    const std::function<base::Result<nc::GetSanityCheckTaskResponseBody>()>& get, const SanityTask& task,
    int64_t timeout_seconds, int64_t interval_seconds, std::ostream& err) {
  // The range is checked first, so the sum and the milliseconds fit.
  const sys::TimePoint deadline =
      sys::Now() + std::chrono::duration_cast<sys::TimePoint::duration>(std::chrono::seconds(timeout_seconds));
  // Both error hints use this text. It names the resolved check type, so the suggested command
  // asks for the same type as this run.
  const std::string requery = fmt::format("Re-query with 'vok nbk instance sanity-check {} --type {} --task-id {}'.",
                                          task.instance_id, task.check_type, task.task_id);
  bool warned = false;
  while (true) {
    base::Result<nc::GetSanityCheckTaskResponseBody> got = get();
    // A failed read ends the wait at once; there is no retry in this loop.
    if (!got.ok()) {
      return base::Error(
          std::make_shared<sanityPollError>(got.error(), "The task was created and is still running. " + requery));
    }
    const std::string status = got->Status.value_or("");
    const TaskStatus verdict = isTerminalStatus(status);
    if (verdict.terminal) return std::move(got).value();
    // The warning is given once for the whole wait, even if the status later changes to another
    // unknown one. Otherwise each poll would repeat it.
    if (!verdict.recognised && !warned) {
      err << "[warn] unrecognized sanity check status " << text::Quote(status)
          << "; treating it as not finished and continuing to poll\n";
      warned = true;
    }
    // The deadline is looked at only after a read that did not end the wait, so a terminal status
    // wins even when it arrives late. With a timeout of 12 and an interval of 5, reads fall near
    // 0, 5, 10 and 15 seconds, and the timeout is reported after the one at 15, apart from the
    // time the reads take.
    if (sys::Now() > deadline) {
      // A blank status would leave the message with nothing after "last:".
      const std::string last = text::TrimSpace(status).empty() ? std::string("none reported") : status;
      return base::Error(std::make_shared<sanityTimeoutError>(
          fmt::format("sanity check task {} on instance {} did not reach a terminal status within {}s (last: {})",
                      task.task_id, task.instance_id, timeout_seconds, last),
          requery));
    }
    sys::Sleep(std::chrono::milliseconds(interval_seconds * 1000));
  }
}

std::unique_ptr<cmdline::Command> newSanityCheckCmd() {
  auto cmd = std::make_unique<cmdline::Command>("sanity-check [instance-id]",
                                                "Run a sanity check on a NBK instance and report the result.");
  cmd->Long = std::string(
                  "Run a sanity check on a NBK instance.\n\n"
                  "A check is an asynchronous task: this command creates it and then polls it until it reaches a "
                  "terminal status, because a task id on its own answers nothing. --async gets the task id and "
                  "returns immediately; --task-id re-reads a task created earlier.\n\n"
                  "A check that finds problems still exits 0: the command did its job. Read the verdict from the "
                  "payload, for example:\n"
                  "  vok nbk instance sanity-check -o json | jq -e '.issues == []'\n\n") +
              kOptionalIdSentence;
  cmd->Example =
      "  # Check SSH connectivity and wait for the verdict\n"
      "  vok nbk instance sanity-check nbk-xxxxxxxx\n\n"
      "  # Create only, and keep the task id\n"
      "  vok nbk instance sanity-check nbk-xxxxxxxx --async\n\n"
      "  # Re-read a task created earlier\n"
      "  vok nbk instance sanity-check nbk-xxxxxxxx --task-id tsk-xxxx";
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  // The callback's copy of the pointer keeps the flag values alive after this function has
  // returned.
  auto flags = std::make_shared<SanityFlags>();
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->type, "type", "ssh", "Check type. Known: ssh. Any other value is sent to the API as given.");
  f.StringVar(&flags->task_id, "task-id", "",
              "Read an existing task instead of creating one (mutually exclusive with --async).");
  f.BoolVar(&flags->async, "async", false, "Create the task and print its id without waiting for the result.");
  f.BoolVar(&flags->verbose, "verbose", false,
            "Ask the API for the per-checkpoint details (API 'Verbose'). Without it the result carries only the "
            "issue list. Unrelated to --debug.");
  f.Int64Var(&flags->timeout, "timeout", 300,
             "Seconds to wait for a terminal status. Bounds the whole poll; each single request is separately "
             "bounded by the client's 30s connect/read timeouts.");
  f.Int64Var(&flags->interval, "interval", 5, "Seconds between polls.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) {
    return runSanityCheck(c, *flags, args);
  };
  return cmd;
}

}  // namespace vok::product::nbk
