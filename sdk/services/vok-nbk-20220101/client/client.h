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
// a query nor a body. Ids are percent-encoded into their path segment; an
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

// One operation with a request record: the plain form and its twin.
#define NBK_CLIENT_OP_(Name, ...)                                                                        \
  base::Result<std::shared_ptr<Name##Response>> Name(__VA_ARGS__ __VA_OPT__(, )                          \
                                                     const std::shared_ptr<Name##Request>& request);     \
  base::Result<std::shared_ptr<Name##Response>> Name##WithOptions(                                       \
      __VA_ARGS__ __VA_OPT__(, ) const std::shared_ptr<Name##Request>& request, const HeaderMap& headers, \
      const Runtime& runtime, std::shared_ptr<Name##Response>* partial = nullptr);

class Client : public services::common::ServiceClient {
 public:
  // nullptr = absent config. Runs the generic Init, the endpoint rule,
  // CheckConfig and GetEndpoint; there is no endpoint table, so without a
  // configured endpoint the host is derived from the product and region.
  base::Error Init(const std::shared_ptr<morvane::models::Config>& config);

  NBK_CLIENT_OP_(CreateIdleInstanceCuller, const Id& InstanceId)
  NBK_CLIENT_OP_(CreateInstance)
  NBK_CLIENT_OP_(CreateSanityCheckTask, const Id& CheckType)
  NBK_CLIENT_OP_(GetInstance, const Id& InstanceId)
  NBK_CLIENT_OP_(GetInstanceEvents, const Id& InstanceId)
  NBK_CLIENT_OP_(GetMetrics, const Id& InstanceId)
  NBK_CLIENT_OP_(GetSanityCheckTask, const Id& CheckType, const Id& TaskId)
  NBK_CLIENT_OP_(GetToken)
  NBK_CLIENT_OP_(ListHvxSpecs)
  NBK_CLIENT_OP_(ListInstances)
  NBK_CLIENT_OP_(StopInstance, const Id& InstanceId)
  NBK_CLIENT_OP_(UpdateInstance, const Id& InstanceId)

  base::Result<std::shared_ptr<DeleteInstanceResponse>> DeleteInstance(const Id& InstanceId);
  base::Result<std::shared_ptr<DeleteInstanceResponse>> DeleteInstanceWithOptions(
      const Id& InstanceId, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<DeleteInstanceResponse>* partial = nullptr);

  base::Result<std::shared_ptr<StartInstanceResponse>> StartInstance(const Id& InstanceId);
  base::Result<std::shared_ptr<StartInstanceResponse>> StartInstanceWithOptions(
      const Id& InstanceId, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<StartInstanceResponse>* partial = nullptr);
};

#undef NBK_CLIENT_OP_

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
struct NewClientResult {
  std::shared_ptr<Client> client;
  base::Error error;
};
NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config);

}  // namespace vok_nbk_20220101::client
