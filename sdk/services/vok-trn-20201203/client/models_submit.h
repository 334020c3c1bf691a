// Field lists of the job submission and the records it shares with the job
// views: roles and what hangs off them, settings, elastic and credential
// records, extra pod settings. Included by models.h only.
#pragma once

// clang-format off
#define TRN_CreateJobRequest(F)                       \
  F(Accessibility, Text)                              \
  F(CodeSource, Rec<CreateJobRequestCodeSource>)      \
  F(CredentialConfig, Rec<CredentialConfig>)          \
  F(CustomEnvs, RecList<CreateJobRequestCustomEnvs>)  \
  F(DataSources, RecList<CreateJobRequestDataSources>) \
  F(DebuggerConfigContent, Text)                      \
  F(Description, Text)                                \
  F(DisplayName, Text)                                \
  F(ElasticSpec, Rec<JobElasticSpec>)                 \
  F(Envs, TextMap)                                    \
  F(JobMaxRunningTimeMinutes, Int64)                  \
  F(JobSpecs, RecList<JobSpec>)                       \
  F(JobType, Text)                                    \
  F(Options, Text)                                    \
  F(Priority, Int32)                                  \
  F(ResourceId, Text)                                 \
  F(SchedulingStrategy, Text)                         \
  F(Settings, Rec<JobSettings>)                       \
  F(SuccessPolicy, Text)                              \
  F(TemplateId, Text)                                 \
  F(TemplateVersion, Int32)                           \
  F(ThirdpartyLibDir, Text)                           \
  F(ThirdpartyLibs, List<std::string>)                \
  F(UserCommand, Text)                                \
  F(UserVpc, Rec<CreateJobRequestUserVpc>)            \
  F(WorkspaceId, Text)

// The job detail and the job list row have code source records of their own,
// GetJobResponseBodyCodeSource and JobItemCodeSource. These are unrelated types, so resubmitting a
// job that was read back means copying field by field, and a field added here does not appear in
// them.
#define TRN_CreateJobRequestCodeSource(F) \
  F(Branch, Text)                         \
  F(CodeSourceId, Text)                   \
  F(Commit, Text)                         \
  F(IsSharedMountPath, Bool)              \
  F(MountPath, Text)

// `Visible` is a text on the wire, not a boolean.
#define TRN_CreateJobRequestCustomEnvs(F) \
  F(Key, Text)                            \
  F(Value, Text)                          \
  F(Visible, Text)

// One element for each mounted source. Options belongs to this one source and is independent of
// the Options text of the whole request, though both use the same key at different depths.
#define TRN_CreateJobRequestDataSources(F) \
  F(AccessPointId, Text)                   \
  F(DataSourceId, Text)                    \
  F(DataSourceVersion, Text)               \
  F(EnableCache, Bool)                     \
  F(MountAccess, Text)                     \
  F(MountPath, Text)                       \
  F(Options, Text)                         \
  F(RoleChain, Text)                       \
  F(Uri, Text)

// "ExtendedCIDRs" here; the job views spell their twin "ExtendedCidrs".
#define TRN_CreateJobRequestUserVpc(F) \
  F(DefaultRoute, Text)                \
  F(ExtendedCIDRs, List<std::string>)  \
  F(SecurityGroupId, Text)             \
  F(SwitchId, Text)                    \
  F(VpcId, Text)

// ---------------------------------------------------------------------------
// A role of a job. `IsCheif` and `IsChief` are two independent keys.

#define TRN_JobSpec(F)                                     \
  F(AssignNodeSpec, Rec<AssignNodeSpec>)                   \
  F(AutoScalingSpec, Rec<AutoScalingSpec>)                 \
  F(ConsiderInSuccessPolicy, Bool)                         \
  F(Driver, Text)                                          \
  F(HvxSpec, Text)                                         \
  F(ElasticSpotSpecs, RecList<ElasticSpotSpec>)            \
  F(ExtraPodSpec, Rec<ExtraPodSpec>)                       \
  F(HyperNodeSchedulingConfig, Rec<HyperNodeSchedulingConfig>) \
  F(Image, Text)                                           \
  F(ImageConfig, Rec<ImageConfig>)                         \
  F(IsCheif, Bool)                                         \
  F(IsChief, Bool)                                         \
  F(LocalMountSpecs, RecList<LocalMountSpec>)              \
  F(OversoldType, Text)                                    \
  F(PodCount, Int64)                                       \
  F(QuotaId, Text)                                         \
  F(ResourceConfig, Rec<ResourceConfig>)                   \
  F(RestartPolicy, Text)                                   \
  F(ServiceSpec, Rec<ServiceSpec>)                         \
  F(SpotSpec, Rec<SpotSpec>)                               \
  F(StartupDependencies, RecList<StartupDependency>)       \
  F(SystemDisk, Rec<SystemDisk>)                           \
  F(Type, Text)                                            \
  F(UseSpotInstance, Bool)

