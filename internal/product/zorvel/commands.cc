/*
 * Builds the workspace, dataset and image command groups. A list command goes through startList
 * for its flag checks and environment, then makes a client, sends one paged request, turns the
 * records into rows and prints the chosen columns. A get command takes one id and prints the whole
 * body of the reply instead of selected columns. The flags of a list live in a shared struct that
 * the parser fills and the run function reads.
 */
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/openapi/openapi.h"
#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"
#include "internal/product/zorvel/detail.h"
#include "internal/product/zorvel/zorvel.h"
#include "internal/serialize/rows.h"
#include "platform/record/record.h"
#include "sdk/services/common/service_client.h"
#include "sdk/vessalink/credentials/credential.h"

namespace vok::product::zorvel {

namespace {

constexpr char kColumnsHelp[] =
    "Comma-separated table columns to show (default: the identifying ones). Ignored unless --output "
    "table.";
constexpr char kWorkspaceIdHelp[] = "Workspace ID (default: from config).";

// --type of `image list` -> the label filter sent for it.
const std::map<std::string, std::string>& imageTypeLabels() {
  // The keys are the accepted values of --type, and runImageList refuses anything else. A new
  // entry also needs the help text and the error message changed, as both spell out the choices.
  static const std::map<std::string, std::string> table = {
      {"preset", "system.official=true"},
      {"custom", "system.official=false"},
  };
  return table;
}

// One struct serves all three lists, though not each registers every flag: workspaces register
// neither of these two, datasets only the workspace id. A field with no flag stays empty, which
// means no filter.
struct listFlags : cmdargs::ListFlags {
  std::string workspace_id;
  std::string type;
};

// The paging flags and --columns.
void addPageFlags(cmdline::Command& cmd, listFlags& flags) {
  cmdargs::AddPagingFlags(cmd, flags.paging);
  cmdargs::AddColumnsFlag(cmd, flags.columns, kColumnsHelp);
}

// What the lists check before their client: --columns, then the paging,
// then the environment. The page flags take no test of their own (zero and
// negative pages are sent), but a value bound for a 32-bit field must fit it
// rather than wrap.
base::Result<cmdargs::ListRun> startList(const cmdline::Command& cmd, const listFlags& flags,
                                         const std::vector<std::string>& defaults, const std::set<std::string>& known,
                                         cmdargs::Paging32 paging_32) {
  // The caller names the page fields that its request holds in 32 bits, and that choice has to
  // match the narrowing done later when the request is filled.
  return cmdargs::StartList(cmd, flags, defaults, known,
                            {.env = cmdargs::EnvStep::kLast,
                             .columns = cmdargs::ColumnsStep::kBeforePaging,
                             .pages_from_one = false,
                             .paging_32 = paging_32,
                             .check = nullptr});
}

// The absent env_types list shows as the word null in a table, unlike the
// plain absent values, whose cells stay empty; the other forms keep null.
void markAbsentLists(json::Value& rows, const appctx::Env& env) {
  // Changes the rows in place, so it has to run after they are built and before they are printed.
  if (env.Printer.Format != "table") return;
  for (json::Value& row : rows.items()) {
    json::Value* v = row.find("env_types");
    if (v != nullptr && v->is_null()) *v = json::Value("null");
  }
}

// The flag wins over the configuration. The result can still be empty when neither is set, and
// callers then leave WorkspaceId out of the request.
std::string configuredWorkspace(const appctx::Env& env, const std::string& flag) {
  return flag.empty() ? env.Config->WorkspaceID() : flag;
}

// ---- workspace

base::Error runWorkspaceList(cmdline::Command& cmd, const listFlags& flags) {
  // Only the page size is 32-bit in this request.
  ASSIGN_OR_RETURN(cmdargs::ListRun run, startList(cmd, flags, workspaceDefaultColumns(), workspaceColumnNames(),
                                                   cmdargs::Paging32::kPageSize));
  // This is a reference into run, so run must stay alive and must not be moved from while env is
  // in use.
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  auto req = std::make_shared<zc::ListWorkspacesRequest>();
  // The page number is passed on at full width. Only the size is narrowed, which is why only the
  // size was checked for fit above.
  req->PageNumber = flags.paging.page;
  req->PageSize = services::common::NarrowInt32(flags.paging.page_size);
  ASSIGN_OR_RETURN(std::shared_ptr<zc::ListWorkspacesResponse> resp, c->ListWorkspaces(req));
  // A reply without a body is passed as a null list pointer, and null records inside a list are
  // skipped, so the serializer is called with real records only.
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Workspaces : nullptr,
                                       serialize::NullItem::kSkipped, serializeWorkspace);
  markAbsentLists(rows, *env);
  return env->Printer.RenderColumns(rows, "workspace_id", run.columns);
}

// Prints the reply's body as it came, without the row serializer that the list uses, so fields
// that are not list columns show up too.
base::Error runWorkspaceGet(cmdline::Command& cmd, const std::string& id) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::GetWorkspaceResponse> resp,
                   c->GetWorkspace(id, std::make_shared<zc::GetWorkspaceRequest>()));
  // With no body, a null value is handed to the printer instead of an error being returned.
  json::Value body = resp && resp->Body ? record::ToJson(*resp->Body) : json::Value();
  return env->Printer.Render(jsonRoundTrip(body), "workspace_id");
}

// ---- dataset

