// The instance configuration file: reading and checking it (render), a live
// instance turned into one (save), and an instance brought in line with one
// (apply). Internal to the package.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/jsonarg/jsonarg.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"
#include "sdk/services/vok-nbk-20220101/client/client.h"

namespace vok::product::nbk {

namespace nc = ::vok_nbk_20220101::client;

// ---- config_file.cc

// What the check of a file found; printed by render as a record, in this
// field order.
struct RenderReport {
  bool valid = false;
  std::string instance_name;
  std::vector<std::string> fields;  // every top-level key, sorted
  // Below the top level a key is named by its path, "Datasets[0].MountPth".
  std::vector<std::string> unknown_fields;  // keys that reach no field, sorted
  std::vector<std::string> missing_fields;  // required-field rows, in table order
  std::vector<std::string> dropped_fields;  // "key -> Known" separator typos, sorted
  std::vector<std::string> loose_spelling;  // "key -> Known" case-only matches, sorted
};
json::Value reportValue(const RenderReport& report);

// The keys a file may hold: the create request's fields and InstanceId.
std::set<std::string> createRequestFields();
// The known key itself (exact), else the one equal to it ignoring case.
std::optional<std::pair<std::string, bool>> resolveField(const std::set<std::string>& known, const std::string& key);
// The known key that `key` spells with "_", "-" or "." added; nullopt when
// the key holds none of them or matches nothing so.
std::optional<std::string> looksLikeSeparatorTypo(const std::set<std::string>& known, const std::string& key);
// The file's values under the known keys they resolve to, at every depth of
// the records, as the request decoder places them (an exact key wins over a
// loose spelling wherever it stands; of two loose spellings the later wins;
// a null member of a record is the key left out); unknown keys left out.
json::Value resolveInstanceConfig(const json::Value& config);
// The report of a file; the keys inside its records are checked as the
// top-level ones are and named by their paths (Datasets[0].MountPath).
RenderReport inspectInstanceConfig(const json::Value& config);
// The unknown keys that no separator typo explains.
std::vector<std::string> withoutDropped(const RenderReport& report);
std::string renderProblem(const RenderReport& report);
// The file named by -f (a path, or "-" for `in`), edits applied, as a
// non-empty JSON object with its keys as written.
base::Result<json::Value> readInstanceConfig(std::istream& in, const std::string& file,
                                             const jsonarg::Overrides& overrides);

// ---- save.cc

struct SavedConfig {
  json::Value config;              // an object, keys in byte order
  std::vector<std::string> notes;  // what was left out, sorted
};
SavedConfig instanceToConfig(const nc::GetInstanceResponseBody& view);
// "yaml" or "json" text of a configuration.
base::Result<std::string> formatConfig(const json::Value& config, const std::string& format);
std::string saveHeader(const std::string& instance_id, const std::string& region, const std::vector<std::string>& notes,
                       const std::string& format);
// GetInstance's body, or the EmptyBody error of an answer without one.
base::Result<std::shared_ptr<nc::GetInstanceResponseBody>> getInstanceBody(nc::Client& client, const std::string& id);

// ---- apply_diff.cc

// One difference; an absent side is nullopt.
struct Change {
  std::optional<json::Value> have;
  std::optional<json::Value> want;
};
using ChangeSet = std::map<std::string, Change>;
struct ConfigDiff {
  ChangeSet changes, immutable, removals, reported_only;
};
// Numbers rebuilt from their doubles, so that 5, 5.0 and 5e0 are one value.
json::Value normaliseConfig(const json::Value& config);
// Same kind and value at every depth; object members in any order.
bool deepEqual(const json::Value& a, const json::Value& b);
ConfigDiff diffInstanceConfig(const json::Value& file, const json::Value& live);
std::string summariseValue(const std::optional<json::Value>& value);
std::string indentChanges(const ChangeSet& changes);
// The removal switch of the update record for a removable section, or nullptr.
const char* removalFlagOf(const std::string& key);
// The comparison apply makes of a file's resolved configuration with the
// instance of `view`.
ConfigDiff compareWithInstance(const json::Value& config, const nc::GetInstanceResponseBody& view);
// What an update sends for a comparison: each change's wanted value and,
// with `prune`, the removal switch of each removal, in key order.
json::Value updateBody(const ConfigDiff& diff, bool prune);

// ---- the commands
std::unique_ptr<cmdline::Command> newApplyCmd();
std::unique_ptr<cmdline::Command> newRenderCmd();
std::unique_ptr<cmdline::Command> newSaveCmd();

}  // namespace vok::product::nbk
