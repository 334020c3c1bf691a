/*
 * Turns the role, worker and data source options into the JSON objects of a job request, and
 * answers bad input with a usage error. Roles come either from --role entries or from the worker
 * shorthand, which yields a single worker role; both then take the same path of defaulting,
 * validation and conversion to JSON, after which node lists, image credentials and --role-json
 * fields are laid over the result. Data sources are parsed separately, one option value at a time.
 * The key tables serve parsing, error messages and help alike.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/product/trn/submit.h"
#include "platform/cmdline/parse.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

using KeyTable = std::map<std::string, std::string>;

// Keys are lower case because the parsers lower the typed name before looking it up; the value is
// the spelling sent as the role's Type.
const std::map<std::string, std::string>& roleTypes() {
  static const std::map<std::string, std::string> t = {
      {"worker", "Worker"},       {"ps", "PS"},           {"master", "Master"}, {"chief", "Chief"},
      {"evaluator", "Evaluator"}, {"plexnet", "Plexnet"}, {"head", "Head"},
  };
  return t;
}

// The keys decide what parseRole accepts, the descriptions appear only in the help. A key added
// here needs its own branch in parseRole too, since the last arm there takes whatever key is left.
const KeyTable& roleKeys() {
  static const KeyTable t = {
      {"count", "replica count, default 1"},
      {"image", "container image, defaults to --image"},
      {"spec", "postpaid: HVX instance type"},
      {"cpu", "prepaid: CPU cores, e.g. 8"},
      {"gpu", "prepaid: GPU count, e.g. 1"},
      {"gpu-type", "prepaid: GPU card type, e.g. A100"},
      {"memory", "prepaid: memory with unit, e.g. 64Gi"},
      {"shared-memory", "prepaid: shared memory with unit"},
      {"spot", "postpaid: run on a spot instance, true|false"},
      {"spot-strategy", "postpaid: SpotWithPriceLimit|SpotAsPriceGo"},
      {"spot-price-limit", "postpaid: max hourly price, e.g. 1.5"},
      {"spot-discount-limit", "postpaid: max discount, e.g. 0.3"},
      {"chief", "mark this role as the chief, true|false"},
      {"oversold-type", "AcceptQuotaOverSold|ForceQuotaOverSold|ForbiddenQuotaOverSold"},
      {"restart-policy", "Never|OnFailure|Always"},
  };
  return t;
}

// key -> (description, field)
const std::map<std::string, std::pair<std::string, std::string>>& dataSourceKeys() {
  static const std::map<std::string, std::pair<std::string, std::string>> t = {
      {"id", {"registered data source ID", "DataSourceId"}},
      {"uri", {"storage URI, e.g. bkt://bucket/path/", "Uri"}},
      {"mount-path", {"where to mount it in the container", "MountPath"}},
      {"version", {"data source version", "DataSourceVersion"}},
      {"mount-access", {"mount access mode", "MountAccess"}},
      {"options", {"mount options as JSON", "Options"}},
      {"enable-cache", {"true|false", "EnableCache"}},
      {"role-chain", {"GKP role chain for cross-account access", "RoleChain"}},
      {"access-point-id", {"access point ID", "AccessPointId"}},
  };
  return t;
}

// A template because the tables differ in their value type. The order is that of std::map, so no
// sorting is done here.
template <class Map>
std::string sortedKeys(const Map& table) {
  std::string out;
  for (const auto& [key, value] : table) out += (out.empty() ? "" : ", ") + key;
  return out;
}

std::string describeKeys(const KeyTable& table) {
  std::string out;
  for (const auto& [key, desc] : table) out += fmt::format("{}{} ({})", out.empty() ? "" : ", ", key, desc);
  return out;
}

std::string trim(std::string_view s) { return std::string(text::TrimSpace(s)); }

// Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one empty piece. The
// result therefore has at least one element, which parseDataSource relies on when it reads
// parts[0].
std::vector<std::string> splitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// One role as typed, before it becomes JSON. Hardware amounts stay text and an empty one means not
// given; spot_set tells an explicit spot=false from no spot key at all.
struct role {
  std::string name, type;
  int64_t count = 1;
  std::string image, hvx_spec, cpu, gpu, gpu_type, memory, shared_mem;
  bool spot = false, spot_set = false;
  std::string spot_strategy;
  std::optional<float> spot_price_limit, spot_discount_limit;
  bool chief = false;
  std::string oversold_type, restart_policy;

  // Run after the --image default has been filled in and before body(), which relies on the
  // hardware rule checked here: either spec or at least one prepaid key, never both and never
  // neither.
  base::Error validate() const {
    if (count < 1) return errs::Usagef("--role {}: count must be >= 1", name);
    if (image.empty()) return errs::Usagef("--role {}: no image; set image= on the role or pass --image", name);
    const bool prepaid = !cpu.empty() || !gpu.empty() || !gpu_type.empty() || !memory.empty() || !shared_mem.empty();
    if (!hvx_spec.empty() && prepaid) {
      return errs::Usagef(
          "--role {}: spec= and cpu=/gpu=/memory= are mutually exclusive; use spec= for postpaid (an HVX instance "
          "type), or cpu=/memory= for prepaid (a resource quota, --resource-id)",
          name);
    }
    if (hvx_spec.empty() && !prepaid) {
      return errs::Usagef(
          "--role {}: no hardware; set spec=<hvx instance type> for postpaid, or cpu=/memory= with --resource-id "
          "for prepaid",
          name);
    }
    // Limits given together with spot=false are refused as well, not only those given without a
    // spot key.
    if ((!spot_strategy.empty() || spot_price_limit || spot_discount_limit) && !spot) {
      return errs::Usagef("--role {}: spot-strategy/spot-price-limit/spot-discount-limit require spot=true", name);
    }
    return nullptr;
  }

  // Assumes validate() has passed: an empty hvx_spec is taken to mean prepaid hardware, and at
  // least one part of ResourceConfig is then non-empty.
  json::Value body() const {
    json::Value b = json::Value::MakeObject();
    b.set("Type", json::Value(type));
    b.set("PodCount", json::Value(static_cast<long long>(count)));
    b.set("Image", json::Value(image));
    if (!hvx_spec.empty()) {
      b.set("HvxSpec", json::Value(hvx_spec));
    } else {
      json::Value rc = json::Value::MakeObject();
      const std::pair<const char*, const std::string*> parts[] = {
          {"CPU", &cpu}, {"GPU", &gpu}, {"GPUType", &gpu_type}, {"Memory", &memory}, {"SharedMemory", &shared_mem}};
      for (const auto& [key, v] : parts) {
        if (!v->empty()) rc.set(key, json::Value(*v));
      }
      b.set("ResourceConfig", std::move(rc));
    }
    // Written whenever the key was given, so spot=false is sent as an explicit false.
    if (spot_set) b.set("UseSpotInstance", json::Value(spot));
    if (!spot_strategy.empty() || spot_price_limit || spot_discount_limit) {
      json::Value s = json::Value::MakeObject();
      if (!spot_strategy.empty()) s.set("SpotStrategy", json::Value(spot_strategy));
      if (spot_price_limit) s.set("SpotPriceLimit", json::Value::Float32(*spot_price_limit));
      if (spot_discount_limit) s.set("SpotDiscountLimit", json::Value::Float32(*spot_discount_limit));
      b.set("SpotSpec", std::move(s));
    }
    // chief=false adds nothing: it gives the same body as leaving the key out.
    if (chief) b.set("IsChief", json::Value(true));
    if (!oversold_type.empty()) b.set("OversoldType", json::Value(oversold_type));
    if (!restart_policy.empty()) b.set("RestartPolicy", json::Value(restart_policy));
    return b;
  }
};

base::Result<bool> parseRoleBool(const std::string& key, const std::string& value, std::string_view entry) {
  base::Result<bool> b = cmdline::ParseBool(value);
  if (!b.ok()) {
    return errs::Usagef("invalid {}={} in --role {}; expected true or false", key, text::Quote(value),
                        text::Quote(entry));
  }
  return *b;
}

// The whole text must be one number above zero: "1.5" passes, while "1.5x", "+1.5", "0" and
// "1e50", which is beyond a float, are refused.
base::Result<float> parseRoleFloat32(const std::string& key, const std::string& value, std::string_view entry) {
  float f = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), f);
  // Infinity passes "> 0" but has no JSON form; NaN fails it anyway.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(f) || !(f > 0)) {
    return errs::Usagef("invalid {}={} in --role {}; expected a positive number such as 1.5", key, text::Quote(value),
                        text::Quote(entry));
  }
  return f;
}

// Reads "Worker:count=2,spec=hvx.tq4.4xlarge" as name worker, type Worker, count 2 and that spec.
// Only the first colon separates the name, so an image such as app:v1 keeps its tag. Commas always
// separate items, so a value cannot contain one. When a key is repeated, the last value stands.
// Rules between keys are left to validate().
base::Result<role> parseRole(std::string_view entry) {
  size_t colon = entry.find(':');
  if (colon == std::string_view::npos) {
    return errs::Usagef("invalid --role {}; expected NAME:key=value,... such as worker:count=2,spec=hvx.tq4.4xlarge",
                        text::Quote(entry));
  }
  role r;
  r.name = text::ToLower(trim(entry.substr(0, colon)));
  auto type = roleTypes().find(r.name);
  if (type == roleTypes().end()) {
    return errs::Usagef("unknown --role name {}; valid names are {}", text::Quote(r.name), sortedKeys(roleTypes()));
  }
  r.type = type->second;
  for (const std::string& item : splitAll(entry.substr(colon + 1), ',')) {
    // Blank items are skipped, so a trailing or doubled comma does no harm.
    if (trim(item).empty()) continue;
    // The first equals sign splits the item; later ones stay in the value.
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      return errs::Usagef("invalid --role {}; {} is not key=value", text::Quote(entry), text::Quote(item));
    }
    const std::string key = trim(std::string_view(item).substr(0, eq));
    const std::string value = trim(std::string_view(item).substr(eq + 1));
    if (!roleKeys().count(key)) {
      return errs::Usagef("unknown --role key {} in {}; valid keys are {}", text::Quote(key), text::Quote(entry),
                          sortedKeys(roleKeys()));
    }
    if (key == "count") {
      // Only the form of the number is judged here, overflow included. A count of 0 or -1 parses
      // and is refused later by validate().
      int64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n, 10);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return errs::Usagef("invalid count {} in --role {}; expected a positive integer", text::Quote(value),
                            text::Quote(entry));
      }
      r.count = n;
    } else if (key == "spot") {
      ASSIGN_OR_RETURN(r.spot, parseRoleBool(key, value, entry));
      r.spot_set = true;
    } else if (key == "chief") {
      ASSIGN_OR_RETURN(r.chief, parseRoleBool(key, value, entry));
    } else if (key == "spot-price-limit") {
      ASSIGN_OR_RETURN(float f, parseRoleFloat32(key, value, entry));
      r.spot_price_limit = f;
    } else if (key == "spot-discount-limit") {
      ASSIGN_OR_RETURN(float f, parseRoleFloat32(key, value, entry));
      r.spot_discount_limit = f;
    } else {
      // The remaining keys are all plain texts, so one assignment serves them. The last arm names
      // no key: it is right only while restart-policy is the sole key not handled above it.
      std::string* target = key == "image"           ? &r.image
                            : key == "spec"          ? &r.hvx_spec
                            : key == "cpu"           ? &r.cpu
                            : key == "gpu"           ? &r.gpu
                            : key == "gpu-type"      ? &r.gpu_type
                            : key == "memory"        ? &r.memory
                            : key == "shared-memory" ? &r.shared_mem
                            : key == "spot-strategy" ? &r.spot_strategy
                            : key == "oversold-type" ? &r.oversold_type
                                                     : &r.restart_policy;
      *target = value;
    }
  }
  return r;
}

// A --role-json entry after parsing: a known lower-case role name and a JSON object with at least
// one member.
struct roleJSON {
  std::string name;
  json::Value fields;
};

base::Result<roleJSON> parseRoleJSON(std::string_view entry) {
  size_t colon = entry.find(':');
  if (colon == std::string_view::npos) {
    return errs::Usagef("invalid --role-json {}; expected NAME:{{...}}", text::Quote(entry));
  }
  // Cut at the first colon only, since the JSON after it has colons of its own.
  roleJSON r;
  r.name = text::ToLower(trim(entry.substr(0, colon)));
  if (!roleTypes().count(r.name)) {
    return errs::Usagef("unknown --role-json name {}; valid names are {}", text::Quote(r.name),
                        sortedKeys(roleTypes()));
  }
  const std::string rest = trim(entry.substr(colon + 1));
  // Comes before the parse, so that a value refused here gets this message and not one about JSON
  // syntax.
  RETURN_IF_ERROR(jsonarg::RejectFileRef(rest, "--role-json"));
  base::Result<json::Value> v = json::Parse(rest);
  // Valid JSON of another kind, such as a list, is turned into an error so that the one message
  // below covers both cases.
  if (v.ok() && !v->is_object()) v = base::New("the value is not a JSON object");
  if (!v.ok()) {
    return errs::Usagef("invalid --role-json for {}: {} (expected a JSON object of PascalCase JobSpec fields)", r.name,
                        v.error()->Message());
  }
  if (v->members().empty()) return errs::Usagef("--role-json for {} is an empty object", r.name);
  r.fields = std::move(*v);
  return r;
}

}  // namespace

// The names match the options from which resolveRoles builds its shorthand worker. A new shorthand
// option has to be listed here as well, or giving it goes unnoticed.
bool anyWorkerFlagChanged(const submitFlags& f) {
  for (const char* name : {"worker-count", "worker-spec", "cpu", "gpu", "gpu-type", "memory", "shared-memory"}) {
    if (f.changed(name)) return true;
  }
  return false;
}

// Returns one spec per role, in the order the roles were given. `role_names` may be null;
// otherwise names are appended in the same order as the specs. They are appended before the last
// checks, so after an error the list may already hold some.
base::Result<std::vector<json::Value>> resolveRoles(const submitFlags& f, std::vector<std::string>* role_names) {
  // Tests whether the options were given, not their values, so the shorthand's defaults do not
  // conflict with --role.
  if (f.changed("role") && f.worker_flags_changed) {
    return errs::Usage(
        "--role and the --worker-*/--cpu/--gpu/--memory shorthand are mutually exclusive; express every role with "
        "--role (e.g. --role worker:count=2,spec=hvx.tq4.4xlarge).");
  }
  std::vector<role> roles;
  std::set<std::string> seen;
  if (!f.roles.empty()) {
    for (const auto& entry : f.roles) {
      ASSIGN_OR_RETURN(role r, parseRole(entry));
      // Names were lowered by parseRole, so "Worker:..." and "worker:..." count as the same role.
      if (!seen.insert(r.name).second) return errs::Usagef("--role {} given more than once", r.name);
      roles.push_back(std::move(r));
    }
  } else {
    // Without --role the job has exactly this one role, even when no shorthand option was given;
    // validate() then reports what is lacking, such as the hardware.
    role r;
    r.name = "worker";
    r.type = "Worker";
    r.count = f.worker_count;
    r.hvx_spec = f.worker_spec;
    r.cpu = f.cpu;
    r.gpu = f.gpu;
    r.gpu_type = f.gpu_type;
    r.memory = f.memory;
    r.shared_mem = f.shared_memory;
    roles.push_back(std::move(r));
  }
  // True when just one of the two is empty. The loop below can then test the username alone and
  // still write both.
  if (f.image_username.empty() != f.image_password.empty()) {
    return errs::Usage("--image-username and --image-password must be provided together.");
  }
  std::vector<roleJSON> extras;
  std::set<std::string> extra_names;
  // All entries are parsed before any role is validated, so a malformed one is reported ahead of a
  // role's missing image or hardware.
  for (const auto& entry : f.role_json) {
    ASSIGN_OR_RETURN(roleJSON r, parseRoleJSON(entry));
    if (!extra_names.insert(r.name).second) return errs::Usagef("--role-json {} given more than once", r.name);
    extras.push_back(std::move(r));
  }
  std::vector<json::Value> specs;
  std::vector<std::string> chiefs;
  std::set<std::string> matched;
  for (role& r : roles) {
    // A role's own image wins over --image. This has to precede validate(), which refuses an empty
    // image; one given only through --role-json is laid on later and does not satisfy that check.
    if (r.image.empty()) r.image = f.image;
    RETURN_IF_ERROR(r.validate());
    if (r.chief) chiefs.push_back(r.name);
    json::Value entry = r.body();
    // Applied alike to every role. An allow list also switches on EnableAssignNode; a deny list
    // alone does not.
    if (!f.allow_nodes.empty() || !f.deny_nodes.empty()) {
      json::Value assign = json::Value::MakeObject();
      if (!f.allow_nodes.empty()) {
        assign.set("NodeNames", json::Value(f.allow_nodes));
        assign.set("EnableAssignNode", json::Value(true));
      }
      if (!f.deny_nodes.empty()) assign.set("AntiAffinityNodeNames", json::Value(f.deny_nodes));
      entry.set("AssignNodeSpec", std::move(assign));
    }
    if (!f.image_username.empty()) {
      entry.set("ImageConfig", json::Object({{"Username", json::Value(f.image_username)},
                                             {"Password", json::Value(f.image_password)}}));
    }
    // Laid on last, so these fields override everything generated above. A value replaces the
    // generated one whole, without merging: a ResourceConfig given here drops the cpu and memory
    // set on the role.
    for (const auto& extra : extras) {
      if (extra.name != r.name) continue;
      // The request is read with keys matched regardless of case, so a
      // generated key spelt otherwise ("HvxSpec" for "hvxspec") would stand
      // beside the one given here and win: it goes first.
      for (const auto& m : extra.fields.members()) {
        // For example, {"image": "b"} first removes the generated "Image" and then adds "image",
        // leaving one image key in the spec.
        std::erase_if(entry.members(), [&](const json::Member& g) { return text::EqualFoldUnicode(g.key, m.key); });
        entry.set(m.key, m.value);
      }
      matched.insert(extra.name);
    }
    specs.push_back(std::move(entry));
    if (role_names) role_names->push_back(r.name);
  }
  // Checked after the loop so that the message can name every role marked as chief.
  if (chiefs.size() > 1) {
    std::string names;
    for (const auto& n : chiefs) names += (names.empty() ? "" : ", ") + n;
    return errs::Usagef("chief=true is set on more than one role ({}); a job has at most one chief", names);
  }
  // What is left are extras for roles the job does not have: ps:{...} beside a lone worker is
  // reported as ps, not silently dropped.
  std::string unmatched;
  for (const auto& n : extra_names) {
    if (!matched.count(n)) unmatched += (unmatched.empty() ? "" : ", ") + n;
  }
  if (!unmatched.empty()) {
    return errs::Usagef(
        "--role-json names role(s) {}, which this job does not declare; add a matching --role (or use the "
        "--worker-* shorthand for worker)",
        unmatched);
  }
  return specs;
}