// Two parallel pairs: HyperNodes and NodeNames, and the same two with the AntiAffinity prefix. The
// hyper nodes are lists of records, but the node names are one single text, so several names have
// to be joined by the caller. EnableAssignNode is a boolean here, while the job list filter of
// that name is a text.
#define TRN_AssignNodeSpec(F)                        \
  F(AntiAffinityHyperNodes, RecList<HyperNodeSpec>)  \
  F(AntiAffinityNodeNames, Text)                     \
  F(EnableAssignNode, Bool)                          \
  F(HyperNodes, RecList<HyperNodeSpec>)              \
  F(NodeNames, Text)

// The element type of both HyperNodes and AntiAffinityHyperNodes, so a change affects both lists.
// NodeNames is again one text and not a list.
#define TRN_HyperNodeSpec(F) \
  F(HyperNodeName, Text)     \
  F(NodeNames, Text)

// The replica bounds have 32 bits while PodCount of the enclosing JobSpec has 64, so copying a pod
// count into a bound narrows it and needs a range check. MaxReplicas precedes MinReplicas, which
// matters to code that goes through the fields by position.
#define TRN_AutoScalingSpec(F)                           \
  F(AutoscalingMetricSpec, Rec<AutoscalingMetricSpec>)   \
  F(MaxReplicas, Int32)                                  \
  F(MinReplicas, Int32)                                  \
  F(PodsToDelete, List<std::string>)                     \
  F(ScalingStrategy, Text)

// TargetValue is a whole number and cannot hold 0.5. Tolerance is a text, so a fraction such as
// "0.1" passes through it without floating-point rounding.
#define TRN_AutoscalingMetricSpec(F)    \
  F(MetricName, Text)                   \
  F(StabilizationWindowSeconds, Int32)  \
  F(TargetValue, Int32)                 \
  F(Tolerance, Text)

// 64-bit limits here, 32-bit ones in SpotSpec.
#define TRN_ElasticSpotSpec(F)   \
  F(InstanceType, Text)          \
  F(SpotDiscountLimit, Float64)  \
  F(SpotPriceLimit, Float64)     \
  F(SpotStrategy, Text)

// Belongs to one role: each JobSpec has its own record, so MinAvailable is set per role and not
// for the whole job.
#define TRN_HyperNodeSchedulingConfig(F) \
  F(MinAvailable, Int32)                 \
  F(QualityPolicy, Text)

// Masked() is a field option and takes the same slot after the type that Key(...) takes in other
// lists. Most fields have no option, so a line that loses it still compiles; take care to keep it
// when this list is edited or copied.
#define TRN_ImageConfig(F)         \
  F(Auth, Text)                    \
  F(DockerRegistry, Text)          \
  F(Password, Text, Masked())      \
  F(Username, Text)

// Mounts of a single role, held as a list in its JobSpec. DataSources of the request is a separate
// list for the whole job, and neither fills the other.
#define TRN_LocalMountSpec(F) \
  F(LocalPath, Text)          \
  F(MountMode, Text)          \
  F(MountPath, Text)

// Amounts are texts ("8", "64Gi").
#define TRN_ResourceConfig(F) \
  F(CPU, Text)                \
  F(GPU, Text)                \
  F(GPUType, Text)            \
  F(Memory, Text)             \
  F(SharedMemory, Text)

// List<> takes a C++ element type, here int32_t, whereas a single value uses a tag such as Int32.
// Records go through Rec<> or RecList<> instead.
#define TRN_ServiceSpec(F)          \
  F(DefaultPort, Int32)             \
  F(ExtraPorts, List<int32_t>)      \
  F(ServiceMode, Text)

// Do not compare these limits for equality with those of ElasticSpotSpec: 0.1 stored in 32 bits
// and widened to 64 becomes about 0.1000000015, which differs from the 64-bit 0.1. Copying from
// that record to this one loses digits.
#define TRN_SpotSpec(F)          \
  F(SpotDiscountLimit, Float32)  \
  F(SpotPriceLimit, Float32)     \
  F(SpotStrategy, Text)

// `MinReplicas` is a text here, unlike AutoScalingSpec's.
#define TRN_StartupDependency(F) \
  F(MinReplicas, Text)           \
  F(OnPhase, Text)               \
  F(Type, Text)

