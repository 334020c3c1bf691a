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
  // nullptr = absent config. Runs the generic Init, the endpoint rule, the
  // table, CheckConfig and GetEndpoint, in that order.
  base::Error Init(const std::shared_ptr<morvane::models::Config>& config);

  base::Result<std::shared_ptr<CreateJobResponse>> CreateJob(const std::shared_ptr<CreateJobRequest>& request);
  base::Result<std::shared_ptr<CreateJobResponse>> CreateJobWithOptions(
      const std::shared_ptr<CreateJobRequest>& request, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<CreateJobResponse>* partial = nullptr);

  base::Result<std::shared_ptr<DeleteJobResponse>> DeleteJob(const Id& JobId);
  base::Result<std::shared_ptr<DeleteJobResponse>> DeleteJobWithOptions(
      const Id& JobId, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<DeleteJobResponse>* partial = nullptr);

  base::Result<std::shared_ptr<GetJobResponse>> GetJob(const Id& JobId, const std::shared_ptr<GetJobRequest>& request);
  base::Result<std::shared_ptr<GetJobResponse>> GetJobWithOptions(const Id& JobId,
                                                                  const std::shared_ptr<GetJobRequest>& request,
                                                                  const HeaderMap& headers, const Runtime& runtime,
                                                                  std::shared_ptr<GetJobResponse>* partial = nullptr);

  base::Result<std::shared_ptr<GetJobEventsResponse>> GetJobEvents(
      const Id& JobId, const std::shared_ptr<GetJobEventsRequest>& request);
  base::Result<std::shared_ptr<GetJobEventsResponse>> GetJobEventsWithOptions(
      const Id& JobId, const std::shared_ptr<GetJobEventsRequest>& request, const HeaderMap& headers,
      const Runtime& runtime, std::shared_ptr<GetJobEventsResponse>* partial = nullptr);

  base::Result<std::shared_ptr<GetPodEventsResponse>> GetPodEvents(
      const Id& JobId, const Id& PodId, const std::shared_ptr<GetPodEventsRequest>& request);
  base::Result<std::shared_ptr<GetPodEventsResponse>> GetPodEventsWithOptions(
      const Id& JobId, const Id& PodId, const std::shared_ptr<GetPodEventsRequest>& request,
      const HeaderMap& headers, const Runtime& runtime, std::shared_ptr<GetPodEventsResponse>* partial = nullptr);

  base::Result<std::shared_ptr<GetPodLogsResponse>> GetPodLogs(const Id& JobId, const Id& PodId,
                                                               const std::shared_ptr<GetPodLogsRequest>& request);
  base::Result<std::shared_ptr<GetPodLogsResponse>> GetPodLogsWithOptions(
      const Id& JobId, const Id& PodId, const std::shared_ptr<GetPodLogsRequest>& request,
      const HeaderMap& headers, const Runtime& runtime, std::shared_ptr<GetPodLogsResponse>* partial = nullptr);

  base::Result<std::shared_ptr<GetWebTerminalResponse>> GetWebTerminal(
      const Id& JobId, const Id& PodId, const std::shared_ptr<GetWebTerminalRequest>& request);
  base::Result<std::shared_ptr<GetWebTerminalResponse>> GetWebTerminalWithOptions(
      const Id& JobId, const Id& PodId, const std::shared_ptr<GetWebTerminalRequest>& request,
      const HeaderMap& headers, const Runtime& runtime, std::shared_ptr<GetWebTerminalResponse>* partial = nullptr);

  base::Result<std::shared_ptr<ListJobsResponse>> ListJobs(const std::shared_ptr<ListJobsRequest>& request);
  base::Result<std::shared_ptr<ListJobsResponse>> ListJobsWithOptions(
      const std::shared_ptr<ListJobsRequest>& request, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<ListJobsResponse>* partial = nullptr);

  base::Result<std::shared_ptr<StopJobResponse>> StopJob(const Id& JobId);
  base::Result<std::shared_ptr<StopJobResponse>> StopJobWithOptions(
      const Id& JobId, const HeaderMap& headers, const Runtime& runtime,
      std::shared_ptr<StopJobResponse>* partial = nullptr);
};

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
struct NewClientResult {
  std::shared_ptr<Client> client;
  base::Error error;
};
NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config);

}  // namespace vok_trn_20201203::client
