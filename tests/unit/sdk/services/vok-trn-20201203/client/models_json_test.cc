// Tests of sdk/services/vok-trn-20201203/client/models.cc (the records of
// models_*.h) through platform/record: display texts with their masked
// credentials and float32 limits, answers read leniently by exact key, user
// JSON read strictly, and the pod history that nests to any depth.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/json/json.h"
#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace {

namespace c = vok_trn_20201203::client;

// A text that does not parse marks the test as failed but does not stop it: the caller gets a
// default json::Value and carries on. When a case literal is broken, the parse error printed here
// comes first and the mismatches after it are only its consequences.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << base::Msg(v.error());
  return v.ok() ? *v : json::Value();
}

// One role is filled with nested records and compared as a whole text, so layout, masking and
// number formatting are pinned together. The keys come out by name and not in the order of the
// setters: Type is set first and printed last. Fields that were never set do not appear.
TEST(TrnRecordString, RoleShowsPasswordMaskedAndFloat32LimitsShort) {
  EXPECT_EQ(c::JobSpec().String(), "{}");
  c::JobSpec role;
  role.SetType("Worker").SetPodCount(2).SetIsChief(true);
  // The nested record has to be attached before it is filled, because role.ImageConfig is a
  // pointer that the next line follows. SpotSpec and ServiceSpec below need the same order.
  role.SetImageConfig(std::make_shared<c::ImageConfig>());
  // The characters <, > and & are chosen for the wire check at the end of this test, which expects
  // them unescaped. The display text shows three stars whatever the password holds.
  role.ImageConfig->SetUsername("u").SetPassword("p<w>&");
  role.SetSpotSpec(std::make_shared<c::SpotSpec>());
  // These two limits are float32, while ElasticSpotSpec's are float64. The float nearest to 0.1
  // widened to a double would print as 0.10000000149011612, so the expected 0.1 shows that the
  // digits are chosen for 32 bits. 1.5 is exact in both widths.
  role.SpotSpec->SetSpotDiscountLimit(0.1f).SetSpotPriceLimit(1.5f);
  auto elastic = std::make_shared<c::ElasticSpotSpec>();
  elastic->SetSpotDiscountLimit(0.3);
  role.SetElasticSpotSpecs(std::vector<std::shared_ptr<c::ElasticSpotSpec>>{elastic});
  role.SetResourceConfig(std::make_shared<c::ResourceConfig>());               // set, nothing in it: {}
  role.SetLocalMountSpecs(std::vector<std::shared_ptr<c::LocalMountSpec>>{});  // empty: left out
  role.SetServiceSpec(std::make_shared<c::ServiceSpec>());
  // The ports are optional numbers. An absent element is written as null and keeps its place in
  // the list, so positions do not shift.
  role.ServiceSpec->SetExtraPorts({{8080, std::nullopt}});
  EXPECT_EQ(role.String(),
            "{\n"
            "   \"ElasticSpotSpecs\": [\n"
            "      {\n"
            "         \"SpotDiscountLimit\": 0.3\n"
            "      }\n"
            "   ],\n"
            "   \"ImageConfig\": {\n"
            "      \"Password\": \"***\",\n"
            "      \"Username\": \"u\"\n"
            "   },\n"
            "   \"IsChief\": true,\n"
            "   \"PodCount\": 2,\n"
            "   \"ResourceConfig\": {},\n"
            "   \"ServiceSpec\": {\n"
            "      \"ExtraPorts\": [\n"
            "         8080,\n"
            "         null\n"
            "      ]\n"
            "   },\n"
            "   \"SpotSpec\": {\n"
            "      \"SpotDiscountLimit\": 0.1,\n"
            "      \"SpotPriceLimit\": 1.5\n"
            "   },\n"
            "   \"Type\": \"Worker\"\n"
            "}");
  EXPECT_EQ(role.GoString(), role.String());
  // The wire form keeps the password.
  EXPECT_EQ(json::Write(record::ToJson(*role.ImageConfig)), R"({"Password":"p<w>&","Username":"u"})");
}

