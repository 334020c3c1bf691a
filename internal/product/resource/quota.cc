/*
 * Defines the quota subcommands list, get, workloads and user-usage, and carries each one from
 * parsed options to printed output. A builder binds options to a shared flags struct and passes
 * that struct with a run function to the command, so parsing fills the object the run function
 * reads. The three listing runs share one path: start the list with its checks and default
 * columns, create a client, fill a paged request, call the service, then turn the records into
 * rows and render the chosen columns. The get run has no paging or columns and renders one record.
 * The first step that fails ends a run.
 */
#include <memory>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/cmdargs/read_back.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/resource/detail.h"
#include "internal/serialize/rows.h"
#include "platform/base/narrow.h"

namespace vok::product::resource {

namespace {

// The one list feeds both the listing's default columns and the help text of the columns option,
// so the two can't drift apart. Each name has to be a key that serializeQuota writes. The local
// static is built on the first call and lives until the program ends, which makes returning a
// reference valid.
const std::vector<std::string>& quotaDefaultColumns() {
  static const std::vector<std::string> cols = {"quota_id", "quota_name",   "resource_type", "gpu_type",
                                                "status",   "gpu_capacity", "gpu_used"};
  return cols;
}

// These are keys of serializeQueueInfo. It writes both workload_status and status, which come from
// separate record fields: the option help describes the first with values such as Running and the
// second as the queue's Enqueued or Dequeued.
const std::vector<std::string>& workloadDefaultColumns() {
  static const std::vector<std::string> cols = {"workload_id",     "workload_name", "workload_type",
                                                "workload_status", "status",        "position",
                                                "priority",        "user_name",     "gmt_enqueued_time"};
  return cols;
}

// The key is username here but user_name in the workload columns, because the two serializers
// spell it differently; copying a name from one list to the other would match no key. The
// resources key is in the row too, but is not shown by default.
const std::vector<std::string>& userDefaultColumns() {
  static const std::vector<std::string> cols = {"user_id", "username", "workload_count"};
  return cols;
}

// ---- quota list

struct QuotaListFlags : cmdargs::ListFlags {
  // Options that accept several values, such as status and quota_ids, stay one comma-separated
  // string and go to the request unsplit.
  std::string name, resource_type, status, gpu_type, quota_ids, parent_quota_id, layout_mode, labels;
  std::string workspace_name;
  // The first two shape the request, while with_config only decides what is kept of the answer.
  // False leaves the request field unset, so an explicit false is not sent for either of them.
  bool has_resource = false, verbose = false, with_config = false;
};

// Lists quotas. Filters go to the service as given, and the only trimming done here is of the
// quota_config key, after the rows are built.
base::Error runQuotaList(cmdline::Command& cmd, const QuotaListFlags& flags) {
  // This comes before the client is created, so an error from starting the list ends the run
  // without a call to the service. The result carries the environment and the resolved columns
  // used below.
  ASSIGN_OR_RETURN(cmdargs::ListRun run, cmdargs::StartListOf(cmd, flags, quotaDefaultColumns(), serializeQuota,
                                                              listChecks(cmdargs::Paging32::kBoth)));
  ASSIGN_OR_RETURN(std::shared_ptr<vc::Client> c, openapi::NewClient<vc::Client>(*run.env->Config, run.env->Err));

  auto req = cmdargs::PagedRequest32<vc::ListQuotasRequest>(flags.paging);
  setText(req->QuotaName, flags.name);
  setText(req->ResourceType, flags.resource_type);
  setText(req->Statuses, flags.status);
  setText(req->GPUType, flags.gpu_type);
  setText(req->QuotaIds, flags.quota_ids);
  setText(req->ParentQuotaId, flags.parent_quota_id);
  setText(req->LayoutMode, flags.layout_mode);
  setText(req->Labels, flags.labels);
  setText(req->WorkspaceName, flags.workspace_name);
  cmdargs::SetSort(*req, flags.sort);
  // This request field is text, unlike the boolean Verbose next to it, so the value is the word
  // "true".
  if (flags.has_resource) req->HasResource = "true";
  if (flags.verbose) req->Verbose = true;
  // The workspace scope is read from the configuration, not from an option of this command;
  // --workspace-name is a separate filter sent alongside it.
  setText(req->WorkspaceIds, run.env->Config->WorkspaceID());

  ASSIGN_OR_RETURN(std::shared_ptr<vc::ListQuotasResponse> resp, c->ListQuotas(req));
  // A response without a body gives RowsOf a null list instead of dereferencing the missing body.
  // The serializer handed over is the same one given to StartListOf, which keeps the row keys in
  // line with the columns.
  json::Value rows =
      serialize::RowsOf(resp->Body ? &resp->Body->Quotas : nullptr, serialize::NullItem::kEmptyRow, serializeQuota);
  // The configuration is a row's largest field and says how the cluster is
  // set up rather than what it holds.
  if (!flags.with_config && !containsColumn(run.columns, "quota_config")) {
    // Asking for the column counts as wanting it: "--columns quota_id,quota_config" keeps the key
    // without --with-config, while a plain listing drops it, since the default columns don't name
    // it. The key has to go before rendering, as the printer receives the whole rows and not just
    // the chosen columns.
    for (json::Value& row : rows.items()) row.erase("quota_config");
  }
  return run.env->Printer.RenderColumns(rows, "quota_id", run.columns);
}

// ---- quota get

struct QuotaGetFlags {
  // The sense of brief is reversed on its way to the service: leaving it false is what asks for
  // the full payload.
  bool brief = false, with_node_meta = false;
};

// Fetches one quota by id and renders the complete record, quota_config included, since nothing is
// erased on this path.
base::Error runQuotaGet(cmdline::Command& cmd, const std::string& id, const QuotaGetFlags& flags) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<vc::Client> c, openapi::NewClient<vc::Client>(*env->Config, env->Err));
  auto req = std::make_shared<vc::GetQuotaRequest>();
  // With --brief the field is left unset instead of being sent as false, so the service's own
  // default applies.
  if (!flags.brief) req->Verbose = true;
  if (flags.with_node_meta) req->WithNodeMeta = true;
  ASSIGN_OR_RETURN(std::shared_ptr<vc::GetQuotaResponse> resp, c->GetQuota(id, req));
  // The body is taken out through ReadBack, and its error ends the run, so rendering starts only
  // once a body was obtained.
  ASSIGN_OR_RETURN(std::shared_ptr<vc::GetQuotaResponseBody> body, cmdargs::ReadBack("GetQuota", resp));
  return env->Printer.Render(serializeQuotaBody(body.get()), "quota_id");
}

