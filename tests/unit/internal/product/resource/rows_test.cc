// Tests of internal/product/resource/serialize.cc and args.cc: the rows of
// quotas, workloads, user usages and resource groups, their key sets, what
// each value comes from, and the nested values as the printer gets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/output/output.h"
#include "internal/product/resource/detail.h"
#include "platform/json/json.h"
#include "platform/record/record.h"

namespace vok::product::resource {
namespace {

template <class T>
T Answer(const char* text) {
  T rec;
  // The descriptor of T tells the reader which JSON fields go into which members of the record.
  base::Error err = record::ReadAnswerText(text, &rec, T::kDescriptor);
  EXPECT_FALSE(err) << base::Msg(err);
  return rec;
}

// Keys are returned unsorted, so comparing them with a list checks the order of the row too.
std::vector<std::string> Keys(const json::Value& row) {
  std::vector<std::string> out;
  for (const auto& m : row.members()) out.push_back(m.key);
  return out;
}

// The expected keys in byte order. The list is compared directly with the row of a listed quota
// and is also the base from which the keys of a single quota's body are derived.
const std::vector<std::string> kQuotaKeys = {"allocate_strategy",
                                             "creator_id",
                                             "description",
                                             "gmt_created_time",
                                             "gmt_modified_time",
                                             "gpu_capacity",
                                             "gpu_type",
                                             "gpu_used",
                                             "hyper_zones",
                                             "labels",
                                             "latest_operation_id",
                                             "min",
                                             "node_capacity",
                                             "node_used",
                                             "parent_quota_id",
                                             "queue_strategy",
                                             "quota_cluster",
                                             "quota_config",
                                             "quota_details",
                                             "quota_id",
                                             "quota_name",
                                             "reason_code",
                                             "reason_message",
                                             "resource_group_ids",
                                             "resource_type",
                                             "status",
                                             "sub_quotas",
                                             "version",
                                             "workspaces"};

TEST(ResourceRows, KeySetsOfEmptyAndMissingRecords) {
  // Default-constructed records have nothing set, which is why each value in their rows must be
  // null.
  vc::Quota quota;
  vc::GetQuotaResponseBody quota_body;
  vc::QueueInfo workload;
  vc::QuotaUser user;
  vc::ResourceGroup group;
  vc::GetResourceGroupResponseBody group_body;
  std::vector<std::string> body_keys = kQuotaKeys;
  // The body's row differs from the list's in two keys: it lacks gpu_type and has request_id. The
  // insertion point is two past reason_code, after reason_message and before resource_group_ids,
  // which keeps the byte order.
  body_keys.erase(std::find(body_keys.begin(), body_keys.end(), "gpu_type"));
  body_keys.insert(std::find(body_keys.begin(), body_keys.end(), "reason_code") + 2, "request_id");
  // Holds two rows per serializer: one from a record with no field set and one from a null
  // pointer.
  struct Case {
    const char* name;
    json::Value row, missing;
    std::vector<std::string> keys;
  } cases[] = {
      {"quota", serializeQuota(&quota), serializeQuota(nullptr), kQuotaKeys},
      {"quota body", serializeQuotaBody(&quota_body), serializeQuotaBody(nullptr), body_keys},
      {"workload",
       serializeQueueInfo(&workload),
       serializeQueueInfo(nullptr),
       {"code",
        "code_type",
        "gmt_created_time",
        "gmt_dequeued_time",
        "gmt_enqueued_time",
        "gmt_position_modified_time",
        "name",
        "position",
        "priority",
        "queue_strategy",
        "quota_id",
        "reason",
        "resource",
        "status",
        "use_oversold_resource",
        "user_id",
        "user_name",
        "workload_id",
        "workload_name",
        "workload_status",
        "workload_type",
        "workspace_id",
        "workspace_name"}},
      {"user",
       serializeQuotaUser(&user),
       serializeQuotaUser(nullptr),
       {"resources", "user_id", "username", "workload_count"}},
      {"group",
       serializeResourceGroup(&group),
       serializeResourceGroup(nullptr),
       {"creator_id", "gmt_created_time", "gmt_modified_time", "name", "node_count", "resource_group_id",
        "resource_type", "status", "user_vpc", "version", "workspace_id"}},
      {"group body",
       serializeResourceGroupBody(&group_body),
       serializeResourceGroupBody(nullptr),
       {"cluster_id", "computing_resource_provider", "creator_id", "description", "gmt_created_time",
        "gmt_modified_time", "name", "request_id", "resource_type", "status", "support_rdma", "tags", "user_vpc",
        "version", "workspace_id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Keys(c.row), c.keys);
    for (const auto& m : c.row.members()) EXPECT_TRUE(m.value.is_null()) << m.key;
    // A null pointer gives an object without keys, so a missing record can be told from an empty
    // one, whose keys are all there.
    EXPECT_TRUE(c.missing.is_object());
    EXPECT_EQ(c.missing.size(), 0u);
  }
  EXPECT_EQ(kQuotaKeys.size(), 29u);
  // One key removed and one added leave the count at 29.
  EXPECT_EQ(body_keys.size(), 29u);
  // A row of an answer that named no field has every key too.
  auto blank = Answer<vc::Quota>(R"({"Unknown": 1})");
  // A field that the record does not know neither fails the read nor adds a key.
  EXPECT_EQ(Keys(serializeQuota(&blank)), kQuotaKeys);
}

TEST(ResourceRows, QuotaValues) {
  // The values are chosen so that a mix-up shows: each source of a GPU or node figure holds a
  // different number, and counts come both as numbers and as text.
  auto q = Answer<vc::Quota>(R"({
    "QuotaId": "q-1", "GPUType": "A100", "SubQuotas": [], "HyperZones": ["z", null],
    "Labels": [{"Key": "official", "Value": "true"}],
    "Min": {},
    "QuotaCluster": {"Endpoints": {"JupyterLab": "https://lab", "APIServer": "x"}},
    "QuotaConfig": {"ZMX": {"ZMXQuotaId": "z-1"}, "DefaultGPUDriver": "535", "SupportRDMA": true,
                    "UserVpc": {"ExtendedCIDRs": ["10.0.0.0/8"]},
                    "SelfQuotaPreemptionConfig": {"PreemptedPriorities": [1, null]},
                    "ResourceSpecs": [{"Specs": [{"Spec": {"CPU": "96", "GPU": "8", "Memory": "1Ti"}}]}]},
    "QuotaDetails": {
      "ActualMinQuota": {"GPU": "8", "CPU": "500m", "Memory": "16Gi"},
      "AllocatedQuota": {"GPU": "3"},
      "UsedQuota": {"GPU": "abc"},
      "NodeStatistics": {"ActualMinNodeNum": 4, "AllocatedNodeNum": "3", "ActualMinHyperNodeNum": 40,
                         "AllocatedHyperNodeNum": 30, "EmptyNodeNum": 9007199254740993}}
  })");
  json::Value row = serializeQuota(&q);
  // The key must be one of the row's, since find() gives a null pointer for others.
  auto at = [&](const char* key) { return json::Write(*row.find(key)); };
  EXPECT_EQ(at("gpu_type"), R"("A100")");
  // Absent and empty stay distinct: null means that the answer did not give the field, while []
  // and {} mean that it came without content.
  EXPECT_EQ(at("sub_quotas"), "[]") << "a list given empty";
  EXPECT_EQ(at("workspaces"), "null") << "an unset list";
  EXPECT_EQ(at("min"), "{}") << "a set but empty record";
  // Null entries of a list are kept at their place.
  EXPECT_EQ(at("hyper_zones"), R"(["z",null])");
  EXPECT_EQ(at("labels"), R"([{"key":"official","value":"true"}])");
  // Nested keys are sorted after the renaming, so api_server comes first although JupyterLab was
  // given first.
  EXPECT_EQ(at("quota_cluster"), R"({"endpoints":{"api_server":"x","jupyter_lab":"https://lab"}})");
  // Amounts are converted deep inside the lists: CPU "96" becomes 96, and 1Ti adds memory_mib
  // 1048576 beside the original text. In ExtendedCIDRs the plural s stays with the capitals,
  // giving extended_cidrs.
  EXPECT_EQ(at("quota_config"),
            R"({"default_gpu_driver":"535","resource_specs":[{"specs":[{"spec":{"cpu":96,"gpu":8,"memory":"1Ti",)"
            R"("memory_mib":1048576}}]}],"self_quota_preemption_config":{"preempted_priorities":[1,null]},)"
            R"("support_rdma":true,"user_vpc":{"extended_cidrs":["10.0.0.0/8"]},"zmx":{"zmx_quota_id":"z-1"}})");
  // AllocatedNodeNum arrives as text and leaves as the number 3. EmptyNodeNum is 2^53 + 1 and
  // would end in 2 had it passed through a double.
  EXPECT_EQ(at("quota_details"), R"({"actual_min_quota":{"cpu":0.5,"gpu":8,"memory":"16Gi","memory_mib":16384},)"
                                 R"("allocated_quota":{"gpu":3},"node_statistics":{"actual_min_hyper_node_num":40,)"
                                 R"("actual_min_node_num":4,"allocated_hyper_node_num":30,"allocated_node_num":3,)"
                                 R"("empty_node_num":9007199254740993},"used_quota":{"gpu":"abc"}})");
  // Capacity from the actual minimum, use from the used amount, nodes from
  // the plain node counts.
  EXPECT_EQ(at("gpu_capacity"), "8");
  // The column holds a number or null, while quota_details keeps the text "abc". The allocated
  // amount, 3, is not used as a substitute.
  EXPECT_EQ(at("gpu_used"), "null") << "an unparsable GPU text";
  // The hyper node counts, 40 and 30, must not leak into these two columns.
  EXPECT_EQ(at("node_capacity"), "4");
  EXPECT_EQ(at("node_used"), "3");

  // With only the used amount present, gpu_used is still computed, 1500 / 1000 = 1.5, and the
  // columns whose source records are missing become null independently.
  auto bare = Answer<vc::Quota>(R"({"QuotaDetails": {"UsedQuota": {"GPU": "1500m"}}})");
  json::Value partial = serializeQuota(&bare);
  EXPECT_EQ(json::Write(*partial.find("gpu_used")), "1.5");
  EXPECT_EQ(json::Write(*partial.find("gpu_capacity")), "null");
  EXPECT_EQ(json::Write(*partial.find("node_capacity")), "null");

  auto body = Answer<vc::GetQuotaResponseBody>(R"({"QuotaId": "q-1", "RequestId": "r-1", "GPUType": "x"})");
  json::Value body_row = serializeQuotaBody(&body);
  EXPECT_EQ(json::Write(*body_row.find("request_id")), R"("r-1")");
  // GPUType was in the JSON, yet the row has no such key at all, not even a null one.
  EXPECT_EQ(body_row.find("gpu_type"), nullptr);
}

TEST(ResourceRows, WorkloadUserAndGroupValues) {
  // Position comes as text and Priority as a number too large for a double. GPU "1M" is no valid
  // count, because only a lower-case m is a unit there.
  auto w = Answer<vc::QueueInfo>(R"({"WorkloadId": "w-1", "Position": "7", "Priority": 9007199254740993,
      "UseOversoldResource": false, "Resource": {"CPU": "2", "Memory": "512Ki", "GPU": "1M"}})");
  json::Value wr = serializeQueueInfo(&w);
  EXPECT_EQ(json::Write(*wr.find("position")), "7");
  EXPECT_EQ(json::Write(*wr.find("priority")), "9007199254740993");
  // A false flag is a value and must not turn into null.
  EXPECT_EQ(json::Write(*wr.find("use_oversold_resource")), "false");
  // An amount that cannot be read keeps its text, so "1M" stays while its neighbours are
  // converted: 512Ki is half a MiB.
  EXPECT_EQ(json::Write(*wr.find("resource")), R"({"cpu":2,"gpu":"1M","memory":"512Ki","memory_mib":0.5})");

  auto u = Answer<vc::QuotaUser>(R"({"UserId": "u", "WorkloadCount": 0,
      "Resources": {"Submitted": {"CPU": "2500m", "Memory": "1G"}, "Used": {"GPU": "0"}}})");
  json::Value ur = serializeQuotaUser(&u);
  // Zero is kept as 0, apart from the null of a missing count.
  EXPECT_EQ(json::Write(*ur.find("workload_count")), "0");
  // Each nested map is converted on its own: 2500m gives 2.5, and 1G gives 1000000000 / 1048576
  // MiB. Members that the answer lacks are not filled in with null.
  EXPECT_EQ(json::Write(*ur.find("resources")),
            R"({"submitted":{"cpu":2.5,"memory":"1G","memory_mib":953.67431640625},"used":{"gpu":0}})");

  auto g = Answer<vc::ResourceGroup>(R"({"ResourceGroupId": "rg-x", "Name": "n", "NodeCount": "3",
      "UserVpc": {"VpcId": "v", "DefaultForwardInfo": {"NatGatewayId": "ngw"}}})");
  json::Value gr = serializeResourceGroup(&g);
  // A field name that does not match leaves the column null without an error from the read.
  EXPECT_EQ(json::Write(*gr.find("resource_group_id")), "null") << "\"ResourceGroupId\" is not the key";
  EXPECT_EQ(json::Write(*gr.find("node_count")), "3");
  // NodeCount was text and is now a number; the VPC record keeps only the members it was given.
  EXPECT_EQ(json::Write(*gr.find("user_vpc")), R"({"default_forward_info":{"nat_gateway_id":"ngw"},"vpc_id":"v"})");

