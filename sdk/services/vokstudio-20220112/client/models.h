// The records of the resource service (quotas, their queues and user usage,
// resource groups): requests, answers and every record nested in them, one
// table. Each record's fields stand in the service's own order, never sorted.
// Wire keys are the field names except the response envelopes and the tag
// list of the resource-group request, which travels as one JSON text.
#pragma once

#include "platform/record/record.h"

// clang-format off
#define STUDIO_RECORDS(R)                                                         \
  /* operation requests, bodies and responses */                                  \
  R(GetQuotaRequest, STUDIO_GetQuotaRequest)                                      \
  R(GetQuotaResponseBody, STUDIO_GetQuotaResponseBody)                            \
  R(GetQuotaResponse, STUDIO_GetQuotaResponse)                                    \
  R(GetResourceGroupRequest, STUDIO_GetResourceGroupRequest)                      \
  R(GetResourceGroupRequestTag, STUDIO_GetResourceGroupRequestTag)                \
  R(GetResourceGroupShrinkRequest, STUDIO_GetResourceGroupShrinkRequest)          \
  R(GetResourceGroupResponseBody, STUDIO_GetResourceGroupResponseBody)            \
  R(GetResourceGroupResponseBodyTags, STUDIO_GetResourceGroupResponseBodyTags)    \
  R(GetResourceGroupResponse, STUDIO_GetResourceGroupResponse)                    \
  R(ListQuotaActiveUserUsagesRequest, STUDIO_ListQuotaActiveUserUsagesRequest)    \
  R(ListQuotaActiveUserUsagesResponseBody, STUDIO_ListQuotaActiveUserUsagesResponseBody) \
  R(ListQuotaActiveUserUsagesResponse, STUDIO_ListQuotaActiveUserUsagesResponse)  \
  R(ListQuotaWorkloadsRequest, STUDIO_ListQuotaWorkloadsRequest)                  \
  R(ListQuotaWorkloadsResponseBody, STUDIO_ListQuotaWorkloadsResponseBody)        \
  R(ListQuotaWorkloadsResponse, STUDIO_ListQuotaWorkloadsResponse)                \
  R(ListQuotasRequest, STUDIO_ListQuotasRequest)                                  \
  R(ListQuotasResponseBody, STUDIO_ListQuotasResponseBody)                        \
  R(ListQuotasResponse, STUDIO_ListQuotasResponse)                                \
  R(ListResourceGroupsRequest, STUDIO_ListResourceGroupsRequest)                  \
  R(ListResourceGroupsResponseBody, STUDIO_ListResourceGroupsResponseBody)        \
  R(ListResourceGroupsResponse, STUDIO_ListResourceGroupsResponse)                \
  /* a quota and its parts */                                                     \
  R(Quota, STUDIO_Quota)                                                          \
  R(QuotaDetails, STUDIO_QuotaDetails)                                            \
  R(ResourceAmount, STUDIO_ResourceAmount)                                        \
  R(QuotaNodeStatistics, STUDIO_QuotaNodeStatistics)                              \
  R(AllocatedHyperNodeDetail, STUDIO_AllocatedHyperNodeDetail)                    \
  R(ResourceSpec, STUDIO_ResourceSpec)                                            \
  R(NodeSpec, STUDIO_NodeSpec)                                                    \
  R(BindingPolicy, STUDIO_BindingPolicy)                                          \
  R(QuotaIdName, STUDIO_QuotaIdName)                                              \
  R(WorkspaceIdName, STUDIO_WorkspaceIdName)                                      \
  R(Label, STUDIO_Label)                                                          \
  /* quota configuration and cluster */                                           \
  R(QuotaConfig, STUDIO_QuotaConfig)                                              \
  R(ZMX, STUDIO_ZMX)                                                              \
  R(EniCacheConfig, STUDIO_EniCacheConfig)                                        \
  R(OversoldUsageConfig, STUDIO_OversoldUsageConfig)                              \
  R(SandboxCacheConfig, STUDIO_SandboxCacheConfig)                                \
  R(SelfQuotaPreemptionConfig, STUDIO_SelfQuotaPreemptionConfig)                  \
  R(SubQuotaPreemptionConfig, STUDIO_SubQuotaPreemptionConfig)                    \
  R(WorkspaceSpecs, STUDIO_WorkspaceSpecs)                                        \
  R(WorkspaceSpec, STUDIO_WorkspaceSpec)                                          \
  R(UserVpc, STUDIO_UserVpc)                                                      \
  R(ForwardInfo, STUDIO_ForwardInfo)                                              \
  R(QuotaCluster, STUDIO_QuotaCluster)                                            \
  R(DataSource, STUDIO_DataSource)                                                \
  /* workloads in a quota's queue, user usage, resource groups */                 \
  R(QueueInfo, STUDIO_QueueInfo)                                                  \
  R(TimeRangeFilter, STUDIO_TimeRangeFilter)                                      \
  R(QuotaUser, STUDIO_QuotaUser)                                                  \
  R(QuotaUserResources, STUDIO_QuotaUserResources)                                \
  R(ResourceGroup, STUDIO_ResourceGroup)

