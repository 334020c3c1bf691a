// The notebook-instance service's client against the fake cloud, which
// verifies every signature: the endpoint without a configured one, each
// operation's method, raw target and body bytes as the fake received them,
// the shrink step of the instance listing, the answers read leniently, and
// errors that come back unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/json.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/services/vok-nbk-20220101/client/client.h"
#include "tests/support/gtest_fakes.h"
#include "tests/unit/sdk/services/common/client_fixture.h"

namespace {

using namespace vok_nbk_20220101::client;

// Compared as a whole, charset part included, for each wire case whose expected body is not empty.
// A case with an empty body expects the header to be absent.
constexpr const char* kJson = "application/json; charset=utf-8";

// One constant goes into Keys, the endpoint check and the fixture's Start. The fake verifies
// signatures, so the secret the client signs with and the one given to the fake must stay the same
// value.
constexpr const char* kSecret = "nbk-SECRET-1";

// Carries credentials but no region and no endpoint: NewClient(Keys()) below fails for lack of a
// RegionId. A test that needs a working client from it has to set them itself.
std::shared_ptr<morvane::models::Config> Keys() { return services_test::AccessKeyConfig(kSecret); }

// Returns a value, so it cannot use ASSERT. A text that does not parse marks the test as failed
// through EXPECT and yields a default Value, which lets J be called inside table initializers.
json::Value J(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Gives a default-constructed object in a shared_ptr, the form in which the client takes its
// requests. Without further setters it stands for a request with nothing set.
template <class T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

TEST(NbkClient, EndpointWithoutTable) {
  // Absent and empty are different inputs here, hence the optionals. The last row gives no region
  // and an empty endpoint: the empty text counts as configured, so it is kept and no region is
  // asked for.
  struct Case {
    std::optional<std::string> region;
    std::optional<std::string> endpoint;
    std::string want;
  } cases[] = {
      {"zn-east-1", std::nullopt, "vok-nbk.zn-east-1.zentacloudapi.com"},
      // Regions that the workspace service maps to its central host.
      {"eu-west-1", std::nullopt, "vok-nbk.eu-west-1.zentacloudapi.com"},
      {"ap-southeast-5", std::nullopt, "vok-nbk.ap-southeast-5.zentacloudapi.com"},
      {"zn-east-1", "127.0.0.1:1", "127.0.0.1:1"},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region.value_or("<none>") + " / " + c.endpoint.value_or("<none>"));
    // The client comes back for one more check, and the ASSERT after it guards the dereference.
    auto client = services_test::ExpectEndpoint(NewClient, kSecret, c.region, c.endpoint, c.want);
    ASSERT_TRUE(client);
    // Without a table the region is simply put into the host pattern, so eu-west-1 gives
    // vok-nbk.eu-west-1.zentacloudapi.com and no region is redirected to a central host.
    EXPECT_FALSE(client->EndpointMap) << "the service has no endpoint table";
  }
  // Neither region nor endpoint is set, unlike the last row above. The result then carries both a
  // client and an error, so a caller has to look at the error and not only at the pointer.
  auto none = NewClient(Keys());
  ASSERT_TRUE(none.client);
  EXPECT_EQ(base::Msg(none.error), "RegionId is empty, please set a valid RegionId");
  // The failed start leaves the endpoint absent, not set to an empty text.
  EXPECT_FALSE(none.client->Endpoint);
  auto absent = NewClient(nullptr);
  ASSERT_TRUE(absent.client) << "the client comes back with Init's error";
  EXPECT_TRUE(absent.error);
}

// Binds the shared call fixture to this service's client. The tests use its client_ for calls,
// Answer for a canned reply, Settings for the fake's behaviour and Last for the request that
// arrived most recently.
class NbkCall : public services_test::CallFixture<Client> {
 protected:
  // Google Test runs this before each test on a new fixture object, so client_ is ready when a
  // test body begins.
  void SetUp() override { Start(kSecret, "zn-east-1", NewClient); }

