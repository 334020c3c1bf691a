// The training-job service's typed client: nine operations over the generic
// API client.
//
// How answers travel, as in every service client here: each operation
// returns base::Result<std::shared_ptr<XResponse>>, the filled response or
// the error. The twins (XWithOptions) take the extra headers, the per-call
// runtime options and an optional `partial`: on a failed call *partial
// receives a fresh empty response, and after an answer that could not be
// converted the response filled as far as the conversion went. Errors come
// back as the runtime gave them: never retried, wrapped or classified here.
//
// Path ids are sent as given, percent-encoded; an absent or empty id leaves
// its segment empty. Nothing is checked before sending: the service decides.
//
// The records are declared in models.h; this header only names them, so
// that a caller that passes pointers around does not compile the tables.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/models/models.h"
#include "sdk/services/common/service_client.h"

namespace vok_trn_20201203::client {

struct CreateJobRequest;
struct CreateJobResponse;
struct DeleteJobResponse;
struct GetJobRequest;
struct GetJobResponse;
struct GetJobEventsRequest;
struct GetJobEventsResponse;
struct GetPodEventsRequest;
struct GetPodEventsResponse;
struct GetPodLogsRequest;
struct GetPodLogsResponse;
struct GetWebTerminalRequest;
struct GetWebTerminalResponse;
struct ListJobsRequest;
struct ListJobsResponse;
struct StopJobResponse;

using HeaderMap = std::map<std::string, std::optional<std::string>>;
using Runtime = morvane::client::CallOptions;
using Id = std::optional<std::string>;

inline constexpr const char* kProductId = "vok-trn";
inline constexpr const char* kVersion = "2020-12-03";

// The region -> host table used when a caller gives no endpoint.
const services::common::EndpointTable& EndpointTable();

class Client : public services::common::ServiceClient {
 public:
  // The product code the configuration of its calls is made for.
  static constexpr const char* kProduct = kProductId;

  // nullptr = absent config. Runs the generic Init, the endpoint rule, the
  // table, CheckConfig and GetEndpoint, in that order.
  base::Error Init(const std::shared_ptr<morvane::models::Config>& config);

  VOK_SERVICE_DECLARE(CreateJob)
  VOK_SERVICE_DECLARE_BARE(DeleteJob, const Id& JobId)
  VOK_SERVICE_DECLARE(GetJob, const Id& JobId)
  VOK_SERVICE_DECLARE(GetJobEvents, const Id& JobId)
  VOK_SERVICE_DECLARE(GetPodEvents, const Id& JobId, const Id& PodId)
  VOK_SERVICE_DECLARE(GetPodLogs, const Id& JobId, const Id& PodId)
  VOK_SERVICE_DECLARE(GetWebTerminal, const Id& JobId, const Id& PodId)
  VOK_SERVICE_DECLARE(ListJobs)
  VOK_SERVICE_DECLARE_BARE(StopJob, const Id& JobId)
};

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
using NewClientResult = services::common::NewClientResult<Client>;
NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config);

}  // namespace vok_trn_20201203::client
