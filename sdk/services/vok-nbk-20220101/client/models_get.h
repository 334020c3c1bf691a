// Field lists of the full view of one instance and its request. Included by
// models.h only.
#pragma once

// clang-format off
#define NBK_GetInstanceRequest(F) \
  F(Fields, Text)                 \
  F(Token, Text)
// The outer record is built by the shared NBK_RESPONSE_FIELDS_ from the callback and the body
// type's name. The suffix of that name matches the body list defined next, so renaming one without
// the other breaks the pairing.
#define NBK_GetInstanceResponse(F) NBK_RESPONSE_FIELDS_(F, GetInstanceResponseBody)

// Instance fields and the call's own outcome (Code, HttpStatusCode, Message, RequestId, Success)
// sit side by side in one flat record. Do not mix up the pairs: Code and Message are separate from
// ReasonCode and ReasonMessage, which the list rows also carry per instance.
// AccumulatedRunningTimeInMs is Int64 because a signed 32-bit count of milliseconds ends at
// 2,147,483,647, about 24.8 days. EnvironmentVariables is a TextMap here but an AnyMap in the
// update request, so the map has to be converted before it is sent back.
#define NBK_GetInstanceResponseBody(F)                                      \
  F(AcceleratorType, Text)                                                  \
  F(AccessRestrictionRules, TextMap)                                        \
  F(Accessibility, Text)                                                    \
  F(AccumulatedRunningTimeInMs, Int64)                                      \
  F(Affinity, Rec<GetInstanceResponseBodyAffinity>)                         \
  F(CloudDisks, RecList<GetInstanceResponseBodyCloudDisks>)                 \
  F(Code, Text)                                                             \
  F(CredentialConfig, Rec<CredentialConfig>)                                \
  F(Datasets, RecList<GetInstanceResponseBodyDatasets>)                     \
  F(DockerConfig, Rec<GetInstanceResponseBodyDockerConfig>)                 \
  F(Driver, Text)                                                           \
  F(DynamicMount, Rec<DynamicMount>)                                        \
  F(HvxSpec, Text)                                                          \
  F(EnvironmentVariables, TextMap)                                          \
  F(GmtCreateTime, Text)                                                    \
  F(GmtModifiedTime, Text)                                                  \
  F(HttpStatusCode, Int32)                                                  \
  F(IdleInstanceCuller, Rec<GetInstanceResponseBodyIdleInstanceCuller>)     \
  F(ImageAuth, Text)                                                        \
  F(ImageId, Text)                                                          \
  F(ImageName, Text)                                                        \
  F(ImageUrl, Text)                                                         \
  F(InstanceId, Text)                                                       \
  F(InstanceName, Text)                                                     \
  F(InstanceShutdownTimer, Rec<GetInstanceResponseBodyInstanceShutdownTimer>) \
  F(InstanceSnapshotList, RecList<GetInstanceResponseBodyInstanceSnapshotList>) \
  F(InstanceUrl, Text)                                                      \
  F(JupyterlabUrl, Text)                                                    \
  F(Labels, RecList<GetInstanceResponseBodyLabels>)                         \
  F(LatestSnapshot, Rec<GetInstanceResponseBodyLatestSnapshot>)             \
  F(Message, Text)                                                          \
  F(MigrationOptions, AnyMap)                                               \
  F(NodeErrorRecovery, Rec<GetInstanceResponseBodyNodeErrorRecovery>)       \
  F(PaymentType, Text)                                                      \
  F(PodIps, RecList<PodIp>)                                                 \
  F(Priority, Int64)                                                        \
  F(ProxyPath, Text)                                                        \
  F(ReasonCode, Text)                                                       \
  F(ReasonMessage, Text)                                                    \
  F(RequestId, Text)                                                        \
  F(RequestedResource, Rec<GetInstanceResponseBodyRequestedResource>)       \
  F(ResourceId, Text)                                                       \
  F(ResourceName, Text)                                                     \
  F(ServiceConfig, Rec<ServiceConfig>)                                      \
  F(Status, Text)                                                           \
  F(Success, Bool)                                                          \
  F(Tags, RecList<GetInstanceResponseBodyTags>)                             \
  F(TenantId, Text)                                                         \
  F(TerminalUrl, Text)                                                      \
  F(UserCommandId, Text)                                                    \
  F(UserId, Text)                                                           \
  F(UserName, Text)                                                         \
  F(UserVpc, Rec<GetInstanceResponseBodyUserVpc>)                           \
  F(WebIDEUrl, Text)                                                        \
  F(WorkspaceId, Text)                                                      \
  F(WorkspaceName, Text)                                                    \
  F(WorkspaceSource, Text)

// The switch lies two records down, at Affinity.CPU.Enable, so a reader has to allow for either
// outer record being absent before reaching the Bool.
#define NBK_GetInstanceResponseBodyAffinity(F) F(CPU, Rec<GetInstanceResponseBodyAffinityCPU>)
// The same single field is repeated for the list row and the update request under separate type
// names; a field added here does not reach those two.
#define NBK_GetInstanceResponseBodyAffinityCPU(F) F(Enable, Bool)
// Status is a nested record here, unlike the instance's and the snapshot's Status, which are Text.
// Capacity also occurs at both levels with different types: Text on the disk itself and Int64
// inside Status, so the two cannot be compared without parsing the first.
#define NBK_GetInstanceResponseBodyCloudDisks(F)           \
  F(Capacity, Text)                                        \
  F(MountPath, Text)                                       \
  F(Path, Text)                                            \
  F(Status, Rec<GetInstanceResponseBodyCloudDisksStatus>)  \
  F(SubType, Text)
