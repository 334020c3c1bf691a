#include <map>
#include <string>
#include <utility>

#include "internal/product/resource/detail.h"
#include "internal/serialize/serialize.h"
#include "platform/record/record.h"

namespace vok::product::resource {

namespace {

// A row is a map: its keys go out in byte order, as every printed map's do.
using Row = std::map<std::string, json::Value>;

json::Value toValue(Row row) {
  json::Value out = json::Value::MakeObject();
  for (auto& [key, value] : row) out.members().push_back({key, std::move(value)});
  return out;
}

json::Value strOrNil(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value boolOrNil(const std::optional<bool>& v) { return v ? json::Value(*v) : json::Value(); }
template <class Int>
json::Value intOrNil(const std::optional<Int>& v) {
  return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}

// A nested record or list as plain values from the field's own JSON (so a
// list given empty stays [] and a set empty record {}), keys in snake_case,
// amounts normalised; null when the field is unset.
template <class T>
json::Value jsonRoundTrip(const T& rec, std::string_view key) {
  const record::Field* f = record::FindField(T::kDescriptor, key);
  if (f == nullptr) return json::Value();
  json::Value v = record::FieldJson(&rec, *f);
  if (v.is_null()) return v;
  return normalizeAmounts(serialize::Nested(v));
}

// The keys a listed quota and a fetched one share.
template <class T>
Row quotaRow(const T& q) {
  return {
      {"quota_id", strOrNil(q.QuotaId)},
      {"quota_name", strOrNil(q.QuotaName)},
      {"description", strOrNil(q.Description)},
      {"status", strOrNil(q.Status)},
      {"reason_code", strOrNil(q.ReasonCode)},
      {"reason_message", strOrNil(q.ReasonMessage)},
      {"resource_type", strOrNil(q.ResourceType)},
      {"version", strOrNil(q.Version)},
      {"creator_id", strOrNil(q.CreatorId)},
      {"parent_quota_id", strOrNil(q.ParentQuotaId)},
      {"allocate_strategy", strOrNil(q.AllocateStrategy)},
      {"queue_strategy", strOrNil(q.QueueStrategy)},
      {"latest_operation_id", strOrNil(q.LatestOperationId)},
      {"gmt_created_time", strOrNil(q.GmtCreatedTime)},
      {"gmt_modified_time", strOrNil(q.GmtModifiedTime)},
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
  row["gpu_capacity"] = json::Value();
  row["gpu_used"] = json::Value();
  row["node_capacity"] = json::Value();
  row["node_used"] = json::Value();
  if (!details) return;
  row["gpu_capacity"] = amountGPU(details->ActualMinQuota);
  row["gpu_used"] = amountGPU(details->UsedQuota);
  if (!details->NodeStatistics) return;
  row["node_capacity"] = intOrNil(details->NodeStatistics->ActualMinNodeNum);
  row["node_used"] = intOrNil(details->NodeStatistics->AllocatedNodeNum);
}

}  // namespace

json::Value serializeQuota(const vc::Quota* quota) {
  if (quota == nullptr) return json::Value::MakeObject();
  Row row = quotaRow(*quota);
  row["gpu_type"] = strOrNil(quota->GPUType);
  addUsageSummary(row, quota->QuotaDetails);
  return toValue(std::move(row));
}

json::Value serializeQuotaBody(const vc::GetQuotaResponseBody* body) {
  if (body == nullptr) return json::Value::MakeObject();
  Row row = quotaRow(*body);
  row["request_id"] = strOrNil(body->RequestId);
  addUsageSummary(row, body->QuotaDetails);
  return toValue(std::move(row));
}

json::Value serializeQueueInfo(const vc::QueueInfo* w) {
  if (w == nullptr) return json::Value::MakeObject();
  return toValue({
      {"workload_id", strOrNil(w->WorkloadId)},
      {"workload_name", strOrNil(w->WorkloadName)},
      {"workload_type", strOrNil(w->WorkloadType)},
      {"workload_status", strOrNil(w->WorkloadStatus)},
      {"name", strOrNil(w->Name)},
      {"status", strOrNil(w->Status)},
      {"position", intOrNil(w->Position)},
      {"priority", intOrNil(w->Priority)},
      {"queue_strategy", strOrNil(w->QueueStrategy)},
      {"use_oversold_resource", boolOrNil(w->UseOversoldResource)},
      {"resource", jsonRoundTrip(*w, "Resource")},
      {"code", strOrNil(w->Code)},
      {"code_type", strOrNil(w->CodeType)},
      {"reason", strOrNil(w->Reason)},
      {"quota_id", strOrNil(w->QuotaId)},
      {"user_id", strOrNil(w->UserId)},
      {"user_name", strOrNil(w->UserName)},
      {"workspace_id", strOrNil(w->WorkspaceId)},
      {"workspace_name", strOrNil(w->WorkspaceName)},
      {"gmt_created_time", strOrNil(w->GmtCreatedTime)},
      {"gmt_enqueued_time", strOrNil(w->GmtEnqueuedTime)},
      {"gmt_dequeued_time", strOrNil(w->GmtDequeuedTime)},
      {"gmt_position_modified_time", strOrNil(w->GmtPositionModifiedTime)},
  });
}

json::Value serializeQuotaUser(const vc::QuotaUser* u) {
  if (u == nullptr) return json::Value::MakeObject();
  return toValue({
      {"user_id", strOrNil(u->UserId)},
      {"username", strOrNil(u->Username)},
      {"workload_count", intOrNil(u->WorkloadCount)},
      {"resources", jsonRoundTrip(*u, "Resources")},
  });
}

json::Value serializeResourceGroup(const vc::ResourceGroup* g) {
  if (g == nullptr) return json::Value::MakeObject();
  return toValue({
      {"resource_group_id", strOrNil(g->ResourceGroupID)},
      {"name", strOrNil(g->Name)},
      {"status", strOrNil(g->Status)},
      {"resource_type", strOrNil(g->ResourceType)},
      {"node_count", intOrNil(g->NodeCount)},
      {"version", strOrNil(g->Version)},
      {"creator_id", strOrNil(g->CreatorID)},
      {"workspace_id", strOrNil(g->WorkspaceID)},
      {"gmt_created_time", strOrNil(g->GmtCreatedTime)},
      {"gmt_modified_time", strOrNil(g->GmtModifiedTime)},
      {"user_vpc", jsonRoundTrip(*g, "UserVpc")},
  });
}

json::Value serializeResourceGroupBody(const vc::GetResourceGroupResponseBody* b) {
  if (b == nullptr) return json::Value::MakeObject();
  return toValue({
      {"name", strOrNil(b->Name)},
      {"description", strOrNil(b->Description)},
      {"status", strOrNil(b->Status)},
      {"resource_type", strOrNil(b->ResourceType)},
      {"version", strOrNil(b->Version)},
      {"creator_id", strOrNil(b->CreatorID)},
      {"workspace_id", strOrNil(b->WorkspaceID)},
      {"cluster_id", strOrNil(b->ClusterID)},
      {"gmt_created_time", strOrNil(b->GmtCreatedTime)},
      {"gmt_modified_time", strOrNil(b->GmtModifiedTime)},
      {"request_id", strOrNil(b->RequestId)},
      {"computing_resource_provider", strOrNil(b->ComputingResourceProvider)},
      {"support_rdma", boolOrNil(b->SupportRDMA)},
      {"user_vpc", jsonRoundTrip(*b, "UserVpc")},
      {"tags", jsonRoundTrip(*b, "Tags")},
  });
}

}  // namespace vok::product::resource
