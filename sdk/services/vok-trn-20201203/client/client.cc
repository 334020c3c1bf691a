#include "sdk/services/vok-trn-20201203/client/client.h"

#include <iterator>

#include "sdk/kiln/service/service.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok_trn_20201203::client {

namespace {

using services::common::none;

// Only the list names a shrink: its Tags map travels as one JSON text.
#define TRN_OPERATIONS(OP)                                                                                    \
  OP(CreateJob, "POST", "/api/v1/jobs", body, CreateJobRequest, none)                                         \
  OP(DeleteJob, "DELETE", "/api/v1/jobs/{JobId}", none, none, none)                                           \
  OP(GetJob, "GET", "/api/v1/jobs/{JobId}", query, GetJobRequest, none)                                       \
  OP(GetJobEvents, "GET", "/api/v1/jobs/{JobId}/events", query, GetJobEventsRequest, none)                    \
  OP(GetPodEvents, "GET", "/api/v1/jobs/{JobId}/pods/{PodId}/events", query, GetPodEventsRequest, none)       \
  OP(GetPodLogs, "GET", "/api/v1/jobs/{JobId}/pods/{PodId}/logs", query, GetPodLogsRequest, none)             \
  OP(GetWebTerminal, "GET", "/api/v1/jobs/{JobId}/pods/{PodId}/webterminal", query, GetWebTerminalRequest,    \
     none)                                                                                                    \
  OP(ListJobs, "GET", "/api/v1/jobs", query, ListJobsRequest, ListJobsShrinkRequest)                          \
  OP(StopJob, "POST", "/api/v1/jobs/{JobId}/stop", none, none, none)

TRN_OPERATIONS(VOK_SERVICE_OPERATION)

// Regions served by the central host, and regions with a host of their own.
constexpr const char* kCentralRegions[] = {
    "ap-northeast-2-pop", "ap-southeast-2",      "ap-southeast-6",        "zn-north-2-finance-1",
    "zn-north-2-finance-pop", "zn-north-2-gov-1", "zn-north-2-nebula-1",  "zn-edge-1",
    "zn-southeast-1",     "zn-east-1-finance",   "zn-harbour-finance-pop", "zn-north-5",
    "zn-north-1",         "zn-south-1-finance-1", "zn-central-1",         "zn-north-3",
    "zn-north-4",         "zn-east-3",           "zn-east-4",             "zn-south-4",
    "zn-west-1",          "zn-west-2",           "zn-east-1-edu",         "zn-north-2-edu",
    "zn-east-2-finance",  "zn-south-1-finance",  "zn-north-2-pop",        "zn-east-1-pop",
    "zn-harbour-pop",     "eu-west-1",           "eu-west-1-oxs",         "eu-north-1",
    "me-east-1",          "me-central-1",        "rus-west-1-pop",        "us-east-2",
    "us-west-2",          "sa-east-1",           "af-south-1",            "ap-south-2",
    "ap-east-1",          "ap-northeast-3",      "na-east-1",
};
constexpr const char* kRegionalRegions[] = {
    "ap-northeast-1", "ap-south-1",  "ap-southeast-1", "ap-southeast-3", "ap-southeast-5", "zn-north-2",
    "zn-south-3",     "zn-east-1",   "zn-south-2",     "zn-harbour",     "zn-east-2",      "zn-south-1",
    "zn-north-6",     "eu-central-1", "us-east-1",     "us-west-1",      "ap-southeast-7", "zn-east-2-finance-1",
};
static_assert(std::size(kCentralRegions) == 43 && std::size(kRegionalRegions) == 18);

const HeaderMap kNoHeaders;
const std::shared_ptr<none> kNoRequest;

}  // namespace

