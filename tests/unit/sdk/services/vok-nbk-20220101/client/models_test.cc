// The NBK record table against the field tables it was transcribed from:
// counts and ends of every record, every key that differs from its field
// name, every field whose type is not a plain text, bool or single record,
// and the nesting of single records; then golden texts and the answer and
// user-JSON readings that depend on the keys and types being right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/record/record.h"
#include "sdk/services/vok-nbk-20220101/client/models.h"

namespace {

namespace nbk = vok_nbk_20220101::client;
using record::Descriptor;
using record::Field;
using record::Kind;
using record::Scalar;

// NBK_RECORDS applies this macro to each record of the table, passing its name and its fields.
// Only the name is needed here: an entry named GetTokenRequest expands to the address of
// nbk::GetTokenRequest::kDescriptor and a trailing comma.
#define NBK_TEST_DESCRIPTOR_(Name, FIELDS) &nbk::Name::kDescriptor,
// Built from the same macro table that lists the records, so a record added there turns up here by
// itself and then has to be entered in the hand-written expectations below.
const Descriptor* const kAll[] = {NBK_RECORDS(NBK_TEST_DESCRIPTOR_)};
#undef NBK_TEST_DESCRIPTOR_

// A linear search by exact name over the table. It returns null for an unknown name, so callers
// either check the result or, as IsResponse does, use the null as their answer.
const Descriptor* Find(std::string_view name) {
  for (const Descriptor* d : kAll) {
    if (name == d->name) return d;
  }
  return nullptr;
}

// An operation's answer wrapper: named ...Response, with a ...ResponseBody
// beside it (ForwardInfoResponse is a forwarding, not a wrapper).
bool IsResponse(std::string_view name) {
  // "Response" has 8 letters, and the size test keeps the subtraction from wrapping around on
  // shorter names. GetTokenResponse passes because GetTokenResponseBody exists, while
  // ForwardInfoResponse ends the same way but has no ForwardInfoResponseBody and is treated as an
  // ordinary record.
  return name.size() > 8 && name.substr(name.size() - 8) == "Response" && Find(std::string(name) + "Body") != nullptr;
}

// A parse failure is recorded without leaving the function and a default Value is returned, so the
// surrounding expression still compiles and runs while the test counts as failed.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << base::Msg(v.error());
  return v.ok() ? *v : json::Value();
}

// Gives the one-line form of a value, which the tests compare with raw string literals. It is a
// different writer from String(), whose output is indented and escapes angle brackets.
std::string Compact(const json::Value& v) { return json::Write(v); }

// Lines of `want` missing from `got` and lines of `got` not wanted, for a
// failure message that names the slip instead of dumping two sets.
std::string Diff(const std::set<std::string>& want, const std::set<std::string>& got) {
  // Both inputs are ordered sets, so the report comes out sorted, missing lines first. A field
  // whose type changed shows up twice, once as missing with the old type and once as unexpected
  // with the new one. Equal sets give an empty text.
  std::string out;
  for (const auto& w : want)
    if (!got.count(w)) out += "  missing: " + w + "\n";
  for (const auto& g : got)
    if (!want.count(g)) out += "  unexpected: " + g + "\n";
  return out;
}

// first and last are the keys as they appear in JSON, not the field names. That is why the
// response wrappers are listed with "headers" and "body" although their fields are called Headers
// and Body.
struct Row {
  const char* record;
  size_t count;
  const char* first;  // wire keys
  const char* last;
};

