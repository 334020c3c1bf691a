/*
 * Builds the `workspace` command group with its `list` and `get` subcommands. The list goes
 * through startList, sends one paged request and prints selected columns of rows made by
 * serializeWorkspace, after markAbsentLists has adjusted them for tables. The get takes one id,
 * fetches that workspace and prints the whole response body. Both make their client from the
 * environment's configuration and return the first error they meet.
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
#include "platform/base/narrow.h"
#include "platform/record/record.h"

namespace vok::product::zorvel {

namespace {

// The absent env_types list shows as the word null in a table, unlike the
// plain absent values, whose cells stay empty; the other forms keep null.
void markAbsentLists(json::Value& rows, const appctx::Env& env) {
  if (env.Printer.Format != "table") return;
  for (json::Value& row : rows.items()) {
    json::Value* v = row.find("env_types");
    // Replaces the JSON null with the string "null". An empty list is not null and is left alone,
    // as is a row without the key.
    if (v != nullptr && v->is_null()) *v = json::Value("null");
  }
}

base::Error runWorkspaceList(cmdline::Command& cmd, const ZorvelListFlags& flags) {
  // Only the page size is 32-bit in this request.
  ASSIGN_OR_RETURN(cmdargs::ListRun run, startList(cmd, flags, workspaceDefaultColumns(), workspaceColumnNames(),
                                                   cmdargs::Paging32::kPageSize));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  auto req = std::make_shared<zc::ListWorkspacesRequest>();
  req->PageNumber = flags.paging.page;
  // Narrowing relies on the kPageSize check startList made above; the page number is assigned
  // without narrowing, which is why that check leaves it out.
  req->PageSize = base::NarrowInt32(flags.paging.page_size);
  ASSIGN_OR_RETURN(std::shared_ptr<zc::ListWorkspacesResponse> resp, c->ListWorkspaces(req));
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Workspaces : nullptr,
                                       serialize::NullItem::kSkipped, serializeWorkspace);
  // Has to run between building the rows and rendering them, because it edits the rows in place.
  markAbsentLists(rows, *env);
  return env->Printer.RenderColumns(rows, "workspace_id", run.columns);
}

// The environment comes straight from EnvOf here, since there are no columns or paging for
// startList to check.
base::Error runWorkspaceGet(cmdline::Command& cmd, const std::string& id) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::GetWorkspaceResponse> resp,
                   c->GetWorkspace(id, std::make_shared<zc::GetWorkspaceRequest>()));
  ASSIGN_OR_RETURN(std::shared_ptr<zc::GetWorkspaceResponseBody> body, cmdargs::ReadBack("GetWorkspace", resp));
  // The body is converted as a whole by record::ToJson and not by serializeWorkspace, so changing
  // the keys of the list rows does not change this output.
  return env->Printer.Render(jsonRoundTrip(record::ToJson(*body)), "workspace_id");
}

}  // namespace

std::unique_ptr<cmdline::Command> NewWorkspaceCmd() {
  auto group = std::make_unique<cmdline::Command>("workspace", "Manage workspaces.");
  // This group registers neither --type nor --workspace-id, so those two members stay empty and
  // runWorkspaceList reads only the paging ones.
  auto flags = std::make_shared<ZorvelListFlags>();
  auto list = cmdargs::NoArgsCommand("list", "List workspaces.", flags, runWorkspaceList);
  cmdargs::AddListFlags(*list, *flags, kColumnsHelp);
  group->AddCommand(std::move(list));
  group->AddCommand(getCmd("get <workspace-id>", "Get workspace details.", runWorkspaceGet));
  return group;
}

}  // namespace vok::product::zorvel