const services::common::EndpointTable& EndpointTable() {
  static const services::common::EndpointTable table = [] {
    const std::string domain = kiln::service::kApiDomain;
    services::common::EndpointTable t;
    for (const char* r : kCentralRegions) t.emplace(r, "trn." + domain);
    for (const char* r : kRegionalRegions) t.emplace(r, std::string("trn.") + r + "." + domain);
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
#define TRN_PLAIN_(Name, ...)                                        \
  auto got = Name##WithOptions(__VA_ARGS__, kNoHeaders, Runtime{});  \
  if (!got.ok()) return got.error();                                 \
  return got;

base::Result<std::shared_ptr<CreateJobResponse>> Client::CreateJob(const std::shared_ptr<CreateJobRequest>& request) {
  TRN_PLAIN_(CreateJob, request)
}
base::Result<std::shared_ptr<CreateJobResponse>> Client::CreateJobWithOptions(
    const std::shared_ptr<CreateJobRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<CreateJobResponse>* partial) {
  return Call<CreateJobResponse>(kCreateJob, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<DeleteJobResponse>> Client::DeleteJob(const Id& JobId) { TRN_PLAIN_(DeleteJob, JobId) }
base::Result<std::shared_ptr<DeleteJobResponse>> Client::DeleteJobWithOptions(
    const Id& JobId, const HeaderMap& headers, const Runtime& runtime, std::shared_ptr<DeleteJobResponse>* partial) {
  return Call<DeleteJobResponse>(kDeleteJob, kVersion, {JobId}, kNoRequest, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetJobResponse>> Client::GetJob(const Id& JobId,
                                                             const std::shared_ptr<GetJobRequest>& request) {
  TRN_PLAIN_(GetJob, JobId, request)
}
base::Result<std::shared_ptr<GetJobResponse>> Client::GetJobWithOptions(const Id& JobId,
                                                                        const std::shared_ptr<GetJobRequest>& request,
                                                                        const HeaderMap& headers,
                                                                        const Runtime& runtime,
                                                                        std::shared_ptr<GetJobResponse>* partial) {
  return Call<GetJobResponse>(kGetJob, kVersion, {JobId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetJobEventsResponse>> Client::GetJobEvents(
    const Id& JobId, const std::shared_ptr<GetJobEventsRequest>& request) {
  TRN_PLAIN_(GetJobEvents, JobId, request)
}
base::Result<std::shared_ptr<GetJobEventsResponse>> Client::GetJobEventsWithOptions(
    const Id& JobId, const std::shared_ptr<GetJobEventsRequest>& request, const HeaderMap& headers,
    const Runtime& runtime, std::shared_ptr<GetJobEventsResponse>* partial) {
  return Call<GetJobEventsResponse>(kGetJobEvents, kVersion, {JobId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetPodEventsResponse>> Client::GetPodEvents(
    const Id& JobId, const Id& PodId, const std::shared_ptr<GetPodEventsRequest>& request) {
  TRN_PLAIN_(GetPodEvents, JobId, PodId, request)
}
base::Result<std::shared_ptr<GetPodEventsResponse>> Client::GetPodEventsWithOptions(
    const Id& JobId, const Id& PodId, const std::shared_ptr<GetPodEventsRequest>& request, const HeaderMap& headers,
    const Runtime& runtime, std::shared_ptr<GetPodEventsResponse>* partial) {
  return Call<GetPodEventsResponse>(kGetPodEvents, kVersion, {JobId, PodId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetPodLogsResponse>> Client::GetPodLogs(
    const Id& JobId, const Id& PodId, const std::shared_ptr<GetPodLogsRequest>& request) {
  TRN_PLAIN_(GetPodLogs, JobId, PodId, request)
}
base::Result<std::shared_ptr<GetPodLogsResponse>> Client::GetPodLogsWithOptions(
    const Id& JobId, const Id& PodId, const std::shared_ptr<GetPodLogsRequest>& request, const HeaderMap& headers,
    const Runtime& runtime, std::shared_ptr<GetPodLogsResponse>* partial) {
  return Call<GetPodLogsResponse>(kGetPodLogs, kVersion, {JobId, PodId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetWebTerminalResponse>> Client::GetWebTerminal(
    const Id& JobId, const Id& PodId, const std::shared_ptr<GetWebTerminalRequest>& request) {
  TRN_PLAIN_(GetWebTerminal, JobId, PodId, request)
}
base::Result<std::shared_ptr<GetWebTerminalResponse>> Client::GetWebTerminalWithOptions(
    const Id& JobId, const Id& PodId, const std::shared_ptr<GetWebTerminalRequest>& request,
    const HeaderMap& headers, const Runtime& runtime, std::shared_ptr<GetWebTerminalResponse>* partial) {
  return Call<GetWebTerminalResponse>(kGetWebTerminal, kVersion, {JobId, PodId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<ListJobsResponse>> Client::ListJobs(const std::shared_ptr<ListJobsRequest>& request) {
  TRN_PLAIN_(ListJobs, request)
}
base::Result<std::shared_ptr<ListJobsResponse>> Client::ListJobsWithOptions(
    const std::shared_ptr<ListJobsRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListJobsResponse>* partial) {
  return Call<ListJobsResponse>(kListJobs, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<StopJobResponse>> Client::StopJob(const Id& JobId) { TRN_PLAIN_(StopJob, JobId) }
base::Result<std::shared_ptr<StopJobResponse>> Client::StopJobWithOptions(const Id& JobId, const HeaderMap& headers,
                                                                          const Runtime& runtime,
                                                                          std::shared_ptr<StopJobResponse>* partial) {
  return Call<StopJobResponse>(kStopJob, kVersion, {JobId}, kNoRequest, headers, runtime, partial);
}

}  // namespace vok_trn_20201203::client