// ---------------------------------------------------------------------------
// GetQuota

#define STUDIO_GetQuotaRequest(F) \
  F(Verbose, Bool)                \
  F(WithNodeMeta, Bool)

// A quota as one answer: the listed quota's fields but GPUType, plus RequestId.
#define STUDIO_GetQuotaResponseBody(F)     \
  F(AllocateStrategy, Text)                \
  F(CreatorId, Text)                       \
  F(Description, Text)                     \
  F(GmtCreatedTime, Text)                  \
  F(GmtModifiedTime, Text)                 \
  F(HyperZones, List<std::string>)         \
  F(Labels, RecList<Label>)                \
  F(LatestOperationId, Text)               \
  F(Min, Rec<ResourceSpec>)                \
  F(ParentQuotaId, Text)                   \
  F(QueueStrategy, Text)                   \
  F(QuotaCluster, Rec<QuotaCluster>)       \
  F(QuotaConfig, Rec<QuotaConfig>)         \
  F(QuotaDetails, Rec<QuotaDetails>)       \
  F(QuotaId, Text)                         \
  F(QuotaName, Text)                       \
  F(ReasonCode, Text)                      \
  F(ReasonMessage, Text)                   \
  F(RequestId, Text)                       \
  F(ResourceGroupIds, List<std::string>)   \
  F(ResourceType, Text)                    \
  F(Status, Text)                          \
  F(SubQuotas, RecList<QuotaIdName>)       \
  F(Version, Text)                         \
  F(Workspaces, RecList<WorkspaceIdName>)

// The envelope around the body. The keys are given because the wire names begin in lower case:
// without Key("statusCode") the field would be looked up as "StatusCode". All six response
// envelopes have this shape and differ in the Body type alone.
#define STUDIO_GetQuotaResponse(F)           \
  F(Headers, TextMap, Key("headers"))        \
  F(StatusCode, Int32, Key("statusCode"))    \
  F(Body, Rec<GetQuotaResponseBody>, Key("body"))

// ---------------------------------------------------------------------------
// GetResourceGroup

#define STUDIO_GetResourceGroupRequest(F) \
  F(IsZorvelDataEnabled, Bool)            \
  F(Tag, RecList<GetResourceGroupRequestTag>)

// Key is a field here, not the Key("...") option. The pairs do not become query keys of their own;
// they travel inside the JSON text of TagShrink.
#define STUDIO_GetResourceGroupRequestTag(F) \
  F(Key, Text)                               \
  F(Value, Text)

// What travels in place of the request: the tag list as one JSON text.
#define STUDIO_GetResourceGroupShrinkRequest(F) \
  F(IsZorvelDataEnabled, Bool)                  \
  F(TagShrink, Text, Key("Tag"))

// ClusterID, CreatorID and WorkspaceID end in a capital ID, unlike CreatorId in the quota records,
// and that spelling is the wire key. The group's own id is not among the fields: a caller keeps
// the one it passed for the path. Compared with a listed ResourceGroup this adds the cluster,
// provider, description, RDMA flag and tags, but has no NodeCount.
#define STUDIO_GetResourceGroupResponseBody(F)       \
  F(ClusterID, Text)                                 \
  F(ComputingResourceProvider, Text)                 \
  F(CreatorID, Text)                                 \
  F(Description, Text)                               \
  F(GmtCreatedTime, Text)                            \
  F(GmtModifiedTime, Text)                           \
  F(Name, Text)                                      \
  F(RequestId, Text)                                 \
  F(ResourceType, Text)                              \
  F(Status, Text)                                    \
  F(SupportRDMA, Bool)                               \
  F(Tags, RecList<GetResourceGroupResponseBodyTags>) \
  F(UserVpc, Rec<UserVpc>)                           \
  F(Version, Text)                                   \
  F(WorkspaceID, Text)

