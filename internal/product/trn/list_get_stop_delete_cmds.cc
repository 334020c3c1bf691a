/*
 * Builds the list, get, stop and delete subcommands for jobs and runs them. Each builder binds its
 * options to a struct, or one bool, held by a shared pointer that the command's callback shares,
 * so parsed values reach the run function when the command executes. A run function obtains the
 * environment, then a client, sends one request and renders the answer through the environment's
 * printer with job_id as the id field. Stop and delete go through one common path that also
 * handles the dry run and the confirmation, both ahead of the request.
 */
#include <memory>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/cmdargs/read_back.h"
#include "internal/confirm/confirm.h"
#include "internal/openapi/openapi.h"
#include "internal/product/trn/detail.h"
#include "internal/serialize/rows.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

// Paging, sorting and column choices live in the base struct; these are the filters of this
// listing alone. An empty text means the option was not given and sends no filter.
struct JobListFlags : cmdargs::ListFlags {
  std::string display_name;
  std::string status;
  std::string job_type;
  std::string workspace_id;
  bool all_workspaces = false;
  bool show_own = false;
  std::string since = "7d";
};

// StartList does the shared preparation, including the callback that fills `since`; the request is
// then built from what it leaves in `run`, so nothing below may move ahead of it.
base::Error runList(cmdline::Command& cmd, const JobListFlags& flags) {
  std::string since;
  // The macro returns from this lambda, not from runList: a window that resolveSince refuses
  // becomes the callback's own error. The result lands in the outer `since` by reference.
  auto resolve_since = [&]() -> base::Error {
    ASSIGN_OR_RETURN(since, resolveSince(flags.since));
    return nullptr;
  };
  // Both paging fields are 32-bit: a page past that range is refused, not
  // sent as another one.
  ASSIGN_OR_RETURN(cmdargs::ListRun run, cmdargs::StartList(cmd, flags, defaultListColumns(), listColumnNames(),
                                                            {.env = cmdargs::EnvStep::kFirst,
                                                             .columns = cmdargs::ColumnsStep::kBeforePaging,
                                                             .pages_from_one = true,
                                                             .paging_32 = cmdargs::Paging32::kBoth,
                                                             .check = resolve_since}));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env->Config, env->Err));

  auto req = cmdargs::PagedRequest32<tc::ListJobsRequest>(flags.paging);
  // Optional fields are set only when there is something to say, so an unused filter stays absent
  // instead of being sent as an empty text or false.
  if (!since.empty()) req->StartTime = since;
  if (flags.show_own) req->ShowOwn = true;
  if (!flags.display_name.empty()) req->DisplayName = flags.display_name;
  if (!flags.status.empty()) req->Status = flags.status;
  if (!flags.job_type.empty()) req->JobType = flags.job_type;
  cmdargs::SetSort(*req, flags.sort);
  // An explicit --workspace-id wins. Without one the configured workspace is used, except under
  // --all-workspaces, where falling back to it would narrow the very search that was asked for.
  std::string workspace = flags.workspace_id;
  if (workspace.empty() && !flags.all_workspaces) workspace = env->Config->WorkspaceID();
  if (!workspace.empty()) req->WorkspaceId = workspace;
  // Listing across workspaces covers the user's own jobs, as the option's help says, so ShowOwn is
  // set here even when --show-own was not given.
  if (flags.all_workspaces) {
    req->FromAllWorkspaces = true;
    req->ShowOwn = true;
  }

  ASSIGN_OR_RETURN(std::shared_ptr<tc::ListJobsResponse> resp, c->ListJobs(req));
  // A null response or body is passed on as a null list, so Jobs is never reached through a null
  // pointer.
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Jobs : nullptr, serialize::NullItem::kEmptyRow,
                                       serializeJobItem);
  return env->Printer.RenderColumns(forFormat(std::move(rows), env->Printer.Format), "job_id", run.columns);
}

base::Error runGet(cmdline::Command& cmd, const std::string& id, bool brief) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env->Config, env->Err));
  auto req = std::make_shared<tc::GetJobRequest>();
  // With --brief the field is left unset, not sent as false.
  if (!brief) req->NeedDetail = true;
  ASSIGN_OR_RETURN(std::shared_ptr<tc::GetJobResponse> resp, c->GetJob(id, req));
  // An error from ReadBack ends the command here, before anything is serialized or printed.
  ASSIGN_OR_RETURN(std::shared_ptr<tc::GetJobResponseBody> body, cmdargs::ReadBack("GetJob", resp));
  return env->Printer.Render(forFormat(serializeJob(body.get()), env->Printer.Format), "job_id");
}

// dry_run is looked at before yes: with both given, the plan is printed and nothing is sent.
struct ChangeFlags {
  bool dry_run = false;
  bool yes = false;
};

// stop and delete: the same road with other words.
struct ChangeWords {
  const char* action;  // "stop"
  // Shown to the user and also compared in runChange to choose the client call: any text other
  // than "StopJob" leads to DeleteJob.
  const char* api;     // "StopJob"
  const char* done;    // "stopped"
};