// Counted from the field tables, one row per record.
const Row kRows[] = {
    // Operations without a whole instance.
    {"CreateIdleInstanceCullerRequest", 3, "CpuPercentThreshold", "MaxIdleTimeInMinutes"},
    {"CreateIdleInstanceCullerResponse", 3, "headers", "body"},
    {"CreateIdleInstanceCullerResponseBody", 5, "Code", "Success"},
    {"CreateSanityCheckTaskRequest", 1, "InstanceId", "InstanceId"},
    {"CreateSanityCheckTaskResponse", 3, "headers", "body"},
    {"CreateSanityCheckTaskResponseBody", 2, "RequestId", "TaskId"},
    {"DeleteInstanceResponse", 3, "headers", "body"},
    {"DeleteInstanceResponseBody", 6, "Code", "Success"},
    {"GetInstanceEventsRequest", 7, "EndTime", "Token"},
    {"GetInstanceEventsResponse", 3, "headers", "body"},
    {"GetInstanceEventsResponseBody", 8, "Code", "TotalCount"},
    {"GetMetricsRequest", 8, "Dimensions", "StartTime"},
    {"GetMetricsResponse", 3, "headers", "body"},
    {"GetMetricsResponseBody", 7, "Code", "Success"},
    {"GetSanityCheckTaskRequest", 1, "Verbose", "Verbose"},
    {"GetSanityCheckTaskResponse", 3, "headers", "body"},
    {"GetSanityCheckTaskResponseBody", 9, "CheckDetails", "requestId"},
    {"GetSanityCheckTaskResponseBodyCheckDetails", 4, "Description", "Result"},
    {"GetTokenRequest", 4, "Audience", "Type"},
    {"GetTokenResponse", 3, "headers", "body"},
    {"GetTokenResponseBody", 5, "Code", "Token"},
    {"ListHvxSpecsRequest", 6, "AcceleratorType", "SortBy"},
    {"ListHvxSpecsResponse", 3, "headers", "body"},
    {"ListHvxSpecsResponseBody", 7, "Code", "TotalCount"},
    {"ListHvxSpecsResponseBodyHvxSpecs", 14, "AcceleratorType", "SystemDiskCapacity"},
    {"ListHvxSpecsResponseBodyHvxSpecsLabels", 2, "Key", "Value"},
    {"StartInstanceResponse", 3, "headers", "body"},
    {"StartInstanceResponseBody", 6, "Code", "Success"},
    {"StopInstanceRequest", 1, "SaveImage", "SaveImage"},
    {"StopInstanceResponse", 3, "headers", "body"},
    {"StopInstanceResponseBody", 6, "Code", "Success"},
    // Shared sub-records.
    {"BandwidthLimit", 4, "EgressRate", "IngressWhitelists"},
    {"CredentialConfig", 3, "CirrovaEnvRoleKey", "Enable"},
    {"CredentialConfigConfigs", 3, "Key", "Type"},
    {"CredentialConfigConfigsRoles", 5, "AssumeRoleFor", "UserInfo"},
    {"CredentialConfigConfigsRolesUserInfo", 4, "AccessKeyId", "Type"},
    {"DynamicMount", 2, "Enable", "MountPoints"},
    {"DynamicMountPoint", 2, "Options", "RootPath"},
    {"ForwardInfo", 10, "AccessType", "SSHPublicKey"},
    {"ForwardInfoResponse", 11, "AccessType", "SSHPublicKey"},
    {"ForwardInfoResponseConnectInfo", 4, "Internet", "Phase"},
    {"ForwardInfoResponseConnectInfoInternet", 2, "Endpoint", "Port"},
    {"ForwardInfoResponseConnectInfoIntranet", 2, "Endpoint", "Port"},
    {"PodIp", 3, "InterfaceName", "Type"},
    {"ServiceConfig", 4, "CodeServerAuth", "JupyterServerPassword"},
    // Create.
    {"CreateInstanceRequest", 29, "AccessRestrictionRules", "WorkspaceSource"},
    {"CreateInstanceRequestAffinity", 1, "CPU", "CPU"},
    {"CreateInstanceRequestAffinityCPU", 1, "Enable", "Enable"},
    {"CreateInstanceRequestAssignNodeSpec", 2, "AntiAffinityNodeNames", "NodeNames"},
    {"CreateInstanceRequestCloudDisks", 5, "Capacity", "SubType"},
    {"CreateInstanceRequestCloudDisksStatus", 3, "Available", "Usage"},
    {"CreateInstanceRequestDatasets", 8, "DatasetId", "Uri"},
    {"CreateInstanceRequestDockerConfig", 3, "ContainersLimit", "MountAccessConfigPath"},
    {"CreateInstanceRequestLabels", 2, "Key", "Value"},
    {"CreateInstanceRequestRequestedResource", 5, "CPU", "SharedMemory"},
    {"CreateInstanceRequestSpotSpec", 4, "SpotDiscountLimit", "SpotStrategy"},
    {"CreateInstanceRequestTag", 2, "Key", "Value"},
    {"CreateInstanceRequestUserCommand", 1, "OnStart", "OnStart"},
    {"CreateInstanceRequestUserCommandOnStart", 1, "Content", "Content"},
    {"CreateInstanceRequestUserVpc", 7, "BandwidthLimit", "VpcId"},
    {"CreateInstanceResponse", 3, "headers", "body"},
    {"CreateInstanceResponseBody", 6, "Code", "Success"},
    // Update.
    {"UpdateInstanceRequest", 34, "Accessibility", "WorkspaceSource"},
    {"UpdateInstanceRequestAffinity", 1, "CPU", "CPU"},
    {"UpdateInstanceRequestAffinityCPU", 1, "Enable", "Enable"},
    {"UpdateInstanceRequestAssignNodeSpec", 2, "AntiAffinityNodeNames", "NodeNames"},
    {"UpdateInstanceRequestCloudDisks", 2, "Capacity", "SubType"},
    {"UpdateInstanceRequestDatasets", 8, "DatasetId", "Uri"},
    {"UpdateInstanceRequestRequestedResource", 5, "CPU", "SharedMemory"},
    {"UpdateInstanceRequestSpotSpec", 4, "SpotDiscountLimit", "SpotStrategy"},
    {"UpdateInstanceRequestUserCommand", 1, "OnStart", "OnStart"},
    {"UpdateInstanceRequestUserCommandOnStart", 1, "Content", "Content"},
    {"UpdateInstanceRequestUserVpc", 7, "BandwidthLimit", "VpcId"},
    {"UpdateInstanceResponse", 3, "headers", "body"},
    {"UpdateInstanceResponseBody", 6, "Code", "Success"},
    // The instance view.
    {"GetInstanceRequest", 2, "Fields", "Token"},
    {"GetInstanceResponse", 3, "headers", "body"},
    {"GetInstanceResponseBody", 57, "AcceleratorType", "WorkspaceSource"},
    {"GetInstanceResponseBodyAffinity", 1, "CPU", "CPU"},
    {"GetInstanceResponseBodyAffinityCPU", 1, "Enable", "Enable"},
    {"GetInstanceResponseBodyCloudDisks", 5, "Capacity", "SubType"},
    {"GetInstanceResponseBodyCloudDisksStatus", 3, "Available", "Usage"},
    {"GetInstanceResponseBodyDatasets", 9, "ActualMountAccess", "Uri"},
    {"GetInstanceResponseBodyDockerConfig", 3, "ContainersLimit", "MountAccessConfigPath"},
    {"GetInstanceResponseBodyIdleInstanceCuller", 5, "CpuPercentThreshold", "MaxIdleTimeInMinutes"},
    {"GetInstanceResponseBodyInstanceShutdownTimer", 5, "DueTime", "RemainingTimeInMs"},
    {"GetInstanceResponseBodyInstanceSnapshotList", 9, "GmtCreateTime", "Status"},
    {"GetInstanceResponseBodyLabels", 2, "Key", "Value"},
    {"GetInstanceResponseBodyLatestSnapshot", 9, "GmtCreateTime", "Status"},
    {"GetInstanceResponseBodyNodeErrorRecovery", 3, "autoSwitchCountdownSeconds", "hasNodeError"},
    {"GetInstanceResponseBodyRequestedResource", 5, "CPU", "SharedMemory"},
    {"GetInstanceResponseBodyTags", 2, "TagKey", "TagValue"},
    {"GetInstanceResponseBodyUserVpc", 8, "BandwidthLimit", "VpcId"},
    // The instance list.
    {"ListInstancesRequest", 29, "AcceleratorType", "WorkspaceId"},
    {"ListInstancesRequestTag", 2, "Key", "Value"},
    {"ListInstancesShrinkRequest", 29, "AcceleratorType", "WorkspaceId"},
    {"ListInstancesResponse", 3, "headers", "body"},
    {"ListInstancesResponseBody", 8, "Code", "TotalCount"},
    {"ListInstancesResponseBodyInstances", 47, "AcceleratorType", "WorkspaceSource"},
    {"ListInstancesResponseBodyInstancesAffinity", 1, "CPU", "CPU"},
    {"ListInstancesResponseBodyInstancesAffinityCPU", 1, "Enable", "Enable"},
    {"ListInstancesResponseBodyInstancesCloudDisks", 4, "Capacity", "SubType"},
    {"ListInstancesResponseBodyInstancesDatasets", 8, "DatasetId", "Uri"},
    {"ListInstancesResponseBodyInstancesIdleInstanceCuller", 5, "CpuPercentThreshold", "MaxIdleTimeInMinutes"},
    {"ListInstancesResponseBodyInstancesInstanceShutdownTimer", 5, "DueTime", "RemainingTimeInMs"},
    {"ListInstancesResponseBodyInstancesInstanceSnapshotList", 9, "GmtCreateTime", "Status"},
    {"ListInstancesResponseBodyInstancesLabels", 2, "Key", "Value"},
    {"ListInstancesResponseBodyInstancesLatestSnapshot", 9, "GmtCreateTime", "Status"},
    {"ListInstancesResponseBodyInstancesRequestedResource", 5, "CPU", "SharedMemory"},
    {"ListInstancesResponseBodyInstancesTags", 2, "TagKey", "TagValue"},
    {"ListInstancesResponseBodyInstancesUserVpc", 8, "BandwidthLimit", "VpcId"},
};

