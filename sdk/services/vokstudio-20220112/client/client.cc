#include "sdk/services/vokstudio-20220112/client/client.h"

#include <iterator>

#include "sdk/kiln/service/service.h"

namespace vokstudio_20220112::client {

namespace {

using services::common::none;

// Paths as the service spells them: the quota list keeps its trailing slash,
// the group list has none. Only the group get names a shrink: its Tag list
// travels as one JSON text.
// clang-format off
#define STUDIO_OPERATIONS(OP)                                                                                 \
  OP(GetQuota, "GET", "/api/v1/quotas/{QuotaId}", query, GetQuotaRequest, none)                               \
  OP(GetResourceGroup, "GET", "/api/v1/resources/{ResourceGroupId}", query, GetResourceGroupRequest,          \
     GetResourceGroupShrinkRequest)                                                                           \
  OP(ListQuotaActiveUserUsages, "GET", "/api/v1/quotas/{QuotaId}/activeuserusages", query,                    \
     ListQuotaActiveUserUsagesRequest, none)                                                                  \
  OP(ListQuotaWorkloads, "GET", "/api/v1/quotas/{QuotaId}/workloads", query, ListQuotaWorkloadsRequest, none) \
  OP(ListQuotas, "GET", "/api/v1/quotas/", query, ListQuotasRequest, none)                                    \
  OP(ListResourceGroups, "GET", "/api/v1/resources", query, ListResourceGroupsRequest, none)
// clang-format on

STUDIO_OPERATIONS(VOK_SERVICE_OPERATION)

// Regions with a host of their own under the API domain, and the one served
// under the platform's second domain. Nothing here consults the table when an
// endpoint is given, which the commands always do.
constexpr const char* kRegionalRegions[] = {
    "zn-east-1",      "zn-east-2",      "zn-north-2",   "zn-north-3",     "zn-north-6", "zn-south-1",
    "zn-south-2",     "zn-harbour",     "zn-central-1", "ap-northeast-1", "ap-south-1", "ap-southeast-1",
    "ap-southeast-3", "ap-southeast-5", "eu-central-1", "us-east-1",      "us-west-1",  "me-east-1",
};
constexpr const char* kSecondDomainRegion = "zn-north-2-gov-1";
constexpr const char* kSecondDomain = "zentagovcloudapi.com";
static_assert(std::size(kRegionalRegions) == 18);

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

VOK_SERVICE_DEFINE_INIT(&EndpointTable())

VOK_SERVICE_DEFINE(GetQuota, (QuotaId), const Id& QuotaId)
VOK_SERVICE_DEFINE(GetResourceGroup, (ResourceGroupId), const Id& ResourceGroupId)
VOK_SERVICE_DEFINE(ListQuotaActiveUserUsages, (QuotaId), const Id& QuotaId)
VOK_SERVICE_DEFINE(ListQuotaWorkloads, (QuotaId), const Id& QuotaId)
VOK_SERVICE_DEFINE(ListQuotas, ())
VOK_SERVICE_DEFINE(ListResourceGroups, ())

}  // namespace vokstudio_20220112::client