// ---- quota workloads

struct WorkloadFlags : cmdargs::ListFlags {
  // These hold raw option text; the lists among them are passed on comma-separated, without
  // splitting or checking the ids.
  std::string status, workload_type, workload_status, workload_ids, user_ids, workspace_ids, sub_quota_ids;
  bool all_users = false, with_historical_data = false;
};

// Lists the workloads of one quota. The id goes into the call itself and the filters into the
// request.
base::Error runQuotaWorkloads(cmdline::Command& cmd, const std::string& id, const WorkloadFlags& flags) {
  // Finished workloads are found only by their ids.
  auto historical = [&flags]() -> base::Error {
    // A null error means the rule is met. "--with-historical-data" alone fails here,
    // "--with-historical-data --workload-ids trn12345678" passes, and without the option the ids
    // don't matter.
    if (!flags.with_historical_data || !flags.workload_ids.empty()) return nullptr;
    return errs::Usage(
        "--with-historical-data requires --workload-ids (the server only looks up finished workloads by explicit "
        "id)");
  };
  // The rule on historical data travels with the paging checks into StartListOf, so it is tied to
  // the start of the list, ahead of the client and the request. The lambda holds a reference to
  // flags, which outlives this call.
  ASSIGN_OR_RETURN(cmdargs::ListRun run, cmdargs::StartListOf(cmd, flags, workloadDefaultColumns(), serializeQueueInfo,
                                                              listChecks(cmdargs::Paging32::kBoth, historical)));
  ASSIGN_OR_RETURN(std::shared_ptr<vc::Client> c, openapi::NewClient<vc::Client>(*run.env->Config, run.env->Err));

  auto req = cmdargs::PagedRequest32<vc::ListQuotaWorkloadsRequest>(flags.paging);
  setText(req->Status, flags.status);
  setText(req->WorkloadType, flags.workload_type);
  setText(req->WorkloadStatuses, flags.workload_status);
  setText(req->WorkloadIds, flags.workload_ids);
  setText(req->UserIds, flags.user_ids);
  setText(req->WorkspaceIds, flags.workspace_ids);
  setText(req->SubQuotaIds, flags.sub_quota_ids);
  cmdargs::SetSort(*req, flags.sort);
  // Only false is ever sent. Without --all-users the field stays unset and the service falls back
  // to the caller's own workloads.
  if (flags.all_users) req->ShowOwn = false;
  if (flags.with_historical_data) req->WithHistoricalData = true;

  ASSIGN_OR_RETURN(std::shared_ptr<vc::ListQuotaWorkloadsResponse> resp, c->ListQuotaWorkloads(id, req));
  json::Value rows = serialize::RowsOf(resp->Body ? &resp->Body->Workloads : nullptr, serialize::NullItem::kEmptyRow,
                                       serializeQueueInfo);
  return run.env->Printer.RenderColumns(rows, "workload_id", run.columns);
}

