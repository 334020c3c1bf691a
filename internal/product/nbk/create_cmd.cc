/*
 * Turns command-line flags into a request that creates an instance, sends it and prints the new
 * id. Separate flags are assembled into a JSON body and read into a typed record, while a body
 * given whole is parsed, gets its workspace and is sent as text. Both routes share one ending:
 * interrupts are held off from just before the request until the result has been reported, and an
 * idle culler is armed in between when asked. A dry run on either route prints the body and
 * returns before a client is made.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/jsonarg/flags.h"
#include "internal/jsonarg/jsonarg.h"
#include "internal/openapi/openapi.h"
#include "internal/output/write.h"
#include "internal/product/nbk/detail.h"
#include "internal/serialize/serialize.h"
#include "internal/shellcmd/shellcmd.h"
#include "internal/state/interrupts.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

// An empty string or a zero stands for "not given": the builders test the values, not whether a
// flag was set, so `--gpu 0` reads like no --gpu at all. sshPort differs in having a default,
// which is used once an SSH key is given. The flag parser holds the addresses of these fields, so
// the object must not move while the command lives.
struct createFlags {
  jsonarg::Overrides overrides;
  std::string name, image, imageURL, imageAuth, hvxSpec, resourceID;
  int64_t gpu = 0;
  std::string gpuType, cpu, memory, sharedMemory, driver, oversoldType;
  int64_t priority = 0;
  std::string workspaceID, accessibility, workspaceSource, userID;
  int64_t idleTimeout = 0;
  std::vector<std::string> envs, datasets, labels, tags, services;
  std::string datasetsJSON, cloudDiskSize, cloudDisksJSON, startupScript, userCommandJSON, userVpcJSON,
      credentialConfigJSON, spotSpecJSON, affinityJSON, assignNodeSpecJSON, dockerConfigJSON, dynamicMountJSON,
      migrationOptions, sshPublicKey, sshPort = "22", sshExternalPort, sshAccessType, sshNlb, sshNat, sshEip, bodyJSON;
  bool generateSkeleton = false;
  bool dryRun = false;
};

// Flags that may stand beside --body-json: the body itself, the two modes
// that print instead of sending, the culler armed afterwards, the workspace
// layered onto the body, and the edits of the body.
const std::set<std::string>& bodyPathFlags() {
  // A flag that the --body-json route honours has to be listed here, or
  // rejectFlagsTheBodyPathIgnores will refuse the two together.
  static const std::set<std::string> names = {"body-json",    "generate-skeleton", "dry-run",         "idle-timeout",
                                              "workspace-id", "override",          "override-string", "override-unset"};
  return names;
}

// Printed as it stands, with one newline added, so the text has to remain valid JSON to be usable
// as a --body-json value. The two dataset entries show the two ways to name a source, by id and by
// URI.
constexpr char kCreateSkeleton[] = R"sk({
  "InstanceName": "", "ImageId": "", "ImageUrl": "", "WorkspaceId": "",
  "Accessibility": "PRIVATE",
  "HvxSpec": "", "ResourceId": "",
  "RequestedResource": {"CPU": "", "Memory": "", "GPU": "", "SharedMemory": "", "GPUType": ""},
  "Priority": 1,
  "Driver": "", "OversoldType": "",
  "Datasets": [
    {"DatasetId": "", "MountPath": "", "DatasetVersion": "v1"},
    {"Uri": "", "MountPath": ""}
  ],
  "CloudDisks": [{"Capacity": ""}],
  "UserVpc": {"VpcId": "", "VSwitchId": "", "SecurityGroupId": "", "DefaultRoute": "eth0"},
  "EnvironmentVariables": {},
  "CredentialConfig": {"Enable": false, "CirrovaEnvRoleKey": "0", "Configs": []},
  "UserId": ""
})sk";

// JSON-valued flags copied into body sections, in this order.
struct JsonSection {
  // A pointer to member lets the table be fixed data that works on whichever createFlags object
  // buildCreateBody is given. It also identifies the row when one section needs a check of its
  // own.
  std::string createFlags::*value;
  const char* flag;
  const char* key;
};
// A row here is enough for buildCreateBody to parse the flag and copy its value; the field and its
// binding in bindCreateFlags are still needed. The flag text is used in error messages, hence the
// leading dashes.
const JsonSection kJsonSections[] = {
    {&createFlags::spotSpecJSON, "--spot-spec", "SpotSpec"},
    {&createFlags::affinityJSON, "--affinity", "Affinity"},
    {&createFlags::assignNodeSpecJSON, "--assign-node-spec", "AssignNodeSpec"},
    {&createFlags::dockerConfigJSON, "--docker-config", "DockerConfig"},
    {&createFlags::dynamicMountJSON, "--dynamic-mount", "DynamicMount"},
    {&createFlags::cloudDisksJSON, "--cloud-disks", "CloudDisks"},
};

// Keys of --user-vpc that applyUserVpc refuses when --resource-id is given.
const char* const kVpcBindingFields[] = {"VpcId", "VSwitchId", "SecurityGroupId", "ExtendedCIDRs", "DefaultRoute"};

// The separator goes in once `out` has some text, so an empty first item would add none. The items
// passed here all start with "--", so that case does not come up.
std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : sep) + item;
  return out;
}

// Goes through the flags the user set, lets pass those in bodyPathFlags and those inherited from a
// parent command, and names the others in a single usage error. Dropping them silently would
// create an instance that differs from what the command line says.
base::Error rejectFlagsTheBodyPathIgnores(const cmdline::Command& cmd) {
  std::set<std::string> inherited;
  for (const cmdline::Flag* f : cmd.InheritedFlags()) inherited.insert(f->Name());
  std::vector<std::string> ignored;
  cmd.VisitSetFlags([&](const cmdline::Flag& f) {
    if (bodyPathFlags().count(f.Name()) || inherited.count(f.Name())) return;
    ignored.push_back("--" + f.Name());
  });
  if (ignored.empty()) return nullptr;
  // Sorted so that the message does not depend on the order in which the flags are visited: --gpu
  // and --cpu are reported as "--cpu, --gpu".
  std::sort(ignored.begin(), ignored.end());
  const bool one = ignored.size() == 1;
  return errs::Usagef(
      "--body-json carries the whole request, so {} would be ignored: {}. Remove {}, or change the body itself "
      "with --override (for example --override InstanceName=my-box)",
      one ? "this flag" : "these flags", join(ignored, ", "), one ? "it" : "them");
}

json::Value object() { return json::Value::MakeObject(); }

}  // namespace

// Builds {"OnStart": {"Content": script}}, the shape that --user-command would otherwise have to
// spell out. The script text goes in unchanged.
json::Value startupCommand(const std::string& script) {
  json::Value on_start = object();
  on_start.set("Content", script);
  json::Value command = object();
  command.set("OnStart", std::move(on_start));
  return command;
}

// ---- value parsers

base::Result<json::Value> parseKV(const std::vector<std::string>& items, const std::string& flag) {
  // Items land in one object, so a repeated key keeps its last value: "A=1" then "A=2" gives {"A":
  // "2"}. The split is at the first "=", so "OPTS=x=1" has the key OPTS and the value "x=1".
  Row out;
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      return errs::Usage("invalid " + flag + " format: " + item + ", expected KEY=VALUE");
    }
    out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return ToValue(std::move(out));
}

// Unlike parseKV, this keeps repeated keys as separate entries, in the order given: "team=a" and
// "team=b" give two Key/Value objects. The split is again at the first "=", and one bad item fails
// the whole list.
base::Result<json::Value> parseKVList(const std::vector<std::string>& items, const std::string& flag) {
  json::Value out = json::Value::MakeArray();
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      return errs::Usage("invalid " + flag + " format: " + item + ", expected KEY=VALUE");
    }
    json::Value entry = object();
    entry.set("Key", item.substr(0, eq));
    entry.set("Value", item.substr(eq + 1));
    out.items().push_back(std::move(entry));
  }
  return out;
}

namespace {

// Returns at least one piece and keeps empty ones: "a::b" gives "a", "" and "b", and an empty
// string gives one empty piece. Callers that want no empty pieces drop them themselves.
std::vector<std::string> splitAll(const std::string& s, char sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    pieces.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

}  // namespace

base::Result<json::Value> parseDatasets(const std::vector<std::string>& items) {
  json::Value out = json::Value::MakeArray();
  for (const std::string& item : items) {
    // "d-1:/mnt/data" gives two pieces and an entry without DatasetVersion; "d-1:/mnt/data:v2"
    // adds the version "v2". An item with no colon gives a single piece and is refused.
    std::vector<std::string> pieces = splitAll(item, ':');
    if (pieces.size() < 2) {
      return errs::Usage("invalid --dataset format: " + item + ", expected id:mount_path[:version]");
    }
    json::Value entry = object();
    entry.set("DatasetId", pieces[0]);
    entry.set("MountPath", pieces[1]);
    if (pieces.size() > 2) entry.set("DatasetVersion", pieces[2]);
    out.items().push_back(std::move(entry));
  }
  return out;
}

// Accepts any JSON type, so a caller that needs an object or an array has to check for it
// afterwards. File references are turned down before parsing, since they would otherwise surface
// as a puzzling JSON syntax error.
base::Result<json::Value> loadJSON(const std::string& value, const std::string& flag) {
  RETURN_IF_ERROR(jsonarg::RejectFileRef(value, flag));
  base::Result<json::Value> parsed = json::Parse(value);
  if (!parsed.ok()) return errs::Usage("invalid " + flag + " JSON: " + parsed.error()->Message());
  return parsed;
}

// The result has to be an object because runCreate sets WorkspaceId on it and doCreateRaw looks up
// InstanceName and InstanceId's counterpart fields by key.
base::Result<json::Value> decodeBodyJSON(const std::string& text) {
  base::Result<json::Value> body = json::Parse(text);
  if (!body.ok()) return errs::Usage("invalid --body-json: " + body.error()->Message());
  if (!body->is_object()) {
    return errs::Usage("invalid --body-json: cannot decode a JSON " +
                       std::string(body->is_array() ? "array" : "value") + " into an object");
  }
  return body;
}

// Sorted keys make the text depend on the content alone, not on the order in which the keys were
// typed or set.
std::string bodyText(const json::Value& body) {
  json::WriteOptions compact_sorted;
  compact_sorted.sort_keys = true;
  return json::Write(body, compact_sorted);
}

// Blanks around a piece are trimmed and empty pieces are dropped, so "intranet, internet," gives
// ["intranet", "internet"]. A value of nothing but commas gives an empty array.
json::Value splitCSV(const std::string& value) {
  json::Value out = json::Value::MakeArray();
  for (const std::string& piece : splitAll(value, ',')) {
    std::string_view trimmed = text::TrimSpace(piece);
    if (!trimmed.empty()) out.items().push_back(std::string(trimmed));
  }
  return out;
}

// Turns one value such as "name=web,port=8080,access=intranet+internet" into an entry for
// ForwardInfos. Each comma-separated piece needs its own "=", so a trailing comma is an error and
// a value cannot contain a comma. When a key is given twice, the last one counts.
base::Result<json::Value> parseService(const std::string& value) {
  static const std::set<std::string> keys = {"name",           "port",           "access", "external-port",
                                             "nlb-gateway-id", "nat-gateway-id", "eip-id"};
  std::map<std::string, std::string> got;
  for (const std::string& piece : splitAll(value, ',')) {
    size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      return errs::Usage("invalid --service format: " + value + ", expected key=value pairs");
    }
    std::string key(text::TrimSpace(std::string_view(piece).substr(0, eq)));
    std::string val(text::TrimSpace(std::string_view(piece).substr(eq + 1)));
    if (!keys.count(key)) return errs::Usage("unknown --service key " + key);
    got[key] = val;
  }
  // Absent and empty look the same to the checks below, so "eip-id=" counts as not given. Using
  // find rather than got[k] keeps the lookup from adding keys to the map.
  auto get = [&got](const char* k) {
    auto it = got.find(k);
    return it == got.end() ? std::string() : it->second;
  };
  const std::string name = get("name"), port = get("port");
  if (name.empty() || port.empty()) {
    return errs::Usage("--service requires at least name= and port= (" + value + ").");
  }
  const std::string nlb = get("nlb-gateway-id"), nat = get("nat-gateway-id"), eip = get("eip-id");
  // An entry may go through an NLB gateway, or through a NAT gateway with its EIP, or name no
  // gateway. One half of the NAT pair is enough to clash with an NLB.
  if (!nlb.empty() && (!nat.empty() || !eip.empty())) {
    return errs::Usage("--service " + name + ": nlb-gateway-id is mutually exclusive with nat-gateway-id/eip-id.");
  }
  // The two tests differ exactly when one of the pair is missing. Past this point `nat` alone
  // tells whether both are present, which the code that fills the entry relies on.
  if (nat.empty() != eip.empty()) {
    return errs::Usage("--service " + name + ": nat-gateway-id and eip-id must be provided together.");
  }
  json::Value entry = object();
  entry.set("Name", name);
  // The port stays text, as it does in the SSH entry, and is not checked to be a number here.
  entry.set("ForwardPort", port);
  entry.set("Enable", true);
  if (!get("external-port").empty()) entry.set("ExternalPort", get("external-port"));
  if (!get("access").empty()) {
    json::Value access = json::Value::MakeArray();
    // The access types are joined with "+" because the comma already separates the key=value
    // pairs.
    for (const std::string& a : splitAll(get("access"), '+')) {
      if (!a.empty()) access.items().push_back(a);
    }
    entry.set("AccessType", std::move(access));
  }
  if (!nlb.empty()) entry.set("NlbGatewayId", nlb);
  if (!nat.empty()) {
    entry.set("NatGatewayId", nat);
    entry.set("EipAllocationId", eip);
  }
  return entry;
}

namespace {

// Puts the SSH entry first, when a key is given, and the --service entries after it in
// command-line order. With neither, the array is empty, and applyUserVpc takes that as nothing to
// add. The gateway rules for SSH are the same as in parseService.
base::Result<json::Value> buildForwardInfos(const createFlags& f) {
  json::Value entries = json::Value::MakeArray();
  // The public key is what asks for SSH. Gateway flags without it are refused below, since there
  // would be no entry to attach them to.
  if (!f.sshPublicKey.empty()) {
    if (!f.sshNlb.empty() && (!f.sshNat.empty() || !f.sshEip.empty())) {
      return errs::Usage("--ssh-nlb-gateway-id is mutually exclusive with --ssh-nat-gateway-id/--ssh-eip-id.");
    }
    if (f.sshNat.empty() != f.sshEip.empty()) {
      return errs::Usage("--ssh-nat-gateway-id and --ssh-eip-id must be provided together.");
    }
    json::Value ssh = object();
    ssh.set("Name", "SSH");
    ssh.set("ForwardPort", f.sshPort);
    ssh.set("SSHPublicKey", f.sshPublicKey);
    ssh.set("Enable", true);
    if (!f.sshExternalPort.empty()) ssh.set("ExternalPort", f.sshExternalPort);
    if (!f.sshAccessType.empty()) ssh.set("AccessType", splitCSV(f.sshAccessType));
    if (!f.sshNlb.empty()) ssh.set("NlbGatewayId", f.sshNlb);
    if (!f.sshNat.empty()) {
      ssh.set("NatGatewayId", f.sshNat);
      ssh.set("EipAllocationId", f.sshEip);
    }
    entries.items().push_back(std::move(ssh));
  } else if (!f.sshNlb.empty() || !f.sshNat.empty() || !f.sshEip.empty()) {
    return errs::Usage("--ssh-nlb-gateway-id/--ssh-nat-gateway-id/--ssh-eip-id require --ssh-public-key.");
  }
  // The first service that does not parse fails the whole build, so no request goes out with some
  // of the services left out.
  for (const std::string& s : f.services) {
    ASSIGN_OR_RETURN(json::Value entry, parseService(s));
    entries.items().push_back(std::move(entry));
  }
  return entries;
}

// Merges --user-vpc with the forwards made from flags. Entries the user put in ForwardInfos stay
// in front and the new ones are appended: one of their own plus an SSH key and two --service flags
// gives four. When --user-vpc is absent and there are no forwards, the body gets no UserVpc key.
base::Error applyUserVpc(json::Value& body, const createFlags& f) {
  json::Value vpc;
  const bool given = !f.userVpcJSON.empty();
  if (given) {
    ASSIGN_OR_RETURN(vpc, loadJSON(f.userVpcJSON, "--user-vpc"));
    if (!vpc.is_object()) return errs::Usage("--user-vpc must be a JSON object.");
    // The presence of a key is what counts here, not its value. ForwardInfos is not in the list,
    // so custom services still work with --resource-id.
    if (!f.resourceID.empty()) {
      for (const char* key : kVpcBindingFields) {
        if (vpc.contains(key)) {
          return errs::Usage(std::string("user_vpc binding field ") + key +
                             " is invalid for prepaid (--resource-id); only ForwardInfos is supported.");
        }
      }
    }
  }
  // Done with or without --user-vpc, because forwards can be asked for on their own, and because
  // the SSH and service flags have to be checked in both cases.
  ASSIGN_OR_RETURN(json::Value entries, buildForwardInfos(f));
  if (entries.size() > 0) {
    if (!given) vpc = object();
    json::Value forwards = json::Value::MakeArray();
    const json::Value* own = vpc.find("ForwardInfos");
    // The existing array is copied out before set() replaces the value that `own` points to.
    if (own != nullptr && own->is_array()) forwards = *own;
    for (json::Value& e : entries.items()) forwards.items().push_back(std::move(e));
    vpc.set("ForwardInfos", std::move(forwards));
  }
  // An explicit `--user-vpc {}` is still sent as an empty object; `given` keeps that apart from
  // the flag being absent.
  if (given || entries.size() > 0) body.set("UserVpc", std::move(vpc));
  return nullptr;
}

// Counts on runCreate having checked that exactly one of image and imageURL, and exactly one of
// hvxSpec and resourceID, is set; that is why the else branches write their value without a test.
// Optional values are left out of the body when empty, so the service sees no blank fields for
// them. Conflicts between the remaining flags are found here, and the first one ends the build.
base::Result<json::Value> buildCreateBody(const createFlags& f, const std::string& workspace) {
  json::Value body = object();
  body.set("InstanceName", f.name);
  if (!workspace.empty()) body.set("WorkspaceId", workspace);
  if (!f.image.empty()) {
    body.set("ImageId", f.image);
  } else {
    body.set("ImageUrl", f.imageURL);
    if (!f.imageAuth.empty()) body.set("ImageAuth", f.imageAuth);
  }
  if (!f.hvxSpec.empty()) {
    body.set("HvxSpec", f.hvxSpec);
  } else {
    body.set("ResourceId", f.resourceID);
    // --gpu-type or --shared-memory alone does not satisfy this: one of the three main amounts has
    // to be given.
    if (f.gpu == 0 && f.cpu.empty() && f.memory.empty()) {
      return errs::Usage("at least one of --gpu/--cpu/--memory is required with --resource-id.");
    }
    json::Value res = object();
    // Sent as text, so two GPUs become "2", in line with the other amounts in RequestedResource.
    // Priority, further down, is sent as a number.
    if (f.gpu != 0) res.set("GPU", std::to_string(f.gpu));
    if (!f.gpuType.empty()) res.set("GPUType", f.gpuType);
    if (!f.cpu.empty()) res.set("CPU", f.cpu);
    if (!f.memory.empty()) res.set("Memory", f.memory);
    // Shared memory follows the memory size unless it is set: `--memory 8GB` sends "8GB" for both.
    // With only --gpu given, neither key is written.
    if (!f.sharedMemory.empty()) {
      res.set("SharedMemory", f.sharedMemory);
    } else if (!f.memory.empty()) {
      res.set("SharedMemory", f.memory);
    }
    body.set("RequestedResource", std::move(res));
    if (!f.driver.empty()) body.set("Driver", f.driver);
    if (!f.oversoldType.empty()) body.set("OversoldType", f.oversoldType);
    if (f.priority != 0) body.set("Priority", static_cast<long long>(f.priority));
  }
  // Upper-casing lets the user type "private" for PRIVATE. The value is not compared with a list
  // here.
  if (!f.accessibility.empty()) body.set("Accessibility", text::ToUpper(f.accessibility));
  if (!f.workspaceSource.empty()) body.set("WorkspaceSource", f.workspaceSource);
  if (!f.userID.empty()) body.set("UserId", f.userID);
  // Environment variables become one object keyed by name, while labels and tags become lists of
  // Key/Value entries. A repeated --env therefore overrides the earlier one, and a repeated
  // --label does not.
  if (!f.envs.empty()) {
    ASSIGN_OR_RETURN(json::Value env, parseKV(f.envs, "--env"));
    body.set("EnvironmentVariables", std::move(env));
  }
  if (!f.labels.empty()) {
    ASSIGN_OR_RETURN(json::Value labels, parseKVList(f.labels, "--label"));
    body.set("Labels", std::move(labels));
  }
  if (!f.tags.empty()) {
    ASSIGN_OR_RETURN(json::Value tags, parseKVList(f.tags, "--tag"));
    body.set("Tag", std::move(tags));
  }
  // Both flags write UserCommand, so the pair is refused rather than letting one win unseen. The
  // dataset and cloud disk pairs below are handled the same way for the same reason.
  if (!f.startupScript.empty() && !f.userCommandJSON.empty()) {
    return errs::Usage("--startup-script and --user-command are mutually exclusive.");
  }
  if (!f.startupScript.empty()) {
    body.set("UserCommand", startupCommand(f.startupScript));
  } else if (!f.userCommandJSON.empty()) {
    ASSIGN_OR_RETURN(json::Value command, loadJSON(f.userCommandJSON, "--user-command"));
    body.set("UserCommand", std::move(command));
  }
  RETURN_IF_ERROR(applyUserVpc(body, f));
  if (!f.credentialConfigJSON.empty()) {
    ASSIGN_OR_RETURN(json::Value cred, loadJSON(f.credentialConfigJSON, "--credential-config"));
    body.set("CredentialConfig", std::move(cred));
  }
  if (!f.datasets.empty() && !f.datasetsJSON.empty()) {
    return errs::Usage("--dataset and --datasets are mutually exclusive.");
  }
  if (!f.datasetsJSON.empty()) {
    ASSIGN_OR_RETURN(json::Value list, loadJSON(f.datasetsJSON, "--datasets"));
    if (!list.is_array()) return errs::Usage("--datasets must be a JSON array.");
    body.set("Datasets", std::move(list));
  } else if (!f.datasets.empty()) {
    ASSIGN_OR_RETURN(json::Value list, parseDatasets(f.datasets));
    body.set("Datasets", std::move(list));
  }
  // Has to stand before the loop over kJsonSections: --cloud-disks is copied there and writes the
  // same CloudDisks key as --cloud-disk-size.
  if (!f.cloudDiskSize.empty() && !f.cloudDisksJSON.empty()) {
    return errs::Usage("--cloud-disk-size and --cloud-disks are mutually exclusive.");
  }
  // The short form describes a single disk: "100Gi" becomes [{"Capacity": "100Gi"}].
  if (!f.cloudDiskSize.empty()) {
    json::Value disk = object();
    disk.set("Capacity", f.cloudDiskSize);
    body.set("CloudDisks", json::Value::MakeArray({std::move(disk)}));
  }
  for (const JsonSection& section : kJsonSections) {
    const std::string& value = f.*section.value;
    if (value.empty()) continue;
    ASSIGN_OR_RETURN(json::Value loaded, loadJSON(value, section.flag));
    // The row is recognised by its member pointer. The other sections may be any JSON type at this
    // point; runCreate reads the finished body into the typed record afterwards.
    if (section.value == &createFlags::cloudDisksJSON && !loaded.is_array()) {
      return errs::Usage("--cloud-disks must be a JSON array.");
    }
    body.set(section.key, std::move(loaded));
  }
  // The record holds the migration options as an object, so the text is one.
  if (!f.migrationOptions.empty()) {
    ASSIGN_OR_RETURN(json::Value options, loadJSON(f.migrationOptions, "--migration-options"));
    if (!options.is_object()) return errs::Usage("--migration-options must be a JSON object.");
    body.set("MigrationOptions", std::move(options));
  }
  return body;
}

// Makes a client of its own, so failing to build one and failing the call both come back as one
// error, which reportCreated handles alike. The two thresholds are fixed; only the minutes come
// from the user.
base::Error createIdleCuller(const appctx::Env& env, const std::string& id, int64_t minutes) {
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  auto req = std::make_shared<nc::CreateIdleInstanceCullerRequest>();
  req->CpuPercentThreshold = 90;
  req->GpuPercentThreshold = 0;
  req->MaxIdleTimeInMinutes = static_cast<int32_t>(minutes);  // range checked before the create
  return client->CreateIdleInstanceCuller(id, req).error();
}

// An answer to a create that names no instance: there is no id to go on
// with, yet the instance most likely exists, and a script that retries on
// failure would make a second one.
class NoInstanceIdError : public base::ErrorBase, public errs::Hinter {
 public:
  explicit NoInstanceIdError(std::string name) : Name(std::move(name)) {}
  std::string Message() const override { return "the service created an instance but answered without its InstanceId"; }
  std::string Hint() const override {
    std::string list = "vok nbk instance list";
    // The name is quoted for the shell so that the suggested command can be pasted even when the
    // name contains blanks. Without a name the filter is left off and the plain list command is
    // suggested.
    if (!Name.empty()) list += " --name " + shellcmd::Quote(Name);
    return "The instance was probably created: find it with " + list + " before creating it again.";
  }
  std::string Name;
};

// The instance made: its culler armed when asked, then its id printed.
base::Error reportCreated(const appctx::Env& env, const std::string& name, const std::string& id, int64_t minutes) {
  // A follow-up call would go to a path with an empty id segment.
  if (id.empty()) return std::make_shared<NoInstanceIdError>(name);
  // Zero, the default of --idle-timeout, arms nothing, and neither does a negative number.
  if (minutes > 0) {
    base::Error culler = createIdleCuller(env, id, minutes);
    if (culler) {
      // The instance exists although its culler failed, so the id is still printed, with a warning
      // beside it. The culler's error is returned afterwards, so that the run does not count as a
      // success; if the printing itself fails, that error is returned instead.
      RETURN_IF_ERROR(env.Printer.Render(
          ToValue({{"instance_id", id},
                   {"warning", "instance created, but idle-timeout setup failed: " + culler->Message()}}),
          "instance_id"));
      return culler;
    }
  }
  return env.Printer.Render(ToValue({{"instance_id", id}}), "instance_id");
}

// After the create's answer: the instance reported, with its culler when
// asked (an interrupt held off since the create was sent waits for that
// call too, bounded by its time-out, so that the instance is left as asked).
base::Error finishCreate(const appctx::Env& env, state::InterruptsDeferred& interrupts, const std::string& name,
                         const std::string& id, int64_t minutes) {
  // reportCreated is evaluated as an argument, so the culler call and the printing are over before
  // endCreate looks for an interrupt.
  return endCreate(env, interrupts, id, reportCreated(env, name, id, minutes));
}

}  // namespace

// Settles the outcome of a create that the service has answered. `shown` is the result of
// reporting it, null on success. An error in it is returned even if a signal also arrived; a
// signal without an error becomes an InterruptedError, so an interrupted run does not end as a
// success.
base::Error endCreate(const appctx::Env& env, state::InterruptsDeferred& interrupts, const std::string& id,
                      base::Error shown) {
  // The id comes from the service and goes to the terminal, so its control characters are escaped
  // first.
  const std::string made = id.empty() ? "an instance was created, but the answer named no id"
                                      : "instance " + text::EscapeControls(id) + " was created";
  // When the output could not be written, the user may never have seen the id. Adding `made` to
  // that failure tells them that the instance exists.
  shown = output::NoteOnWriteFailure(std::move(shown), made);
  // Taken whatever the outcome: a failure is reported as ever, and ends the run.
  const int signal = interrupts.Arrived();
  if (shown || signal == 0) return shown;
  const errs::InterruptedError interrupted(signal);
  *env.Err << "[info] " << interrupted.Message() << " once the create was answered: " << made << "\n";
  // Flushed before the error is returned, so that the line naming the instance is out before the
  // interruption ends the run.
  env.Err->flush();
  return std::make_shared<errs::InterruptedError>(interrupted);
}

namespace {

// Dry runs of both routes end here, which gives their plans the same shape: the instance name as
// the target, and the request nested under "body" in the detail.
base::Error printCreatePlan(const appctx::Env& env, const std::string& target, json::Value body) {
  json::Value detail = object();
  detail.set("body", std::move(body));
  return confirm::PrintDryRun(*env.Out, {"create", target, "CreateInstance", std::move(detail)});
}

base::Error doCreate(const appctx::Env& env, const nc::CreateInstanceRequest& rec, int64_t minutes, bool dry_run) {
  if (dry_run) {
    // The printed body is made from the record, not from the JSON it was read from, so the plan
    // shows what the typed request holds.
    return printCreatePlan(env, rec.InstanceName.value_or(""), serialize::Verbatim(record::ToJson(rec)));
  }
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  // Set up after the client, whose failure leaves nothing to protect, and before the request. An
  // interrupt between sending and printing could otherwise leave an instance whose id nobody saw.
  state::InterruptsDeferred interrupts;
  base::Result<std::shared_ptr<nc::CreateInstanceResponse>> created =
      client->CreateInstance(std::make_shared<nc::CreateInstanceRequest>(rec));
  if (!created.ok()) {
    (void)interrupts.Arrived();  // the failure is reported as ever; an interrupt ends nothing more
    return created.error();
  }
  const std::shared_ptr<nc::CreateInstanceResponse>& resp = *created;
  // The response, its body and the id may each be missing. Any gap gives an empty id, which
  // reportCreated turns into a NoInstanceIdError instead of an empty result.
  std::string id = resp && resp->Body && resp->Body->InstanceId ? *resp->Body->InstanceId : "";
  return finishCreate(env, interrupts, rec.InstanceName.value_or(""), id, minutes);
}

// The counterpart of doCreate for a body given whole: the JSON is sent as text without being read
// into the typed record first. Client, interrupt handling and ending follow the same order as
// there.
base::Error doCreateRaw(const appctx::Env& env, json::Value body, int64_t minutes, bool dry_run) {
  // The name serves the plan and the hint of NoInstanceIdError, so a missing or non-string one
  // becomes "" and is not an error here. It is copied out before a dry run moves the body away.
  const json::Value* name_value = body.find("InstanceName");
  const std::string name = name_value != nullptr && name_value->is_string() ? name_value->text() : "";
  if (dry_run) {
    return printCreatePlan(env, name, std::move(body));
  }
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  state::InterruptsDeferred interrupts;
  base::Result<json::Value> answer = client->CreateInstanceRawBody(bodyText(body));
  if (!answer.ok()) {
    (void)interrupts.Arrived();  // the failure is reported as ever; an interrupt ends nothing more
    return answer.error();
  }
  // An id that is not a string is treated like a missing one.
  const json::Value* id = answer->find("InstanceId");
  return finishCreate(env, interrupts, name, id != nullptr && id->is_string() ? id->text() : "", minutes);
}

// Chooses between the template, the whole body and the separate flags, in that order, so
// --generate-skeleton wins when --body-json is given too. The usage checks in here come before any
// request is sent.
base::Error runCreate(const appctx::Env& env, const cmdline::Command& cmd, const createFlags& f) {
  if (f.generateSkeleton) {
    RETURN_IF_ERROR(jsonarg::RejectOverrides(f.overrides, "--generate-skeleton prints a template and sends nothing"));
    return output::WriteOut(env.Out, std::string(kCreateSkeleton) + "\n");
  }
  // The culler's request holds the minutes in 32 bits, so 2147483647 is the highest value
  // accepted. Finding this out after the create would leave an instance running without the
  // time-out that was asked for.
  if (f.idleTimeout > std::numeric_limits<int32_t>::max()) {
    return errs::Usagef("--idle-timeout {} is out of range: at most {} minutes", f.idleTimeout,
                        std::numeric_limits<int32_t>::max());
  }
  // The flag wins over the configured workspace. Both may be empty, and then no WorkspaceId is set
  // from here.
  const std::string workspace = f.workspaceID.empty() ? env.Config->WorkspaceID() : f.workspaceID;
  if (!f.bodyJSON.empty()) {
    // Comes before the body is read, so a clash of flags is reported without first waiting for
    // standard input.
    RETURN_IF_ERROR(rejectFlagsTheBodyPathIgnores(cmd));
    ASSIGN_OR_RETURN(std::string text, jsonarg::Read(*env.In, f.bodyJSON, "--body-json", &f.overrides));
    ASSIGN_OR_RETURN(json::Value body, decodeBodyJSON(text));
    // Set after the overrides have been applied, so a workspace from the flag or the configuration
    // replaces a WorkspaceId in the body, including one set with --override. With neither, the
    // body keeps its own.
    if (!workspace.empty()) body.set("WorkspaceId", workspace);
    return doCreateRaw(env, std::move(body), f.idleTimeout, f.dryRun);
  }
  if (f.name.empty()) return errs::Usage("--name is required (unless using --body-json or --generate-skeleton).");
  if (!f.image.empty() && !f.imageURL.empty()) return errs::Usage("--image and --image-url are mutually exclusive.");
  if (f.image.empty() && f.imageURL.empty()) {
    return errs::Usage("either --image (image ID) or --image-url (registry URL) is required.");
  }
  // Catches a name made of blanks, which passes the emptiness test above. The name itself is sent
  // untrimmed.
  if (text::TrimSpace(f.name).empty()) return errs::Usage("--name is required.");
  if (!f.hvxSpec.empty() && !f.resourceID.empty()) {
    return errs::Usage("--hvx-spec and --resource-id are mutually exclusive.");
  }
  if (f.hvxSpec.empty() && f.resourceID.empty()) {
    return errs::Usage("either --hvx-spec (postpaid) or --resource-id (prepaid) is required.");
  }
  // Plain flags and raw JSON sections first meet in one JSON body, and reading that into the
  // record puts them through the same conversion. An error from it ends the run before anything is
  // sent.
  ASSIGN_OR_RETURN(json::Value body, buildCreateBody(f, workspace));
  nc::CreateInstanceRequest rec;
  RETURN_IF_ERROR(record::ReadUser(body, rec));
  return doCreate(env, rec, f.idleTimeout, f.dryRun);
}

// Stores the address of each field in the command's flag set, so `f` has to live as long as `cmd`.
// A new flag also needs its value copied in buildCreateBody to have an effect on the request.
void bindCreateFlags(cmdline::Command& cmd, createFlags& f) {
  cmdline::FlagSet& s = cmd.Flags();
  s.StringVar(&f.name, "name", "", "Instance name (required unless --body-json/--generate-skeleton).");
  s.StringVar(&f.image, "image", "", "Image ID (or use --image-url).");
  s.StringVar(&f.imageURL, "image-url", "", "Image registry URL, alternative to --image.");
  s.StringVar(&f.imageAuth, "image-auth", "", "Base64-encoded auth for a private --image-url.");
  s.StringVar(&f.hvxSpec, "hvx-spec", "", "Postpaid: HVX instance type (e.g. hvx.tq7i-r8m1.2xlarge).");
  s.StringVar(&f.resourceID, "resource-id", "", "Prepaid: resource group quota ID.");
  s.Int64Var(&f.gpu, "gpu", 0, "Prepaid: GPU count.");
  s.StringVar(&f.gpuType, "gpu-type", "", "Prepaid: GPU card type (e.g. V100/A100/T4/A10).");
  s.StringVar(&f.cpu, "cpu", "", "Prepaid: CPU cores (e.g. 4).");
  s.StringVar(&f.memory, "memory", "", "Prepaid: memory with unit (e.g. 8GB).");
  s.StringVar(&f.sharedMemory, "shared-memory", "", "Prepaid: shared memory with unit (e.g. 8GB).");
  s.StringVar(&f.driver, "driver", "", "NVIDIA driver version (e.g. 535.230.02).");
  s.StringVar(&f.oversoldType, "oversold-type", "",
              "Prepaid: ForceQuotaOverSold|AcceptQuotaOverSold|ForbiddenQuotaOverSold.");
  s.Int64Var(&f.priority, "priority", 0, "Prepaid: priority 1 (lowest) to 9 (highest).");
  s.StringVar(&f.workspaceID, "workspace-id", "", "Workspace ID (default: from config).");
  s.StringVar(&f.accessibility, "accessibility", "", "Instance visibility: PRIVATE|PUBLIC.");
  s.StringVar(&f.workspaceSource, "workspace-source", "", "Working dir storage source.");
  // Hidden from the help but still parsed, and sent as UserId when set.
  s.StringVar(&f.userID, "user-id", "", "Owner account ID.").Hide();
  s.Int64Var(&f.idleTimeout, "idle-timeout", 0, "Auto-stop after idle minutes.");
  s.StringListVar(&f.envs, "env", {}, "Environment variable KEY=VALUE (repeatable).");
  s.StringListVar(&f.datasets, "dataset", {}, "Dataset mount id:mount_path[:version] (repeatable).");
  s.StringVar(&f.datasetsJSON, "datasets", "", "Datasets as a JSON array with API field names.");
  s.StringVar(&f.cloudDiskSize, "cloud-disk-size", "", "Cloud disk capacity with unit (e.g. 100Gi).");
  s.StringVar(&f.cloudDisksJSON, "cloud-disks", "",
              "Cloud disks as a JSON array (mutually exclusive with --cloud-disk-size).");
  s.StringListVar(&f.labels, "label", {}, "Instance label KEY=VALUE (repeatable).");
  s.StringListVar(&f.tags, "tag", {}, "Instance tag KEY=VALUE (repeatable).");
  s.StringVar(&f.startupScript, "startup-script", "", "Startup command run on each start.");
  s.StringVar(&f.userCommandJSON, "user-command", "",
              "UserCommand as PascalCase JSON (mutually exclusive with --startup-script).");
  s.StringVar(&f.userVpcJSON, "user-vpc", "", "User VPC config as JSON (binding fields postpaid only).");
  s.StringVar(&f.credentialConfigJSON, "credential-config", "", "Credential config as JSON.");
  s.StringVar(&f.spotSpecJSON, "spot-spec", "", "Postpaid: spot config as PascalCase JSON.");
  s.StringVar(&f.affinityJSON, "affinity", "", "Affinity config as JSON.");
  s.StringVar(&f.assignNodeSpecJSON, "assign-node-spec", "", "Node scheduling config as JSON.");
  s.StringVar(&f.dockerConfigJSON, "docker-config", "", "Instance docker config as JSON.");
  s.StringVar(&f.dynamicMountJSON, "dynamic-mount", "", "Dynamic mount config as JSON.");
  s.StringVar(&f.migrationOptions, "migration-options", "",
              "Instance migration options (Tessel + persistent storage only).");
  s.StringVar(&f.sshPublicKey, "ssh-public-key", "", "Enable SSH with this public key (adds an SSH custom service).");
  // Repeats the initialiser of createFlags::sshPort; the two should stay equal.
  s.StringVar(&f.sshPort, "ssh-port", "22", "SSH listen port (ForwardPort).");
  s.StringVar(&f.sshExternalPort, "ssh-external-port", "", "SSH public access port; empty = auto-match.");
  s.StringVar(&f.sshAccessType, "ssh-access-type", "", "SSH access type(s), comma-separated: intranet,internet.");
  s.StringVar(&f.sshNlb, "ssh-nlb-gateway-id", "", "SSH gateway via NLB (mutually exclusive with NAT/EIP).");
  s.StringVar(&f.sshNat, "ssh-nat-gateway-id", "", "SSH gateway via NAT (use with --ssh-eip-id).");
  s.StringVar(&f.sshEip, "ssh-eip-id", "", "Public EIP allocation ID (use with --ssh-nat-gateway-id).");
  s.StringListVar(&f.services, "service", {}, "Custom service / port forward (repeatable).");
  jsonarg::AddOverrideFlags(cmd, f.overrides);
  s.StringVar(&f.bodyJSON, "body-json", "",
              "Full request body, PascalCase as in the API doc (escape hatch, overrides the other options). Inline "
              "JSON, or @instance.json / @instance.yaml to read a file, or @- for stdin.");
  s.BoolVar(&f.generateSkeleton, "generate-skeleton", false, "Print a JSON request template for --body-json and exit.");
  confirm::AddDryRunFlag(
      s, &f.dryRun,
      "Print the assembled request body instead of creating anything, PascalCase as the API spells it, so "
      "it can be checked or reused with --body-json.");
}

}  // namespace

std::unique_ptr<cmdline::Command> newCreateCmd() {
  auto cmd = std::make_unique<cmdline::Command>("create", "Create a NBK instance.");
  // The command keeps pointers into this object, and the Run closure shares its ownership, so the
  // fields are still valid when the flags are parsed and the command runs.
  auto flags = std::make_shared<createFlags>();
  cmd->Args = cmdargs::NoArgs;
  bindCreateFlags(*cmd, *flags);
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>&) -> base::Error {
    // The environment is fetched when the command runs, not when it is built, because it is
    // obtained from the command being run.
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    return runCreate(*env, c, *flags);
  };
  return cmd;
}

}  // namespace vok::product::nbk
