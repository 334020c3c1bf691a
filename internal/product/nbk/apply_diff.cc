// Comparing a configuration file with a live instance's configuration: the
// four classes of difference and their change lines.
#include <cmath>
#include <map>
#include <string>

#include "internal/product/nbk/declarative.h"
#include "platform/json/json.h"

namespace vok::product::nbk {

namespace {

// The create fields that the update record has no field for, Labels aside.
const std::set<std::string>& immutableKeys() {
  static const std::set<std::string> keys = {"WorkspaceId", "ResourceId", "Tag", "DockerConfig",
                                             "AccessRestrictionRules"};
  return keys;
}

struct RemovableSection {
  const char* key;
  const char* flag;
};
const RemovableSection kRemovable[] = {
    {"Datasets", "DisassociateDatasets"},
    {"EnvironmentVariables", "DisassociateEnvironmentVariables"},
    {"UserVpc", "DisassociateVpc"},
    {"Driver", "DisassociateDriver"},
    {"MigrationOptions", "DisassociateMigrationOptions"},
};

// A key padded with blanks to `width` code points; a longer key is kept whole.
std::string padded(const std::string& key, size_t width) {
  size_t points = 0;
  for (char c : key) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) points++;
  }
  return points >= width ? key : key + std::string(width - points, ' ');
}

}  // namespace

const char* removalFlagOf(const std::string& key) {
  for (const RemovableSection& r : kRemovable) {
    if (key == r.key) return r.flag;
  }
  return nullptr;
}

ConfigDiff compareWithInstance(const json::Value& config, const nc::GetInstanceResponseBody& view) {
  // The instance is read back as a file is read: a saved file keeps a
  // credential record emptied of its secrets as null, which is no value on
  // the file's side, so it must be none on the instance's either.
  return diffInstanceConfig(config, resolveInstanceConfig(instanceToConfig(view).config));
}

json::Value updateBody(const ConfigDiff& diff, bool prune) {
  std::map<std::string, json::Value> body;
  for (const auto& [key, change] : diff.changes) body[key] = *change.want;
  if (prune) {
    for (const auto& entry : diff.removals) body[removalFlagOf(entry.first)] = true;
  }
  json::Value out = json::Value::MakeObject();
  for (auto& [key, value] : body) out.members().push_back({key, std::move(value)});
  return out;
}

json::Value normaliseConfig(const json::Value& config) {
  switch (config.type()) {
    case json::Type::Number: {
      const double d = config.as_double();
      return std::isfinite(d) ? json::Value(d) : config;
    }
    case json::Type::Array: {
      json::Value out = json::Value::MakeArray();
      for (const json::Value& item : config.items()) out.items().push_back(normaliseConfig(item));
      return out;
    }
    case json::Type::Object: {
      json::Value out = json::Value::MakeObject();
      for (const json::Member& m : config.members()) out.set(m.key, normaliseConfig(m.value));
      return out;
    }
    default:
      return config;
  }
}

bool deepEqual(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Type::Null:
      return true;
    case json::Type::Bool:
      return a.as_bool() == b.as_bool();
    case json::Type::String:
      return a.text() == b.text();
    case json::Type::Number:
      return a.text() == b.text() || a.as_double() == b.as_double();
    case json::Type::Array:
      if (a.items().size() != b.items().size()) return false;
      for (size_t i = 0; i < a.items().size(); i++) {
        if (!deepEqual(a.items()[i], b.items()[i])) return false;
      }
      return true;
    case json::Type::Object:
      // The file's maps come in its own order, the live ones sorted.
      if (a.members().size() != b.members().size()) return false;
      for (const json::Member& m : a.members()) {
        const json::Value* other = b.find(m.key);
        if (other == nullptr || !deepEqual(m.value, *other)) return false;
      }
      return true;
  }
  return false;
}

ConfigDiff diffInstanceConfig(const json::Value& file, const json::Value& live) {
  const json::Value want_side = normaliseConfig(file);
  const json::Value have_side = normaliseConfig(live);
  ConfigDiff diff;
  for (const json::Member& m : want_side.members()) {
    const json::Value* have = have_side.find(m.key);
    if (have != nullptr && deepEqual(*have, m.value)) continue;
    Change change{have != nullptr ? std::optional<json::Value>(*have) : std::nullopt, m.value};
    if (immutableKeys().count(m.key) > 0) {
      diff.immutable[m.key] = std::move(change);
    } else if (m.key == "Labels") {
      diff.reported_only[m.key] = std::move(change);
    } else {
      diff.changes[m.key] = std::move(change);
    }
  }
  for (const json::Member& m : have_side.members()) {
    if (want_side.contains(m.key)) continue;
    Change change{m.value, std::nullopt};
    if (removalFlagOf(m.key) != nullptr) {
      diff.removals[m.key] = std::move(change);
    } else {
      diff.reported_only[m.key] = std::move(change);
    }
  }
  return diff;
}

std::string summariseValue(const std::optional<json::Value>& value) {
  if (!value) return "(not set)";
  json::WriteOptions opts;
  opts.sort_keys = true;
  opts.escape_html = true;
  std::string text = json::Write(*value, opts);
  // The cut may fall inside a UTF-8 sequence; the error report copes.
  if (text.size() > 60) text = text.substr(0, 60) + "…";
  return text;
}

std::string indentChanges(const ChangeSet& changes) {
  std::string out;
  for (const auto& [key, change] : changes) {
    if (!out.empty()) out += "\n";
    out += "  " + padded(key, 24) + " " + summariseValue(change.have);
    if (change.want) out += " -> " + summariseValue(change.want);
  }
  return out;
}

}  // namespace vok::product::nbk
