/*
 * Checks the record descriptors of the vokstudio client models against hand-written tables, then
 * checks what those records print and how JSON answers fill them. The table tests walk one list of
 * descriptors generated from the same macro list as the models, so a record added there is picked
 * up without touching the loops but fails until the tables know it. Field types are compared as
 * short strings, which keeps the expected table readable. The remaining tests build records
 * through chained setters and compare exact text, or read JSON through the descriptor and look at
 * the members directly. The tests share no mutable state and can run in any order.
 */
#include "sdk/services/vokstudio-20220112/client/models.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/record/record.h"

namespace {

namespace c = vokstudio_20220112::client;
using record::Field;
using record::Kind;
using record::Scalar;

// STUDIO_RECORDS calls the macro it is given once for each record. This one ignores the field list
// and yields the address of the record's descriptor; the trailing comma makes the expansion a
// valid array initializer.
#define STUDIO_TEST_DESCRIPTOR_(Name, FIELDS) &c::Name::kDescriptor,
// Holds pointers to the descriptors that the models themselves use, not copies, so the table tests
// see exactly what printing and reading see.
const record::Descriptor* const kAllRecords[] = {STUDIO_RECORDS(STUDIO_TEST_DESCRIPTOR_)};
#undef STUDIO_TEST_DESCRIPTOR_

// A short name of a field's type, as the tables below write it.
// Reads an answer; "" when it fitted, else the error's message.
std::string Read(std::string_view answer, void* rec, const record::Descriptor& d) {
  // Folds success and failure into one string, so a test can compare with "" and have the error's
  // message printed when the comparison fails. The caller must pass the descriptor that belongs to
  // the type behind rec, since the void pointer carries no type for the compiler to check.
  return base::Msg(record::ReadAnswerText(answer, rec, d));
}

// Gives the spelling used in the expected-type table: a scalar list of texts becomes "list<text>",
// and a list of Label records becomes "reclist<Label>". Any change in spelling here has to be made
// in that table as well, because the two are compared as plain strings.
std::string TypeName(const Field& f) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a Kind is added.
  switch (f.kind) {
    case Kind::kScalar:
      return std::string(record::ScalarName(f.scalar));
    case Kind::kList:
      return "list<" + std::string(record::ScalarName(f.scalar)) + ">";
    // f.record is dereferenced only for the two record kinds, where the field refers to another
    // descriptor. The nested record's name is part of the result, so a field pointing at the wrong
    // record shows up even though its kind is right.
    case Kind::kRecord:
      return std::string("rec<") + f.record->name + ">";
    case Kind::kRecordList:
      return std::string("reclist<") + f.record->name + ">";
    case Kind::kTextMap:
      return "textmap";
    case Kind::kAnyMap:
      return "anymap";
    case Kind::kAnyMapMap:
      return "anymapmap";
    case Kind::kAny:
      return "any";
    case Kind::kStream:
      return "stream";
  }
  // Reached only for a kind without a case above. The result matches no entry of the expected
  // table, so such a field is reported instead of passing unnoticed.
  return "?";
}