TEST(NbkTable, EveryRecordHasItsCountAndEnds) {
  // Both sizes are fixed, and the loop below requires distinct row names that each exist in the
  // table. Together that makes the match one to one, so no record of the table is left without a
  // row. A new record means changing both numbers.
  ASSERT_EQ(std::size(kAll), 111u);
  ASSERT_EQ(std::size(kRows), 111u);
  // Sums the real sizes of the descriptors for the grand total after the loop.
  size_t fields = 0;
  std::set<std::string> seen;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.record);
    // insert reports false in its second member when the name was already there, which would mean
    // that one record has two rows and another has none.
    EXPECT_TRUE(seen.insert(r.record).second) << "listed twice";
    const Descriptor* d = Find(r.record);
    ASSERT_NE(d, nullptr) << "not in the table";
    // This has to be an ASSERT: the last field is read at r.count - 1 below, and a wrong count
    // would index outside the descriptor.
    ASSERT_EQ(d->size(), r.count);
    fields += d->size();
    EXPECT_STREQ((*d)[0].key, r.first);
    EXPECT_STREQ((*d)[r.count - 1].key, r.last);
  }
  // A second check on the hand-counted column. Adding a field to a record changes its row and this
  // total, so a slip in only one of them is noticed.
  EXPECT_EQ(fields, 668u);
  // Field names are unique within each record (a doubled line of a table
  // would still compile as long as the names differ only here).
  for (const Descriptor* d : kAll) {
    // A new set for each record, since the same field name may well occur in different records and
    // only a repetition inside one is an error.
    std::set<std::string_view> names;
    for (const Field& f : *d) EXPECT_TRUE(names.insert(f.name).second) << d->name << "." << f.name;
  }
}

// Every response wrapper has the same three members, its body named after it.
TEST(NbkTable, ResponsesWrapTheirBodies) {
  // Counted because wrappers are found by name: one whose body record were missing would be
  // skipped by IsResponse without a word, and only the total after the loop would reveal it.
  size_t responses = 0;
  for (const Descriptor* d : kAll) {
    if (!IsResponse(d->name)) continue;
    SCOPED_TRACE(d->name);
    ++responses;
    // Must stop the test on a mismatch, because fields 0 to 2 are read by position right after.
    ASSERT_EQ(d->size(), 3u);
    EXPECT_STREQ((*d)[0].name, "Headers");
    EXPECT_EQ((*d)[0].kind, Kind::kTextMap);
    EXPECT_STREQ((*d)[1].name, "StatusCode");
    // The status code is the HTTP one of the wrapper and is held at 32 bits, the same width the
    // tables give to the HttpStatusCode fields inside the bodies.
    EXPECT_EQ((*d)[1].scalar, Scalar::kInt32);
    EXPECT_STREQ((*d)[2].name, "Body");
    EXPECT_EQ((*d)[2].kind, Kind::kRecord);
    // The wrapper's name plus "Body" has to be the name of the record it points to, so
    // GetTokenResponse must hold GetTokenResponseBody and not another operation's body that
    // happens to have the same shape.
    EXPECT_EQ(std::string((*d)[2].record->name), std::string(d->name) + "Body");
  }
  // One for each of the 14 operations. Another operation with a response raises this number along
  // with the record counts above.
  EXPECT_EQ(responses, 14u);
}

// Outside the wrappers, these are the only keys that differ from the names.
TEST(NbkTable, SpecialWireKeys) {
  // Each entry reads record, dot, field name, equals sign, wire key. The two shrink fields map
  // back to Labels and Tag, so the shrunk request sends the same parameter names as the original
  // one.
  const std::set<std::string> want = {
      "GetSanityCheckTaskResponseBody.RequestId=requestId",
      "GetInstanceResponseBodyNodeErrorRecovery.AutoSwitchCountdownSeconds=autoSwitchCountdownSeconds",
      "GetInstanceResponseBodyNodeErrorRecovery.EnableAutoSwitchOnNodeError=enableAutoSwitchOnNodeError",
      "GetInstanceResponseBodyNodeErrorRecovery.HasNodeError=hasNodeError",
      "ListInstancesShrinkRequest.LabelsShrink=Labels",
      "ListInstancesShrinkRequest.TagShrink=Tag",
  };
  std::set<std::string> got;
  for (const Descriptor* d : kAll) {
    // The wrappers are left out because all of them have lower-case or otherwise different keys,
    // which the row table above already lists by their ends.
    if (IsResponse(d->name)) continue;
    for (const Field& f : *d) {
      EXPECT_FALSE(f.masked) << d->name << "." << f.name;
      // Name and key are C strings, so their characters must be compared. Comparing the pointers
      // would say nothing about the texts.
      if (std::strcmp(f.name, f.key) != 0) got.insert(std::string(d->name) + "." + f.name + "=" + f.key);
    }
  }
  // Compared inside EXPECT_TRUE, so that a failure prints only the differing lines from Diff and
  // not both sets in full.
  EXPECT_TRUE(want == got) << Diff(want, got);
}

// Turns a field's type into a short text that can be stored in a set: int64 for a scalar,
// list<text> for a list of texts, rec for a single record, and the record's name in brackets for a
// list of records.
std::string Sig(const Field& f) {
  switch (f.kind) {
    case Kind::kScalar:
      return std::string(record::ScalarName(f.scalar));
    case Kind::kList:
      return "list<" + std::string(record::ScalarName(f.scalar)) + ">";
    case Kind::kRecord:
      // The name of the nested record is not part of the signature. Single records are left out of
      // the type comparison, and their names are checked in a test of their own.
      return "rec";
    case Kind::kRecordList:
      // The element record is named, so a list that points to a similar record of another
      // operation changes the signature and is caught.
      return std::string("[") + f.record->name + "]";
    case Kind::kTextMap:
      return "textmap";
    case Kind::kAnyMap:
      return "anymap";
    // A kind not handled above is not one of the skipped signatures, so a field of such a kind
    // would appear in the comparison as unexpected.
    default:
      return "other";
  }
}

