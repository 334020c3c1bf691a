// Field lists of the job views: the job detail with its own nested records,
// and the job list row with its own, plus the small records both share.
// Included by models.h only.
#pragma once

// ---------------------------------------------------------------------------
// The job detail.

// clang-format off
#define TRN_GetJobResponseBody(F)                                  \
  F(Accessibility, Text)                                           \
  F(ClusterId, Text)                                               \
  F(CodeSource, Rec<GetJobResponseBodyCodeSource>)                 \
  F(CredentialConfig, Rec<CredentialConfig>)                       \
  F(CustomEnvs, RecList<GetJobResponseBodyCustomEnvs>)             \
  F(DataSources, RecList<GetJobResponseBodyDataSources>)           \
  F(Description, Text)                                             \
  F(DisplayName, Text)                                             \
  F(Duration, Int64)                                               \
  F(ElasticSpec, Rec<JobElasticSpec>)                              \
  F(EnabledDebugger, Bool)                                         \
  F(Envs, TextMap)                                                 \
  F(GmtCreateTime, Text)                                           \
  F(GmtFailedTime, Text)                                           \
  F(GmtFinishTime, Text)                                           \
  F(GmtRunningTime, Text)                                          \
  F(GmtStoppedTime, Text)                                          \
  F(GmtSubmittedTime, Text)                                        \
  F(GmtSuccessedTime, Text)                                        \
  F(JobId, Text)                                                   \
  F(JobReplicaStatuses, RecList<JobReplicaStatus>)                 \
  F(JobSpecs, RecList<JobSpec>)                                    \
  F(JobType, Text)                                                 \
  F(Pods, RecList<GetJobResponseBodyPods>)                         \
  F(Priority, Int32)                                               \
  F(ReasonCode, Text)                                              \
  F(ReasonMessage, Text)                                           \
  F(RequestId, Text)                                               \
  F(ResourceId, Text)                                              \
  F(ResourceLevel, Text)                                           \
  F(ResourceType, Text)                                            \
  F(RestartRecord, RecList<GetJobResponseBodyRestartRecord>)       \
  F(RestartTimes, Text)                                            \
  F(RoleSystemEnvs, AnyMapMap)                                     \
  F(SchedulingStrategy, Text)                                      \
  F(Settings, Rec<JobSettings>)                                    \
  F(Status, Text)                                                  \
  F(StatusHistory, RecList<StatusTransitionItem>)                  \
  F(SubStatus, Text)                                               \
  F(TenantId, Text)                                                \
  F(ThirdpartyLibDir, Text)                                        \
  F(ThirdpartyLibs, List<std::string>)                             \
  F(UserCommand, Text)                                             \
  F(UserId, Text)                                                  \
  F(UserVpc, Rec<GetJobResponseBodyUserVpc>)                       \
  F(WorkspaceId, Text)                                             \
  F(WorkspaceName, Text)                                           \
  F(SupportedProfilingTypes, Text, Key("supportedProfilingTypes"))

// The list row has a record of its own with the same four fields, TRN_JobItemCodeSource. The two
// are separate types, so a field added here does not reach the row, and code that serves both
// views has to copy or be a template. The detail names this record through Rec<>, a single nested
// object, where the data sources are a RecList. No field has a Key(...), so each name is also the
// wire key, and renaming one changes what is read.
#define TRN_GetJobResponseBodyCodeSource(F) \
  F(Branch, Text)                           \
  F(CodeSourceId, Text)                     \
  F(Commit, Text)                           \
  F(MountPath, Text)

// The first row declares a field that is itself called Key; it is not the Key("...") option, which
// stands as a third argument and overrides a wire key, as SupportedProfilingTypes does. Visible is
// a Text although it reads like a flag, so it cannot be tested like EnabledDebugger, which is a
// Bool. Unlike Envs, a TextMap in the same job detail, these entries form a list of records: they
// keep an order, and two of them may carry the same Key. The list row has no such field.
#define TRN_GetJobResponseBodyCustomEnvs(F) \
  F(Key, Text)                              \
  F(Value, Text)                            \
  F(Visible, Text)