// Transcription slips show up here: every record, its field count and the
// two ends of its field list.
TEST(VokStudioRecords, EveryRecordCountAndEnds) {
  // One expected record: its name, how many fields it declares, and the names of its first and
  // last field in declaration order. Together they catch a dropped field, an extra one, or a list
  // that starts or ends wrongly, but not two middle fields swapped.
  struct Row {
    const char* record;
    size_t count;
    const char* first;
    const char* last;
  };
  // The order of the rows doesn't matter, since records are looked up by name. A record with a
  // single field names it twice, as ResourceSpec does with NodeSpecs, because its first field is
  // also its last.
  const Row rows[] = {
      {"GetQuotaRequest", 2, "Verbose", "WithNodeMeta"},
      {"GetQuotaResponseBody", 25, "AllocateStrategy", "Workspaces"},
      {"GetQuotaResponse", 3, "Headers", "Body"},
      {"GetResourceGroupRequest", 2, "IsZorvelDataEnabled", "Tag"},
      {"GetResourceGroupRequestTag", 2, "Key", "Value"},
      {"GetResourceGroupShrinkRequest", 2, "IsZorvelDataEnabled", "TagShrink"},
      {"GetResourceGroupResponseBody", 15, "ClusterID", "WorkspaceID"},
      {"GetResourceGroupResponseBodyTags", 2, "TagKey", "TagValue"},
      {"GetResourceGroupResponse", 3, "Headers", "Body"},
      {"ListQuotaActiveUserUsagesRequest", 9, "Order", "WorkspaceId"},
      {"ListQuotaActiveUserUsagesResponseBody", 4, "QuotaUserUsage", "TotalCount"},
      {"ListQuotaActiveUserUsagesResponse", 3, "Headers", "Body"},
      {"ListQuotaWorkloadsRequest", 24, "BeforeWorkloadId", "WorkspaceIds"},
      {"ListQuotaWorkloadsResponseBody", 3, "RequestId", "Workloads"},
      {"ListQuotaWorkloadsResponse", 3, "Headers", "Body"},
      {"ListQuotasRequest", 18, "ClusterType", "WorkspaceName"},
      {"ListQuotasResponseBody", 3, "Quotas", "TotalCount"},
      {"ListQuotasResponse", 3, "Headers", "Body"},
      {"ListResourceGroupsRequest", 12, "ComputingResourceProvider", "Versions"},
      {"ListResourceGroupsResponseBody", 3, "RequestId", "TotalCount"},
      {"ListResourceGroupsResponse", 3, "Headers", "Body"},
      {"Quota", 25, "AllocateStrategy", "Workspaces"},
      {"QuotaDetails", 12, "ActualMinQuota", "UsedQuota"},
      {"ResourceAmount", 4, "CPU", "Memory"},
      {"QuotaNodeStatistics", 6, "ActualMinHyperNodeNum", "EmptyNodeNum"},
      {"AllocatedHyperNodeDetail", 4, "AllocatedNodeNum", "TotalNodeNum"},
      {"ResourceSpec", 1, "NodeSpecs", "NodeSpecs"},
      {"NodeSpec", 4, "BindingPolicy", "Type"},
      {"BindingPolicy", 3, "ExcludeNodes", "NodeSpecCount"},
      {"QuotaIdName", 2, "QuotaId", "QuotaName"},
      {"WorkspaceIdName", 2, "WorkspaceId", "WorkspaceName"},
      {"Label", 2, "Key", "Value"},
      {"QuotaConfig", 18, "ZMX", "UserVpc"},
      {"ZMX", 2, "ZMXQuotaId", "AssociatedProducts"},
      {"EniCacheConfig", 2, "CachePoolSize", "Enabled"},
      {"OversoldUsageConfig", 2, "Disabled", "DisabledBy"},
      {"SandboxCacheConfig", 1, "Enabled", "Enabled"},
      {"SelfQuotaPreemptionConfig", 3, "PreemptedPriorities", "PreemptorPriorities"},
      {"SubQuotaPreemptionConfig", 2, "PreemptedPriorityUpperBound", "PreemptedProducts"},
      {"WorkspaceSpecs", 3, "Product", "WorkspaceId"},
      {"WorkspaceSpec", 7, "Code", "SpecName"},
      {"UserVpc", 7, "DefaultForwardInfo", "VpcId"},
      {"ForwardInfo", 2, "EipAllocationId", "NatGatewayId"},
      {"QuotaCluster", 5, "ClusterType", "Status"},
      {"DataSource", 3, "DataSourceId", "Uri"},
      {"QueueInfo", 23, "Code", "WorkspaceName"},
      {"TimeRangeFilter", 2, "EndTime", "StartTime"},
      {"QuotaUser", 4, "Resources", "WorkloadCount"},
      {"QuotaUserResources", 2, "Submitted", "Used"},
      {"ResourceGroup", 11, "CreatorID", "WorkspaceID"},
  };
  // Index by name, filled from the descriptors so that each row can find its record.
  std::map<std::string, const record::Descriptor*> declared;
  size_t fields = 0;
  for (const record::Descriptor* d : kAllRecords) {
    // emplace leaves the first entry in place and returns false when the name is already present,
    // so two descriptors sharing a name are reported here and not silently merged.
    EXPECT_TRUE(declared.emplace(d->name, d).second) << "declared twice: " << d->name;
    fields += d->size();
  }
  // Both tables are counted independently: 21 operation records (7
  // requests with the shrink twin, 2 tag records, 6 bodies, 6 responses)
  // and 29 records below them.
  EXPECT_EQ(std::size(kAllRecords), 50u);
  // The row count matters for duplicates too: if one record had two rows, the total could still be
  // 50, but some other record would then have no row and the last loop would name it.
  EXPECT_EQ(std::size(rows), 50u);
  // This is also the sum of the count column above. Adding one field to Quota, for example, means
  // changing its row from 25 to 26 and this total from 308 to 309.
  EXPECT_EQ(fields, 308u);

  // Remembers which names had a row, for the reverse check after the loop.
  std::set<std::string> checked;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.record);
    checked.insert(r.record);
    auto it = declared.find(r.record);
    // Must be fatal, because the next line dereferences the iterator. An ASSERT returns from the
    // whole test, so rows after a missing record are not examined in that run.
    ASSERT_NE(it, declared.end());
    const record::Descriptor& d = *it->second;
    // Also fatal: the last field is read at r.count - 1, which would run past the descriptor if
    // the row claimed more fields than exist. The subtraction relies on each row having a count of
    // at least 1, since size_t would wrap at zero.
    ASSERT_EQ(d.size(), r.count);
    // Compares the characters of the names; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(d[0].name, r.first);
    EXPECT_STREQ(d[r.count - 1].name, r.last);
  }
  // The loop above goes from rows to records; this one goes from records to rows, so a newly
  // declared record without a row is reported by name.
  for (const auto& [name, d] : declared) EXPECT_TRUE(checked.count(name)) << "no row for " << name;
}