base::Error runChange(cmdline::Command& cmd, const std::string& id, const ChangeFlags& flags,
                      const ChangeWords& words) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  // Returns ahead of the confirmation and the client, so a preview neither asks nor connects.
  if (flags.dry_run) {
    return confirm::PrintDryRun(*env->Out, {words.action, id, words.api, json::Value()});
  }
  RETURN_IF_ERROR(confirm::Require(*env->Out, words.action, id, words.api, json::Value(), flags.yes));
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env->Config, env->Err));
  // Wrapped in a std::string so that the characters are compared, not the two pointers.
  if (std::string(words.api) == "StopJob") {
    RETURN_IF_ERROR(c->StopJob(id).error());
  } else {
    RETURN_IF_ERROR(c->DeleteJob(id).error());
  }
  // The answer's body is not used: the output repeats the id as given and the word for the
  // finished action.
  return env->Printer.Render(sortedObject({{"job_id", json::Value(id)}, {"action", json::Value(words.done)}}),
                             "job_id");
}

std::unique_ptr<cmdline::Command> changeCmd(const std::string& use, const std::string& short_desc,
                                            const ChangeWords& words) {
  auto cmd = std::make_unique<cmdline::Command>(use, short_desc);
  auto flags = std::make_shared<ChangeFlags>();
  // Exactly one argument is demanded here, which is what lets the callback read args[0] unchecked.
  cmd->Args = cmdargs::IDArgs(cmdline::ExactArgs(1));
  confirm::AddDryRunFlag(cmd->Flags(), &flags->dry_run, "Show planned action without executing.");
  confirm::AddYesFlag(cmd->Flags(), &flags->yes, "Skip confirmation (required for non-interactive use).");
  // The flag set keeps raw pointers into `flags`, so the shared pointer captured here keeps them
  // valid. `words` is copied because callers pass a temporary that is gone by the time the command
  // runs; its texts are literals and outlive it.
  cmd->Run = [flags, words](cmdline::Command& c, const std::vector<std::string>& args) {
    return runChange(c, args[0], *flags, words);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCmd() {
  auto flags = std::make_shared<JobListFlags>();
  auto cmd = cmdargs::NoArgsCommand("list", "List TRN jobs.", flags, runList);
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->display_name, "display-name", "", "Filter by job display name.");
  f.StringVar(&flags->status, "status", "", "Filter by status (e.g. Running, Succeeded, Failed).");
  f.StringVar(&flags->job_type, "job-type", "", "Filter by job type (e.g. PyTorchJob, TFJob).");
  f.StringVar(&flags->workspace_id, "workspace-id", "", "Workspace ID (defaults to the configured workspace_id).");
  cmdargs::AddSortFlags(*cmd, flags->sort, "Field to sort by (e.g. GmtCreateTime).", "Sort order: asc or desc.");
  f.BoolVar(&flags->all_workspaces, "all-workspaces", false,
            "List your own jobs across every workspace you can reach (ignores the configured "
            "workspace).");
  f.BoolVar(&flags->show_own, "show-own", false, "Only jobs submitted by the current user.");
  // The default is spelt here and in JobListFlags; change both together.
  f.StringVar(&flags->since, "since", "7d",
              "Only jobs created within this window (e.g. 48h, 7d, 90d). The service's own default "
              "window is also 7 days, so older jobs stay hidden unless you widen it.");
  cmdargs::AddPagingFlags(*cmd, flags->paging);
  cmdargs::AddColumnsFlag(*cmd, flags->columns,
                          cmdargs::ColumnsFlagHelp("job_id,status,reason_code", defaultListColumns()));
  return cmd;
}

std::unique_ptr<cmdline::Command> newGetCmd() {
  auto cmd = std::make_unique<cmdline::Command>("get <job-id>", "Get TRN job details.");
  auto brief = std::make_shared<bool>(false);
  cmd->Args = cmdargs::IDArgs(cmdline::ExactArgs(1));
  cmd->Flags().BoolVar(brief.get(), "brief", false, "Skip the detailed sections (pods, specs, history).");
  cmd->Run = [brief](cmdline::Command& c, const std::vector<std::string>& args) { return runGet(c, args[0], *brief); };
  return cmd;
}

std::unique_ptr<cmdline::Command> newStopCmd() {
  auto cmd = changeCmd("stop <job-id>", "Stop a running TRN job.", {"stop", "StopJob", "stopped"});
  cmd->Long =
      "Stop a running TRN job.\n\nA stopped job cannot be resumed: work in progress is lost. "
      "Preview with --dry-run, then execute with --yes.";
  return cmd;
}

std::unique_ptr<cmdline::Command> newDeleteCmd() {
  return changeCmd("delete <job-id>", "Delete a TRN job.", {"delete", "DeleteJob", "deleted"});
}

}  // namespace vok::product::trn
