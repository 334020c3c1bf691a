// The notebook-instance service's typed client: fourteen operations over the
// generic API client.
//
// Answers travel as in the workspace client: every operation returns
//   base::Result<std::shared_ptr<XResponse>>
// holding the filled response, or the error unchanged (a service error keeps
// its code and status, a transport error stays one). The twins
// (XWithOptions) take an optional last argument `partial`: when the call
// fails, *partial receives a fresh empty response after a transport or
// service error, and the partly filled one when the answer could not be
// converted. On success *partial is left alone.
//
// DeleteInstance and StartInstance take no request record and send neither
// a query nor a body. CreateInstanceRawBody and UpdateInstanceRawBody send
// a JSON text as it is in place of the request record, and give the
// answer's body as a plain value. Ids are percent-encoded into their path segment; an
// absent or empty id leaves its segment empty, and refusing one is for the
// caller.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/models/models.h"
#include "sdk/services/common/service_client.h"
#include "sdk/services/vok-nbk-20220101/client/models.h"

namespace vok_nbk_20220101::client {

using HeaderMap = std::map<std::string, std::optional<std::string>>;
using Runtime = morvane::client::CallOptions;
using Id = std::optional<std::string>;

inline constexpr const char* kProductId = "vok-nbk";
inline constexpr const char* kVersion = "2022-01-01";

class Client : public services::common::ServiceClient {
 public:
  // The product code the configuration of its calls is made for.
  static constexpr const char* kProduct = kProductId;

  // nullptr = absent config. Runs the generic Init, the endpoint rule,
  // CheckConfig and GetEndpoint; there is no endpoint table, so without a
  // configured endpoint the host is derived from the product and region.
  base::Error Init(const std::shared_ptr<morvane::models::Config>& config);

  VOK_SERVICE_DECLARE(CreateIdleInstanceCuller, const Id& InstanceId)
  VOK_SERVICE_DECLARE(CreateInstance)
  VOK_SERVICE_DECLARE(CreateSanityCheckTask, const Id& CheckType)
  VOK_SERVICE_DECLARE(GetInstance, const Id& InstanceId)
  VOK_SERVICE_DECLARE(GetInstanceEvents, const Id& InstanceId)
  VOK_SERVICE_DECLARE(GetMetrics, const Id& InstanceId)
  VOK_SERVICE_DECLARE(GetSanityCheckTask, const Id& CheckType, const Id& TaskId)
  VOK_SERVICE_DECLARE(GetToken)
  VOK_SERVICE_DECLARE(ListHvxSpecs)
  VOK_SERVICE_DECLARE(ListInstances)
  VOK_SERVICE_DECLARE(StopInstance, const Id& InstanceId)
  VOK_SERVICE_DECLARE(UpdateInstance, const Id& InstanceId)

  VOK_SERVICE_DECLARE_BARE(DeleteInstance, const Id& InstanceId)
  VOK_SERVICE_DECLARE_BARE(StartInstance, const Id& InstanceId)

  // A create or an update with a whole body of the user's own.
  VOK_SERVICE_DECLARE_RAW_BODY(CreateInstance)
  VOK_SERVICE_DECLARE_RAW_BODY(UpdateInstance, const Id& InstanceId)
};

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
using NewClientResult = services::common::NewClientResult<Client>;
NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config);

}  // namespace vok_nbk_20220101::client