// An equals sign anywhere selects the key=value form; otherwise the text is split by position.
// "ds-1:/mnt/data:v2" gives DataSourceId ds-1, MountPath /mnt/data and DataSourceVersion v2.
base::Result<json::Value> parseDataSource(std::string_view text_value) {
  const std::string quoted = text::Quote(text_value);
  json::Value out = json::Value::MakeObject();
  if (text_value.find('=') == std::string_view::npos) {
    std::vector<std::string> parts = splitAll(text_value, ':');
    if (parts[0].empty()) {
      return errs::Usagef("invalid --data-source {}; expected id[:mount_path[:version]] or key=value pairs", quoted);
    }
    // This limit also keeps the index into the three field names below within bounds.
    if (parts.size() > 3) {
      return errs::Usagef(
          "invalid --data-source {}; expected id[:mount_path[:version]]. For a URI use the key=value form: "
          "uri=bkt://bucket/path/,mount-path=/mnt/data",
          quoted);
    }
    const char* fields[] = {"DataSourceId", "MountPath", "DataSourceVersion"};
    for (size_t i = 0; i < parts.size(); i++) {
      // An empty middle part is left out, so "ds-1::v2" sets a version without a mount path.
      if (!parts[i].empty()) out.set(fields[i], json::Value(parts[i]));
    }
    return out;
  }
  // Collected first so that id and uri can be checked together before anything is written. A
  // repeated key keeps its last value.
  std::map<std::string, std::string> kv;
  for (const std::string& item : splitAll(text_value, ',')) {
    if (trim(item).empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      return errs::Usagef("invalid --data-source {}; {} is not key=value", quoted, text::Quote(item));
    }
    const std::string key = trim(std::string_view(item).substr(0, eq));
    if (!dataSourceKeys().count(key)) {
      return errs::Usagef("unknown --data-source key {} in {}; valid keys are {}", text::Quote(key), quoted,
                          sortedKeys(dataSourceKeys()));
    }
    kv[key] = trim(std::string_view(item).substr(eq + 1));
  }
  // A key that is absent and one given with an empty value read the same, so "id=" does not count
  // as an id.
  auto value = [&](const char* key) {
    auto it = kv.find(key);
    return it == kv.end() ? std::string() : it->second;
  };
  if (value("id").empty() && value("uri").empty()) {
    return errs::Usagef("--data-source {} needs id= (a registered data source) or uri= (e.g. bkt://bucket/path/)",
                        quoted);
  }
  for (const auto& [key, v] : kv) {
    // at() cannot throw here: each key was checked against the same table before it was stored.
    const std::string& field = dataSourceKeys().at(key).second;
    // Sent as a JSON boolean, not a text. Its value goes to the parser even when empty, while
    // other keys with an empty value are dropped.
    if (key == "enable-cache") {
      base::Result<bool> b = cmdline::ParseBool(v);
      if (!b.ok()) {
        return errs::Usagef("invalid enable-cache {} in --data-source {}; expected true or false", text::Quote(v),
                            quoted);
      }
      out.set(field, json::Value(*b));
    } else if (!v.empty()) {
      out.set(field, json::Value(v));
    }
  }
  return out;
}

// Names and keys come from the tables that parseRole checks against, so the help follows any
// change made there.
std::string roleFlagHelp() {
  std::string names;
  for (const auto& [name, type] : roleTypes()) names += (names.empty() ? "" : ", ") + name;
  return "One role per use, NAME:key=value,... NAME is one of " + names + "; keys: " + describeKeys(roleKeys()) +
         ". spec (postpaid) and the prepaid keys (which need --resource-id) are mutually exclusive, and one of the "
         "two is required. --role excludes the --worker-* shorthand.";
}

// Copies just the descriptions into a plain key table, the shape describeKeys takes; the request
// field names stay out of the help.
std::string dataSourceFlagHelp() {
  KeyTable keys;
  for (const auto& [key, entry] : dataSourceKeys()) keys[key] = entry.first;
  return "One data source per use: id[:mount_path[:version]], or key=value pairs (needed for a URI): " +
         describeKeys(keys) + ".";
}

}  // namespace vok::product::trn
