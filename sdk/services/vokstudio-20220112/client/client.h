// The resource service's typed client: six read-only operations (quotas,
// their workloads and user usage, resource groups) over the generic API
// client, all GET with their parameters in the path and the query.
//
// Every operation returns base::Result<std::shared_ptr<XResponse>>. The
// plain operations (X) give nothing but the error when the call fails, so a
// caller never sees a partly filled answer. The twins (XWithOptions) take
// an optional last argument `partial`: on failure *partial receives a fresh
// empty response after a transport or service error, and the partly filled
// one after a conversion error. Validation of requests runs only when the
// client's own EnableValidate is set, which nothing does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/models/models.h"
#include "sdk/services/common/service_client.h"
#include "sdk/services/vokstudio-20220112/client/models.h"

namespace vokstudio_20220112::client {

using HeaderMap = std::map<std::string, std::optional<std::string>>;
using Runtime = morvane::client::CallOptions;
using Id = std::optional<std::string>;

// Also the product code under which the commands ask for their settings.
inline constexpr const char* kProductId = "vokstudio";
inline constexpr const char* kVersion = "2022-01-12";

// The region -> host table of a caller that gives no endpoint.
const services::common::EndpointTable& EndpointTable();

class Client : public services::common::ServiceClient {
 public:
  // nullptr = absent config. Runs the generic Init, the endpoint rule, the
  // table, CheckConfig and GetEndpoint, in that order.
  base::Error Init(const std::shared_ptr<morvane::models::Config>& config);

  base::Result<std::shared_ptr<GetQuotaResponse>> GetQuota(const Id& QuotaId,
                                                           const std::shared_ptr<GetQuotaRequest>& request);
  base::Result<std::shared_ptr<GetQuotaResponse>> GetQuotaWithOptions(
      const Id& QuotaId, const std::shared_ptr<GetQuotaRequest>& request, const HeaderMap& headers,
      const Runtime& runtime, std::shared_ptr<GetQuotaResponse>* partial = nullptr);

  base::Result<std::shared_ptr<GetResourceGroupResponse>> GetResourceGroup(
      const Id& ResourceGroupId, const std::shared_ptr<GetResourceGroupRequest>& request);
  base::Result<std::shared_ptr<GetResourceGroupResponse>> GetResourceGroupWithOptions(
      const Id& ResourceGroupId, const std::shared_ptr<GetResourceGroupRequest>& request, const HeaderMap& headers,
      const Runtime& runtime, std::shared_ptr<GetResourceGroupResponse>* partial = nullptr);

  base::Result<std::shared_ptr<ListQuotaActiveUserUsagesResponse>> ListQuotaActiveUserUsages(
      const Id& QuotaId, const std::shared_ptr<ListQuotaActiveUserUsagesRequest>& request);
  base::Result<std::shared_ptr<ListQuotaActiveUserUsagesResponse>> ListQuotaActiveUserUsagesWithOptions(
      const Id& QuotaId, const std::shared_ptr<ListQuotaActiveUserUsagesRequest>& request, const HeaderMap& headers,
      const Runtime& runtime, std::shared_ptr<ListQuotaActiveUserUsagesResponse>* partial = nullptr);

  base::Result<std::shared_ptr<ListQuotaWorkloadsResponse>> ListQuotaWorkloads(
      const Id& QuotaId, const std::shared_ptr<ListQuotaWorkloadsRequest>& request);
  base::Result<std::shared_ptr<ListQuotaWorkloadsResponse>> ListQuotaWorkloadsWithOptions(
      const Id& QuotaId, const std::shared_ptr<ListQuotaWorkloadsRequest>& request, const HeaderMap& headers,
      const Runtime& runtime, std::shared_ptr<ListQuotaWorkloadsResponse>* partial = nullptr);

  base::Result<std::shared_ptr<ListQuotasResponse>> ListQuotas(const std::shared_ptr<ListQuotasRequest>& request);
  base::Result<std::shared_ptr<ListQuotasResponse>> ListQuotasWithOptions(
      const std::shared_ptr<ListQuotasRequest>& request, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<ListQuotasResponse>* partial = nullptr);

  base::Result<std::shared_ptr<ListResourceGroupsResponse>> ListResourceGroups(
      const std::shared_ptr<ListResourceGroupsRequest>& request);
  base::Result<std::shared_ptr<ListResourceGroupsResponse>> ListResourceGroupsWithOptions(
      const std::shared_ptr<ListResourceGroupsRequest>& request, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<ListResourceGroupsResponse>* partial = nullptr);
};

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
struct NewClientResult {
  std::shared_ptr<Client> client;
  base::Error error;
};
NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config);

}  // namespace vokstudio_20220112::client
