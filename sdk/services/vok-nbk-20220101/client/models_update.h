// Field lists of the update-instance request (a patch: absent fields are
// kept, the Disassociate switches remove sections) and its answer.
// Included by models.h only.
#pragma once

// clang-format off
#define NBK_UpdateInstanceRequest(F)                                \
  F(Accessibility, Text)                                            \
  F(Affinity, Rec<UpdateInstanceRequestAffinity>)                   \
  F(AssignNodeSpec, Rec<UpdateInstanceRequestAssignNodeSpec>)       \
  F(CloudDisks, RecList<UpdateInstanceRequestCloudDisks>)           \
  F(CredentialConfig, Rec<CredentialConfig>)                        \
  F(Datasets, RecList<UpdateInstanceRequestDatasets>)               \
  F(DisassociateAssignNode, Bool)                                   \
  F(DisassociateCredential, Bool)                                   \
  F(DisassociateDatasets, Bool)                                     \
  F(DisassociateDriver, Bool)                                       \
  F(DisassociateEnvironmentVariables, Bool)                         \
  F(DisassociateForwardInfos, Bool)                                 \
  F(DisassociateMigrationOptions, Bool)                             \
  F(DisassociateSpot, Bool)                                         \
  F(DisassociateUserCommand, Bool)                                  \
  F(DisassociateVpc, Bool)                                          \
  F(Driver, Text)                                                   \
  F(DynamicMount, Rec<DynamicMount>)                                \
  F(HvxSpec, Text)                                                  \
  F(EnvironmentVariables, AnyMap)                                   \
  F(ImageAuth, Text)                                                \
  F(ImageId, Text)                                                  \
  F(ImageUrl, Text)                                                 \
  F(InstanceName, Text)                                             \
  F(MigrationOptions, AnyMap)                                       \
  F(OversoldType, Text)                                             \
  F(Priority, Int64)                                                \
  F(RequestedResource, Rec<UpdateInstanceRequestRequestedResource>) \
  F(SpotSpec, Rec<UpdateInstanceRequestSpotSpec>)                   \
  F(StartInstance, Bool)                                            \
  F(UserCommand, Rec<UpdateInstanceRequestUserCommand>)             \
  F(UserId, Text)                                                   \
  F(UserVpc, Rec<UpdateInstanceRequestUserVpc>)                     \
  F(WorkspaceSource, Text)

// There is no Disassociate switch for affinity, so it is turned off by sending CPU.Enable as
// false; leaving the record out keeps the current setting.
#define NBK_UpdateInstanceRequestAffinity(F) F(CPU, Rec<UpdateInstanceRequestAffinityCPU>)
// An explicit false and an absent value mean different things in a patch, so set Enable only when
// a change is wanted.
#define NBK_UpdateInstanceRequestAffinityCPU(F) F(Enable, Bool)
// Both node lists are single Text values and not List<std::string>, so the caller has to join
// several names into one string. DisassociateAssignNode is the switch that goes with this section.
#define NBK_UpdateInstanceRequestAssignNodeSpec(F) \
  F(AntiAffinityNodeNames, Text)                   \
  F(NodeNames, Text)
// An update disk is only resized or retyped.
#define NBK_UpdateInstanceRequestCloudDisks(F) \
  F(Capacity, Text)                            \
  F(SubType, Text)
// These are the fields of a listed dataset, so a row from the listing can be copied over one by
// one. The view's ActualMountAccess has no place here. To remove datasets, use
// DisassociateDatasets; leaving Datasets out keeps them.
#define NBK_UpdateInstanceRequestDatasets(F) \
  F(DatasetId, Text)                         \
  F(DatasetVersion, Text)                    \
  F(Dynamic, Bool)                           \
  F(MountAccess, Text)                       \
  F(MountPath, Text)                         \
  F(OptionType, Text)                        \
  F(Options, Text)                           \
  F(Uri, Text)
// All five are Text, matching what the view and the listing report, so a reported amount can be
// sent back without reformatting.
#define NBK_UpdateInstanceRequestRequestedResource(F) \
  F(CPU, Text)                                        \
  F(GPU, Text)                                        \
  F(GPUType, Text)                                    \
  F(Memory, Text)                                     \
  F(SharedMemory, Text)
// The discount limit, duration and price limit are Text as well, so numbers have to be formatted
// by the caller. DisassociateSpot goes with this section.
#define NBK_UpdateInstanceRequestSpotSpec(F) \
  F(SpotDiscountLimit, Text)                 \
  F(SpotDuration, Text)                      \
  F(SpotPriceLimit, Text)                    \
  F(SpotStrategy, Text)
// The script text sits two levels down, at UserCommand.OnStart.Content. The view returns only a
// UserCommandId, so the current text cannot be read back from there.
#define NBK_UpdateInstanceRequestUserCommand(F) F(OnStart, Rec<UpdateInstanceRequestUserCommandOnStart>)
// DisassociateUserCommand is the way to remove the command; leaving Content out keeps what is set.
#define NBK_UpdateInstanceRequestUserCommandOnStart(F) F(Content, Text)
// Takes the plain ForwardInfo, without connection state, and has no Ip, so a UserVpc taken from
// the view must be rebuilt rather than passed on. Two switches touch this section: DisassociateVpc
// for the whole and DisassociateForwardInfos for the forwardings nested in it.
#define NBK_UpdateInstanceRequestUserVpc(F) \
  F(BandwidthLimit, Rec<BandwidthLimit>)    \
  F(DefaultRoute, Text)                     \
  F(ExtendedCIDRs, List<std::string>)       \
  F(ForwardInfos, RecList<ForwardInfo>)     \
  F(SecurityGroupId, Text)                  \
  F(VSwitchId, Text)                        \
  F(VpcId, Text)

// Wrapped like the other answers, with the body type below as the inner record.
#define NBK_UpdateInstanceResponse(F) NBK_RESPONSE_FIELDS_(F, UpdateInstanceResponseBody)
// The changed instance is identified by InstanceId alone; its new state has to be fetched with a
// GetInstance call.
#define NBK_UpdateInstanceResponseBody(F) \
  F(Code, Text)                           \
  F(HttpStatusCode, Int32)                \
  F(InstanceId, Text)                     \
  F(Message, Text)                        \
  F(RequestId, Text)                      \
  F(Success, Bool)
// clang-format on
