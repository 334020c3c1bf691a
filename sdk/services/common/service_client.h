// The shape every service client shares: the generic API client plus the
// service's own switches, Init with the endpoint table, GetEndpoint, one
// generic operation call and the record Validate, so that a service package
// only gives its constants, its records and a compact operation table:
//
//   #define MY_OPERATIONS(OP)
//     OP(GetThing, "GET", "/api/v1/things/{ThingId}", query, GetThingRequest, none)
//     OP(ListThings, "POST", "/api/v1/things", body, ListThingsRequest, ListThingsShrinkRequest)
//   MY_OPERATIONS(VOK_SERVICE_OPERATION)   // constants kGetThing, kListThings
//
// and each operation is one line in the Client's declaration and one in its
// definitions, over Call<Response>(kX, {ids...}, request, ...):
//
//   VOK_SERVICE_DECLARE(GetThing, const Id& ThingId)          // in class Client
//   VOK_SERVICE_DEFINE(GetThing, (ThingId), const Id& ThingId)  // in the .cc
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/record/record.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/models/models.h"

namespace services::common {

using TextMap = std::map<std::string, std::optional<std::string>>;
// Region id -> host.
using EndpointTable = TextMap;

// What an operation sends besides its path ids.
enum class Sends : uint8_t { none, query, body };

// The marker for "no request record" / "no shrink record" in operation tables.
struct none {};

template <class T>
constexpr const record::Descriptor* DescriptorOf() {
  if constexpr (std::is_same_v<T, none>) {
    return nullptr;
  } else {
    return &T::kDescriptor;
  }
}

// One row of a service's operation table; constant data.
struct Operation {
  const char* name;  // also the Action
  const char* method;
  const char* path;  // placeholders in braces, filled by the ids in order
  Sends sends;
  const record::Descriptor* request;  // nullptr: the operation takes none
  const record::Descriptor* shrink;   // nullptr: no shrink step
};

// clang-format off
#define VOK_SERVICE_OPERATION(Name, Method, Path, SendsWhat, Request, Shrink)                     \
  inline constexpr ::services::common::Operation k##Name = {                                        \
      #Name, Method, Path, ::services::common::Sends::SendsWhat,                                    \
      ::services::common::DescriptorOf<Request>(), ::services::common::DescriptorOf<Shrink>()};
// clang-format on

// The endpoint: a present `endpoint` (even "") wins; else the table's present
// host for the region (an absent region looked up as ""); else the rules.
base::Result<std::optional<std::string>> GetEndpoint(const std::optional<std::string>& product_id,
                                                     const std::optional<std::string>& region_id,
                                                     const std::optional<std::string>& endpoint_rule,
                                                     const std::optional<std::string>& network,
                                                     const std::optional<std::string>& suffix,
                                                     const std::optional<TextMap>& endpoint_map,
                                                     const std::optional<std::string>& endpoint);

// One path segment from an id: percent-encoded, "" for an absent id.
std::string EncodePathId(const std::optional<std::string>& id);
// The path with each "{...}" replaced by the next id's segment.
std::string FillPath(const char* path, std::initializer_list<std::optional<std::string>> ids);

// Validate derived from the descriptor: a record holding record or
// record-list fields checks each present nested record (list elements too)
// in field order and returns the first error; any other record runs the tag
// check. A response record is of the first kind: it checks its Body.
base::Error Validate(const void* rec, const record::Descriptor& d);
template <class T>
base::Error Validate(const std::shared_ptr<T>& rec) {
  return rec ? Validate(rec.get(), T::kDescriptor) : nullptr;
}
// clang-format off
template <class T>
  requires requires { T::kDescriptor; }
base::Error Validate(const T& rec) {
  return Validate(&rec, T::kDescriptor);
}
// clang-format on

// Whether an answer's body holds nothing but the envelope every answer of
// these services carries (RequestId, Code, Message, Success,
// HttpStatusCode): no record was read back, though a real service's
// emptiest answer still names its request.
bool EnvelopeOnly(const void* body, const record::Descriptor& d);
template <class T>
bool EnvelopeOnly(const T& body) {
  return EnvelopeOnly(&body, T::kDescriptor);
}

// The error of an answer that arrived but whose body says the call failed
// ("Success": false): the service's error, as an error answer of the status
// the body reports would have given it. The response is filled all the
// same, for a caller that judges such a body by a rule of its own.
class ReportedFailure : public base::ErrorBase {
 public:
  explicit ReportedFailure(base::Error service_error) : service_error_(std::move(service_error)) {}
  std::string Message() const override { return service_error_->Message(); }
  std::vector<base::Error> Unwrap() const override { return {service_error_}; }

