/*
 * Turns a row of a service's operation table into one call on the generic client and reads the
 * answer back into a record through its descriptor. For a typed call, requestOf builds the query
 * or body, paramsOf gives the action, method and filled path, CallApi sends them, and takeAnswer
 * checks the result and fills the response. CallForText shares the first half but stops with the
 * body still as text, and TakeAnswerText later takes that text through the second half.
 * CallRawBody swaps the request record for the caller's JSON and gives back a JSON value.
 * InitService settles the client's Endpoint beforehand.
 */
#include "sdk/services/common/service_client.h"

#include "sdk/services/common/answer_text.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/io/io.h"
#include "sdk/kiln/morv/encode.h"
#include "sdk/kiln/morv/error.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/validate.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace services::common {

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty one matches at every position and the loop
// would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A single nested record does not count, so shrinkRequest leaves it as CopyByKey carried it over.
bool isListOrMap(record::Kind k) {
  return k == record::Kind::kList || k == record::Kind::kRecordList || k == record::Kind::kTextMap ||
         k == record::Kind::kAnyMap || k == record::Kind::kAnyMapMap;
}

// The shrink step: the request copied by wire key, then each present list or
// map of the request as one JSON text in the shrink field keyed like it.
std::shared_ptr<void> shrinkRequest(const void* request, const record::Descriptor& request_d,
                                    const record::Descriptor& shrink_d) {
  // The copy by key comes first because the loop then overwrites the list and map fields with
  // their text; in the other order the copy could undo it. A list field holding "a" and "b" ends
  // up as the one text ["a","b"].
  std::shared_ptr<void> shrink = shrink_d.ops->make_shared();
  record::CopyByKey(request, request_d, shrink.get(), shrink_d);
  for (const record::Field& f : request_d) {
    if (!isListOrMap(f.kind) || !record::IsSet(request, f)) continue;
    const record::Field* target = record::FindField(shrink_d, f.key);
    // Just a text field can hold the JSON, so a key the shrink record lacks, or declares with
    // another kind, stays as the copy left it.
    if (!target || target->kind != record::Kind::kScalar || target->scalar != record::Scalar::kText) continue;
    record::Member<record::Text>(shrink.get(), *target) =
        morvane::utils::ArrayToStringWithSpecifiedStyle(record::FieldJson(request, f), f.name, "json");
  }
  return shrink;
}

// How every operation of these services is described to the generic client.
std::shared_ptr<morvane::models::Params> paramsOf(const Operation& op, const char* version,
                                                  std::initializer_list<std::optional<std::string>> ids) {
  // Each call gets an object of its own, which is why CallForText may change the body type
  // afterwards without touching other calls.
  auto params = std::make_shared<morvane::models::Params>();
  params->SetAction(op.name)
      .SetVersion(version)
      .SetProtocol("HTTPS")
      .SetPathname(FillPath(op.path, ids))
      .SetMethod(op.method)
      .SetAuthType("AK")
      .SetStyle("ROA")
      .SetReqBodyType("json")
      .SetBodyType("json");
  return params;
}

}  // namespace

base::Result<std::optional<std::string>> GetEndpoint(const std::optional<std::string>& product_id,
                                                     const std::optional<std::string>& region_id,
                                                     const std::optional<std::string>& endpoint_rule,
                                                     const std::optional<std::string>& network,
                                                     const std::optional<std::string>& suffix,
                                                     const std::optional<TextMap>& endpoint_map,
                                                     const std::optional<std::string>& endpoint) {
  if (endpoint) return std::optional<std::string>(*endpoint);
  if (endpoint_map) {
    auto it = endpoint_map->find(region_id.value_or(""));
    // A region listed without a host falls through to the rules, just like a region that is not
    // listed.
    if (it != endpoint_map->end() && it->second) return std::optional<std::string>(*it->second);
  }
  // The one step that can fail; a given endpoint or a table hit returns before the rules see the
  // product or region.
  auto host = morvane::utils::GetEndpointRules(product_id, region_id, endpoint_rule, network, suffix);
  if (!host.ok()) return host.error();
  return std::optional<std::string>(std::move(host).value());
}

std::string EncodePathId(const std::optional<std::string>& id) {
  if (!id) return "";
  std::string s = morv::PercentEncode(*id);
  // In a URL path "+" is a literal plus and not a space, so a space the encoder wrote as "+" has
  // to become "%20". The replacements work on encoded text, so they must follow PercentEncode.
  replaceAll(s, "+", "%20");
  replaceAll(s, "*", "%2A");
  // "~" is an unreserved character in URLs, so its escape is turned back into the plain character.
  replaceAll(s, "%7E", "~");
  return s;
}

