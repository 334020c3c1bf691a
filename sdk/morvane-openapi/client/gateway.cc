// The gateway-hook road: each attempt hands its inputs to the client's hook,
// sends the request the hook prepared and returns what the hook decoded.
#include "platform/json/value.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/morvane-openapi/client/attempts.h"
#include "sdk/morvane-openapi/client/client.h"

namespace morvane::client {

namespace {

using gateway_spi::InterceptorContext;

// The result is never absent: a = "" with b = "https" gives "https", and with both absent it is an
// empty string.
std::optional<std::string> firstNonEmpty(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && !a->empty()) return a;
  return b.value_or("");
}

// Absent values are dropped, not written as null: {"a": "1", "b": absent} becomes {"a": "1"}.
json::Value textMapJson(const TextMap& m) {
  json::Value out = json::Value::MakeObject();
  for (const auto& [k, v] : m) {
    if (v) out.set(k, json::Value(*v));
  }
  return out;
}

InterceptorContext NewContext(Client& client, const models::Params& params, const ApiRequest& api_request,
                              const CallOptions& options) {
  // The client's one-shot headers go with this attempt, whatever the style.
  std::optional<TextMap> taken = std::move(client.Headers);
  // Moving from an optional leaves it engaged, so without the reset the client would still appear
  // to hold a header map.
  client.Headers.reset();

  auto req = std::make_shared<gateway_spi::InterceptorContextRequest>();
  const auto& globals = client.GlobalParameters;
  const auto& extends = options.ExtendsParameters;
  if (globals && globals->Headers) attempts::Merge(req->Headers, *globals->Headers);
  if (extends) attempts::Merge(req->Headers, extends->Headers);
  attempts::Merge(req->Headers, api_request.Headers);
  if (taken) attempts::Merge(req->Headers, *taken);
  if (globals && globals->Queries) attempts::Merge(req->Query, *globals->Queries);
  if (extends) attempts::Merge(req->Query, extends->Queries);
  attempts::Merge(req->Query, api_request.Query);
  req->Body = api_request.Body;
  req->Stream = api_request.Stream;
  req->HostMap = api_request.HostMap;
  req->Pathname = params.Pathname;
  req->ProductId = client.ProductId;
  req->Action = params.Action;
  req->Version = params.Version;
  // For protocol and method the client's own setting wins over the operation's; the operation's
  // value counts only when the client's is absent or empty.
  req->Protocol = firstNonEmpty(client.Protocol, params.Protocol);
  req->Method = firstNonEmpty(client.Method, params.Method);
  req->AuthType = params.AuthType;
  req->BodyType = params.BodyType;
  req->ReqBodyType = params.ReqBodyType;
  req->Style = params.Style;
  // Handed over as it is, null included: nothing is signed on this side, the hook does that with
  // the credential and the two signature settings.
  req->Credential = client.Credential;
  req->SignatureVersion = client.SignatureVersion;
  req->SignatureAlgorithm = client.SignatureAlgorithm;
  req->UserAgent = GetUserAgent(client.UserAgent);

  auto conf = std::make_shared<gateway_spi::InterceptorContextConfiguration>();
  conf->RegionId = client.RegionId;
  // The order is the reverse of Protocol and Method above: here the value given with the call
  // beats the one set on the client.
  conf->Endpoint = firstNonEmpty(api_request.EndpointOverride, client.Endpoint);
  conf->EndpointRule = client.EndpointRule;
  conf->EndpointMap = client.EndpointMap;
  conf->EndpointType = client.EndpointType;
  conf->Network = client.Network;
  conf->Suffix = client.Suffix;

  InterceptorContext ctx;
  ctx.Request = std::move(req);
  ctx.Configuration = std::move(conf);
  return ctx;
}

}  // namespace

base::Result<CallResult> Client::Execute(const models::Params& params, const ApiRequest& api_request,
                                         const CallOptions& options) {
  morv::RuntimeOptions ro = RuntimeOptionsFor(params, options, false);
  // Has to be in the map before the runtime object is built from it. An unset DisableHttp2 is
  // passed as false, so the key is present on every call of this road.
  ro.map.set("disableHttp2", json::Value(DisableHttp2.value_or(false)));
  ASSIGN_OR_RETURN(morv::RuntimeObject runtime, morv::NewRuntimeObject(ro));
  // The lambda captures the parameters and the runtime by reference, so it must not be kept beyond
  // this call. Each attempt builds a new context, and nothing a hook changed in an earlier context
  // carries over.
  return attempts::Run(*this, runtime, [&](attempts::Attempt& a, int, int64_t) -> base::Result<CallResult> {
    // Tested before NewContext, which empties the client's one-shot headers: without a hook they
    // stay on the client.
    if (!Spi) return base::New("signature version \"v4\" needs a gateway hook: the client's Spi is not set");
    InterceptorContext ctx = NewContext(*this, params, api_request, options);
    std::shared_ptr<gateway_spi::AttributeMap> attributes =
        AttributeMap ? AttributeMap : std::make_shared<gateway_spi::AttributeMap>();
    // The three hook calls of an attempt share one attribute map, so a value stored here can be
    // read again in ModifyResponse. An error from either of these two calls ends the attempt
    // before anything is sent.
    RETURN_IF_ERROR(Spi->ModifyConfiguration(ctx, *attributes));
    RETURN_IF_ERROR(Spi->ModifyRequest(ctx, *attributes));

    // A hook may have replaced the request record: read what it holds now.
    if (!ctx.Request) return base::New("the gateway hook left no request to send");
    const gateway_spi::InterceptorContextRequest& prepared = *ctx.Request;
    morv::Request& req = *a.request;
    // Nothing is read back from ctx.Configuration, so an endpoint the hook settles on counts only
    // if the hook also writes it into the request record.
    req.Protocol = prepared.Protocol;
    req.Method = prepared.Method;
    req.Pathname = prepared.Pathname;
    req.Query = prepared.Query;
    req.Headers = prepared.Headers;
    // Only the stream goes out. A body still held as JSON in prepared.Body is not sent, so the
    // hook has to encode it into Stream.
    req.Body = prepared.Stream;
    ASSIGN_OR_RETURN(a.response, morv::DoRequest(req, &runtime));

    auto answer = std::make_shared<gateway_spi::InterceptorContextResponse>();
    answer->StatusCode = a.response->StatusCode;
    answer->Headers = a.response->Headers;
    answer->Body = a.response->Body;
    ctx.Response = answer;
    // The error is held back instead of returned at once, since an early return would skip the
    // close below. The local `answer` keeps the record alive even if the hook puts another one
    // into ctx.Response.
    base::Error hook_error = Spi->ModifyResponse(ctx, *attributes);
    // The hook has read what it wanted; the connection goes back either way.
    if (answer->Body) (void)answer->Body->Close();  // a close error cannot change the answer
    if (hook_error) return hook_error;

    CallResult result;
    result.map = json::Value::MakeObject();
    // Read again after the hook, which may have replaced or cleared the response. With none left,
    // the map holds empty headers, statusCode 0 and a null body.
    const gateway_spi::InterceptorContextResponse* decoded = ctx.Response.get();
    result.map.set("headers", decoded ? textMapJson(decoded->Headers) : json::Value::MakeObject());
    result.map.set("statusCode", json::Value(static_cast<long long>(decoded ? decoded->StatusCode.value_or(0) : 0)));
    // The raw body is closed by now and is not passed on as a stream, so callers see only what the
    // hook stored in DeserializedBody.
    result.map.set("body", decoded ? decoded->DeserializedBody : json::Value());
    return result;
  });
}

}  // namespace morvane::client