// The answer names the pair TagKey and TagValue where the request tag has Key and Value, so the
// two cannot share a record, and sending a received tag back means copying it field by field.
#define STUDIO_GetResourceGroupResponseBodyTags(F) \
  F(TagKey, Text)                                  \
  F(TagValue, Text)

// The tags in this Body are a real list of records; the single JSON text is used on the request
// side alone.
#define STUDIO_GetResourceGroupResponse(F)   \
  F(Headers, TextMap, Key("headers"))        \
  F(StatusCode, Int32, Key("statusCode"))    \
  F(Body, Rec<GetResourceGroupResponseBody>, Key("body"))

// ---------------------------------------------------------------------------
// ListQuotaActiveUserUsages

#define STUDIO_ListQuotaActiveUserUsagesRequest(F) \
  F(Order, Text)                                   \
  F(PageNumber, Int32)                             \
  F(PageSize, Int32)                               \
  F(SelfOnly, Bool)                                \
  F(SortBy, Text)                                  \
  F(UserId, Text)                                  \
  F(Username, Text)                                \
  F(WorkloadCount, Int32)                          \
  F(WorkspaceId, Text)

// Either list may carry the rows; both are kept as they came.
#define STUDIO_ListQuotaActiveUserUsagesResponseBody(F) \
  F(QuotaUserUsage, RecList<QuotaUser>)                 \
  F(QuotaUserUsages, RecList<QuotaUser>)                \
  F(RequestId, Text)                                    \
  F(TotalCount, Int32)

// Body holds two row lists of the same element type, so a reader has to look at QuotaUserUsage as
// well as QuotaUserUsages before taking the answer as empty.
#define STUDIO_ListQuotaActiveUserUsagesResponse(F) \
  F(Headers, TextMap, Key("headers"))               \
  F(StatusCode, Int32, Key("statusCode"))           \
  F(Body, Rec<ListQuotaActiveUserUsagesResponseBody>, Key("body"))

// ---------------------------------------------------------------------------
// ListQuotaWorkloads

// The time ranges travel as one query key per set member (Key.StartTime).
#define STUDIO_ListQuotaWorkloadsRequest(F)           \
  F(BeforeWorkloadId, Text)                           \
  F(GmtDequeuedTimeRange, Rec<TimeRangeFilter>)       \
  F(GmtEnqueuedTimeRange, Rec<TimeRangeFilter>)       \
  F(GmtPositionModifiedTimeRange, Rec<TimeRangeFilter>) \
  F(InstanceId, Text)                                 \
  F(NodeName, Text)                                   \
  F(Order, Text)                                      \
  F(PageNumber, Int32)                                \
  F(PageSize, Int32)                                  \
  F(Position, Int32)                                  \
  F(Priority, Int32)                                  \
  F(ShowOwn, Bool)                                    \
  F(SortBy, Text)                                     \
  F(Status, Text)                                     \
  F(SubQuotaIds, Text)                                \
  F(UseOversoldResource, Bool)                        \
  F(UserIds, Text)                                    \
  F(WithHistoricalData, Bool)                         \
  F(WorkloadCreatedTimeRange, Rec<TimeRangeFilter>)   \
  F(WorkloadIds, Text)                                \
  F(WorkloadNames, Text)                              \
  F(WorkloadStatuses, Text)                           \
  F(WorkloadType, Text)                               \
  F(WorkspaceIds, Text)

// TotalCount is 64-bit here, while the request's PageNumber and PageSize are Int32. Arithmetic
// that mixes them should be done in 64 bits, or a large total is cut short.
#define STUDIO_ListQuotaWorkloadsResponseBody(F) \
  F(RequestId, Text)                             \
  F(TotalCount, Int64)                           \
  F(Workloads, RecList<QueueInfo>)

// The StatusCode here is the envelope's own Int32; a workload's state is the Text WorkloadStatus
// within a QueueInfo.
#define STUDIO_ListQuotaWorkloadsResponse(F) \
  F(Headers, TextMap, Key("headers"))        \
  F(StatusCode, Int32, Key("statusCode"))    \
  F(Body, Rec<ListQuotaWorkloadsResponseBody>, Key("body"))