// One entry of the detail's DataSources list. It has Uri where TRN_JobItemDataSources does not, so
// code that needs the Uri of a source must work from the job detail; a list row can give it
// DataSourceId and MountPath alone. The entries are told apart by these texts, as nothing in the
// record numbers them.
#define TRN_GetJobResponseBodyDataSources(F) \
  F(DataSourceId, Text)                      \
  F(MountPath, Text)                         \
  F(Uri, Text)

// A pod's `Duration` is a float, the job's an integer.
#define TRN_GetJobResponseBodyPods(F)                              \
  F(Duration, Float64)                                             \
  F(GmtCreateTime, Text)                                           \
  F(GmtFinishTime, Text)                                           \
  F(GmtStartTime, Text)                                            \
  F(HistoryPods, RecList<GetJobResponseBodyPodsHistoryPods>)       \
  F(Ip, Text)                                                      \
  F(NodeName, Text)                                                \
  F(PodId, Text)                                                   \
  F(PodIps, RecList<PodNetworkInterface>)                          \
  F(PodUid, Text)                                                  \
  F(ResourceType, Text)                                            \
  F(Status, Text)                                                  \
  F(SubStatus, Text)                                               \
  F(Type, Text)                                                    \
  F(SupportedProfilingTypes, Text, Key("supportedProfilingTypes"))

// The pod's fields less `HistoryPods`: history does not nest further here.
#define TRN_GetJobResponseBodyPodsHistoryPods(F)                   \
  F(Duration, Float64)                                             \
  F(GmtCreateTime, Text)                                           \
  F(GmtFinishTime, Text)                                           \
  F(GmtStartTime, Text)                                            \
  F(Ip, Text)                                                      \
  F(NodeName, Text)                                                \
  F(PodId, Text)                                                   \
  F(PodIps, RecList<PodNetworkInterface>)                          \
  F(PodUid, Text)                                                  \
  F(ResourceType, Text)                                            \
  F(Status, Text)                                                  \
  F(SubStatus, Text)                                               \
  F(Type, Text)                                                    \
  F(SupportedProfilingTypes, Text, Key("supportedProfilingTypes"))

// One entry of the detail's RestartRecord list, which the list row does not have. The nesting goes
// one level further: each restart holds its own DetailErrorInfoList, so reaching an error means
// walking job, restart and error in turn. JobRestartCount is an Int64 here, while the job's own
// RestartTimes is a Text and has to be parsed before the two can be compared. TriggerID ends in a
// capital ID, unlike JobId or PodId; with no Key(...) that spelling is the wire key and must stay.
#define TRN_GetJobResponseBodyRestartRecord(F)                                   \
  F(DetailErrorInfoList, RecList<GetJobResponseBodyRestartRecordDetailErrorInfoList>) \
  F(JobRestartCount, Int64)                                                      \
  F(OccurPhase, Text)                                                            \
  F(OccurTime, Text)                                                             \
  F(Reason, Text)                                                                \
  F(RestartDurationInSec, Int64)                                                 \
  F(RestartFailReason, Text)                                                     \
  F(RestartLevelType, Text)                                                      \
  F(RestartStatus, Text)                                                         \
  F(TriggerID, Text)

// One error within a restart. ErrorMsg and DetailErrorMsg are separate fields, and neither is
// filled from the other here, so a display that wants both must read both. Node and Pod are plain
// texts and not nested records: to get at more than the name or id, the caller has to look among
// the detail's Pods, whose records carry NodeName and PodId. The three flags are Bools and
// independent of each other, so one restart can hold errors with different combinations of them.
#define TRN_GetJobResponseBodyRestartRecordDetailErrorInfoList(F) \
  F(AddJobLevelBlacklist, Bool)                                   \
  F(AddNodeToBlacklist, Bool)                                     \
  F(DetailErrorMsg, Text)                                         \
  F(ErrorCode, Text)                                              \
  F(ErrorMsg, Text)                                               \
  F(ErrorSource, Text)                                            \
  F(Node, Text)                                                   \
  F(Pod, Text)                                                    \
  F(TriggerRestart, Bool)

