// The training-job client against the fake cloud, which verifies every
// signature and records every request: the endpoint choice, what each
// operation puts on the wire (method, raw target, body bytes, content type,
// action and version), and how answers and errors come back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/morvane-openapi/client/errors.h"
#include "sdk/services/vok-trn-20201203/client/client.h"
#include "sdk/services/vok-trn-20201203/client/models.h"
#include "tests/support/gtest_fakes.h"
#include "tests/unit/sdk/services/common/client_fixture.h"

namespace {

using namespace vok_trn_20201203::client;

// The same secret goes into Keys() and into the fixture's Start, so clients made by hand and the
// fixture's own client sign alike.
constexpr const char* kSecret = "trn-SECRET-1";

// The config has neither region nor endpoint. EndpointChoice depends on that for its RegionId
// error, and a test that needs an address sets it on the result.
std::shared_ptr<morvane::models::Config> Keys() { return services_test::AccessKeyConfig(kSecret); }

// A request record from user JSON, as the commands build them.
template <class T>
std::shared_ptr<T> FromUser(std::string_view text) {
  // Problems are recorded as test failures and the record is returned all the same, perhaps only
  // partly filled. The pointer is therefore never null, and the call can stand directly inside a
  // table row.
  auto r = std::make_shared<T>();
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << base::Msg(v.error());
  // The parsed value may be read only when parsing succeeded, and EXPECT_TRUE above does not leave
  // the function.
  if (v.ok()) {
    base::Error err = record::ReadUser(*v, *r);
    EXPECT_FALSE(err) << base::Msg(err);
  }
  return r;
}

TEST(TrnClient, EndpointChoice) {
  // Absent and empty are separate cases, hence the optionals. A given endpoint is expected back
  // unchanged, whether the region is known, absent or unknown, and an endpoint given as an empty
  // string still counts as given.
  struct Case {
    std::optional<std::string> region;
    std::optional<std::string> endpoint;
    std::optional<std::string> want;
  } cases[] = {
      {"zn-east-1", "127.0.0.1:1", "127.0.0.1:1"},
      {std::nullopt, "127.0.0.1:2", "127.0.0.1:2"},
      {"", "", ""},
      {"xx-nowhere-9", "h.example", "h.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region.value_or("<none>") + " / " + c.endpoint.value_or("<none>"));
    services_test::ExpectEndpoint(NewClient, kSecret, c.region, c.endpoint, c.want);
  }
  // Keys() alone leaves nothing to choose an endpoint from. The error names the region, and the
  // client that comes back has its Endpoint unset, not empty.
  auto none = NewClient(Keys());
  ASSERT_TRUE(none.client) << "the client comes back beside Init's error";
  EXPECT_EQ(base::Msg(none.error), "RegionId is empty, please set a valid RegionId");
  EXPECT_FALSE(none.client->Endpoint);

  // A null config must be reported as an error and not be dereferenced. Here too a client object
  // comes back beside the error.
  auto absent = NewClient(nullptr);
  ASSERT_TRUE(absent.client);
  ASSERT_TRUE(absent.error);
  EXPECT_NE(base::Msg(absent.error).find("'config' can not be unset"), std::string::npos) << base::Msg(absent.error);
  // The message is matched only in part, so the error is also looked up by type and its Code
  // compared, which is what calling code can branch on.
  const auto* missing = base::As<morvane::client::ClientError>(absent.error);
  ASSERT_NE(missing, nullptr) << base::Msg(absent.error);
  EXPECT_EQ(missing->Code, "ParameterMissing");
}

class TrnCall : public services_test::CallFixture<Client> {
 protected:
  // gtest builds a new fixture object and runs this before each TEST_F, so every test below finds
  // client_ ready without setup of its own.
  void SetUp() override { Start(kSecret, "zn-east-1", NewClient); }
};

// The content type expected of calls that carry a JSON body. Rows without a body expect the header
// to be absent.
constexpr const char* kJson = "application/json; charset=utf-8";

// Each row makes one call, drops its result on purpose and then compares the request that the fake
// recorded. Adding an operation or an edge case means adding a row; the checks in the loop stay
// the same.
TEST_F(TrnCall, RequestsOnTheWire) {
  // Three states are needed: unset leaves NeedDetail out of the query, while false and true are
  // both sent.
  auto get_job = [&](std::optional<bool> detail) {
    auto r = std::make_shared<GetJobRequest>();
    if (detail) r->SetNeedDetail(*detail);
    return r;
  };
  // Takes a function that sets the fields, so a row can build its request inside a single
  // expression. The next helper does the same for ListJobs.
  auto logs = [](std::function<void(GetPodLogsRequest&)> f) {
    auto r = std::make_shared<GetPodLogsRequest>();
    f(*r);
    return r;
  };
  auto list = [](std::function<void(ListJobsRequest&)> f) {
    auto r = std::make_shared<ListJobsRequest>();
    f(*r);
    return r;
  };
  auto tags = [&](std::map<std::string, std::optional<std::string>> m) {
    // The map's values are optional: a key without a value is written as null inside the JSON
    // text, so it is not dropped. An empty map still sends Tags={}, unlike Tags left unset.
    return list([m](ListJobsRequest& r) { r.SetTags(m); });
  };
  // The calls are stored as functions and run only in the loop below, after the answer for their
  // row is set. The defaults for body and content_type describe a call without a body, so only the
  // CreateJob rows give them.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* method;
    // The raw request target, compared before any decoding. It shows that a path segment is
    // escaped on its own: the slash in "a b/c*d+e~f" becomes %2F and the blank %20, while the
    // tilde stays.
    std::string target;
    const char* action;
    std::string body = "";
    std::optional<std::string> content_type = std::nullopt;
  } cases[] = {
      {"GetJob, NeedDetail unset: no query at all", [&] { (void)client_->GetJob("j1", get_job(std::nullopt)); }, "GET",
       "/api/v1/jobs/j1", "GetJob"},
      {"GetJob, no request", [&] { (void)client_->GetJob("j1", nullptr); }, "GET", "/api/v1/jobs/j1", "GetJob"},
      {"GetJob, NeedDetail false is sent", [&] { (void)client_->GetJob("j1", get_job(false)); }, "GET",
       "/api/v1/jobs/j1?NeedDetail=false", "GetJob"},
      {"GetJob, ids encoded", [&] { (void)client_->GetJob("a b/c*d+e~f", get_job(true)); }, "GET",
       "/api/v1/jobs/a%20b%2Fc%2Ad%2Be~f?NeedDetail=true", "GetJob"},
      {"GetJob, a dot id verbatim", [&] { (void)client_->GetJob(".", nullptr); }, "GET", "/api/v1/jobs/.", "GetJob"},
      {"StopJob: POST, dot-dot verbatim, no body, no query", [&] { (void)client_->StopJob(".."); }, "POST",
       "/api/v1/jobs/../stop", "StopJob"},
      {"StopJob", [&] { (void)client_->StopJob("j1"); }, "POST", "/api/v1/jobs/j1/stop", "StopJob"},
      {"DeleteJob, empty id keeps the slash", [&] { (void)client_->DeleteJob(""); }, "DELETE", "/api/v1/jobs/",
       "DeleteJob"},
      {"DeleteJob, absent id", [&] { (void)client_->DeleteJob(std::nullopt); }, "DELETE", "/api/v1/jobs/", "DeleteJob"},
      {"GetJobEvents",
       [&] {
         auto r = std::make_shared<GetJobEventsRequest>();
         // The colons of the time are escaped as %3A in the query, so 15:04:05 goes out as
         // 15%3A04%3A05.
         r->SetMaxEventsNum(5).SetStartTime("2024-01-02T15:04:05Z");
         (void)client_->GetJobEvents("j1", r);
       },
       "GET", "/api/v1/jobs/j1/events?MaxEventsNum=5&StartTime=2024-01-02T15%3A04%3A05Z", "GetJobEvents"},
      {"GetPodEvents, absent job id: an empty segment",
       [&] {
         auto r = std::make_shared<GetPodEventsRequest>();
         // PodUid is set first but EndTime comes first in the target, because query keys are
         // sorted by name and not by the order of the setters. An EndTime set to an empty string
         // is still sent, as "EndTime=".
         r->SetPodUid("u-1").SetEndTime("");
         (void)client_->GetPodEvents(std::nullopt, "p", r);
       },
       "GET", "/api/v1/jobs//pods/p/events?EndTime=&PodUid=u-1", "GetPodEvents"},
      {"GetPodLogs, only MaxLines",
       [&] { (void)client_->GetPodLogs("j1", "j1-worker-0", logs([](auto& r) { r.SetMaxLines(100); })); }, "GET",
       "/api/v1/jobs/j1/pods/j1-worker-0/logs?MaxLines=100", "GetPodLogs"},
      {"GetPodLogs, empty pod id, times and a boolean",
       [&] {
         (void)client_->GetPodLogs(
             "j1", "", logs([](auto& r) { r.SetStartTime("2024-01-02T15:04:05Z").SetDownloadToFile(false); }));
       },
       "GET", "/api/v1/jobs/j1/pods//logs?DownloadToFile=false&StartTime=2024-01-02T15%3A04%3A05Z", "GetPodLogs"},
      {"GetWebTerminal: one lower-case word",
       [&] {
         auto r = std::make_shared<GetWebTerminalRequest>();
         // In a query value a blank becomes a plus sign, so "u 1" goes out as u+1. In a path the
         // same blank becomes %20, as in the GetJob row with encoded ids.
         r->SetIsShared(true).SetPodUid("u 1");
         (void)client_->GetWebTerminal("j1", "p1", r);
       },
       "GET", "/api/v1/jobs/j1/pods/p1/webterminal?IsShared=true&PodUid=u+1", "GetWebTerminal"},
      {"ListJobs: what the command sets, no trailing slash",
       [&] {
         (void)client_->ListJobs(
             list([](auto& r) { r.SetPageNumber(1).SetPageSize(20).SetStartTime("2024-01-02T15:04:05Z"); }));
       },
       "GET", "/api/v1/jobs?PageNumber=1&PageSize=20&StartTime=2024-01-02T15%3A04%3A05Z", "ListJobs"},
      {"ListJobs: texts, 64-bit and a false boolean unchanged",
       [&] {
         (void)client_->ListJobs(list([](auto& r) {
           // 9007199254740993 is 2^53 + 1, which a double cannot hold; passing through one would
           // send 9007199254740992. EnableAssignNode is a text field that happens to say true,
           // while ShowOwn is a real boolean whose false must not be dropped.
           r.SetEnableAssignNode("true").SetNumericRangeMax(9007199254740993LL).SetShowOwn(false).SetJobIds("a,b");
         }));
       },
       "GET", "/api/v1/jobs?EnableAssignNode=true&JobIds=a%2Cb&NumericRangeMax=9007199254740993&ShowOwn=false",
       "ListJobs"},
      {"ListJobs: Tags unset sends no key", [&] { (void)client_->ListJobs(list([](auto&) {})); }, "GET", "/api/v1/jobs",
       "ListJobs"},
      {"ListJobs: Tags given empty", [&] { (void)client_->ListJobs(tags({})); }, "GET", "/api/v1/jobs?Tags=%7B%7D",
       "ListJobs"},
      {"ListJobs: Tags as one sorted JSON text",
       [&] {
         (void)client_->ListJobs(tags({{"b", "2"}, {"a", "1"}, {"n", std::nullopt}}));
       },
       "GET", "/api/v1/jobs?Tags=%7B%22a%22%3A%221%22%2C%22b%22%3A%222%22%2C%22n%22%3Anull%7D", "ListJobs"},
      {"ListJobs: Tags text raw inside, encoded in the query",
       [&] {
         (void)client_->ListJobs(tags({{"k", "<&> x"}}));
       },
       "GET", "/api/v1/jobs?Tags=%7B%22k%22%3A%22%3C%26%3E+x%22%7D", "ListJobs"},
      {"CreateJob, no request: {}", [&] { (void)client_->CreateJob(nullptr); }, "POST", "/api/v1/jobs", "CreateJob",
       "{}", kJson},
      {"CreateJob, nothing set: {}", [&] { (void)client_->CreateJob(std::make_shared<CreateJobRequest>()); }, "POST",
       "/api/v1/jobs", "CreateJob", "{}", kJson},
      {"CreateJob: top-level empties and zero values are sent",
       [&] {
         (void)client_->CreateJob(FromUser<CreateJobRequest>(
             R"({"WorkspaceId":"w","DisplayName":"","ThirdpartyLibs":[],"CustomEnvs":[],"JobSpecs":[],"Envs":{},
                 "CredentialConfig":{"EnableCredentialInject":false},
                 "JobMaxRunningTimeMinutes":9223372036854775807})"));
       },
       "POST", "/api/v1/jobs", "CreateJob",
       R"({"CredentialConfig":{"EnableCredentialInject":false},"CustomEnvs":[],"DisplayName":"","Envs":{},)"
       R"("JobMaxRunningTimeMinutes":9223372036854775807,"JobSpecs":[],"ThirdpartyLibs":[],"WorkspaceId":"w"})",
       kJson},
      {"CreateJob: roles in byte order, nested empties dropped, float32 short",
       [&] {
         (void)client_->CreateJob(FromUser<CreateJobRequest>(R"({"Envs":{"a":"1","B":"2"},"JobSpecs":[
             {"Type":"Worker","HvxSpec":"h","ElasticSpotSpecs":[{"SpotPriceLimit":1.0,"SpotDiscountLimit":0.25}],
              "ExtraPodSpec":{"PodLabels":{},"SideCarContainers":[]},"ResourceConfig":{},"LocalMountSpecs":[],
              "IsCheif":true,"IsChief":false,"SpotSpec":{"SpotDiscountLimit":0.3,"SpotPriceLimit":0.1}},
             null,
             {"Type":"Master","ExtraPodSpec":{"Lifecycle":{"PostStart":{}},
                                              "MainContainerSecurityContext":{"Privileged":false}}}],
             "UserVpc":{"VpcId":"v","ExtendedCIDRs":[]}})"));
       },
       "POST", "/api/v1/jobs", "CreateJob",
       R"({"Envs":{"B":"2","a":"1"},"JobSpecs":[{"ElasticSpotSpecs":[{"SpotDiscountLimit":0.25,"SpotPriceLimit":1}],)"
       R"("ExtraPodSpec":{},"HvxSpec":"h","IsCheif":true,"IsChief":false,"ResourceConfig":{},)"
       R"("SpotSpec":{"SpotDiscountLimit":0.3,"SpotPriceLimit":0.1},"Type":"Worker"},null,)"
       R"({"ExtraPodSpec":{"Lifecycle":{"PostStart":{}},"MainContainerSecurityContext":{"Privileged":false}},)"
       R"("Type":"Master"}],"UserVpc":{"VpcId":"v"}})",
       kJson},
      {"CreateJob: settings and elastic spec in byte order, literal numbers kept",
       [&] {
         (void)client_->CreateJob(FromUser<CreateJobRequest>(R"({"Settings":{
             "PelvaneConfig":{"ExecutionMode":"m"},"Caller":"c","EnableCPUAffinity":true,"EnableNBKDev":false,
             "EnableErrorMonitoringInQuorvex":true,"EnableBktAppend":false,"EnableSanityCheck":false,"Tags":{},
             "AdvancedSettings":{"x":1.0,"big":9007199254740993,"e":1e2,"a":"<&>",
                                 "n":[{"z":1,"Y":{"b":1,"B":2}}]}},
             "ElasticSpec":{"QuorvexDockerImage":"i","QuorvexType":"t","EnableElasticTraining":true,
                            "MaxParallelism":2}})"));
       },
       "POST", "/api/v1/jobs", "CreateJob",
       R"({"ElasticSpec":{"EnableElasticTraining":true,"MaxParallelism":2,"QuorvexDockerImage":"i","QuorvexType":"t"},)"
       R"("Settings":{"AdvancedSettings":{"a":"<&>","big":9007199254740993,"e":1e2,)"
       R"("n":[{"Y":{"B":2,"b":1},"z":1}],"x":1.0},"Caller":"c","EnableBktAppend":false,"EnableCPUAffinity":true,)"
       R"("EnableErrorMonitoringInQuorvex":true,"EnableNBKDev":false,"EnableSanityCheck":false,)"
       R"("PelvaneConfig":{"ExecutionMode":"m"}}})",
       kJson},
      {"CreateJob: secrets in full, text bytes as the JSON writer puts them",
       [&] {
         // The wire needs the real secrets, so the password and token must appear here in full.
         // The masked form belongs to String, which RecordTextKeepsDeclaredOrderAndMasks checks.
         auto r = FromUser<CreateJobRequest>(R"({"JobSpecs":[{"ImageConfig":{"Password":"p<w>&"}}],
             "CredentialConfig":{"CredentialConfigItems":[{"Roles":[{"AssumeUserInfo":{"SecurityToken":"tok"}}]}]}})");
         r->SetDescription(
             "a\xe2\x80\xa8"
             "b\xe2\x80\xa9"
             "c\xff"
             "d<&>");
         (void)client_->CreateJob(r);
       },
       "POST", "/api/v1/jobs", "CreateJob",
       R"({"CredentialConfig":{"CredentialConfigItems":[{"Roles":[{"AssumeUserInfo":{"SecurityToken":"tok"}}]}]},)"
       R"("Description":"a\u2028b\u2029c\ufffdd<&>","JobSpecs":[{"ImageConfig":{"Password":"p<w>&"}}]})",
       kJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One answer does for every operation, since no row looks at the result. It has to be set
    // before the call, so that Last() below can only return this row's request.
    Answer(R"({"RequestId":"r-1"})");  // also forgets the record
    c.call();
    auto req = Last();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    // The bodies are compared byte for byte, so key order and number form count. Upper case sorts
    // before lower case, which puts "B" ahead of "a". SpotPriceLimit 1.0 passes through a float
    // and is written as 1, while x in AdvancedSettings keeps its literal 1.0. Empty lists and maps
    // are kept at the top level but dropped inside nested records, as with LocalMountSpecs; a
    // nested record that is itself empty stays as {}.
    EXPECT_EQ(req.body, c.body);
    // Both sides may be absent: a row without content_type demands that the header is missing, not
    // that it is empty.
    EXPECT_EQ(req.Header("content-type"), c.content_type);
    EXPECT_EQ(req.Header("x-zmx-action"), c.action);
    EXPECT_EQ(req.Header("x-zmx-version"), "2020-12-03");
    // CreateJob rows never come here, because even a null request sends {}.
    if (c.body.empty()) {
      // A POST without body says so; DELETE and GET say nothing of a body.
      EXPECT_EQ(req.Header("content-length"),
                std::string(c.method) == "POST" ? std::optional<std::string>("0") : std::nullopt);
    }
  }
}