// Size is a bare number, so its unit is not visible in the value, unlike the Memory text of
// ResourceConfig, where "64Gi" carries its own.
#define TRN_SystemDisk(F)     \
  F(Category, Text)           \
  F(PerformanceLevel, Text)   \
  F(Size, Int64)

// ---------------------------------------------------------------------------
// Job-wide settings, elastic training and credential injection.

#define TRN_JobSettings(F)                    \
  F(AdvancedSettings, AnyMap)                 \
  F(AllocateAllRDMADevices, Bool)             \
  F(AllowUnschedulableNodes, Bool)            \
  F(BusinessUserId, Text)                     \
  F(Caller, Text)                             \
  F(PelvaneConfig, Rec<PelvaneConfig>)        \
  F(DisableHvxStockCheck, Bool)               \
  F(Driver, Text)                             \
  F(ElasticSpotJobMaxRestartTimes, Int32)     \
  F(EnableCPUAffinity, Bool)                  \
  F(EnableNBKDev, Bool)                       \
  F(EnableErrorMonitoringInQuorvex, Bool)     \
  F(EnableBktAppend, Bool)                    \
  F(EnableRDMA, Bool)                         \
  F(EnableSanityCheck, Bool)                  \
  F(EnableSurlowResource, Bool)               \
  F(ErrorMonitoringArgs, Text)                \
  F(JobReservedMinutes, Int32)                \
  F(JobReservedPolicy, Text)                  \
  F(ModelConfig, Rec<ModelConfig>)            \
  F(OversoldType, Text)                       \
  F(PipelineId, Text)                         \
  F(SanityCheckArgs, Text)                    \
  F(Shell, Text)                              \
  F(Tags, TextMap)                            \
  F(TerminationGracePeriodSeconds, Int64)

// Reached through JobSettings, so it applies to the whole job. Its nested ResourceLimit is
// separate from the ResourceConfig of each role.
#define TRN_PelvaneConfig(F)              \
  F(CommandType, Text)                    \
  F(EnableResourceEstimation, Bool)       \
  F(ExecutionMode, Text)                  \
  F(ResourceLimit, Rec<ResourceLimit>)

// Shares CPU, GPU and Memory with ResourceConfig, also as texts, but has no GPUType or
// SharedMemory. The two are different types, so one cannot stand in for the other.
#define TRN_ResourceLimit(F) \
  F(CPU, Text)               \
  F(GPU, Text)               \
  F(Memory, Text)

// ModelName occurs here and again inside ModelTemplate. They are two keys at different depths, and
// setting one leaves the other as it was.
#define TRN_ModelConfig(F) \
  F(ModelName, Text)       \
  F(ModelTemplate, Rec<ModelTemplate>)

// Collections is a single text in spite of its plural name; several values have to be joined into
// it by the caller.
#define TRN_ModelTemplate(F) \
  F(Collections, Text)       \
  F(ModelName, Text)         \
  F(Provider, Text)

// Three separate pairs of bounds: one with the JVQ prefix, one with PS and one with no prefix.
// Each pair has keys of its own, and filling a pair does not set any of the Enable switches. Nor
// are the bounds compared before sending: a MinParallelism of 8 with a MaxParallelism of 4 goes
// out as it is, and the service decides.
#define TRN_JobElasticSpec(F)          \
  F(QuorvexDockerImage, Text)          \
  F(QuorvexType, Text)                 \
  F(JVQMaxParallelism, Int32)          \
  F(JVQMinParallelism, Int32)          \
  F(ElasticStrategy, Text)             \
  F(EnableQuorvex, Bool)               \
  F(EnableJVQ, Bool)                   \
  F(EnableElasticTraining, Bool)       \
  F(EnablePsJobElasticPS, Bool)        \
  F(EnablePsJobElasticWorker, Bool)    \
  F(EnablePsResourceEstimate, Bool)    \
  F(MaxParallelism, Int32)             \
  F(MinParallelism, Int32)             \
  F(PSMaxParallelism, Int32)           \
  F(PSMinParallelism, Int32)

// Top of a four-level chain: this record holds items, an item holds roles, and a role may hold one
// AssumeUserInfo. EnableCredentialInject is a key of its own, so adding items does not switch it
// on.
#define TRN_CredentialConfig(F)                             \
  F(CirrovaEnvRoleKey, Text)                                \
  F(CredentialConfigItems, RecList<CredentialConfigItem>)   \
  F(EnableCredentialInject, Bool)

// `Key` in the first position is an ordinary field name, as in CreateJobRequestCustomEnvs. It is
// not the Key("...") option, which comes after the type and renames a field on the wire.
#define TRN_CredentialConfigItem(F)   \
  F(Key, Text)                        \
  F(Roles, RecList<CredentialRole>)   \
  F(Type, Text)