// The same five fields as TRN_JobItemUserVpc, kept as a type of its own for the detail; a change
// to one has to be made in the other if both views are to show it. ExtendedCidrs is a
// List<std::string> because its elements are plain texts; RecList is for elements that are records
// with a field table. The resource service spells its counterpart ExtendedCIDRs, so the wire keys
// of the two services differ in case and a row copied from there would not match.
#define TRN_GetJobResponseBodyUserVpc(F) \
  F(DefaultRoute, Text)                  \
  F(ExtendedCidrs, List<std::string>)    \
  F(SecurityGroupId, Text)               \
  F(SwitchId, Text)                      \
  F(VpcId, Text)

// ---------------------------------------------------------------------------
// The job list row.

#define TRN_JobItem(F)                                             \
  F(Accessibility, Text)                                           \
  F(ClusterId, Text)                                               \
  F(CodeSource, Rec<JobItemCodeSource>)                            \
  F(CredentialConfig, Rec<CredentialConfig>)                       \
  F(DataSources, RecList<JobItemDataSources>)                      \
  F(DisplayName, Text)                                             \
  F(Duration, Int64)                                               \
  F(ElasticSpec, Rec<JobElasticSpec>)                              \
  F(EnablePreemptibleJob, Bool)                                    \
  F(EnabledDebugger, Bool)                                         \
  F(Envs, TextMap)                                                 \
  F(GmtCreateTime, Text)                                           \
  F(GmtFailedTime, Text)                                           \
  F(GmtFinishTime, Text)                                           \
  F(GmtModifiedTime, Text)                                         \
  F(GmtRunningTime, Text)                                          \
  F(GmtStoppedTime, Text)                                          \
  F(GmtSubmittedTime, Text)                                        \
  F(GmtSuccessedTime, Text)                                        \
  F(IsDeleted, Bool)                                               \
  F(JobId, Text)                                                   \
  F(JobMaxRunningTimeMinutes, Int64)                               \
  F(JobReplicaStatuses, RecList<JobReplicaStatus>)                 \
  F(JobSpecs, RecList<JobSpec>)                                    \
  F(JobType, Text)                                                 \
  F(NodeCount, Text)                                               \
  F(NodeNames, List<std::string>)                                  \
  F(Pods, RecList<PodItem>)                                        \
  F(Priority, Int32)                                               \
  F(ReasonCode, Text)                                              \
  F(ReasonMessage, Text)                                           \
  F(RequestCPU, Int64)                                             \
  F(RequestGPU, Text)                                              \
  F(RequestMemory, Text)                                           \
  F(ResourceId, Text)                                              \
  F(ResourceLevel, Text)                                           \
  F(ResourceName, Text)                                            \
  F(ResourceQuotaName, Text)                                       \
  F(ResourceType, Text)                                            \
  F(RestartTimes, Text)                                            \
  F(RetryCount, Int32)                                             \
  F(SchedulingStrategy, Text)                                      \
  F(Settings, Rec<JobSettings>)                                    \
  F(Status, Text)                                                  \
  F(StatusHistory, RecList<StatusTransitionItem>)                  \
  F(SubStatus, Text)                                               \
  F(SystemEnvs, TextMap)                                           \
  F(TemplateId, Text)                                              \
  F(TemplateName, Text)                                            \
  F(TenantId, Text)                                                \
  F(ThirdpartyLibDir, Text)                                        \
  F(ThirdpartyLibs, List<std::string>)                             \
  F(UseOversoldResource, Bool)                                     \
  F(UserCommand, Text)                                             \
  F(UserId, Text)                                                  \
  F(UserScript, Text)                                              \
  F(UserVpc, Rec<JobItemUserVpc>)                                  \
  F(Username, Text)                                                \
  F(WorkingDir, Text)                                              \
  F(WorkspaceId, Text)                                             \
  F(WorkspaceName, Text)                                           \
  F(SupportedProfilingTypes, Text, Key("supportedProfilingTypes"))

