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
// and each operation is one line over Call<Response>(kX, {ids...}, request, ...).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/base/error.h"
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
  const char* name;    // also the Action
  const char* method;
  const char* path;    // placeholders in braces, filled by the ids in order
  Sends sends;
  const record::Descriptor* request;  // nullptr: the operation takes none
  const record::Descriptor* shrink;   // nullptr: no shrink step
};

#define VOK_SERVICE_OPERATION(Name, Method, Path, SendsWhat, Request, Shrink)                     \
  inline constexpr ::services::common::Operation k##Name = {                                        \
      #Name, Method, Path, ::services::common::Sends::SendsWhat,                                    \
      ::services::common::DescriptorOf<Request>(), ::services::common::DescriptorOf<Shrink>()};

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

// A 64-bit value into a 32-bit field: modular, like a two's complement cast.
int32_t NarrowInt32(int64_t v);

// Validate derived from the descriptor: a record holding record or
// record-list fields checks each present nested record (list elements too)
// in field order and returns the first error; any other record runs the tag
// check. A response record is of the first kind: it checks its Body.
base::Error Validate(const void* rec, const record::Descriptor& d);
template <class T>
base::Error Validate(const std::shared_ptr<T>& rec) {
  return rec ? Validate(rec.get(), T::kDescriptor) : nullptr;
}
template <class T>
  requires requires { T::kDescriptor; }
base::Error Validate(const T& rec) {
  return Validate(&rec, T::kDescriptor);
}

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
  static base::Result<std::optional<std::string>> GetEndpoint(
      const std::optional<std::string>& product_id, const std::optional<std::string>& region_id,
      const std::optional<std::string>& endpoint_rule, const std::optional<std::string>& network,
      const std::optional<std::string>& suffix, const std::optional<TextMap>& endpoint_map,
      const std::optional<std::string>& endpoint) {
    return common::GetEndpoint(product_id, region_id, endpoint_rule, network, suffix, endpoint_map, endpoint);
  }

  // One call, type-erased. `request` may be nullptr (an empty record is sent
  // then); `response` is filled from the answer. `called` tells whether the
  // answer arrived: an error with called == false came before or from
  // CallApi, and the response is untouched.
  base::Error CallErased(const Operation& op, const char* version,
                         std::initializer_list<std::optional<std::string>> ids, const void* request,
                         const TextMap& headers, const morvane::client::CallOptions& runtime, void* response,
                         const record::Descriptor& response_d, bool* called);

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
    base::Error err = CallErased(op, version, ids, request.get(), headers, runtime, response.get(),
                                 Resp::kDescriptor, &called);
    if (err) {
      if (partial) *partial = called ? response : std::make_shared<Resp>();
      return err;
    }
    return response;
  }
};

}  // namespace services::common