// Ids are matched by position and the name inside the braces is not looked at.
// "/api/v1/things/{ThingId}" with the id "a b" gives "/api/v1/things/a%20b". An absent id still
// uses up its placeholder and leaves an empty segment; ids beyond the last placeholder are
// ignored.
std::string FillPath(const char* path, std::initializer_list<std::optional<std::string>> ids) {
  std::string out;
  auto next = ids.begin();
  for (const char* p = path; *p; ++p) {
    if (*p != '{') {
      out += *p;
      continue;
    }
    while (*p && *p != '}') ++p;
    // With the ids used up, a further placeholder is replaced by nothing.
    if (next != ids.end()) out += EncodePathId(*next++);
    // A brace that is not closed leaves p on the terminator, and the loop's ++p would step past
    // the end of the string.
    if (!*p) break;
  }
  return out;
}

// Fields are compared by wire key, and one set field outside the list settles the answer. A record
// with nothing set counts as envelope only.
bool EnvelopeOnly(const void* body, const record::Descriptor& d) {
  static constexpr std::string_view kEnvelope[] = {"RequestId", "Code", "Message", "Success", "HttpStatusCode"};
  for (const record::Field& f : d) {
    if (!record::IsSet(body, f)) continue;
    if (std::find(std::begin(kEnvelope), std::end(kEnvelope), std::string_view(f.key)) == std::end(kEnvelope)) {
      return false;
    }
  }
  return true;
}

base::Error Validate(const void* rec, const record::Descriptor& d) {
  // The whole descriptor is scanned before a branch is chosen, since a nested field may come last.
  // The composite branch recurses until it reaches records without nested fields, and those are
  // the ones handed to morv::Validate.
  bool composite = false;
  for (const record::Field& f : d) {
    composite = composite || f.kind == record::Kind::kRecord || f.kind == record::Kind::kRecordList;
  }
  if (!composite) return morv::Validate(rec, d);
  for (const record::Field& f : d) {
    if (f.kind == record::Kind::kRecord) {
      if (const void* nested = record::NestedRecord(rec, f)) RETURN_IF_ERROR(Validate(nested, *f.record));
    } else if (f.kind == record::Kind::kRecordList) {
      for (size_t i = 0, n = record::ListSize(rec, f); i < n; ++i) {
        if (const void* item = record::RecordListAt(rec, f, i)) RETURN_IF_ERROR(Validate(item, *f.record));
      }
    }
  }
  return nullptr;
}

base::Error ServiceClient::InitService(const std::shared_ptr<morvane::models::Config>& config, const char* product_id,
                                       const EndpointTable* table) {
  RETURN_IF_ERROR(Init(config));
  // Assigned after Init, so the rule and a given table replace whatever Init left in those fields.
  // Without a table, EndpointMap stays as Init left it.
  EndpointRule = "regional";
  if (table) EndpointMap = *table;
  RETURN_IF_ERROR(CheckConfig(config));
  // An Endpoint already present here comes back unchanged, ahead of the table and the rules.
  auto endpoint = GetEndpoint(std::string(product_id), RegionId, EndpointRule, Network, Suffix, EndpointMap, Endpoint);
  if (!endpoint.ok()) {
    Endpoint.reset();
    return endpoint.error();
  }
  Endpoint = std::move(endpoint).value();
  return nullptr;
}

namespace {

// The request of a call: the record in the query or the body.
base::Result<morvane::client::ApiRequest> requestOf(const ServiceClient& client, const Operation& op,
                                                    const void* request, const TextMap& headers) {
  // A missing request record is sent as an empty one.
  std::shared_ptr<void> empty;
  if (op.request && !request) {
    empty = op.request->ops->make_shared();
    request = empty.get();
  }
  // An absent switch means no validation. The check runs on the original record, before shrinking
  // turns its lists and maps into text, and an error here means nothing is sent.
  if (op.request && client.EnableValidate.value_or(false)) RETURN_IF_ERROR(Validate(request, *op.request));

  morvane::client::ApiRequest api;
  api.Headers = headers;
  if (op.request && op.sends != Sends::none) {
    // Declared outside the shrink branch because `source` points into it until ToJson has run.
    std::shared_ptr<void> shrunk;
    const void* source = request;
    const record::Descriptor* source_d = op.request;
    if (op.shrink) {
      shrunk = shrinkRequest(request, *op.request, *op.shrink);
      source = shrunk.get();
      source_d = op.shrink;
    }
    record::WriteOptions wire;
    wire.keep_empty_top = true;
    const json::Value map = record::ToJson(source, *source_d, wire);
    // Query entries are added one by one to api.Query, while a body is set as one value.
    if (op.sends == Sends::query) {
      for (auto& [k, v] : morvane::utils::Query(map)) api.Query[k] = v;
    } else {
      api.Body = morvane::utils::ParseToMap(map);
    }
  }
  return api;
}

// The response record of an answer, with the checks every typed call makes.
base::Error takeAnswer(const ServiceClient& client, morvane::client::CallResult&& answer, void* response,
                       const record::Descriptor& response_d) {
  // An answer is one record: any other JSON, or an object with more after
  // it, would read as a record with nothing set and pass for a success.
  if (!answer.not_one_object.empty()) {
    // The error names the record the body should have filled, or the response record itself when
    // it has no record field keyed "body".
    const record::Field* body = record::FindField(response_d, "body");
    return base::Errorf("cannot read {} into record {} (at $.body)", answer.not_one_object,
                        body && body->record ? body->record->name : response_d.name);
  }
  // A 2xx answer that says it failed must not pass for success: the
  // commands would report a change that never happened. It is judged first,
  // since reading the records takes the answer apart; an answer the records
  // cannot read still fails as that.
  base::Error failed = client.FailureInBody(answer.map);
  RETURN_IF_ERROR(record::TakeAnswer(std::move(answer.map), response, response_d));
  // The response is already filled at this point, and the distinct error type lets a caller tell a
  // reported failure from a conversion error.
  if (failed) return std::make_shared<ReportedFailure>(morv::KilnSDKError(failed));
  return nullptr;
}

}  // namespace