TEST_F(TrnCall, RecordTextKeepsDeclaredOrderAndMasks) {
  // The same records the wire sorts: String keeps the declared order.
  auto r = FromUser<CreateJobRequest>(R"({"JobSpecs":[{"HvxSpec":"h","ElasticSpotSpecs":[{"InstanceType":"t"}],
      "ImageConfig":{"Password":"p<w>&"}}],
      "Settings":{"PelvaneConfig":{"ExecutionMode":"m"},"Caller":"c","EnableBktAppend":true,"EnableCPUAffinity":true},
      "ElasticSpec":{"QuorvexType":"t","EnableQuorvex":true},
      "CredentialConfig":{"CredentialConfigItems":[{"Roles":[{"AssumeUserInfo":{"SecurityToken":"tok"}}]}]}})");
  // Only the readable text is looked at, so no request is sent in this test.
  const std::string text = r->String();
  // Compares the first place of each key in the text. Both keys must therefore occur in the record
  // above, and their first occurrence must be the one meant. The quotes are part of the search, so
  // that one name cannot match inside a longer one.
  auto before = [&](const char* a, const char* b) {
    EXPECT_LT(text.find(a), text.find(b)) << a << " before " << b << " in\n" << text;
  };
  // Sorted output would put ElasticSpotSpecs first, so this pair fails if String ever took over
  // the order used on the wire.
  before("\"HvxSpec\"", "\"ElasticSpotSpecs\"");
  // The input above gives PelvaneConfig before Caller, so this pair shows that the order does not
  // come from the user's JSON either.
  before("\"Caller\"", "\"PelvaneConfig\"");
  // Both the input and byte order would put EnableBktAppend first; only the declared order gives
  // this result.
  before("\"EnableCPUAffinity\"", "\"EnableBktAppend\"");
  before("\"QuorvexType\"", "\"EnableQuorvex\"");
  // The search is case-sensitive, so the "Tok" in the key SecurityToken does not count as a leak
  // of the value.
  EXPECT_EQ(text.find("tok"), std::string::npos) << text;
  EXPECT_EQ(text.find("p<w>"), std::string::npos) << text;
  // Not finding the secret is not enough, since an escaped or dropped field would pass as well.
  // The key must be there with *** as its value.
  EXPECT_NE(text.find("\"Password\": \"***\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"SecurityToken\": \"***\""), std::string::npos) << text;
}