// The token sits four steps down, through a record, two lists and another record, so masking has
// to follow every kind of nesting. AccessKeyId beside it stays readable.
TEST(TrnRecordString, SecurityTokenMaskedWhereverItStands) {
  c::CreateJobRequest req;
  // An empty text counts as set and is shown as "", as is the false below. That differs from an
  // empty list, which the role test expects to be left out.
  req.SetDisplayName("");
  req.SetCredentialConfig(std::make_shared<c::CredentialConfig>());
  req.CredentialConfig->SetEnableCredentialInject(false);
  auto item = std::make_shared<c::CredentialConfigItem>();
  auto role = std::make_shared<c::CredentialRole>();
  role->SetRoleArn("arn").SetAssumeUserInfo(std::make_shared<c::AssumeUserInfo>());
  role->AssumeUserInfo->SetAccessKeyId("AK").SetSecurityToken("tok");
  item->SetRoles(std::vector<std::shared_ptr<c::CredentialRole>>{role});
  req.CredentialConfig->SetCredentialConfigItems(std::vector<std::shared_ptr<c::CredentialConfigItem>>{item});
  EXPECT_EQ(req.String(),
            "{\n"
            "   \"CredentialConfig\": {\n"
            "      \"CredentialConfigItems\": [\n"
            "         {\n"
            "            \"Roles\": [\n"
            "               {\n"
            "                  \"AssumeUserInfo\": {\n"
            "                     \"AccessKeyId\": \"AK\",\n"
            "                     \"SecurityToken\": \"***\"\n"
            "                  },\n"
            "                  \"RoleArn\": \"arn\"\n"
            "               }\n"
            "            ]\n"
            "         }\n"
            "      ],\n"
            "      \"EnableCredentialInject\": false\n"
            "   },\n"
            "   \"DisplayName\": \"\"\n"
            "}");
  // Only the fragment with the token is searched for, so this check does not depend on how the
  // rest of the request is laid out.
  EXPECT_NE(json::Write(record::ToJson(req)).find(R"("SecurityToken":"tok")"), std::string::npos);
}

// TagsShrink holds tags that are already JSON text. It goes out under the key Tags as a string and
// not as an object, which is why its inner quotes are escaped in the expected text.
TEST(TrnRecordString, ShrinkTagsTravelUnderTheRequestsKey) {
  c::ListJobsShrinkRequest shrink;
  shrink.SetPageNumber(1).SetTagsShrink(R"({"a":"1"})");
  EXPECT_EQ(json::Write(record::ToJson(shrink)), R"({"PageNumber":1,"Tags":"{\"a\":\"1\"}"})");
}

// One row: JSON read into a fresh record of the type, as an answer
// (lenient, exact keys) or as user JSON (strict, any letter case), and the
// record written back compactly.
struct ReadCase {
  const char* name;
  // The descriptor does three jobs for a row: it makes the empty record, guides the reading and
  // guides the writing back.
  const record::Descriptor* d;
  // True reads with ReadUser, false with ReadAnswer. The difference shows in the rows: an answer's
  // 8.5 becomes 8 in a 64-bit count, while a user's Priority of 5.5 is an error.
  bool user;
  const char* in;
  // Conversion has limits in answers too. 3000000000 exceeds the 32-bit maximum of 2147483647, so
  // Active fails, while EstimatedPodCount, a 64-bit field, takes the same number.
  bool fails;
  const char* out;  // what was filled, also after a failure
};