base::Error ServiceClient::CallErased(const Operation& op, const char* version,
                                      std::initializer_list<std::optional<std::string>> ids, const void* request,
                                      const TextMap& headers, const morvane::client::CallOptions& runtime,
                                      void* response, const record::Descriptor& response_d, bool* called) {
  *called = false;
  ASSIGN_OR_RETURN(morvane::client::ApiRequest api, requestOf(*this, op, request, headers));
  auto answer = CallApi(paramsOf(op, version, ids), api, runtime);
  if (!answer.ok()) return answer.error();
  *called = true;
  // An error from here on concerns an answer that did arrive, so Call hands out the response as
  // far as it was filled.
  return takeAnswer(*this, std::move(*answer), response, response_d);
}

base::Result<morvane::client::CallResult> CallForText(ServiceClient& client, const Operation& op, const char* version,
                                                      std::initializer_list<std::optional<std::string>> ids,
                                                      const void* request) {
  // The same builder as the typed call, so validation and the shrink step apply here too.
  ASSIGN_OR_RETURN(morvane::client::ApiRequest api, requestOf(client, op, request, NoHeaders()));
  std::shared_ptr<morvane::models::Params> params = paramsOf(op, version, ids);
  // Overrides the "json" that paramsOf sets. The result skips takeAnswer, so a 2xx body that
  // reports failure still comes back as a success here and is judged once TakeAnswerText runs.
  params->SetBodyType("string");
  return client.CallApi(params, api, {});
}

base::Error TakeAnswerText(ServiceClient& client, morvane::client::CallResult&& answer, void* response,
                           const record::Descriptor& response_d) {
  // The text goes through the typed call's own reading of an answer, so
  // that it is judged as that would have judged it.
  morv::Response as_sent;
  const json::Value* body = answer.map.find("body");
  // The reader is made from the text inside answer.map, so the map must stay untouched until
  // doRequest_opResponse has finished. A missing or non-text body is read as empty text.
  as_sent.Body = body && body->is_string() ? io::StringReader::Borrow(body->text())
                                           : std::make_shared<io::StringReader>(std::string());
  if (const json::Value* s = answer.map.find("statusCode"); s && s->is_integer()) {
    as_sent.StatusCode = static_cast<int>(s->as_int64().value_or(0));
  }
  if (const json::Value* h = answer.map.find("headers"); h && h->is_object()) {
    for (const auto& [k, v] : h->members()) {
      if (v.is_string()) as_sent.Headers[k] = v.text();
    }
  }
  morvane::models::Params params;
  params.SetBodyType("json");
  base::Result<morvane::client::CallResult> typed = client.doRequest_opResponse(as_sent, params);
  if (!typed.ok()) {
    // Inside the call, an answer that cannot be read becomes the runtime's
    // error as every failed attempt does.
    const morvane::client::Client& base_client = client;
    // ServiceClient declares a DisableSDKError of its own that hides the generic client's, so the
    // switch is read through a reference to the base class.
    return base_client.DisableSDKError.value_or(false) ? typed.error() : morv::KilnSDKError(typed.error());
  }
  return takeAnswer(client, std::move(*typed), response, response_d);
}

base::Result<json::Value> ServiceClient::CallRawBody(const Operation& op, const char* version,
                                                     std::initializer_list<std::optional<std::string>> ids,
                                                     std::string body_json) {
  // No record is involved, so the row's request, shrink and sends columns play no part and nothing
  // is validated.
  morvane::client::ApiRequest api;
  // A text body is sent as it is, not written again from a tree.
  api.Body = json::Value(std::move(body_json));
  ASSIGN_OR_RETURN(morvane::client::CallResult answer, CallApi(paramsOf(op, version, ids), api, {}));
  if (!answer.not_one_object.empty()) {
    return base::Errorf("cannot read {} into the answer of {} (at $.body)", answer.not_one_object, op.name);
  }
  // Judged while the map is still whole, because the next step moves the body out of it.
  if (base::Error failed = FailureInBody(answer.map)) {
    return base::Error(std::make_shared<ReportedFailure>(morv::KilnSDKError(failed)));
  }
  if (json::Value* body = answer.map.find("body"); body && body->is_object()) return std::move(*body);
  return std::move(answer.map);
}

}  // namespace services::common