// Every field that is not a text, a bool or a single nested record, with
// its type; lists of records with the record they hold.
TEST(NbkTable, FieldsOfTheLessCommonTypes) {
  // The expected exceptions to the common types. A text field turned into a number shows up as
  // unexpected, and a number turned into a text as missing. The width is part of the line, so a
  // change from int32 to int64 is reported both ways.
  const std::set<std::string> want = {
      "CreateIdleInstanceCullerRequest.CpuPercentThreshold int32",
      "CreateIdleInstanceCullerRequest.GpuPercentThreshold int32",
      "CreateIdleInstanceCullerRequest.MaxIdleTimeInMinutes int32",
      "DeleteInstanceResponseBody.HttpStatusCode int32",
      "GetInstanceEventsRequest.MaxEventsNum int32",
      "GetInstanceEventsRequest.Offset int32",
      "GetInstanceEventsResponseBody.Events list<text>",
      "GetInstanceEventsResponseBody.HttpStatusCode int32",
      "GetInstanceEventsResponseBody.TotalCount int32",
      "GetSanityCheckTaskResponseBody.CheckDetails [GetSanityCheckTaskResponseBodyCheckDetails]",
      "GetSanityCheckTaskResponseBody.Issues list<text>",
      "GetTokenRequest.ExpireTime int32",
      "ListHvxSpecsRequest.PageNumber int64",
      "ListHvxSpecsRequest.PageSize int64",
      "ListHvxSpecsResponseBody.HvxSpecs [ListHvxSpecsResponseBodyHvxSpecs]",
      "ListHvxSpecsResponseBody.HttpStatusCode int32",
      "ListHvxSpecsResponseBody.TotalCount int64",
      "ListHvxSpecsResponseBodyHvxSpecs.CPU int64",
      "ListHvxSpecsResponseBodyHvxSpecs.GPU int64",
      "ListHvxSpecsResponseBodyHvxSpecs.GPUMemorySize float32",
      "ListHvxSpecsResponseBodyHvxSpecs.InstanceBandwidthRx int64",
      "ListHvxSpecsResponseBodyHvxSpecs.Labels [ListHvxSpecsResponseBodyHvxSpecsLabels]",
      "ListHvxSpecsResponseBodyHvxSpecs.Memory float32",
      "ListHvxSpecsResponseBodyHvxSpecs.Price float64",
      "ListHvxSpecsResponseBodyHvxSpecs.SystemDiskCapacity int64",
      "StartInstanceResponseBody.HttpStatusCode int32",
      "StopInstanceResponseBody.HttpStatusCode int32",

      "BandwidthLimit.EgressWhitelists list<text>",
      "BandwidthLimit.IngressWhitelists list<text>",
      "CredentialConfig.Configs [CredentialConfigConfigs]",
      "CredentialConfigConfigs.Roles [CredentialConfigConfigsRoles]",
      "DynamicMount.MountPoints [DynamicMountPoint]",
      "ForwardInfo.AccessType list<text>",
      "ForwardInfoResponse.AccessType list<text>",

      "CreateInstanceRequest.AccessRestrictionRules textmap",
      "CreateInstanceRequest.CloudDisks [CreateInstanceRequestCloudDisks]",
      "CreateInstanceRequest.Datasets [CreateInstanceRequestDatasets]",
      "CreateInstanceRequest.EnvironmentVariables textmap",
      "CreateInstanceRequest.Labels [CreateInstanceRequestLabels]",
      "CreateInstanceRequest.MigrationOptions anymap",
      "CreateInstanceRequest.Priority int64",
      "CreateInstanceRequest.Tag [CreateInstanceRequestTag]",
      "CreateInstanceRequestCloudDisksStatus.Available int64",
      "CreateInstanceRequestCloudDisksStatus.Capacity int64",
      "CreateInstanceRequestCloudDisksStatus.Usage int64",
      "CreateInstanceRequestDockerConfig.ContainersLimit int64",
      "CreateInstanceRequestUserVpc.ExtendedCIDRs list<text>",
      "CreateInstanceRequestUserVpc.ForwardInfos [ForwardInfo]",
      "CreateInstanceResponseBody.HttpStatusCode int32",

      "UpdateInstanceRequest.CloudDisks [UpdateInstanceRequestCloudDisks]",
      "UpdateInstanceRequest.Datasets [UpdateInstanceRequestDatasets]",
      "UpdateInstanceRequest.EnvironmentVariables anymap",
      "UpdateInstanceRequest.MigrationOptions anymap",
      "UpdateInstanceRequest.Priority int64",
      "UpdateInstanceRequestUserVpc.ExtendedCIDRs list<text>",
      "UpdateInstanceRequestUserVpc.ForwardInfos [ForwardInfo]",
      "UpdateInstanceResponseBody.HttpStatusCode int32",

      "GetInstanceResponseBody.AccessRestrictionRules textmap",
      "GetInstanceResponseBody.AccumulatedRunningTimeInMs int64",
      "GetInstanceResponseBody.CloudDisks [GetInstanceResponseBodyCloudDisks]",
      "GetInstanceResponseBody.Datasets [GetInstanceResponseBodyDatasets]",
      "GetInstanceResponseBody.EnvironmentVariables textmap",
      "GetInstanceResponseBody.HttpStatusCode int32",
      "GetInstanceResponseBody.InstanceSnapshotList [GetInstanceResponseBodyInstanceSnapshotList]",
      "GetInstanceResponseBody.Labels [GetInstanceResponseBodyLabels]",
      "GetInstanceResponseBody.MigrationOptions anymap",
      "GetInstanceResponseBody.PodIps [PodIp]",
      "GetInstanceResponseBody.Priority int64",
      "GetInstanceResponseBody.Tags [GetInstanceResponseBodyTags]",
      "GetInstanceResponseBodyCloudDisksStatus.Available int64",
      "GetInstanceResponseBodyCloudDisksStatus.Capacity int64",
      "GetInstanceResponseBodyCloudDisksStatus.Usage int64",
      "GetInstanceResponseBodyDockerConfig.ContainersLimit int64",
      "GetInstanceResponseBodyIdleInstanceCuller.CpuPercentThreshold int32",
      "GetInstanceResponseBodyIdleInstanceCuller.GpuPercentThreshold int32",
      "GetInstanceResponseBodyIdleInstanceCuller.IdleTimeInMinutes int32",
      "GetInstanceResponseBodyIdleInstanceCuller.MaxIdleTimeInMinutes int32",
      "GetInstanceResponseBodyInstanceShutdownTimer.RemainingTimeInMs int64",
      "GetInstanceResponseBodyNodeErrorRecovery.AutoSwitchCountdownSeconds int64",
      "GetInstanceResponseBodyUserVpc.ExtendedCIDRs list<text>",
      "GetInstanceResponseBodyUserVpc.ForwardInfos [ForwardInfoResponse]",

      "ListInstancesRequest.Labels anymap",
      "ListInstancesRequest.PageNumber int64",
      "ListInstancesRequest.PageSize int64",
      "ListInstancesRequest.Tag [ListInstancesRequestTag]",
      "ListInstancesShrinkRequest.PageNumber int64",
      "ListInstancesShrinkRequest.PageSize int64",
      "ListInstancesResponseBody.HttpStatusCode int32",
      "ListInstancesResponseBody.Instances [ListInstancesResponseBodyInstances]",
      "ListInstancesResponseBody.MigrationOptions anymap",
      "ListInstancesResponseBody.TotalCount int64",
      "ListInstancesResponseBodyInstances.AccumulatedRunningTimeInMs int64",
      "ListInstancesResponseBodyInstances.CloudDisks [ListInstancesResponseBodyInstancesCloudDisks]",
      "ListInstancesResponseBodyInstances.Datasets [ListInstancesResponseBodyInstancesDatasets]",
      "ListInstancesResponseBodyInstances.EnvironmentVariables textmap",
      "ListInstancesResponseBodyInstances.InstanceSnapshotList "
      "[ListInstancesResponseBodyInstancesInstanceSnapshotList]",
      "ListInstancesResponseBodyInstances.Labels [ListInstancesResponseBodyInstancesLabels]",
      "ListInstancesResponseBodyInstances.Priority int64",
      "ListInstancesResponseBodyInstances.Tags [ListInstancesResponseBodyInstancesTags]",
      "ListInstancesResponseBodyInstancesIdleInstanceCuller.CpuPercentThreshold int32",
      "ListInstancesResponseBodyInstancesIdleInstanceCuller.GpuPercentThreshold int32",
      "ListInstancesResponseBodyInstancesIdleInstanceCuller.IdleTimeInMinutes int32",
      "ListInstancesResponseBodyInstancesIdleInstanceCuller.MaxIdleTimeInMinutes int32",
      "ListInstancesResponseBodyInstancesInstanceShutdownTimer.RemainingTimeInMs int64",
      "ListInstancesResponseBodyInstancesUserVpc.ExtendedCIDRs list<text>",
      "ListInstancesResponseBodyInstancesUserVpc.ForwardInfos [ForwardInfoResponse]",
  };
  std::set<std::string> got;
  for (const Descriptor* d : kAll) {
    // The headers map, status code and body of the wrappers have fixed types that
    // ResponsesWrapTheirBodies checks, so they would only repeat here.
    if (IsResponse(d->name)) continue;
    for (const Field& f : *d) {
      std::string sig = Sig(f);
      // Texts, switches and single records are filtered out to keep the list above to the fields
      // where a wrong type is easy to miss.
      if (sig != "text" && sig != "bool" && sig != "rec") got.insert(std::string(d->name) + "." + f.name + " " + sig);
    }
  }
  EXPECT_TRUE(want == got) << Diff(want, got);
}

