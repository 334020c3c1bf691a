#include "sdk/services/vok-nbk-20220101/client/client.h"

namespace vok_nbk_20220101::client {

namespace {

using services::common::none;

// The metrics path is the one with the singular "instance"; start and stop
// are PUTs; the sanity checks carry the check type in the path.
#define NBK_OPERATIONS(OP)                                                                                       \
  OP(CreateIdleInstanceCuller, "POST", "/api/v2/instances/{InstanceId}/idleinstanceculler", body,                \
     CreateIdleInstanceCullerRequest, none)                                                                      \
  OP(CreateInstance, "POST", "/api/v2/instances", body, CreateInstanceRequest, none)                             \
  OP(CreateSanityCheckTask, "POST", "/api/v2/sanitychecks/{CheckType}", body, CreateSanityCheckTaskRequest, none) \
  OP(DeleteInstance, "DELETE", "/api/v2/instances/{InstanceId}", none, none, none)                               \
  OP(GetInstance, "GET", "/api/v2/instances/{InstanceId}", query, GetInstanceRequest, none)                      \
  OP(GetInstanceEvents, "GET", "/api/v2/instances/{InstanceId}/events", query, GetInstanceEventsRequest, none)   \
  OP(GetMetrics, "GET", "/api/v2/instance/{InstanceId}/zqm/metrics", query, GetMetricsRequest, none)             \
  OP(GetSanityCheckTask, "GET", "/api/v2/sanitychecks/{CheckType}/{TaskId}", query, GetSanityCheckTaskRequest,   \
     none)                                                                                                       \
  OP(GetToken, "GET", "/api/v2/tokens", query, GetTokenRequest, none)                                            \
  OP(ListHvxSpecs, "GET", "/api/v2/hvxspecs", query, ListHvxSpecsRequest, none)                                  \
  OP(ListInstances, "GET", "/api/v2/instances", query, ListInstancesRequest, ListInstancesShrinkRequest)         \
  OP(StartInstance, "PUT", "/api/v2/instances/{InstanceId}/start", none, none, none)                             \
  OP(StopInstance, "PUT", "/api/v2/instances/{InstanceId}/stop", query, StopInstanceRequest, none)               \
  OP(UpdateInstance, "PUT", "/api/v2/instances/{InstanceId}", body, UpdateInstanceRequest, none)

NBK_OPERATIONS(VOK_SERVICE_OPERATION)

const HeaderMap kNoHeaders;
const std::shared_ptr<none> kNoRequest;

}  // namespace

base::Error Client::Init(const std::shared_ptr<morvane::models::Config>& config) {
  return InitService(config, kProductId, nullptr);
}

NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config) {
  NewClientResult out;
  out.client = std::make_shared<Client>();
  out.error = out.client->Init(config);
  return out;
}

// The plain forms send no headers and no runtime options, and give nothing
// but the error when the call fails.
#define NBK_PLAIN_(Name, ...)                                       \
  auto got = Name##WithOptions(__VA_ARGS__, kNoHeaders, Runtime{});  \
  if (!got.ok()) return got.error();                                 \
  return got;

// An operation with a request record and path ids, given as the path's
// placeholders are ordered.
#define NBK_DEFINE_OP_(Name, IDS, ...)                                                                       \
  base::Result<std::shared_ptr<Name##Response>> Client::Name(__VA_ARGS__,                                    \
                                                             const std::shared_ptr<Name##Request>& request) { \
    NBK_PLAIN_(Name, NBK_UNPAREN_ IDS, request)                                                              \
  }                                                                                                          \
  base::Result<std::shared_ptr<Name##Response>> Client::Name##WithOptions(                                   \
      __VA_ARGS__, const std::shared_ptr<Name##Request>& request, const HeaderMap& headers,                  \
      const Runtime& runtime, std::shared_ptr<Name##Response>* partial) {                                    \
    return Call<Name##Response>(k##Name, kVersion, {NBK_UNPAREN_ IDS}, request, headers, runtime, partial);  \
  }
