// Field lists of the instance listing: the request, its shrink twin (the
// label map and tag list carried as JSON texts), the answer and its rows.
// Included by models.h only.
#pragma once

// The fields both request forms share, split around the two that differ.
// clang-format off
#define NBK_LIST_REQUEST_HEAD_(F) \
  F(AcceleratorType, Text)        \
  F(Accessibility, Text)          \
  F(CreateTimeAfter, Text)        \
  F(CreateTimeBefore, Text)       \
  F(CreateUserId, Text)           \
  F(GpuType, Text)                \
  F(ImageName, Text)              \
  F(InstanceId, Text)             \
  F(InstanceName, Text)
// Covers the names that sort between Labels and Tag, which is why the list is cut at this point.
// Only PageNumber and PageSize are numeric; the Min and Max bounds are Text, so a caller has to
// format them as strings. A filter added here reaches both request forms without further edits.
#define NBK_LIST_REQUEST_MIDDLE_(F) \
  F(MaxCpu, Text)                   \
  F(MaxGpu, Text)                   \
  F(MaxGpuMemory, Text)             \
  F(MaxMemory, Text)                \
  F(MinCpu, Text)                   \
  F(MinGpu, Text)                   \
  F(MinGpuMemory, Text)             \
  F(MinMemory, Text)                \
  F(Order, Text)                    \
  F(OversoldInfo, Text)             \
  F(OversoldType, Text)             \
  F(PageNumber, Int64)              \
  F(PageSize, Int64)                \
  F(PaymentType, Text)              \
  F(ResourceId, Text)               \
  F(SortBy, Text)                   \
  F(Status, Text)

// Puts the structured Labels and Tag fields into the gaps between the shared parts: InstanceName,
// then Labels, then MaxCpu through Status, then Tag and WorkspaceId. That makes 9 + 1 + 17 + 1 + 1
// = 29 fields, and the shrink form below must come to the same number. A new structured field
// needs a Text twin there.
#define NBK_ListInstancesRequest(F)           \
  NBK_LIST_REQUEST_HEAD_(F)                   \
  F(Labels, AnyMap)                           \
  NBK_LIST_REQUEST_MIDDLE_(F)                 \
  F(Tag, RecList<ListInstancesRequestTag>)    \
  F(WorkspaceId, Text)
// A filter tag is spelled Key and Value, whereas a tag in the returned rows is spelled TagKey and
// TagValue. Reusing a returned tag as a filter means copying the two texts across by hand.
#define NBK_ListInstancesRequestTag(F) \
  F(Key, Text)                         \
  F(Value, Text)
// Replaces the two structured fields with Text ones and keeps the other 27 as they are. The Key
// option makes each travel under its original name, so LabelsShrink goes out as Labels and
// TagShrink as Tag. As an example, a label map with team set to a becomes the single text
// {"team":"a"} under Labels. Without the option the field would go by its C++ name, which is not
// the name the unshrunk request uses.
#define NBK_ListInstancesShrinkRequest(F)     \
  NBK_LIST_REQUEST_HEAD_(F)                   \
  F(LabelsShrink, Text, Key("Labels"))        \
  NBK_LIST_REQUEST_MIDDLE_(F)                 \
  F(TagShrink, Text, Key("Tag"))              \
  F(WorkspaceId, Text)

// Same wrapping as for the single-instance answer: the shared response fields are expanded with
// the listing's body type, and the rows are found one level deeper, in the body's Instances.
#define NBK_ListInstancesResponse(F) NBK_RESPONSE_FIELDS_(F, ListInstancesResponseBody)
// The call's outcome is held once for the whole page, not per row. MigrationOptions also belongs
// to the page here, while the single-instance view has it next to the instance's own fields.
// TotalCount is a separate number from the length of Instances, so do not use one in place of the
// other when paging.
#define NBK_ListInstancesResponseBody(F)                      \
  F(Code, Text)                                               \
  F(HttpStatusCode, Int32)                                    \
  F(Instances, RecList<ListInstancesResponseBodyInstances>)   \
  F(Message, Text)                                            \
  F(MigrationOptions, AnyMap)                                 \
  F(RequestId, Text)                                          \
  F(Success, Bool)                                            \
  F(TotalCount, Int64)

