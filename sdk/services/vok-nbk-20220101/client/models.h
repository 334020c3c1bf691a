// The records of the notebook-instance service: one table of every request,
// answer and nested record, each declared once; members, accessors,
// String/GoString and descriptors come from platform/record. The field lists
// live in the models_*.h parts; this file holds the one record list.
#pragma once

#include "platform/record/record.h"
#include "sdk/services/vok-nbk-20220101/client/models_aux.h"
#include "sdk/services/vok-nbk-20220101/client/models_create.h"
#include "sdk/services/vok-nbk-20220101/client/models_get.h"
#include "sdk/services/vok-nbk-20220101/client/models_list.h"
#include "sdk/services/vok-nbk-20220101/client/models_shared.h"
#include "sdk/services/vok-nbk-20220101/client/models_update.h"

// clang-format off
#define NBK_RECORDS(R) \
  R(CreateIdleInstanceCullerRequest, NBK_CreateIdleInstanceCullerRequest) \
  R(CreateIdleInstanceCullerResponse, NBK_CreateIdleInstanceCullerResponse) \
  R(CreateIdleInstanceCullerResponseBody, NBK_CreateIdleInstanceCullerResponseBody) \
  R(CreateSanityCheckTaskRequest, NBK_CreateSanityCheckTaskRequest) \
  R(CreateSanityCheckTaskResponse, NBK_CreateSanityCheckTaskResponse) \
  R(CreateSanityCheckTaskResponseBody, NBK_CreateSanityCheckTaskResponseBody) \
  R(DeleteInstanceResponse, NBK_DeleteInstanceResponse) \
  R(DeleteInstanceResponseBody, NBK_DeleteInstanceResponseBody) \
  R(GetInstanceEventsRequest, NBK_GetInstanceEventsRequest) \
  R(GetInstanceEventsResponse, NBK_GetInstanceEventsResponse) \
  R(GetInstanceEventsResponseBody, NBK_GetInstanceEventsResponseBody) \
  R(GetMetricsRequest, NBK_GetMetricsRequest) \
  R(GetMetricsResponse, NBK_GetMetricsResponse) \
  R(GetMetricsResponseBody, NBK_GetMetricsResponseBody) \
  R(GetSanityCheckTaskRequest, NBK_GetSanityCheckTaskRequest) \
  R(GetSanityCheckTaskResponse, NBK_GetSanityCheckTaskResponse) \
  R(GetSanityCheckTaskResponseBody, NBK_GetSanityCheckTaskResponseBody) \
  R(GetSanityCheckTaskResponseBodyCheckDetails, NBK_GetSanityCheckTaskResponseBodyCheckDetails) \
  R(GetTokenRequest, NBK_GetTokenRequest) \
  R(GetTokenResponse, NBK_GetTokenResponse) \
  R(GetTokenResponseBody, NBK_GetTokenResponseBody) \
  R(ListHvxSpecsRequest, NBK_ListHvxSpecsRequest) \
  R(ListHvxSpecsResponse, NBK_ListHvxSpecsResponse) \
  R(ListHvxSpecsResponseBody, NBK_ListHvxSpecsResponseBody) \
  R(ListHvxSpecsResponseBodyHvxSpecs, NBK_ListHvxSpecsResponseBodyHvxSpecs) \
  R(ListHvxSpecsResponseBodyHvxSpecsLabels, NBK_ListHvxSpecsResponseBodyHvxSpecsLabels) \
  R(StartInstanceResponse, NBK_StartInstanceResponse) \
  R(StartInstanceResponseBody, NBK_StartInstanceResponseBody) \
  R(StopInstanceRequest, NBK_StopInstanceRequest) \
  R(StopInstanceResponse, NBK_StopInstanceResponse) \
  R(StopInstanceResponseBody, NBK_StopInstanceResponseBody) \
  R(BandwidthLimit, NBK_BandwidthLimit) \
  R(CredentialConfig, NBK_CredentialConfig) \
  R(CredentialConfigConfigs, NBK_CredentialConfigConfigs) \
  R(CredentialConfigConfigsRoles, NBK_CredentialConfigConfigsRoles) \
  R(CredentialConfigConfigsRolesUserInfo, NBK_CredentialConfigConfigsRolesUserInfo) \
  R(DynamicMount, NBK_DynamicMount) \
  R(DynamicMountPoint, NBK_DynamicMountPoint) \
  R(ForwardInfo, NBK_ForwardInfo) \
  R(ForwardInfoResponse, NBK_ForwardInfoResponse) \
  R(ForwardInfoResponseConnectInfo, NBK_ForwardInfoResponseConnectInfo) \
  R(ForwardInfoResponseConnectInfoInternet, NBK_ForwardInfoResponseConnectInfoInternet) \
  R(ForwardInfoResponseConnectInfoIntranet, NBK_ForwardInfoResponseConnectInfoIntranet) \
  R(PodIp, NBK_PodIp) \
  R(ServiceConfig, NBK_ServiceConfig) \
  R(CreateInstanceRequest, NBK_CreateInstanceRequest) \
  R(CreateInstanceRequestAffinity, NBK_CreateInstanceRequestAffinity) \
  R(CreateInstanceRequestAffinityCPU, NBK_CreateInstanceRequestAffinityCPU) \
  R(CreateInstanceRequestAssignNodeSpec, NBK_CreateInstanceRequestAssignNodeSpec) \
  R(CreateInstanceRequestCloudDisks, NBK_CreateInstanceRequestCloudDisks) \
  R(CreateInstanceRequestCloudDisksStatus, NBK_CreateInstanceRequestCloudDisksStatus) \
  R(CreateInstanceRequestDatasets, NBK_CreateInstanceRequestDatasets) \
  R(CreateInstanceRequestDockerConfig, NBK_CreateInstanceRequestDockerConfig) \
  R(CreateInstanceRequestLabels, NBK_CreateInstanceRequestLabels) \
  R(CreateInstanceRequestRequestedResource, NBK_CreateInstanceRequestRequestedResource) \
  R(CreateInstanceRequestSpotSpec, NBK_CreateInstanceRequestSpotSpec) \
  R(CreateInstanceRequestTag, NBK_CreateInstanceRequestTag) \
  R(CreateInstanceRequestUserCommand, NBK_CreateInstanceRequestUserCommand) \
  R(CreateInstanceRequestUserCommandOnStart, NBK_CreateInstanceRequestUserCommandOnStart) \
  R(CreateInstanceRequestUserVpc, NBK_CreateInstanceRequestUserVpc) \
  R(CreateInstanceResponse, NBK_CreateInstanceResponse) \
  R(CreateInstanceResponseBody, NBK_CreateInstanceResponseBody) \
  R(UpdateInstanceRequest, NBK_UpdateInstanceRequest) \
  R(UpdateInstanceRequestAffinity, NBK_UpdateInstanceRequestAffinity) \
  R(UpdateInstanceRequestAffinityCPU, NBK_UpdateInstanceRequestAffinityCPU) \
  R(UpdateInstanceRequestAssignNodeSpec, NBK_UpdateInstanceRequestAssignNodeSpec) \
  R(UpdateInstanceRequestCloudDisks, NBK_UpdateInstanceRequestCloudDisks) \
  R(UpdateInstanceRequestDatasets, NBK_UpdateInstanceRequestDatasets) \
  R(UpdateInstanceRequestRequestedResource, NBK_UpdateInstanceRequestRequestedResource) \
  R(UpdateInstanceRequestSpotSpec, NBK_UpdateInstanceRequestSpotSpec) \
  R(UpdateInstanceRequestUserCommand, NBK_UpdateInstanceRequestUserCommand) \
  R(UpdateInstanceRequestUserCommandOnStart, NBK_UpdateInstanceRequestUserCommandOnStart) \
  R(UpdateInstanceRequestUserVpc, NBK_UpdateInstanceRequestUserVpc) \
  R(UpdateInstanceResponse, NBK_UpdateInstanceResponse) \
  R(UpdateInstanceResponseBody, NBK_UpdateInstanceResponseBody) \
  R(GetInstanceRequest, NBK_GetInstanceRequest) \
  R(GetInstanceResponse, NBK_GetInstanceResponse) \
  R(GetInstanceResponseBody, NBK_GetInstanceResponseBody) \
  R(GetInstanceResponseBodyAffinity, NBK_GetInstanceResponseBodyAffinity) \
  R(GetInstanceResponseBodyAffinityCPU, NBK_GetInstanceResponseBodyAffinityCPU) \
  R(GetInstanceResponseBodyCloudDisks, NBK_GetInstanceResponseBodyCloudDisks) \
  R(GetInstanceResponseBodyCloudDisksStatus, NBK_GetInstanceResponseBodyCloudDisksStatus) \
  R(GetInstanceResponseBodyDatasets, NBK_GetInstanceResponseBodyDatasets) \
  R(GetInstanceResponseBodyDockerConfig, NBK_GetInstanceResponseBodyDockerConfig) \
  R(GetInstanceResponseBodyIdleInstanceCuller, NBK_GetInstanceResponseBodyIdleInstanceCuller) \
  R(GetInstanceResponseBodyInstanceShutdownTimer, NBK_GetInstanceResponseBodyInstanceShutdownTimer) \
  R(GetInstanceResponseBodyInstanceSnapshotList, NBK_GetInstanceResponseBodyInstanceSnapshotList) \
  R(GetInstanceResponseBodyLabels, NBK_GetInstanceResponseBodyLabels) \
  R(GetInstanceResponseBodyLatestSnapshot, NBK_GetInstanceResponseBodyLatestSnapshot) \
  R(GetInstanceResponseBodyNodeErrorRecovery, NBK_GetInstanceResponseBodyNodeErrorRecovery) \
  R(GetInstanceResponseBodyRequestedResource, NBK_GetInstanceResponseBodyRequestedResource) \
  R(GetInstanceResponseBodyTags, NBK_GetInstanceResponseBodyTags) \
  R(GetInstanceResponseBodyUserVpc, NBK_GetInstanceResponseBodyUserVpc) \
  R(ListInstancesRequest, NBK_ListInstancesRequest) \
  R(ListInstancesRequestTag, NBK_ListInstancesRequestTag) \
  R(ListInstancesShrinkRequest, NBK_ListInstancesShrinkRequest) \
  R(ListInstancesResponse, NBK_ListInstancesResponse) \
  R(ListInstancesResponseBody, NBK_ListInstancesResponseBody) \
  R(ListInstancesResponseBodyInstances, NBK_ListInstancesResponseBodyInstances) \
  R(ListInstancesResponseBodyInstancesAffinity, NBK_ListInstancesResponseBodyInstancesAffinity) \
  R(ListInstancesResponseBodyInstancesAffinityCPU, NBK_ListInstancesResponseBodyInstancesAffinityCPU) \
  R(ListInstancesResponseBodyInstancesCloudDisks, NBK_ListInstancesResponseBodyInstancesCloudDisks) \
  R(ListInstancesResponseBodyInstancesDatasets, NBK_ListInstancesResponseBodyInstancesDatasets) \
  R(ListInstancesResponseBodyInstancesIdleInstanceCuller, NBK_ListInstancesResponseBodyInstancesIdleInstanceCuller) \
  R(ListInstancesResponseBodyInstancesInstanceShutdownTimer, NBK_ListInstancesResponseBodyInstancesInstanceShutdownTimer) \
  R(ListInstancesResponseBodyInstancesInstanceSnapshotList, NBK_ListInstancesResponseBodyInstancesInstanceSnapshotList) \
  R(ListInstancesResponseBodyInstancesLabels, NBK_ListInstancesResponseBodyInstancesLabels) \
  R(ListInstancesResponseBodyInstancesLatestSnapshot, NBK_ListInstancesResponseBodyInstancesLatestSnapshot) \
  R(ListInstancesResponseBodyInstancesRequestedResource, NBK_ListInstancesResponseBodyInstancesRequestedResource) \
  R(ListInstancesResponseBodyInstancesTags, NBK_ListInstancesResponseBodyInstancesTags) \
  R(ListInstancesResponseBodyInstancesUserVpc, NBK_ListInstancesResponseBodyInstancesUserVpc)

// clang-format on
namespace vok_nbk_20220101::client {
// The list is expanded twice, and the order matters. Many records name a type that comes later in
// the list: CreateIdleInstanceCullerResponse holds a Rec of CreateIdleInstanceCullerResponseBody,
// which is the next row. The first pass makes every name known, so the second can declare the
// members in any order. A type used in Rec or RecList must therefore have its own row in
// NBK_RECORDS. The field list macros are expanded only at this point, after all the parts are
// included, which lets one part use a helper macro or a record name that belongs to another.
NBK_RECORDS(VOK_RECORD_FORWARD)
NBK_RECORDS(VOK_RECORD_DECLARE)
}  // namespace vok_nbk_20220101::client