// ---------------------------------------------------------------------------
// ListQuotas

// Multi-valued filters are comma-separated texts; HasResource is a text here.
#define STUDIO_ListQuotasRequest(F) \
  F(ClusterType, Text)              \
  F(GPUType, Text)                  \
  F(HasResource, Text)              \
  F(Labels, Text)                   \
  F(LayoutMode, Text)               \
  F(Order, Text)                    \
  F(PageNumber, Int32)              \
  F(PageSize, Int32)                \
  F(ParentQuotaId, Text)            \
  F(QuotaIds, Text)                 \
  F(QuotaName, Text)                \
  F(ResourceType, Text)             \
  F(SortBy, Text)                   \
  F(Statuses, Text)                 \
  F(Verbose, Bool)                  \
  F(Versions, Text)                 \
  F(WorkspaceIds, Text)             \
  F(WorkspaceName, Text)

// The rows are full Quota records, not id and name pairs. TotalCount is Int32 here but Int64 in
// the workload and resource-group lists, so a shared paging helper should take the wider type.
#define STUDIO_ListQuotasResponseBody(F) \
  F(Quotas, RecList<Quota>)              \
  F(RequestId, Text)                     \
  F(TotalCount, Int32)

// RequestId is in the Body, not in the envelope, so it can be read only when a body is there.
#define STUDIO_ListQuotasResponse(F)      \
  F(Headers, TextMap, Key("headers"))     \
  F(StatusCode, Int32, Key("statusCode")) \
  F(Body, Rec<ListQuotasResponseBody>, Key("body"))

// ---------------------------------------------------------------------------
// ListResourceGroups

// Paging is 64-bit here, and HasResource a boolean.
#define STUDIO_ListResourceGroupsRequest(F) \
  F(ComputingResourceProvider, Text)        \
  F(HasResource, Bool)                      \
  F(Name, Text)                             \
  F(Order, Text)                            \
  F(PageNumber, Int64)                      \
  F(PageSize, Int64)                        \
  F(ResourceGroupIDs, Text)                 \
  F(ResourceType, Text)                     \
  F(ShowAll, Bool)                          \
  F(SortBy, Text)                           \
  F(Status, Text)                           \
  F(Versions, Text)

// TotalCount is Int64, in line with this request's 64-bit paging. The rows are ResourceGroup
// records, which lack several fields of the single-group answer, the tags among them.
#define STUDIO_ListResourceGroupsResponseBody(F) \
  F(RequestId, Text)                             \
  F(ResourceGroups, RecList<ResourceGroup>)      \
  F(TotalCount, Int64)

// Headers is a TextMap, so a header is found by its name and not by its place in the answer.
#define STUDIO_ListResourceGroupsResponse(F) \
  F(Headers, TextMap, Key("headers"))        \
  F(StatusCode, Int32, Key("statusCode"))    \
  F(Body, Rec<ListResourceGroupsResponseBody>, Key("body"))

// ---------------------------------------------------------------------------
// A quota and its parts

#define STUDIO_Quota(F)                  \
  F(AllocateStrategy, Text)              \
  F(CreatorId, Text)                     \
  F(Description, Text)                   \
  F(GPUType, Text)                       \
  F(GmtCreatedTime, Text)                \
  F(GmtModifiedTime, Text)               \
  F(HyperZones, List<std::string>)       \
  F(Labels, RecList<Label>)              \
  F(LatestOperationId, Text)             \
  F(Min, Rec<ResourceSpec>)              \
  F(ParentQuotaId, Text)                 \
  F(QueueStrategy, Text)                 \
  F(QuotaCluster, Rec<QuotaCluster>)     \
  F(QuotaConfig, Rec<QuotaConfig>)       \
  F(QuotaDetails, Rec<QuotaDetails>)     \
  F(QuotaId, Text)                       \
  F(QuotaName, Text)                     \
  F(ReasonCode, Text)                    \
  F(ReasonMessage, Text)                 \
  F(ResourceGroupIds, List<std::string>) \
  F(ResourceType, Text)                  \
  F(Status, Text)                        \
  F(SubQuotas, RecList<QuotaIdName>)     \
  F(Version, Text)                       \
  F(Workspaces, RecList<WorkspaceIdName>)

