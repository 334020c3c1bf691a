// The generic API client: every operation of every service is sent through
// one Client, prepared once by Init and then called with CallApi.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/io/io.h"
#include "platform/json/value.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/retry.h"
#include "sdk/kiln/morv/runtime_object.h"
#include "sdk/kiln/service/service.h"
#include "sdk/morvane-openapi/client/errors.h"
#include "sdk/morvane-openapi/gateway-spi/gateway_spi.h"
#include "sdk/morvane-openapi/models/models.h"
#include "sdk/vessalink/credentials/credential.h"

namespace morvane::websocket {
class WebSocketClient;
}

namespace morvane::client {

using TextMap = std::map<std::string, std::optional<std::string>>;

// The request of one call.
struct ApiRequest {
  TextMap Headers;
  TextMap Query;
  json::Value Body;                             // null = absent
  std::shared_ptr<io::Reader> Stream;           // sent as raw bytes; wins over Body
  TextMap HostMap;                              // gateway-hook road only
  std::optional<std::string> EndpointOverride;  // gateway-hook road only
};

// The per-call options; every operation of this program passes them empty.
struct CallOptions {
  std::optional<bool> IgnoreSSL;
  std::optional<std::string> Key;
  std::optional<std::string> Cert;
  std::optional<std::string> Ca;
  std::optional<int64_t> ReadTimeout;     // ms
  std::optional<int64_t> ConnectTimeout;  // ms
  std::optional<std::string> HttpProxy;
  std::optional<std::string> HttpsProxy;
  std::optional<std::string> NoProxy;
  std::optional<int64_t> MaxIdleConns;
  std::optional<std::string> Socks5Proxy;
  std::optional<std::string> Socks5NetWork;
  std::shared_ptr<kiln::service::ExtendsParameters> ExtendsParameters;
  std::optional<int64_t> WebSocketPingInterval;
  std::optional<int64_t> WebSocketPongTimeout;
  std::optional<bool> WebSocketEnableReconnect;
  std::optional<int64_t> WebSocketReconnectInterval;
  std::optional<int64_t> WebSocketMaxReconnectTimes;
  std::optional<int64_t> WebSocketWriteTimeout;
  std::optional<int64_t> WebSocketHandshakeTimeout;
  std::shared_ptr<morv::WebSocketHandler> WebSocketHandler;
};

// The answer map: an object {"body": ..., "headers": {...}, "statusCode": N};
// for BodyType "binary" `stream` holds the open body and map["body"] is null.
// An operation of the WebSocket style gives {"webSocketClient": null}, the
// client itself in `webSocketClient`.
//
// `not_one_object` tells what a non-empty "json" body was when it was not
// one JSON object ("a number", "an object followed by other text"), which
// the map cannot show: a scalar reads as an empty map, and what follows the
// first value is dropped. Empty for one object and for an empty body.
struct CallResult {
  json::Value map;
  std::string not_one_object;
  std::shared_ptr<io::ReadCloser> stream;
  std::shared_ptr<websocket::WebSocketClient> webSocketClient;
};

class Client {
 public:
  // nullptr = absent config.
  base::Error Init(const std::shared_ptr<models::Config>& config);
  base::Error CheckConfig(const std::shared_ptr<models::Config>& config);
  // nullptr = absent params.
  base::Result<CallResult> CallApi(const std::shared_ptr<models::Params>& params, const ApiRequest& request,
                                   const CallOptions& options);
  base::Result<CallResult> DoRequest(const models::Params& params, const ApiRequest& request,
                                     const CallOptions& options);

  // The gateway-hook road: the hook signs, encodes and decodes; the client
  // collects the inputs, sends what the hook prepared and returns what it
  // decoded, whatever the status.
  base::Result<CallResult> Execute(const models::Params& params, const ApiRequest& request, const CallOptions& options);

  // The legacy roads, signed with HMAC-SHA1: every parameter in the query
  // of "/" (RPC), or the operation's path with a JSON or form body (ROA).
  using Text = std::optional<std::string>;
  base::Result<CallResult> DoRPCRequest(const Text& action, const Text& version, const Text& protocol,
                                        const Text& method, const Text& auth_type, const Text& body_type,
                                        const ApiRequest& request, const CallOptions& options);
  base::Result<CallResult> DoROARequest(const Text& action, const Text& version, const Text& protocol,
                                        const Text& method, const Text& auth_type, const Text& pathname,
                                        const Text& body_type, const ApiRequest& request, const CallOptions& options);
  base::Result<CallResult> DoROARequestWithForm(const Text& action, const Text& version, const Text& protocol,
                                                const Text& method, const Text& auth_type, const Text& pathname,
                                                const Text& body_type, const ApiRequest& request,
                                                const CallOptions& options);

