/*
 * Builds the instance listing, the single-instance view and the HVX spec listing. Each builder at
 * the end binds its flags to a shared struct, and the matching run function reads that struct once
 * the command line is parsed. Both listings take the same path: StartList settles the environment
 * and columns, a request is filled from the flags, and the answer becomes rows for RenderColumns.
 * The single view makes one request and then chooses between the raw body, the full detail and a
 * summary table. A step that fails returns its error at once, so nothing is rendered after a
 * failure.
 */
#include <map>
#include <string>

#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/cmdargs/read_back.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/detail.h"
#include "internal/serialize/rows.h"
#include "internal/serialize/serialize.h"

namespace vok::product::nbk {

namespace {

// ---- list

struct InstanceListFlags : cmdargs::ListFlags {
  // An empty status or name leaves that filter out of the request, and an empty workspace_id falls
  // back to the config. Only resource_id is sent even when empty, because there the empty text has
  // its own meaning.
  std::string status, name, workspace_id, resource_id;
};

// Neither notebook list checks its paging flags: they go out as given, for
// the service to judge.
base::Error runList(cmdline::Command& cmd, const InstanceListFlags& flags) {
  // A failure here returns before a client exists, so no list request goes out.
  ASSIGN_OR_RETURN(cmdargs::ListRun run, cmdargs::StartList(cmd, flags, instanceDefaultColumns(), instanceColumnNames(),
                                                            {.env = cmdargs::EnvStep::kLast}));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  // The flag wins over the config. When both are empty, setIf below leaves WorkspaceId unset and
  // the request names no workspace.
  std::string workspace = flags.workspace_id.empty() ? env->Config->WorkspaceID() : flags.workspace_id;
  auto req = std::make_shared<nc::ListInstancesRequest>();
  req->PageNumber = flags.paging.page;
  req->PageSize = flags.paging.page_size;
  // Always sent: empty asks for the pay-as-you-go instances only.
  req->ResourceId = flags.resource_id;
  // Keeps an unset optional apart from an empty text, so that a flag nobody gave is not sent as a
  // filter on "". With only --status Running and no workspace configured, Status is set while
  // InstanceName and WorkspaceId stay unset.
  auto setIf = [](std::optional<std::string>& field, const std::string& v) {
    if (!v.empty()) field = v;
  };
  setIf(req->Status, flags.status);
  setIf(req->InstanceName, flags.name);
  setIf(req->WorkspaceId, workspace);
  cmdargs::SetSort(*req, flags.sort);
  ASSIGN_OR_RETURN(std::shared_ptr<nc::ListInstancesResponse> resp, client->ListInstances(req));
  // The response and its body are tested before Instances is touched, so a missing one is handed
  // on as a null list instead of being dereferenced.
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Instances : nullptr,
                                       serialize::NullItem::kSkipped, serializeInstanceSummary);
  return env->Printer.RenderColumns(rows, "instance_id", run.columns);
}

// ---- get

struct GetFlags {
  // Wins over the other two flags: runGet returns the raw view before it looks at them.
  bool raw = false;
  // Matters for the table format only; other formats take the full detail either way.
  bool all = false;
  bool show_secrets = false;
};

// The body as the service sent it, keys in snake_case, except inside the
// three free-form maps, whose keys are the user's; those three are always
// shown, null when absent.
json::Value rawView(const nc::GetInstanceResponseBody& body) {
  // The body is converted twice with the same options. The nested copy supplies the snake_case
  // keys, and the wire copy below keeps the service's names, under which the three maps are looked
  // up.
  record::WriteOptions keep;
  keep.keep_empty_top = true;
  json::Value nested = serialize::Nested(record::ToJson(body, keep));
  // The loop below needs an object to take members from, so anything else is returned as it is.
  if (!nested.is_object()) return nested;
  Row row;
  for (json::Member& m : nested.members()) row[m.key] = std::move(m.value);
  json::Value wire = record::ToJson(body, keep);
  // Looks a map up by its wire name. An absent one yields a default value, so its key still
  // appears in the result.
  auto verbatim = [&wire](const char* key) {
    const json::Value* v = wire.find(key);
    return v == nullptr ? json::Value() : jsonRoundTripKeepingKeys(*v);
  };
  // These assignments must follow the loop: they overwrite the converted copies it put in the row,
  // or add the key where it put none.
  row["environment_variables"] = verbatim("EnvironmentVariables");
  row["access_restriction_rules"] = verbatim("AccessRestrictionRules");
  row["migration_options"] = verbatim("MigrationOptions");
  return ToValue(std::move(row));
}

// Settles the id, reads the instance once, then picks the view in a fixed order: raw first, then
// secrets, then the narrowing for tables.
base::Error runGet(cmdline::Command& cmd, const GetFlags& flags, const std::vector<std::string>& args) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::string id, instanceIDFromArgs(*env, args));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponse> resp,
                   client->GetInstance(id, std::make_shared<nc::GetInstanceRequest>()));
  // The body is dereferenced on the next line without a test, so this step has to end in an error
  // when there is none.
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponseBody> read, cmdargs::ReadBack("GetInstance", resp));
  const nc::GetInstanceResponseBody& body = *read;
  if (flags.raw) return env->Printer.Render(rawView(body), "instance_id");
  json::Value detail = serializeInstanceDetail(body);
  std::vector<std::string> extra;
  if (flags.show_secrets) {
    // Changes the detail in place, so it must run before either render below. The names in extra
    // tell the summary which further fields the table has to show for the revealed values to be
    // seen.
    revealSecrets(detail, body);
    extra = {"service_config", "image_auth"};
  }
  if (env->Printer.Format == "table" && !flags.all) {
    return env->Printer.Render(summariseInstanceDetail(detail, extra), "instance_id");
  }
  return env->Printer.Render(detail, "instance_id");
}