 private:
  base::Error service_error_;
};

// The service client's base. The two switches hide the generic client's:
// operations read these, and nothing sets them.
class ServiceClient : public morvane::client::Client {
 public:
  std::optional<bool> DisableSDKError;
  std::optional<bool> EnableValidate;

  // The generic Init, the "regional" rule, the table (nullptr: none),
  // CheckConfig, then Endpoint from GetEndpoint (absent on its error).
  base::Error InitService(const std::shared_ptr<morvane::models::Config>& config, const char* product_id,
                          const EndpointTable* table);

  // The free GetEndpoint, as the service clients offer it.
  static base::Result<std::optional<std::string>> GetEndpoint(const std::optional<std::string>& product_id,
                                                              const std::optional<std::string>& region_id,
                                                              const std::optional<std::string>& endpoint_rule,
                                                              const std::optional<std::string>& network,
                                                              const std::optional<std::string>& suffix,
                                                              const std::optional<TextMap>& endpoint_map,
                                                              const std::optional<std::string>& endpoint) {
    return common::GetEndpoint(product_id, region_id, endpoint_rule, network, suffix, endpoint_map, endpoint);
  }

  // One call, type-erased. `request` may be nullptr (an empty record is sent
  // then); `response` is filled from the answer. `called` tells whether the
  // answer arrived: an error with called == false came before or from
  // CallApi, and the response is untouched. An answer whose body reports
  // failure is a ReportedFailure, with the response filled.
  base::Error CallErased(const Operation& op, const char* version,
                         std::initializer_list<std::optional<std::string>> ids, const void* request,
                         const TextMap& headers, const morvane::client::CallOptions& runtime, void* response,
                         const record::Descriptor& response_d, bool* called);

  // One call of `op` with a body of the caller's own: `body_json`, JSON
  // text, goes out as it is in place of a request record, on the row's
  // method and path with the ids filled as CallErased fills them. The result
  // is the answer's body when that is an object, else the whole answer map.
  // A 2xx body that is no one JSON object is refused, and one that says the
  // call failed is a ReportedFailure, as for a typed call.
  base::Result<json::Value> CallRawBody(const Operation& op, const char* version,
                                        std::initializer_list<std::optional<std::string>> ids, std::string body_json);

  // The twin: a Result with the response, or the error; on an error
  // *partial (when given) receives a fresh empty response after a failed
  // call or validation, and the partly filled one after a conversion error.
  template <class Resp, class Req>
  base::Result<std::shared_ptr<Resp>> Call(const Operation& op, const char* version,
                                           std::initializer_list<std::optional<std::string>> ids,
                                           const std::shared_ptr<Req>& request, const TextMap& headers,
                                           const morvane::client::CallOptions& runtime,
                                           std::shared_ptr<Resp>* partial) {
    auto response = std::make_shared<Resp>();
    bool called = false;
    base::Error err =
        CallErased(op, version, ids, request.get(), headers, runtime, response.get(), Resp::kDescriptor, &called);
    if (err) {
      if (partial) *partial = called ? response : std::make_shared<Resp>();
      return err;
    }
    return response;
  }
};

// A client with every field absent on which Init(config) has run; the
// client comes back even when Init fails, together with that error.
template <class C>
struct NewClientResult {
  std::shared_ptr<C> client;
  base::Error error;
};
template <class C>
NewClientResult<C> NewClient(const std::shared_ptr<morvane::models::Config>& config) {
  NewClientResult<C> out;
  out.client = std::make_shared<C>();
  out.error = out.client->Init(config);
  return out;
}

// What the plain forms send besides the ids and the request.
inline const TextMap& NoHeaders() {
  static const TextMap none;
  return none;
}

}  // namespace services::common

// The operations of a service Client, by name. Name##Request and
// Name##Response are the service's records, k##Name its operation row and
// kVersion its version, all in the service's namespace. The parameters after
// the name are the path ids', in the order of the path's placeholders; the
// definitions also take those ids' names, in parentheses.
//
// The plain form (Name) sends no headers and default runtime options, and
// gives nothing but the error when the call fails; the twin
// (Name##WithOptions) is Call with an optional `partial`.
// clang-format off
#define VOK_SERVICE_DECLARE(Name, ...)                                                                       \
  base::Result<std::shared_ptr<Name##Response>> Name(__VA_ARGS__ __VA_OPT__(, )                              \
                                                     const std::shared_ptr<Name##Request>& request);         \
  base::Result<std::shared_ptr<Name##Response>> Name##WithOptions(                                           \
      __VA_ARGS__ __VA_OPT__(, ) const std::shared_ptr<Name##Request>& request,                              \
      const ::services::common::TextMap& headers, const ::morvane::client::CallOptions& runtime,             \
      std::shared_ptr<Name##Response>* partial = nullptr);

