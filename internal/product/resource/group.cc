/*
 * Builds the command group that lists resource groups and shows a single one. Each constructor
 * ties a shared flags object to its handler; the handler checks its input, makes a client, fills a
 * request from the flags and hands the serialized answer to the printer. The list goes through the
 * shared list checks and prints chosen columns, while the single lookup prints one row.
 */
#include <memory>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/cmdargs/read_back.h"
#include "internal/openapi/openapi.h"
#include "internal/product/resource/detail.h"
#include "internal/serialize/rows.h"

namespace vok::product::resource {

namespace {

// Serves both the run and the help text of --columns, so the two name the same defaults.
const std::vector<std::string>& groupDefaultColumns() {
  static const std::vector<std::string> cols = {"resource_group_id", "name", "resource_type", "status", "node_count",
                                                "gmt_created_time"};
  return cols;
}

struct GroupListFlags : cmdargs::ListFlags {
  std::string name, resource_type, status;
  bool all = false, has_resource = false;
};

base::Error runGroupList(cmdline::Command& cmd, const GroupListFlags& flags) {
  // Paging32::kNone leaves out the 32-bit range check, which suits the 64-bit fields filled below;
  // pages below the first are still refused. Passing the serializer here and to RowsOf keeps the
  // accepted column names in step with the keys of the rows.
  ASSIGN_OR_RETURN(cmdargs::ListRun run, cmdargs::StartListOf(cmd, flags, groupDefaultColumns(), serializeResourceGroup,
                                                              listChecks(cmdargs::Paging32::kNone)));
  ASSIGN_OR_RETURN(std::shared_ptr<vc::Client> c, openapi::NewClient<vc::Client>(*run.env->Config, run.env->Err));

  // Paging is 64-bit in this request: sent as given.
  auto req = std::make_shared<vc::ListResourceGroupsRequest>();
  req->PageNumber = flags.paging.page;
  req->PageSize = flags.paging.page_size;
  // An empty filter leaves its field unset, so giving --name "" is the same as not giving it.
  setText(req->Name, flags.name);
  setText(req->ResourceType, flags.resource_type);
  setText(req->Status, flags.status);
  cmdargs::SetSort(*req, flags.sort);
  // Both switches are sent only when true. Without them the fields stay unset, so an explicit
  // --all=false sends nothing either.
  if (flags.all) req->ShowAll = true;
  if (flags.has_resource) req->HasResource = true;

  ASSIGN_OR_RETURN(std::shared_ptr<vc::ListResourceGroupsResponse> resp, c->ListResourceGroups(req));
  // A missing body is passed on as a null list, so it is never dereferenced here.
  json::Value rows = serialize::RowsOf(resp->Body ? &resp->Body->ResourceGroups : nullptr,
                                       serialize::NullItem::kEmptyRow, serializeResourceGroup);
  return run.env->Printer.RenderColumns(rows, "resource_group_id", run.columns);
}

struct GroupGetFlags {
  bool with_workspace_data = false;
};

// The group's body carries no id: its name identifies it in quiet output.
base::Error runGroupGet(cmdline::Command& cmd, const std::string& id, const GroupGetFlags& flags) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<vc::Client> c, openapi::NewClient<vc::Client>(*env->Config, env->Err));
  auto req = std::make_shared<vc::GetResourceGroupRequest>();
  // Left unset without the flag, not sent as false.
  if (flags.with_workspace_data) req->IsZorvelDataEnabled = true;
  ASSIGN_OR_RETURN(std::shared_ptr<vc::GetResourceGroupResponse> resp, c->GetResourceGroup(id, req));
  // An error from ReadBack returns before anything is printed.
  ASSIGN_OR_RETURN(std::shared_ptr<vc::GetResourceGroupResponseBody> body, cmdargs::ReadBack("GetResourceGroup", resp));
  return env->Printer.Render(serializeResourceGroupBody(body.get()), "name");
}

std::unique_ptr<cmdline::Command> newGroupListCmd() {
  // Shared because the flag set writes through raw pointers into this object and the handler reads
  // it later, after this function has returned.
  auto flags = std::make_shared<GroupListFlags>();
  auto cmd = cmdargs::NoArgsCommand("list", "List resource groups.", flags, runGroupList);
  cmdargs::AddListFlags(*cmd, *flags,
                        cmdargs::ColumnsFlagHelp("resource_group_id,status,node_count", groupDefaultColumns()));
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->name, "name", "", "Filter by resource group name.");
  f.StringVar(&flags->resource_type, "resource-type", "", "Filter by resource type.");
  f.StringVar(&flags->status, "status", "", "Filter by status.");
  cmdargs::AddSortFlags(*cmd, flags->sort, "Field to sort by.", "Sort order: asc or desc.");
  f.BoolVar(&flags->all, "all", false, "Include groups outside the current workspace.");
  f.BoolVar(&flags->has_resource, "has-resource", false, "Only groups that have resources.");
  return cmd;
}

std::unique_ptr<cmdline::Command> newGroupGetCmd() {
  auto flags = std::make_shared<GroupGetFlags>();
  auto cmd = cmdargs::OneArgCommand("get <resource-group-id>", "Get resource group details.", flags, runGroupGet);
  cmd->Flags().BoolVar(&flags->with_workspace_data, "with-workspace-data", false,
                       "Include AI workspace association data.");
  return cmd;
}

}  // namespace

// The parent takes ownership of both subcommands and has no handler set here.
std::unique_ptr<cmdline::Command> newGroupCmd() {
  auto cmd = std::make_unique<cmdline::Command>("group", "Resource groups.");
  cmd->AddCommand(newGroupListCmd());
  cmd->AddCommand(newGroupGetCmd());
  return cmd;
}

}  // namespace vok::product::resource
