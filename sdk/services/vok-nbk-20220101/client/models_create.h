// Field lists of the create-instance request (also the schema of the
// instance configuration file) and its answer. Included by models.h only.
#pragma once

// clang-format off
#define NBK_CreateInstanceRequest(F)                                \
  F(AccessRestrictionRules, TextMap)                                \
  F(Accessibility, Text)                                            \
  F(Affinity, Rec<CreateInstanceRequestAffinity>)                   \
  F(AssignNodeSpec, Rec<CreateInstanceRequestAssignNodeSpec>)       \
  F(CloudDisks, RecList<CreateInstanceRequestCloudDisks>)           \
  F(CredentialConfig, Rec<CredentialConfig>)                        \
  F(Datasets, RecList<CreateInstanceRequestDatasets>)               \
  F(DockerConfig, Rec<CreateInstanceRequestDockerConfig>)           \
  F(Driver, Text)                                                   \
  F(DynamicMount, Rec<DynamicMount>)                                \
  F(HvxSpec, Text)                                                  \
  F(EnvironmentVariables, TextMap)                                  \
  F(ImageAuth, Text)                                                \
  F(ImageId, Text)                                                  \
  F(ImageUrl, Text)                                                 \
  F(InstanceName, Text)                                             \
  F(Labels, RecList<CreateInstanceRequestLabels>)                   \
  F(MigrationOptions, AnyMap)                                       \
  F(OversoldType, Text)                                             \
  F(Priority, Int64)                                                \
  F(RequestedResource, Rec<CreateInstanceRequestRequestedResource>) \
  F(ResourceId, Text)                                               \
  F(SpotSpec, Rec<CreateInstanceRequestSpotSpec>)                   \
  F(Tag, RecList<CreateInstanceRequestTag>)                         \
  F(UserCommand, Rec<CreateInstanceRequestUserCommand>)             \
  F(UserId, Text)                                                   \
  F(UserVpc, Rec<CreateInstanceRequestUserVpc>)                     \
  F(WorkspaceId, Text)                                              \
  F(WorkspaceSource, Text)

// The flag sits two records down, so both this record and the CPU one must be set to send it:
// {"Affinity":{"CPU":{"Enable":true}}}.
#define NBK_CreateInstanceRequestAffinity(F) F(CPU, Rec<CreateInstanceRequestAffinityCPU>)
#define NBK_CreateInstanceRequestAffinityCPU(F) F(Enable, Bool)
// Both fields are single texts despite their plural names, and this list sets no separator for
// several nodes.
#define NBK_CreateInstanceRequestAssignNodeSpec(F) \
  F(AntiAffinityNodeNames, Text)                   \
  F(NodeNames, Text)
// Capacity is a text here, while the Capacity inside Status is an Int64, so the two cannot be
// assigned to each other without a conversion.
#define NBK_CreateInstanceRequestCloudDisks(F)           \
  F(Capacity, Text)                                      \
  F(MountPath, Text)                                     \
  F(Path, Text)                                          \
  F(Status, Rec<CreateInstanceRequestCloudDisksStatus>)  \
  F(SubType, Text)
// The three numbers are plain Int64 values; nothing in this list ties Available and Usage to
// Capacity.
#define NBK_CreateInstanceRequestCloudDisksStatus(F) \
  F(Available, Int64)                                \
  F(Capacity, Int64)                                 \
  F(Usage, Int64)
// Options is one text and not a nested record, so any structure inside it has to be written out by
// the caller. The list marks no field as required and does not relate DatasetId to Uri.
#define NBK_CreateInstanceRequestDatasets(F) \
  F(DatasetId, Text)                         \
  F(DatasetVersion, Text)                    \
  F(Dynamic, Bool)                           \
  F(MountAccess, Text)                       \
  F(MountPath, Text)                         \
  F(OptionType, Text)                        \
  F(Options, Text)                           \
  F(Uri, Text)
#define NBK_CreateInstanceRequestDockerConfig(F) \
  F(ContainersLimit, Int64)                      \
  F(Enable, Bool)                                \
  F(MountAccessConfigPath, Text)
// Has the same two fields as the Tag record below but is a separate type, so an element of one
// list cannot be put into the other.
#define NBK_CreateInstanceRequestLabels(F) \
  F(Key, Text)                             \
  F(Value, Text)
// Every amount is a text, including the CPU and GPU counts. The machine specifications give these
// as numbers, so a caller who starts from a specification has to format them.
#define NBK_CreateInstanceRequestRequestedResource(F) \
  F(CPU, Text)                                        \
  F(GPU, Text)                                        \
  F(GPUType, Text)                                    \
  F(Memory, Text)                                     \
  F(SharedMemory, Text)
// Limits and duration are texts like the strategy, so a number is sent just as the caller wrote it
// and no range is checked by the type.
#define NBK_CreateInstanceRequestSpotSpec(F) \
  F(SpotDiscountLimit, Text)                 \
  F(SpotDuration, Text)                      \
  F(SpotPriceLimit, Text)                    \
  F(SpotStrategy, Text)
// The request field is called Tag in the singular but holds a list of these pairs.
#define NBK_CreateInstanceRequestTag(F) \
  F(Key, Text)                          \
  F(Value, Text)
// A start command is nested like the affinity flag: {"UserCommand":{"OnStart":{"Content":"..."}}}.
// Both records must be present for the text to be sent.
#define NBK_CreateInstanceRequestUserCommand(F) F(OnStart, Rec<CreateInstanceRequestUserCommandOnStart>)
#define NBK_CreateInstanceRequestUserCommandOnStart(F) F(Content, Text)
// BandwidthLimit and ForwardInfo are records with their own rows in NBK_RECORDS and no request
// prefix. A change to either reaches every record that names it, while the other fields here
// belong to this request alone. ExtendedCIDRs is a list of strings, so several ranges go in as
// separate elements and not as one joined text.
#define NBK_CreateInstanceRequestUserVpc(F) \
  F(BandwidthLimit, Rec<BandwidthLimit>)    \
  F(DefaultRoute, Text)                     \
  F(ExtendedCIDRs, List<std::string>)       \
  F(ForwardInfos, RecList<ForwardInfo>)     \
  F(SecurityGroupId, Text)                  \
  F(VSwitchId, Text)                        \
  F(VpcId, Text)

// NBK_RESPONSE_FIELDS_ is defined in models_aux.h and not here. That works because this macro is
// expanded only once models.h has included both parts; used on its own, this header would leave
// the name unresolved.
#define NBK_CreateInstanceResponse(F) NBK_RESPONSE_FIELDS_(F, CreateInstanceResponseBody)
// InstanceId is the id that the get, start, stop, update and delete calls put into their paths.
// HttpStatusCode is a field of the answer's JSON and separate from the StatusCode of the wrapper,
// so code should be clear about which of the two it reads.
#define NBK_CreateInstanceResponseBody(F) \
  F(Code, Text)                           \
  F(HttpStatusCode, Int32)                \
  F(InstanceId, Text)                     \
  F(Message, Text)                        \
  F(RequestId, Text)                      \
  F(Success, Bool)
// clang-format on