// A single nested record is named owner + field, except the shared ones.
TEST(NbkTable, SingleNestedRecordsAreNamedAfterTheirOwner) {
  // Maps the place of use, written as owner and field, to the shared record expected there. A use
  // that is not listed has to follow the naming rule.
  const std::map<std::string, std::string> shared = {
      {"CreateInstanceRequest.CredentialConfig", "CredentialConfig"},
      {"CreateInstanceRequest.DynamicMount", "DynamicMount"},
      {"CreateInstanceRequestUserVpc.BandwidthLimit", "BandwidthLimit"},
      {"UpdateInstanceRequest.CredentialConfig", "CredentialConfig"},
      {"UpdateInstanceRequest.DynamicMount", "DynamicMount"},
      {"UpdateInstanceRequestUserVpc.BandwidthLimit", "BandwidthLimit"},
      {"GetInstanceResponseBody.CredentialConfig", "CredentialConfig"},
      {"GetInstanceResponseBody.DynamicMount", "DynamicMount"},
      {"GetInstanceResponseBody.ServiceConfig", "ServiceConfig"},
      {"GetInstanceResponseBodyUserVpc.BandwidthLimit", "BandwidthLimit"},
      {"ListInstancesResponseBodyInstances.CredentialConfig", "CredentialConfig"},
      {"ListInstancesResponseBodyInstances.DynamicMount", "DynamicMount"},
      {"ListInstancesResponseBodyInstances.ServiceConfig", "ServiceConfig"},
      {"ListInstancesResponseBodyInstancesUserVpc.BandwidthLimit", "BandwidthLimit"},
  };
  // shared_seen counts the uses found in the map, and singles counts every single nested record.
  // The sum expected at the end is 67, and its parts are kept separate so that a mismatch can be
  // traced to a group of records.
  size_t singles = 0, shared_seen = 0;
  for (const Descriptor* d : kAll) {
    for (const Field& f : *d) {
      // Only single records follow the rule tested here. Lists of records are passed over, since
      // their element types are spelled out in the signature test.
      if (f.kind != Kind::kRecord) continue;
      ++singles;
      std::string at = std::string(d->name) + "." + f.name;
      auto it = shared.find(at);
      // Outside the shared uses the expected name is the owner's name followed by the field's.
      // Affinity in GetInstanceResponseBody must be GetInstanceResponseBodyAffinity, and Body in
      // GetTokenResponse fits the same rule without an entry of its own.
      std::string want = it != shared.end() ? it->second : std::string(d->name) + f.name;
      if (it != shared.end()) ++shared_seen;
      EXPECT_EQ(f.record->name, want) << at;
    }
  }
  // Fails when an entry of the map was never met, for instance after a field was renamed, so the
  // map cannot keep entries that no longer apply.
  EXPECT_EQ(shared_seen, shared.size());
  // 14 bodies, 14 shared uses, and the rest counted from the tables:
  // roles 1, connect info 2, forwarding 1, create 10, update 8, view 10, row 7.
  EXPECT_EQ(singles, 14u + 14u + 1u + 2u + 1u + 10u + 8u + 10u + 7u);
}

using Keys = std::vector<std::string>;

// For an unknown name it returns a list with one marker text in place of a null access. The marker
// contains the name, so two different unknown names do not compare equal, and the failure message
// tells which one was not found.
Keys KeysOf(std::string_view name) {
  const Descriptor* d = Find(name);
  return d ? record::KnownKeys(*d) : Keys{"<no record " + std::string(name) + ">"};
}

// Takes the list by value and leaves the caller's copy alone. The order of the remaining keys is
// kept, which matters because the comparisons below are about order too. A name in drop that does
// not occur in keys has no effect.
Keys Without(Keys keys, const std::set<std::string>& drop) {
  keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const std::string& k) { return drop.count(k) > 0; }),
             keys.end());
  return keys;
}

