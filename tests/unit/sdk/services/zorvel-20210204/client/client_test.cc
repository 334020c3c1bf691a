// The workspace service's client: the endpoint table as a caller without an
// endpoint sees it, and the five operations against the fake cloud (which
// verifies every signature) with scripted answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/narrow.h"
#include "sdk/services/zorvel-20210204/client/client.h"
#include "tests/support/gtest_fakes.h"
#include "tests/unit/sdk/services/common/client_fixture.h"

namespace {

using namespace zorvel_20210204::client;

// Used both for the client's configuration and for the fixture's Start; signature checks need the
// same value on both sides.
constexpr const char* kSecret = "zv-SECRET-1";

// The configuration has no region, which the check after the endpoint table depends on.
std::shared_ptr<morvane::models::Config> Keys() { return services_test::AccessKeyConfig(kSecret); }

TEST(ZorvelClient, EndpointWithoutConfiguredEndpoint) {
  const std::string central = "zorvel.zentacloudapi.com";
  auto regional = [](const std::string& r) { return "zorvel." + r + ".zentacloudapi.com"; };
  // A case gives the optional region and endpoint of the configuration and the host expected from
  // them. Matching is by the full region name: ap-northeast-2 has its own host, while
  // ap-northeast-2-pop uses the central one. A configured endpoint wins over the region, and an
  // empty one still counts as configured, so it stays empty.
  struct Case {
    std::optional<std::string> region;
    std::optional<std::string> endpoint;
    std::string want;
  } cases[] = {
      {"zn-east-1", std::nullopt, regional("zn-east-1")},
      {"ap-southeast-5", std::nullopt, "zorvel-vpc.ap-southeast-5.zentacloudapi.com"},
      {"eu-west-1", std::nullopt, central},
      {"zn-east-2-finance-1", std::nullopt, regional("zn-east-2-finance-1")},
      {"zn-north-2-finance-1", std::nullopt, central},
      {"zn-south-1-finance-1", std::nullopt, central},
      {"ap-northeast-2", std::nullopt, regional("ap-northeast-2")},
      {"ap-northeast-2-pop", std::nullopt, central},
      {"zn-harbour", std::nullopt, regional("zn-harbour")},
      {"zn-harbour-finance-pop", std::nullopt, central},
      {"xx-lab-9", std::nullopt, regional("xx-lab-9")},
      {"eu-west-1", "127.0.0.1:1", "127.0.0.1:1"},
      {"eu-west-1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region.value_or("") + " / " + c.endpoint.value_or("<none>"));
    auto client = services_test::ExpectEndpoint(NewClient, kSecret, c.region, c.endpoint, c.want);
    ASSERT_TRUE(client && client->EndpointMap);
    // Each client carries the full table, even when its endpoint was configured and no lookup was
    // needed.
    EXPECT_EQ(client->EndpointMap->size(), EndpointTable().size());
  }
  // Construction returns a client and an error side by side. Without a region the client exists
  // but its Endpoint stays unset, so callers have to look at the error and not just at the
  // pointer.
  auto none = NewClient(Keys());
  ASSERT_TRUE(none.client);
  EXPECT_EQ(base::Msg(none.error), "RegionId is empty, please set a valid RegionId");
  EXPECT_FALSE(none.client->Endpoint);
  auto absent = NewClient(nullptr);
  ASSERT_TRUE(absent.client) << "the client comes back with Init's error";
  EXPECT_TRUE(absent.error);
  // The parts add up as 17 + 21 + 1 = 39, so adding a region means updating both the number and
  // the message.
  EXPECT_EQ(EndpointTable().size(), 39u) << "17 central, 21 regional, 1 private-network";
}

// Start, Answer, Last and client_ come from the shared fixture. GoogleTest builds a new fixture
// object for each test, so a scripted answer doesn't carry over from one test to the next.
class ZorvelCall : public services_test::CallFixture<Client> {
 protected:
  void SetUp() override { Start(kSecret, "zn-east-1", NewClient); }
};

TEST_F(ZorvelCall, RequestsOnTheWire) {
  // Scripted once and served to all seven calls below, because only the outgoing requests matter
  // here.
  Answer(R"({"RequestId":"r-1"})");
  struct Case {
    const char* name;
    // The lambdas capture by reference and use client_ through this, so they must run while the
    // test body is active, as the loop below does.
    std::function<bool()> call;
    std::string target;
  } cases[] = {
      {"GetDataset: no query, no body, encoded id",
       [&] { return client_->GetDataset("a/b c", std::make_shared<GetDatasetRequest>()).ok(); },
       "/api/v1/datasets/a%2Fb%20c"},
      {"GetWorkspace: empty id, empty query",
       [&] { return client_->GetWorkspace("", std::make_shared<GetWorkspaceRequest>()).ok(); }, "/api/v1/workspaces/"},
      {"GetWorkspace: absent id, Verbose false",
       [&] {
         // An absent id gives the same path as an empty one. Verbose is false but was set, so it
         // is sent; the case before leaves it unset and has no query at all.
         auto r = std::make_shared<GetWorkspaceRequest>();
         r->SetVerbose(false);
         return client_->GetWorkspace(std::nullopt, r).ok();
       },
       "/api/v1/workspaces/?Verbose=false"},
      {"ListWorkspaces: only what was set",
       [&] {
         auto r = std::make_shared<ListWorkspacesRequest>();
         r->SetPageNumber(3).SetPageSize(20);
         return client_->ListWorkspaces(r).ok();
       },
       "/api/v1/workspaces?PageNumber=3&PageSize=20"},
      {"ListWorkspaces: 64-bit page number",
       [&] {
         auto r = std::make_shared<ListWorkspacesRequest>();
         // 4294967297 is 2^32 + 1, which would come out as 1 if the value passed through 32 bits
         // anywhere.
         r->SetPageNumber(4294967297LL).SetWorkspaceIds("42");
         return client_->ListWorkspaces(r).ok();
       },
       "/api/v1/workspaces?PageNumber=4294967297&WorkspaceIds=42"},
      {"ListDatasets: 32-bit page number narrowed",
       [&] {
         auto r = std::make_shared<ListDatasetsRequest>();
         // Narrowing keeps the low 32 bits, so 2^32 + 1 becomes 1. The negative page size is sent
         // unchanged, and a space in the query becomes "+", whereas in the path it becomes "%20".
         r->SetPageNumber(base::NarrowInt32(4294967297LL)).SetPageSize(-1).SetWorkspaceId("w 1");
         return client_->ListDatasets(r).ok();
       },
       "/api/v1/datasets?PageNumber=1&PageSize=-1&WorkspaceId=w+1"},
      {"ListImages: Labels is one text, Verbose true",
       [&] {
         auto r = std::make_shared<ListImagesRequest>();
         // The "=" inside the label text is encoded as %3D so it can't be taken for a separator.
         // The empty WorkspaceId is still sent, with nothing after its "=".
         r->SetLabels("system.official=true").SetVerbose(true).SetWorkspaceId("");
         return client_->ListImages(r).ok();
       },
       "/api/v1/images?Labels=system.official%3Dtrue&Verbose=true&WorkspaceId="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal, since after a failed call Last might describe the request of an earlier case.
    ASSERT_TRUE(c.call());
    auto req = Last();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, "");
  }
}

TEST_F(ZorvelCall, AnswersAreConverted) {
  // The workspace group key starts with a lower-case letter, so the first entry fills
  // ResourceGroupId while the capitalised key in the third is ignored. TotalCount is a text to be
  // converted, and the null entry must keep its place in the list.
  Answer(R"({"RequestId":"r-2","TotalCount":"12","Workspaces":[
      {"WorkspaceId":"1","WorkspaceName":"one","IsDefault":true,"resourceGroupId":"rg-a"},
      null,
      {"WorkspaceId":"2","ResourceGroupId":"rg-b"}]})");
  auto got = client_->ListWorkspaces(std::make_shared<ListWorkspacesRequest>());
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  const auto& resp = *got;
  EXPECT_EQ(resp->StatusCode, 200);
  ASSERT_TRUE(resp->Headers);
  ASSERT_TRUE(resp->Body);
  EXPECT_EQ(resp->Body->TotalCount, 12);
  ASSERT_EQ(resp->Body->Workspaces->size(), 3u);
  EXPECT_EQ((*resp->Body->Workspaces)[0]->ResourceGroupId, "rg-a");
  EXPECT_FALSE((*resp->Body->Workspaces)[1]);
  EXPECT_FALSE((*resp->Body->Workspaces)[2]->ResourceGroupId);
  // A flag missing from the answer stays unset, which is different from false.
  EXPECT_FALSE((*resp->Body->Workspaces)[2]->IsDefault);

