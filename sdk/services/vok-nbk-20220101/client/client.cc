/*
 * Binds the operations of the notebook service to typed client methods. One table gives, for each
 * operation, the verb, the path template, whether the request record travels as query, as body or
 * not at all, that record's type, and a last column that only ListInstances fills. The table is
 * expanded inside the unnamed namespace, ahead of the method definitions further down, which use
 * the same operation names. A new operation therefore needs a row in the table, a definition line
 * below it and a matching declaration in the header.
 */
#include "sdk/services/vok-nbk-20220101/client/client.h"

namespace vok_nbk_20220101::client {

namespace {

using services::common::none;

// The metrics path is the one with the singular "instance"; start and stop
// are PUTs; the sanity checks carry the check type in the path.
// clang-format off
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
// clang-format on

NBK_OPERATIONS(VOK_SERVICE_OPERATION)

}  // namespace

// The null argument goes with the rule in the header that this service has no endpoint table. In
// the definitions that follow, the names in parentheses must match the placeholders of the
// operation's path: GetSanityCheckTask with CheckType "a" and TaskId "b" asks for
// /api/v2/sanitychecks/a/b. Both ids have the same type, so the compiler does not notice when a
// caller swaps them. The BARE form belongs to the rows whose last three columns are none, and the
// RAW_BODY form to two operations whose row says body.
VOK_SERVICE_DEFINE_INIT(nullptr)

VOK_SERVICE_DEFINE(CreateIdleInstanceCuller, (InstanceId), const Id& InstanceId)
VOK_SERVICE_DEFINE(CreateInstance, ())
VOK_SERVICE_DEFINE(CreateSanityCheckTask, (CheckType), const Id& CheckType)
VOK_SERVICE_DEFINE_BARE(DeleteInstance, (InstanceId), const Id& InstanceId)
VOK_SERVICE_DEFINE(GetInstance, (InstanceId), const Id& InstanceId)
VOK_SERVICE_DEFINE(GetInstanceEvents, (InstanceId), const Id& InstanceId)
VOK_SERVICE_DEFINE(GetMetrics, (InstanceId), const Id& InstanceId)
VOK_SERVICE_DEFINE(GetSanityCheckTask, (CheckType, TaskId), const Id& CheckType, const Id& TaskId)
VOK_SERVICE_DEFINE(GetToken, ())
VOK_SERVICE_DEFINE(ListHvxSpecs, ())
VOK_SERVICE_DEFINE(ListInstances, ())
VOK_SERVICE_DEFINE_BARE(StartInstance, (InstanceId), const Id& InstanceId)
VOK_SERVICE_DEFINE(StopInstance, (InstanceId), const Id& InstanceId)
VOK_SERVICE_DEFINE(UpdateInstance, (InstanceId), const Id& InstanceId)

VOK_SERVICE_DEFINE_RAW_BODY(CreateInstance, ())
VOK_SERVICE_DEFINE_RAW_BODY(UpdateInstance, (InstanceId), const Id& InstanceId)

}  // namespace vok_nbk_20220101::client
