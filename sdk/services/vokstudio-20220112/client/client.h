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
  // The product code the configuration of its calls is made for.
  static constexpr const char* kProduct = kProductId;

  // nullptr = absent config. Runs the generic Init, the endpoint rule, the
  // table, CheckConfig and GetEndpoint, in that order.
  base::Error Init(const std::shared_ptr<morvane::models::Config>& config);

  VOK_SERVICE_DECLARE(GetQuota, const Id& QuotaId)
  VOK_SERVICE_DECLARE(GetResourceGroup, const Id& ResourceGroupId)
  VOK_SERVICE_DECLARE(ListQuotaActiveUserUsages, const Id& QuotaId)
  VOK_SERVICE_DECLARE(ListQuotaWorkloads, const Id& QuotaId)
  VOK_SERVICE_DECLARE(ListQuotas)
  VOK_SERVICE_DECLARE(ListResourceGroups)
};

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
using NewClientResult = services::common::NewClientResult<Client>;
NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config);

}  // namespace vokstudio_20220112::client
