/*
 * Turns job records from the SDK into JSON objects for output, with snake_case keys in sorted
 * order. Scalar fields go through small converters that map an unset optional to null, and
 * structured fields of the job detail are looked up by their API name through the record
 * descriptor. The detail is masked before it is returned, while durations stay as numbers of
 * seconds until forFormat rewrites them for the human-readable formats. The set of list columns is
 * derived from the list serializer itself, so the two cannot drift apart.
 */
#include <algorithm>
#include <utility>

#include "internal/output/output.h"
#include "internal/product/trn/detail.h"
#include "internal/serialize/serialize.h"
#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

using Members = std::vector<std::pair<std::string, json::Value>>;

// An unset field becomes null, while a field set to the empty string stays an empty string, so
// output keeps the two apart.
json::Value text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value flag(const std::optional<bool>& v) { return v ? json::Value(*v) : json::Value(); }
template <class I>
json::Value integer(const std::optional<I>& v) {
  // The cast brings each integer width to the one type passed to the JSON value.
  return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}

json::Value duration(const std::optional<int64_t>& v) { return integer(v); }

// Replaces the number in place. A record that is no object, lacks the key or holds null there is
// left alone, and so is a duration that is already text, which makes a second call harmless.
void showDuration(json::Value& record) {
  if (!record.is_object()) return;
  json::Value* d = record.find("duration");
  if (d == nullptr || !d->is_integer()) return;
  std::optional<int64_t> seconds = d->as_int64();
  if (seconds) *d = json::Value(humanDuration(*seconds));
}

// A nested field of the detail as plain maps with snake_case keys; the keys
// of its maps (environment variables, tags, labels) are the user's, as sent.
json::Value nested(const tc::GetJobResponseBody& body, const char* key) {
  // The key is the API spelling, such as "JobSpecs", not the output key. An unknown name gives
  // null just as an unset field does, so a typo here shows up as a null value and not as an error.
  const record::Field* f = record::FindField(tc::GetJobResponseBody::kDescriptor, key);
  if (f == nullptr || !record::IsSet(&body, *f)) return json::Value();
  return serialize::NestedField(&body, *f);
}

// Walks the path down to the value to mask, with `at` as the index of the next key. Arrays use up
// no path step: for job_specs, image_config, password, each element of a job_specs array is
// searched with `at` still 1. A missing key ends the walk through the null check.
void maskAt(json::Value* v, const std::vector<std::string>& path, size_t at) {
  if (v == nullptr) return;
  if (v->is_array()) {
    for (json::Value& item : v->items()) maskAt(&item, path, at);
    return;
  }
  if (at == path.size()) {
    // Null and empty strings stay as they are, so the output still shows that no secret was set.
    if (v->is_string() && !v->text().empty()) *v = json::Value("***");
    return;
  }
  if (v->is_object()) maskAt(v->find(path[at]), path, at + 1);
}

}  // namespace

// The printer shows values as they are; a duration's text form is chosen
// here, where the record knows which of its numbers are seconds.
json::Value forFormat(json::Value value, const std::string& format) {
  // Other formats get the seconds as a plain number, which suits consumers that calculate with
  // them.
  if (format != "table" && format != "quiet") return value;
  if (value.is_array()) {
    for (json::Value& row : value.items()) showDuration(row);
  } else {
    showDuration(value);
  }
  return value;
}

// Sorts by key and appends straight to the member list, so nothing here merges duplicates: two
// entries with one key would both be written, in the order given. Callers must pass distinct keys.
json::Value sortedObject(Members members) {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value out = json::Value::MakeObject();
  for (auto& [key, value] : members) out.members().push_back({key, std::move(value)});
  return out;
}

// Each key is present even when its field is unset, with null as the value. listColumnNames
// depends on this, so do not drop keys for unset fields. A null item gives an object with no keys
// at all.
json::Value serializeJobItem(const tc::JobItem* item) {
  if (item == nullptr) return json::Value::MakeObject();
  const tc::JobItem& j = *item;
  return sortedObject({
      {"job_id", text(j.JobId)},
      {"display_name", text(j.DisplayName)},
      {"job_type", text(j.JobType)},
      {"username", text(j.Username)},
      {"user_id", text(j.UserId)},
      {"status", text(j.Status)},
      {"sub_status", text(j.SubStatus)},
      {"reason_code", text(j.ReasonCode)},
      {"reason_message", text(j.ReasonMessage)},
      {"workspace_id", text(j.WorkspaceId)},
      {"workspace_name", text(j.WorkspaceName)},
      {"resource_id", text(j.ResourceId)},
      {"resource_name", text(j.ResourceName)},
      {"resource_type", text(j.ResourceType)},
      {"resource_level", text(j.ResourceLevel)},
      {"cluster_id", text(j.ClusterId)},
      {"priority", integer(j.Priority)},
      {"gmt_create_time", text(j.GmtCreateTime)},
      {"gmt_submitted_time", text(j.GmtSubmittedTime)},
      {"gmt_running_time", text(j.GmtRunningTime)},
      {"gmt_finish_time", text(j.GmtFinishTime)},
      {"duration", duration(j.Duration)},
      {"request_cpu", integer(j.RequestCPU)},
      {"request_gpu", text(j.RequestGPU)},
      {"request_memory", text(j.RequestMemory)},
      {"node_count", text(j.NodeCount)},
  });
}