// One scripted answer per case, and what the client makes of it: the filled
// record, or the error beside the partial response.
TEST_F(TrnCall, ScriptedAnswers) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Shared by all rows but the one that tests the headers themselves.
  const Headers json_type = {{"content-type", "application/json"}};
  // Used for a body of no bytes and for {}: both must give a response whose Body is set but whose
  // JobId is not. An ASSERT in these lambdas leaves only the lambda, so the loop still goes on to
  // the next row.
  auto empty_body = [&] {
    auto got = client_->CreateJob(std::make_shared<CreateJobRequest>());
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    ASSERT_TRUE((*got)->Body) << "present, and empty";
    EXPECT_FALSE((*got)->Body->JobId);
    EXPECT_EQ((*got)->StatusCode, 200);
  };
  // A JSON null is no record, unlike an empty answer: refused as any body
  // that is not one object.
  auto null_body = [&] {
    auto got = client_->CreateJob(std::make_shared<CreateJobRequest>());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(base::Msg(got.error()), "cannot read null into record CreateJobResponseBody (at $.body)");
  };
  // A body the client cannot take: the error, and a partial response with nothing in it.
  auto unreadable = [&](const std::string& says) {
    // Makes the check for one expected message. The text is captured by copy because the parameter
    // is gone by the time the loop runs the returned function.
    return [&, says] {
      std::shared_ptr<GetJobResponse> got_partial;
      // This form is used because the short GetJob has no place to hand back the partial response.
      auto got = client_->GetJobWithOptions("j", nullptr, {}, {}, &got_partial);
      ASSERT_FALSE(got.ok());
      ASSERT_TRUE(got_partial);
      EXPECT_EQ(got_partial->String(), "{}");
      EXPECT_NE(base::Msg(got.error()).find(says), std::string::npos) << base::Msg(got.error());
      // SDKError stands for an error that the service itself reported. An answer with status 200
      // that cannot be read must not look like one.
      EXPECT_EQ(base::As<kiln::SDKError>(got.error()), nullptr) << base::Msg(got.error());
    };
  };
  struct Case {
    const char* name;
    int status;
    // Sent as it stands, so a row can hold text that is no JSON at all.
    std::string body;
    Headers headers;
    std::function<void()> check;
  } cases[] = {
      {"an empty 200", 200, "", json_type, empty_body},
      {"a null body", 200, "null", json_type, null_body},
      {"an empty object", 200, "{}", json_type, empty_body},
      {"headers: lower-case names, the first value",
       200,
       R"({"JobId":"j-1","RequestId":"r-9"})",
       {{"Content-Type", "application/json"}, {"X-Zmx-Request-Id", "first"}, {"x-zmx-request-id", "second"}},
       [&] {
         auto made = client_->CreateJob(std::make_shared<CreateJobRequest>());
         ASSERT_TRUE(made.ok()) << base::Msg(made.error());
         EXPECT_EQ((*made)->Body->JobId, "j-1");
         ASSERT_TRUE((*made)->Headers);
         // The answer gives this header twice in different case. The names fold into one
         // lower-case key and the first value is kept.
         EXPECT_EQ((*made)->Headers->at("x-zmx-request-id"), "first");
       }},
      {"a list read leniently, keys matched exactly", 200,
       R"({"RequestId":"r","TotalCount":"12","Jobs":[{"jobId":"lower","NodeCount":4,"Pods":[{"PodIp":"1.2.3.4"}]},
           null]})",
       json_type,
       [&] {
         auto listed = client_->ListJobs(std::make_shared<ListJobsRequest>());
         ASSERT_TRUE(listed.ok()) << base::Msg(listed.error());
         const auto& body = (*listed)->Body;
         ASSERT_TRUE(body && body->Jobs);
         // The answer holds the text "12" for a number field and, below, the number 4 for a text
         // field. Both are converted to the declared type without an error.
         EXPECT_EQ(body->TotalCount, 12);
         ASSERT_EQ(body->Jobs->size(), 2u);
         // A key that differs only in case is ignored, so the value "lower" never reaches the
         // record.
         EXPECT_FALSE((*body->Jobs)[0]->JobId) << "\"jobId\" is not JobId";
         EXPECT_EQ((*body->Jobs)[0]->NodeCount, "4");
         EXPECT_EQ((*(*body->Jobs)[0]->Pods)[0]->PodIp, "1.2.3.4");
         // A null entry stays in the list as a null pointer, which keeps the size at two. Code
         // that walks Jobs has to check each entry.
         EXPECT_FALSE((*body->Jobs)[1]);
       }},
      {"no Jobs, a 64-bit total", 200, R"({"RequestId":"r","TotalCount":1152921504606846976})", json_type,
       [&] {
         auto listed = client_->ListJobs(std::make_shared<ListJobsRequest>());
         ASSERT_TRUE(listed.ok()) << base::Msg(listed.error());
         // A missing list stays unset and does not become an empty one.
         EXPECT_FALSE((*listed)->Body->Jobs);
         // The total is 2^60, far beyond 32 bits, and must arrive exactly.
         EXPECT_EQ((*listed)->Body->TotalCount, 1152921504606846976LL);
       }},
      {"a null log line", 200, R"({"RequestId":"r","Logs":["a",null,"b"]})", json_type,
       [&] {
         auto lines = client_->GetPodLogs("j", "p", nullptr);
         ASSERT_TRUE(lines.ok()) << base::Msg(lines.error());
         // The null line keeps its place: the list has three entries and the middle one has no
         // value, so it is neither dropped nor turned into empty text.
         ASSERT_EQ((*lines)->Body->Logs->size(), 3u);
         EXPECT_FALSE((*(*lines)->Body->Logs)[1]);
       }},
      {"a replica count beyond 32 bits: the rows read so far stay", 200,
       R"({"RequestId":"r-3","Jobs":[{"JobId":"j-1"},
           {"JobId":"j-2","JobReplicaStatuses":[{"Type":"Worker","Active":3000000000}]}]})",
       json_type,
       [&] {
         // Active is 3000000000, above the 32-bit limit of 2147483647, so reading stops in the
         // second job. RequestId, the first job and the second job's JobId were read before that
         // point and must still be in the partial response.
         std::shared_ptr<ListJobsResponse> partial;
         auto twin = client_->ListJobsWithOptions(std::make_shared<ListJobsRequest>(), {}, {}, &partial);
         ASSERT_FALSE(twin.ok());
         ASSERT_TRUE(partial && partial->Body && partial->Body->Jobs);
         EXPECT_EQ(partial->Body->RequestId, "r-3");
         EXPECT_EQ((*partial->Body->Jobs)[0]->JobId, "j-1");
         EXPECT_EQ((*partial->Body->Jobs)[1]->JobId, "j-2");
         // The short form makes a second request and has no partial response to offer, but it must
         // report the same error text.
         auto plain = client_->ListJobs(std::make_shared<ListJobsRequest>());
         ASSERT_FALSE(plain.ok());
         EXPECT_EQ(base::Msg(plain.error()), base::Msg(twin.error()));
       }},
      {"an array is no object: a conversion error", 200, R"([{"JobId":"j"}])", json_type,
       unreadable("cannot read an array into record")},
      // Nor is any other JSON, which would otherwise read as an empty record.
      {"a number", 200, "42", json_type, unreadable("cannot read a number into record GetJobResponseBody (at $.body)")},
      {"a string", 200, R"("x")", json_type, unreadable("cannot read a string into record GetJobResponseBody")},
      {"a bool", 200, "true", json_type, unreadable("cannot read a bool into record GetJobResponseBody")},
      {"text after the object", 200, R"({"JobId":"j"} x)", json_type,
       unreadable("cannot read an object followed by other text into record GetJobResponseBody")},
      {"two objects", 200, "{} {}", json_type,
       unreadable("cannot read an object followed by other text into record GetJobResponseBody")},
      {"no JSON at all: a read error", 200, "not json", json_type, unreadable("invalid character")},
      {"a service error: code, status and message as given, once", 404,
       R"({"RequestId":"r-4","Code":"JobNotFound","Message":"The job j-9 does not exist."})", json_type,
       [&] {
         std::shared_ptr<StopJobResponse> stop_partial;
         auto missing = client_->StopJobWithOptions("j-9", {}, {}, &stop_partial);
         ASSERT_FALSE(missing.ok());
         // Answer cleared the record before this row, so the count covers this call alone.
         EXPECT_EQ(cloud_->Requests().size(), 1u) << "never retried";
         // dynamic_cast looks only at the outermost error object, so it also proves that nothing
         // was wrapped around the service's error.
         const auto* sdk = dynamic_cast<const kiln::SDKError*>(missing.error().get());
         ASSERT_NE(sdk, nullptr) << "not wrapped: " << base::Msg(missing.error());
         EXPECT_EQ(sdk->Code, "JobNotFound");
         EXPECT_EQ(sdk->StatusCode, 404);
         EXPECT_NE(base::Msg(missing.error()).find("The job j-9 does not exist."), std::string::npos);
         ASSERT_TRUE(stop_partial);
         // The parts of the error answer, such as its RequestId, go into the error and not into
         // the partial response.
         EXPECT_EQ(stop_partial->String(), "{}") << "a fresh empty response after a failed call";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must run before the check, which makes its own calls and relies on this answer for each of
    // them.
    Answer(c.body, c.status, c.headers);
    c.check();
  }

  // A transport failure is the transport's own error.
  auto config = Keys();
  // Stopping the fake first leaves an address where nothing answers. This has to stay at the end
  // of the test, since no scripted call can work after it.
  cloud_->Stop();
  config->SetEndpoint(cloud_->Authority()).SetProtocol("http");
  auto gone = NewClient(config);
  // Making a client does not contact the endpoint, so the failure shows only with the first call.
  ASSERT_FALSE(gone.error);
  auto down = gone.client->DeleteJob("j");
  ASSERT_FALSE(down.ok());
  // No service answered, so there is no service code or status to report and the error must not be
  // an SDKError.
  EXPECT_EQ(base::As<kiln::SDKError>(down.error()), nullptr) << base::Msg(down.error());
}