// ---- quota user-usage

struct UserUsageFlags : cmdargs::ListFlags {
  std::string user_id, username, workspace_id;
  bool self_only = false;
  // Held in 64 bits although the request takes 32, so a value such as 3000000000 can be parsed and
  // then refused by the range check instead of wrapping to another number.
  int64_t workload_count = 0;
  // Needed because the value 0 alone can't tell "not given" from "given as 0". The command's
  // builder sets it, and the run function dereferences it without a null test, so a UserUsageFlags
  // made elsewhere must set it too.
  const cmdline::Flag* workload_count_flag = nullptr;
};

// Lists usage per user for one quota, reading the result from whichever of two response fields
// holds it.
base::Error runQuotaUserUsage(cmdline::Command& cmd, const std::string& id, const UserUsageFlags& flags) {
  // The check names the option as the user typed it, so that an error can point at
  // --workload-count.
  auto count_in_range = [&flags]() { return cmdargs::CheckInt32("--workload-count", flags.workload_count); };
  ASSIGN_OR_RETURN(cmdargs::ListRun run, cmdargs::StartListOf(cmd, flags, userDefaultColumns(), serializeQuotaUser,
                                                              listChecks(cmdargs::Paging32::kBoth, count_in_range)));
  ASSIGN_OR_RETURN(std::shared_ptr<vc::Client> c, openapi::NewClient<vc::Client>(*run.env->Config, run.env->Err));

  auto req = cmdargs::PagedRequest32<vc::ListQuotaActiveUserUsagesRequest>(flags.paging);
  setText(req->UserId, flags.user_id);
  setText(req->Username, flags.username);
  setText(req->WorkspaceId, flags.workspace_id);
  cmdargs::SetSort(*req, flags.sort);
  if (flags.self_only) req->SelfOnly = true;
  // Zero is a count like any other: the flag is sent whenever it was given.
  if (flags.workload_count_flag->Changed()) req->WorkloadCount = base::NarrowInt32(flags.workload_count);

  ASSIGN_OR_RETURN(std::shared_ptr<vc::ListQuotaActiveUserUsagesResponse> resp, c->ListQuotaActiveUserUsages(id, req));
  auto* list = resp->Body ? &resp->Body->QuotaUserUsages : nullptr;
  // The response type has two lists with nearly the same name. The plural one wins when it has
  // entries; if it is unset or empty, the singular one is used, even if that is empty too. With no
  // body, list stays null and neither is touched.
  if (list && (!*list || (*list)->empty())) list = &resp->Body->QuotaUserUsage;
  json::Value rows = serialize::RowsOf(list, serialize::NullItem::kEmptyRow, serializeQuotaUser);
  return run.env->Printer.RenderColumns(rows, "user_id", run.columns);
}

// ---- the commands

