// The legacy request roads, signed with HMAC-SHA1: RPC (everything in the
// query of "/", a form body, the signature as a query parameter) and ROA
// (the operation's path, protocol parameters in headers, the signature in
// the authorization header).
#include <functional>

#include "platform/text/text.h"
#include "sdk/kiln/morv/encode.h"
#include "sdk/kiln/morv/model.h"
#include "sdk/kiln/morv/stringify.h"
#include "sdk/morvane-openapi/client/attempts.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::client {

namespace {

using Text = std::optional<std::string>;

using attempts::Merge;

// The first value selects signing in the query; the other two share the signing in headers and
// differ in how the body is encoded and which method reads the answer.
enum class Style { kRpc, kRoaJson, kRoaForm };

// Holds references only, to the arguments of the public methods below. It is valid while such a
// call runs and must not be stored.
struct Operation {
  const Text& action;
  const Text& version;
  const Text& protocol;
  const Text& method;
  const Text& auth_type;
  const Text& pathname;  // resource style only
  const Text& body_type;
  Style style;
};

// The body's parameters as the RPC signature covers them.
TextMap flatBody(const json::Value& body) {
  TextMap out;
  if (body.is_null()) return out;
  // A body that ToMap cannot convert counts as one without parameters, not as an error.
  json::Value map = morv::ToMap(body).value_or(json::Value::MakeObject());
  for (auto& [k, v] : utils::Query(map)) out[k] = std::move(v);
  return out;
}

// Fills everything but the credential's part, so it has to run before signLegacy, which signs what
// is set here. It runs once per attempt, giving each one its own time and nonce.
void fillRequest(Client& client, const Operation& op, const ApiRequest& api_request, const CallOptions& options,
                 int retries, int64_t delay, morv::Request& req) {
  const bool rpc = op.style == Style::kRpc;
  req.Protocol = attempts::NonEmpty(client.Protocol) ? *client.Protocol : op.protocol.value_or("");
  // Taken from the operation alone: unlike the protocol above, and unlike the gateway-hook road,
  // the client's Method is not consulted.
  req.Method = op.method;
  req.Pathname = rpc ? Text("/") : op.pathname;

  const auto& globals = client.GlobalParameters;
  const auto& extends = options.ExtendsParameters;
  TextMap fixed_headers;
  if (rpc) {
    TextMap fixed_query = {{"Action", op.action},
                           {"Format", "json"},
                           {"Version", op.version},
                           {"Timestamp", GetTimestamp()},
                           {"SignatureNonce", GetNonce()}};
    Merge(req.Query, fixed_query);
  } else {
    fixed_headers["date"] = utils::GetDateUTCString();
    fixed_headers["x-zmx-signature-nonce"] = GetNonce();
    fixed_headers["accept"] = "application/json";
    fixed_headers["x-zmx-signature-method"] = "HMAC-SHA1";
    fixed_headers["x-zmx-signature-version"] = "1.0";
  }
  if (globals && globals->Queries) Merge(req.Query, *globals->Queries);
  if (extends) Merge(req.Query, extends->Queries);
  Merge(req.Query, api_request.Query);

  // The client's one-shot headers go with the next RPC call only.
  std::optional<TextMap> taken;
  if (rpc) {
    taken = std::move(client.Headers);
    client.Headers.reset();
  }
  fixed_headers["host"] = client.Endpoint;
  fixed_headers["x-zmx-version"] = op.version;
  fixed_headers["x-zmx-action"] = op.action;
  fixed_headers["user-agent"] = GetUserAgent(client.UserAgent);
  TextMap& h = req.Headers;
  Merge(h, fixed_headers);
  if (globals && globals->Headers) Merge(h, *globals->Headers);
  if (extends) Merge(h, extends->Headers);
  Merge(h, api_request.Headers);
  if (taken) Merge(h, *taken);
  // Comes after the merges and assigns directly, so it replaces values a caller gave for these two
  // keys. On the first attempt retries is 0 and nothing is added.
  ApplyRetryHeaders(&h, retries, delay);

  // A null body leaves both the request body and the content type as they are. An empty object is
  // not null and goes through the encoding below.
  if (api_request.Body.is_null()) return;
  std::string body;
  if (op.style == Style::kRoaJson) {
    body = morv::Stringify(api_request.Body);
    // Set after the merges, so a content-type entry from the caller under this key is replaced by
    // the one that matches the encoding.
    h["content-type"] = "application/json; charset=utf-8";
  } else if (op.style == Style::kRoaForm) {
    body = utils::ToForm(morv::ToMap(api_request.Body).value_or(json::Value::MakeObject()));
    h["content-type"] = "application/x-www-form-urlencoded";
  } else {
    json::Value flat = json::Value::MakeObject();
    // Uses the same flattening as signLegacy, so the pairs sent are the pairs signed. Changing it
    // in one place only would make the signature disagree with the body.
    for (const auto& [k, v] : flatBody(api_request.Body)) flat.set(k, json::Value(v.value_or("")));
    body = morv::ToFormString(flat);
    h["content-type"] = "application/x-www-form-urlencoded";
  }
  req.Body = std::make_shared<io::StringReader>(std::move(body));
}

// The credential's query parameters or headers and the signature over what
// the request carries so far. A client without a credential fails for good.
base::Error signLegacy(const Client& client, const Operation& op, const ApiRequest& api_request, morv::Request& req,
                       bool* final) {
  // An exact, case-sensitive match; an absent auth type does not count as anonymous. It comes
  // before the credential check, so a client without a credential can still make anonymous calls.
  if (op.auth_type == Text("Anonymous")) return nullptr;
  if (!client.Credential) {
    *final = true;
    return attempts::InvalidCredentials();
  }
  // Asked for on every attempt, so a retry uses whatever the credential gives at that moment. A
  // failure here returns without setting final, unlike the missing credential above.
  ASSIGN_OR_RETURN(vessalink::credentials::CredentialModel model, client.Credential->GetCredential());
  const bool rpc = op.style == Style::kRpc;
  TextMap& h = req.Headers;
  // Set before the signature: the ROA string to sign covers it.
  if (model.ProviderName) h["x-zmx-credentials-provider"] = model.ProviderName;
  const std::string type = model.Type.value_or("");
  // A bearer token takes the place of the access key signature, so this branch returns before any
  // HMAC is computed. RPC carries the token in the query, ROA in a header.
  if (type == "bearer") {
    if (rpc) {
      req.Query["BearerToken"] = model.BearerToken.value_or("");
      req.Query["SignatureType"] = "BEARERTOKEN";
    } else {
      h["x-zmx-bearer-token"] = model.BearerToken.value_or("");
      h["x-zmx-signature-type"] = "BEARERTOKEN";
    }
    return nullptr;
  }
  // The token is read from SecurityToken, not BearerToken, and travels in a header for RPC as well
  // as ROA. No access key signature is added.
  if (type == "id_token") {
    h["x-zmx-zero-trust-idtoken"] = model.SecurityToken.value_or("");
    return nullptr;
  }
  const std::string ak = model.AccessKeyId.value_or("");
  const Text secret = model.AccessKeySecret.value_or("");
  if (rpc) {
    // This and the next three parameters must be in the query before the copy below, or they would
    // be sent without being covered by the signature.
    if (attempts::NonEmpty(model.SecurityToken)) req.Query["SecurityToken"] = model.SecurityToken;
    req.Query["SignatureMethod"] = "HMAC-SHA1";
    req.Query["SignatureVersion"] = "1.0";
    req.Query["AccessKeyId"] = ak;
    // Body parameters join the copy only: they are signed, but travel in the form body. With
    // Action=Run in the query and Size=2 in the body, both are signed while the query sent has no
    // Size. Signature itself is added after the computation and so is not part of its own input.
    TextMap signed_params = req.Query;
    // On a key present in both places the body's value replaces the query's in the signed set.
    for (auto& [k, v] : flatBody(api_request.Body)) signed_params[k] = std::move(v);
    req.Query["Signature"] = utils::GetRPCSignature(signed_params, req.Method, secret);
    return nullptr;
  }
  // Only credentials with a security token send the key id in a header of its own; otherwise it
  // appears just in the authorization value. Both headers are set before the string to sign is
  // built from the request.
  if (attempts::NonEmpty(model.SecurityToken)) {
    h["x-zmx-accesskey-id"] = ak;
    h["x-zmx-security-token"] = model.SecurityToken;
  }
  // Must stay the last change to the request, since getStringToSign reads it as it stands. A key
  // id of "id1" gives "zmx id1:" followed by the signature; if no signature comes back, nothing
  // follows the colon.
  h["authorization"] = "zmx " + ak + ":" + utils::GetROASignature(utils::getStringToSign(req), secret).value_or("");
  return nullptr;
}

// The common path of the three public methods: each attempt fills the request, signs it, sends it
// and hands the answer to the reader for its style. The runtime object is built once and serves
// all attempts.
base::Result<CallResult> legacyRoad(Client& client, const Operation& op, const ApiRequest& api_request,
                                    const CallOptions& options) {
  // Only the fifteen keys every road shares; the operation's record adds none.
  ASSIGN_OR_RETURN(morv::RuntimeObject runtime,
                   morv::NewRuntimeObject(client.RuntimeOptionsFor(models::Params{}, options, false)));
  return attempts::Run(client, runtime,
                       [&](attempts::Attempt& a, int retries, int64_t delay) -> base::Result<CallResult> {
                         morv::Request& req = *a.request;
                         fillRequest(client, op, api_request, options, retries, delay, req);
                         // Run receives the final flag through the attempt record; an error from
                         // signing returns here, before anything is sent.
                         RETURN_IF_ERROR(signLegacy(client, op, api_request, req, &a.final));
                         ASSIGN_OR_RETURN(a.response, morv::DoRequest(req, &runtime));
                         switch (op.style) {
                           case Style::kRpc:
                             return client.doRPCRequest_opResponse(*a.response, op.body_type);
                           case Style::kRoaJson:
                             return client.doROARequest_opResponse(*a.response, op.body_type);
                           case Style::kRoaForm:
                             // Leaves the switch for the return below, so the lambda ends in a
                             // return whatever the style.
                             break;
                         }
                         return client.doROARequestWithForm_opResponse(*a.response, op.body_type);
                       });
}

}  // namespace