// ---- list-hvx-specs

struct SpecFlags : cmdargs::ListFlags {
  std::string accelerator_type;
};

// Takes the same path as runList, but with no workspace and no optional filters.
base::Error runListHvxSpecs(cmdline::Command& cmd, const SpecFlags& flags) {
  ASSIGN_OR_RETURN(cmdargs::ListRun run, cmdargs::StartList(cmd, flags, hvxSpecDefaultColumns(), hvxSpecColumnNames(),
                                                            {.env = cmdargs::EnvStep::kFirst}));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  auto req = std::make_shared<nc::ListHvxSpecsRequest>();
  req->PageNumber = flags.paging.page;
  req->PageSize = flags.paging.page_size;
  // Assigned without the empty test runList uses, because the flag is marked as required in
  // newListHvxSpecsCmd.
  req->AcceleratorType = flags.accelerator_type;
  cmdargs::SetSort(*req, flags.sort);
  ASSIGN_OR_RETURN(std::shared_ptr<nc::ListHvxSpecsResponse> resp, client->ListHvxSpecs(req));
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->HvxSpecs : nullptr,
                                       serialize::NullItem::kSkipped, serializeHvxSpec);
  return env->Printer.RenderColumns(rows, "instance_type", run.columns);
}

}  // namespace

// The flag set stores parsed values through the addresses given here, and runList reads the same
// struct, so both must be given this one object.
std::unique_ptr<cmdline::Command> newListCmd() {
  auto flags = std::make_shared<InstanceListFlags>();
  auto cmd = cmdargs::NoArgsCommand("list", "List NBK instances.", flags, runList);
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->status, "status", "", "Filter by status (e.g. Running, Stopped).");
  f.StringVar(&flags->name, "name", "", "Filter by instance name.");
  f.StringVar(&flags->workspace_id, "workspace-id", "", "Workspace ID (default: from config).");
  // The default has to be a real value: runList always sends this field, and an empty one would
  // narrow the list.
  f.StringVar(&flags->resource_id, "resource-id", "ALL",
              "Resource group ID. 'ALL' = all instances; empty = pay-as-you-go only.");
  cmdargs::AddSortFlags(*cmd, flags->sort, "Sort field: GmtCreateTime|GmtModifiedTime.", "Sort order: ASC|DESC.");
  cmdargs::AddPagingFlags(*cmd, flags->paging);
  cmdargs::AddColumnsFlag(*cmd, flags->columns, columnsFlagUsage(instanceDefaultColumns()));
  return cmd;
}

std::unique_ptr<cmdline::Command> newGetCmd() {
  auto cmd = std::make_unique<cmdline::Command>("get [instance-id]", "Get NBK instance details.");
  cmd->Long =
      "Get NBK instance details.\n\n"
      "The table shows the fields most often asked for. An instance carries about fifty, many of them "
      "empty on a given instance; --all shows the rest. JSON and YAML output are never narrowed: they "
      "always hold every field.\n\n"
      "The two built-in server passwords and the image registry auth are shown as \"(set)\" or \"(not "
      "set)\" rather than printed, because this output ends up in logs and tickets; --show-secrets "
      "prints them.\n\n" +
      std::string(kOptionalIdSentence);
  // Held by a shared pointer that the Run closure copies, since the flag set writes through raw
  // addresses into it after this function has returned.
  auto flags = std::make_shared<GetFlags>();
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  cmdline::FlagSet& f = cmd->Flags();
  f.BoolVar(&flags->raw, "raw", false,
            "Output the response body without processing: credentials verbatim, the HTTP envelope "
            "included, and fields the API left unset omitted rather than shown as null \u2014 so it can be "
            "shorter than the default view, not longer.");
  f.BoolVar(&flags->all, "all", false, "Show every field in the table. Machine formats already include them all.");
  f.BoolVar(&flags->show_secrets, "show-secrets", false,
            "Print the server passwords and registry auth instead of whether they are set.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) { return runGet(c, *flags, args); };
  return cmd;
}

std::unique_ptr<cmdline::Command> newListHvxSpecsCmd() {
  auto cmd =
      std::make_unique<cmdline::Command>("list-hvx-specs", "List available HVX specs for --hvx-spec (postpaid).");
  auto flags = std::make_shared<SpecFlags>();
  cmd->Args = cmdargs::NoArgs;
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->accelerator_type, "accelerator-type", "", "Accelerator type (required): CPU or GPU.").Require();
  cmdargs::AddSortFlags(*cmd, flags->sort, "Sort field.", "Sort order: ASC|DESC.");
  cmdargs::AddPagingFlags(*cmd, flags->paging, 100);
  cmdargs::AddColumnsFlag(*cmd, flags->columns, columnsFlagUsage(hvxSpecDefaultColumns()));
  // The arguments are dropped because the NoArgs rule above leaves none to read.
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>&) { return runListHvxSpecs(c, *flags); };
  return cmd;
}

}  // namespace vok::product::nbk