#define NBK_UNPAREN_(...) __VA_ARGS__

NBK_DEFINE_OP_(CreateIdleInstanceCuller, (InstanceId), const Id& InstanceId)
NBK_DEFINE_OP_(CreateSanityCheckTask, (CheckType), const Id& CheckType)
NBK_DEFINE_OP_(GetInstance, (InstanceId), const Id& InstanceId)
NBK_DEFINE_OP_(GetInstanceEvents, (InstanceId), const Id& InstanceId)
NBK_DEFINE_OP_(GetMetrics, (InstanceId), const Id& InstanceId)
NBK_DEFINE_OP_(GetSanityCheckTask, (CheckType, TaskId), const Id& CheckType, const Id& TaskId)
NBK_DEFINE_OP_(StopInstance, (InstanceId), const Id& InstanceId)
NBK_DEFINE_OP_(UpdateInstance, (InstanceId), const Id& InstanceId)

base::Result<std::shared_ptr<CreateInstanceResponse>> Client::CreateInstance(
    const std::shared_ptr<CreateInstanceRequest>& request) {
  NBK_PLAIN_(CreateInstance, request)
}
base::Result<std::shared_ptr<CreateInstanceResponse>> Client::CreateInstanceWithOptions(
    const std::shared_ptr<CreateInstanceRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<CreateInstanceResponse>* partial) {
  return Call<CreateInstanceResponse>(kCreateInstance, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetTokenResponse>> Client::GetToken(const std::shared_ptr<GetTokenRequest>& request) {
  NBK_PLAIN_(GetToken, request)
}
base::Result<std::shared_ptr<GetTokenResponse>> Client::GetTokenWithOptions(
    const std::shared_ptr<GetTokenRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<GetTokenResponse>* partial) {
  return Call<GetTokenResponse>(kGetToken, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<ListHvxSpecsResponse>> Client::ListHvxSpecs(
    const std::shared_ptr<ListHvxSpecsRequest>& request) {
  NBK_PLAIN_(ListHvxSpecs, request)
}
base::Result<std::shared_ptr<ListHvxSpecsResponse>> Client::ListHvxSpecsWithOptions(
    const std::shared_ptr<ListHvxSpecsRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListHvxSpecsResponse>* partial) {
  return Call<ListHvxSpecsResponse>(kListHvxSpecs, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<ListInstancesResponse>> Client::ListInstances(
    const std::shared_ptr<ListInstancesRequest>& request) {
  NBK_PLAIN_(ListInstances, request)
}
base::Result<std::shared_ptr<ListInstancesResponse>> Client::ListInstancesWithOptions(
    const std::shared_ptr<ListInstancesRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListInstancesResponse>* partial) {
  return Call<ListInstancesResponse>(kListInstances, kVersion, {}, request, headers, runtime, partial);
}

// No request record: nothing but the path goes out.
base::Result<std::shared_ptr<DeleteInstanceResponse>> Client::DeleteInstance(const Id& InstanceId) {
  NBK_PLAIN_(DeleteInstance, InstanceId)
}
base::Result<std::shared_ptr<DeleteInstanceResponse>> Client::DeleteInstanceWithOptions(
    const Id& InstanceId, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<DeleteInstanceResponse>* partial) {
  return Call<DeleteInstanceResponse>(kDeleteInstance, kVersion, {InstanceId}, kNoRequest, headers, runtime, partial);
}

base::Result<std::shared_ptr<StartInstanceResponse>> Client::StartInstance(const Id& InstanceId) {
  NBK_PLAIN_(StartInstance, InstanceId)
}
base::Result<std::shared_ptr<StartInstanceResponse>> Client::StartInstanceWithOptions(
    const Id& InstanceId, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<StartInstanceResponse>* partial) {
  return Call<StartInstanceResponse>(kStartInstance, kVersion, {InstanceId}, kNoRequest, headers, runtime, partial);
}

}  // namespace vok_nbk_20220101::client