TEST(TrnRecordRead, TypesAndKeysOfTheTables) {
  // In the first row the job's Duration 90.7 is cut to 90 because it is an int64, while the pods'
  // float64 keeps 90.7 and even reads the text "1.5". RestartTimes 3 becomes the text "3". Keys
  // that match no field are dropped, among them the capitalised SupportedProfilingTypes and the
  // HistoryPods inside a history pod. In the total count row, 9007199254740993 is 2^53 + 1, which
  // a double would round to 9007199254740992.
  const ReadCase cases[] = {
      {"detail keys exact; job duration cut, pod duration kept", &c::GetJobResponseBody::kDescriptor, false,
       R"({"Duration":90.7,"RestartTimes":3,"SupportedProfilingTypes":"x","supportedProfilingTypes":"a",
           "Pods":[{"Duration":90.7,"supportedProfilingTypes":"p","ResourceType":"r",
                    "HistoryPods":[{"HistoryPods":[{}],"supportedProfilingTypes":"h","Duration":"1.5"}]}],
           "UserVpc":{"ExtendedCIDRs":["x"],"ExtendedCidrs":["y",null]},
           "CustomEnvs":[{"Visible":true}],"RoleSystemEnvs":{"Worker":{"N":1.0,"S":"s"}}})",
       false,
       R"({"CustomEnvs":[{"Visible":"true"}],"Duration":90,"Pods":[{"Duration":90.7,"HistoryPods":[{"Duration":1.5,"supportedProfilingTypes":"h"}],"ResourceType":"r","supportedProfilingTypes":"p"}],"RestartTimes":"3","RoleSystemEnvs":{"Worker":{"N":1.0,"S":"s"}},"UserVpc":{"ExtendedCidrs":["y",null]},"supportedProfilingTypes":"a"})"},
      {"list row texts and numbers", &c::JobItem::kDescriptor, false,
       R"({"NodeCount":4,"RequestGPU":1,"RequestMemory":"16Gi","RequestCPU":"8","Description":"d",
           "Pods":[{"Duration":1,"PodIp":"10.0.0.1"}]})",
       false,
       R"({"NodeCount":"4","Pods":[{"PodIp":"10.0.0.1"}],"RequestCPU":8,"RequestGPU":"1","RequestMemory":"16Gi"})"},
      {"fraction into a 64-bit count", &c::JobItem::kDescriptor, false, R"({"RequestCPU":8.5})", false,
       R"({"RequestCPU":8})"},
      {"32-bit counter refuses 3000000000, 64-bit holds it", &c::JobReplicaStatus::kDescriptor, false,
       R"({"EstimatedPodCount":3000000000,"Type":"Worker","Active":3000000000,"Queuing":1})", true,
       R"({"EstimatedPodCount":3000000000,"Type":"Worker"})"},
      {"total count beyond 53 bits", &c::ListJobsResponseBody::kDescriptor, false,
       R"({"TotalCount":9007199254740993,"Jobs":null})", false, R"({"TotalCount":9007199254740993})"},
      {"null inside log lines", &c::GetPodLogsResponseBody::kDescriptor, false, R"({"Logs":["a",null,"b"]})", false,
       R"({"Logs":["a",null,"b"]})"},
      {"envelope keys are lower case", &c::GetWebTerminalResponse::kDescriptor, false,
       R"({"headers":{"x-id":"1"},"statusCode":200,"body":{"WebTerminalUrl":"wss://t"},"Body":{"RequestId":"r"}})",
       false, R"({"body":{"WebTerminalUrl":"wss://t"},"headers":{"x-id":"1"},"statusCode":200})"},
      {"user JSON: CIDR key in another case, lower-case top key", &c::CreateJobRequest::kDescriptor, true,
       R"({"displayname":"j","UserVpc":{"VpcId":"v","ExtendedCidrs":["10.0.0.0/8"]},"Nope":1})", false,
       R"({"DisplayName":"j","UserVpc":{"ExtendedCIDRs":["10.0.0.0/8"],"VpcId":"v"}})"},
      {"user JSON: Priority as text fails", &c::CreateJobRequest::kDescriptor, true, R"({"Priority":"5"})", true, "{}"},
      {"user JSON: Priority 5.5 fails", &c::CreateJobRequest::kDescriptor, true, R"({"Priority":5.5})", true, "{}"},
      {"user JSON: RunAsUser number", &c::SecurityContext::kDescriptor, true,
       R"({"RunAsUser":1000,"Privileged":false})", false, R"({"Privileged":false,"RunAsUser":1000})"},
      {"user JSON: RunAsUser text fails", &c::SecurityContext::kDescriptor, true, R"({"RunAsUser":"1000"})", true,
       "{}"},
      {"user JSON: Visible as boolean fails", &c::CreateJobRequestCustomEnvs::kDescriptor, true, R"({"Visible":true})",
       true, "{}"},
      {"user JSON: ExtraPorts as texts fails", &c::ServiceSpec::kDescriptor, true, R"({"ExtraPorts":["80"]})", true,
       "{}"},
      {"user JSON: MinReplicas number fails in StartupDependency", &c::StartupDependency::kDescriptor, true,
       R"({"MinReplicas":1})", true, "{}"},
      {"user JSON: both chief keys kept apart", &c::JobSpec::kDescriptor, true,
       R"({"IsChief":true,"IsCheif":false,"SpotSpec":{"SpotDiscountLimit":0.3}})", false,
       R"({"IsCheif":false,"IsChief":true,"SpotSpec":{"SpotDiscountLimit":0.3}})"},
  };
  for (const ReadCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The pointer is untyped, so the same descriptor must go with it into the reader and the
    // writer below.
    std::shared_ptr<void> rec = tc.d->ops->make_shared();
    base::Error err =
        tc.user ? record::ReadUser(J(tc.in), rec.get(), *tc.d) : record::ReadAnswer(J(tc.in), rec.get(), *tc.d);
    EXPECT_EQ(static_cast<bool>(err), tc.fails) << base::Msg(err);
    json::WriteOptions sorted;
    // Sorting makes the expected texts independent of the declared order. The order is by byte,
    // capitals first, so supportedProfilingTypes follows UserVpc.
    sorted.sort_keys = true;
    // The record is written back even when reading failed. In the row with the refused 32-bit
    // counter, EstimatedPodCount and Type stand before Active and are kept, while Queuing stands
    // after it and is missing: reading stops at the first misfit.
    EXPECT_EQ(json::Write(record::ToJson(rec.get(), *tc.d), sorted), tc.out);
  }
}