// An operation without a request record: only its path goes out.
#define VOK_SERVICE_DECLARE_BARE(Name, ...)                                                                  \
  base::Result<std::shared_ptr<Name##Response>> Name(__VA_ARGS__);                                           \
  base::Result<std::shared_ptr<Name##Response>> Name##WithOptions(                                           \
      __VA_ARGS__ __VA_OPT__(, ) const ::services::common::TextMap& headers,                                 \
      const ::morvane::client::CallOptions& runtime, std::shared_ptr<Name##Response>* partial = nullptr);

#define VOK_SERVICE_DEFINE(Name, IDS, ...)                                                                   \
  base::Result<std::shared_ptr<Name##Response>> Client::Name(__VA_ARGS__ __VA_OPT__(, )                      \
                                                             const std::shared_ptr<Name##Request>& request) { \
    VOK_SERVICE_PLAIN_(Name, VOK_SERVICE_LAST_(request, VOK_SERVICE_UNPAREN_ IDS))                           \
  }                                                                                                          \
  base::Result<std::shared_ptr<Name##Response>> Client::Name##WithOptions(                                   \
      __VA_ARGS__ __VA_OPT__(, ) const std::shared_ptr<Name##Request>& request,                              \
      const ::services::common::TextMap& headers, const ::morvane::client::CallOptions& runtime,             \
      std::shared_ptr<Name##Response>* partial) {                                                            \
    return Call<Name##Response>(k##Name, kVersion, {VOK_SERVICE_UNPAREN_ IDS}, request, headers, runtime,    \
                                partial);                                                                    \
  }

#define VOK_SERVICE_DEFINE_BARE(Name, IDS, ...)                                                              \
  base::Result<std::shared_ptr<Name##Response>> Client::Name(__VA_ARGS__) {                                  \
    VOK_SERVICE_PLAIN_(Name, VOK_SERVICE_UNPAREN_ IDS)                                                       \
  }                                                                                                          \
  base::Result<std::shared_ptr<Name##Response>> Client::Name##WithOptions(                                   \
      __VA_ARGS__ __VA_OPT__(, ) const ::services::common::TextMap& headers,                                 \
      const ::morvane::client::CallOptions& runtime, std::shared_ptr<Name##Response>* partial) {             \
    return Call<Name##Response>(k##Name, kVersion, {VOK_SERVICE_UNPAREN_ IDS},                               \
                                std::shared_ptr<::services::common::none>(), headers, runtime, partial);     \
  }

// An operation that also takes a body of the caller's own, as JSON text:
// Name##RawBody is CallRawBody on its row.
#define VOK_SERVICE_DECLARE_RAW_BODY(Name, ...)                                                              \
  base::Result<json::Value> Name##RawBody(__VA_ARGS__ __VA_OPT__(, ) std::string body_json);

#define VOK_SERVICE_DEFINE_RAW_BODY(Name, IDS, ...)                                                          \
  base::Result<json::Value> Client::Name##RawBody(__VA_ARGS__ __VA_OPT__(, ) std::string body_json) {        \
    return CallRawBody(k##Name, kVersion, {VOK_SERVICE_UNPAREN_ IDS}, std::move(body_json));                 \
  }

// Client::Init (InitService with the service's kProductId and `table`, an
// EndpointTable pointer or nullptr) and the free NewClient.
#define VOK_SERVICE_DEFINE_INIT(table)                                                                       \
  base::Error Client::Init(const std::shared_ptr<morvane::models::Config>& config) {                        \
    return InitService(config, kProductId, table);                                                           \
  }                                                                                                          \
  NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config) {                        \
    return ::services::common::NewClient<Client>(config);                                                    \
  }

#define VOK_SERVICE_UNPAREN_(...) __VA_ARGS__
// The ids (expanded first, so that none leave no comma) followed by `last`.
#define VOK_SERVICE_LAST_(last, ...) VOK_SERVICE_LAST2_(last, __VA_ARGS__)
#define VOK_SERVICE_LAST2_(last, ...) __VA_ARGS__ __VA_OPT__(, ) last
#define VOK_SERVICE_PLAIN_(Name, ...)                                                                        \
  auto got = Name##WithOptions(__VA_ARGS__ __VA_OPT__(, )::services::common::NoHeaders(),                    \
                               ::morvane::client::CallOptions{});                                            \
  if (!got.ok()) return got.error();                                                                         \
  return got;
// clang-format on