  auto b = Answer<vc::GetResourceGroupResponseBody>(R"({"Name": "n", "SupportRDMA": false,
      "Tags": [{"TagKey": "team", "TagValue": "ml"}, null]})");
  json::Value br = serializeResourceGroupBody(&b);
  // The nested keys are tag_key and tag_value, and the null entry stays in the list.
  EXPECT_EQ(json::Write(*br.find("tags")), R"([{"tag_key":"team","tag_value":"ml"},null])");
  EXPECT_EQ(json::Write(*br.find("support_rdma")), "false");
}

TEST(ResourceRows, ChecksBeforeTheClient) {
  EXPECT_EQ(base::Msg(cmdargs::CheckID("quota", "")), "quota id must not be empty");
  EXPECT_EQ(base::Msg(cmdargs::CheckID("resource group", "")), "resource group id must not be empty");
  // Only the empty string is refused; a single blank passes this check.
  EXPECT_EQ(cmdargs::CheckID("quota", " "), nullptr);
  vc::ResourceGroup empty;
  // The row of an empty record has its full key set, so the known columns can be taken from it
  // without asking the service.
  std::set<std::string> known = output::ColumnSet(serializeResourceGroup(&empty));
  // Names are split at commas and stripped of blanks, and the order the user gave is kept.
  auto cols = cmdargs::Columns(" resource_group_id , status ", {"name"}, known);
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(*cols, (std::vector<std::string>{"resource_group_id", "status"}));
  // A list with nothing but blanks and commas counts as not given and falls back to the defaults.
  auto defaults = cmdargs::Columns(" , ,", {"name"}, known);
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(*defaults, std::vector<std::string>{"name"});
  // An unknown name fails instead of being skipped, and the message lists the known columns in
  // sorted order.
  auto bogus = cmdargs::Columns("bogus", {"name"}, known);
  ASSERT_FALSE(bogus.ok());
  EXPECT_EQ(base::Msg(bogus.error()),
            "unknown --columns name \"bogus\"; available columns are creator_id, gmt_created_time, "
            "gmt_modified_time, name, node_count, resource_group_id, resource_type, status, user_vpc, version, "
            "workspace_id");
  // Whole names are compared, so quota_configs does not match although it begins with
  // quota_config.
  EXPECT_TRUE(containsColumn({"a", "quota_config"}, "quota_config"));
  EXPECT_FALSE(containsColumn({"quota_configs"}, "quota_config"));
}

}  // namespace
}  // namespace vok::product::resource