// Policy is one text, so a structured policy has to be serialized by the caller before it is
// stored here. AssumeUserInfo is a single record, not a list: two users need two roles.
#define TRN_CredentialRole(F)                \
  F(AssumeRoleFor, Text)                     \
  F(AssumeUserInfo, Rec<AssumeUserInfo>)     \
  F(Policy, Text)                            \
  F(RoleArn, Text)                           \
  F(RoleType, Text)

// SecurityToken is, with the Password of ImageConfig, one of the two fields in this header that
// carry Masked(). Keep the option when the list is changed.
#define TRN_AssumeUserInfo(F)          \
  F(AccessKeyId, Text)                 \
  F(Id, Text)                          \
  F(SecurityToken, Text, Masked())     \
  F(Type, Text)

// ---------------------------------------------------------------------------
// What a role's pods carry beyond the main container.

#define TRN_ExtraPodSpec(F)                          \
  F(InitContainers, RecList<ContainerSpec>)          \
  F(Lifecycle, Rec<Lifecycle>)                       \
  F(MainContainerSecurityContext, Rec<SecurityContext>) \
  F(PodAnnotations, TextMap)                         \
  F(PodLabels, TextMap)                              \
  F(SharedVolumeMountPaths, List<std::string>)       \
  F(SideCarContainers, RecList<ContainerSpec>)

// Describes both the init containers and the sidecars, so a field added here reaches both lists.
// The main container does not use it: its image is in JobSpec, and only its security context, of
// the same type as the one here, is in ExtraPodSpec. Command and Args are lists with one element
// per argument, unlike UserCommand of the request, which is one text.
#define TRN_ContainerSpec(F)                     \
  F(Args, List<std::string>)                     \
  F(Command, List<std::string>)                  \
  F(Env, RecList<EnvVar>)                        \
  F(Image, Text)                                 \
  F(Name, Text)                                  \
  F(Resources, Rec<ResourceRequirements>)        \
  F(SecurityContext, Rec<SecurityContext>)       \
  F(WorkingDir, Text)

// Env is a list of these pairs, so it keeps its order and can hold the same name twice. Envs of
// the request is a map, where a name occurs once; turning the list into a map drops the
// duplicates.
#define TRN_EnvVar(F) \
  F(Name, Text)       \
  F(Value, Text)

// The resource names are keys of the maps and not fields, so a new kind of resource needs no
// change here. ResourceConfig, by contrast, has a fixed field for each amount.
#define TRN_ResourceRequirements(F) \
  F(Limits, TextMap)                \
  F(Requests, TextMap)

// Zero is a real id in RunAsUser and RunAsGroup, namely root on Linux, so it must not be used to
// mean that nothing was set. The same record serves the main container and each ContainerSpec.
#define TRN_SecurityContext(F)                             \
  F(Capabilities, Rec<SecurityContextCapabilities>)        \
  F(Privileged, Bool)                                      \
  F(RunAsGroup, Int64)                                     \
  F(RunAsUser, Int64)                                      \
  F(SeccompProfile, Rec<SeccompProfile>)

// Add and Drop are independent lists. A capability named in both stays in both, since nothing at
// this level reconciles them.
#define TRN_SecurityContextCapabilities(F) \
  F(Add, List<std::string>)                \
  F(Drop, List<std::string>)

// Follows the Kubernetes record of the same shape, where LocalhostProfile names a profile file and
// counts only when Type is "Localhost".
#define TRN_SeccompProfile(F) \
  F(LocalhostProfile, Text)   \
  F(Type, Text)

// The two hook chains are distinct types with the same fields.
#define TRN_Lifecycle(F)                   \
  F(PostStart, Rec<LifecyclePostStart>)    \
  F(PreStop, Rec<LifecyclePreStop>)
// clang-format on
#define TRN_LifecyclePostStart(F) F(Exec, Rec<LifecyclePostStartExec>)
// The command lies three levels below Lifecycle, at PostStart, Exec, Command. Each argument is its
// own element, so "sleep 5" is written as the two elements "sleep" and "5".
#define TRN_LifecyclePostStartExec(F) F(Command, List<std::string>)
// Mirrors the PostStart chain by hand: a field added to one hook does not appear in the other, and
// code that handles both hooks has to be written twice or as a template.
#define TRN_LifecyclePreStop(F) F(Exec, Rec<LifecyclePreStopExec>)
#define TRN_LifecyclePreStopExec(F) F(Command, List<std::string>)
