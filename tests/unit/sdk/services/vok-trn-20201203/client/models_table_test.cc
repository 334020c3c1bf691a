// Tests of sdk/services/vok-trn-20201203/client/models_*.h, the field tables
// of the training-job records: every record's field count, first and last
// field, and the shape of every field that is not a plain text, written out
// again from the service's tables so that a slip in the field lists shows up
// as a difference here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace {

namespace c = vok_trn_20201203::client;
using record::Descriptor;
using record::Field;
using record::Kind;
using record::Scalar;

// Gives the abbreviations used in the shape texts of the table. They are lower case, which keeps a
// list of scalars such as [i32] apart from a list of records such as [JobItem].
std::string ScalarShort(Scalar s) {
  switch (s) {
    case Scalar::kText:
      return "text";
    case Scalar::kBool:
      return "bool";
    case Scalar::kInt32:
      return "i32";
    case Scalar::kInt64:
      return "i64";
    case Scalar::kFloat32:
      return "f32";
    case Scalar::kFloat64:
      return "f64";
    default:
      // A scalar kind without an abbreviation gets a leading question mark. No row's text contains
      // one, so a field of such a kind fails the comparison instead of passing unnoticed.
      return "?" + std::string(record::ScalarName(s));
  }
}

// "Name:type" for every field that is not a plain text, in declared order.
std::string NonTextShapes(const Descriptor& d) {
  // An empty result is a valid one: EnvVar has just the texts Name and Value, so its row expects
  // "".
  std::string out;
  for (const Field& f : d) {
    // The text is declared inside the loop so that each field starts from an empty shape. A kind
    // that had no case below would then show as a bare "Name:" and differ from its row.
    std::string t;
    switch (f.kind) {
      case Kind::kScalar:
        // This continue belongs to the for loop, not to the switch, so it also skips the appending
        // below. A plain text field therefore leaves neither a name nor a stray space in the
        // result.
        if (f.scalar == Scalar::kText) continue;
        t = ScalarShort(f.scalar);
        break;
      case Kind::kList:
        // Lists are written out even when their elements are texts. Events in
        // GetJobEventsResponseBody gives "Events:[text]", although a single text would be skipped.
        t = "[" + ScalarShort(f.scalar) + "]";
        break;
      case Kind::kRecord:
        // The name comes from the descriptor the field points to, so records that look alike are
        // told apart. CodeSource must lead to CreateJobRequestCodeSource in the request, to
        // GetJobResponseBodyCodeSource in the detail and to JobItemCodeSource in the list row.
        t = std::string("<") + f.record->name + ">";
        break;
      case Kind::kRecordList:
        // The element record is named in the same way, which also makes recursion visible:
        // PodItem's own row expects "HistoryPods:[PodItem]", while a detail pod's history leads to
        // a separate record without further history.
        t = std::string("[") + f.record->name + "]";
        break;
      case Kind::kTextMap:
        // The three map kinds differ in their braces. Envs is a map of texts, AdvancedSettings a
        // map of any values, and RoleSystemEnvs a map whose values are such maps again.
        t = "{text}";
        break;
      case Kind::kAnyMap:
        t = "{any}";
        break;
      case Kind::kAnyMapMap:
        t = "{{any}}";
        break;
      case Kind::kAny:
        // Neither this shape nor the stream below occurs in a row of the table. A field that
        // changed to one of these kinds would show up as a difference.
        t = "any";
        break;
      case Kind::kStream:
        t = "stream";
        break;
    }
    // The space goes in front of each shape except the first, so the result has none at either
    // end. The rows are compared as whole strings, where an extra space would count as a mismatch.
    if (!out.empty()) out += ' ';
    // GetJobEventsRequest shows the whole path: EndTime and StartTime are texts and are skipped,
    // MaxEventsNum is an int32, and the result is "MaxEventsNum:i32".
    out += std::string(f.name) + ":" + t;
  }
  return out;
}

