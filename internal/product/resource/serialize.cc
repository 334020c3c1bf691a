/*
 * Turns quota, workload, user and resource group records into JSON objects with snake_case keys,
 * which the commands print as rows. A null record becomes an empty object; in a real one, an unset
 * field becomes a null value, so the key is still present. Scalars are converted directly, while
 * nested records and lists go through jsonRoundTrip. Listed and fetched quotas share quotaRow and
 * addUsageSummary, and each then adds the key only it has. Default columns and output filters
 * refer to these keys by text, so renaming one affects them too.
 */
#include <map>
#include <string>
#include <utility>

#include "internal/product/resource/detail.h"
#include "internal/serialize/serialize.h"
#include "platform/record/record.h"

namespace vok::product::resource {

namespace {

using serialize::BoolOrNull;
using serialize::IntOrNull;
using serialize::Row;
using serialize::TextOrNull;
using serialize::ToValue;

// A nested record or list as plain values from the field's own JSON (so a
// list given empty stays [] and a set empty record {}), keys in snake_case,
// amounts normalised; null when the field is unset.
template <class T>
json::Value jsonRoundTrip(const T& rec, std::string_view key) {
  // The field is looked up by name at run time. A misspelled key therefore still compiles and
  // shows up only as a null value in the output, so names passed here must match the record's
  // descriptor exactly.
  const record::Field* f = record::FindField(T::kDescriptor, key);
  if (f == nullptr) return json::Value();
  json::Value v = record::FieldJson(&rec, *f);
  // Returning early keeps an unset field as plain null and spares the two conversions below from
  // handling it.
  if (v.is_null()) return v;
  return normalizeAmounts(serialize::Nested(v));
}

// The keys a listed quota and a fetched one share.
template <class T>
Row quotaRow(const T& q) {
  // Works for any record that has these members, here vc::Quota and vc::GetQuotaResponseBody. A
  // text field missing from either type stops the build, but one named in a jsonRoundTrip string
  // just becomes null, so check both types when adding a nested field.
  return {
      {"quota_id", TextOrNull(q.QuotaId)},
      {"quota_name", TextOrNull(q.QuotaName)},
      {"description", TextOrNull(q.Description)},
      {"status", TextOrNull(q.Status)},
      {"reason_code", TextOrNull(q.ReasonCode)},
      {"reason_message", TextOrNull(q.ReasonMessage)},
      {"resource_type", TextOrNull(q.ResourceType)},
      {"version", TextOrNull(q.Version)},
      {"creator_id", TextOrNull(q.CreatorId)},
      {"parent_quota_id", TextOrNull(q.ParentQuotaId)},
      {"allocate_strategy", TextOrNull(q.AllocateStrategy)},
      {"queue_strategy", TextOrNull(q.QueueStrategy)},
      {"latest_operation_id", TextOrNull(q.LatestOperationId)},
      {"gmt_created_time", TextOrNull(q.GmtCreatedTime)},
      {"gmt_modified_time", TextOrNull(q.GmtModifiedTime)},
      {"min", jsonRoundTrip(q, "Min")},
      {"quota_details", jsonRoundTrip(q, "QuotaDetails")},
      {"quota_config", jsonRoundTrip(q, "QuotaConfig")},
      {"quota_cluster", jsonRoundTrip(q, "QuotaCluster")},
      {"sub_quotas", jsonRoundTrip(q, "SubQuotas")},
      {"resource_group_ids", jsonRoundTrip(q, "ResourceGroupIds")},
      {"workspaces", jsonRoundTrip(q, "Workspaces")},
      {"hyper_zones", jsonRoundTrip(q, "HyperZones")},
      {"labels", jsonRoundTrip(q, "Labels")},
  };
}

// The usage keys, null unless the details say otherwise.
void addUsageSummary(Row& row, const std::shared_ptr<vc::QuotaDetails>& details) {
  // All four keys are written before the first return, so every quota row has them whichever
  // details are present. With details but no node statistics, for example, the GPU keys are filled
  // and the node keys remain null.
  row["gpu_capacity"] = json::Value();
  row["gpu_used"] = json::Value();
  row["node_capacity"] = json::Value();
  row["node_used"] = json::Value();
  if (!details) return;
  // Capacity is read from ActualMinQuota, not from the Min field that quotaRow prints under "min",
  // so the two may differ.
  row["gpu_capacity"] = amountGPU(details->ActualMinQuota);
  row["gpu_used"] = amountGPU(details->UsedQuota);
  if (!details->NodeStatistics) return;
  // The node figures come from their own statistics record; node_used is its allocated node count.
  row["node_capacity"] = IntOrNull(details->NodeStatistics->ActualMinNodeNum);
  row["node_used"] = IntOrNull(details->NodeStatistics->AllocatedNodeNum);
}

}  // namespace

// Adds gpu_type, which serializeQuotaBody does not write, to the shared keys. This same function
// serves as row serializer and as the one given to StartListOf.
json::Value serializeQuota(const vc::Quota* quota) {
  if (quota == nullptr) return json::Value::MakeObject();
  Row row = quotaRow(*quota);
  row["gpu_type"] = TextOrNull(quota->GPUType);
  addUsageSummary(row, quota->QuotaDetails);
  return ToValue(std::move(row));
}

// Adds request_id instead of gpu_type, so code that reads both kinds of quota can't count on
// either key.
json::Value serializeQuotaBody(const vc::GetQuotaResponseBody* body) {
  if (body == nullptr) return json::Value::MakeObject();
  Row row = quotaRow(*body);
  row["request_id"] = TextOrNull(body->RequestId);
  addUsageSummary(row, body->QuotaDetails);
  return ToValue(std::move(row));
}

// The keys status and workload_status, and likewise name and workload_name, come from different
// fields and are not duplicates of each other.
json::Value serializeQueueInfo(const vc::QueueInfo* w) {
  if (w == nullptr) return json::Value::MakeObject();
  return ToValue({
      {"workload_id", TextOrNull(w->WorkloadId)},
      {"workload_name", TextOrNull(w->WorkloadName)},
      {"workload_type", TextOrNull(w->WorkloadType)},
      {"workload_status", TextOrNull(w->WorkloadStatus)},
      {"name", TextOrNull(w->Name)},
      {"status", TextOrNull(w->Status)},
      {"position", IntOrNull(w->Position)},
      {"priority", IntOrNull(w->Priority)},
      {"queue_strategy", TextOrNull(w->QueueStrategy)},
      {"use_oversold_resource", BoolOrNull(w->UseOversoldResource)},
      {"resource", jsonRoundTrip(*w, "Resource")},
      {"code", TextOrNull(w->Code)},
      {"code_type", TextOrNull(w->CodeType)},
      {"reason", TextOrNull(w->Reason)},
      {"quota_id", TextOrNull(w->QuotaId)},
      {"user_id", TextOrNull(w->UserId)},
      {"user_name", TextOrNull(w->UserName)},
      {"workspace_id", TextOrNull(w->WorkspaceId)},
      {"workspace_name", TextOrNull(w->WorkspaceName)},
      {"gmt_created_time", TextOrNull(w->GmtCreatedTime)},
      {"gmt_enqueued_time", TextOrNull(w->GmtEnqueuedTime)},
      {"gmt_dequeued_time", TextOrNull(w->GmtDequeuedTime)},
      {"gmt_position_modified_time", TextOrNull(w->GmtPositionModifiedTime)},
  });
}

// The amounts stay nested under resources; unlike a quota row, no GPU figure is lifted to the top
// level.
json::Value serializeQuotaUser(const vc::QuotaUser* u) {
  if (u == nullptr) return json::Value::MakeObject();
  return ToValue({
      {"user_id", TextOrNull(u->UserId)},
      {"username", TextOrNull(u->Username)},
      {"workload_count", IntOrNull(u->WorkloadCount)},
      {"resources", jsonRoundTrip(*u, "Resources")},
  });
}

// Carries the group's id and node count, neither of which the fetched form below has.
json::Value serializeResourceGroup(const vc::ResourceGroup* g) {
  if (g == nullptr) return json::Value::MakeObject();
  return ToValue({
      {"resource_group_id", TextOrNull(g->ResourceGroupID)},
      {"name", TextOrNull(g->Name)},
      {"status", TextOrNull(g->Status)},
      {"resource_type", TextOrNull(g->ResourceType)},
      {"node_count", IntOrNull(g->NodeCount)},
      {"version", TextOrNull(g->Version)},
      {"creator_id", TextOrNull(g->CreatorID)},
      {"workspace_id", TextOrNull(g->WorkspaceID)},
      {"gmt_created_time", TextOrNull(g->GmtCreatedTime)},
      {"gmt_modified_time", TextOrNull(g->GmtModifiedTime)},
      {"user_vpc", jsonRoundTrip(*g, "UserVpc")},
  });
}

// The row has no resource_group_id, so a caller that wants the id in its output has to add it from
// what it asked for. Cluster, provider, RDMA support and tags appear only in this form.
json::Value serializeResourceGroupBody(const vc::GetResourceGroupResponseBody* b) {
  if (b == nullptr) return json::Value::MakeObject();
  return ToValue({
      {"name", TextOrNull(b->Name)},
      {"description", TextOrNull(b->Description)},
      {"status", TextOrNull(b->Status)},
      {"resource_type", TextOrNull(b->ResourceType)},
      {"version", TextOrNull(b->Version)},
      {"creator_id", TextOrNull(b->CreatorID)},
      {"workspace_id", TextOrNull(b->WorkspaceID)},
      {"cluster_id", TextOrNull(b->ClusterID)},
      {"gmt_created_time", TextOrNull(b->GmtCreatedTime)},
      {"gmt_modified_time", TextOrNull(b->GmtModifiedTime)},
      {"request_id", TextOrNull(b->RequestId)},
      {"computing_resource_provider", TextOrNull(b->ComputingResourceProvider)},
      {"support_rdma", BoolOrNull(b->SupportRDMA)},
      {"user_vpc", jsonRoundTrip(*b, "UserVpc")},
      {"tags", jsonRoundTrip(*b, "Tags")},
  });
}

}  // namespace vok::product::resource