// Eleven of the twelve fields are ResourceAmount records, so one formatter serves them all;
// NodeStatistics is the exception and holds node counts. The amounts are texts and must be parsed
// before they are compared: as strings, "16Gi" sorts before "8Gi" because '1' comes before '8'.
#define STUDIO_QuotaDetails(F)                     \
  F(ActualMinQuota, Rec<ResourceAmount>)           \
  F(AllocatableQuota, Rec<ResourceAmount>)         \
  F(AllocatedQuota, Rec<ResourceAmount>)           \
  F(AncestorsAllocatedQuota, Rec<ResourceAmount>)  \
  F(DescendantsAllocatedQuota, Rec<ResourceAmount>) \
  F(DesiredMinQuota, Rec<ResourceAmount>)          \
  F(NodeStatistics, Rec<QuotaNodeStatistics>)      \
  F(RequestedQuota, Rec<ResourceAmount>)           \
  F(SelfAllocatedQuota, Rec<ResourceAmount>)       \
  F(SelfSubmittedQuota, Rec<ResourceAmount>)       \
  F(SystemReservedQuota, Rec<ResourceAmount>)      \
  F(UsedQuota, Rec<ResourceAmount>)

// Amounts stay texts as the service writes them ("500m", "16Gi").
#define STUDIO_ResourceAmount(F) \
  F(CPU, Text)                   \
  F(GPU, Text)                   \
  F(GPUType, Text)               \
  F(Memory, Text)

// Nodes and hyper nodes are counted in separate fields, so the two kinds must not be added
// together. The counts are Int64 and need no parsing, unlike the texts of ResourceAmount.
#define STUDIO_QuotaNodeStatistics(F)                          \
  F(ActualMinHyperNodeNum, Int64)                              \
  F(ActualMinNodeNum, Int64)                                   \
  F(AllocatedHyperNodeDetails, RecList<AllocatedHyperNodeDetail>) \
  F(AllocatedHyperNodeNum, Int64)                              \
  F(AllocatedNodeNum, Int64)                                   \
  F(EmptyNodeNum, Int64)

// AllocatedNodeNum and EmptyNodeNum have the same names as in QuotaNodeStatistics, but here they
// stand for the one hyper node that HyperNodeName gives. Summing over the details and reading the
// outer fields are two different sources.
#define STUDIO_AllocatedHyperNodeDetail(F) \
  F(AllocatedNodeNum, Int64)               \
  F(EmptyNodeNum, Int64)                   \
  F(HyperNodeName, Text)                   \
  F(TotalNodeNum, Int64)

// A record with one list, kept as a level of its own because the wire has it: a quota's minimum
// reads {"Min": {"NodeSpecs": [...]}}. Turning Min straight into a list would no longer match that
// object.
#define STUDIO_ResourceSpec(F) F(NodeSpecs, RecList<NodeSpec>)

// Count belongs to the spec itself; the policy nested beside it has its own NodeSpecCount, and
// nothing here keeps the two equal.
#define STUDIO_NodeSpec(F)              \
  F(BindingPolicy, Rec<BindingPolicy>)  \
  F(Count, Int64)                       \
  F(HyperType, Text)                    \
  F(Type, Text)

// Both node lists hold plain texts and can be present together. The record sets no precedence
// between them, so a reader has to show both.
#define STUDIO_BindingPolicy(F)         \
  F(ExcludeNodes, List<std::string>)    \
  F(IncludeNodes, List<std::string>)    \
  F(NodeSpecCount, Int64)

// SubQuotas carries these pairs and not whole quotas, so an answer does not nest to any depth.
// Walking down the tree takes a further GetQuota call for each QuotaId; ParentQuotaId leads the
// other way.
#define STUDIO_QuotaIdName(F) \
  F(QuotaId, Text)            \
  F(QuotaName, Text)

// The element of a quota's Workspaces list, with just enough to show a name and to pass the id on,
// for example into the WorkspaceIds text of ListQuotas.
#define STUDIO_WorkspaceIdName(F) \
  F(WorkspaceId, Text)            \
  F(WorkspaceName, Text)

// Quotas come back with labels as a list of these records, while the Labels filter of
// ListQuotasRequest is one Text, so a received label cannot be passed back as it is.
#define STUDIO_Label(F) \
  F(Key, Text)          \
  F(Value, Text)

// ---------------------------------------------------------------------------
// Quota configuration and cluster

