// Field lists of the sub-records that the create and update requests send
// and the instance view and list rows receive. Included by models.h only.
#pragma once

// clang-format off
#define NBK_BandwidthLimit(F)                 \
  F(EgressRate, Text)                         \
  F(EgressWhitelists, List<std::string>)      \
  F(IngressRate, Text)                        \
  F(IngressWhitelists, List<std::string>)

// One type serves the view, the list rows and the update request, so a value read from an instance
// can be placed in an update without conversion. Roles are reached through two lists: Configs,
// then Roles in each entry.
#define NBK_CredentialConfig(F)                     \
  F(CirrovaEnvRoleKey, Text)                        \
  F(Configs, RecList<CredentialConfigConfigs>)      \
  F(Enable, Bool)
// Type here describes the config entry; RoleType and UserInfo.Type further down are separate
// fields.
#define NBK_CredentialConfigConfigs(F)              \
  F(Key, Text)                                      \
  F(Roles, RecList<CredentialConfigConfigsRoles>)   \
  F(Type, Text)
// UserInfo is a single optional record per role, not a list, unlike the two levels above it.
#define NBK_CredentialConfigConfigsRoles(F)               \
  F(AssumeRoleFor, Text)                                  \
  F(Policy, Text)                                         \
  F(RoleArn, Text)                                        \
  F(RoleType, Text)                                       \
  F(UserInfo, Rec<CredentialConfigConfigsRolesUserInfo>)
// This is the deepest level of the credential tree, so all records above it have to be set before
// these values can be sent.
#define NBK_CredentialConfigConfigsRolesUserInfo(F) \
  F(AccessKeyId, Text)                              \
  F(Id, Text)                                       \
  F(SecurityToken, Text)                            \
  F(Type, Text)

// Enable and MountPoints are independent fields, so a list of mount points does not by itself
// imply that Enable is true.
#define NBK_DynamicMount(F) \
  F(Enable, Bool)           \
  F(MountPoints, RecList<DynamicMountPoint>)
// Used only as an element of MountPoints.
#define NBK_DynamicMountPoint(F) \
  F(Options, Text)               \
  F(RootPath, Text)

// A forwarding as asked for, and (with its connection state) as reported.
#define NBK_ForwardInfo(F)            \
  F(AccessType, List<std::string>)    \
  F(ContainerName, Text)              \
  F(EipAllocationId, Text)            \
  F(Enable, Bool)                     \
  F(ExternalPort, Text)               \
  F(ForwardPort, Text)                \
  F(Name, Text)                       \
  F(NatGatewayId, Text)               \
  F(NlbGatewayId, Text)               \
  F(SSHPublicKey, Text)
// Repeats all ten fields of ForwardInfo and adds ConnectInfo. The two lists are written out
// separately, so a new setting has to be added to both to be sent and seen.
#define NBK_ForwardInfoResponse(F)                      \
  F(AccessType, List<std::string>)                      \
  F(ConnectInfo, Rec<ForwardInfoResponseConnectInfo>)   \
  F(ContainerName, Text)                                \
  F(EipAllocationId, Text)                              \
  F(Enable, Bool)                                       \
  F(ExternalPort, Text)                                 \
  F(ForwardPort, Text)                                  \
  F(Name, Text)                                         \
  F(NatGatewayId, Text)                                 \
  F(NlbGatewayId, Text)                                 \
  F(SSHPublicKey, Text)
// Internet and Intranet are separate optional records; check each before reading its endpoint.
#define NBK_ForwardInfoResponseConnectInfo(F)                 \
  F(Internet, Rec<ForwardInfoResponseConnectInfoInternet>)    \
  F(Intranet, Rec<ForwardInfoResponseConnectInfoIntranet>)    \
  F(Message, Text)                                            \
  F(Phase, Text)
// Port is Text, as are ExternalPort and ForwardPort, so it needs parsing before numeric use.
#define NBK_ForwardInfoResponseConnectInfoInternet(F) \
  F(Endpoint, Text)                                   \
  F(Port, Text)
// Same layout as the Internet record but a distinct type.
#define NBK_ForwardInfoResponseConnectInfoIntranet(F) \
  F(Endpoint, Text)                                   \
  F(Port, Text)

// Received only, and only in the single-instance view; list rows do not have it.
#define NBK_PodIp(F)     \
  F(InterfaceName, Text) \
  F(Ip, Text)            \
  F(Type, Text)

// Also received only: the update request has no ServiceConfig field.
#define NBK_ServiceConfig(F)     \
  F(CodeServerAuth, Text)        \
  F(CodeServerPassword, Text)    \
  F(JupyterServerAuth, Text)     \
  F(JupyterServerPassword, Text)
// clang-format on
