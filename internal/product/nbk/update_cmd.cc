/*
 * Builds a partial UpdateInstance body from the flags and sends it for one instance. The body
 * starts as --body-json, if given, the other flags are laid over it, and the Removal switches go
 * in last, so the check for a section both set and removed sees the final result. An empty body is
 * refused, a dry run stops at printing, and a --remove-* flag asks for confirmation before a
 * client is created. One table of Removals feeds the flags, the body and the confirmation, which
 * keeps the three in step.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/jsonarg/flags.h"
#include "internal/jsonarg/jsonarg.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/detail.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

// An empty string, an empty list and a priority of 0 all mean that the flag was not passed. A flag
// can therefore not blank a field: passing an empty name sends no InstanceName at all.
struct updateFlags {
  // Handed to jsonarg::Read along with --body-json, so it plays no part when that flag is absent.
  jsonarg::Overrides overrides;
  std::string name, hvxSpec, image, imageURL, imageAuth;
  int64_t priority = 0;
  std::string accessibility, driver, userID;
  std::vector<std::string> envs, datasets;
  std::string datasetsJSON, startupScript, bodyJSON;
  bool removeDatasets = false, removeEnv = false, removeVpc = false, removeForwardInfos = false, removeDriver = false,
       removeCredential = false, removeUserCommand = false, removeSpot = false, removeAssignNode = false,
       removeMigrationOptions = false;
  bool dryRun = false;
  bool yes = false;
};

// Each Removal flag, the body switch it sets and what it removes; the row
// names its switch by member, so no row can lack one.
struct Removal {
  // Without the leading dashes, as the flag set wants it.
  const char* flag;
  const char* key;
  // Fits after the word "Remove" in the flag's help and is also what the confirmation lists, so it
  // is worded for the user.
  const char* description;
  // A pointer to member, read as f.*r.on. It lets one loop work on any updateFlags without a
  // branch for each flag.
  bool updateFlags::*on;
};
// Adding a Removal takes a bool in updateFlags and a row here. The flag, the body field and the
// confirmation text all follow from the row.
const Removal kRemovals[] = {
    {"remove-datasets", "DisassociateDatasets", "mounted datasets", &updateFlags::removeDatasets},
    {"remove-env", "DisassociateEnvironmentVariables", "environment variables", &updateFlags::removeEnv},
    {"remove-vpc", "DisassociateVpc", "the user VPC binding", &updateFlags::removeVpc},
    {"remove-forward-infos", "DisassociateForwardInfos", "port forwarding (including SSH)",
     &updateFlags::removeForwardInfos},
    {"remove-driver", "DisassociateDriver", "the pinned NVIDIA driver", &updateFlags::removeDriver},
    {"remove-credential", "DisassociateCredential", "credential injection", &updateFlags::removeCredential},
    {"remove-user-command", "DisassociateUserCommand", "the custom startup command", &updateFlags::removeUserCommand},
    {"remove-spot", "DisassociateSpot", "the spot configuration", &updateFlags::removeSpot},
    {"remove-assign-node", "DisassociateAssignNode", "the node assignment", &updateFlags::removeAssignNode},
    {"remove-migration-options", "DisassociateMigrationOptions", "migration options",
     &updateFlags::removeMigrationOptions},
};

// A Removal beside a new value of its own section: the value already
// replaces the old one.
struct SetAndRemove {
  bool updateFlags::*on;
  // This and set_flags are only words for the error message. `key` is what gets compared with the
  // body.
  const char* remove_flag;
  const char* set_flags;
  const char* key;
};
// Covers the Removals whose section also has a flag that sets it.
const SetAndRemove kSetAndRemovePairs[] = {
    {&updateFlags::removeDatasets, "--remove-datasets", "--dataset/--datasets", "Datasets"},
    {&updateFlags::removeEnv, "--remove-env", "--env", "EnvironmentVariables"},
    {&updateFlags::removeUserCommand, "--remove-user-command", "--startup-script", "UserCommand"},
    {&updateFlags::removeDriver, "--remove-driver", "--driver", "Driver"},
};

// The request decoder takes a key in any case for its field, so "datasets"
// in a body is the Datasets that the Removal would also send.
bool namesField(const json::Value& body, const char* field) {
  // Both sides are lowered, so "datasets", "DATASETS" and "Datasets" all match.
  const std::string lowered = text::ToLowerUnicode(field);
  for (const json::Member& m : body.members()) {
    if (text::ToLowerUnicode(m.key) == lowered) return true;
  }
  return false;
}

// Looks at the finished body and not at the flags, so a value from --body-json counts as much as
// one from --dataset. Only the presence of the key matters: --remove-env beside
// {"environmentVariables": {}} is refused too.
base::Error rejectSetAndRemove(const json::Value& body, const updateFlags& f) {
  for (const SetAndRemove& pair : kSetAndRemovePairs) {
    if (f.*pair.on && namesField(body, pair.key)) {
      return errs::Usagef("{} and {} cannot be combined: passing the new value already replaces the old one",
                          pair.remove_flag, pair.set_flags);
    }
  }
  return nullptr;
}

// The order of steps decides who wins: what is set later replaces the same key from --body-json.
base::Result<json::Value> buildUpdateBody(std::istream& in, const updateFlags& f) {
  json::Value body = json::Value::MakeObject();
  if (!f.bodyJSON.empty()) {
    ASSIGN_OR_RETURN(std::string text, jsonarg::Read(in, f.bodyJSON, "--body-json", &f.overrides));
    // Replaces the empty object made above. It has to come before any flag is applied, or the
    // flags' values would be lost.
    ASSIGN_OR_RETURN(body, decodeBodyJSON(text));
  }
  auto setText = [&body](const char* key, const std::string& v) {
    // Skipping empty values keeps a flag that was not passed from overwriting a field of
    // --body-json with "".
    if (!v.empty()) body.set(key, v);
  };
  setText("InstanceName", f.name);
  setText("HvxSpec", f.hvxSpec);
  if (!f.image.empty() && !f.imageURL.empty()) {
    return errs::Usage("--image and --image-url are mutually exclusive.");
  }
  setText("ImageId", f.image);
  setText("ImageUrl", f.imageURL);
  setText("ImageAuth", f.imageAuth);
  if (f.priority > 0) body.set("Priority", static_cast<long long>(f.priority));
  // Lets "private" be typed for PRIVATE. An unset flag is still empty after the change of case, so
  // setText skips it.
  setText("Accessibility", text::ToUpper(f.accessibility));
  setText("Driver", f.driver);
  setText("UserId", f.userID);
  if (!f.envs.empty()) {
    // Sets the whole map at once, so pairs already in --body-json under this key are replaced and
    // not merged.
    ASSIGN_OR_RETURN(json::Value env, parseKV(f.envs, "--env"));
    body.set("EnvironmentVariables", std::move(env));
  }
  // Checked up front because the branches below would otherwise use --dataset and silently ignore
  // --datasets.
  if (!f.datasets.empty() && !f.datasetsJSON.empty()) {
    return errs::Usage("--dataset and --datasets are mutually exclusive.");
  }
  if (!f.datasets.empty()) {
    ASSIGN_OR_RETURN(json::Value list, parseDatasets(f.datasets));
    body.set("Datasets", std::move(list));
  } else if (!f.datasetsJSON.empty()) {
    ASSIGN_OR_RETURN(json::Value list, loadJSON(f.datasetsJSON, "--datasets"));
    body.set("Datasets", std::move(list));
  }
  if (!f.startupScript.empty()) body.set("UserCommand", startupCommand(f.startupScript));
  // Only switches that are on are written. A false one would make the body non-empty and get past
  // the check for nothing to update.
  for (const Removal& r : kRemovals) {
    if (f.*r.on) body.set(r.key, true);
  }
  // Has to stay last, once both the flags and --body-json have put in their keys.
  RETURN_IF_ERROR(rejectSetAndRemove(body, f));
  return body;
}

// Lists what was sent, Removal switches included: --name x with --remove-env gives
// ["DisassociateEnvironmentVariables", "InstanceName"].
json::Value changedKeys(const json::Value& body) {
  std::vector<std::string> keys;
  for (const json::Member& m : body.members()) keys.push_back(m.key);
  // Sorting keeps the output the same whatever order the keys were set in.
  std::sort(keys.begin(), keys.end());
  json::Value out = json::Value::MakeArray();
  for (std::string& k : keys) out.items().push_back(std::move(k));
  return out;
}

// The user's words for each Removal flag that is on, in table order. An empty result means that
// runUpdate asks for no confirmation.
json::Value requestedRemovals(const updateFlags& f) {
  json::Value out = json::Value::MakeArray();
  for (const Removal& r : kRemovals) {
    if (f.*r.on) out.items().push_back(r.description);
  }
  return out;
}

base::Error runUpdate(const appctx::Env& env, std::istream& in, const std::string& id, const updateFlags& f) {
  ASSIGN_OR_RETURN(json::Value body, buildUpdateBody(in, f));
  // Also catches a --body-json of {} with no other flag beside it.
  if (body.size() == 0) {
    return errs::Usage("nothing to update: pass at least one field, a --remove-* flag, or --body-json");
  }
  // Comes before the confirmation and the client, so a dry run neither asks nor sends. It shows
  // the same body a real run would send.
  if (f.dryRun) {
    json::Value detail = json::Value::MakeObject();
    detail.set("body", body);
    return confirm::PrintDryRun(*env.Out, {"update", id, "UpdateInstance", std::move(detail)});
  }
  json::Value removing = requestedRemovals(f);
  // Plain changes go straight through; only discarding a section asks first. The prompt gets the
  // full body as well, so the user sees the new values sent along with the Removals.
  if (removing.size() > 0) {
    json::Value detail = json::Value::MakeObject();
    detail.set("body", body);
    detail.set("removing", std::move(removing));
    // An error here returns before the client is created, so nothing has changed on the service.
    // With --yes the flag is passed on for Require to act on.
    RETURN_IF_ERROR(confirm::Require(*env.Out, "update", id, "UpdateInstance", detail, f.yes));
  }
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  // The answer carries nothing the result shows.
  RETURN_IF_ERROR(client->UpdateInstanceRawBody(id, bodyText(body)).error());
  return env.Printer.Render(ToValue({{"instance_id", id}, {"action", "updated"}, {"updated", changedKeys(body)}}),
                            "instance_id");
}

// Binds the flags to the addresses of f's members, so f must stay in place until the command has
// run.
void bindUpdateFlags(cmdline::Command& cmd, updateFlags& f) {
  cmdline::FlagSet& s = cmd.Flags();
  s.StringVar(&f.name, "name", "", "New instance name.");
  s.StringVar(&f.hvxSpec, "hvx-spec", "", "New HVX spec, e.g. hvx.tq7i-r8m1.2xlarge.");
  s.StringVar(&f.image, "image", "", "New image ID.");
  s.StringVar(&f.imageURL, "image-url", "", "New image registry URL.");
  s.StringVar(&f.imageAuth, "image-auth", "", "Private registry auth, base64 of user:password.");
  s.Int64Var(&f.priority, "priority", 0, "Scheduling priority 1 (lowest) to 9 (highest); 0 leaves it unchanged.");
  s.StringVar(&f.accessibility, "accessibility", "", "Visibility: PRIVATE|PUBLIC.");
  s.StringVar(&f.driver, "driver", "", "NVIDIA driver version to pin.");
  s.StringVar(&f.userID, "user-id", "",
              "Set the owning GKP user. The API accepts this; whether it reassigns an existing instance is "
              "untested here.")
      .Hide();
  s.StringListVar(&f.envs, "env", {}, "Environment variable KEY=VALUE (repeatable). Replaces the whole set.");
  s.StringListVar(&f.datasets, "dataset", {}, "Dataset id:mount_path[:version] (repeatable). Replaces the whole set.");
  s.StringVar(&f.datasetsJSON, "datasets", "",
              "Datasets as an inline JSON array with API field names. Replaces the whole set.");
  s.StringVar(&f.startupScript, "startup-script", "", "Command run on every start; sets UserCommand.OnStart.");
  jsonarg::AddOverrideFlags(cmd, f.overrides);
  s.StringVar(&f.bodyJSON, "body-json", "",
              "Whole UpdateInstance body, PascalCase as in the API doc (escape hatch for fields the flags do not "
              "model). Inline JSON, or @patch.json / @patch.yaml to read a file, or @- for stdin. Flags set "
              "alongside it override its fields.");
  for (const Removal& r : kRemovals) {
    // The address is taken through the member pointer, so each flag writes to the same bool that
    // buildUpdateBody and requestedRemovals read.
    s.BoolVar(&(f.*r.on), r.flag, false,
              std::string("Remove ") + r.description + " (" + r.key + "). Asks for confirmation.");
  }
  confirm::AddDryRunFlag(s, &f.dryRun, "Print the request body instead of sending it.");
  confirm::AddYesFlag(s, &f.yes, "Skip the confirmation a --remove-* flag would ask for.");
}

constexpr char kUpdateLong[] =
    "Update a NBK instance's attributes.\n\n"
    "Only what you pass is sent: the body is a patch, not a replacement, so a field left out keeps its "
    "current value and nothing is removed by leaving it out. Removing a section takes its own --remove-* "
    "flag, and because that discards configuration it asks for confirmation (--yes).\n\n"
    "WorkspaceId, ResourceId, Tag, DockerConfig and AccessRestrictionRules cannot be changed once the "
    "instance exists: UpdateInstance has no field for them, and no other operation has either. Labels are "
    "not in UpdateInstance either, but they are not fixed: the service changes them through "
    "UpdateInstanceLabels and DeleteInstanceLabels, which this command does not call.\n\n"
    "--body-json takes a whole body, inline or from a file, for the fields the flags do not model.\n\n"
    "Examples:\n"
    "  vok nbk instance update nbk-123 --name trainer-2 --priority 7\n"
    "  vok nbk instance update nbk-123 --image img-456 --dry-run\n"
    "  vok nbk instance update nbk-123 --remove-datasets\n"
    "  vok nbk instance update nbk-123 --body-json @patch.yaml";

}  // namespace

std::unique_ptr<cmdline::Command> newUpdateCmd() {
  auto cmd = std::make_unique<cmdline::Command>("update <instance-id>", "Update a NBK instance's attributes.");
  cmd->Long = kUpdateLong;
  // Shared with the Run callback, which keeps the struct alive for the pointers that
  // bindUpdateFlags has handed out.
  auto flags = std::make_shared<updateFlags>();
  // An id must be typed here, with no fallback on a saved instance, and args[0] below relies on
  // it.
  cmd->Args = cmdargs::IDArgs(cmdline::ExactArgs(1));
  bindUpdateFlags(*cmd, *flags);
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) -> base::Error {
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    return runUpdate(*env, *env->In, args[0], *flags);
  };
  return cmd;
}

}  // namespace vok::product::nbk