#define STUDIO_QuotaConfig(F)                                 \
  F(ZMX, Rec<ZMX>)                                            \
  F(ClusterId, Text)                                          \
  F(ControlPlaneClusterId, Text)                              \
  F(DefaultGPUDriver, Text)                                   \
  F(EnableGPUShare, Bool)                                     \
  F(EnablePreemptSubquotaWorkloads, Bool)                     \
  F(EnableSelfQuotaPreemption, Bool)                          \
  F(EnableSubQuotaPreemption, Bool)                           \
  F(EniCacheConfig, Rec<EniCacheConfig>)                      \
  F(OversoldUsageConfig, Rec<OversoldUsageConfig>)            \
  F(ResourceSpecs, RecList<WorkspaceSpecs>)                   \
  F(SandboxCacheConfig, Rec<SandboxCacheConfig>)              \
  F(SelfQuotaPreemptionConfig, Rec<SelfQuotaPreemptionConfig>) \
  F(SubQuotaPreemptionConfig, Rec<SubQuotaPreemptionConfig>)  \
  F(SupportGPUDrivers, List<std::string>)                     \
  F(SupportRDMA, Bool)                                        \
  F(UseCase, Text)                                            \
  F(UserVpc, Rec<UserVpc>)

// The record and the field of QuotaConfig that holds it have the same name. The field's name is
// the wire key and must stay; the record's name does not travel.
#define STUDIO_ZMX(F)  \
  F(ZMXQuotaId, Text)  \
  F(AssociatedProducts, List<std::string>)

// The size has its own field beside the switch, so a CachePoolSize can be present while Enabled is
// false; read Enabled first.
#define STUDIO_EniCacheConfig(F) \
  F(CachePoolSize, Int32)        \
  F(Enabled, Bool)

// The switch is the reverse of the Enabled in the cache records around it: here false means in
// use. Code that handles these settings alike has to negate this one.
#define STUDIO_OversoldUsageConfig(F) \
  F(Disabled, Bool)                   \
  F(DisabledBy, Text)

// A record for a single flag, since the wire nests it: {"SandboxCacheConfig": {"Enabled": true}}.
// A plain Bool in QuotaConfig would not match that object.
#define STUDIO_SandboxCacheConfig(F) F(Enabled, Bool)

// The priorities are lists of single values, not limits: {1, 3} names 1 and 3 and says nothing of
// 2. They use List<int32_t> because the elements are plain numbers without a field table.
#define STUDIO_SelfQuotaPreemptionConfig(F) \
  F(PreemptedPriorities, List<int32_t>)     \
  F(PreemptedProducts, List<std::string>)   \
  F(PreemptorPriorities, List<int32_t>)

// Here one number bounds the preempted priorities where the self-quota record lists them, and
// there is no field for the preemptor's. The bound is Int64 and the listed values are int32_t, so
// compare them in 64 bits.
#define STUDIO_SubQuotaPreemptionConfig(F) \
  F(PreemptedPriorityUpperBound, Int64)    \
  F(PreemptedProducts, List<std::string>)

// Despite its name, QuotaConfig's ResourceSpecs is a list of this record and not of ResourceSpec.
// Each entry groups the specs of one product and workspace, so finding a spec takes two loops:
// over the entries, then over Specs.
#define STUDIO_WorkspaceSpecs(F)    \
  F(Product, Text)                  \
  F(Specs, RecList<WorkspaceSpec>)  \
  F(WorkspaceId, Text)

// IsOverSoldValid has a capital S, unlike UseOversoldResource elsewhere; the spelling is the wire
// key. The two validity flags are separate, so a spec can be valid in one way and not in the
// other, with a single Reason for both. The amounts in Spec are texts.
#define STUDIO_WorkspaceSpec(F)   \
  F(Code, Text)                   \
  F(CodeType, Text)               \
  F(IsGuaranteedValid, Bool)      \
  F(IsOverSoldValid, Bool)        \
  F(Reason, Text)                 \
  F(Spec, Rec<ResourceAmount>)    \
  F(SpecName, Text)

// Shared by QuotaConfig, the single resource group and the listed one, so a change here shows in
// all three. ExtendedCIDRs is spelled with capitals, unlike ExtendedCidrs in the job service's
// records.
#define STUDIO_UserVpc(F)                   \
  F(DefaultForwardInfo, Rec<ForwardInfo>)   \
  F(DefaultRoute, Text)                     \
  F(ExtendedCIDRs, List<std::string>)       \
  F(RoleArn, Text)                          \
  F(SecurityGroupId, Text)                  \
  F(SwitchId, Text)                         \
  F(VpcId, Text)