// The keys that differ from the field names, over every record; and nothing
// of this service is masked.
TEST(VokStudioRecords, SpecialWireKeysAndNoMasking) {
  // Collects each exception as "Record.Field=key", so a failed comparison prints readable entries,
  // such as "GetQuotaResponse.Body=body".
  std::set<std::string> special;
  for (const record::Descriptor* d : kAllRecords) {
    for (const Field& f : *d) {
      // The string_view forces a comparison by content. Comparing raw character pointers could
      // call equal names different.
      if (std::string_view(f.name) != f.key) special.insert(std::string(d->name) + "." + f.name + "=" + f.key);
      EXPECT_FALSE(f.masked) << d->name << "." << f.name;
    }
  }
  // The shrink request sends its text form under the key of the list it replaces. With three
  // lower-case keys for each of the six envelopes, the expected set has 1 + 6 * 3 = 19 entries.
  std::set<std::string> want = {"GetResourceGroupShrinkRequest.TagShrink=Tag"};
  for (const char* r : {"GetQuotaResponse", "GetResourceGroupResponse", "ListQuotaActiveUserUsagesResponse",
                        "ListQuotaWorkloadsResponse", "ListQuotasResponse", "ListResourceGroupsResponse"}) {
    for (const char* kv : {".Headers=headers", ".StatusCode=statusCode", ".Body=body"})
      want.insert(std::string(r) + kv);
  }
  // Whole-set equality works both ways: a key that should differ but doesn't fails, and so does an
  // unexpected difference in any other record.
  EXPECT_EQ(special, want);
}