base::Error runDatasetList(cmdline::Command& cmd, const listFlags& flags) {
  // Both page fields are 32-bit in this request, so both are checked here before PagedRequest32
  // fills them in.
  ASSIGN_OR_RETURN(cmdargs::ListRun run,
                   startList(cmd, flags, datasetDefaultColumns(), datasetColumnNames(), cmdargs::Paging32::kBoth));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  auto req = cmdargs::PagedRequest32<zc::ListDatasetsRequest>(flags.paging);
  std::string workspace = configuredWorkspace(*env, flags.workspace_id);
  if (!workspace.empty()) req->WorkspaceId = workspace;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::ListDatasetsResponse> resp, c->ListDatasets(req));
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Datasets : nullptr,
                                       serialize::NullItem::kSkipped, serializeDataset);
  return env->Printer.RenderColumns(rows, "dataset_id", run.columns);
}

base::Error runDatasetGet(cmdline::Command& cmd, const std::string& id) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::GetDatasetResponse> resp,
                   c->GetDataset(id, std::make_shared<zc::GetDatasetRequest>()));
  json::Value body = resp && resp->Body ? record::ToJson(*resp->Body) : json::Value();
  return env->Printer.Render(jsonRoundTrip(body), "dataset_id");
}

// ---- image

base::Error runImageList(cmdline::Command& cmd, const listFlags& flags) {
  // As with datasets, page number and page size must both fit 32 bits.
  ASSIGN_OR_RETURN(cmdargs::ListRun run,
                   startList(cmd, flags, imageDefaultColumns(), imageColumnNames(), cmdargs::Paging32::kBoth));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  // Settled before --type is looked at, because the preset case below clears it again.
  std::string workspace = configuredWorkspace(*env, flags.workspace_id);
  auto req = cmdargs::PagedRequest32<zc::ListImagesRequest>(flags.paging);
  req->Verbose = true;
  if (!flags.type.empty()) {
    auto it = imageTypeLabels().find(flags.type);
    // This check comes after the client is made, unlike the paging and column checks, since the
    // credential test below needs the client.
    if (it == imageTypeLabels().end()) {
      // The credential is only asked for when the first request is signed;
      // a run that has none at all reports that before its bad --type.
      if (c->Credential) {
        base::Result<vessalink::credentials::CredentialModel> cred = c->Credential->GetCredential();
        if (!cred.ok()) return cred.error();
      }
      return errs::Usage("--type must be one of preset|custom");
    }
    // With workspace ws1 configured, custom sends system.official=false and WorkspaceId ws1, while
    // preset sends system.official=true and no WorkspaceId, even if --workspace-id was given.
    req->Labels = it->second;
    // Preset images belong to no workspace: a workspace filter would hide them.
    if (flags.type == "preset") workspace.clear();
  }
  if (!workspace.empty()) req->WorkspaceId = workspace;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::ListImagesResponse> resp, c->ListImages(req));
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Images : nullptr,
                                       serialize::NullItem::kSkipped, serializeImage);
  return env->Printer.RenderColumns(rows, "image_id", run.columns);
}

// Wraps a run function that takes a single id. ExactArgs(1) has to stay in step with the use of
// args[0], which has no length test of its own. The function is copied into the command, so
// nothing of the caller needs to outlive this call.
template <class Run>
std::unique_ptr<cmdline::Command> getCmd(const std::string& use, const std::string& short_desc, Run run) {
  auto cmd = std::make_unique<cmdline::Command>(use, short_desc);
  cmd->Args = cmdline::ExactArgs(1);
  cmd->Run = [run](cmdline::Command& c, const std::vector<std::string>& args) { return run(c, args[0]); };
  return cmd;
}

}  // namespace

// The list gets its flags before it is moved into the group, because the local pointer is empty
// after the move.
std::unique_ptr<cmdline::Command> NewWorkspaceCmd() {
  auto group = std::make_unique<cmdline::Command>("workspace", "Manage workspaces.");
  auto flags = std::make_shared<listFlags>();
  auto list = cmdargs::NoArgsCommand("list", "List workspaces.", flags, runWorkspaceList);
  addPageFlags(*list, *flags);
  group->AddCommand(std::move(list));
  group->AddCommand(getCmd("get <workspace-id>", "Get workspace details.", runWorkspaceGet));
  return group;
}

std::unique_ptr<cmdline::Command> NewDatasetCmd() {
  auto group = std::make_unique<cmdline::Command>("dataset", "Manage datasets.");
  auto flags = std::make_shared<listFlags>();
  auto list = cmdargs::NoArgsCommand("list", "List datasets.", flags, runDatasetList);
  // Registered here and not in addPageFlags, since the workspace list shares that function and has
  // no workspace to filter by.
  list->Flags().StringVar(&flags->workspace_id, "workspace-id", "", kWorkspaceIdHelp);
  addPageFlags(*list, *flags);
  group->AddCommand(std::move(list));
  group->AddCommand(getCmd("get <dataset-id>", "Get dataset details.", runDatasetGet));
  return group;
}

// Has no get command, only the list, and is the one group that registers --type.
std::unique_ptr<cmdline::Command> NewImageCmd() {
  auto group = std::make_unique<cmdline::Command>("image", "Manage images.");
  auto flags = std::make_shared<listFlags>();
  auto list = cmdargs::NoArgsCommand("list", "List available images.", flags, runImageList);
  list->Flags().StringVar(&flags->type, "type", "", "Filter by image type: preset|custom.");
  list->Flags().StringVar(&flags->workspace_id, "workspace-id", "", kWorkspaceIdHelp);
  addPageFlags(*list, *flags);
  group->AddCommand(std::move(list));
  return group;
}

}  // namespace vok::product::zorvel
