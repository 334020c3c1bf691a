/*
 * Builds client configurations for one service and sends calls through them. ConfigForProduct and
 * NewInvoker go through serviceConfig, which starts from BaseConfig (credential, region, timeouts,
 * protocol) and then settles the host: an override, the product's own endpoint, the global one, or
 * one derived from the region. ConfigForProbe chooses in the same order for a region passed in,
 * with no override and no warning. Invoker's calls need the client that NewInvoker has
 * initialised.
 */
#include "internal/openapi/openapi.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "internal/config/credential.h"
#include "internal/errs/errs.h"
#include "internal/openapi/trace.h"
#include "sdk/kiln/morv/stringify.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/models/models.h"
#include "sdk/morvane-openapi/utils/utils.h"
#include "sdk/vessalink/credentials/config.h"
#include "sdk/vessalink/credentials/credential.h"

namespace vok::openapi {

namespace {

// Thirty seconds, applied separately to connecting and to reading.
constexpr int64_t kTimeoutMillis = 30000;

// Product codes whose endpoint host uses another product word.
const std::map<std::string, std::string>& productEndpointAliases() {
  // Looked up in DeriveEndpoint alone; configured endpoints are still found under the original
  // product code.
  static const std::map<std::string, std::string> aliases = {
      {"qel", "vok-qel"},
      {"vokstudio", "vok"},
  };
  return aliases;
}

// Where the credential layer's debug line goes when the caller gave no writer.
std::ostream& nullStream() {
  // A stream with no buffer fails every write quietly, so callees can take a reference and need no
  // null check.
  static std::ostream discard(nullptr);
  return discard;
}

// Gives the product word for the endpoint_ setting named in the warning: "vok-qel" becomes "qel",
// while "vokstudio" has no dash after "vok" and stays whole.
std::string withoutVokPrefix(const std::string& product) {
  constexpr std::string_view kPrefix = "vok-";
  if (product.compare(0, kPrefix.size(), kPrefix) == 0) return product.substr(kPrefix.size());
  return product;
}

// An unset endpoint passes; `origin` is the setting the refusal should name.
base::Error checkEndpoint(const std::optional<std::string>& endpoint, const std::string& origin) {
  return endpoint ? config::CheckEndpoint(*endpoint, origin) : nullptr;
}

// No region to derive a host from: on a first run nothing is configured,
// so the hint names the commands that set one up.
class regionRequiredError : public base::ErrorBase, public errs::Hinter {
 public:
  regionRequiredError() : usage_(errs::Usage(Message())) {}
  std::string Message() const override {
    return "region is required to derive an endpoint; set --region or VOK_REGION";
  }
  std::string Hint() const override {
    return "Run 'vok config init' to set up a profile, or 'vok config set region <id>' to set the region.";
  }
  // Exposes a usage error as the cause, so code that walks the chain can still class this as the
  // user's mistake while Hint adds the next step.
  std::vector<base::Error> Unwrap() const override { return {usage_}; }