std::unique_ptr<cmdline::Command> newQuotaListCmd() {
  // Shared ownership is needed because the options write into this struct when the command line is
  // parsed, after this function has returned.
  auto flags = std::make_shared<QuotaListFlags>();
  auto cmd = cmdargs::NoArgsCommand("list", "List resource quotas.", flags, runQuotaList);
  // The first argument of the help is a sample value for the columns option, so its names should
  // be real row keys.
  cmdargs::AddListFlags(*cmd, *flags, cmdargs::ColumnsFlagHelp("quota_id,status,gpu_type", quotaDefaultColumns()));
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->name, "name", "", "Filter by quota name.");
  f.StringVar(&flags->resource_type, "resource-type", "",
              "Filter by resource type: HVX, Tessel, SelfManagedKvrPro, SelfManagedKvrTessel or SelfManagedZSQ "
              "(default: all).");
  f.StringVar(&flags->status, "status", "",
              "Filter by status, comma-separated: Creating, Ready, Scaling, Deleting, Deleted (the service "
              "includes Scaling when filtering by Ready).");
  f.StringVar(&flags->gpu_type, "gpu-type", "", "Filter by GPU type.");
  f.StringVar(&flags->quota_ids, "quota-ids", "", "Quota ids to look up at once, comma-separated.");
  f.StringVar(&flags->parent_quota_id, "parent-quota-id", "",
              "Only the direct sub-quotas of this quota (an empty parent cannot be expressed; use --layout-mode "
              "Tree to start from the root quotas).");
  f.StringVar(&flags->layout_mode, "layout-mode", "",
              "Layout: Tree or List; Tree with no other filter lists the root quotas only.");
  f.StringVar(&flags->labels, "labels", "",
              "Filter by labels as key=value pairs, comma-separated (e.g. official=true,gpu=false).");
  f.BoolVar(&flags->has_resource, "has-resource", false, "Only quotas that hold non-zero resources.");
  f.StringVar(&flags->workspace_name, "workspace-name", "", "Filter by workspace name.");
  cmdargs::AddSortFlags(*cmd, flags->sort,
                        "Sort field: QuotaId, QuotaName, Version, Status, CPU, SystemReservedCPU, Memory, "
                        "SystemReservedMemory, GPU, UsedCPU, UsedMemory, UsedGPU, CPUUsageRate, MemoryUsageRate, "
                        "GPUUsageRate, GPUType, GmtCreatedTime, GmtModifiedTime, AllocatedCPU, AllocatedMemory, "
                        "AllocatedGPU, WorkspaceName, NodeNum, HyperNodeNum (service default: QuotaName).",
                        "Sort order: asc or desc (service default: desc).");
  f.BoolVar(&flags->verbose, "verbose", false,
            "Include per-quota usage details (used and requested amounts); slower, off by default on the "
            "service.");
  f.BoolVar(&flags->with_config, "with-config", false,
            "Keep quota_config in the rows: the quota configuration (cluster id, VPC, GPU drivers, preemption "
            "switches) is a row's largest field and describes cluster set-up rather than capacity. 'quota get' "
            "always includes it.");
  return cmd;
}

// Takes exactly one positional argument, the quota id, which reaches runQuotaGet as its id
// parameter. No list, column or sort options are added, as a single record is rendered.
std::unique_ptr<cmdline::Command> newQuotaGetCmd() {
  auto flags = std::make_shared<QuotaGetFlags>();
  auto cmd = cmdargs::OneArgCommand("get <quota-id>", "Get resource quota details.", flags, runQuotaGet);
  cmdline::FlagSet& f = cmd->Flags();
  f.BoolVar(&flags->brief, "brief", false,
            "Skip the detailed payload (usage amounts, workspace specs); by default the complete quota is asked "
            "for.");
  f.BoolVar(&flags->with_node_meta, "with-node-meta", false,
            "Ask the service for per-node metadata. The response record has no NodesMeta field, so that data "
            "does not reach the output; use 'vok api vokstudio GetQuota' to see it.");
  return cmd;
}

// The rule that --with-historical-data needs --workload-ids is not enforced by these option
// definitions; runQuotaWorkloads checks it. A change to the rule has to be made there as well as
// in the help below.
std::unique_ptr<cmdline::Command> newQuotaWorkloadsCmd() {
  auto flags = std::make_shared<WorkloadFlags>();
  auto cmd = cmdargs::OneArgCommand(
      "workloads <quota-id>",
      "List workloads queued or running in a quota (your own by default; --all-users for everyone).", flags,
      runQuotaWorkloads);
  cmd->Example =
      "  # Your own workloads in queue order\n"
      "  vok resource quota workloads quota1a2b3c4d5e6f\n\n"
      "  # Everyone's trn workloads, newest enqueued first\n"
      "  vok resource quota workloads quota1a2b3c4d5e6f --all-users --workload-type trn --sort-by GmtEnqueuedTime "
      "--order desc\n\n"
      "  # One finished workload\n"
      "  vok resource quota workloads quota1a2b3c4d5e6f --with-historical-data --workload-ids trn12345678";
  cmdargs::AddListFlags(*cmd, *flags,
                        cmdargs::ColumnsFlagHelp("workload_id,status,position", workloadDefaultColumns()));
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->status, "status", "",
              "Queue status: Enqueued (waiting) or Dequeued (scheduled) (default: both).");
  f.StringVar(&flags->workload_type, "workload-type", "",
              "Workload type: trn, nbk, qel or tensorboard (default: all types).");
  f.StringVar(&flags->workload_status, "workload-status", "",
              "Workload statuses, comma-separated: Creating, Created, Queuing, Dequeued, PreAllocation, "
              "EnvPreparing, SanityChecking, Pending, Running, Saving, Recovering, Stopping, Deleting, Terminating, "
              "Restarting, SucceededReserving, FailedReserving, Stopped, Deleted, Failed, Complete, SaveFailed, "
              "SanityCheckFailed.");
  f.StringVar(&flags->workload_ids, "workload-ids", "", "Workload ids, comma-separated.");
  f.StringVar(&flags->user_ids, "user-ids", "", "User ids (UID), comma-separated.");
  f.StringVar(&flags->workspace_ids, "workspace-ids", "", "Workspace ids, comma-separated.");
  f.StringVar(&flags->sub_quota_ids, "sub-quota-ids", "", "Sub-quota ids, comma-separated.");
  cmdargs::AddSortFlags(*cmd, flags->sort,
                        "Sort field: WorkloadId, WorkloadName, WorkloadType, UserId, QuotaId, Position, Priority, "
                        "WorkspaceId, GmtEnqueuedTime, GmtPositionModifiedTime, CPU, Memory, GPU, "
                        "WorkloadCreatedTime, GmtDequeuedTime, InstanceId, WorkloadStatus, UseOversoldResource "
                        "(service default: Position, the queue order).",
                        "Sort order: asc or desc (service default: asc).");
  f.BoolVar(&flags->all_users, "all-users", false,
            "List every user's workloads; without it the service lists only your own (its ShowOwn defaults to "
            "true).");
  f.BoolVar(&flags->with_historical_data, "with-historical-data", false,
            "Include finished workloads; requires --workload-ids.");
  return cmd;
}