// Every field whose type is not a text, over every record: a field typed
// wrongly, or a text left out of this list by mistake, both show.
TEST(VokStudioRecords, EveryFieldThatIsNotText) {
  // Keys are "Record.Field" and values are spelled as TypeName writes them. A field of type text
  // must not be listed, and neither must fields of the response envelopes. A key entered twice
  // keeps its first value without any error, so look for an existing entry before adding one.
  const std::map<std::string, std::string> want = {
      {"GetQuotaRequest.Verbose", "bool"},
      {"GetQuotaRequest.WithNodeMeta", "bool"},
      {"GetQuotaResponseBody.HyperZones", "list<text>"},
      {"GetQuotaResponseBody.Labels", "reclist<Label>"},
      {"GetQuotaResponseBody.Min", "rec<ResourceSpec>"},
      {"GetQuotaResponseBody.QuotaCluster", "rec<QuotaCluster>"},
      {"GetQuotaResponseBody.QuotaConfig", "rec<QuotaConfig>"},
      {"GetQuotaResponseBody.QuotaDetails", "rec<QuotaDetails>"},
      {"GetQuotaResponseBody.ResourceGroupIds", "list<text>"},
      {"GetQuotaResponseBody.SubQuotas", "reclist<QuotaIdName>"},
      {"GetQuotaResponseBody.Workspaces", "reclist<WorkspaceIdName>"},
      {"GetResourceGroupRequest.IsZorvelDataEnabled", "bool"},
      {"GetResourceGroupRequest.Tag", "reclist<GetResourceGroupRequestTag>"},
      {"GetResourceGroupShrinkRequest.IsZorvelDataEnabled", "bool"},
      {"GetResourceGroupResponseBody.SupportRDMA", "bool"},
      {"GetResourceGroupResponseBody.Tags", "reclist<GetResourceGroupResponseBodyTags>"},
      {"GetResourceGroupResponseBody.UserVpc", "rec<UserVpc>"},
      {"ListQuotaActiveUserUsagesRequest.PageNumber", "int32"},
      {"ListQuotaActiveUserUsagesRequest.PageSize", "int32"},
      {"ListQuotaActiveUserUsagesRequest.SelfOnly", "bool"},
      {"ListQuotaActiveUserUsagesRequest.WorkloadCount", "int32"},
      {"ListQuotaActiveUserUsagesResponseBody.QuotaUserUsage", "reclist<QuotaUser>"},
      {"ListQuotaActiveUserUsagesResponseBody.QuotaUserUsages", "reclist<QuotaUser>"},
      {"ListQuotaActiveUserUsagesResponseBody.TotalCount", "int32"},
      {"ListQuotaWorkloadsRequest.GmtDequeuedTimeRange", "rec<TimeRangeFilter>"},
      {"ListQuotaWorkloadsRequest.GmtEnqueuedTimeRange", "rec<TimeRangeFilter>"},
      {"ListQuotaWorkloadsRequest.GmtPositionModifiedTimeRange", "rec<TimeRangeFilter>"},
      {"ListQuotaWorkloadsRequest.PageNumber", "int32"},
      {"ListQuotaWorkloadsRequest.PageSize", "int32"},
      {"ListQuotaWorkloadsRequest.Position", "int32"},
      {"ListQuotaWorkloadsRequest.Priority", "int32"},
      {"ListQuotaWorkloadsRequest.ShowOwn", "bool"},
      {"ListQuotaWorkloadsRequest.UseOversoldResource", "bool"},
      {"ListQuotaWorkloadsRequest.WithHistoricalData", "bool"},
      {"ListQuotaWorkloadsRequest.WorkloadCreatedTimeRange", "rec<TimeRangeFilter>"},
      {"ListQuotaWorkloadsResponseBody.TotalCount", "int64"},
      {"ListQuotaWorkloadsResponseBody.Workloads", "reclist<QueueInfo>"},
      {"ListQuotasRequest.PageNumber", "int32"},
      {"ListQuotasRequest.PageSize", "int32"},
      {"ListQuotasRequest.Verbose", "bool"},
      {"ListQuotasResponseBody.Quotas", "reclist<Quota>"},
      {"ListQuotasResponseBody.TotalCount", "int32"},
      {"ListResourceGroupsRequest.HasResource", "bool"},
      {"ListResourceGroupsRequest.PageNumber", "int64"},
      {"ListResourceGroupsRequest.PageSize", "int64"},
      {"ListResourceGroupsRequest.ShowAll", "bool"},
      {"ListResourceGroupsResponseBody.ResourceGroups", "reclist<ResourceGroup>"},
      {"ListResourceGroupsResponseBody.TotalCount", "int64"},
      {"Quota.HyperZones", "list<text>"},
      {"Quota.Labels", "reclist<Label>"},
      {"Quota.Min", "rec<ResourceSpec>"},
      {"Quota.QuotaCluster", "rec<QuotaCluster>"},
      {"Quota.QuotaConfig", "rec<QuotaConfig>"},
      {"Quota.QuotaDetails", "rec<QuotaDetails>"},
      {"Quota.ResourceGroupIds", "list<text>"},
      {"Quota.SubQuotas", "reclist<QuotaIdName>"},
      {"Quota.Workspaces", "reclist<WorkspaceIdName>"},
      {"QuotaDetails.ActualMinQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.AllocatableQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.AllocatedQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.AncestorsAllocatedQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.DescendantsAllocatedQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.DesiredMinQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.NodeStatistics", "rec<QuotaNodeStatistics>"},
      {"QuotaDetails.RequestedQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.SelfAllocatedQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.SelfSubmittedQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.SystemReservedQuota", "rec<ResourceAmount>"},
      {"QuotaDetails.UsedQuota", "rec<ResourceAmount>"},
      {"QuotaNodeStatistics.ActualMinHyperNodeNum", "int64"},
      {"QuotaNodeStatistics.ActualMinNodeNum", "int64"},
      {"QuotaNodeStatistics.AllocatedHyperNodeDetails", "reclist<AllocatedHyperNodeDetail>"},
      {"QuotaNodeStatistics.AllocatedHyperNodeNum", "int64"},
      {"QuotaNodeStatistics.AllocatedNodeNum", "int64"},
      {"QuotaNodeStatistics.EmptyNodeNum", "int64"},
      {"AllocatedHyperNodeDetail.AllocatedNodeNum", "int64"},
      {"AllocatedHyperNodeDetail.EmptyNodeNum", "int64"},
      {"AllocatedHyperNodeDetail.TotalNodeNum", "int64"},
      {"ResourceSpec.NodeSpecs", "reclist<NodeSpec>"},
      {"NodeSpec.BindingPolicy", "rec<BindingPolicy>"},
      {"NodeSpec.Count", "int64"},
      {"BindingPolicy.ExcludeNodes", "list<text>"},
      {"BindingPolicy.IncludeNodes", "list<text>"},
      {"BindingPolicy.NodeSpecCount", "int64"},
      {"QuotaConfig.ZMX", "rec<ZMX>"},
      {"QuotaConfig.EnableGPUShare", "bool"},
      {"QuotaConfig.EnablePreemptSubquotaWorkloads", "bool"},
      {"QuotaConfig.EnableSelfQuotaPreemption", "bool"},
      {"QuotaConfig.EnableSubQuotaPreemption", "bool"},
      {"QuotaConfig.EniCacheConfig", "rec<EniCacheConfig>"},
      {"QuotaConfig.OversoldUsageConfig", "rec<OversoldUsageConfig>"},
      {"QuotaConfig.ResourceSpecs", "reclist<WorkspaceSpecs>"},
      {"QuotaConfig.SandboxCacheConfig", "rec<SandboxCacheConfig>"},
      {"QuotaConfig.SelfQuotaPreemptionConfig", "rec<SelfQuotaPreemptionConfig>"},
      {"QuotaConfig.SubQuotaPreemptionConfig", "rec<SubQuotaPreemptionConfig>"},
      {"QuotaConfig.SupportGPUDrivers", "list<text>"},
      {"QuotaConfig.SupportRDMA", "bool"},
      {"QuotaConfig.UserVpc", "rec<UserVpc>"},
      {"ZMX.AssociatedProducts", "list<text>"},
      {"EniCacheConfig.CachePoolSize", "int32"},
      {"EniCacheConfig.Enabled", "bool"},
      {"OversoldUsageConfig.Disabled", "bool"},
      {"SandboxCacheConfig.Enabled", "bool"},
      {"SelfQuotaPreemptionConfig.PreemptedPriorities", "list<int32>"},
      {"SelfQuotaPreemptionConfig.PreemptedProducts", "list<text>"},
      {"SelfQuotaPreemptionConfig.PreemptorPriorities", "list<int32>"},
      {"SubQuotaPreemptionConfig.PreemptedPriorityUpperBound", "int64"},
      {"SubQuotaPreemptionConfig.PreemptedProducts", "list<text>"},
      {"WorkspaceSpecs.Specs", "reclist<WorkspaceSpec>"},
      {"WorkspaceSpec.IsGuaranteedValid", "bool"},
      {"WorkspaceSpec.IsOverSoldValid", "bool"},
      {"WorkspaceSpec.Spec", "rec<ResourceAmount>"},
      {"UserVpc.DefaultForwardInfo", "rec<ForwardInfo>"},
      {"UserVpc.ExtendedCIDRs", "list<text>"},
      {"QuotaCluster.DataSources", "reclist<DataSource>"},
      {"QuotaCluster.Endpoints", "textmap"},
      {"QueueInfo.Position", "int64"},
      {"QueueInfo.Priority", "int64"},
      {"QueueInfo.Resource", "rec<ResourceAmount>"},
      {"QueueInfo.UseOversoldResource", "bool"},
      {"QuotaUser.Resources", "rec<QuotaUserResources>"},
      {"QuotaUser.WorkloadCount", "int32"},
      {"QuotaUserResources.Submitted", "rec<ResourceAmount>"},
      {"QuotaUserResources.Used", "rec<ResourceAmount>"},
      {"ResourceGroup.NodeCount", "int32"},
      {"ResourceGroup.UserVpc", "rec<UserVpc>"},
  };
  // Gathers only what differs from text, so it can be compared with the expected table in both
  // directions.
  std::map<std::string, std::string> got;
  for (const record::Descriptor* d : kAllRecords) {
    for (const Field& f : *d) {
      std::string type = TypeName(f);
      std::string name = std::string(d->name) + "." + f.name;
      // Matches names that end exactly in "Response". GetQuotaResponse is an envelope, while
      // GetQuotaResponseBody and GetResourceGroupResponseBodyTags end differently and go through
      // the table.
      bool envelope = std::string_view(d->name).ends_with("Response");
      if (envelope) {
        // The envelope is the same in all six: checked here, not listed above.
        std::string body = std::string("rec<") + d->name + "Body>";
        const std::map<std::string, std::string> env = {
            {"Headers", "textmap"}, {"StatusCode", "int32"}, {"Body", body}};
        auto e = env.find(f.name);
        // Guards the dereference below and rejects an envelope field with an unknown name. A
        // missing envelope field would not show here; the field count of 3 in the first test
        // covers that.
        ASSERT_NE(e, env.end()) << name;
        EXPECT_EQ(type, e->second) << name;
        // Envelope fields must stay out of got, otherwise the last loop would report them as
        // having no expected entry.
        continue;
      }
      if (type != "text") got[name] = type;
    }
  }
  // First direction: each expected entry must exist with the same type. Absence from got has two
  // possible causes, which is why the message names both.
  for (const auto& [name, type] : want) {
    auto g = got.find(name);
    if (g == got.end()) {
      ADD_FAILURE() << name << " is text or missing, want " << type;
    } else {
      EXPECT_EQ(g->second, type) << name;
    }
  }
  // Second direction: a non-text field that the table doesn't know. Without it, a text declared by
  // mistake as a number would pass.
  for (const auto& [name, type] : got) EXPECT_TRUE(want.count(name)) << name << " is " << type << ", want text";
}

