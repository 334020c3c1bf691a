/*
 * Builds the dataset command group, with a paged list and a get for one id. The list takes its
 * checks, environment and columns from startList and prints serialized rows, while get passes the
 * reply through ReadBack and prints its whole body.
 */
#include <memory>
#include <string>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/cmdargs/read_back.h"
#include "internal/openapi/openapi.h"
#include "internal/product/zorvel/detail.h"
#include "internal/product/zorvel/zorvel.h"
#include "internal/serialize/rows.h"
#include "platform/record/record.h"

namespace vok::product::zorvel {

namespace {

// startList comes first, so a bad column or page value is reported before a client is made.
base::Error runDatasetList(cmdline::Command& cmd, const ZorvelListFlags& flags) {
  ASSIGN_OR_RETURN(cmdargs::ListRun run,
                   startList(cmd, flags, datasetDefaultColumns(), datasetColumnNames(), cmdargs::Paging32::kBoth));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  auto req = cmdargs::PagedRequest32<zc::ListDatasetsRequest>(flags.paging);
  std::string workspace = configuredWorkspace(*env, flags.workspace_id);
  // An empty workspace is left unset instead of being sent as an empty filter.
  if (!workspace.empty()) req->WorkspaceId = workspace;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::ListDatasetsResponse> resp, c->ListDatasets(req));
  // A reply without a body gives RowsOf a null list, and null records in a list are skipped.
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Datasets : nullptr,
                                       serialize::NullItem::kSkipped, serializeDataset);
  return env->Printer.RenderColumns(rows, "dataset_id", run.columns);
}

base::Error runDatasetGet(cmdline::Command& cmd, const std::string& id) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::GetDatasetResponse> resp,
                   c->GetDataset(id, std::make_shared<zc::GetDatasetRequest>()));
  // The body is dereferenced on the next line with no test, so this relies on ReadBack giving a
  // non-null body whenever it succeeds.
  ASSIGN_OR_RETURN(std::shared_ptr<zc::GetDatasetResponseBody> body, cmdargs::ReadBack("GetDataset", resp));
  return env->Printer.Render(jsonRoundTrip(record::ToJson(*body)), "dataset_id");
}

}  // namespace

std::unique_ptr<cmdline::Command> NewDatasetCmd() {
  auto group = std::make_unique<cmdline::Command>("dataset", "Manage datasets.");
  auto flags = std::make_shared<ZorvelListFlags>();
  auto list = cmdargs::NoArgsCommand("list", "List datasets.", flags, runDatasetList);
  // Flags are bound to fields of the shared struct, and must be added before list is moved into
  // the group.
  list->Flags().StringVar(&flags->workspace_id, "workspace-id", "", kWorkspaceIdHelp);
  cmdargs::AddListFlags(*list, *flags, kColumnsHelp);
  group->AddCommand(std::move(list));
  group->AddCommand(getCmd("get <dataset-id>", "Get dataset details.", runDatasetGet));
  return group;
}

}  // namespace vok::product::zorvel