// A list pod's history pods are PodItems again: every level is read and
// written back, however deep the answer goes (the answer is written in the
// declared order, so the text comes back byte for byte).
TEST(TrnRecordRead, PodHistoryNestsToAnyDepth) {
  // Four pods nest here, p0 down to p3, and the innermost list also holds a null after p3. The
  // keys must stay in declared order for the final comparison to hold.
  const char* answer = R"({"headers":{"x-id":"1"},"statusCode":200,"body":{"Jobs":[{"JobId":"j1","Pods":[)"
                       R"({"HistoryPods":[{"HistoryPods":[{"HistoryPods":[)"
                       R"({"PodId":"p3","PodIps":[{"InterfaceName":"eth0","Ip":"10.0.0.3"}]},null],"PodId":"p2"}],)"
                       R"("PodId":"p1"}],"PodId":"p0"}]}],"RequestId":"r","TotalCount":1}})";
  c::ListJobsResponse resp;
  ASSERT_FALSE(record::ReadAnswer(J(answer), resp));
  ASSERT_TRUE(resp.Body && resp.Body->Jobs && resp.Body->Jobs->size() == 1);
  // This pointer only borrows: resp owns the whole tree and has to stay alive during the walk.
  const c::PodItem* pod = (*(*resp.Body->Jobs)[0]->Pods)[0].get();
  // Each round checks one pod's id and then steps into its first history pod, so after p2 the
  // pointer stands on p3.
  for (const char* id : {"p0", "p1", "p2"}) {
    ASSERT_TRUE(pod && pod->PodId == id) << id;
    ASSERT_TRUE(pod->HistoryPods && !pod->HistoryPods->empty());
    pod = (*pod->HistoryPods)[0].get();
  }
  // The last step of the loop is not checked inside it, so the pointer is tested here before use.
  ASSERT_TRUE(pod);
  EXPECT_EQ(pod->PodId, "p3");
  // No sorting is asked for here, unlike in the case table. The comparison also covers what the
  // walk skips, such as the null element and the pod's network interface.
  EXPECT_EQ(json::Write(record::ToJson(resp)), answer);
}

}  // namespace