base::Result<CallResult> Client::DoRPCRequest(const Text& action, const Text& version, const Text& protocol,
                                              const Text& method, const Text& auth_type, const Text& body_type,
                                              const ApiRequest& request, const CallOptions& options) {
  // Stays absent: for RPC fillRequest sets the path to "/" and does not read the operation's
  // pathname.
  const Text no_path;
  return legacyRoad(*this, {action, version, protocol, method, auth_type, no_path, body_type, Style::kRpc}, request,
                    options);
}

// The body is written as JSON just as it is, so an array works here, whereas the RPC and form
// styles first convert the body to a map.
base::Result<CallResult> Client::DoROARequest(const Text& action, const Text& version, const Text& protocol,
                                              const Text& method, const Text& auth_type, const Text& pathname,
                                              const Text& body_type, const ApiRequest& request,
                                              const CallOptions& options) {
  return legacyRoad(*this, {action, version, protocol, method, auth_type, pathname, body_type, Style::kRoaJson},
                    request, options);
}

// Differs from DoROARequest only in the style, which selects the form encoding and its own answer
// reader; headers and signing are the same.
base::Result<CallResult> Client::DoROARequestWithForm(const Text& action, const Text& version, const Text& protocol,
                                                      const Text& method, const Text& auth_type, const Text& pathname,
                                                      const Text& body_type, const ApiRequest& request,
                                                      const CallOptions& options) {
  return legacyRoad(*this, {action, version, protocol, method, auth_type, pathname, body_type, Style::kRoaForm},
                    request, options);
}

}  // namespace morvane::client