// A row is close to the single-instance view but not a subset of it. It adds OversoldInfo and
// OversoldType, and lacks AccessRestrictionRules, DockerConfig, NodeErrorRecovery, PodIps,
// ProxyPath and UserCommandId, so code needing those has to fetch the instance by its InstanceId.
// The nested records named after this row are distinct types from those of the view, even where
// their fields agree; only CredentialConfig, DynamicMount and ServiceConfig are common to both at
// this level.
#define NBK_ListInstancesResponseBodyInstances(F)                                     \
  F(AcceleratorType, Text)                                                            \
  F(Accessibility, Text)                                                              \
  F(AccumulatedRunningTimeInMs, Int64)                                                \
  F(Affinity, Rec<ListInstancesResponseBodyInstancesAffinity>)                        \
  F(CloudDisks, RecList<ListInstancesResponseBodyInstancesCloudDisks>)                \
  F(CredentialConfig, Rec<CredentialConfig>)                                          \
  F(Datasets, RecList<ListInstancesResponseBodyInstancesDatasets>)                    \
  F(Driver, Text)                                                                     \
  F(DynamicMount, Rec<DynamicMount>)                                                  \
  F(HvxSpec, Text)                                                                    \
  F(EnvironmentVariables, TextMap)                                                    \
  F(GmtCreateTime, Text)                                                              \
  F(GmtModifiedTime, Text)                                                            \
  F(IdleInstanceCuller, Rec<ListInstancesResponseBodyInstancesIdleInstanceCuller>)    \
  F(ImageAuth, Text)                                                                  \
  F(ImageId, Text)                                                                    \
  F(ImageName, Text)                                                                  \
  F(ImageUrl, Text)                                                                   \
  F(InstanceId, Text)                                                                 \
  F(InstanceName, Text)                                                               \
  F(InstanceShutdownTimer, Rec<ListInstancesResponseBodyInstancesInstanceShutdownTimer>) \
  F(InstanceSnapshotList, RecList<ListInstancesResponseBodyInstancesInstanceSnapshotList>) \
  F(InstanceUrl, Text)                                                                \
  F(JupyterlabUrl, Text)                                                              \
  F(Labels, RecList<ListInstancesResponseBodyInstancesLabels>)                        \
  F(LatestSnapshot, Rec<ListInstancesResponseBodyInstancesLatestSnapshot>)            \
  F(OversoldInfo, Text)                                                               \
  F(OversoldType, Text)                                                               \
  F(PaymentType, Text)                                                                \
  F(Priority, Int64)                                                                  \
  F(ReasonCode, Text)                                                                 \
  F(ReasonMessage, Text)                                                              \
  F(RequestedResource, Rec<ListInstancesResponseBodyInstancesRequestedResource>)      \
  F(ResourceId, Text)                                                                 \
  F(ResourceName, Text)                                                               \
  F(ServiceConfig, Rec<ServiceConfig>)                                                \
  F(Status, Text)                                                                     \
  F(Tags, RecList<ListInstancesResponseBodyInstancesTags>)                            \
  F(TenantId, Text)                                                                   \
  F(TerminalUrl, Text)                                                                \
  F(UserId, Text)                                                                     \
  F(UserName, Text)                                                                   \
  F(UserVpc, Rec<ListInstancesResponseBodyInstancesUserVpc>)                          \
  F(WebIDEUrl, Text)                                                                  \
  F(WorkspaceId, Text)                                                                \
  F(WorkspaceName, Text)                                                              \
  F(WorkspaceSource, Text)

// Repeats the nesting of the single-instance view, so the path to the switch is again
// Affinity.CPU.Enable, through types that belong to the row.
#define NBK_ListInstancesResponseBodyInstancesAffinity(F) \
  F(CPU, Rec<ListInstancesResponseBodyInstancesAffinityCPU>)
