// The workspace service's typed client: five read-only operations over the
// generic API client.
//
// How answers travel. Every operation returns
//   base::Result<std::shared_ptr<XResponse>>
// holding the filled response, or the error. The plain operations (X) give
// only that: on any error there is nothing worth reading. The twins
// (XWithOptions) take an optional last argument `partial`: when the call
// fails, *partial receives the response as it stands, i.e. a fresh empty one
// after a transport or service error, and the partly filled one when the
// answer could not be converted (the error is the conversion error). On
// success *partial is left alone.
//
// HeaderMap is the extra request headers of a twin, Runtime the per-call
// options of the generic client (both may be given empty). Validation of
// requests runs only when the client's own EnableValidate is set, which
// nothing does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/models/models.h"
#include "sdk/services/common/service_client.h"
#include "sdk/services/zorvel-20210204/client/models.h"

namespace zorvel_20210204::client {

using HeaderMap = std::map<std::string, std::optional<std::string>>;
using Runtime = morvane::client::CallOptions;

inline constexpr const char* kProductId = "zorvel";
inline constexpr const char* kVersion = "2021-02-04";

// The region -> host table used when a caller gives no endpoint.
const services::common::EndpointTable& EndpointTable();

class Client : public services::common::ServiceClient {
 public:
  // The product code the configuration of its calls is made for.
  static constexpr const char* kProduct = kProductId;

  // nullptr = absent config. Runs the generic Init, the endpoint rule, the
  // table, CheckConfig and GetEndpoint, in that order.
  base::Error Init(const std::shared_ptr<morvane::models::Config>& config);

  VOK_SERVICE_DECLARE(GetDataset, const std::optional<std::string>& DatasetId)
  VOK_SERVICE_DECLARE(GetWorkspace, const std::optional<std::string>& WorkspaceId)
  VOK_SERVICE_DECLARE(ListDatasets)
  VOK_SERVICE_DECLARE(ListImages)
  VOK_SERVICE_DECLARE(ListWorkspaces)
};

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
using NewClientResult = services::common::NewClientResult<Client>;
NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config);

}  // namespace zorvel_20210204::client