  // The argument must itself be valid JSON, because it is pasted in as the value of the "nbk" key:
  // {"answers": "odd"} is sent as {"nbk": {"answers": "odd"}}. The ASSERT leaves only this helper,
  // so after a refused setting the calling test still runs on, already marked as failed.
  void Settings(const std::string& nbk) {
    std::string err;
    ASSERT_TRUE(cloud_->Settings(R"({"nbk": )" + nbk + "}", &err)) << err;
  }
};

TEST_F(NbkCall, RequestsOnTheWire) {
  Answer(R"({"RequestId":"r-1"})");
  // Each row holds its call as a closure, so the loop below can make the call and then inspect
  // what arrived. The closures capture by reference and run while this test's scope is still
  // alive. The action is the expected x-zmx-action header as well as the label of a failure.
  struct Case {
    const char* action;
    std::function<bool()> call;
    const char* method;
    std::string target;
    std::string body;  // "" also means: no content type
  } cases[] = {
      {"CreateIdleInstanceCuller",
       [&] {
         // A threshold of 0 is a set value and must reach the body. The next row sends a request
         // with nothing set, which gives "{}" and not an empty body, so the content type is still
         // expected there.
         auto r = Make<CreateIdleInstanceCullerRequest>();
         r->SetCpuPercentThreshold(90).SetGpuPercentThreshold(0).SetMaxIdleTimeInMinutes(30);
         return client_->CreateIdleInstanceCuller("nbk-1", r).ok();
       },
       "POST", "/api/v2/instances/nbk-1/idleinstanceculler",
       R"({"CpuPercentThreshold":90,"GpuPercentThreshold":0,"MaxIdleTimeInMinutes":30})"},
      {"CreateIdleInstanceCuller",
       [&] { return client_->CreateIdleInstanceCuller("nbk-1", Make<CreateIdleInstanceCullerRequest>()).ok(); }, "POST",
       "/api/v2/instances/nbk-1/idleinstanceculler", "{}"},
      {"CreateSanityCheckTask",
       [&] {
         // The check type goes into the path and only InstanceId into the body. The row after this
         // one passes a null request and expects the same "{}" that an empty request would give.
         auto r = Make<CreateSanityCheckTaskRequest>();
         r->SetInstanceId("nbk-1");
         return client_->CreateSanityCheckTask("SSH", r).ok();
       },
       "POST", "/api/v2/sanitychecks/SSH", R"({"InstanceId":"nbk-1"})"},
      {"CreateSanityCheckTask", [&] { return client_->CreateSanityCheckTask("SSH", nullptr).ok(); }, "POST",
       "/api/v2/sanitychecks/SSH", "{}"},
      {"DeleteInstance", [&] { return client_->DeleteInstance("a/b c").ok(); }, "DELETE", "/api/v2/instances/a%2Fb%20c",
       ""},
      {"DeleteInstance", [&] { return client_->DeleteInstance("").ok(); }, "DELETE", "/api/v2/instances/", ""},
      {"StartInstance", [&] { return client_->StartInstance(std::nullopt).ok(); }, "PUT", "/api/v2/instances//start",
       ""},
      {"StartInstance", [&] { return client_->StartInstanceWithOptions("~", {}, {}).ok(); }, "PUT",
       "/api/v2/instances/~/start", ""},
      {"StopInstance", [&] { return client_->StopInstance("a?b#c", Make<StopInstanceRequest>()).ok(); }, "PUT",
       "/api/v2/instances/a%3Fb%23c/stop", ""},
      {"StopInstance",
       [&] {
         // A switch set to false is still sent as a query parameter. The row before leaves it
         // unset, and the target then ends without even a question mark.
         auto r = Make<StopInstanceRequest>();
         r->SetSaveImage(false);
         return client_->StopInstance("nbk-1", r).ok();
       },
       "PUT", "/api/v2/instances/nbk-1/stop?SaveImage=false", ""},
      {"GetInstance", [&] { return client_->GetInstance("nbk-1", Make<GetInstanceRequest>()).ok(); }, "GET",
       "/api/v2/instances/nbk-1", ""},
      {"GetInstance", [&] { return client_->GetInstance("..", Make<GetInstanceRequest>()).ok(); }, "GET",
       "/api/v2/instances/..", ""},
      {"GetInstance", [&] { return client_->GetInstance(".", Make<GetInstanceRequest>()).ok(); }, "GET",
       "/api/v2/instances/.", ""},
      {"GetInstanceEvents",
       [&] {
         // The query is ordered by key, not by setter call: StartTime is set first and arrives
         // last. Colons are escaped as %3A while the dot and the hyphens stay as they are.
         auto r = Make<GetInstanceEventsRequest>();
         r->SetStartTime("2024-05-01T08:30:00.250Z").SetMaxEventsNum(5).SetReverse(false);
         return client_->GetInstanceEvents("nbk-1", r).ok();
       },
       "GET", "/api/v2/instances/nbk-1/events?MaxEventsNum=5&Reverse=false&StartTime=2024-05-01T08%3A30%3A00.250Z", ""},
      {"GetMetrics",
       [&] {
         // Dimensions is a JSON text sent as one parameter, so its brackets, braces, quotes and
         // colon are all percent-encoded. Namespace is set to an empty text and stays in the query
         // as "Namespace=". This path has the singular "instance", unlike the other instance
         // operations.
         auto r = Make<GetMetricsRequest>();
         r->SetDimensions(R"([{"jobId":"nbk-1"}])")
             .SetStartTime("1714550400000")
             .SetEndTime("1714554000000")
             .SetLength("1440")
             .SetPeriod("60")
             .SetMetricName("CPU_USAGE")
             .SetNamespace("");
         return client_->GetMetrics("nbk-1", r).ok();
       },
       "GET",
       "/api/v2/instance/nbk-1/zqm/metrics?Dimensions=%5B%7B%22jobId%22%3A%22nbk-1%22%7D%5D&EndTime=1714554000000"
       "&Length=1440&MetricName=CPU_USAGE&Namespace=&Period=60&StartTime=1714550400000",
       ""},
      {"GetSanityCheckTask",
       [&] {
         // An absent path argument leaves an empty segment, which shows as the double slash before
         // t1. No error is raised for it on the client side.
         auto r = Make<GetSanityCheckTaskRequest>();
         r->SetVerbose(false);
         return client_->GetSanityCheckTask(std::nullopt, "t1", r).ok();
       },
       "GET", "/api/v2/sanitychecks//t1?Verbose=false", ""},
      {"GetSanityCheckTask",
       [&] {
         // A space in a path segment becomes %20. In a query value it becomes a plus sign, as the
         // instance listing below shows, so the two encodings must not be swapped.
         auto r = Make<GetSanityCheckTaskRequest>();
         r->SetVerbose(true);
         return client_->GetSanityCheckTask("SSH", "t 1", r).ok();
       },
       "GET", "/api/v2/sanitychecks/SSH/t%201?Verbose=true", ""},
      {"GetToken",
       [&] {
         auto r = Make<GetTokenRequest>();
         r->SetInstanceId("nbk-1").SetExpireTime(3600);
         return client_->GetToken(r).ok();
       },
       "GET", "/api/v2/tokens?ExpireTime=3600&InstanceId=nbk-1", ""},
      {"ListHvxSpecs",
       [&] {
         auto r = Make<ListHvxSpecsRequest>();
         r->SetAcceleratorType("").SetPageNumber(1).SetPageSize(10);
         return client_->ListHvxSpecs(r).ok();
       },
       "GET", "/api/v2/hvxspecs?AcceleratorType=&PageNumber=1&PageSize=10", ""},
      {"ListInstances",
       [&] {
         // 4294967297 is 2^32 + 1 and would arrive as 1 if the page number were cut to 32 bits. In
         // the name "a b+c" the space turns into "+" and the real plus into %2B, which keeps the
         // two apart. The empty ResourceId is sent, not dropped.
         auto r = Make<ListInstancesRequest>();
         r->SetPageNumber(4294967297LL).SetPageSize(20).SetResourceId("").SetInstanceName("a b+c");
         return client_->ListInstances(r).ok();
       },
       "GET", "/api/v2/instances?InstanceName=a+b%2Bc&PageNumber=4294967297&PageSize=20&ResourceId=", ""},
      {"UpdateInstance",
       [&] {
         auto r = Make<UpdateInstanceRequest>();
         r->SetDisassociateDatasets(true);
         return client_->UpdateInstance("nbk-1", r).ok();
       },
       "PUT", "/api/v2/instances/nbk-1", R"({"DisassociateDatasets":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.target);
    // The call has to come before Last() is read, and a failed call stops the test because Last()
    // would then not describe this row.
    ASSERT_TRUE(c.call());
    auto req = Last();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    // Compares optionals, so a row without a body demands that the header is missing. A header
    // present with an empty value would fail.
    EXPECT_EQ(req.Header("content-type"), c.body.empty() ? std::nullopt : std::optional<std::string>(kJson));
    EXPECT_EQ(req.Header("x-zmx-action"), c.action);
    EXPECT_EQ(req.Header("x-zmx-version"), "2022-01-01");
  }
}

TEST_F(NbkCall, ListInstancesShrinksLabelsAndTags) {
  Answer(R"({"RequestId":"r-1"})");
  // Takes optionals and assigns the members directly, so a tag can be built with its key, its
  // value or both left absent.
  auto tag = [](std::optional<std::string> key, std::optional<std::string> value) {
    auto t = Make<ListInstancesRequestTag>();
    t->Key = std::move(key);
    t->Value = std::move(value);
    return t;
  };
  using Labels = std::map<std::string, json::Value>;
  using Tags = std::vector<std::shared_ptr<ListInstancesRequestTag>>;
  // nullopt means the field was never set and gives no query key. An empty Labels{} or Tags{} was
  // set and gives the encoded texts {} and [].
  struct Case {
    const char* name;
    record::AnyMap labels;
    record::RecList<ListInstancesRequestTag> tags;
    std::string query;
  } cases[] = {
      {"absent: no key at all", std::nullopt, std::nullopt, "PageSize=5"},
      {"present but empty", Labels{}, Tags{}, "Labels=%7B%7D&PageSize=5&Tag=%5B%5D"},
      {"keys sorted, a number stays a number", Labels{{"b", J("1")}, {"a", J(R"("x")")}}, std::nullopt,
       "Labels=%7B%22a%22%3A%22x%22%2C%22b%22%3A1%7D&PageSize=5"},
      {"no HTML escaping inside the text", Labels{{"v", J(R"("a<b&c>")")}}, std::nullopt,
       "Labels=%7B%22v%22%3A%22a%3Cb%26c%3E%22%7D&PageSize=5"},
      {"a tag without its value", std::nullopt, Tags{tag("env", std::nullopt)},
       "PageSize=5&Tag=%5B%7B%22Key%22%3A%22env%22%7D%5D"},
      {"a whole tag", std::nullopt, Tags{tag("env", "dev")},
       "PageSize=5&Tag=%5B%7B%22Key%22%3A%22env%22%2C%22Value%22%3A%22dev%22%7D%5D"},
      {"an absent entry and an empty one", std::nullopt, Tags{nullptr, tag(std::nullopt, std::nullopt)},
       "PageSize=5&Tag=%5Bnull%2C%7B%7D%5D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Make<ListInstancesRequest>();
    // Every row carries a page size, so the query is never empty, and its place shows the
    // ordering: Labels before PageSize before Tag.
    r->SetPageSize(5);
    r->Labels = c.labels;
    r->Tag = c.tags;
    auto got = client_->ListInstances(r);
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    // Labels and Tag each travel as one compact JSON text in a query parameter. The sorted label
    // row decodes to Labels={"a":"x","b":1}, where the 1 has no quotes. In the last row a null tag
    // stays in the list as null and a tag without members becomes {}, so positions are kept.
    EXPECT_EQ(Last().target, "/api/v2/instances?" + c.query);
  }
}

TEST_F(NbkCall, BodiesAreSortedAndNested) {
  Answer(R"({"RequestId":"r-1","InstanceId":"nbk-9"})");
  auto create = Make<CreateInstanceRequest>();
  auto vpc = Make<CreateInstanceRequestUserVpc>();
  auto forward = Make<ForwardInfo>();
  // The empty access type list set here, like the empty ExtendedCIDRs below, is missing from the
  // expected body because both lie inside a nested record. Enable is false and still written.
  forward->SetAccessType({}).SetEnable(false).SetForwardPort("22").SetExternalPort("2222");
  // A nested record with nothing set is written as {}, in contrast to the empty nested list next
  // to it, which disappears.
  vpc->SetVpcId("vpc-1").SetVSwitchId("vsw-1").SetExtendedCIDRs({}).SetBandwidthLimit(Make<BandwidthLimit>());
  vpc->SetForwardInfos(std::vector<std::shared_ptr<ForwardInfo>>{forward});
  // Covers the empty and null values of the top level: an environment variable without a value
  // becomes null, the empty label list stays as [] and the empty options map stays as {}. The
  // setters run in a different order from the expected keys, since the body is sorted when
  // written.
  create->SetHvxSpec("hvx.c6.large")
      .SetEnvironmentVariables({{"A", std::nullopt}})
      .SetAccessibility("PRIVATE")
      .SetAccessRestrictionRules({{"r", "1"}})
      .SetInstanceName("a<b&c>")
      .SetLabels({})
      .SetMigrationOptions({})
      .SetUserVpc(vpc);
  auto made = client_->CreateInstance(create);
  ASSERT_TRUE(made.ok()) << base::Msg(made.error());
  ASSERT_TRUE((*made)->Body);
  EXPECT_EQ((*made)->Body->InstanceId, "nbk-9");
  // Angle brackets and the ampersand stay as they are in a wire body. String() in the model tests
  // escapes them, so the two outputs cannot be used for each other.
  EXPECT_EQ(Last().body,
            R"({"AccessRestrictionRules":{"r":"1"},"Accessibility":"PRIVATE","EnvironmentVariables":{"A":null},)"
            R"("HvxSpec":"hvx.c6.large","InstanceName":"a<b&c>","Labels":[],"MigrationOptions":{},)"
            R"("UserVpc":{"BandwidthLimit":{},"ForwardInfos":[{"Enable":false,"ExternalPort":"2222",)"
            R"("ForwardPort":"22"}],"VSwitchId":"vsw-1","VpcId":"vpc-1"}})");

  // Each row fills a new request through a function, so no field carries over from one update to
  // the next.
  struct Case {
    const char* name;
    std::function<void(UpdateInstanceRequest&)> fill;
    std::string body;
  } updates[] = {
      {"a switch set to false is sent", [](auto& r) { r.SetDisassociateVpc(false); }, R"({"DisassociateVpc":false})"},
      {"numbers keep their literal",
       [](auto& r) {
         // J keeps the number as it was spelled: 1.0 is sent as 1.0 and not as 1. The environment
         // value 1 stays a number, because update takes arbitrary JSON values there while create
         // takes texts.
         r.SetEnvironmentVariables({{"N", J("1")}}).SetMigrationOptions({{"n", J("1.0")}});
       },
       R"({"EnvironmentVariables":{"N":1},"MigrationOptions":{"n":1.0}})"},
      {"nothing set", [](auto&) {}, "{}"},
  };
  for (const auto& c : updates) {
    SCOPED_TRACE(c.name);
    auto r = Make<UpdateInstanceRequest>();
    c.fill(*r);
    ASSERT_TRUE(client_->UpdateInstance("nbk-1", r).ok());
    EXPECT_EQ(Last().body, c.body);
  }
}

TEST_F(NbkCall, AnswersReadLeniently) {
  // The default store: a 64-bit running time, forwardings only under UserVpc,
  // the lower-case keys of node-error recovery.
  auto got = client_->GetInstance("nbk-1001", Make<GetInstanceRequest>());
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  // view, and mcp further down, refer into the answer that got holds. got is assigned again later
  // in this test, so neither may be used after that point.
  const auto& view = (*got)->Body;
  ASSERT_TRUE(view && view->UserVpc && view->UserVpc->ForwardInfos && view->NodeErrorRecovery);
  EXPECT_EQ((*got)->StatusCode, 200);
  // 9007199254740993 is 2^53 + 1, which a double cannot represent. The equality therefore fails if
  // the number passes through floating point on its way to the field.
  EXPECT_EQ(view->AccumulatedRunningTimeInMs, 9007199254740993LL);
  EXPECT_EQ(view->NodeErrorRecovery->AutoSwitchCountdownSeconds, 600);
  const auto& mcp = (*view->UserVpc->ForwardInfos)[0];
  ASSERT_TRUE(mcp && mcp->ConnectInfo && mcp->ConnectInfo->Intranet && mcp->ConnectInfo->Internet);
  EXPECT_EQ(mcp->ForwardPort, "9806");
  EXPECT_EQ(mcp->ConnectInfo->Phase, "Ready");
  EXPECT_EQ(mcp->ConnectInfo->Intranet->Port, "9806");
  EXPECT_EQ(mcp->ConnectInfo->Internet->Port, "9806");
  ASSERT_TRUE(view->Tags);
  EXPECT_EQ((*view->Tags)[0]->TagKey, "env");

  // Numbers as texts and texts as numbers, keys of another case, nulls.
  Settings(R"({"answers": "odd"})");
  // From here on the fake sends its odd answers. Both the listing and the second GetInstance
  // depend on the setting made just before.
  auto listed = client_->ListInstances(Make<ListInstancesRequest>());
  ASSERT_TRUE(listed.ok()) << base::Msg(listed.error());
  ASSERT_TRUE((*listed)->Body && (*listed)->Body->Instances);
  EXPECT_EQ((*listed)->Body->TotalCount, 6);
  EXPECT_EQ((*listed)->Body->Success, true);
  const auto& row = (*(*listed)->Body->Instances)[0];
  ASSERT_TRUE(row && row->Tags);
  EXPECT_FALSE((*row->Tags)[0]->TagKey) << "a row tag sent as Key fills nothing";
  // The row record has no such fields, so keys the answer may carry under these names are not kept
  // and cannot show up in its text.
  EXPECT_EQ(row->String().find("ProxyPath"), std::string::npos);
  EXPECT_EQ(row->String().find("PodIps"), std::string::npos);

  got = client_->GetInstance("nbk-1001", Make<GetInstanceRequest>());
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  const auto& odd = (*(*got)->Body->UserVpc->ForwardInfos)[0];
  EXPECT_EQ(odd->ForwardPort, "9806") << "the number's literal digits, never 9806.0";
  EXPECT_EQ(odd->ConnectInfo->Intranet->Port, "9806");

  auto metric = Make<GetMetricsRequest>();
  metric->SetMetricName("CPU_USAGE");
  auto metrics = client_->GetMetrics("nbk-1001", metric);
  ASSERT_TRUE(metrics.ok()) << base::Msg(metrics.error());
  EXPECT_EQ((*metrics)->Body->Period, "60");
  auto events = client_->GetInstanceEvents("nbk-1001", Make<GetInstanceEventsRequest>());
  ASSERT_TRUE(events.ok()) << base::Msg(events.error());
  // The size check has to stop the test, because elements 0 and 1 are read next.
  ASSERT_TRUE((*events)->Body->Events && (*events)->Body->Events->size() >= 2);
  EXPECT_FALSE((*(*events)->Body->Events)[0]) << "a null event is an absent element";
  EXPECT_TRUE((*(*events)->Body->Events)[1]);
  auto check = Make<CreateSanityCheckTaskRequest>();
  check->SetInstanceId("nbk-1001");
  // The task id returned here is fed into GetSanityCheckTask, so the two calls must stay in this
  // order.
  auto task = client_->CreateSanityCheckTask("SSH", check);
  ASSERT_TRUE(task.ok() && (*task)->Body && (*task)->Body->TaskId);
  auto checked = client_->GetSanityCheckTask("SSH", *(*task)->Body->TaskId, Make<GetSanityCheckTaskRequest>());
  ASSERT_TRUE(checked.ok()) << base::Msg(checked.error());
  EXPECT_TRUE((*checked)->Body->TaskId);
  EXPECT_FALSE((*checked)->Body->RequestId) << "only requestId fills it";
}

TEST_F(NbkCall, TokenAnswersStayDistinct) {
  auto token = Make<GetTokenRequest>();
  token->SetInstanceId("nbk-1001").SetExpireTime(3600);
  // (setting, body present, token); a body that is no record is refused.
  struct Case {
    // settings is the JSON handed to Settings, and prefix is absent where no token is expected.
    // error has a default, so rows that succeed leave it out, and where it is set the body column
    // is not looked at.
    const char* settings;
    bool body;
    std::optional<std::string> prefix;
    const char* error = nullptr;
  } cases[] = {
      {R"({"token": "ok"})", true, "gt-nbk-1001-3600-"},
      {R"({"token": "empty"})", true, std::nullopt},
      {R"({"token": "null"})", false, std::nullopt, "cannot read null into record GetTokenResponseBody (at $.body)"},
      // No bytes at all read as an empty object, unlike null.
      {R"({"token": "ok", "answers": "bare"})", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    auto got = client_->GetToken(token);
    // A refused answer has no response to dereference, so this branch checks the message and moves
    // on to the next row.
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(base::Msg(got.error()), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    EXPECT_EQ((*got)->StatusCode, 200);
    ASSERT_EQ(bool((*got)->Body), c.body);
    if (c.body) {
      // An absent token and a present one are told apart before the text is read, so the row with
      // the empty token setting must leave the field unset.
      EXPECT_EQ(bool((*got)->Body->Token), bool(c.prefix));
      if (c.prefix) {
        // rfind with position 0 is a starts-with test. Only the beginning, which repeats the
        // instance id and the expire time, is compared, and the rest of the token is left open.
        EXPECT_EQ((*got)->Body->Token->rfind(*c.prefix, 0), 0u) << *(*got)->Body->Token;
      }
    }
  }
  EXPECT_EQ(Last().target, "/api/v2/tokens?ExpireTime=3600&InstanceId=nbk-1001");
}

TEST_F(NbkCall, ConversionErrorsKeepWhatWasFilled) {
  Settings(R"({"answers": "misfit"})");
  // Filled through the last argument of the WithOptions call. On a conversion error the returned
  // result has no value, so this pointer is the only way to see the fields already read.
  std::shared_ptr<GetInstanceResponse> view;
  auto got = client_->GetInstanceWithOptions("nbk-1001", Make<GetInstanceRequest>(), {}, {}, &view);
  ASSERT_FALSE(got.ok()) << "HttpStatusCode is 32-bit";
  // A null result tells a conversion error from a service error: the server did answer, but the
  // answer did not fit the record.
  EXPECT_EQ(base::As<kiln::SDKError>(got.error()), nullptr);
  ASSERT_TRUE(view && view->Body) << "the twin hands back what was filled";
  EXPECT_EQ(view->Body->InstanceId, "nbk-1001");
  auto plain = client_->GetInstance("nbk-1001", Make<GetInstanceRequest>());
  ASSERT_FALSE(plain.ok());
  // The plain call has no place for a partial response, yet must report the same error text as the
  // one that has.
  EXPECT_EQ(base::Msg(plain.error()), base::Msg(got.error()));

  // Each is a conversion error, not a service error, with what was filled.
  auto metric = Make<GetMetricsRequest>();
  metric->SetMetricName("CPU_USAGE");
  std::shared_ptr<GetMetricsResponse> metrics;
  auto points = client_->GetMetricsWithOptions("nbk-1001", metric, {}, {}, &metrics);
  ASSERT_FALSE(points.ok()) << "Datapoints is a text";
  EXPECT_EQ(base::As<kiln::SDKError>(points.error()), nullptr) << base::Msg(points.error());
  EXPECT_TRUE(metrics && metrics->Body);
  auto token = Make<GetTokenRequest>();
  token->SetInstanceId("nbk-1001");
  std::shared_ptr<GetTokenResponse> tokens;
  auto array = client_->GetTokenWithOptions(token, {}, {}, &tokens);
  ASSERT_FALSE(array.ok()) << "an array is no body";
  EXPECT_EQ(base::As<kiln::SDKError>(array.error()), nullptr) << base::Msg(array.error());
  // Only the response object is required here. Unlike the two cases above, nothing is asked of its
  // Body, since an array could not be read into one.
  EXPECT_TRUE(tokens);
}

TEST_F(NbkCall, ErrorsComeBackUnchanged) {
  // The store: a created instance moves one status per GET, and a deleted
  // one is a service error whose code names the missing instance.
  auto create = Make<CreateInstanceRequest>();
  create->SetInstanceName("fresh").SetWorkspaceId("ws-1");
  auto made = client_->CreateInstance(create);
  ASSERT_TRUE(made.ok() && (*made)->Body && (*made)->Body->InstanceId) << base::Msg(made.error());
  // Copied out of the response, since the id is used by the polling, the delete and the failing
  // read below.
  const std::string id = *(*made)->Body->InstanceId;
  std::vector<std::string> seen;
  // The reads themselves drive the status, one step for each GET, so three reads see Creating,
  // Starting and Running. An extra GetInstance before this loop would shift the whole sequence.
  for (int i = 0; i < 3; ++i) {
    auto got = client_->GetInstance(id, Make<GetInstanceRequest>());
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    seen.push_back((*got)->Body->Status.value_or(""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Creating", "Starting", "Running"}));
  ASSERT_TRUE(client_->DeleteInstance(id).ok());

  std::shared_ptr<GetInstanceResponse> partial;
  auto gone = client_->GetInstanceWithOptions(id, Make<GetInstanceRequest>(), {}, {}, &partial);
  ASSERT_FALSE(gone.ok());
  // A direct cast of the held object, so the service error must be the error itself. Elsewhere
  // base::As is used to show that no service error is present.
  const auto* service = dynamic_cast<const kiln::SDKError*>(gone.error().get());
  ASSERT_NE(service, nullptr) << "not wrapped: " << base::Msg(gone.error());
  EXPECT_EQ(service->StatusCode, 404);
  EXPECT_NE(service->Code.value_or("").find("NotFound"), std::string::npos);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->String(), "{}") << "a fresh empty response after a failed call";

  // The rows depend on their order. The first runs before any error is configured, the second
  // installs the errors for StartInstance and GetToken inside its own call, and the third relies
  // on that setting still being in force.
  struct Case {
    std::function<base::Error()> call;
    int status;
    const char* code;
  } cases[] = {
      {[&] { return client_->StartInstance("nope").error(); }, 404, "InstanceNotFound"},
      {[&] {
         Settings(R"({"errors": {"StartInstance": "throttling", "GetToken": "auth"}})");
         return client_->StartInstance("nbk-1001").error();
       },
       429, "Throttling.User"},
      {[&] { return client_->GetToken(Make<GetTokenRequest>()).error(); }, 401, "InvalidAccessKeyId.NotFound"},
  };
  for (const auto& c : cases) {
    base::Error err = c.call();
    ASSERT_TRUE(err);
    const auto* rec = dynamic_cast<const kiln::SDKError*>(err.get());
    ASSERT_NE(rec, nullptr) << base::Msg(err);
    EXPECT_EQ(rec->StatusCode, c.status);
    EXPECT_EQ(rec->Code, c.code);
  }

  // Nothing listens there: a transport error, not a service error.
  auto config = Keys();
  // The endpoint is given explicitly, so the client starts without an error, as the next check
  // demands, and the failure comes from the call itself.
  config->SetEndpoint("127.0.0.1:1").SetProtocol("http").SetRegionId("zn-east-1");
  auto closed = NewClient(config);
  ASSERT_FALSE(closed.error);
  auto refused = closed.client->GetInstance("nbk-1001", Make<GetInstanceRequest>());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(base::As<kiln::SDKError>(refused.error()), nullptr) << base::Msg(refused.error());
}

}  // namespace