TEST(VokStudioRecords, GoldenStringOfAQuotaAnswer) {
  // A record with nothing set prints as a bare pair of braces, without line breaks or null
  // members.
  EXPECT_EQ(c::GetQuotaResponse().String(), "{}");

  auto body = std::make_shared<c::GetQuotaResponseBody>();
  body->SetQuotaId("quota-1").SetRequestId("r<&>").SetReasonMessage("");
  body->SetHyperZones(std::vector<std::optional<std::string>>{});  // given but empty: left out
  // The second element is a null pointer. It keeps its place in the list and prints as null,
  // unlike a member that was never set, which is left out.
  body->SetLabels(std::vector<std::shared_ptr<c::Label>>{std::make_shared<c::Label>(), nullptr});
  body->Labels->front()->SetKey("gpu").SetValue("a10");
  auto node = std::make_shared<c::NodeSpec>();
  node->SetCount(2).SetBindingPolicy(std::make_shared<c::BindingPolicy>());  // set, nothing in it: {}
  body->SetMin(std::make_shared<c::ResourceSpec>());
  body->Min->SetNodeSpecs(std::vector<std::shared_ptr<c::NodeSpec>>{node});
  body->SetQuotaConfig(std::make_shared<c::QuotaConfig>());
  // A false flag is still a given value and must be printed. ZMX is set last here yet expected
  // first, which shows that output follows the declaration and not the order of the setter calls.
  body->QuotaConfig->SetClusterId("c1").SetEnableGPUShare(false).SetZMX(std::make_shared<c::ZMX>());
  body->QuotaConfig->ZMX->SetZMXQuotaId("z1");
  body->QuotaConfig->SetSelfQuotaPreemptionConfig(std::make_shared<c::SelfQuotaPreemptionConfig>());
  // The outer braces build the argument and the inner ones are its three elements. The absent
  // middle element prints as null, so the positions of 1 and 3 are kept.
  body->QuotaConfig->SelfQuotaPreemptionConfig->SetPreemptedPriorities({{1, std::nullopt, 3}});
  body->SetQuotaCluster(std::make_shared<c::QuotaCluster>());
  // std::map sorts its keys, so Api comes out before Ssh although it is given second. Here too an
  // absent value is printed as null while its key stays.
  body->QuotaCluster->SetEndpoints(
      std::map<std::string, std::optional<std::string>>{{"Ssh", "h:22"}, {"Api", std::nullopt}});

  // The envelope prints its wire keys, "headers", "statusCode" and "body", not the member names.
  // Headers is set after the other two but still comes first.
  c::GetQuotaResponse r;
  r.SetStatusCode(200).SetBody(body);
  r.SetHeaders(std::map<std::string, std::optional<std::string>>{{"x-request-id", "r1"}});
  // Declared order, not alphabetical: ZMX leads the configuration and
  // RequestId stands between ReasonMessage and the rest.
  EXPECT_EQ(r.String(),
            "{\n"
            "   \"headers\": {\n"
            "      \"x-request-id\": \"r1\"\n"
            "   },\n"
            "   \"statusCode\": 200,\n"
            "   \"body\": {\n"
            "      \"Labels\": [\n"
            "         {\n"
            "            \"Key\": \"gpu\",\n"
            "            \"Value\": \"a10\"\n"
            "         },\n"
            "         null\n"
            "      ],\n"
            "      \"Min\": {\n"
            "         \"NodeSpecs\": [\n"
            "            {\n"
            "               \"BindingPolicy\": {},\n"
            "               \"Count\": 2\n"
            "            }\n"
            "         ]\n"
            "      },\n"
            "      \"QuotaCluster\": {\n"
            "         \"Endpoints\": {\n"
            "            \"Api\": null,\n"
            "            \"Ssh\": \"h:22\"\n"
            "         }\n"
            "      },\n"
            "      \"QuotaConfig\": {\n"
            "         \"ZMX\": {\n"
            "            \"ZMXQuotaId\": \"z1\"\n"
            "         },\n"
            "         \"ClusterId\": \"c1\",\n"
            "         \"EnableGPUShare\": false,\n"
            "         \"SelfQuotaPreemptionConfig\": {\n"
            "            \"PreemptedPriorities\": [\n"
            "               1,\n"
            "               null,\n"
            "               3\n"
            "            ]\n"
            "         }\n"
            "      },\n"
            "      \"QuotaId\": \"quota-1\",\n"
            "      \"ReasonMessage\": \"\",\n"
            "      \"RequestId\": \"r\\u003c\\u0026\\u003e\"\n"
            "   }\n"
            "}");
  // Both text forms must be identical, so a change to one has to be carried to the other.
  EXPECT_EQ(r.GoString(), r.String());
}