  // The answer of one exchange as a result or an error record.
  base::Result<CallResult> doRequest_opResponse(morv::Response& response, const models::Params& params);
  // The legacy roads' answers: error bodies are always JSON, and a body
  // type none of them names leaves the body unread.
  base::Result<CallResult> doRPCRequest_opResponse(morv::Response& response, const Text& body_type);
  base::Result<CallResult> doROARequest_opResponse(morv::Response& response, const Text& body_type);
  base::Result<CallResult> doROARequestWithForm_opResponse(morv::Response& response, const Text& body_type);
  // The access-denied detail of an error map, as an object; null = absent.
  json::Value GetAccessDeniedDetail(const json::Value& error_map) const;
  // A success answer map whose body says the call failed ("Success":
  // false, exactly): the error record an error answer with the body's
  // HttpStatusCode (else the answer's own status) would give, carrying the
  // body's Code, Message and RequestId. Null for every other answer: an
  // absent Success, or a body that is no object, says nothing of failure.
  base::Error FailureInBody(const json::Value& answer_map) const;

  // The runtime option map of one call (fifteen keys; twenty-four with
  // `websocket`).
  morv::RuntimeOptions RuntimeOptionsFor(const models::Params& params, const CallOptions& options,
                                         bool websocket) const;

  std::optional<bool> DisableSDKError;
  std::optional<bool> EnableValidate;
  std::optional<std::string> Endpoint;
  std::optional<std::string> RegionId;
  std::optional<std::string> Protocol;
  std::optional<std::string> Method;
  std::optional<std::string> UserAgent;
  std::optional<std::string> EndpointRule;
  std::optional<TextMap> EndpointMap;
  std::optional<std::string> Suffix;
  std::optional<int64_t> ReadTimeout;
  std::optional<int64_t> ConnectTimeout;
  std::optional<std::string> HttpProxy;
  std::optional<std::string> HttpsProxy;
  std::optional<std::string> Socks5Proxy;
  std::optional<std::string> Socks5NetWork;
  std::optional<std::string> NoProxy;
  std::optional<std::string> Network;
  std::optional<std::string> ProductId;
  std::optional<int64_t> MaxIdleConns;
  std::optional<std::string> EndpointType;
  std::optional<std::string> OpenPlatformEndpoint;
  std::shared_ptr<vessalink::credentials::Credential> Credential;
  std::optional<std::string> SignatureVersion;
  std::optional<std::string> SignatureAlgorithm;
  // Taken (and cleared) by the next "RPC"-style call.
  std::optional<TextMap> Headers;
  // The gateway hook that signature version "v4" hands each request to;
  // only code holding the client sets it.
  std::shared_ptr<gateway_spi::ClientInterface> Spi;
  std::shared_ptr<models::GlobalParameters> GlobalParameters;
  std::optional<std::string> Key;
  std::optional<std::string> Cert;
  std::optional<std::string> Ca;
  std::optional<bool> DisableHttp2;
  std::shared_ptr<morv::RetryOptions> RetryOptions;
  std::shared_ptr<morv::HttpClient> HttpClient;
  std::optional<std::string> TlsMinVersion;
  // Handed to every hook call of every call when set; else each attempt
  // gets a fresh one.
  std::shared_ptr<gateway_spi::AttributeMap> AttributeMap;
};

// "ZentaCloud (linux; amd64) gcc/12.2.0 Core/0.01 KilnDSL/2": fixed at start.
const std::string& DefaultUserAgent();
// The default user agent, then a blank and `user_agent` when that is non-empty.
std::string GetUserAgent(const std::optional<std::string>& user_agent);
// 32 lower-case hex digits, unique per call.
std::string GetNonce();
// Now in UTC, "2024-01-02T15:04:05Z".
std::string GetTimestamp();
// From the second attempt on: x-zmx-retry-attempts and x-zmx-retry-delay.
void ApplyRetryHeaders(TextMap* headers, int attempts, int64_t delay_ms);
// The x-zmx-retry-after header as a signed integer; absent when missing or unparsable.
std::optional<int64_t> GetThrottlingTimeLeft(const TextMap& headers);

}  // namespace morvane::client