// Besides binding the options, this completes the flags struct with the pointer that
// runQuotaUserUsage needs, so the two have to be changed together.
std::unique_ptr<cmdline::Command> newQuotaUserUsageCmd() {
  auto flags = std::make_shared<UserUsageFlags>();
  auto cmd = cmdargs::OneArgCommand("user-usage <quota-id>",
                                    "List per-user resource usage in a quota (aggregates sub-quotas by default).",
                                    flags, runQuotaUserUsage);
  cmd->Example =
      "  # Who occupies how much of the quota, sub-quotas included\n"
      "  vok resource quota user-usage quota1a2b3c4d5e6f\n\n"
      "  # This quota only, heaviest GPU users first\n"
      "  vok resource quota user-usage quota1a2b3c4d5e6f --self-only --sort-by UsedGPU --order desc";
  cmdargs::AddListFlags(*cmd, *flags, cmdargs::ColumnsFlagHelp("username,workload_count", userDefaultColumns()));
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->user_id, "user-id", "", "Filter by user id (UID); exact match.");
  f.StringVar(&flags->username, "username", "",
              "Fuzzy match of user names against the workspace members; together with --user-id the id must be "
              "among the matched members, or the result is empty.");
  f.BoolVar(&flags->self_only, "self-only", false,
            "Count this quota only; without it usage is aggregated over all descendant sub-quotas. It does not "
            "filter by caller.");
  f.StringVar(&flags->workspace_id, "workspace-id", "",
              "Workspace used to resolve user names and to scope the aggregation (service default: the quota's "
              "first bound workspace).");
  // Int64Var returns the flag it registered, and its address is kept so the run function can ask
  // whether the option was given. That address must stay valid while further options, such as the
  // sort ones below, are added to the command.
  flags->workload_count_flag = &f.Int64Var(&flags->workload_count, "workload-count", 0,
                                           "Only users whose workload count equals this value exactly.");
  cmdargs::AddSortFlags(*cmd, flags->sort,
                        "Sort field: UserId, SubmittedCPU, SubmittedMemory, SubmittedGPU, UsedCPU, UsedMemory, "
                        "UsedGPU, WorkloadCount (service default: UserId).",
                        "Sort order: asc or desc (service default: asc).");
  return cmd;
}

}  // namespace

// Sits outside the unnamed namespace because the resource command, built in another source file,
// calls it. The parent does no work of its own: it takes ownership of the four subcommands, and a
// new one becomes reachable only when added here.
std::unique_ptr<cmdline::Command> newQuotaCmd() {
  auto cmd = std::make_unique<cmdline::Command>("quota", "Resource quotas (read-only).");
  cmd->AddCommand(newQuotaListCmd());
  cmd->AddCommand(newQuotaGetCmd());
  cmd->AddCommand(newQuotaWorkloadsCmd());
  cmd->AddCommand(newQuotaUserUsageCmd());
  return cmd;
}

}  // namespace vok::product::resource