// The middles of the tables: the three big requests against the key lists
// of the operation table, and each record against the twin it is described
// by (same fields, same order, apart from the named differences).
TEST(NbkTable, TwinsAgreeFieldByField) {
  // Listed in the order of the table, which is not fully alphabetical: HvxSpec stands before
  // EnvironmentVariables. The JSON written from this record has them the other way round, so the
  // writer sorts and the table order does not show on the wire.
  const Keys create_keys = {"AccessRestrictionRules",
                            "Accessibility",
                            "Affinity",
                            "AssignNodeSpec",
                            "CloudDisks",
                            "CredentialConfig",
                            "Datasets",
                            "DockerConfig",
                            "Driver",
                            "DynamicMount",
                            "HvxSpec",
                            "EnvironmentVariables",
                            "ImageAuth",
                            "ImageId",
                            "ImageUrl",
                            "InstanceName",
                            "Labels",
                            "MigrationOptions",
                            "OversoldType",
                            "Priority",
                            "RequestedResource",
                            "ResourceId",
                            "SpotSpec",
                            "Tag",
                            "UserCommand",
                            "UserId",
                            "UserVpc",
                            "WorkspaceId",
                            "WorkspaceSource"};
  // Has the same out-of-place HvxSpec as the create list. That lets the two be compared as
  // sequences once the keys that belong to one side only are removed.
  const Keys update_keys = {"Accessibility",
                            "Affinity",
                            "AssignNodeSpec",
                            "CloudDisks",
                            "CredentialConfig",
                            "Datasets",
                            "DisassociateAssignNode",
                            "DisassociateCredential",
                            "DisassociateDatasets",
                            "DisassociateDriver",
                            "DisassociateEnvironmentVariables",
                            "DisassociateForwardInfos",
                            "DisassociateMigrationOptions",
                            "DisassociateSpot",
                            "DisassociateUserCommand",
                            "DisassociateVpc",
                            "Driver",
                            "DynamicMount",
                            "HvxSpec",
                            "EnvironmentVariables",
                            "ImageAuth",
                            "ImageId",
                            "ImageUrl",
                            "InstanceName",
                            "MigrationOptions",
                            "OversoldType",
                            "Priority",
                            "RequestedResource",
                            "SpotSpec",
                            "StartInstance",
                            "UserCommand",
                            "UserId",
                            "UserVpc",
                            "WorkspaceSource"};
  // Serves for the list request and for its shrink twin. The twin's fields are named LabelsShrink
  // and TagShrink, but KeysOf returns wire keys, so one list fits both.
  const Keys list_keys = {"AcceleratorType", "Accessibility", "CreateTimeAfter", "CreateTimeBefore",
                          "CreateUserId",    "GpuType",       "ImageName",       "InstanceId",
                          "InstanceName",    "Labels",        "MaxCpu",          "MaxGpu",
                          "MaxGpuMemory",    "MaxMemory",     "MinCpu",          "MinGpu",
                          "MinGpuMemory",    "MinMemory",     "Order",           "OversoldInfo",
                          "OversoldType",    "PageNumber",    "PageSize",        "PaymentType",
                          "ResourceId",      "SortBy",        "Status",          "Tag",
                          "WorkspaceId"};
  EXPECT_EQ(KeysOf("CreateInstanceRequest"), create_keys);
  EXPECT_EQ(KeysOf("UpdateInstanceRequest"), update_keys);
  EXPECT_EQ(KeysOf("ListInstancesRequest"), list_keys);
  EXPECT_EQ(KeysOf("ListInstancesShrinkRequest"), list_keys);  // shrink fields keep the keys

  // The six keys that create accepts and update does not. Taking them from the 29 create keys
  // leaves 23.
  const std::set<std::string> create_only = {
      "AccessRestrictionRules", "DockerConfig", "Labels", "ResourceId", "Tag", "WorkspaceId"};
  // Starts with the one update-only key that has no common prefix; the loop below adds the others.
  std::set<std::string> update_only = {"StartInstance"};
  for (const auto& k : update_keys)
    if (k.rfind("Disassociate", 0) == 0) update_only.insert(k);
  // Ten Disassociate switches and StartInstance make 11. The number is fixed because the set is
  // collected by prefix, and a misspelled switch would otherwise just stay out of it.
  ASSERT_EQ(update_only.size(), 11u);
  // 29 keys less 6 and 34 keys less 11 both leave 23, and these must agree in name and in order.
  EXPECT_EQ(Without(create_keys, create_only), Without(update_keys, update_only));

  // Twelve keys of the single-instance answer that a list row lacks. 57 less these 12 is 45, the
  // same as the row's 47 less its own two oversold keys, so the view and the row otherwise list
  // the same keys.
  const std::set<std::string> view_only = {
      "AccessRestrictionRules", "Code",   "DockerConfig", "HttpStatusCode", "Message", "MigrationOptions",
      "NodeErrorRecovery",      "PodIps", "ProxyPath",    "RequestId",      "Success", "UserCommandId"};
  EXPECT_EQ(Without(KeysOf("GetInstanceResponseBody"), view_only),
            Without(KeysOf("ListInstancesResponseBodyInstances"), {"OversoldInfo", "OversoldType"}));
  // The forwarding in an answer is the one in a request with ConnectInfo added, so a key added to
  // one of them has to be added to the other.
  EXPECT_EQ(KeysOf("ForwardInfo"), Without(KeysOf("ForwardInfoResponse"), {"ConnectInfo"}));

  // The extra keys can be named for the first record only. When two records differ in size, the
  // larger one has to stand first, which is why the view's data set is placed before the one from
  // create.
  struct Twin {
    const char* a;
    const char* b;
    std::set<std::string> only_in_a;
  };
  // Pairs can be chained: delete is compared with create, and create with update, so those bodies
  // agree without a row for each pair. In the disk row, create's five keys less MountPath, Path
  // and Status leave the two that update has.
  const Twin twins[] = {
      {"GetInstanceResponseBodyInstanceSnapshotList", "GetInstanceResponseBodyLatestSnapshot", {}},
      {"ForwardInfoResponseConnectInfoInternet", "ForwardInfoResponseConnectInfoIntranet", {}},
      {"DeleteInstanceResponseBody", "StartInstanceResponseBody", {}},
      {"DeleteInstanceResponseBody", "StopInstanceResponseBody", {}},
      {"DeleteInstanceResponseBody", "CreateInstanceResponseBody", {}},
      {"CreateInstanceResponseBody", "UpdateInstanceResponseBody", {}},
      {"CreateInstanceRequestLabels", "CreateInstanceRequestTag", {}},
      {"CreateInstanceRequestLabels", "ListInstancesRequestTag", {}},
      {"CreateInstanceRequestAffinity", "UpdateInstanceRequestAffinity", {}},
      {"CreateInstanceRequestAffinityCPU", "UpdateInstanceRequestAffinityCPU", {}},
      {"CreateInstanceRequestAssignNodeSpec", "UpdateInstanceRequestAssignNodeSpec", {}},
      {"CreateInstanceRequestCloudDisks", "UpdateInstanceRequestCloudDisks", {"MountPath", "Path", "Status"}},
      {"CreateInstanceRequestDatasets", "UpdateInstanceRequestDatasets", {}},
      {"CreateInstanceRequestRequestedResource", "UpdateInstanceRequestRequestedResource", {}},
      {"CreateInstanceRequestSpotSpec", "UpdateInstanceRequestSpotSpec", {}},
      {"CreateInstanceRequestUserCommand", "UpdateInstanceRequestUserCommand", {}},
      {"CreateInstanceRequestUserCommandOnStart", "UpdateInstanceRequestUserCommandOnStart", {}},
      {"CreateInstanceRequestUserVpc", "UpdateInstanceRequestUserVpc", {}},
      {"CreateInstanceRequestCloudDisks", "GetInstanceResponseBodyCloudDisks", {}},
      {"CreateInstanceRequestCloudDisksStatus", "GetInstanceResponseBodyCloudDisksStatus", {}},
      {"GetInstanceResponseBodyDatasets", "CreateInstanceRequestDatasets", {"ActualMountAccess"}},
      {"CreateInstanceRequestDockerConfig", "GetInstanceResponseBodyDockerConfig", {}},
      {"CreateInstanceRequestRequestedResource", "GetInstanceResponseBodyRequestedResource", {}},
      {"GetInstanceResponseBodyUserVpc", "CreateInstanceRequestUserVpc", {"Ip"}},
      {"GetInstanceResponseBodyAffinity", "ListInstancesResponseBodyInstancesAffinity", {}},
      {"GetInstanceResponseBodyAffinityCPU", "ListInstancesResponseBodyInstancesAffinityCPU", {}},
      {"GetInstanceResponseBodyCloudDisks", "ListInstancesResponseBodyInstancesCloudDisks", {"Status"}},
      {"GetInstanceResponseBodyDatasets", "ListInstancesResponseBodyInstancesDatasets", {"ActualMountAccess"}},
      {"GetInstanceResponseBodyIdleInstanceCuller", "ListInstancesResponseBodyInstancesIdleInstanceCuller", {}},
      {"GetInstanceResponseBodyInstanceShutdownTimer", "ListInstancesResponseBodyInstancesInstanceShutdownTimer", {}},
      {"GetInstanceResponseBodyInstanceSnapshotList", "ListInstancesResponseBodyInstancesInstanceSnapshotList", {}},
      {"GetInstanceResponseBodyLabels", "ListInstancesResponseBodyInstancesLabels", {}},
      {"GetInstanceResponseBodyLatestSnapshot", "ListInstancesResponseBodyInstancesLatestSnapshot", {}},
      {"GetInstanceResponseBodyRequestedResource", "ListInstancesResponseBodyInstancesRequestedResource", {}},
      {"GetInstanceResponseBodyTags", "ListInstancesResponseBodyInstancesTags", {}},
      {"GetInstanceResponseBodyUserVpc", "ListInstancesResponseBodyInstancesUserVpc", {}},
  };
  for (const Twin& t : twins) {
    SCOPED_TRACE(std::string(t.a) + " / " + t.b);
    // Compares wire keys and their order, not types. A field that has the same key but another
    // type in the twin passes here and is a matter for the signature test.
    EXPECT_EQ(Without(KeysOf(t.a), t.only_in_a), KeysOf(t.b));
  }
}