// One record as the test expects it. The rows must stand in the order of TRN_RECORDS, because a
// later test compares the two sequences element by element, so a new record needs its row at the
// matching place.
struct Row {
  const Descriptor* d;
  // Counts all fields, plain texts included, and is at least 1 in each row. The total over all
  // rows is checked as well, so a changed count also changes the sum expected further down.
  size_t count;
  // First and last are the names of the fields in the code and not their wire keys. The responses
  // start with "Headers" here, although that field travels as "headers".
  const char* first;
  const char* last;
  // The shapes follow the declared order of the fields. Swapping two non-text fields changes this
  // text even when the count and both ends stay the same.
  const char* shapes;  // NonTextShapes
};

// ROW takes the record's name and passes the other four values through. RESPONSE builds on it for
// the records that all have the same three fields, and makes the body's name by joining texts:
// RESPONSE(StopJobResponse) expects "Body:<StopJobResponseBody>". Both macros are undefined again
// after the table.
#define ROW(Name, ...) \
  Row { &c::Name::kDescriptor, __VA_ARGS__ }
// clang-format off
#define RESPONSE(Name) \
  ROW(Name, 3, "Headers", "Body", "Headers:{text} StatusCode:i32 Body:<" #Name "Body>")
// clang-format on

const Row kRows[] = {
    // Operation requests, the shrink twin, bodies, responses.
    ROW(GetJobRequest, 1, "NeedDetail", "NeedDetail", "NeedDetail:bool"),
    ROW(GetJobEventsRequest, 3, "EndTime", "StartTime", "MaxEventsNum:i32"),
    ROW(GetPodEventsRequest, 4, "EndTime", "StartTime", "MaxEventsNum:i32"),
    ROW(GetPodLogsRequest, 5, "DownloadToFile", "StartTime", "DownloadToFile:bool MaxLines:i32"),
    ROW(GetWebTerminalRequest, 2, "IsShared", "PodUid", "IsShared:bool"),
    ROW(ListJobsRequest, 37, "Accessibility", "WorkspaceId",
        "FromAllWorkspaces:bool NumericRangeMax:i64 NumericRangeMin:i64 PageNumber:i32 "
        "PageSize:i32 ShowOwn:bool Tags:{text}"),
    ROW(ListJobsShrinkRequest, 37, "Accessibility", "WorkspaceId",
        "FromAllWorkspaces:bool NumericRangeMax:i64 NumericRangeMin:i64 PageNumber:i32 "
        "PageSize:i32 ShowOwn:bool"),
    ROW(CreateJobResponseBody, 2, "JobId", "RequestId", ""),
    ROW(DeleteJobResponseBody, 2, "JobId", "RequestId", ""),
    ROW(StopJobResponseBody, 2, "JobId", "RequestId", ""),
    ROW(GetJobEventsResponseBody, 3, "Events", "RequestId", "Events:[text]"),
    ROW(GetPodEventsResponseBody, 5, "Events", "RequestId", "Events:[text]"),
    ROW(GetPodLogsResponseBody, 5, "JobId", "RequestId", "Logs:[text]"),
    ROW(GetWebTerminalResponseBody, 2, "RequestId", "WebTerminalUrl", ""),
    ROW(ListJobsResponseBody, 3, "Jobs", "TotalCount", "Jobs:[JobItem] TotalCount:i64"),
    RESPONSE(CreateJobResponse),
    RESPONSE(DeleteJobResponse),
    RESPONSE(GetJobResponse),
    RESPONSE(GetJobEventsResponse),
    RESPONSE(GetPodEventsResponse),
    RESPONSE(GetPodLogsResponse),
    RESPONSE(GetWebTerminalResponse),
    RESPONSE(ListJobsResponse),
    RESPONSE(StopJobResponse),
    // Submission.
    ROW(CreateJobRequest, 26, "Accessibility", "WorkspaceId",
        "CodeSource:<CreateJobRequestCodeSource> CredentialConfig:<CredentialConfig> "
        "CustomEnvs:[CreateJobRequestCustomEnvs] DataSources:[CreateJobRequestDataSources] "
        "ElasticSpec:<JobElasticSpec> Envs:{text} JobMaxRunningTimeMinutes:i64 JobSpecs:[JobSpec] "
        "Priority:i32 Settings:<JobSettings> TemplateVersion:i32 ThirdpartyLibs:[text] "
        "UserVpc:<CreateJobRequestUserVpc>"),
    ROW(CreateJobRequestCodeSource, 5, "Branch", "MountPath", "IsSharedMountPath:bool"),
    ROW(CreateJobRequestCustomEnvs, 3, "Key", "Visible", ""),
    ROW(CreateJobRequestDataSources, 9, "AccessPointId", "Uri", "EnableCache:bool"),
    ROW(CreateJobRequestUserVpc, 5, "DefaultRoute", "VpcId", "ExtendedCIDRs:[text]"),
    // Roles.
    ROW(JobSpec, 24, "AssignNodeSpec", "UseSpotInstance",
        "AssignNodeSpec:<AssignNodeSpec> AutoScalingSpec:<AutoScalingSpec> "
        "ConsiderInSuccessPolicy:bool ElasticSpotSpecs:[ElasticSpotSpec] "
        "ExtraPodSpec:<ExtraPodSpec> HyperNodeSchedulingConfig:<HyperNodeSchedulingConfig> "
        "ImageConfig:<ImageConfig> IsCheif:bool IsChief:bool LocalMountSpecs:[LocalMountSpec] "
        "PodCount:i64 ResourceConfig:<ResourceConfig> ServiceSpec:<ServiceSpec> "
        "SpotSpec:<SpotSpec> StartupDependencies:[StartupDependency] SystemDisk:<SystemDisk> "
        "UseSpotInstance:bool"),
    ROW(AssignNodeSpec, 5, "AntiAffinityHyperNodes", "NodeNames",
        "AntiAffinityHyperNodes:[HyperNodeSpec] EnableAssignNode:bool HyperNodes:[HyperNodeSpec]"),
    ROW(HyperNodeSpec, 2, "HyperNodeName", "NodeNames", ""),
    ROW(AutoScalingSpec, 5, "AutoscalingMetricSpec", "ScalingStrategy",
        "AutoscalingMetricSpec:<AutoscalingMetricSpec> MaxReplicas:i32 MinReplicas:i32 "
        "PodsToDelete:[text]"),
    ROW(AutoscalingMetricSpec, 4, "MetricName", "Tolerance", "StabilizationWindowSeconds:i32 TargetValue:i32"),
    ROW(ElasticSpotSpec, 4, "InstanceType", "SpotStrategy", "SpotDiscountLimit:f64 SpotPriceLimit:f64"),
    ROW(HyperNodeSchedulingConfig, 2, "MinAvailable", "QualityPolicy", "MinAvailable:i32"),
    ROW(ImageConfig, 4, "Auth", "Username", ""),
    ROW(LocalMountSpec, 3, "LocalPath", "MountPath", ""),
    ROW(ResourceConfig, 5, "CPU", "SharedMemory", ""),
    ROW(ServiceSpec, 3, "DefaultPort", "ServiceMode", "DefaultPort:i32 ExtraPorts:[i32]"),
    ROW(SpotSpec, 3, "SpotDiscountLimit", "SpotStrategy", "SpotDiscountLimit:f32 SpotPriceLimit:f32"),
    ROW(StartupDependency, 3, "MinReplicas", "Type", ""),
    ROW(SystemDisk, 3, "Category", "Size", "Size:i64"),
    // Settings, elastic training, credentials.
    ROW(JobSettings, 26, "AdvancedSettings", "TerminationGracePeriodSeconds",
        "AdvancedSettings:{any} AllocateAllRDMADevices:bool AllowUnschedulableNodes:bool "
        "PelvaneConfig:<PelvaneConfig> DisableHvxStockCheck:bool ElasticSpotJobMaxRestartTimes:i32 "
        "EnableCPUAffinity:bool EnableNBKDev:bool EnableErrorMonitoringInQuorvex:bool "
        "EnableBktAppend:bool EnableRDMA:bool EnableSanityCheck:bool EnableSurlowResource:bool "
        "JobReservedMinutes:i32 ModelConfig:<ModelConfig> Tags:{text} "
        "TerminationGracePeriodSeconds:i64"),
    ROW(PelvaneConfig, 4, "CommandType", "ResourceLimit",
        "EnableResourceEstimation:bool ResourceLimit:<ResourceLimit>"),
    ROW(ResourceLimit, 3, "CPU", "Memory", ""),
    ROW(ModelConfig, 2, "ModelName", "ModelTemplate", "ModelTemplate:<ModelTemplate>"),
    ROW(ModelTemplate, 3, "Collections", "Provider", ""),
    ROW(JobElasticSpec, 15, "QuorvexDockerImage", "PSMinParallelism",
        "JVQMaxParallelism:i32 JVQMinParallelism:i32 EnableQuorvex:bool EnableJVQ:bool "
        "EnableElasticTraining:bool EnablePsJobElasticPS:bool EnablePsJobElasticWorker:bool "
        "EnablePsResourceEstimate:bool MaxParallelism:i32 MinParallelism:i32 "
        "PSMaxParallelism:i32 PSMinParallelism:i32"),
    ROW(CredentialConfig, 3, "CirrovaEnvRoleKey", "EnableCredentialInject",
        "CredentialConfigItems:[CredentialConfigItem] EnableCredentialInject:bool"),
    ROW(CredentialConfigItem, 3, "Key", "Type", "Roles:[CredentialRole]"),
    ROW(CredentialRole, 5, "AssumeRoleFor", "RoleType", "AssumeUserInfo:<AssumeUserInfo>"),
    ROW(AssumeUserInfo, 4, "AccessKeyId", "Type", ""),
    // The job detail.
    ROW(GetJobResponseBody, 48, "Accessibility", "SupportedProfilingTypes",
        "CodeSource:<GetJobResponseBodyCodeSource> CredentialConfig:<CredentialConfig> "
        "CustomEnvs:[GetJobResponseBodyCustomEnvs] DataSources:[GetJobResponseBodyDataSources] "
        "Duration:i64 ElasticSpec:<JobElasticSpec> EnabledDebugger:bool Envs:{text} "
        "JobReplicaStatuses:[JobReplicaStatus] JobSpecs:[JobSpec] Pods:[GetJobResponseBodyPods] "
        "Priority:i32 RestartRecord:[GetJobResponseBodyRestartRecord] RoleSystemEnvs:{{any}} "
        "Settings:<JobSettings> StatusHistory:[StatusTransitionItem] ThirdpartyLibs:[text] "
        "UserVpc:<GetJobResponseBodyUserVpc>"),
    ROW(GetJobResponseBodyCodeSource, 4, "Branch", "MountPath", ""),
    ROW(GetJobResponseBodyCustomEnvs, 3, "Key", "Visible", ""),
    ROW(GetJobResponseBodyDataSources, 3, "DataSourceId", "Uri", ""),
    ROW(GetJobResponseBodyPods, 15, "Duration", "SupportedProfilingTypes",
        "Duration:f64 HistoryPods:[GetJobResponseBodyPodsHistoryPods] PodIps:[PodNetworkInterface]"),
    ROW(GetJobResponseBodyPodsHistoryPods, 14, "Duration", "SupportedProfilingTypes",
        "Duration:f64 PodIps:[PodNetworkInterface]"),
    ROW(GetJobResponseBodyRestartRecord, 10, "DetailErrorInfoList", "TriggerID",
        "DetailErrorInfoList:[GetJobResponseBodyRestartRecordDetailErrorInfoList] "
        "JobRestartCount:i64 RestartDurationInSec:i64"),
    ROW(GetJobResponseBodyRestartRecordDetailErrorInfoList, 9, "AddJobLevelBlacklist", "TriggerRestart",
        "AddJobLevelBlacklist:bool AddNodeToBlacklist:bool TriggerRestart:bool"),
    ROW(GetJobResponseBodyUserVpc, 5, "DefaultRoute", "VpcId", "ExtendedCidrs:[text]"),
    // The job list row and what it shares with the detail.
    ROW(JobItem, 62, "Accessibility", "SupportedProfilingTypes",
        "CodeSource:<JobItemCodeSource> CredentialConfig:<CredentialConfig> "
        "DataSources:[JobItemDataSources] Duration:i64 ElasticSpec:<JobElasticSpec> "
        "EnablePreemptibleJob:bool EnabledDebugger:bool Envs:{text} IsDeleted:bool "
        "JobMaxRunningTimeMinutes:i64 JobReplicaStatuses:[JobReplicaStatus] JobSpecs:[JobSpec] "
        "NodeNames:[text] Pods:[PodItem] Priority:i32 RequestCPU:i64 RetryCount:i32 "
        "Settings:<JobSettings> StatusHistory:[StatusTransitionItem] SystemEnvs:{text} "
        "ThirdpartyLibs:[text] UseOversoldResource:bool UserVpc:<JobItemUserVpc>"),
    ROW(JobItemCodeSource, 4, "Branch", "MountPath", ""),
    ROW(JobItemDataSources, 2, "DataSourceId", "MountPath", ""),
    ROW(JobItemUserVpc, 5, "DefaultRoute", "VpcId", "ExtendedCidrs:[text]"),
    ROW(PodItem, 14, "GmtCreateTime", "SupportedProfilingTypes", "HistoryPods:[PodItem] PodIps:[PodNetworkInterface]"),
    ROW(JobReplicaStatus, 8, "Active", "Type",
        "Active:i32 Dequeued:i32 EstimatedAutoScalingSpec:<AutoScalingSpec> EstimatedPodCount:i64 "
        "EstimatedResourceConfig:<ResourceConfig> Queuing:i32"),
    ROW(PodNetworkInterface, 2, "InterfaceName", "Ip", ""),
    ROW(StatusTransitionItem, 5, "EndTime", "Status", ""),
    // Extra pod settings.
    ROW(ExtraPodSpec, 7, "InitContainers", "SideCarContainers",
        "InitContainers:[ContainerSpec] Lifecycle:<Lifecycle> "
        "MainContainerSecurityContext:<SecurityContext> PodAnnotations:{text} PodLabels:{text} "
        "SharedVolumeMountPaths:[text] SideCarContainers:[ContainerSpec]"),
    ROW(ContainerSpec, 8, "Args", "WorkingDir",
        "Args:[text] Command:[text] Env:[EnvVar] Resources:<ResourceRequirements> "
        "SecurityContext:<SecurityContext>"),
    ROW(EnvVar, 2, "Name", "Value", ""),
    ROW(ResourceRequirements, 2, "Limits", "Requests", "Limits:{text} Requests:{text}"),
    ROW(SecurityContext, 5, "Capabilities", "SeccompProfile",
        "Capabilities:<SecurityContextCapabilities> Privileged:bool RunAsGroup:i64 RunAsUser:i64 "
        "SeccompProfile:<SeccompProfile>"),
    ROW(SecurityContextCapabilities, 2, "Add", "Drop", "Add:[text] Drop:[text]"),
    ROW(SeccompProfile, 2, "LocalhostProfile", "Type", ""),
    ROW(Lifecycle, 2, "PostStart", "PreStop", "PostStart:<LifecyclePostStart> PreStop:<LifecyclePreStop>"),
    ROW(LifecyclePostStart, 1, "Exec", "Exec", "Exec:<LifecyclePostStartExec>"),
    ROW(LifecyclePostStartExec, 1, "Command", "Command", "Command:[text]"),
    ROW(LifecyclePreStop, 1, "Exec", "Exec", "Exec:<LifecyclePreStopExec>"),
    ROW(LifecyclePreStopExec, 1, "Command", "Command", "Command:[text]"),
};

#undef RESPONSE
#undef ROW

// The three checks complement each other: the count covers all fields, the two ends anchor the
// order, and the shapes cover names and types of the fields that are not plain texts.
TEST(TrnRecordTable, EveryRecordMatchesItsTable) {
  for (const Row& r : kRows) {
    // The trace puts the record's name beside a failure, since the row's values alone do not tell
    // which record they belong to.
    SCOPED_TRACE(r.d->name);
    // This has to be an ASSERT, because the count serves as an index two lines below and a shorter
    // record would be read past its end. A mismatch ends the test, so rows after it are not
    // reported in that run.
    ASSERT_EQ(r.d->size(), r.count);
    // STREQ compares the characters. The names are C strings from different places, and comparing
    // the pointers would say nothing about the text.
    EXPECT_STREQ((*r.d)[0].name, r.first);
    EXPECT_STREQ((*r.d)[r.count - 1].name, r.last);
    EXPECT_EQ(NonTextShapes(*r.d), r.shapes);
  }
}

// Every record once: the table above and the record list agree, and the
// totals are the ones counted from the service's tables.
TEST(TrnRecordTable, CoversEveryRecordOnce) {
  std::vector<std::string> listed;
// TRN_RECORDS calls the macro it is given once per record. Only the name is used here, turned into
// text, and the field list is ignored.
#define TRN_NAME_(Name, FIELDS) listed.push_back(#Name);
  // No semicolon is needed, because each expansion ends with its own. The result is a run of
  // push_back calls in the order of the list.
  TRN_RECORDS(TRN_NAME_)
#undef TRN_NAME_
  std::vector<std::string> rows;
  // The sum uses the counts written in the rows, and the test above ties each of them to the real
  // number of fields.
  size_t fields = 0;
  for (const Row& r : kRows) {
    rows.push_back(r.d->name);
    fields += r.count;
  }
  // Comparing whole vectors checks order, completeness and repetition at once. A record missing
  // from the table, listed twice or standing in another place makes them differ.
  EXPECT_EQ(rows, listed);
  // These totals guard against a change made alike in the list and the table, which the comparison
  // above would accept. Whoever adds a record or a field on purpose has to adjust them too.
  EXPECT_EQ(listed.size(), 82u);
  EXPECT_EQ(fields, 573u);
}

TEST(TrnRecordTable, SpecialWireKeysAndMaskedFields) {
  // Both lists fill in table order, record by record and field by field, and are compared as
  // sequences, so the expected lists below have to follow that same order.
  std::vector<std::string> special, masked;
  for (const Row& r : kRows) {
    for (const Field& f : *r.d) {
      std::string where = std::string(r.d->name) + "." + f.name;
      // The string_view makes this a comparison of characters; two char pointers would be compared
      // by address. An entry looks like "ListJobsShrinkRequest.TagsShrink=Tags".
      if (std::string_view(f.name) != f.key) special.push_back(where + "=" + f.key);
      if (f.masked) masked.push_back(where);
    }
  }
  std::vector<std::string> want;
  // The nine responses stand in the order of their rows, and the three lines in the loop follow
  // the declared order Headers, StatusCode, Body. Sorting either of them differently would break
  // the comparison.
  for (const char* resp :
       {"CreateJobResponse", "DeleteJobResponse", "GetJobResponse", "GetJobEventsResponse", "GetPodEventsResponse",
        "GetPodLogsResponse", "GetWebTerminalResponse", "ListJobsResponse", "StopJobResponse"}) {
    want.push_back(std::string(resp) + ".Headers=headers");
    want.push_back(std::string(resp) + ".StatusCode=statusCode");
    want.push_back(std::string(resp) + ".Body=body");
  }
  const char* kSpt = ".SupportedProfilingTypes=supportedProfilingTypes";
  // The shrink request's row comes before the responses, so its entry is put in front of the 27
  // that the loop has added.
  want.insert(want.begin(), "ListJobsShrinkRequest.TagsShrink=Tags");
  // These records come after the responses in the table, again in row order. With them the
  // expected list has 1 + 27 + 5 = 33 entries.
  for (const char* rec :
       {"GetJobResponseBody", "GetJobResponseBodyPods", "GetJobResponseBodyPodsHistoryPods", "JobItem", "PodItem"}) {
    want.push_back(std::string(rec) + kSpt);
  }
  EXPECT_EQ(special, want);
  // The complete list of fields hidden in display texts. A newly masked field must be added here
  // at its table position, and one that loses its mask fails this line before it can show up in a
  // printed record.
  EXPECT_EQ(masked, (std::vector<std::string>{"ImageConfig.Password", "AssumeUserInfo.SecurityToken"}));
  // No field of these records carries a validation tag.
  for (const Row& r : kRows) {
    for (const Field& f : *r.d) {
      // One expression covers all eight tags, so a failure tells only that some tag is set. The
      // record and field are streamed into the message because no trace is active in this loop.
      EXPECT_FALSE(f.tags.require || f.tags.pattern || f.tags.max_length || f.tags.min_length || f.tags.maximum ||
                   f.tags.minimum || f.tags.max_items || f.tags.min_items)
          << r.d->name << "." << f.name;
    }
  }
}

}  // namespace
