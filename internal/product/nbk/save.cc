// A live instance as a configuration file: the part of the view that a create
// request can carry, without credentials or what belongs to one running copy.
#include <algorithm>
#include <string>
#include <vector>

#include "internal/cmdargs/read_back.h"
#include "internal/errs/errs.h"
#include "internal/product/nbk/declarative.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "platform/yaml/yaml.h"

namespace vok::product::nbk {

namespace {

// Values that belong to one running copy of an instance. A list's elements
// share the list's path.
const std::set<std::string>& dropPaths() {
  // An entry matches only if it is spelled as pruneToFields builds paths: the top-level key, then
  // each member name, joined by dots.
  static const std::set<std::string> paths = {"CloudDisks.Status", "UserVpc.ForwardInfos.ExternalPort"};
  return paths;
}

// False and 0 are not empty, so a field set to either is still saved.
bool emptyValue(const json::Value& v) {
  return v.is_null() || (v.is_string() && v.text().empty()) || ((v.is_array() || v.is_object()) && v.size() == 0);
}

// The value cut to the fields of `desc` at every depth (nullptr: not a
// record, kept as it is); nullopt when nothing remains.
std::optional<json::Value> pruneToFields(const json::Value& value, const record::Descriptor* desc,
                                         const std::string& path) {
  if (value.is_array()) {
    json::Value out = json::Value::MakeArray();
    for (const json::Value& item : value.items()) {
      // An element with nothing left disappears, and a list that loses all its elements disappears
      // with it.
      if (auto kept = pruneToFields(item, desc, path)) out.items().push_back(std::move(*kept));
    }
    if (out.items().empty()) return std::nullopt;
    return out;
  }
  if (!value.is_object() || desc == nullptr) return value;
  json::Value out = json::Value::MakeObject();
  for (const json::Member& m : value.members()) {
    const record::Field* field = record::FindField(*desc, m.key);
    // A member that the create record does not know is dropped here, without a note.
    if (field == nullptr) continue;
    const std::string child_path = path.empty() ? m.key : path + "." + m.key;
    // For UserVpc, then ForwardInfos, then ExternalPort, the path is
    // "UserVpc.ForwardInfos.ExternalPort" and the member is skipped. If an element held nothing
    // else, it is dropped as empty, then the list, and so on upwards.
    if (dropPaths().count(child_path) > 0) continue;
    const bool nested = field->kind == record::Kind::kRecord || field->kind == record::Kind::kRecordList;
    // Without a descriptor the child is not filtered by field names, which keeps free-form maps
    // whole: their keys are data, not fields.
    if (auto kept = pruneToFields(m.value, nested ? field->record : nullptr, child_path)) {
      out.set(m.key, std::move(*kept));
    }
  }
  if (out.members().empty()) return std::nullopt;
  return out;
}

// The view's field `key`, shaped to the create record's field of that name.
std::optional<json::Value> keepRequestShape(const nc::GetInstanceResponseBody& view, const std::string& key) {
  const record::Field* from = record::FindField(nc::GetInstanceResponseBody::kDescriptor, key);
  const record::Field* to = record::FindField(nc::CreateInstanceRequest::kDescriptor, key);
  // The field must exist in both records. A key that is missing from either gives no value and no
  // error, so a misspelled name in the lists below would silently save nothing.
  if (from == nullptr || to == nullptr) return std::nullopt;
  json::Value value = record::FieldJson(&view, *from);
  if (emptyValue(value)) return std::nullopt;
  const bool nested = to->kind == record::Kind::kRecord || to->kind == record::Kind::kRecordList;
  // The cut follows the create record's descriptor, since that is the shape the saved file has to
  // fit.
  return pruneToFields(value, nested ? to->record : nullptr, key);
}

const char* const kCredentialKeys[] = {"AccessKeyId", "SecurityToken"};

// Walks lists and maps to any depth. Names of dropped members go to `removed`, one for each
// occurrence and without their values; the result is nullopt when a list or map ends up with
// nothing.
std::optional<json::Value> stripCredentialSecrets(const json::Value& value, std::vector<std::string>& removed) {
  if (value.is_array()) {
    json::Value out = json::Value::MakeArray();
    for (const json::Value& item : value.items()) {
      if (auto kept = stripCredentialSecrets(item, removed)) out.items().push_back(std::move(*kept));
    }
    if (out.items().empty()) return std::nullopt;
    return out;
  }
  if (!value.is_object()) return value;
  json::Value out = json::Value::MakeObject();
  for (const json::Member& m : value.members()) {
    const bool secret =
        std::any_of(std::begin(kCredentialKeys), std::end(kCredentialKeys), [&m](const char* k) { return m.key == k; });
    if (secret) {
      // An empty string is dropped as well but not listed, so the note does not mention a member
      // that held no text.
      if (!(m.value.is_string() && m.value.text().empty())) removed.push_back(m.key);
      continue;
    }
    // A map emptied by the strip stays under its key, as null.
    std::optional<json::Value> kept = stripCredentialSecrets(m.value, removed);
    out.set(m.key, kept ? std::move(*kept) : json::Value());
  }
  if (out.members().empty()) return std::nullopt;
  return out;
}

// The view's tags as {Key, Value} pairs; an empty part is left out.
json::Value renameTagPairs(const nc::GetInstanceResponseBody& view) {
  json::Value out = json::Value::MakeArray();
  if (!view.Tags) return out;
  for (const auto& tag : *view.Tags) {
    if (!tag) continue;
    json::Value pair = json::Value::MakeObject();
    // The view calls the parts TagKey and TagValue, while the create request takes Key and Value.
    if (tag->TagKey && !tag->TagKey->empty()) pair.set("Key", *tag->TagKey);
    if (tag->TagValue && !tag->TagValue->empty()) pair.set("Value", *tag->TagValue);
    // A tag with neither part filled would be an empty map, so it is left out.
    if (pair.size() > 0) out.items().push_back(std::move(pair));
  }
  return out;
}

// A missing part reads as empty: a pair with only a Value of "x" gives "=x". The same text serves
// for comparing pairs and for the note.
std::string pairText(const json::Value& pair) {
  const json::Value* key = pair.find("Key");
  const json::Value* value = pair.find("Value");
  return (key != nullptr ? key->text() : "") + "=" + (value != nullptr ? value->text() : "");
}

std::vector<std::string> pairTexts(const json::Value& pairs) {
  std::vector<std::string> out;
  for (const json::Value& p : pairs.items()) out.push_back(pairText(p));
  std::sort(out.begin(), out.end());
  return out;
}

// The order of the pairs does not matter. Labels already use the names Key and Value, which is why
// the tags must pass through renameTagPairs before they get here.
bool sameKeyValuePairs(const json::Value& labels, const json::Value& tags) {
  if (labels.size() != tags.size()) return false;
  std::vector<std::string> label_pairs = pairTexts(labels);
  for (const json::Value& t : tags.items()) {
    if (std::find(label_pairs.begin(), label_pairs.end(), pairText(t)) == label_pairs.end()) return false;
  }
  return true;
}

std::string spaced(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) out += (i > 0 ? " " : "") + items[i];
  return out;
}

// Pruning drops these ports from the config, so they are gathered straight from the view for the
// note. They are sorted as text, which puts "10022" before "8022".
std::vector<std::string> forwardedPorts(const nc::GetInstanceResponseBody& view) {
  std::vector<std::string> ports;
  if (!view.UserVpc || !view.UserVpc->ForwardInfos) return ports;
  for (const auto& fi : *view.UserVpc->ForwardInfos) {
    if (fi && fi->ExternalPort && !fi->ExternalPort->empty()) ports.push_back(*fi->ExternalPort);
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

bool isSet(const record::Text& t) { return t && !t->empty(); }

// Line breaks would end a header comment early and turn the rest into YAML.
std::string oneLine(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // Plain char may be signed, and then a byte such as 0xC2 would be negative and never equal the
    // constants below.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      out += ' ';
      // The second byte of U+0085 is passed over too; left behind, it would be invalid UTF-8. A
      // carriage return with a line feed, by contrast, becomes two spaces.
      i += 1;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += ' ';
      // U+2028 and U+2029 take three bytes each, so two more are skipped.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Copies the fields a create can carry into the config and records in the notes what was left out
// on purpose. Fields are gathered in a sorted map and the notes are sorted at the end, so the same
// view gives the same result whatever order the steps below run in.
SavedConfig instanceToConfig(const nc::GetInstanceResponseBody& view) {
  SavedConfig saved;
  std::map<std::string, json::Value> config;
  std::vector<std::string>& notes = saved.notes;

  for (const char* key : {"InstanceName", "HvxSpec", "ResourceId", "ImageId", "ImageUrl", "WorkspaceId",
                          "WorkspaceSource", "Accessibility", "Driver"}) {
    if (auto v = keepRequestShape(view, key)) config[key] = std::move(*v);
  }
  // The test is for presence, so a priority of 0 is saved. It is stored as an integer, which
  // matters when the file is read back.
  if (view.Priority) config["Priority"] = static_cast<long long>(*view.Priority);

  std::vector<std::string> removed;
  // The value is first cut to the create record's shape and then stripped, so `removed` lists only
  // members that a create would have carried.
  if (auto shaped = keepRequestShape(view, "CredentialConfig")) {
    if (auto kept = stripCredentialSecrets(*shaped, removed)) config["CredentialConfig"] = std::move(*kept);
  }

  // With HvxSpec set, RequestedResource is left out and only noted if the view has it; without
  // HvxSpec, it is what describes the size and is kept.
  if (!isSet(view.HvxSpec)) {
    if (auto v = keepRequestShape(view, "RequestedResource")) config["RequestedResource"] = std::move(*v);
  } else if (view.RequestedResource) {
    notes.push_back(
        "RequestedResource (derived from HvxSpec on a postpaid instance, not something a create request sets)");
  }

  for (const char* key : {"Datasets", "CloudDisks", "Labels", "EnvironmentVariables", "UserVpc", "Affinity",
                          "DockerConfig", "DynamicMount", "MigrationOptions", "AccessRestrictionRules"}) {
    if (auto v = keepRequestShape(view, key)) config[key] = std::move(*v);
  }

  json::Value tags = renameTagPairs(view);
  auto labels = config.find("Labels");
  // Labels win over tags. With Labels env=prod and a tag env=prod, the note says the pair is the
  // same; with a tag team=a, the note lists "team=a" so that the dropped value can still be found.
  if (labels != config.end() && tags.size() > 0) {
    if (sameKeyValuePairs(labels->second, tags)) {
      notes.push_back("Tag (the same pair as Labels; a create cannot carry both)");
    } else {
      notes.push_back("Tag [" + spaced(pairTexts(tags)) + "] (a create cannot carry both Labels and Tag)");
    }
  } else if (tags.size() > 0) {
    // Tags are written only when no Labels were kept, so the config does not hold both.
    config["Tag"] = std::move(tags);
  }

  if (isSet(view.UserCommandId)) {
    notes.push_back("UserCommand (GetInstance returns only its id, UserCommandId=" + *view.UserCommandId + ")");
  }
  // ImageAuth is in neither key list above, so it does not reach the config; this only tells the
  // user so.
  if (isSet(view.ImageAuth)) notes.push_back("ImageAuth (registry credentials are never written)");
  if (!removed.empty()) {
    // Sorted for a stable note, whatever order the members were met in.
    std::sort(removed.begin(), removed.end());
    notes.push_back("CredentialConfig role credentials [" + spaced(removed) +
                    "] (secrets are never written; the rest of CredentialConfig is kept)");
  }
  std::vector<std::string> ports = forwardedPorts(view);
  if (!ports.empty()) {
    notes.push_back("UserVpc.ForwardInfos.ExternalPort [" + spaced(ports) +
                    "] (allocated to this instance; a copy would collide with it, and the service assigns a "
                    "new one)");
  }
  if (isSet(view.UserId)) {
    notes.push_back("UserId (the GKP user this instance belongs to; a reusable config should not pin it)");
  }
  std::sort(notes.begin(), notes.end());

  saved.config = json::Value::MakeObject();
  for (auto& [key, value] : config) saved.config.set(key, std::move(value));
  return saved;
}

// Any format name other than "json" is written as YAML; an unknown name is not refused here.
base::Result<std::string> formatConfig(const json::Value& config, const std::string& format) {
  if (format == "json") {
    json::WriteOptions opts;
    opts.indent = 2;
    opts.sort_keys = true;
    opts.escape_html = true;
    return json::Write(config, opts) + "\n";
  }
  // Numbers keep their literal text: a Priority written in a short float
  // form would read back as a float, which the create decode refuses.
  yaml::EmitOptions opts;
  opts.indent = 4;
  opts.sort_keys = true;
  return yaml::Emit(config, opts);
}

std::string saveHeader(const std::string& instance_id, const std::string& region, const std::vector<std::string>& notes,
                       const std::string& format) {
  // JSON has no comments, so a header would make the file unreadable to a parser.
  if (format != "yaml") return "";
  std::string out = "# Saved from " + oneLine(instance_id);
  if (!region.empty()) out += " (" + oneLine(region) + ")";
  out += " by `vok nbk instance save`.\n";
  out += "#\n";
  out += "# Only the fields a create request accepts are here; this is not a backup of the\n";
  out += "# instance. Credentials are never written.\n";
  if (!notes.empty()) {
    out += "#\n# Left out for this instance:\n";
    // Notes contain tag values and ids taken from the instance, so each one is put on a single
    // line as well.
    for (const std::string& note : notes) out += "#   - " + oneLine(note) + "\n";
  }
  return out;
}

// A failed call returns its own error before the reply is looked at.
base::Result<std::shared_ptr<nc::GetInstanceResponseBody>> getInstanceBody(nc::Client& client, const std::string& id) {
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponse> resp,
                   client.GetInstance(id, std::make_shared<nc::GetInstanceRequest>()));
  // An empty answer (or one with nothing but its envelope, such as a
  // request id) reads as a record with nothing set; acting on it would
  // write an empty file or send the whole file as changes.
  return cmdargs::ReadBack("GetInstance", resp);
}

}  // namespace vok::product::nbk