TEST(NbkString, GoldenTexts) {
  nbk::GetSanityCheckTaskResponseBody check;
  auto detail = std::make_shared<nbk::GetSanityCheckTaskResponseBodyCheckDetails>();
  // The reason is set to an empty text and must be printed, while the description is never set and
  // must not appear at all.
  detail->SetName("gpu").SetResult("failed").SetReason("");
  check.SetRequestId("r-1").SetTaskId("t-9").SetStatus("FINISHED").SetCheckType("basic");
  // The null pointer after the detail is kept as an element and printed as null, so the list still
  // shows two entries.
  check.SetCheckDetails(std::vector<std::shared_ptr<nbk::GetSanityCheckTaskResponseBodyCheckDetails>>{detail, nullptr});
  check.SetIssues(std::vector<std::optional<std::string>>{"disk <full> & slow"});
  EXPECT_EQ(check.String(),
            "{\n"
            "   \"CheckDetails\": [\n"
            "      {\n"
            "         \"Name\": \"gpu\",\n"
            "         \"Reason\": \"\",\n"
            "         \"Result\": \"failed\"\n"
            "      },\n"
            "      null\n"
            "   ],\n"
            "   \"CheckType\": \"basic\",\n"
            "   \"Issues\": [\n"
            "      \"disk \\u003cfull\\u003e \\u0026 slow\"\n"
            "   ],\n"
            "   \"Status\": \"FINISHED\",\n"
            "   \"TaskId\": \"t-9\",\n"
            "   \"requestId\": \"r-1\"\n"
            "}");

  // Machine specifications: float32, float64 and 64-bit numbers, a nested list.
  nbk::ListHvxSpecsResponseBody specs;
  auto spec = std::make_shared<nbk::ListHvxSpecsResponseBodyHvxSpecs>();
  auto label = std::make_shared<nbk::ListHvxSpecsResponseBodyHvxSpecsLabels>();
  label->SetKey("family").SetValue("tq7i");
  // The numbers are chosen for their printing. 0.1f must come out as 0.1 and not as the longer
  // digits it has when widened to a double, and 30.0f must come out as 30 without a fraction.
  spec->SetInstanceType("hvx.tq7i.2xlarge").SetCPU(8).SetGPUMemorySize(0.1f).SetMemory(30.0f).SetPrice(0.3);
  // 2^53 + 1 again, which would end in 2 if it were printed by way of a double. The switch set to
  // false must be present in the text.
  spec->SetIsAvailable(false).SetSystemDiskCapacity(9007199254740993);
  spec->SetLabels(std::vector<std::shared_ptr<nbk::ListHvxSpecsResponseBodyHvxSpecsLabels>>{label});
  specs.SetHvxSpecs(std::vector<std::shared_ptr<nbk::ListHvxSpecsResponseBodyHvxSpecs>>{spec});
  // 4294967296 is 2^32 and would become 0 in a 32-bit field.
  specs.SetTotalCount(4294967296).SetSuccess(true);
  EXPECT_EQ(specs.String(),
            "{\n"
            "   \"HvxSpecs\": [\n"
            "      {\n"
            "         \"CPU\": 8,\n"
            "         \"GPUMemorySize\": 0.1,\n"
            "         \"InstanceType\": \"hvx.tq7i.2xlarge\",\n"
            "         \"IsAvailable\": false,\n"
            "         \"Labels\": [\n"
            "            {\n"
            "               \"Key\": \"family\",\n"
            "               \"Value\": \"tq7i\"\n"
            "            }\n"
            "         ],\n"
            "         \"Memory\": 30,\n"
            "         \"Price\": 0.3,\n"
            "         \"SystemDiskCapacity\": 9007199254740993\n"
            "      }\n"
            "   ],\n"
            "   \"Success\": true,\n"
            "   \"TotalCount\": 4294967296\n"
            "}");
  // Both text forms must give the same result, so a change to one of them has to be carried over
  // to the other.
  EXPECT_EQ(specs.GoString(), specs.String());
}

// Answers reach fields only by their exact wire keys, at the widths the
// tables give.
TEST(NbkAnswer, KeysAndWidthsOfTheView) {
  nbk::GetSanityCheckTaskResponseBody check;
  // ReadAnswer returns an error, and null means success. The upper-case key belongs to no field of
  // this record: it is passed over without an error, and the field stays unset.
  ASSERT_TRUE(record::ReadAnswer(J(R"({"RequestId":"upper"})"), check) == nullptr);
  EXPECT_FALSE(check.RequestId);
  // Reads into the same object again. The field was still empty before, so the value can only come
  // from the lower-case key.
  ASSERT_TRUE(record::ReadAnswer(J(R"({"requestId":"lower"})"), check) == nullptr);
  EXPECT_EQ(check.RequestId, "lower");

  nbk::GetInstanceResponse got;
  // Mixes keys that must land with look-alikes that must not: the upper-case countdown next to the
  // lower-case one, forwardings outside UserVpc, tags spelled Key and Value, and a label spelled
  // TagKey. The running time and the countdown are both too large for 32 bits.
  ASSERT_TRUE(record::ReadAnswer(J(R"({"statusCode": 200, "body": {
      "AccumulatedRunningTimeInMs": 4294967296123,
      "NodeErrorRecovery": {"AutoSwitchCountdownSeconds": 1,
                            "autoSwitchCountdownSeconds": 5000000000, "hasNodeError": true},
      "ForwardInfos": [{"Name": "top-level"}],
      "UserVpc": {"ForwardInfos": [{"Name": "SSH", "ConnectInfo": {"Phase": "Ready",
                  "Intranet": {"Endpoint": "10.0.0.2", "Port": 22}}}]},
      "Tags": [{"Key": "a", "Value": "b"}, {"TagKey": "k", "TagValue": "v"}],
      "Labels": [{"TagKey": "a"}],
      "MigrationOptions": {"n": 1.0, "o": {"x": [true]}},
      "Priority": 9}})"),
                                 got) == nullptr);
  // Writing the record back shows exactly what was taken in. The port 22 was sent as a number and
  // is now the text "22", because the field is a text. The tag and the label with the wrong keys
  // remain as empty records, so the lists keep their lengths, and 1.0 keeps its spelling in the
  // free-form options.
  EXPECT_EQ(Compact(record::ToJson(got)),
            R"({"statusCode":200,"body":{"AccumulatedRunningTimeInMs":4294967296123,)"
            R"("Labels":[{}],"MigrationOptions":{"n":1.0,"o":{"x":[true]}},)"
            R"("NodeErrorRecovery":{"autoSwitchCountdownSeconds":5000000000,"hasNodeError":true},)"
            R"("Priority":9,"Tags":[{},{"TagKey":"k","TagValue":"v"}],)"
            R"("UserVpc":{"ForwardInfos":[{"ConnectInfo":{"Intranet":{"Endpoint":"10.0.0.2","Port":"22"},)"
            R"("Phase":"Ready"},"Name":"SSH"}]}}})");

  // The idle culler's numbers are 32-bit: a wider one is a conversion error.
  nbk::GetInstanceResponseBody wide;
  // The largest 32-bit signed value is 2147483647, so 3000000000 does not fit. It must be reported
  // as an error and not wrapped to a negative number.
  EXPECT_FALSE(record::ReadAnswer(J(R"({"IdleInstanceCuller":{"MaxIdleTimeInMinutes":3000000000}})"), wide) == nullptr);

  // A row has no view-only fields.
  nbk::ListInstancesResponseBody list;
  // The same kind of data as in the view, read into a list row. Keys the row record does not
  // define are passed over without an error, including the Status inside a disk, and the total of
  // 5000000000 needs 64 bits.
  ASSERT_TRUE(record::ReadAnswer(J(R"({"TotalCount": 5000000000, "Instances": [
      {"ProxyPath": "p", "PodIps": [{"Ip": "1"}], "NodeErrorRecovery": {"hasNodeError": true},
       "OversoldType": "x", "CloudDisks": [{"Status": {"Usage": 1}, "SubType": "s"}]}]})"),
                                 list) == nullptr);
  // OversoldType survives because it is one of the two keys the row has and the view does not. The
  // disk keeps only its SubType.
  EXPECT_EQ(Compact(record::ToJson(list)),
            R"({"Instances":[{"CloudDisks":[{"SubType":"s"}],"OversoldType":"x"}],"TotalCount":5000000000})");
}