TEST(VokStudioRecords, GoldenStringOfRequests) {
  c::ListQuotaWorkloadsRequest w;
  // An empty text, false and zero are all values that were set, so the three of them appear in the
  // output. Only members never touched are omitted.
  w.SetWorkspaceIds("").SetShowOwn(false).SetPageNumber(0).SetOrder("asc");
  w.SetGmtEnqueuedTimeRange(std::make_shared<c::TimeRangeFilter>());
  // EndTime stays unset, so the nested range prints with one member and no null in place of the
  // other.
  w.GmtEnqueuedTimeRange->SetStartTime("2026-01-01T00:00:00Z");
  EXPECT_EQ(w.String(),
            "{\n"
            "   \"GmtEnqueuedTimeRange\": {\n"
            "      \"StartTime\": \"2026-01-01T00:00:00Z\"\n"
            "   },\n"
            "   \"Order\": \"asc\",\n"
            "   \"PageNumber\": 0,\n"
            "   \"ShowOwn\": false,\n"
            "   \"WorkspaceIds\": \"\"\n"
            "}");

  c::GetResourceGroupShrinkRequest s;
  // TagShrink is a text that happens to contain JSON. It is printed as a quoted string with its
  // inner quotes escaped, under the key Tag, and is not expanded into a nested list.
  s.SetTagShrink(R"([{"Key":"k"}])").SetIsZorvelDataEnabled(true);
  EXPECT_EQ(s.String(),
            "{\n"
            "   \"IsZorvelDataEnabled\": true,\n"
            "   \"Tag\": \"[{\\\"Key\\\":\\\"k\\\"}]\"\n"
            "}");
}