// The same operations against the fake's job store, unscripted: its routes
// accept a call only with the method, path, action and version of that
// operation, so a swapped or misspelt row fails here.
TEST_F(TrnCall, JobLifeAgainstTheStore) {
  std::string err;
  // Scripts the statuses that the job goes through as it is read. The spare Running entries keep
  // it from reaching Succeeded before StopJob is tried.
  ASSERT_TRUE(cloud_->Settings(
      R"({"trn": {"next_statuses": ["Queuing", "Running", "Running", "Running", "Succeeded"]}})", &err))
      << err;
  // The tag value has a blank in it on purpose, and the workspace name is the one that the list
  // call filters by.
  auto req = FromUser<CreateJobRequest>(R"({"DisplayName":"life","WorkspaceId":"ws-life","JobType":"PyTorchJob",
      "JobSpecs":[{"Type":"Worker","PodCount":1}],"Settings":{"Tags":{"team":"a b"}},
      "UserVpc":{"VpcId":"v","ExtendedCIDRs":["10.0.0.0/8"]}})");
  auto made = client_->CreateJob(req);
  ASSERT_TRUE(made.ok()) << base::Msg(made.error());
  ASSERT_TRUE((*made)->Body && (*made)->Body->JobId);
  // The store chooses the id, so every later call on this job uses the one returned here.
  const std::string id = *(*made)->Body->JobId;

  auto list = std::make_shared<ListJobsRequest>();
  // Both filters must match the job created above. The tag travels as JSON text inside the query,
  // where its blank becomes a plus sign; if it were not decoded back, the list would come out
  // empty.
  list->SetWorkspaceId("ws-life").SetTags({{"team", "a b"}});
  auto listed = client_->ListJobs(list);
  ASSERT_TRUE(listed.ok()) << base::Msg(listed.error());
  ASSERT_TRUE((*listed)->Body->Jobs);
  ASSERT_EQ((*listed)->Body->Jobs->size(), 1u) << "the tag's blank arrives as a blank";
  EXPECT_EQ((*(*listed)->Body->Jobs)[0]->JobId, id);
  EXPECT_EQ((*(*listed)->Body->Jobs)[0]->NodeCount, "4");

  auto detail = std::make_shared<GetJobRequest>();
  detail->SetNeedDetail(true);
  std::vector<std::string> statuses;
  // The reads have an effect: the first sees Queuing and the second Running. Another GetJob before
  // this loop would shift the statuses compared below it.
  for (int i = 0; i < 2; ++i) {
    auto got = client_->GetJob(id, detail);
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    statuses.push_back((*got)->Body->Status.value_or("?"));
    ASSERT_TRUE((*got)->Body->UserVpc);
    // The range given as ExtendedCIDRs at creation comes back through the store unchanged, though
    // the field in the record is spelt ExtendedCidrs.
    EXPECT_EQ((*got)->Body->UserVpc->ExtendedCidrs, (record::List<std::string>{{"10.0.0.0/8"}}));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Queuing", "Running"}));

  // A third read, still with NeedDetail set, because the pods are looked at only in the detailed
  // view.
  auto running = client_->GetJob(id, detail);
  ASSERT_TRUE(running.ok()) << base::Msg(running.error());
  ASSERT_TRUE((*running)->Body->Pods);
  const auto pod = (*(*running)->Body->Pods)[0];
  // The pod id is the job id, the role type in lower case and an index from 0, so the single
  // Worker gives "-worker-0".
  EXPECT_EQ(pod->PodId, id + "-worker-0");

  // The seeded running job: pods, logs, events and its terminal.
  const std::string seeded = "dlc-running", seeded_pod = "dlc-running-worker-0";
  auto logs = std::make_shared<GetPodLogsRequest>();
  // With a limit of one, exactly one line must come back, which shows that MaxLines reaches the
  // store and is applied.
  logs->SetMaxLines(1);
  auto lines = client_->GetPodLogs(seeded, seeded_pod, logs);
  ASSERT_TRUE(lines.ok()) << base::Msg(lines.error());
  EXPECT_EQ((*lines)->Body->PodId, seeded_pod);
  EXPECT_EQ((*lines)->Body->Logs->size(), 1u);
  auto events = client_->GetJobEvents(seeded, std::make_shared<GetJobEventsRequest>());
  ASSERT_TRUE(events.ok()) << base::Msg(events.error());
  EXPECT_EQ((*events)->Body->JobId, seeded);
  auto pod_events = client_->GetPodEvents(seeded, seeded_pod, std::make_shared<GetPodEventsRequest>());
  ASSERT_TRUE(pod_events.ok()) << base::Msg(pod_events.error());
  auto terminal = std::make_shared<GetWebTerminalRequest>();
  terminal->SetIsShared(true);
  auto url = client_->GetWebTerminal(seeded, seeded_pod, terminal);
  ASSERT_TRUE(url.ok()) << base::Msg(url.error());
  // rfind with start 0 tests for a prefix. The port is left out of it because it can differ from
  // run to run.
  EXPECT_EQ((*url)->Body->WebTerminalUrl->rfind("ws://127.0.0.1:", 0), 0u) << *(*url)->Body->WebTerminalUrl;

  auto stopped = client_->StopJob(id);
  ASSERT_TRUE(stopped.ok()) << base::Msg(stopped.error());
  EXPECT_EQ((*stopped)->Body->JobId, id);
  // A null request asks for no detail, so the same job that showed its pods above now comes back
  // without them.
  auto stopping = client_->GetJob(id, nullptr);
  ASSERT_TRUE(stopping.ok()) << base::Msg(stopping.error());
  EXPECT_EQ((*stopping)->Body->Status, "Stopping");
  EXPECT_FALSE((*stopping)->Body->Pods) << "a brief view";

  auto deleted = client_->DeleteJob(id);
  ASSERT_TRUE(deleted.ok()) << base::Msg(deleted.error());
  // Reading the id again proves that the job is really gone: the store must answer with its own
  // JobNotFound error and not with an empty record.
  auto gone = client_->GetJob(id, nullptr);
  ASSERT_FALSE(gone.ok());
  const auto* sdk = base::As<kiln::SDKError>(gone.error());
  ASSERT_NE(sdk, nullptr) << base::Msg(gone.error());
  EXPECT_EQ(sdk->Code, "JobNotFound");
  EXPECT_EQ(sdk->StatusCode, 404);
  // Answer is never called in this test, so the record still holds its earlier calls. Each must
  // have passed the fake's check, including the last GetJob, whose 404 concerns the job and not
  // the request.
  for (const auto& r : cloud_->Requests()) {
    const json::Value* verdict = r.raw.find("verdict");
    EXPECT_TRUE(verdict && verdict->find("ok")->as_bool()) << r.target;
  }
}

}  // namespace