// User JSON (apply and create read their bodies this way) and wire bodies.
TEST(NbkUser, CreateAndUpdateDifferWhereTheTablesDo) {
  // The same body is read into both requests, and each has its own expected outcome, so a row can
  // show where the two tables part.
  struct Case {
    const char* body;
    bool create_ok;
    bool update_ok;
  };
  // Reading user input is stricter than reading an answer: the text "5" is refused for a numeric
  // Priority, and the number 1 for a text-valued variable of create, while an answer's number may
  // fill a text field. The last row shows that other spellings of a key do not make the body fail.
  const Case cases[] = {
      {R"({"EnvironmentVariables": {"A": 1}})", false, true},  // text values only in create
      {R"({"Priority": "5"})", false, false},
      {R"({"Priority": 5})", true, true},
      {R"({"instancename": "n", "Instance_Name": "m"})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // New records for each row, so that values from an earlier body cannot influence the outcome
    // of this one.
    nbk::CreateInstanceRequest create;
    nbk::UpdateInstanceRequest update;
    // The reader returns null on success, so the comparison with nullptr gives the boolean that
    // the table holds.
    EXPECT_EQ(record::ReadUser(J(c.body), create) == nullptr, c.create_ok);
    EXPECT_EQ(record::ReadUser(J(c.body), update) == nullptr, c.update_ok);
  }

  nbk::UpdateInstanceRequest update;
  // Most of these keys exist only in the create request. For an update they are ignored without an
  // error, and so is the mount path inside the disk, which the update's disk record does not have.
  // A caller is therefore not told that such a setting had no effect.
  ASSERT_TRUE(record::ReadUser(J(R"({"Labels": [{"Key": "a"}], "Tag": [], "WorkspaceId": "w", "ResourceId": "r",
      "DockerConfig": {}, "AccessRestrictionRules": {}, "CloudDisks": [{"MountPath": "/m", "Capacity": "1Gi"}],
      "DisassociateDatasets": true, "StartInstance": false, "instancename": "n"})"),
                               update) == nullptr);
  // The lower-case "instancename" has filled InstanceName and is written back under the proper
  // key, so user input is matched without regard to case, unlike an answer's requestId above.
  // StartInstance was given as false and is still written.
  EXPECT_EQ(Compact(record::ToJson(update)),
            R"({"CloudDisks":[{"Capacity":"1Gi"}],"DisassociateDatasets":true,"InstanceName":"n",)"
            R"("StartInstance":false})");

  // A present 0 is written; an empty top-level list only on the wire.
  nbk::CreateIdleInstanceCullerRequest culler;
  culler.SetGpuPercentThreshold(0);
  EXPECT_EQ(Compact(record::ToJson(culler)), R"({"GpuPercentThreshold":0})");
  nbk::CreateInstanceRequest create;
  // The list is set but has no elements, which is the state that the two writers below treat
  // differently.
  create.SetCloudDisks(std::vector<std::shared_ptr<nbk::CreateInstanceRequestCloudDisks>>{});
  // String() leaves the empty list out, so its text cannot tell an empty list from one that was
  // never set.
  EXPECT_EQ(create.String(), "{}");
  record::WriteOptions wire;
  // Keeps empty lists at the top level only. This is the difference seen in the client's create
  // body, where Labels appears as [] while the empty lists inside UserVpc are missing.
  wire.keep_empty_top = true;
  EXPECT_EQ(Compact(record::ToJson(create, wire)), R"({"CloudDisks":[]})");
}

// The list request's copy into its shrink twin keeps every text and number
// and leaves the two shrink fields to be filled from the label map and tags.
TEST(NbkShrink, CopyLeavesLabelsAndTagToTheShrinkStep) {
  nbk::ListInstancesRequest req;
  // The page number is 2^32 + 1, so a copy that went through 32 bits would show up as page 1.
  req.SetPageNumber(4294967297).SetPageSize(50).SetInstanceName("a b");
  // Labels and tags are set, though empty, so their absence after the copy is due to the copy and
  // not to missing input.
  req.SetLabels(std::map<std::string, json::Value>{});
  req.SetTag(std::vector<std::shared_ptr<nbk::ListInstancesRequestTag>>{});
  nbk::ListInstancesShrinkRequest shrink;
  // Fields are paired by wire key. Labels and Tag exist on both sides under the same key, but as a
  // map and a list here and as plain texts in the twin, and the copy leaves those two unset.
  record::CopyByKey(req, shrink);
  EXPECT_EQ(Compact(record::ToJson(shrink)), R"({"InstanceName":"a b","PageNumber":4294967297,"PageSize":50})");
  // Stands in for the shrink step by setting the texts that an empty map and an empty list would
  // give.
  shrink.SetLabelsShrink("{}").SetTagShrink("[]");
  // The two values are JSON texts inside strings, "{}" and "[]" with quotes, not an object and an
  // array. They are written under Labels and Tag, the keys of the original request, and sorted in
  // among the others.
  EXPECT_EQ(Compact(record::ToJson(shrink)),
            R"({"InstanceName":"a b","Labels":"{}","PageNumber":4294967297,"PageSize":50,"Tag":"[]"})");
}

}  // namespace
