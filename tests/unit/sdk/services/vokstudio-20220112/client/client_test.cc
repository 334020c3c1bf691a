// The resource service's client against the fake cloud, which verifies every
// signature and records every request: what each operation puts on the wire
// (raw path, query keys present or absent, action and version), how answers
// are read by exact keys, and how failures come back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/json.h"
#include "sdk/services/vokstudio-20220112/client/client.h"
#include "sdk/services/vokstudio-20220112/client/models.h"
#include "tests/support/gtest_fakes.h"
#include "tests/unit/sdk/services/common/client_fixture.h"

namespace {

using namespace vokstudio_20220112::client;

// The configuration and the fixture's Start both take this same constant, so the two sides of the
// signature check agree on the secret.
constexpr const char* kSecret = "vs-SECRET-1";

std::shared_ptr<morvane::models::Config> Keys() { return services_test::AccessKeyConfig(kSecret); }

// The region is empty, absent or made up, and each case has its own endpoint, so a result carried
// over from an earlier case would be noticed.
TEST(VokStudioClient, AnExplicitEndpointWinsOverTheRegion) {
  struct Case {
    std::optional<std::string> region;
    std::string endpoint;
  } cases[] = {{"", "127.0.0.1:1"}, {std::nullopt, "127.0.0.1:2"}, {"xx-nowhere-9", "h.example"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region.value_or("<none>"));
    services_test::ExpectEndpoint(NewClient, kSecret, c.region, c.endpoint, c.endpoint);
  }
  EXPECT_STREQ(kProductId, "vokstudio");
  // With neither region nor endpoint the error is set and the client is still there. A non-null
  // client is therefore no sign of success; callers have to look at the error.
  auto none = NewClient(Keys());
  ASSERT_TRUE(none.client) << "the client comes back beside Init's error";
  EXPECT_EQ(base::Msg(none.error), "RegionId is empty, please set a valid RegionId");
}

// "a%2Cb+c" -> "a,b c"
std::string Unescape(const std::string& s) {
  // Undoes query encoding byte by byte: a plus becomes a space and %XX one byte. A percent sign
  // with fewer than two characters after it is copied as it stands.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      // For "%2C" the two digits are read in base 16 as 44, the comma. std::stoi throws when they
      // do not start with a hex digit, so the helper expects well-formed escapes.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The decoded "key=value" pairs of a raw target's query, in their order.
std::vector<std::string> QueryOf(const std::string& target) {
  std::vector<std::string> out;
  size_t q = target.find('?');
  // No question mark means no pairs. A question mark with nothing behind it gives one pair "="
  // instead, so a stray one does not pass for an empty query.
  if (q == std::string::npos) return out;
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  // The comparison includes the end so that an empty last part is still seen: "a=1&" yields "a=1"
  // and then "=".
  while (start <= rest.size()) {
    size_t amp = rest.find('&', start);
    std::string part = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // The raw text is split first and decoded afterwards. An escaped & or = inside a value
    // therefore stays part of the value.
    size_t eq = part.find('=');
    // A key without an equals sign comes out as "key=", the same as one with an empty value.
    out.push_back(Unescape(part.substr(0, eq)) + "=" + (eq == std::string::npos ? "" : Unescape(part.substr(eq + 1))));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// The path stays encoded, so that %2F inside an id can be told from a real slash. Without a
// question mark, find returns npos and the whole target is returned.
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

class VokStudioCall : public services_test::CallFixture<Client> {
 protected:
  // Runs before each test, so every test begins with a newly started fixture and no answer set
  // chosen by another test.
  void SetUp() override { Start(kSecret, "", NewClient); }

  // Switches the fake to a named set of answers, which holds for the calls that follow. The ASSERT
  // leaves only this helper, so after a refused setting the test itself goes on.
  void Fixture(const std::string& set) {
    std::string err;
    // The name is pasted between the quotes unescaped: "bare" becomes {"vokstudio": "bare"}.
    ASSERT_TRUE(cloud_->Settings(R"({"vokstudio": ")" + set + R"("})", &err)) << err;
  }
};

TEST_F(VokStudioCall, RequestsOnTheWire) {
  // A minimal answer is enough for all the calls here, since this test looks only at the requests.
  Answer(R"({"RequestId":"r-1"})");
  // Builds a request, lets the case fill it and reports just success, so that each Tag case is a
  // single line. Tag travels as one JSON text under one key: unset sends no key, an empty list
  // sends [], and an absent element sends null.
  auto tags = [&](std::function<void(GetResourceGroupRequest&)> f) {
    auto r = std::make_shared<GetResourceGroupRequest>();
    f(*r);
    return client_->GetResourceGroup("rg-1", r).ok();
  };
  // A member given as nullopt stays unset and is missing from the JSON, as in [{"Key":"k"}].
  auto tag = [](std::optional<std::string> k, std::optional<std::string> v) {
    auto t = std::make_shared<GetResourceGroupRequestTag>();
    t->Key = std::move(k);
    t->Value = std::move(v);
    return t;
  };
  auto workloads = [&](const Id& id, std::function<void(ListQuotaWorkloadsRequest&)> f) {
    auto r = std::make_shared<ListQuotaWorkloadsRequest>();
    f(*r);
    return client_->ListQuotaWorkloads(id, r).ok();
  };
  struct Case {
    const char* name;
    // The call is stored and made later in the loop, so it runs under its own trace and right
    // before its request is looked up.
    std::function<bool()> call;
    const char* action;
    // The raw path, with the id as one segment: "q/1 x*~" becomes q%2F1%20x%2A~, where the slash,
    // space and star are escaped and the tilde is not. An empty id leaves its segment empty and
    // keeps the slashes around it.
    std::string path;
    // Decoded pairs in the order they were sent, which is alphabetical by key and not the order of
    // the setters.
    std::vector<std::string> query;
  } cases[] = {
      {"ListQuotas: trailing slash, empty query",
       [&] { return client_->ListQuotas(std::make_shared<ListQuotasRequest>()).ok(); },
       "ListQuotas",
       "/api/v1/quotas/",
       {}},
      {"ListQuotas: HasResource is the text as given, an empty text is sent",
       [&] {
         auto r = std::make_shared<ListQuotasRequest>();
         // QuotaName is set last but expected before Verbose. Its empty text is still a value and
         // goes out as "QuotaName=".
         r->SetHasResource("true").SetVerbose(true).SetPageNumber(1).SetPageSize(20).SetQuotaName("");
         return client_->ListQuotas(r).ok();
       },
       "ListQuotas",
       "/api/v1/quotas/",
       {"HasResource=true", "PageNumber=1", "PageSize=20", "QuotaName=", "Verbose=true"}},
      {"ListResourceGroups: no trailing slash, a false boolean, 64-bit paging",
       [&] {
         auto r = std::make_shared<ListResourceGroupsRequest>();
         // 4294967297 is 2^32 + 1 and would become 1 if the page number were cut to 32 bits. The
         // false is sent as well, because only unset fields are left out.
         r->SetHasResource(false).SetPageNumber(4294967297LL).SetPageSize(20);
         return client_->ListResourceGroups(r).ok();
       },
       "ListResourceGroups",
       "/api/v1/resources",
       {"HasResource=false", "PageNumber=4294967297", "PageSize=20"}},
      {"GetQuota: the id encoded as one segment",
       [&] { return client_->GetQuota("q/1 x*~", std::make_shared<GetQuotaRequest>()).ok(); },
       "GetQuota",
       "/api/v1/quotas/q%2F1%20x%2A~",
       {}},
      {"GetQuota: an empty id keeps the trailing slash",
       [&] {
         auto r = std::make_shared<GetQuotaRequest>();
         r->SetVerbose(true).SetWithNodeMeta(false);
         return client_->GetQuota("", r).ok();
       },
       "GetQuota",
       "/api/v1/quotas/",
       {"Verbose=true", "WithNodeMeta=false"}},
      {"GetQuota: no request record",
       [&] { return client_->GetQuota(std::nullopt, nullptr).ok(); },
       "GetQuota",
       "/api/v1/quotas/",
       {}},
      {"ListQuotaWorkloads: an empty id makes two slashes",
       [&] { return workloads("", [](auto&) {}); },
       "ListQuotaWorkloads",
       "/api/v1/quotas//workloads",
       {}},
      {"ListQuotaWorkloads: false sent, a time range member under a dotted key, an empty range adds nothing",
       [&] {
         return workloads("quota-1", [](ListQuotaWorkloadsRequest& r) {
           // False and zero are values here, not signs of absence, so both have to appear in the
           // query.
           r.SetShowOwn(false).SetPosition(0);
           r.GmtEnqueuedTimeRange = std::make_shared<TimeRangeFilter>();
           r.GmtEnqueuedTimeRange->StartTime = "2024-01-02T15:04:05Z";
           // This range exists but has no member set. As only set members become dotted keys, it
           // leaves no trace in the query.
           r.GmtDequeuedTimeRange = std::make_shared<TimeRangeFilter>();
         });
       },
       "ListQuotaWorkloads",
       "/api/v1/quotas/quota-1/workloads",
       {"GmtEnqueuedTimeRange.StartTime=2024-01-02T15:04:05Z", "Position=0", "ShowOwn=false"}},
      {"ListQuotaWorkloads: both members of a range",
       [&] {
         return workloads("quota-1", [](ListQuotaWorkloadsRequest& r) {
           r.WorkloadCreatedTimeRange = std::make_shared<TimeRangeFilter>();
           r.WorkloadCreatedTimeRange->StartTime = "s";
           r.WorkloadCreatedTimeRange->EndTime = "e";
         });
       },
       "ListQuotaWorkloads",
       "/api/v1/quotas/quota-1/workloads",
       {"WorkloadCreatedTimeRange.EndTime=e", "WorkloadCreatedTimeRange.StartTime=s"}},
      {"ListQuotaActiveUserUsages: a zero count is sent",
       [&] {
         auto r = std::make_shared<ListQuotaActiveUserUsagesRequest>();
         r->SetWorkloadCount(0).SetSelfOnly(true);
         return client_->ListQuotaActiveUserUsages("quota-1", r).ok();
       },
       "ListQuotaActiveUserUsages",
       "/api/v1/quotas/quota-1/activeuserusages",
       {"SelfOnly=true", "WorkloadCount=0"}},
      {"GetResourceGroup: Tag unset sends no key",
       [&] { return tags([](auto& r) { r.SetIsZorvelDataEnabled(true); }); },
       "GetResourceGroup",
       "/api/v1/resources/rg-1",
       {"IsZorvelDataEnabled=true"}},
      {"GetResourceGroup: Tag set but empty",
       [&] { return tags([](auto& r) { r.Tag.emplace(); }); },
       "GetResourceGroup",
       "/api/v1/resources/rg-1",
       {"Tag=[]"}},
      {"GetResourceGroup: one element with Key and Value, no HTML escapes",
       [&] { return tags([&](auto& r) { r.Tag.emplace().push_back(tag("k", "<v&>")); }); },
       "GetResourceGroup",
       "/api/v1/resources/rg-1",
       {R"(Tag=[{"Key":"k","Value":"<v&>"}])"}},
      {"GetResourceGroup: only Key",
       [&] { return tags([&](auto& r) { r.Tag.emplace().push_back(tag("k", std::nullopt)); }); },
       "GetResourceGroup",
       "/api/v1/resources/rg-1",
       {R"(Tag=[{"Key":"k"}])"}},
      {"GetResourceGroup: an absent element",
       [&] { return tags([&](auto& r) { r.Tag.emplace().push_back(nullptr); }); },
       "GetResourceGroup",
       "/api/v1/resources/rg-1",
       {"Tag=[null]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This must stop the test on failure, since Last would otherwise show the request of an
    // earlier case.
    ASSERT_TRUE(c.call());
    auto req = Last();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(PathOf(req.target), c.path);
    // Comparing the whole list also catches pairs that should not have been sent.
    EXPECT_EQ(QueryOf(req.target), c.query) << req.target;
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.Header("x-zmx-action"), c.action);
    EXPECT_EQ(req.Header("x-zmx-version"), "2022-01-12");
  }
}

TEST_F(VokStudioCall, AnswersAreReadByExactKeys) {
  auto whole = std::make_shared<GetQuotaRequest>();
  whole->SetVerbose(true).SetWithNodeMeta(true);
  auto got = client_->GetQuota("quota-1", whole);
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  // This is a reference into got, which has to outlive the checks that use it.
  const auto& body = (*got)->Body;
  ASSERT_TRUE(body && body->QuotaDetails && body->QuotaDetails->NodeStatistics);
  EXPECT_EQ(body->RequestId, "req-get-quota");
  EXPECT_EQ(body->QuotaDetails->NodeStatistics->AllocatedNodeNum, 3) << "a count sent as text";
  // The number is 2^53 + 1, which would lose its last digit on a way through a double.
  EXPECT_EQ(body->QuotaDetails->NodeStatistics->EmptyNodeNum, 9007199254740993LL);
  ASSERT_TRUE(body->SubQuotas);
  // An empty list in the answer is kept as a set, empty list, unlike a field that was not sent at
  // all.
  EXPECT_TRUE(body->SubQuotas->empty());
  EXPECT_EQ(body->QuotaConfig->ZMX->ZMXQuotaId, "zmx-1");
  EXPECT_EQ(body->QuotaCluster->Endpoints->at("JupyterLab"), "https://lab.example.internal");
  EXPECT_EQ(record::ToJson(*body).find("NodesMeta"), nullptr) << "the per-node metadata is dropped";

  // The answer for quota-1 carries two lists whose keys differ by a single letter, QuotaUserUsages
  // and QuotaUserUsage. Both are kept apart, and for quota-2, where only the shorter key is
  // filled, the other stays unset instead of being copied over.
  auto both = client_->ListQuotaActiveUserUsages("quota-1", nullptr);
  ASSERT_TRUE(both.ok()) << base::Msg(both.error());
  ASSERT_TRUE((*both)->Body->QuotaUserUsages && (*both)->Body->QuotaUserUsage);
  EXPECT_EQ((*both)->Body->QuotaUserUsages->size(), 2u);
  EXPECT_EQ((*(*both)->Body->QuotaUserUsage)[0]->UserId, "u-old");
  EXPECT_EQ((*(*both)->Body->QuotaUserUsages)[1]->WorkloadCount, 1);
  auto old = client_->ListQuotaActiveUserUsages("quota-2", nullptr);
  ASSERT_TRUE(old.ok()) << base::Msg(old.error());
  EXPECT_FALSE((*old)->Body->QuotaUserUsages);
  EXPECT_EQ((*old)->Body->QuotaUserUsage->size(), 2u);

  auto all = std::make_shared<ListResourceGroupsRequest>();
  all->SetShowAll(true);
  auto groups = client_->ListResourceGroups(all);
  ASSERT_TRUE(groups.ok()) << base::Msg(groups.error());
  const auto& rows = *(*groups)->Body->ResourceGroups;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->ResourceGroupID, "rg-1");
  EXPECT_EQ(rows[0]->NodeCount, 3);
  // A key that differs only in case leaves the field unset without an error, and the rest of the
  // row is still read.
  EXPECT_FALSE(rows[1]->ResourceGroupID) << "\"ResourceGroupId\" is not the key";
  EXPECT_EQ(rows[1]->Name, "cpu-pool");

  auto workloads = client_->ListQuotaWorkloads("quota-1", nullptr);
  ASSERT_TRUE(workloads.ok()) << base::Msg(workloads.error());
  EXPECT_EQ((*workloads)->Body->TotalCount, 2);
  EXPECT_EQ((*(*workloads)->Body->Workloads)[0]->Position, 1);

  Fixture("bare");
  auto bare = client_->GetResourceGroup("rg-1", nullptr);
  ASSERT_TRUE(bare.ok()) << base::Msg(bare.error());
  EXPECT_EQ((*bare)->StatusCode, 200);
  ASSERT_TRUE((*bare)->Body) << "no bytes at all read as an empty object";
  EXPECT_EQ((*bare)->Body->String(), "{}");
  // The contrast to the empty body above: a literal null is an error, and the message names both
  // the record and the place, $.body, where reading failed.
  Answer("null");
  auto null = client_->ListQuotas(nullptr);
  ASSERT_FALSE(null.ok()) << "a JSON null is no record";
  EXPECT_EQ(base::Msg(null.error()), "cannot read null into record ListQuotasResponseBody (at $.body)");
}

// Two kinds of failure are covered: answers whose values do not fit the record, where the message
// names the field, and refusals by the service, where it carries the error code.
TEST_F(VokStudioCall, FailuresComeBackWhole) {
  struct Case {
    const char* set;
    std::function<base::Error()> call;
    std::string in_message;
  } cases[] = {
      {"misfit", [&] { return client_->ListQuotas(nullptr).error(); }, "TotalCount"},
      {"misfit", [&] { return client_->GetResourceGroup("rg-1", nullptr).error(); }, "Name"},
      {"notfound", [&] { return client_->GetQuota("quota-1", nullptr).error(); }, "NotFound"},
      {"forbidden", [&] { return client_->ListResourceGroups(nullptr).error(); }, "Forbidden"},
      {"conflict", [&] { return client_->ListQuotaWorkloads("quota-1", nullptr).error(); }, "Conflict"},
      {"server", [&] { return client_->ListQuotaActiveUserUsages("quota-1", nullptr).error(); }, "InternalError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " / " + c.in_message);
    // The set has to be chosen before the call is made; the stored call itself knows nothing of
    // it.
    Fixture(c.set);
    base::Error err = c.call();
    ASSERT_TRUE(err);
    EXPECT_NE(base::Msg(err).find(c.in_message), std::string::npos) << base::Msg(err);
  }

  // The loop ended on the "server" set, so the misfit answers have to be selected again.
  Fixture("misfit");
  std::shared_ptr<ListQuotasResponse> partial;
  // The variant with options takes a pointer for the response besides its return value. That is
  // how the caller still gets the RequestId that was read although the result holds only an error.
  auto twin = client_->ListQuotasWithOptions(std::make_shared<ListQuotasRequest>(), {}, {}, &partial);
  ASSERT_FALSE(twin.ok());
  ASSERT_TRUE(partial && partial->Body) << "the twin hands back what was filled";
  EXPECT_EQ(partial->Body->RequestId, "req-misfit");

  Fixture("notfound");
  // Starts as null, so the check below proves that the failed call itself put a response here.
  // Unlike after the misfit, no field of it is filled.
  std::shared_ptr<GetQuotaResponse> missing;
  ASSERT_FALSE(client_->GetQuotaWithOptions("quota-1", nullptr, {}, {}, &missing).ok());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->String(), "{}") << "a fresh empty response after a failed call";
}

}  // namespace
