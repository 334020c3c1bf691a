/*
 * Defines the client calls of the training-job service and the table of hosts they can be sent to.
 * One operation table gives each call its method, path, request placement and request types, and
 * is expanded into the constants that the function definitions further down rely on. Path
 * arguments are listed in the order of the placeholders, JobId before PodId, and must stay so.
 * DeleteJob and StopJob take no request. Pod logs can be had as a parsed answer or, through
 * CallForText with the same operation constant, as text.
 */
#include "sdk/services/vok-trn-20201203/client/client.h"

#include <iterator>

#include "sdk/kiln/service/service.h"
#include "sdk/services/common/answer_text.h"
#include "sdk/services/vok-trn-20201203/client/logs_text.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok_trn_20201203::client {

namespace {

using services::common::none;

// Only the list names a shrink: its Tags map travels as one JSON text.
// clang-format off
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
// clang-format on

TRN_OPERATIONS(VOK_SERVICE_OPERATION)

// Regions served by the central host, and regions with a host of their own.
constexpr const char* kCentralRegions[] = {
    "ap-northeast-2-pop",
    "ap-southeast-2",
    "ap-southeast-6",
    "zn-north-2-finance-1",
    "zn-north-2-finance-pop",
    "zn-north-2-gov-1",
    "zn-north-2-nebula-1",
    "zn-edge-1",
    "zn-southeast-1",
    "zn-east-1-finance",
    "zn-harbour-finance-pop",
    "zn-north-5",
    "zn-north-1",
    "zn-south-1-finance-1",
    "zn-central-1",
    "zn-north-3",
    "zn-north-4",
    "zn-east-3",
    "zn-east-4",
    "zn-south-4",
    "zn-west-1",
    "zn-west-2",
    "zn-east-1-edu",
    "zn-north-2-edu",
    "zn-east-2-finance",
    "zn-south-1-finance",
    "zn-north-2-pop",
    "zn-east-1-pop",
    "zn-harbour-pop",
    "eu-west-1",
    "eu-west-1-oxs",
    "eu-north-1",
    "me-east-1",
    "me-central-1",
    "rus-west-1-pop",
    "us-east-2",
    "us-west-2",
    "sa-east-1",
    "af-south-1",
    "ap-south-2",
    "ap-east-1",
    "ap-northeast-3",
    "na-east-1",
};
// Each region here gets a host containing its own name. A region belongs in just one of the two
// arrays, since both feed the same table.
constexpr const char* kRegionalRegions[] = {
    "ap-northeast-1", "ap-south-1",   "ap-southeast-1", "ap-southeast-3", "ap-southeast-5", "zn-north-2",
    "zn-south-3",     "zn-east-1",    "zn-south-2",     "zn-harbour",     "zn-east-2",      "zn-south-1",
    "zn-north-6",     "eu-central-1", "us-east-1",      "us-west-1",      "ap-southeast-7", "zn-east-2-finance-1",
};
// Stops the build when an entry is added or lost without the counts being updated; together the
// arrays give 61 regions. It checks sizes only, not spelling or duplicates.
static_assert(std::size(kCentralRegions) == 43 && std::size(kRegionalRegions) == 18);

}  // namespace

// Returns a reference to one table shared by all callers, so its address stays valid for the
// initialiser below.
const services::common::EndpointTable& EndpointTable() {
  // A function-local static is built on the first call, and since C++11 that is done once even
  // when several threads arrive together. The lambda lets the table be filled in loops and still
  // be const.
  static const services::common::EndpointTable table = [] {
    const std::string domain = kiln::service::kApiDomain;
    services::common::EndpointTable t;
    // All 43 central regions map to the same host, trn. followed by the domain.
    for (const char* r : kCentralRegions) t.emplace(r, "trn." + domain);
    // us-east-1 gives trn.us-east-1. followed by the domain. The explicit std::string is needed
    // because a literal and a const char* cannot be added.
    for (const char* r : kRegionalRegions) t.emplace(r, std::string("trn.") + r + "." + domain);
    return t;
  }();
  return table;
}

// Passes the table by pointer, which relies on the static above outliving its users.
VOK_SERVICE_DEFINE_INIT(&EndpointTable())

VOK_SERVICE_DEFINE(CreateJob, ())
VOK_SERVICE_DEFINE_BARE(DeleteJob, (JobId), const Id& JobId)
VOK_SERVICE_DEFINE(GetJob, (JobId), const Id& JobId)
VOK_SERVICE_DEFINE(GetJobEvents, (JobId), const Id& JobId)
VOK_SERVICE_DEFINE(GetPodEvents, (JobId, PodId), const Id& JobId, const Id& PodId)
VOK_SERVICE_DEFINE(GetPodLogs, (JobId, PodId), const Id& JobId, const Id& PodId)
VOK_SERVICE_DEFINE(GetWebTerminal, (JobId, PodId), const Id& JobId, const Id& PodId)
VOK_SERVICE_DEFINE(ListJobs, ())
VOK_SERVICE_DEFINE_BARE(StopJob, (JobId), const Id& JobId)

base::Result<morvane::client::CallResult> GetPodLogsText(Client& client, const Id& JobId, const Id& PodId,
                                                         const std::shared_ptr<GetPodLogsRequest>& request) {
  return services::common::CallForText(client, kGetPodLogs, kVersion, {JobId, PodId}, request.get());
}

}  // namespace vok_trn_20201203::client