// Both ids are texts naming things kept elsewhere; the record does not nest their details.
#define STUDIO_ForwardInfo(F) \
  F(EipAllocationId, Text)    \
  F(NatGatewayId, Text)

// Endpoints is a TextMap, so its keys are whatever names the service sends and a new one needs no
// change here. Status is the cluster's own, apart from the Status of the quota that holds it.
#define STUDIO_QuotaCluster(F)        \
  F(ClusterType, Text)                \
  F(DataSources, RecList<DataSource>) \
  F(Endpoints, TextMap)               \
  F(Image, Text)                      \
  F(Status, Text)

// The same three fields as the job detail's data source, but a type of this service's namespace;
// the two are not interchangeable.
#define STUDIO_DataSource(F) \
  F(DataSourceId, Text)      \
  F(MountPath, Text)         \
  F(Uri, Text)

// ---------------------------------------------------------------------------
// Workloads in a quota's queue, user usage, resource groups

#define STUDIO_QueueInfo(F)         \
  F(Code, Text)                     \
  F(CodeType, Text)                 \
  F(GmtCreatedTime, Text)           \
  F(GmtDequeuedTime, Text)          \
  F(GmtEnqueuedTime, Text)          \
  F(GmtPositionModifiedTime, Text)  \
  F(Name, Text)                     \
  F(Position, Int64)                \
  F(Priority, Int64)                \
  F(QueueStrategy, Text)            \
  F(QuotaId, Text)                  \
  F(Reason, Text)                   \
  F(Resource, Rec<ResourceAmount>)  \
  F(Status, Text)                   \
  F(UseOversoldResource, Bool)      \
  F(UserId, Text)                   \
  F(UserName, Text)                 \
  F(WorkloadId, Text)               \
  F(WorkloadName, Text)             \
  F(WorkloadStatus, Text)           \
  F(WorkloadType, Text)             \
  F(WorkspaceId, Text)              \
  F(WorkspaceName, Text)

// Used by four ranges of the workload request. Each member becomes its own query key: a start set
// on GmtEnqueuedTimeRange travels as GmtEnqueuedTimeRange.StartTime. EndTime is listed before
// StartTime, so fill the members by name and not by position.
#define STUDIO_TimeRangeFilter(F) \
  F(EndTime, Text)                \
  F(StartTime, Text)

// The element of both lists in the usage answer. Username has a small n here, while QueueInfo
// spells it UserName; each spelling is a wire key of its own.
#define STUDIO_QuotaUser(F)                \
  F(Resources, Rec<QuotaUserResources>)    \
  F(UserId, Text)                          \
  F(Username, Text)                        \
  F(WorkloadCount, Int32)

// Submitted and Used have the same record type, so the compiler does not notice if they are
// swapped. Their amounts are texts and need parsing before one is set against the other.
#define STUDIO_QuotaUserResources(F)  \
  F(Submitted, Rec<ResourceAmount>)   \
  F(Used, Rec<ResourceAmount>)

// A row of the group list. ResourceGroupID is the value to pass to GetResourceGroup for the fields
// a row lacks, such as Tags or Description. UserVpc is the full nested record in both answers.
#define STUDIO_ResourceGroup(F) \
  F(CreatorID, Text)            \
  F(GmtCreatedTime, Text)       \
  F(GmtModifiedTime, Text)      \
  F(Name, Text)                 \
  F(NodeCount, Int32)           \
  F(ResourceGroupID, Text)      \
  F(ResourceType, Text)         \
  F(Status, Text)               \
  F(UserVpc, Rec<UserVpc>)      \
  F(Version, Text)              \
  F(WorkspaceID, Text)
// clang-format on

namespace vokstudio_20220112::client {
// Forward declarations for the whole table must come first, because its order is not that of use:
// GetQuotaResponseBody names Label and QuotaConfig, whose entries stand much further down.
// Declaring the records in a single pass would meet those names before they exist.
STUDIO_RECORDS(VOK_RECORD_FORWARD)
STUDIO_RECORDS(VOK_RECORD_DECLARE)
}  // namespace vokstudio_20220112::client