// The three figures are Int64, wide enough for byte counts past the 2 GiB where a signed 32-bit
// value would overflow. The list rows have no counterpart, so disk usage can only be read through
// the single-instance view.
#define NBK_GetInstanceResponseBodyCloudDisksStatus(F) \
  F(Available, Int64)                                  \
  F(Capacity, Int64)                                   \
  F(Usage, Int64)
// ActualMountAccess stands beside MountAccess only in this view; the dataset records of the list
// rows and of the update request have the other eight fields and not this one. Code that copies a
// dataset from here into an update therefore has to drop it.
#define NBK_GetInstanceResponseBodyDatasets(F) \
  F(ActualMountAccess, Text)                   \
  F(DatasetId, Text)                           \
  F(DatasetVersion, Text)                      \
  F(Dynamic, Bool)                             \
  F(MountAccess, Text)                         \
  F(MountPath, Text)                           \
  F(OptionType, Text)                          \
  F(Options, Text)                             \
  F(Uri, Text)
// Only the single-instance view refers to this record. Neither the list rows nor the update
// request has a DockerConfig field, so it can be read here but not changed through an update.
#define NBK_GetInstanceResponseBodyDockerConfig(F) \
  F(ContainersLimit, Int64)                        \
  F(Enable, Bool)                                  \
  F(MountAccessConfigPath, Text)
// Thresholds and minutes are Int32, whereas the shutdown timer counts milliseconds in Int64;
// convert units before comparing the two, for example 30 minutes against 1,800,000 ms. InstanceId
// repeats the name of a field of the enclosing view, so take care which level is read.
#define NBK_GetInstanceResponseBodyIdleInstanceCuller(F) \
  F(CpuPercentThreshold, Int32)                          \
  F(GpuPercentThreshold, Int32)                          \
  F(IdleTimeInMinutes, Int32)                            \
  F(InstanceId, Text)                                    \
  F(MaxIdleTimeInMinutes, Int32)
// The deadline appears in two forms: DueTime as Text and RemainingTimeInMs as a number. The number
// is Int64 since a timer of 30 days is 2,592,000,000 ms, more than a signed 32-bit integer holds.
#define NBK_GetInstanceResponseBodyInstanceShutdownTimer(F) \
  F(DueTime, Text)                                          \
  F(GmtCreateTime, Text)                                    \
  F(GmtModifiedTime, Text)                                  \
  F(InstanceId, Text)                                       \
  F(RemainingTimeInMs, Int64)

// A snapshot, listed or latest; the list rows use the same layout.
#define NBK_SNAPSHOT_FIELDS_(F) \
  F(GmtCreateTime, Text)        \
  F(GmtModifiedTime, Text)      \
  F(ImageId, Text)              \
  F(ImageName, Text)            \
  F(ImageUrl, Text)             \
  F(ReasonCode, Text)           \
  F(ReasonMessage, Text)        \
  F(RepositoryUrl, Text)        \
  F(Status, Text)
// Forwards the callback to the common snapshot list, so a field added there appears in this
// record, in LatestSnapshot and in both snapshot records of the instance listing at once.
#define NBK_GetInstanceResponseBodyInstanceSnapshotList(F) NBK_SNAPSHOT_FIELDS_(F)
// Key is the field's name here, being the first argument. It is not the Key("...") option that
// other lists pass as a third argument to set the key a field travels under.
#define NBK_GetInstanceResponseBodyLabels(F) \
  F(Key, Text)                               \
  F(Value, Text)
// Has the same fields as a row of InstanceSnapshotList but is a type of its own, so code meant to
// handle both has to be generic or copy field by field.
#define NBK_GetInstanceResponseBodyLatestSnapshot(F) NBK_SNAPSHOT_FIELDS_(F)
// The one record of the view whose keys start in lower case.
#define NBK_GetInstanceResponseBodyNodeErrorRecovery(F)                          \
  F(AutoSwitchCountdownSeconds, Int64, Key("autoSwitchCountdownSeconds"))        \
  F(EnableAutoSwitchOnNodeError, Bool, Key("enableAutoSwitchOnNodeError"))       \
  F(HasNodeError, Bool, Key("hasNodeError"))
// The amounts are Text, CPU and GPU included, so arithmetic or ordering needs parsing first: as
// strings, "16" sorts before "4".
#define NBK_GetInstanceResponseBodyRequestedResource(F) \
  F(CPU, Text)                                          \
  F(GPU, Text)                                          \
  F(GPUType, Text)                                      \
  F(Memory, Text)                                       \
  F(SharedMemory, Text)
// Tag entries use TagKey and TagValue, while labels above use Key and Value. The two lists look
// alike but need separate accessors.
#define NBK_GetInstanceResponseBodyTags(F) \
  F(TagKey, Text)                          \
  F(TagValue, Text)
// BandwidthLimit and ForwardInfoResponse are shared types, while this record itself is particular
// to the view. Ip and the connection state inside each forwarding are reported only: the update
// request's UserVpc has no Ip and takes ForwardInfo entries, so this record cannot be sent back as
// it is.
#define NBK_GetInstanceResponseBodyUserVpc(F)   \
  F(BandwidthLimit, Rec<BandwidthLimit>)        \
  F(DefaultRoute, Text)                         \
  F(ExtendedCIDRs, List<std::string>)           \
  F(ForwardInfos, RecList<ForwardInfoResponse>) \
  F(Ip, Text)                                   \
  F(SecurityGroupId, Text)                      \
  F(VSwitchId, Text)                            \
  F(VpcId, Text)
// clang-format on
