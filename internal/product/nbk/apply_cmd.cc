/*
 * Brings one instance in line with a config file, creating it when no match is found and patching
 * it otherwise. A run reads and checks the file, resolves its keys to field names, settles the
 * instance id and then takes one of two paths. The create path sends the whole config; the update
 * path reads the live instance, diffs against it and sends just the difference. Checks that need
 * no service come before the client is built, and on both paths the dry run returns before the
 * call that writes.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/jsonarg/flags.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/declarative.h"
#include "internal/product/nbk/detail.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

// The flag values of one command. The flag set writes into these members by address, so the struct
// must outlive parsing and the run.
struct applyFlags {
  jsonarg::Overrides overrides;
  std::string file;
  std::string instanceID;
  bool prune = false;
  bool dryRun = false;
  bool yes = false;
};

// Together these bound a name lookup to 100 pages of 100 rows, 10,000 instances, before it gives
// up.
constexpr int64_t kLookupPageSize = 100;
constexpr int64_t kLookupMaxPages = 100;

// Lists just the names of the changed settings, without their values, for the confirmation detail
// and the printed result.
json::Value keysOf(const ChangeSet& changes) {
  json::Value out = json::Value::MakeArray();
  for (const auto& entry : changes) out.items().push_back(entry.first);
  return out;
}

// A missing key, a null and a value of another type all come back as "", so callers need a single
// emptiness test.
std::string textAt(const json::Value& config, const char* key) {
  const json::Value* v = config.find(key);
  return v != nullptr && v->is_string() ? v->text() : "";
}

// The instance the file names, found by its exact name across every page of
// the service's substring search; "" when there is none.
base::Result<std::string> findInstanceByName(nc::Client& client, const appctx::Env& env, const json::Value& config) {
  const std::string name = textAt(config, "InstanceName");
  if (name.empty()) {
    return errs::Usage(
        "the config has no InstanceName, so there is nothing to look up; pass --instance-id or add InstanceId "
        "to the file");
  }
  // The file's workspace wins over the configured one. When both are empty the request carries no
  // workspace filter.
  std::string workspace = textAt(config, "WorkspaceId");
  if (workspace.empty()) workspace = env.Config->WorkspaceID();
  std::vector<std::string> matches;
  int64_t seen = 0;
  // Two tests end the paging. With 250 rows the pages hold 100, 100 and 50, and the short third
  // page stops it; with 200 rows and a TotalCount of 200, `seen` reaches the total after page 2
  // and no empty page is fetched.
  for (int64_t page = 1;; page++) {
    // Giving up has to be an error: an empty id would tell the caller that the instance does not
    // exist, and it would go on to create one.
    if (page > kLookupMaxPages) {
      return base::Errorf("looking up {} by name: gave up after {} pages of {} instances", text::Quote(name),
                          kLookupMaxPages, kLookupPageSize);
    }
    auto req = std::make_shared<nc::ListInstancesRequest>();
    req->InstanceName = name;
    req->PageNumber = page;
    req->PageSize = kLookupPageSize;
    req->ResourceId = "ALL";
    if (!workspace.empty()) req->WorkspaceId = workspace;
    ASSIGN_OR_RETURN(std::shared_ptr<nc::ListInstancesResponse> resp, client.ListInstances(req));
    // A response without a body or a list counts as zero rows, which is a short page and ends the
    // loop.
    const auto* body = resp ? resp->Body.get() : nullptr;
    size_t rows = 0;
    if (body != nullptr && body->Instances) {
      rows = body->Instances->size();
      for (const auto& row : *body->Instances) {
        if (row && row->InstanceName && *row->InstanceName == name) matches.push_back(row->InstanceId.value_or(""));
      }
    }
    seen += static_cast<int64_t>(rows);
    if (rows < static_cast<size_t>(kLookupPageSize)) break;
    if (body != nullptr && body->TotalCount && seen >= *body->TotalCount) break;
  }
  if (matches.empty()) return std::string();
  if (matches.size() == 1) return matches[0];
  // Sorted so that the message lists the ids in the same order whatever order the pages gave them.
  std::sort(matches.begin(), matches.end());
  std::string ids;
  for (size_t i = 0; i < matches.size(); i++) ids += (i > 0 ? ", " : "") + matches[i];
  return errs::Usagef(
      "{} matches {} instances ({}); apply cannot tell which one the file means. Pass --instance-id, or add "
      "InstanceId to the file",
      text::Quote(name), matches.size(), ids);
}

// Only the numbers written with a fraction or an exponent are rebuilt from
// their doubles: "Priority: 5.0" becomes 5, which an integer field takes,
// while a large integer keeps every digit.
json::Value floatsFromDoubles(const json::Value& v) {
  // normaliseConfig is applied to single numbers here, not to the whole tree, because it would
  // turn integers into doubles as well. The branches below rebuild lists and objects around the
  // converted leaves.
  if (v.is_number() && !v.is_integer()) return normaliseConfig(v);
  if (v.is_array()) {
    json::Value out = json::Value::MakeArray();
    for (const json::Value& item : v.items()) out.items().push_back(floatsFromDoubles(item));
    return out;
  }
  if (v.is_object()) {
    json::Value out = json::Value::MakeObject();
    for (const json::Member& m : v.members()) out.set(m.key, floatsFromDoubles(m.value));
    return out;
  }
  return v;
}

// Decoding comes first, so a config that does not fit the request is refused before a dry run is
// shown or a confirmation asked. The create itself follows the confirmation.
base::Error applyCreate(const appctx::Env& env, nc::Client& client, const json::Value& config, const applyFlags& f) {
  auto request = std::make_shared<nc::CreateInstanceRequest>();
  if (base::Error err = record::ReadUser(floatsFromDoubles(config), *request)) {
    return errs::Usage("the config is not a valid create request: " + base::Msg(err));
  }
  if (f.prune) *env.Err << "[info] --prune has no effect when the instance does not exist yet\n";
  const std::string target = request->InstanceName.value_or("");
  json::Value detail = json::Object({{"body", config}});
  if (f.dryRun) {
    return confirm::PrintDryRun(*env.Out, {"create", target, "CreateInstance", std::move(detail)});
  }
  RETURN_IF_ERROR(confirm::Require(*env.Out, "create", target, "CreateInstance", detail, f.yes));
  // An interrupt while the create is under way waits for its answer.
  state::InterruptsDeferred interrupts;
  base::Result<std::shared_ptr<nc::CreateInstanceResponse>> created = client.CreateInstance(request);
  if (!created.ok()) {
    (void)interrupts.Arrived();  // the failure is reported as ever; an interrupt ends nothing more
    return created.error();
  }
  const std::shared_ptr<nc::CreateInstanceResponse>& resp = *created;
  // A response that lacks a body or an id leaves this empty; the result is still rendered, with an
  // empty instance_id.
  std::string id = resp && resp->Body && resp->Body->InstanceId ? *resp->Body->InstanceId : "";
  // The Render argument is evaluated before endCreate is entered, so the result is already
  // rendered, or its error known, when endCreate gets it along with the interrupt state.
  return endCreate(env, interrupts, id,
                   env.Printer.Render(ToValue({{"instance_id", id}, {"action", "created"}}), "instance_id"));
}

// Both refusals, for fixed settings and for unpruned removals, come before the dry run, so a dry
// run fails on the same files as a real one.
base::Error applyUpdate(const appctx::Env& env, nc::Client& client, const std::string& id, const json::Value& config,
                        const applyFlags& f) {
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponseBody> view, getInstanceBody(client, id));
  ConfigDiff diff = compareWithInstance(config, *view);
  if (!diff.immutable.empty()) {
    return errs::Usage("the instance exists and the file changes settings the API cannot update:\n" +
                       indentChanges(diff.immutable) +
                       "\nThese are fixed at creation. Delete and recreate the instance, or revert them in the file");
  }
  if (!diff.removals.empty() && !f.prune) {
    return errs::Usage(
        "the file no longer mentions settings the instance has, and an update cannot drop them by omission:\n" +
        indentChanges(diff.removals) + "\nAdd them back to keep them, or re-run with --prune to remove them");
  }
  const bool removing = f.prune && !diff.removals.empty();
  // Holds the wanted value of each change and, with --prune, a true flag for each removal. A file
  // that merely lost its Datasets gives {"DisassociateDatasets": true}.
  json::Value body_value = updateBody(diff, f.prune);
  Row result = {{"instance_id", id}};
  // Set before the early return below, so differences that cannot be applied are shown even when
  // nothing is sent.
  if (!diff.reported_only.empty()) result["reported_only"] = keysOf(diff.reported_only);
  // Decided by the body and not by the whole diff: a file that differs just in Labels ends here as
  // "unchanged", with no confirmation and no request.
  if (body_value.members().empty()) {
    result["action"] = "unchanged";
    return env.Printer.Render(ToValue(std::move(result)), "instance_id");
  }
  Row detail = {{"body", body_value}, {"changing", keysOf(diff.changes)}};
  if (removing) detail["removing"] = keysOf(diff.removals);
  json::Value detail_value = ToValue(std::move(detail));
  if (f.dryRun) {
    return confirm::PrintDryRun(*env.Out, {"update", id, "UpdateInstance", std::move(detail_value)});
  }
  // Only removals ask for confirmation; an update that just changes or adds values goes straight
  // to the request.
  if (removing) {
    RETURN_IF_ERROR(confirm::Require(*env.Out, "update", id, "UpdateInstance", detail_value, f.yes));
  }
  // The body needs no floatsFromDoubles pass, since diffInstanceConfig has already normalised the
  // numbers on both sides.
  auto request = std::make_shared<nc::UpdateInstanceRequest>();
  if (base::Error err = record::ReadUser(body_value, *request)) {
    return errs::Usage("the assembled update is not valid: " + base::Msg(err));
  }
  // The answer carries nothing the result shows.
  RETURN_IF_ERROR(client.UpdateInstance(id, request).error());
  // Reached only once the service has accepted the update, so "changed" and "removed" name what
  // was sent and not what was planned.
  result["action"] = "updated";
  result["changed"] = keysOf(diff.changes);
  if (removing) result["removed"] = keysOf(diff.removals);
  return env.Printer.Render(ToValue(std::move(result)), "instance_id");
}

base::Error runApply(const appctx::Env& env, std::istream& in, const applyFlags& f) {
  if (text::TrimSpace(f.file).empty()) return errs::Usage("-f/--file is required");
  ASSIGN_OR_RETURN(json::Value file, readInstanceConfig(in, f.file, f.overrides));
  // The report is made from the file as written, because resolving drops unknown keys and would
  // hide the very spellings it has to name.
  RenderReport report = inspectInstanceConfig(file);
  if (!report.valid) return errs::Usage(renderProblem(report));
  // Every step goes by the field a key reaches, not by its spelling: compared
  // as written, "datasets" would be a change beside a removal of "Datasets",
  // and "workspaceid" a change that no update field carries.
  json::Value config = resolveInstanceConfig(file);
  // The flag wins over the file's InstanceId, and CheckID below tests whichever was chosen.
  std::string id = f.instanceID;
  if (id.empty()) id = textAt(config, "InstanceId");
  if (!id.empty()) RETURN_IF_ERROR(cmdargs::CheckID("instance", id));
  // Never sent and never compared, whichever id won.
  (void)config.erase("InstanceId");
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  if (id.empty()) {
    // Only this lookup can leave the id empty and so lead to a create. An id that was given always
    // goes to the update path, where a failed read of the instance is returned as the error.
    ASSIGN_OR_RETURN(id, findInstanceByName(*client, env, config));
  }
  if (id.empty()) return applyCreate(env, *client, config, f);
  return applyUpdate(env, *client, id, config, f);
}

constexpr char kApplyLong[] =
    "Create or update an instance to match a config file.\n\n"
    "The instance is found by InstanceId when the file or --instance-id gives one, and by InstanceName "
    "within the workspace otherwise. A name that matches more than one instance is an error rather than a "
    "guess: names are not guaranteed unique, and the list filter matches substrings.\n\n"
    "Settings the file leaves out are not removed, because the update is a patch. Datasets, environment "
    "variables, the VPC, the driver and the migration options each have an explicit removal, so leaving one "
    "out stops the apply until --prune allows it. Everything else has no removal (omitting Priority or "
    "Accessibility cannot reset them), so such omissions are listed under reported_only and left as they "
    "are. WorkspaceId, ResourceId, Tag, DockerConfig and AccessRestrictionRules are fixed at creation, and a "
    "file that changes them on an existing instance is refused. Labels are reported as a difference but not "
    "applied.\n\n"
    "Creating asks for confirmation, so scripts pass -y. 'render' checks a file without any service call, "
    "and 'save' produces one from a running instance.\n\n"
    "Examples:\n"
    "  vok nbk instance apply -f instance.yaml\n"
    "  vok nbk instance apply -f instance.yaml --dry-run\n"
    "  vok nbk instance apply -f instance.yaml --prune\n"
    "  vok nbk instance save nbk-123 --out instance.yaml && $EDITOR instance.yaml && "
    "vok nbk instance apply -f instance.yaml";

}  // namespace

std::unique_ptr<cmdline::Command> newApplyCmd() {
  auto cmd =
      std::make_unique<cmdline::Command>("apply -f <file>", "Create or update an instance to match a config file.");
  cmd->Long = kApplyLong;
  cmd->Args = cmdline::ExactArgs(0);
  // Shared with the Run closure below, which keeps the struct alive after this function returns
  // while the flags still point into it.
  auto flags = std::make_shared<applyFlags>();
  jsonarg::AddOverrideFlags(*cmd, flags->overrides);
  cmdline::FlagSet& s = cmd->Flags();
  s.StringVar(&flags->file, "file", "", "Instance config: a path, or - for stdin. JSON or YAML.").Short('f');
  s.StringVar(&flags->instanceID, "instance-id", "",
              "Apply to this instance, skipping the lookup. Overrides an InstanceId in the file.");
  s.BoolVar(&flags->prune, "prune", false,
            "Remove the omitted settings that can be removed: datasets, environment variables, VPC, driver, "
            "migration options. Asks for confirmation.");
  confirm::AddDryRunFlag(
      s, &flags->dryRun,
      "Show what would be created or changed. Reads the instance to compare against; sends no create or "
      "update.");
  confirm::AddYesFlag(s, &flags->yes, "Skip the confirmation --prune would ask for.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>&) -> base::Error {
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    RETURN_IF_ERROR(cmdargs::CheckIDFlag(c, "instance-id", "instance"));
    return runApply(*env, *env->In, *flags);
  };
  return cmd;
}

}  // namespace vok::product::nbk
