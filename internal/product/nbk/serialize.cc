/*
 * Turns the service's replies about instances, HVX specs and sanity checks into the JSON values
 * the commands print. Absent optional fields become null, while lists built entry by entry are
 * arrays even when the reply has none. An instance detail is built first, with its secrets reduced
 * to whether they are set. That same value can then be cut down to a table row by
 * summariseInstanceDetail, or have its real secrets written back by revealSecrets, which needs the
 * reply again because the detail no longer holds them.
 */
#include <utility>

#include "internal/product/nbk/detail.h"
#include "internal/serialize/serialize.h"
#include "platform/record/record.h"

namespace vok::product::nbk {

namespace {

// A present but empty string stays "", so it can still be told apart from an absent one, which is
// null.
json::Value strOrNil(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value i64OrNil(const std::optional<int64_t>& v) {
  // The cast gives the constructor one integer type, whether the platform defines int64_t as long
  // or as long long.
  return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}
// Float32 takes the value as a float. Widened to double first, 0.1f would become
// 0.10000000149011612.
json::Value f32OrNil(const std::optional<float>& v) { return v ? json::Value::Float32(*v) : json::Value(); }
json::Value boolOrNil(const std::optional<bool>& v) { return v ? json::Value(*v) : json::Value(); }

// An empty secret counts as not set, since the service can return the field without a value in it.
json::Value secretState(const std::string& v) { return json::Value(v.empty() ? "(not set)" : "(set)"); }
// Three outcomes: an absent field gives null, "" gives "(not set)" and "abc" gives "(set)".
json::Value secretStateOrNil(const std::optional<std::string>& v) { return v ? secretState(*v) : json::Value(); }

// A field of the instance view as its record writes it (a given empty list
// stays []), or null when absent.
json::Value viewField(const nc::GetInstanceResponseBody& body, std::string_view key) {
  // The key is looked up at run time, so a misspelt or renamed one still compiles and simply
  // prints as null. Check the spelling against the record when adding a field.
  const record::Field* f = record::FindField(nc::GetInstanceResponseBody::kDescriptor, key);
  return f == nullptr ? json::Value() : record::FieldJson(&body, *f);
}

// For sections printed whole, without a serializer of their own. hideSecurityTokens runs on this
// result, so the key it looks for must be spelt as Nested leaves it.
json::Value jsonRoundTrip(const nc::GetInstanceResponseBody& body, std::string_view key) {
  json::Value v = viewField(body, key);
  return v.is_null() ? v : serialize::Nested(v);
}

// For sections whose keys can be data themselves, such as the names of environment variables. They
// go through Verbatim instead of Nested.
json::Value keepingKeys(const nc::GetInstanceResponseBody& body, std::string_view key) {
  return jsonRoundTripKeepingKeys(viewField(body, key));
}

// Every "security_token" text inside, at any depth, as whether it is set.
void hideSecurityTokens(json::Value& v) {
  // The value is changed in place. Arrays and objects are walked to the bottom, and any other
  // value ends the recursion untouched.
  if (v.is_array()) {
    for (json::Value& item : v.items()) hideSecurityTokens(item);
  } else if (v.is_object()) {
    for (json::Member& m : v.members()) {
      // Only text is masked: "abc" becomes "(set)" and "" becomes "(not set)". A null under this
      // key stays null, and an object or array under it is searched like any other member.
      if (m.key == "security_token" && m.value.is_string()) {
        m.value = secretState(m.value.text());
      } else {
        hideSecurityTokens(m.value);
      }
    }
  }
}

// One shape per present entry; always a list.
template <class T, class Fn>
json::Value listOf(const record::RecList<T>& list, Fn one) {
  // Starting from an array makes an absent list and an empty one both print as [], so a reader can
  // loop over the result without a null check.
  json::Value out = json::Value::MakeArray();
  if (!list) return out;
  for (const auto& item : *list) {
    // Null entries are skipped because `one` takes a reference to a real record. The output can
    // therefore be shorter than the input: three entries with a null in the middle give two.
    if (item) out.items().push_back(one(*item));
  }
  return out;
}

// The one place that shapes a service config, so the masked and the revealed form have the same
// keys. `reveal` changes the two passwords only; the two auth fields are printed as they are
// either way.
json::Value serviceConfigWith(const nc::ServiceConfig& sc, bool reveal) {
  auto password = [reveal](const std::optional<std::string>& v) { return reveal ? strOrNil(v) : secretStateOrNil(v); };
  return ToValue({{"code_server_auth", strOrNil(sc.CodeServerAuth)},
                  {"jupyter_server_auth", strOrNil(sc.JupyterServerAuth)},
                  {"code_server_password", password(sc.CodeServerPassword)},
                  {"jupyter_server_password", password(sc.JupyterServerPassword)}});
}

// Decides what a summary row leaves out. A null pointer stands for a key the detail lacks. Numbers
// and booleans are never blank, so 0 and false are kept as real answers, and so is the text "(not
// set)".
bool blank(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_string()) return v->text().empty();
  if (v->is_array() || v->is_object()) return v->size() == 0;
  return false;
}

// These must match keys that serializeInstanceDetail writes. A name it does not write raises no
// error; the column just never appears.
const char* const kTableKeys[] = {
    "instance_id",      "instance_name", "status",         "reason_code",        "reason_message",    "payment_type",
    "accelerator_type", "hvx_spec",      "resource_name",  "requested_resource", "image_name",        "workspace_id",
    "workspace_name",   "user_name",     "jupyterlab_url", "gmt_create_time",    "gmt_modified_time",
};

}  // namespace

// Works on a value already in hand, where keepingKeys starts from a field name of the instance
// view.
json::Value jsonRoundTripKeepingKeys(const json::Value& value) {
  return value.is_null() ? value : serialize::Verbatim(value);
}

// A list entry is a small part of the detail under the same key names, so one reader can handle
// both.
json::Value serializeInstanceSummary(const nc::ListInstancesResponseBodyInstances& i) {
  return ToValue({
      {"instance_id", strOrNil(i.InstanceId)},
      {"instance_name", strOrNil(i.InstanceName)},
      {"status", strOrNil(i.Status)},
      {"payment_type", strOrNil(i.PaymentType)},
      {"hvx_spec", strOrNil(i.HvxSpec)},
      {"image_id", strOrNil(i.ImageId)},
      {"workspace_id", strOrNil(i.WorkspaceId)},
      {"gmt_create_time", strOrNil(i.GmtCreateTime)},
      {"gmt_modified_time", strOrNil(i.GmtModifiedTime)},
  });
}

// Quantities stay text just as the reply gives them, unlike serializeHvxSpec, where cpu, memory
// and gpu are numbers.
json::Value serializeRequestedResource(const nc::GetInstanceResponseBodyRequestedResource& r) {
  return ToValue({{"cpu", strOrNil(r.CPU)},
                  {"gpu", strOrNil(r.GPU)},
                  {"gpu_type", strOrNil(r.GPUType)},
                  {"memory", strOrNil(r.Memory)},
                  {"shared_memory", strOrNil(r.SharedMemory)}});
}

json::Value serializeDatasets(const record::RecList<nc::GetInstanceResponseBodyDatasets>& list) {
  return listOf(list, [](const nc::GetInstanceResponseBodyDatasets& d) {
    return ToValue({{"dataset_id", strOrNil(d.DatasetId)},
                    {"uri", strOrNil(d.Uri)},
                    {"mount_path", strOrNil(d.MountPath)},
                    {"dataset_version", strOrNil(d.DatasetVersion)}});
  });
}

// Tags name their parts TagKey and TagValue while labels use Key and Value. Both are printed as
// key and value, so the two lists have one shape.
json::Value serializeTags(const record::RecList<nc::GetInstanceResponseBodyTags>& list) {
  return listOf(list, [](const nc::GetInstanceResponseBodyTags& t) {
    return ToValue({{"key", strOrNil(t.TagKey)}, {"value", strOrNil(t.TagValue)}});
  });
}

json::Value serializeLabels(const record::RecList<nc::GetInstanceResponseBodyLabels>& list) {
  return listOf(list, [](const nc::GetInstanceResponseBodyLabels& l) {
    return ToValue({{"key", strOrNil(l.Key)}, {"value", strOrNil(l.Value)}});
  });
}

// The masked form. The unmasked one is reached only through revealSecrets.
json::Value serializeServiceConfig(const nc::ServiceConfig& sc) { return serviceConfigWith(sc, false); }

// No secret text leaves here from image_auth, the service passwords or the security tokens. A
// section missing from the reply is null, but datasets, tags and labels are then [].
json::Value serializeInstanceDetail(const nc::GetInstanceResponseBody& b) {
  // Taken out ahead of the table because the masking edits a value in place; the masked copy is
  // then moved into its slot below.
  json::Value credential = jsonRoundTrip(b, "CredentialConfig");
  hideSecurityTokens(credential);
  return ToValue({
      {"instance_id", strOrNil(b.InstanceId)},
      {"instance_name", strOrNil(b.InstanceName)},
      {"status", strOrNil(b.Status)},
      {"payment_type", strOrNil(b.PaymentType)},
      {"accelerator_type", strOrNil(b.AcceleratorType)},
      {"hvx_spec", strOrNil(b.HvxSpec)},
      {"resource_id", strOrNil(b.ResourceId)},
      {"resource_name", strOrNil(b.ResourceName)},
      {"requested_resource", b.RequestedResource ? serializeRequestedResource(*b.RequestedResource) : json::Value()},
      {"priority", i64OrNil(b.Priority)},
      {"driver", strOrNil(b.Driver)},
      {"image_id", strOrNil(b.ImageId)},
      {"image_name", strOrNil(b.ImageName)},
      {"image_url", strOrNil(b.ImageUrl)},
      {"accessibility", strOrNil(b.Accessibility)},
      {"user_id", strOrNil(b.UserId)},
      {"tenant_id", strOrNil(b.TenantId)},
      {"user_name", strOrNil(b.UserName)},
      {"workspace_id", strOrNil(b.WorkspaceId)},
      {"workspace_name", strOrNil(b.WorkspaceName)},
      {"datasets", serializeDatasets(b.Datasets)},
      {"accumulated_running_time_in_ms", i64OrNil(b.AccumulatedRunningTimeInMs)},
      {"reason_code", strOrNil(b.ReasonCode)},
      {"reason_message", strOrNil(b.ReasonMessage)},
      {"jupyterlab_url", strOrNil(b.JupyterlabUrl)},
      {"terminal_url", strOrNil(b.TerminalUrl)},
      {"web_ide_url", strOrNil(b.WebIDEUrl)},
      {"instance_url", strOrNil(b.InstanceUrl)},
      {"user_vpc", jsonRoundTrip(b, "UserVpc")},
      {"gmt_create_time", strOrNil(b.GmtCreateTime)},
      {"gmt_modified_time", strOrNil(b.GmtModifiedTime)},
      {"tags", serializeTags(b.Tags)},
      {"labels", serializeLabels(b.Labels)},
      {"pod_ips", jsonRoundTrip(b, "PodIps")},
      {"environment_variables", keepingKeys(b, "EnvironmentVariables")},
      {"cloud_disks", jsonRoundTrip(b, "CloudDisks")},
      {"proxy_path", strOrNil(b.ProxyPath)},
      {"workspace_source", strOrNil(b.WorkspaceSource)},
      {"user_command_id", strOrNil(b.UserCommandId)},
      {"docker_config", jsonRoundTrip(b, "DockerConfig")},
      {"dynamic_mount", jsonRoundTrip(b, "DynamicMount")},
      {"idle_instance_culler", jsonRoundTrip(b, "IdleInstanceCuller")},
      {"instance_shutdown_timer", jsonRoundTrip(b, "InstanceShutdownTimer")},
      {"latest_snapshot", jsonRoundTrip(b, "LatestSnapshot")},
      {"instance_snapshot_list", jsonRoundTrip(b, "InstanceSnapshotList")},
      {"node_error_recovery", jsonRoundTrip(b, "NodeErrorRecovery")},
      {"affinity", jsonRoundTrip(b, "Affinity")},
      {"credential_config", std::move(credential)},
      {"migration_options", keepingKeys(b, "MigrationOptions")},
      {"access_restriction_rules", keepingKeys(b, "AccessRestrictionRules")},
      {"service_config", b.ServiceConfig ? serializeServiceConfig(*b.ServiceConfig) : json::Value()},
      {"image_auth", secretStateOrNil(b.ImageAuth)},
      {"request_id", strOrNil(b.RequestId)},
  });
}

// Works from the finished detail and not from the reply, so a secret asked for through `extra`
// appears masked or revealed just as the detail holds it.
json::Value summariseInstanceDetail(const json::Value& detail, const std::vector<std::string>& extra) {
  Row row;
  auto keep = [&](const std::string& key) {
    const json::Value* v = detail.find(key);
    if (!blank(v)) row[key] = *v;
  };
  for (const char* key : kTableKeys) keep(key);
  // A name in `extra` that is already a table key writes the same value again, so duplicates do no
  // harm.
  for (const std::string& key : extra) keep(key);
  return ToValue(std::move(row));
}

// Overwrites the masked entries in place and returns the same object. `body` must be the reply
// that `detail` was built from, or the secrets of one instance would land in the detail of
// another.
json::Value& revealSecrets(json::Value& detail, const nc::GetInstanceResponseBody& body) {
  detail.set("image_auth", strOrNil(body.ImageAuth));
  // Without a service config the detail already holds null under this key, so there is nothing to
  // replace.
  if (body.ServiceConfig) detail.set("service_config", serviceConfigWith(*body.ServiceConfig, true));
  // Read afresh from the reply, this time without hideSecurityTokens, since the masked copy has
  // lost the tokens.
  detail.set("credential_config", jsonRoundTrip(body, "CredentialConfig"));
  return detail;
}

json::Value serializeHvxSpec(const nc::ListHvxSpecsResponseBodyHvxSpecs& s) {
  return ToValue({
      {"instance_type", strOrNil(s.InstanceType)},
      {"cpu", i64OrNil(s.CPU)},
      {"memory", f32OrNil(s.Memory)},
      {"gpu", i64OrNil(s.GPU)},
      {"gpu_type", strOrNil(s.GPUType)},
      {"gpu_memory_size", f32OrNil(s.GPUMemorySize)},
      {"accelerator_type", strOrNil(s.AcceleratorType)},
      {"is_available", boolOrNil(s.IsAvailable)},
  });
}

json::Value serializeCheckDetails(const record::RecList<nc::GetSanityCheckTaskResponseBodyCheckDetails>& list) {
  return listOf(list, [](const nc::GetSanityCheckTaskResponseBodyCheckDetails& d) {
    return ToValue({{"name", strOrNil(d.Name)},
                    {"result", strOrNil(d.Result)},
                    {"reason", strOrNil(d.Reason)},
                    {"description", strOrNil(d.Description)}});
  });
}

json::Value serializeSanityCheck(const nc::GetSanityCheckTaskResponseBody& b) {
  // Like listOf, but for plain strings: null entries are dropped and a reply without issues prints
  // [].
  json::Value issues = json::Value::MakeArray();
  if (b.Issues) {
    for (const auto& issue : *b.Issues) {
      if (issue) issues.items().push_back(json::Value(*issue));
    }
  }
  return ToValue({
      {"instance_id", strOrNil(b.InstanceId)},
      {"task_id", strOrNil(b.TaskId)},
      {"check_type", strOrNil(b.CheckType)},
      {"status", strOrNil(b.Status)},
      {"start_time", strOrNil(b.StartTime)},
      {"end_time", strOrNil(b.EndTime)},
      {"issues", std::move(issues)},
      {"check_details", serializeCheckDetails(b.CheckDetails)},
  });
}

}  // namespace vok::product::nbk