  // 9007199254740993 is 2^53 + 1, which a double can't hold; a parser going through floating point
  // would give a number ending in 992.
  Answer(R"({"DatasetId":"d-1","Provider":"p","LatestVersion":{"DataSize":9007199254740993},
             "SharingConfig":{"SharedTo":[{"TenantId":"t"}]}})");
  auto ds = client_->GetDataset("d-1", std::make_shared<GetDatasetRequest>());
  ASSERT_TRUE(ds.ok()) << base::Msg(ds.error());
  ASSERT_TRUE((*ds)->Body && (*ds)->Body->LatestVersion && (*ds)->Body->SharingConfig);
  EXPECT_EQ((*ds)->Body->Provider, "p");
  EXPECT_EQ((*ds)->Body->LatestVersion->DataSize, 9007199254740993LL);
  EXPECT_EQ((*(*ds)->Body->SharingConfig->SharedTo)[0]->TenantId, "t");
}

TEST_F(ZorvelCall, FailuresTwinAndPlain) {
  // Name is an object where a text is expected, so the conversion fails after RequestId and
  // ImageId have been filled.
  Answer(R"({"RequestId":"r-3","Images":[{"ImageId":"i-1","Name":{"x":1}}]})");
  std::shared_ptr<ListImagesResponse> partial;
  // The last argument receives the response as far as it was filled, even though the call itself
  // returns an error.
  auto twin = client_->ListImagesWithOptions(std::make_shared<ListImagesRequest>(), {}, {}, &partial);
  ASSERT_FALSE(twin.ok());
  ASSERT_TRUE(partial && partial->Body) << "the twin hands back what was filled";
  EXPECT_EQ(partial->Body->RequestId, "r-3");
  ASSERT_TRUE(partial->Body->Images);
  EXPECT_EQ((*partial->Body->Images)[0]->ImageId, "i-1");
  EXPECT_FALSE((*partial->Body->Images)[0]->Name);
  // The answer above is still in effect, so the plain form meets the same failure and must report
  // the same message, only without the partial response.
  auto plain = client_->ListImages(std::make_shared<ListImagesRequest>());
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(base::Msg(plain.error()), base::Msg(twin.error()));

  Answer(R"({"RequestId":"r-4","Code":"WorkspaceNotFound","Message":"gone"})", 404);
  partial.reset();
  std::shared_ptr<GetWorkspaceResponse> ws_partial;
  auto missing = client_->GetWorkspaceWithOptions("w-9", std::make_shared<GetWorkspaceRequest>(), {}, {}, &ws_partial);
  ASSERT_FALSE(missing.ok());
  // The service's error code has to survive into the message, so only its presence is checked and
  // not the full wording.
  EXPECT_NE(base::Msg(missing.error()).find("WorkspaceNotFound"), std::string::npos) << base::Msg(missing.error());
  // For an HTTP failure the out pointer is still set, but none of the error answer's fields are
  // copied into the response.
  ASSERT_TRUE(ws_partial);
  EXPECT_EQ(ws_partial->String(), "{}") << "a fresh empty response after a failed call";
}

}  // namespace