// The detail counterpart of serializeJobItem: scalars are converted one by one, and structured
// fields come through nested. A null body gives an empty object.
json::Value serializeJob(const tc::GetJobResponseBody* body) {
  if (body == nullptr) return json::Value::MakeObject();
  const tc::GetJobResponseBody& b = *body;
  json::Value out = sortedObject({
      {"job_id", text(b.JobId)},
      {"display_name", text(b.DisplayName)},
      {"job_type", text(b.JobType)},
      {"description", text(b.Description)},
      {"user_id", text(b.UserId)},
      {"tenant_id", text(b.TenantId)},
      {"status", text(b.Status)},
      {"sub_status", text(b.SubStatus)},
      {"reason_code", text(b.ReasonCode)},
      {"reason_message", text(b.ReasonMessage)},
      {"accessibility", text(b.Accessibility)},
      {"workspace_id", text(b.WorkspaceId)},
      {"workspace_name", text(b.WorkspaceName)},
      {"resource_id", text(b.ResourceId)},
      {"resource_level", text(b.ResourceLevel)},
      {"resource_type", text(b.ResourceType)},
      {"cluster_id", text(b.ClusterId)},
      {"priority", integer(b.Priority)},
      {"gmt_create_time", text(b.GmtCreateTime)},
      {"gmt_submitted_time", text(b.GmtSubmittedTime)},
      {"gmt_running_time", text(b.GmtRunningTime)},
      {"gmt_finish_time", text(b.GmtFinishTime)},
      {"gmt_failed_time", text(b.GmtFailedTime)},
      {"gmt_stopped_time", text(b.GmtStoppedTime)},
      {"gmt_successed_time", text(b.GmtSuccessedTime)},
      {"duration", duration(b.Duration)},
      {"user_command", text(b.UserCommand)},
      {"scheduling_strategy", text(b.SchedulingStrategy)},
      {"thirdparty_lib_dir", text(b.ThirdpartyLibDir)},
      {"enabled_debugger", flag(b.EnabledDebugger)},
      {"supported_profiling_types", text(b.SupportedProfilingTypes)},
      {"request_id", text(b.RequestId)},
      {"job_specs", nested(b, "JobSpecs")},
      {"job_replica_statuses", nested(b, "JobReplicaStatuses")},
      {"pods", nested(b, "Pods")},
      {"data_sources", nested(b, "DataSources")},
      {"code_source", nested(b, "CodeSource")},
      {"settings", nested(b, "Settings")},
      {"elastic_spec", nested(b, "ElasticSpec")},
      {"credential_config", nested(b, "CredentialConfig")},
      {"user_vpc", nested(b, "UserVpc")},
      {"status_history", nested(b, "StatusHistory")},
      {"restart_record", nested(b, "RestartRecord")},
      {"thirdparty_libs", nested(b, "ThirdpartyLibs")},
      {"envs", nested(b, "Envs")},
      {"custom_envs", nested(b, "CustomEnvs")},
      {"role_system_envs", nested(b, "RoleSystemEnvs")},
      {"restart_times", text(b.RestartTimes)},
  });
  // Masking comes last because it searches the finished object by its output keys; false selects
  // the snake_case paths that match them.
  maskSecrets(out, false);
  return out;
}

// Edits the value in place, for either key spelling. Both spellings list the same two secrets, so
// a new secret needs a path in each, and renaming an output key in serializeJob means changing the
// snake_case path too.
void maskSecrets(json::Value& value, bool api_spelling) {
  static const std::vector<std::string> password_snake = {"job_specs", "image_config", "password"};
  static const std::vector<std::string> token_snake = {"credential_config", "credential_config_items", "roles",
                                                       "assume_user_info", "security_token"};
  static const std::vector<std::string> password_api = {"JobSpecs", "ImageConfig", "Password"};
  static const std::vector<std::string> token_api = {"CredentialConfig", "CredentialConfigItems", "Roles",
                                                     "AssumeUserInfo", "SecurityToken"};
  maskAt(&value, api_spelling ? password_api : password_snake, 0);
  maskAt(&value, api_spelling ? token_api : token_snake, 0);
}

// Serializes an item with no fields set and collects its keys, once, on first use. A key added to
// serializeJobItem thus becomes a known column without any change here.
const std::set<std::string>& listColumnNames() {
  static const std::set<std::string> names = [] {
    tc::JobItem empty;
    return output::ColumnSet(serializeJobItem(&empty));
  }();
  return names;
}

// Each name must be a key that serializeJobItem writes.
const std::vector<std::string>& defaultListColumns() {
  static const std::vector<std::string> cols = {"job_id", "display_name",    "job_type",
                                                "status", "gmt_create_time", "duration"};
  return cols;
}

}  // namespace vok::product::trn
