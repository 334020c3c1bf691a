// Init, CheckConfig, the road choice and the one signed request road.
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/client/attempts.h"

#include <chrono>

#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/kiln/morv/model.h"
#include "sdk/kiln/morv/read.h"
#include "sdk/kiln/morv/stringify.h"
#include "sdk/morvane-openapi/utils/utils.h"
#include "sdk/morvane-openapi/websocket/client.h"

namespace morvane::client {

namespace {

// Used by DoRequest when the client's SignatureAlgorithm is absent or empty.
constexpr const char* kDefaultAlgorithm = "ZMX3-HMAC-SHA256";

constexpr const char* kInvalidCredentials =
    "Please set up the credentials correctly. If you are setting them through environment variables, please "
    "ensure that ZENTA_CLOUD_ACCESS_KEY_ID and ZENTA_CLOUD_ACCESS_KEY_SECRET are set correctly. See "
    "https://help.zentacloud.com/document_detail/378657.html for more details.";

// Header names are kept in lower case, but for "Authorization", which the
// road writes last: a caller's one is replaced, not sent beside it.
std::string headerName(const std::string& name) {
  std::string lower = text::ToLower(name);
  return lower == "authorization" ? "Authorization" : lower;
}

// Later maps win; entries without a value leave what was there.
void mergeInto(TextMap& out, const TextMap& in, bool header_names) {
  for (const auto& [k, v] : in) {
    if (v) out[header_names ? headerName(k) : k] = v;
  }
}

// An empty text in the call counts as unset, so a call can replace a client setting but cannot
// blank it. With neither set the result is an empty text.
std::string textOption(const std::optional<std::string>& call, const std::optional<std::string>& client) {
  if (attempts::NonEmpty(call)) return *call;
  return client.value_or("");
}

// Zero counts as unset, as an empty text does above: a call's 0 with a client's 5000 gives 5000,
// and a call's 3000 gives 3000.
int64_t intOption(const std::optional<int64_t>& call, const std::optional<int64_t>& client) {
  if (call && *call != 0) return *call;
  return client.value_or(0);
}

}  // namespace

// Picks the credential by a fixed precedence: a complete key pair, then a bearer token, then a
// ready-made credential object. With none of them Credential keeps what it held, and the lack
// shows only when a request has to be signed. If making a credential fails, Init returns before
// the settings further down are copied, so the client is then only partly set up.
base::Error Client::Init(const std::shared_ptr<models::Config>& config) {
  if (!config) return NewClientError("ParameterMissing", "'config' can not be unset");
  models::Config& c = *config;

  if (attempts::NonEmpty(c.AccessKeyId) && attempts::NonEmpty(c.AccessKeySecret)) {
    // The type follows from the token: a non-empty one makes it "sts", an absent or empty one
    // "access_key". It is also written back into the caller's config, replacing any type set
    // there.
    std::string type = attempts::NonEmpty(c.SecurityToken) ? "sts" : "access_key";
    c.Type = type;
    vessalink::credentials::Config cc;
    cc.SetType(type).SetAccessKeyId(*c.AccessKeyId).SetAccessKeySecret(*c.AccessKeySecret);
    if (c.SecurityToken) cc.SetSecurityToken(*c.SecurityToken);
    auto made = vessalink::credentials::NewCredential(cc);
    if (!made.ok()) return made.error();
    Credential = *made;
  } else if (attempts::NonEmpty(c.BearerToken)) {
    vessalink::credentials::Config cc;
    cc.SetType("bearer").SetBearerToken(*c.BearerToken);
    auto made = vessalink::credentials::NewCredential(cc);
    if (!made.ok()) return made.error();
    Credential = *made;
  } else if (c.Credential) {
    Credential = c.Credential;
  }

  // A configured user agent, even an empty one, keeps the environment out.
  UserAgent = c.UserAgent ? *c.UserAgent : sys::Getenv("ZENTA_CLOUD_USER_AGENT");

  Endpoint = c.Endpoint;
  EndpointType = c.EndpointType;
  Network = c.Network;
  Suffix = c.Suffix;
  Protocol = c.Protocol;
  Method = c.Method;
  RegionId = c.RegionId;
  ReadTimeout = c.ReadTimeout;
  ConnectTimeout = c.ConnectTimeout;
  HttpProxy = c.HttpProxy;
  HttpsProxy = c.HttpsProxy;
  NoProxy = c.NoProxy;
  Socks5Proxy = c.Socks5Proxy;
  Socks5NetWork = c.Socks5NetWork;
  MaxIdleConns = c.MaxIdleConns;
  SignatureVersion = c.SignatureVersion;
  SignatureAlgorithm = c.SignatureAlgorithm;
  GlobalParameters = c.GlobalParameters;
  Key = c.Key;
  Cert = c.Cert;
  Ca = c.Ca;
  DisableHttp2 = c.DisableHttp2;
  RetryOptions = c.RetryOptions;
  HttpClient = c.HttpClient;
  TlsMinVersion = c.TlsMinVersion;
  return nullptr;
}

// A null config is accepted as long as the client has an EndpointRule.
base::Error Client::CheckConfig(const std::shared_ptr<models::Config>& config) {
  if (EndpointRule || (config && config->Endpoint)) return nullptr;
  return NewClientError("ParameterMissing", "'config.endpoint' can not be empty");
}

// Chooses the road from the client's signature settings, in this order: SignatureVersion "v4" goes
// to Execute, SignatureAlgorithm "v2" to the ROA or RPC roads, and anything else to DoRequest. The
// version is tested first, so a client with both "v4" and "v2" takes the gateway road.
base::Result<CallResult> Client::CallApi(const std::shared_ptr<models::Params>& params, const ApiRequest& request,
                                         const CallOptions& options) {
  if (!params) return NewClientError("ParameterMissing", "'params' can not be unset");
  if (SignatureVersion && *SignatureVersion == "v4") {
    // The road calls the hook unconditionally: without one, nothing is sent.
    if (!Spi) return base::New("signature version \"v4\" needs a gateway hook: the client's Spi is not set");
    return Execute(*params, request, options);
  }
  if (SignatureAlgorithm && *SignatureAlgorithm == "v2") {
    const models::Params& p = *params;
    // An absent Style compares unequal to "ROA", so it falls through to the RPC road; likewise an
    // absent ReqBodyType takes the form variant.
    if (p.Style == std::optional<std::string>("ROA")) {
      if (p.ReqBodyType == std::optional<std::string>("json")) {
        return DoROARequest(p.Action, p.Version, p.Protocol, p.Method, p.AuthType, p.Pathname, p.BodyType, request,
                            options);
      }
      return DoROARequestWithForm(p.Action, p.Version, p.Protocol, p.Method, p.AuthType, p.Pathname, p.BodyType,
                                  request, options);
    }
    return DoRPCRequest(p.Action, p.Version, p.Protocol, p.Method, p.AuthType, p.BodyType, request, options);
  }
  return DoRequest(*params, request, options);
}

// Flattens the call's options over the client's settings into one map for the runtime. Every key
// set here is present even when nobody configured it, as an empty text, 0 or false, so the reader
// sees a default value instead of a missing key.
morv::RuntimeOptions Client::RuntimeOptionsFor(const models::Params& params, const CallOptions& o,
                                               bool websocket) const {
  morv::RuntimeOptions ro;
  json::Value& m = ro.map;
  m = json::Value::MakeObject();
  m.set("key", json::Value(textOption(o.Key, Key)));
  m.set("cert", json::Value(textOption(o.Cert, Cert)));
  m.set("ca", json::Value(textOption(o.Ca, Ca)));
  m.set("readTimeout", json::Value(static_cast<long long>(intOption(o.ReadTimeout, ReadTimeout))));
  m.set("connectTimeout", json::Value(static_cast<long long>(intOption(o.ConnectTimeout, ConnectTimeout))));
  m.set("httpProxy", json::Value(textOption(o.HttpProxy, HttpProxy)));
  m.set("httpsProxy", json::Value(textOption(o.HttpsProxy, HttpsProxy)));
  m.set("noProxy", json::Value(textOption(o.NoProxy, NoProxy)));
  m.set("socks5Proxy", json::Value(textOption(o.Socks5Proxy, Socks5Proxy)));
  m.set("socks5NetWork", json::Value(textOption(o.Socks5NetWork, Socks5NetWork)));
  m.set("maxIdleConns", json::Value(static_cast<long long>(intOption(o.MaxIdleConns, MaxIdleConns))));
  // The retry policy, the HTTP client and the minimum TLS version come from the client alone,
  // while ignoreSSL comes from the call alone; neither side can override the other for these.
  ro.retryOptions = RetryOptions;
  m.set("ignoreSSL", json::Value(o.IgnoreSSL.value_or(false)));
  ro.httpClient = HttpClient;
  m.set("tlsMinVersion", json::Value(TlsMinVersion.value_or("")));
  if (websocket) {
    // The WebSocket settings have no client-wide counterpart to fall back on, so an unset number
    // becomes 0.
    auto n = [](const std::optional<int64_t>& v) { return json::Value(static_cast<long long>(v.value_or(0))); };
    m.set("webSocketPingInterval", n(o.WebSocketPingInterval));
    m.set("webSocketPongTimeout", n(o.WebSocketPongTimeout));
    m.set("webSocketEnableReconnect", json::Value(o.WebSocketEnableReconnect.value_or(false)));
    m.set("webSocketReconnectInterval", n(o.WebSocketReconnectInterval));
    m.set("webSocketMaxReconnectTimes", n(o.WebSocketMaxReconnectTimes));
    m.set("webSocketWriteTimeout", n(o.WebSocketWriteTimeout));
    m.set("webSocketHandshakeTimeout", n(o.WebSocketHandshakeTimeout));
    ro.webSocketHandler = o.WebSocketHandler;
    m.set("websocketSubProtocol", json::Value(params.WebsocketSubProtocol.value_or("")));
  }
  return ro;
}

namespace {

bool isRpc(const models::Params& params) { return params.Style == std::optional<std::string>("RPC"); }

// The WebSocket road's argument checks, made before any attempt; the
// sub-protocol goes into the request's headers.
base::Error checkWebSocketRoad(const models::Params& params, const CallOptions& options, ApiRequest& request) {
  // Writes the header into the request it is given, which is why DoRequest passes a copy and not
  // the caller's object. The header is set before the handler check, but a failure there ends the
  // call, so the changed copy is never sent.
  if (!attempts::NonEmpty(params.WebsocketSubProtocol)) {
    return base::New("websocketSubProtocol is required: please set it in params.WebsocketSubProtocol");
  }
  const std::string& sub = *params.WebsocketSubProtocol;
  if (sub != "quib" && sub != "general") {
    return base::New("websocketSubProtocol must be 'quib' or 'general', got: " + sub);
  }
  request.Headers["sec-websocket-protocol"] = sub;
  if (!options.WebSocketHandler) {
    return base::New("WebSocketHandler is required: please set it in runtime.WebSocketHandler");
  }
  return nullptr;
}

// The request line, the query and every header but the body's and the
// signature's: the client's globals first, then the call's extensions, then
// the request's own.
void buildRequest(Client& client, const models::Params& params, const ApiRequest& api_request,
                  const CallOptions& options, morv::Request& req) {
  // Runs anew for each attempt, so a retry gets its own timestamp and nonce. A non-empty client
  // protocol wins over the operation's.
  req.Protocol = attempts::NonEmpty(client.Protocol) ? client.Protocol : params.Protocol;
  req.Method = params.Method;
  req.Pathname = params.Pathname;

  const auto& globals = client.GlobalParameters;
  // The order of the merges is the precedence: if the globals set a query to "1", the extensions
  // to "2" and the request to "3", "3" is sent. An entry without a value does not erase an earlier
  // one.
  if (globals && globals->Queries) mergeInto(req.Query, *globals->Queries, false);
  if (options.ExtendsParameters) mergeInto(req.Query, options.ExtendsParameters->Queries, false);
  mergeInto(req.Query, api_request.Query, false);

  // These defaults go in before the merges, so globals, extensions and the request may replace
  // them, the host and date included. The names are in lower case because the merges lower theirs
  // too; a different spelling here would leave two entries for one header.
  TextMap& h = req.Headers;
  if (client.Endpoint) h["host"] = client.Endpoint;
  if (params.Version) h["x-zmx-version"] = params.Version;
  if (params.Action) h["x-zmx-action"] = params.Action;
  h["user-agent"] = GetUserAgent(client.UserAgent);
  h["x-zmx-date"] = GetTimestamp();
  h["x-zmx-signature-nonce"] = GetNonce();
  h["accept"] = "application/json";
  if (globals && globals->Headers) mergeInto(h, *globals->Headers, true);
  if (options.ExtendsParameters) mergeInto(h, options.ExtendsParameters->Headers, true);
  mergeInto(h, api_request.Headers, true);

  // Merged last, so they win even over the request's own headers. They are moved out and reset, so
  // one built request uses them up.
  if (isRpc(params) && client.Headers) {
    TextMap taken = std::move(*client.Headers);
    client.Headers.reset();
    mergeInto(h, taken, true);
  }
}

// The body in the form the operation sends it, with its content type; null
// when the request has none. A text body is read where the request holds
// it, which outlives every attempt: a large body is not copied.
base::Result<std::shared_ptr<io::StringReader>> encodeBody(const ApiRequest& api_request, const models::Params& params,
                                                           TextMap& h) {
  auto owned = [](std::string bytes) { return std::make_shared<io::StringReader>(std::move(bytes)); };
  // A stream takes precedence over Body and over the declared body type. It is read whole into
  // memory because the hash in attachBody needs all the bytes before anything is sent.
  if (api_request.Stream) {
    ASSIGN_OR_RETURN(std::string bytes, morv::ReadAsBytes(*api_request.Stream));
    h["content-type"] = "application/octet-stream";
    return owned(std::move(bytes));
  }
  // No content type is set here, so one given by the caller stays.
  if (api_request.Body.is_null()) return std::shared_ptr<io::StringReader>();
  const std::string req_body_type = params.ReqBodyType.value_or("");
  if (req_body_type == "json") {
    // A text is sent as it is, not as a JSON string literal.
    h["content-type"] = "application/json; charset=utf-8";
  }
  // A "byte" body gets no content type of its own, unlike the other forms. Only a value that is
  // not a text is serialised, into a buffer that the reader owns.
  if (req_body_type == "byte" || req_body_type == "json") {
    if (api_request.Body.is_string()) return io::StringReader::Borrow(api_request.Body.text());
    return owned(morv::Stringify(api_request.Body));
  }
  // Any other body type, an absent one included, is sent as a form. A body that cannot be turned
  // into a map becomes an empty form, not an error.
  json::Value map = morv::ToMap(api_request.Body).value_or(json::Value::MakeObject());
  h["content-type"] = "application/x-www-form-urlencoded";
  return owned(utils::ToForm(map));
}

// Attaches the body and its hash header; returns the hash in hex, which the
// signature covers.
base::Result<std::string> attachBody(const ApiRequest& api_request, const models::Params& params,
                                     const std::string& algorithm, morv::Request& req) {
  ASSIGN_OR_RETURN(std::shared_ptr<io::StringReader> body, encodeBody(api_request, params, req.Headers));
  // The hash is taken before the body is moved into the request, because the local pointer is null
  // afterwards. A request without a body still gets the hash header, computed over empty bytes.
  std::string payload_hash = utils::Hash(body ? body->Unread() : std::string_view(), algorithm);
  if (body) req.Body = std::move(body);
  std::string payload_hex = text::HexEncode(payload_hash);
  req.Headers["x-zmx-content-sha256"] = payload_hex;
  return payload_hex;
}

// The credential's headers and, for keys, the Authorization header. A
// client without a credential fails for good: retrying cannot give it one.
base::Error signRequest(const Client& client, const models::Params& params, const std::string& algorithm,
                        const std::string& payload_hex, morv::Request& req, bool* final) {
  // Anonymous calls return before the credential is looked at, so they work on a client that has
  // none.
  if (params.AuthType == std::optional<std::string>("Anonymous")) {
    if (isRpc(params)) req.Query["Format"] = "json";
    return nullptr;
  }
  if (!client.Credential) {
    *final = true;
    return attempts::InvalidCredentials();
  }
  // Asked again on each attempt, so a retry uses what the credential yields at that time. A
  // failure here leaves final unset, which lets the retry policy decide whether to try again.
  ASSIGN_OR_RETURN(vessalink::credentials::CredentialModel model, client.Credential->GetCredential());
  TextMap& h = req.Headers;
  if (model.ProviderName) h["x-zmx-credentials-provider"] = model.ProviderName;
  const std::string type = model.Type.value_or("");
  // A bearer token is sent as it is and nothing is signed. The signature type goes into the query
  // for RPC and into a header for other styles.
  if (type == "bearer") {
    h["x-zmx-bearer-token"] = model.BearerToken.value_or("");
    if (isRpc(params)) {
      req.Query["SignatureType"] = "BEARERTOKEN";
    } else {
      h["x-zmx-signature-type"] = "BEARERTOKEN";
    }
    return nullptr;
  }
  // The identity token is carried in the model's SecurityToken field; this branch sends no
  // Authorization header either.
  if (type == "id_token") {
    h["x-zmx-zero-trust-idtoken"] = model.SecurityToken.value_or("");
    return nullptr;
  }
  const std::string ak = model.AccessKeyId.value_or("");
  // Set before the signing input is made, so the signature sees both headers. With a plain key
  // pair neither is added, and the key id is passed only to GetAuthorization.
  if (attempts::NonEmpty(model.SecurityToken)) {
    h["x-zmx-accesskey-id"] = ak;
    h["x-zmx-security-token"] = model.SecurityToken;
  }
  // Has to stay the last step: the method, path, query and headers are handed to the signing here,
  // so a later change to them would not be covered by the signature.
  utils::SignRequest sign{req.Method.value_or(""), req.Pathname, req.Query, h};
  h["Authorization"] = utils::GetAuthorization(sign, algorithm, payload_hex, ak, model.AccessKeySecret.value_or(""));
  return nullptr;
}

}  // namespace

base::Result<CallResult> Client::DoRequest(const models::Params& params, const ApiRequest& api_request_in,
                                           const CallOptions& options) {
  // The operation's protocol alone decides whether this is a WebSocket call, whatever its case:
  // "WSS" counts as "wss". Errors found before the attempt loop, such as a missing handler, are
  // returned directly and do not pass through the error conversion in Run.
  const std::string protocol = text::ToLower(params.Protocol.value_or(""));
  const bool websocket = protocol == "ws" || protocol == "wss";
  ApiRequest ws_request;
  if (websocket) {
    ws_request = api_request_in;
    RETURN_IF_ERROR(checkWebSocketRoad(params, options, ws_request));
  }
  // Whichever request is chosen lives until this function returns, and Run finishes before that.
  // This matters because the attempts capture it by reference and a text body is borrowed from it.
  const ApiRequest& api_request = websocket ? ws_request : api_request_in;

  ASSIGN_OR_RETURN(morv::RuntimeObject runtime, morv::NewRuntimeObject(RuntimeOptionsFor(params, options, websocket)));
  // Made once, so that every reconnection of the connection keeps it.
  std::shared_ptr<websocket::StreamHandler> stream;
  if (websocket) {
    stream =
        std::make_shared<websocket::StreamHandler>(options.WebSocketHandler, runtime.WebsocketSubProtocol.value_or(""));
    runtime.WebSocketHandler = stream;
  }
  const std::string algorithm = attempts::NonEmpty(SignatureAlgorithm) ? *SignatureAlgorithm : kDefaultAlgorithm;

  return attempts::Run(
      *this, runtime, [&](attempts::Attempt& a, int retries, int64_t delay) -> base::Result<CallResult> {
        morv::Request& req = *a.request;
        // The order matters: the retry headers and the body hash must be in the request before
        // signRequest reads the headers. If any step fails, its error goes back to Run, which
        // counts it as a failed attempt.
        buildRequest(*this, params, api_request, options, req);
        ApplyRetryHeaders(&req.Headers, retries, delay);
        ASSIGN_OR_RETURN(std::string payload_hex, attachBody(api_request, params, algorithm, req));
        RETURN_IF_ERROR(signRequest(*this, params, algorithm, payload_hex, req, &a.final));
        if (websocket) {
          ASSIGN_OR_RETURN(morv::WebSocketConnection opened, morv::NewWebSocketClientAndConnect(&req, &runtime));
          CallResult result;
          result.webSocketClient = std::make_shared<websocket::WebSocketClient>(std::move(opened.client),
                                                                                std::move(opened.response), stream);
          // The handler has to exist before the connection is opened and the client is built
          // around it, so it can be given the client only now.
          stream->SetClient(result.webSocketClient.get());
          result.map = json::Value::MakeObject();
          // A null under this key only marks the place in the map; the client itself is in the
          // result's own webSocketClient field.
          result.map.set("webSocketClient", json::Value());
          return result;
        }
        // The response is stored in the attempt before it is interpreted. If doRequest_opResponse
        // turns it into an error, Run can still show the response to the retry policy.
        ASSIGN_OR_RETURN(a.response, morv::DoRequest(req, &runtime));
        return doRequest_opResponse(*a.response, params);
      });
}

namespace attempts {

base::Error InvalidCredentials() { return NewClientError("InvalidCredentials", kInvalidCredentials); }

// Repeats the attempt until it succeeds, marks itself final or is refused by the policy. The
// policy is asked before the first attempt too, so it can refuse even that one; then no error was
// recorded and the fixed text below is returned.
base::Result<CallResult> Run(const Client& client, const morv::RuntimeObject& runtime, const AttemptFn& attempt) {
  const morv::RetryOptions* retry = runtime.RetryOptions.get();
  morv::RetryPolicyContext context;
  base::Error last;
  while (morv::ShouldRetry(retry, context)) {
    const int64_t delay = morv::GetBackoffDelay(retry, context);
    if (delay > 0) sys::Sleep(std::chrono::milliseconds(delay));

    // Each round starts with a new request, so headers and signature of a failed attempt do not
    // leak into the next.
    Attempt a;
    base::Result<CallResult> r = attempt(a, context.RetriesAttempted, delay);
    if (r.ok()) return r;
    last = r.error();
    // Final skips only further attempts: the error still goes through the conversion below.
    if (a.final) break;
    // The policy sees only the latest failure, apart from the count: after the first attempt it is
    // 1, after the second 2. The response is null if the attempt failed before one arrived.
    morv::RetryPolicyContext next;
    next.RetriesAttempted = context.RetriesAttempted + 1;
    next.HttpRequest = a.request;
    next.HttpResponse = a.response;
    next.Exception = last;
    context = std::move(next);
  }
  if (!last) return base::New("no attempt was made");
  // An unset DisableSDKError counts as false, so errors are converted by default.
  if (client.DisableSDKError.value_or(false)) return last;
  return morv::KilnSDKError(last);
}

}  // namespace attempts

}  // namespace morvane::client