// Enable is a Bool inside a record that may itself be missing, so an absent CPU record and an
// Enable of false are different answers.
#define NBK_ListInstancesResponseBodyInstancesAffinityCPU(F) F(Enable, Bool)
// A listed disk reports no status.
#define NBK_ListInstancesResponseBodyInstancesCloudDisks(F) \
  F(Capacity, Text)                                         \
  F(MountPath, Text)                                        \
  F(Path, Text)                                             \
  F(SubType, Text)
// These are the same eight fields as in the update request's dataset record. The mount access
// actually in effect, ActualMountAccess, is given only by the single-instance view.
#define NBK_ListInstancesResponseBodyInstancesDatasets(F) \
  F(DatasetId, Text)                                      \
  F(DatasetVersion, Text)                                 \
  F(Dynamic, Bool)                                        \
  F(MountAccess, Text)                                    \
  F(MountPath, Text)                                      \
  F(OptionType, Text)                                     \
  F(Options, Text)                                        \
  F(Uri, Text)
// Matches the view's culler record field for field but is written out separately, so a change to
// either has to be repeated in the other.
#define NBK_ListInstancesResponseBodyInstancesIdleInstanceCuller(F) \
  F(CpuPercentThreshold, Int32)                                     \
  F(GpuPercentThreshold, Int32)                                     \
  F(IdleTimeInMinutes, Int32)                                       \
  F(InstanceId, Text)                                               \
  F(MaxIdleTimeInMinutes, Int32)
// RemainingTimeInMs is relative, so it ages from the moment the listing is answered; DueTime does
// not. Keep the former in 64 bits: 25 days is already 2,160,000,000 ms, beyond the signed 32-bit
// limit.
#define NBK_ListInstancesResponseBodyInstancesInstanceShutdownTimer(F) \
  F(DueTime, Text)                                                     \
  F(GmtCreateTime, Text)                                               \
  F(GmtModifiedTime, Text)                                             \
  F(InstanceId, Text)                                                  \
  F(RemainingTimeInMs, Int64)
// NBK_SNAPSHOT_FIELDS_ is defined in models_get.h, not here. Macro bodies are expanded only on
// use, so this definition is accepted without it, but models_get.h has to be included before the
// list is first expanded.
#define NBK_ListInstancesResponseBodyInstancesInstanceSnapshotList(F) NBK_SNAPSHOT_FIELDS_(F)
// Labels come back as a list of pairs, while the request filters by a map. A list can hold the
// same Key twice and a map normally cannot, so turning one into the other needs a rule for
// duplicates.
#define NBK_ListInstancesResponseBodyInstancesLabels(F) \
  F(Key, Text)                                          \
  F(Value, Text)
// Depends on models_get.h in the same way as the snapshot rows above, and changes together with
// them.
#define NBK_ListInstancesResponseBodyInstancesLatestSnapshot(F) NBK_SNAPSHOT_FIELDS_(F)
// The figures are Text as in the single-instance view, and so are the request's MinCpu and MaxCpu
// filters; parse both sides before comparing them in code.
#define NBK_ListInstancesResponseBodyInstancesRequestedResource(F) \
  F(CPU, Text)                                                     \
  F(GPU, Text)                                                     \
  F(GPUType, Text)                                                 \
  F(Memory, Text)                                                  \
  F(SharedMemory, Text)
// These pairs answer to the request's Tag field, which is singular and uses other member names, so
// neither the field name nor the entry type carries over.
#define NBK_ListInstancesResponseBodyInstancesTags(F) \
  F(TagKey, Text)                                     \
  F(TagValue, Text)
// Has the same eight fields as the view's record, connection state of the forwardings included, so
// network details can be read from a listing without a further call for each instance.
#define NBK_ListInstancesResponseBodyInstancesUserVpc(F) \
  F(BandwidthLimit, Rec<BandwidthLimit>)                 \
  F(DefaultRoute, Text)                                  \
  F(ExtendedCIDRs, List<std::string>)                    \
  F(ForwardInfos, RecList<ForwardInfoResponse>)          \
  F(Ip, Text)                                            \
  F(SecurityGroupId, Text)                               \
  F(VSwitchId, Text)                                     \
  F(VpcId, Text)
// clang-format on
