// The records of the training-job service: requests, answers and every
// record nested in them, one table. The field lists are in models_*.h; each
// record's fields are in the service's own order, never sorted.
#pragma once

#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models_operations.h"
#include "sdk/services/vok-trn-20201203/client/models_submit.h"
#include "sdk/services/vok-trn-20201203/client/models_views.h"

// clang-format off
#define TRN_RECORDS(R)                                                                      \
  /* operation requests, the list request's shrink twin, bodies and responses */            \
  R(GetJobRequest, TRN_GetJobRequest)                                                       \
  R(GetJobEventsRequest, TRN_GetJobEventsRequest)                                           \
  R(GetPodEventsRequest, TRN_GetPodEventsRequest)                                           \
  R(GetPodLogsRequest, TRN_GetPodLogsRequest)                                               \
  R(GetWebTerminalRequest, TRN_GetWebTerminalRequest)                                       \
  R(ListJobsRequest, TRN_ListJobsRequest)                                                   \
  R(ListJobsShrinkRequest, TRN_ListJobsShrinkRequest)                                       \
  R(CreateJobResponseBody, TRN_CreateJobResponseBody)                                       \
  R(DeleteJobResponseBody, TRN_DeleteJobResponseBody)                                       \
  R(StopJobResponseBody, TRN_StopJobResponseBody)                                           \
  R(GetJobEventsResponseBody, TRN_GetJobEventsResponseBody)                                 \
  R(GetPodEventsResponseBody, TRN_GetPodEventsResponseBody)                                 \
  R(GetPodLogsResponseBody, TRN_GetPodLogsResponseBody)                                     \
  R(GetWebTerminalResponseBody, TRN_GetWebTerminalResponseBody)                             \
  R(ListJobsResponseBody, TRN_ListJobsResponseBody)                                         \
  R(CreateJobResponse, TRN_CreateJobResponse)                                               \
  R(DeleteJobResponse, TRN_DeleteJobResponse)                                               \
  R(GetJobResponse, TRN_GetJobResponse)                                                     \
  R(GetJobEventsResponse, TRN_GetJobEventsResponse)                                         \
  R(GetPodEventsResponse, TRN_GetPodEventsResponse)                                         \
  R(GetPodLogsResponse, TRN_GetPodLogsResponse)                                             \
  R(GetWebTerminalResponse, TRN_GetWebTerminalResponse)                                     \
  R(ListJobsResponse, TRN_ListJobsResponse)                                                 \
  R(StopJobResponse, TRN_StopJobResponse)                                                   \
  /* job submission */                                                                      \
  R(CreateJobRequest, TRN_CreateJobRequest)                                                 \
  R(CreateJobRequestCodeSource, TRN_CreateJobRequestCodeSource)                             \
  R(CreateJobRequestCustomEnvs, TRN_CreateJobRequestCustomEnvs)                             \
  R(CreateJobRequestDataSources, TRN_CreateJobRequestDataSources)                           \
  R(CreateJobRequestUserVpc, TRN_CreateJobRequestUserVpc)                                   \
  /* roles */                                                                               \
  R(JobSpec, TRN_JobSpec)                                                                   \
  R(AssignNodeSpec, TRN_AssignNodeSpec)                                                     \
  R(HyperNodeSpec, TRN_HyperNodeSpec)                                                       \
  R(AutoScalingSpec, TRN_AutoScalingSpec)                                                   \
  R(AutoscalingMetricSpec, TRN_AutoscalingMetricSpec)                                       \
  R(ElasticSpotSpec, TRN_ElasticSpotSpec)                                                   \
  R(HyperNodeSchedulingConfig, TRN_HyperNodeSchedulingConfig)                               \
  R(ImageConfig, TRN_ImageConfig)                                                           \
  R(LocalMountSpec, TRN_LocalMountSpec)                                                     \
  R(ResourceConfig, TRN_ResourceConfig)                                                     \
  R(ServiceSpec, TRN_ServiceSpec)                                                           \
  R(SpotSpec, TRN_SpotSpec)                                                                 \
  R(StartupDependency, TRN_StartupDependency)                                               \
  R(SystemDisk, TRN_SystemDisk)                                                             \
  /* settings, elastic training, credentials */                                             \
  R(JobSettings, TRN_JobSettings)                                                           \
  R(PelvaneConfig, TRN_PelvaneConfig)                                                       \
  R(ResourceLimit, TRN_ResourceLimit)                                                       \
  R(ModelConfig, TRN_ModelConfig)                                                           \
  R(ModelTemplate, TRN_ModelTemplate)                                                       \
  R(JobElasticSpec, TRN_JobElasticSpec)                                                     \
  R(CredentialConfig, TRN_CredentialConfig)                                                 \
  R(CredentialConfigItem, TRN_CredentialConfigItem)                                         \
  R(CredentialRole, TRN_CredentialRole)                                                     \
  R(AssumeUserInfo, TRN_AssumeUserInfo)                                                     \
  /* the job detail */                                                                      \
  R(GetJobResponseBody, TRN_GetJobResponseBody)                                             \
  R(GetJobResponseBodyCodeSource, TRN_GetJobResponseBodyCodeSource)                         \
  R(GetJobResponseBodyCustomEnvs, TRN_GetJobResponseBodyCustomEnvs)                         \
  R(GetJobResponseBodyDataSources, TRN_GetJobResponseBodyDataSources)                       \
  R(GetJobResponseBodyPods, TRN_GetJobResponseBodyPods)                                     \
  R(GetJobResponseBodyPodsHistoryPods, TRN_GetJobResponseBodyPodsHistoryPods)               \
  R(GetJobResponseBodyRestartRecord, TRN_GetJobResponseBodyRestartRecord)                   \
  R(GetJobResponseBodyRestartRecordDetailErrorInfoList,                                     \
    TRN_GetJobResponseBodyRestartRecordDetailErrorInfoList)                                 \
  R(GetJobResponseBodyUserVpc, TRN_GetJobResponseBodyUserVpc)                               \
  /* the job list row, its pods, and what it shares with the detail */                      \
  R(JobItem, TRN_JobItem)                                                                   \
  R(JobItemCodeSource, TRN_JobItemCodeSource)                                               \
  R(JobItemDataSources, TRN_JobItemDataSources)                                             \
  R(JobItemUserVpc, TRN_JobItemUserVpc)                                                     \
  R(PodItem, TRN_PodItem)                                                                   \
  R(JobReplicaStatus, TRN_JobReplicaStatus)                                                 \
  R(PodNetworkInterface, TRN_PodNetworkInterface)                                           \
  R(StatusTransitionItem, TRN_StatusTransitionItem)                                         \
  /* extra pod settings */                                                                  \
  R(ExtraPodSpec, TRN_ExtraPodSpec)                                                         \
  R(ContainerSpec, TRN_ContainerSpec)                                                       \
  R(EnvVar, TRN_EnvVar)                                                                     \
  R(ResourceRequirements, TRN_ResourceRequirements)                                         \
  R(SecurityContext, TRN_SecurityContext)                                                   \
  R(SecurityContextCapabilities, TRN_SecurityContextCapabilities)                           \
  R(SeccompProfile, TRN_SeccompProfile)                                                     \
  R(Lifecycle, TRN_Lifecycle)                                                               \
  R(LifecyclePostStart, TRN_LifecyclePostStart)                                             \
  R(LifecyclePostStartExec, TRN_LifecyclePostStartExec)                                     \
  R(LifecyclePreStop, TRN_LifecyclePreStop)                                                 \
  R(LifecyclePreStopExec, TRN_LifecyclePreStopExec)
// clang-format on

namespace vok_trn_20201203::client {
// Two passes, and their order matters: a field list may name a record that stands further down the
// table, as ListJobsResponseBody does with RecList<JobItem>, so the names have to be introduced
// before the fields are expanded. Each row passes the bare name of its TRN_ macro; a function-like
// macro without parentheses stays unexpanded until the pass calls it with its own F. The Rec<>
// names are therefore looked up in this namespace and not where the lists are written. A new
// record needs both a field list and a row, and models.cc picks the row up by itself.
TRN_RECORDS(VOK_RECORD_FORWARD)
TRN_RECORDS(VOK_RECORD_DECLARE)
}  // namespace vok_trn_20201203::client