TEST(VokStudioRecords, AnswersFillByExactKeys) {
  // Per-node metadata has no field: dropped without error, as is a key in
  // another letter case.
  c::GetQuotaResponse q;
  // The node number arrives as the text "3" in a field declared int64 and must be converted
  // without an error. The lower-case quotaName must not reach QuotaName.
  ASSERT_EQ("", Read(R"({"headers": {"x-request-id": "r1"}, "statusCode": 200,
      "body": {"QuotaId": "q1", "NodeMetas": [{"NodeName": "n1"}], "quotaName": "x",
               "QuotaDetails": {"NodeStatistics": {"AllocatedNodeNum": "3"}},
               "SubQuotas": []}})",
                     &q, c::GetQuotaResponse::kDescriptor));
  // Fatal, because the lines below dereference Body.
  ASSERT_NE(q.Body, nullptr);
  // The whole body is compared, so any ignored key that slipped through would appear here. The
  // number comes back unquoted, and SubQuotas is missing because writing leaves out empty lists;
  // that is why the next lines look at the member itself.
  EXPECT_EQ(json::Write(record::ToJson(*q.Body)),
            R"({"QuotaDetails":{"NodeStatistics":{"AllocatedNodeNum":3}},"QuotaId":"q1"})");
  ASSERT_TRUE(q.Body->SubQuotas.has_value());  // an empty list is still given
  EXPECT_TRUE(q.Body->SubQuotas->empty());

  // Either user-usage list may carry the rows; both are kept as they came.
  struct Case {
    // usage and usages are the expected row counts of the two similarly named lists, where 0
    // stands for a list that the answer doesn't contain.
    const char* answer;
    size_t usage, usages;
  };
  for (const Case& k :
       {Case{R"({"QuotaUserUsage": [{"UserId": "u1"}, {"UserId": "u2"}]})", 2, 0},
        Case{R"({"QuotaUserUsage": [{"UserId": "u1"}], "QuotaUserUsages": [{"UserId": "u2"}]})", 1, 1}}) {
    SCOPED_TRACE(k.answer);
    // A fresh body for each case, so rows read in the first can't be counted in the second.
    c::ListQuotaActiveUserUsagesResponseBody b;
    ASSERT_EQ("", Read(k.answer, &b, c::ListQuotaActiveUserUsagesResponseBody::kDescriptor));
    EXPECT_EQ(b.QuotaUserUsage ? b.QuotaUserUsage->size() : 0, k.usage);
    EXPECT_EQ(b.QuotaUserUsages ? b.QuotaUserUsages->size() : 0, k.usages);
    // The size check above treats an absent list and an empty one alike. This one separates them:
    // in the first case the key is missing, so the member must be unset and not an empty list.
    EXPECT_EQ(b.QuotaUserUsages.has_value(), k.usages > 0);
  }

  // The widths of the totals differ between the list bodies.
  c::ListQuotasResponseBody narrow;
  // 3000000000 is above 2147483647, the largest int32. Reading must fail and leave the field
  // unset, not store a wrapped negative number.
  EXPECT_NE("", Read(R"({"TotalCount": 3000000000})", &narrow, c::ListQuotasResponseBody::kDescriptor));
  EXPECT_FALSE(narrow.TotalCount.has_value());
  c::ListResourceGroupsResponseBody wide;
  // The same number fits here because this body declares TotalCount as int64.
  ASSERT_EQ("", Read(R"({"TotalCount": 3000000000})", &wide, c::ListResourceGroupsResponseBody::kDescriptor));
  EXPECT_EQ(wide.TotalCount, 3000000000);
}

}  // namespace
