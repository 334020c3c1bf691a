#include "sdk/services/vokstudio-20220112/client/client.h"

#include <iterator>

#include "sdk/kiln/service/service.h"

namespace vokstudio_20220112::client {

namespace {

using services::common::none;

// Paths as the service spells them: the quota list keeps its trailing slash,
// the group list has none. Only the group get names a shrink: its Tag list
// travels as one JSON text.
#define STUDIO_OPERATIONS(OP)                                                                                 \
  OP(GetQuota, "GET", "/api/v1/quotas/{QuotaId}", query, GetQuotaRequest, none)                               \
  OP(GetResourceGroup, "GET", "/api/v1/resources/{ResourceGroupId}", query, GetResourceGroupRequest,          \
     GetResourceGroupShrinkRequest)                                                                           \
  OP(ListQuotaActiveUserUsages, "GET", "/api/v1/quotas/{QuotaId}/activeuserusages", query,                    \
     ListQuotaActiveUserUsagesRequest, none)                                                                  \
  OP(ListQuotaWorkloads, "GET", "/api/v1/quotas/{QuotaId}/workloads", query, ListQuotaWorkloadsRequest, none) \
  OP(ListQuotas, "GET", "/api/v1/quotas/", query, ListQuotasRequest, none)                                    \
  OP(ListResourceGroups, "GET", "/api/v1/resources", query, ListResourceGroupsRequest, none)

STUDIO_OPERATIONS(VOK_SERVICE_OPERATION)

// Regions with a host of their own under the API domain, and the one served
// under the platform's second domain. Nothing here consults the table when an
// endpoint is given, which the commands always do.
constexpr const char* kRegionalRegions[] = {
    "zn-east-1",      "zn-east-2",      "zn-north-2",     "zn-north-3",     "zn-north-6",     "zn-south-1",
    "zn-south-2",     "zn-harbour",     "zn-central-1",   "ap-northeast-1", "ap-south-1",     "ap-southeast-1",
    "ap-southeast-3", "ap-southeast-5", "eu-central-1",   "us-east-1",      "us-west-1",      "me-east-1",
};
constexpr const char* kSecondDomainRegion = "zn-north-2-gov-1";
constexpr const char* kSecondDomain = "zentagovcloudapi.com";
static_assert(std::size(kRegionalRegions) == 18);

const HeaderMap kNoHeaders;

}  // namespace

const services::common::EndpointTable& EndpointTable() {
  static const services::common::EndpointTable table = [] {
    const std::string domain = kiln::service::kApiDomain;
    services::common::EndpointTable t;
    for (const char* r : kRegionalRegions) t.emplace(r, std::string("vok.") + r + "." + domain);
    t.emplace(kSecondDomainRegion, std::string("vok.") + kSecondDomainRegion + "." + kSecondDomain);
    return t;
  }();
  return table;
}

base::Error Client::Init(const std::shared_ptr<morvane::models::Config>& config) {
  return InitService(config, kProductId, &EndpointTable());
}

NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config) {
  NewClientResult out;
  out.client = std::make_shared<Client>();
  out.error = out.client->Init(config);
  return out;
}

// The plain forms send no headers and default runtime options, and give
// nothing but the error when the call fails.
#define STUDIO_PLAIN_(Name, ...)                                     \
  auto got = Name##WithOptions(__VA_ARGS__, kNoHeaders, Runtime{});  \
  if (!got.ok()) return got.error();                                 \
  return got;

base::Result<std::shared_ptr<GetQuotaResponse>> Client::GetQuota(const Id& QuotaId,
                                                                 const std::shared_ptr<GetQuotaRequest>& request) {
  STUDIO_PLAIN_(GetQuota, QuotaId, request)
}
base::Result<std::shared_ptr<GetQuotaResponse>> Client::GetQuotaWithOptions(
    const Id& QuotaId, const std::shared_ptr<GetQuotaRequest>& request, const HeaderMap& headers,
    const Runtime& runtime, std::shared_ptr<GetQuotaResponse>* partial) {
  return Call<GetQuotaResponse>(kGetQuota, kVersion, {QuotaId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetResourceGroupResponse>> Client::GetResourceGroup(
    const Id& ResourceGroupId, const std::shared_ptr<GetResourceGroupRequest>& request) {
  STUDIO_PLAIN_(GetResourceGroup, ResourceGroupId, request)
}
base::Result<std::shared_ptr<GetResourceGroupResponse>> Client::GetResourceGroupWithOptions(
    const Id& ResourceGroupId, const std::shared_ptr<GetResourceGroupRequest>& request, const HeaderMap& headers,
    const Runtime& runtime, std::shared_ptr<GetResourceGroupResponse>* partial) {
  return Call<GetResourceGroupResponse>(kGetResourceGroup, kVersion, {ResourceGroupId}, request, headers, runtime,
                                        partial);
}

base::Result<std::shared_ptr<ListQuotaActiveUserUsagesResponse>> Client::ListQuotaActiveUserUsages(
    const Id& QuotaId, const std::shared_ptr<ListQuotaActiveUserUsagesRequest>& request) {
  STUDIO_PLAIN_(ListQuotaActiveUserUsages, QuotaId, request)
}
base::Result<std::shared_ptr<ListQuotaActiveUserUsagesResponse>> Client::ListQuotaActiveUserUsagesWithOptions(
    const Id& QuotaId, const std::shared_ptr<ListQuotaActiveUserUsagesRequest>& request, const HeaderMap& headers,
    const Runtime& runtime, std::shared_ptr<ListQuotaActiveUserUsagesResponse>* partial) {
  return Call<ListQuotaActiveUserUsagesResponse>(kListQuotaActiveUserUsages, kVersion, {QuotaId}, request, headers,
                                                 runtime, partial);
}

base::Result<std::shared_ptr<ListQuotaWorkloadsResponse>> Client::ListQuotaWorkloads(
    const Id& QuotaId, const std::shared_ptr<ListQuotaWorkloadsRequest>& request) {
  STUDIO_PLAIN_(ListQuotaWorkloads, QuotaId, request)
}
base::Result<std::shared_ptr<ListQuotaWorkloadsResponse>> Client::ListQuotaWorkloadsWithOptions(
    const Id& QuotaId, const std::shared_ptr<ListQuotaWorkloadsRequest>& request, const HeaderMap& headers,
    const Runtime& runtime, std::shared_ptr<ListQuotaWorkloadsResponse>* partial) {
  return Call<ListQuotaWorkloadsResponse>(kListQuotaWorkloads, kVersion, {QuotaId}, request, headers, runtime,
                                          partial);
}

base::Result<std::shared_ptr<ListQuotasResponse>> Client::ListQuotas(const std::shared_ptr<ListQuotasRequest>& request) {
  STUDIO_PLAIN_(ListQuotas, request)
}
base::Result<std::shared_ptr<ListQuotasResponse>> Client::ListQuotasWithOptions(
    const std::shared_ptr<ListQuotasRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListQuotasResponse>* partial) {
  return Call<ListQuotasResponse>(kListQuotas, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<ListResourceGroupsResponse>> Client::ListResourceGroups(
    const std::shared_ptr<ListResourceGroupsRequest>& request) {
  STUDIO_PLAIN_(ListResourceGroups, request)
}
base::Result<std::shared_ptr<ListResourceGroupsResponse>> Client::ListResourceGroupsWithOptions(
    const std::shared_ptr<ListResourceGroupsRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListResourceGroupsResponse>* partial) {
  return Call<ListResourceGroupsResponse>(kListResourceGroups, kVersion, {}, request, headers, runtime, partial);
}

}  // namespace vokstudio_20220112::client