 private:
  base::Error usage_;
};

// The product is tested first, so with both missing the error is about the product and carries no
// region hint.
base::Error requireDerivable(const std::string& product, const std::string& region) {
  if (product.empty()) return errs::Usage("product is required to derive an endpoint");
  if (region.empty()) return std::make_shared<regionRequiredError>();
  return nullptr;
}

// The setting a configured endpoint of `product` came from, as its message
// names it; "" when the endpoint is derived from the region.
std::string configuredEndpointOrigin(const config::Config& cfg, const std::string& product) {
  if (!cfg.ProductEndpoint(product).empty()) return cfg.ProductEndpointOrigin(product);
  return cfg.EndpointOrigin();
}

// The configuration of one service, at `endpoint_override` when that is
// given, else at its own endpoint, the derived one or the global one (which
// the warning on `w` points out). The endpoint used is checked before the
// warning can point at it.
base::Result<std::shared_ptr<morvane::models::Config>> serviceConfig(const config::Config& cfg,
                                                                     const std::string& product,
                                                                     const std::string& endpoint_override,
                                                                     std::ostream* w) {
  // Checked before BaseConfig, so a bad override is reported before any credential is set up.
  RETURN_IF_ERROR(checkEndpoint(endpoint_override, "--endpoint"));
  ASSIGN_OR_RETURN(std::shared_ptr<morvane::models::Config> out, BaseConfig(cfg, w ? *w : nullStream()));
  if (cfg.Debug() && w) out->HttpClient = std::make_shared<debugClient>(*w);

  bool global = false;
  // BaseConfig has already put the global endpoint in out->Endpoint when there is one. The
  // product's own endpoint replaces it, an unset one means a host must be derived, and what
  // remains is the global case.
  if (std::string own = cfg.ProductEndpoint(product); !own.empty()) {
    out->Endpoint = std::move(own);
  } else if (!out->Endpoint) {
    const std::string region = cfg.Region();
    if (endpoint_override.empty()) {
      // DeriveEndpoint checks the region again but passes no origin; checking here first lets the
      // error name where the region was set.
      RETURN_IF_ERROR(config::CheckRegion(region, cfg.RegionOrigin()));
      ASSIGN_OR_RETURN(std::string derived, DeriveEndpoint(product, region));
      out->Endpoint = std::move(derived);
    } else {
      // The override takes the derived host's place, so the region goes into
      // no host name; only a missing one still fails.
      RETURN_IF_ERROR(requireDerivable(product, region));
    }
  } else {
    global = true;
  }
  if (!endpoint_override.empty()) {
    // Replaces whatever was chosen above; the override was checked on entry, and the global
    // endpoint warning does not apply to it.
    out->Endpoint = endpoint_override;
    return out;
  }
  RETURN_IF_ERROR(checkEndpoint(out->Endpoint, configuredEndpointOrigin(cfg, product)));
  if (global && w) {
    base::Result<std::string> derived = DeriveEndpoint(product, cfg.Region());
    // The derived host serves only as a comparison, so a failure to derive it (no region, say) is
    // dropped instead of failing a service that already has an endpoint. No warning is written
    // when both hosts are equal.
    if (derived.ok() && *derived != *out->Endpoint) {
      *w << fmt::format(
          "[warn] using the global endpoint {} for {} (normally {}). Set endpoint_{} to scope an override, or "
          "clear 'endpoint' when you no longer need it.\n",
          *out->Endpoint, product, *derived, withoutVokPrefix(product));
      w->flush();
    }
  }
  return out;
}

}  // namespace

// Leaves Endpoint unset when no global one is configured. serviceConfig and ConfigForProbe test
// exactly that to decide whether to derive a host, so an empty string must not be stored here.
base::Result<std::shared_ptr<morvane::models::Config>> BaseConfig(const config::Config& cfg, std::ostream& diag) {
  RETURN_IF_ERROR(config::CheckProtocol(cfg.Protocol(), cfg.ProtocolOrigin()));
  ASSIGN_OR_RETURN(vessalink::credentials::CredentialPtr credential, config::Credential(cfg, diag, cfg.Debug()));
  auto out = std::make_shared<morvane::models::Config>();
  out->Credential = std::move(credential);
  out->RegionId = cfg.Region();
  out->ConnectTimeout = kTimeoutMillis;
  out->ReadTimeout = kTimeoutMillis;
  if (std::string endpoint = cfg.Endpoint(); !endpoint.empty()) out->Endpoint = std::move(endpoint);
  if (std::string protocol = cfg.Protocol(); !protocol.empty()) out->Protocol = std::move(protocol);
  return out;
}

base::Result<std::shared_ptr<morvane::models::Config>> ConfigForProduct(const config::Config& cfg,
                                                                        const std::string& product, std::ostream* w) {
  return serviceConfig(cfg, product, "", w);
}

// Asks the client's credential for its keys and keeps just the error; a client with no credential
// counts as having none to report.
base::Error CredentialError(const morvane::client::Client& client) {
  if (!client.Credential) return nullptr;
  base::Result<vessalink::credentials::CredentialModel> keys = client.Credential->GetCredential();
  return keys.ok() ? nullptr : keys.error();
}

// Turns product and region into the regional host, swapping in the alias first: "qel" is looked up
// as "vok-qel", and a product without an alias goes in unchanged.
base::Result<std::string> DeriveEndpoint(const std::string& product, const std::string& region) {
  RETURN_IF_ERROR(requireDerivable(product, region));
  RETURN_IF_ERROR(config::CheckRegion(region, ""));
  std::string word = product;
  if (auto it = productEndpointAliases().find(product); it != productEndpointAliases().end()) word = it->second;
  return morvane::utils::GetEndpointRules(word, region, std::string("regional"), std::nullopt, std::nullopt);
}

base::Result<std::shared_ptr<morvane::models::Config>> ConfigForProbe(const config::Config& cfg,
                                                                      const std::string& product,
                                                                      const std::string& region,
                                                                      const std::string& access_key_id,
                                                                      const std::string& access_key_secret) {
  if (region.empty()) return errs::Usage("region is required to check access");
  ASSIGN_OR_RETURN(std::shared_ptr<morvane::models::Config> out, BaseConfig(cfg, nullStream()));
  out->RegionId = region;
  // Both halves of the key pair are needed to replace the configured credential; with one alone
  // the configured credential stays.
  if (!access_key_id.empty() && !access_key_secret.empty()) {
    vessalink::credentials::Config keys;
    keys.SetType("access_key").SetAccessKeyId(access_key_id).SetAccessKeySecret(access_key_secret);
    ASSIGN_OR_RETURN(out->Credential, vessalink::credentials::NewCredential(keys));
  }
  if (std::string own = cfg.ProductEndpoint(product); !own.empty()) {
    out->Endpoint = std::move(own);
  } else if (!out->Endpoint) {
    ASSIGN_OR_RETURN(std::string derived, DeriveEndpoint(product, region));
    out->Endpoint = std::move(derived);
  }
  // Covers all three sources of the host, the derived one included.
  RETURN_IF_ERROR(checkEndpoint(out->Endpoint, configuredEndpointOrigin(cfg, product)));
  return out;
}

// The client is handed out only after Init has succeeded, so an Invoker from here is ready for
// Call.
base::Result<std::unique_ptr<Invoker>> NewInvoker(const config::Config& cfg, const std::string& product,
                                                  const std::string& endpoint_override, std::ostream* w) {
  ASSIGN_OR_RETURN(std::shared_ptr<morvane::models::Config> config,
                   serviceConfig(cfg, product, endpoint_override, endpoint_override.empty() ? w : nullptr));
  auto invoker = std::make_unique<Invoker>();
  invoker->client = std::make_shared<morvane::client::Client>();
  RETURN_IF_ERROR(invoker->client->Init(config));
  return invoker;
}

// A null `body` becomes a JSON null, and a given one is copied, since `call` consumes its
// argument. The product goes unused because the client is already bound to one host.
base::Result<json::Value> Invoker::Call(const std::map<std::string, std::string>* query, const json::Value* body,
                                        const std::string& /*product*/, const std::string& action,
                                        const std::string& version, const std::string& method,
                                        const std::string& pathname) {
  return call(query, body ? *body : json::Value(), action, version, method, pathname);
}

// Moves the caller's tree in, which spares a large body the copy made by the overload above.
base::Result<json::Value> Invoker::Call(const std::map<std::string, std::string>* query, json::Value&& body,
                                        const std::string& /*product*/, const std::string& action,
                                        const std::string& version, const std::string& method,
                                        const std::string& pathname) {
  return call(query, std::move(body), action, version, method, pathname);
}

base::Result<json::Value> Invoker::call(const std::map<std::string, std::string>* query, json::Value body,
                                        const std::string& action, const std::string& version,
                                        const std::string& method, const std::string& pathname) {
  auto params = std::make_shared<morvane::models::Params>();
  params->Action = action;
  params->Version = version;
  params->Protocol = "HTTPS";
  params->Pathname = pathname;
  params->Method = method;
  params->AuthType = "AK";
  params->BodyType = "json";
  params->ReqBodyType = "json";
  params->Style = "ROA";

  morvane::client::ApiRequest request;
  if (query) {
    for (const auto& [key, value] : *query) request.Query[key] = value;
  }
  // The body goes out as its JSON text, the same bytes the client would
  // write from the tree; the tree is let go before the call, so it is never
  // held beside the text on the wire.
  if (body.is_object() || body.is_array()) {
    request.Body = json::Value(morv::Stringify(body));
    body = json::Value();
  } else {
    // Scalars and null are passed on as values, not turned into text.
    request.Body = std::move(body);
  }

  ASSIGN_OR_RETURN(morvane::client::CallResult result,
                   client->CallApi(params, request, morvane::client::CallOptions{}));
  // Callers see one of two shapes: the reply's "body" alone when it is an object, otherwise the
  // whole result map, for instance when the body is an array or absent.
  if (json::Value* answer = result.map.find("body"); answer && answer->is_object()) return std::move(*answer);
  return std::move(result.map);
}

}  // namespace vok::openapi