// Field for field the same as TRN_GetJobResponseBodyCodeSource, yet a distinct type, so a value
// from a list row cannot be assigned to the detail's CodeSource without copying the four fields.
// Every row but the last ends in a backslash: a field appended after MountPath needs one added to
// the MountPath line, or the macro ends there and the new row is left outside it as stray code.
#define TRN_JobItemCodeSource(F) \
  F(Branch, Text)                \
  F(CodeSourceId, Text)          \
  F(Commit, Text)                \
  F(MountPath, Text)

// The detail's data source less its Uri. The missing field is the reason the two views cannot
// share one record: with a common type, a row's Uri would look like a value the service left out,
// while here reading it does not compile. A row and a detail of the same job can still be matched
// on DataSourceId and MountPath, which both records have.
#define TRN_JobItemDataSources(F) \
  F(DataSourceId, Text)           \
  F(MountPath, Text)

// The list row's copy of TRN_GetJobResponseBodyUserVpc, with equal names, types and order. Since
// the two are unrelated types, a helper that prints or compares the network settings of both views
// has to be a template or be written twice. DefaultRoute, SecurityGroupId, SwitchId and VpcId each
// hold one text, whereas ExtendedCidrs can hold several ranges and has to be looped over.
#define TRN_JobItemUserVpc(F)         \
  F(DefaultRoute, Text)               \
  F(ExtendedCidrs, List<std::string>) \
  F(SecurityGroupId, Text)            \
  F(SwitchId, Text)                   \
  F(VpcId, Text)

// History pods are PodItems again, to any depth.
#define TRN_PodItem(F)                                             \
  F(GmtCreateTime, Text)                                           \
  F(GmtFinishTime, Text)                                           \
  F(GmtStartTime, Text)                                            \
  F(HistoryPods, RecList<PodItem>)                                 \
  F(Ip, Text)                                                      \
  F(NodeName, Text)                                                \
  F(PodId, Text)                                                   \
  F(PodIp, Text)                                                   \
  F(PodIps, RecList<PodNetworkInterface>)                          \
  F(PodUid, Text)                                                  \
  F(Status, Text)                                                  \
  F(SubStatus, Text)                                               \
  F(Type, Text)                                                    \
  F(SupportedProfilingTypes, Text, Key("supportedProfilingTypes"))

// ---------------------------------------------------------------------------
// Shared by the list row and the job detail.

#define TRN_JobReplicaStatus(F)                          \
  F(Active, Int32)                                       \
  F(CurrentSpotInstanceType, Text)                       \
  F(Dequeued, Int32)                                     \
  F(EstimatedAutoScalingSpec, Rec<AutoScalingSpec>)      \
  F(EstimatedPodCount, Int64)                            \
  F(EstimatedResourceConfig, Rec<ResourceConfig>)        \
  F(Queuing, Int32)                                      \
  F(Type, Text)

// The element of PodIps in three records: the detail's pods, their history pods, and PodItem. A
// change here therefore shows in both views at once. Each entry pairs one address with the
// interface it belongs to, so a pod with two interfaces gives two entries, while the pod's own Ip
// field beside the list holds a single text. PodItem also has a PodIp field, which is a Text and
// not one of these records.
#define TRN_PodNetworkInterface(F) \
  F(InterfaceName, Text)           \
  F(Ip, Text)

// The element of StatusHistory in both the job detail and the list row. Status, ReasonCode and
// ReasonMessage repeat names that the job itself has, but here they belong to the one entry; the
// job's current state is read from the job's own fields. StartTime and EndTime are Texts, so
// working out how long an entry lasted means parsing both first, and the parser must cope with an
// end that is absent or empty. Nothing here sorts the entries.
#define TRN_StatusTransitionItem(F) \
  F(EndTime, Text)                  \
  F(ReasonCode, Text)               \
  F(ReasonMessage, Text)            \
  F(StartTime, Text)                \
  F(Status, Text)
// clang-format on
