// The seam between the loaded configuration and the generic API client: one
// client configuration per service (credential, region, time-outs, endpoint,
// the --debug tracer), the endpoint each service is reached at, and an
// invoker that calls any operation with a JSON body.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "internal/config/config.h"
#include "platform/base/error.h"
#include "platform/json/value.h"

namespace morvane::models {
struct Config;
}
namespace morvane::client {
class Client;
}

namespace vok::openapi {

// The part every configuration shares: credential, region (set even when
// empty), 30 s connect and read time-outs, the global endpoint and the
// protocol when configured. `diag` receives the credential layer's one debug
// line and must outlive the configuration.
base::Result<std::shared_ptr<morvane::models::Config>> BaseConfig(const config::Config& cfg, std::ostream& diag);

// The configuration of one service. `w` (may be null) receives the
// global-endpoint warning and, with --debug, the request trace; it must
// outlive the configuration. The endpoint chosen is host[:port] (one of
// another form is a usage error naming its key or variable,
// config::CheckEndpoint), and a region pasted into a derived host must be a
// host-name label (a usage error naming where it came from,
// config::CheckRegion).
base::Result<std::shared_ptr<morvane::models::Config>> ConfigForProduct(const config::Config& cfg,
                                                                        const std::string& product, std::ostream* w);

// The typed client of a service (C: a service client, whose kProduct names
// its product) for one run: its configuration from ConfigForProduct, then
// the client's own Init. Every command group builds its clients this way.
template <class C>
base::Result<std::shared_ptr<C>> NewClient(const config::Config& cfg, std::ostream* w) {
  ASSIGN_OR_RETURN(std::shared_ptr<morvane::models::Config> config, ConfigForProduct(cfg, C::kProduct, w));
  auto client = std::make_shared<C>();
  RETURN_IF_ERROR(client->Init(config));
  return client;
}

// The error the client's credential gives when asked for its keys now (no
// credentials found, a source that fails), or null when it gives them or the
// client has none. The credential is otherwise first asked when a request is
// signed; a command that must report a missing one before a refusal of its
// own asks here.
base::Error CredentialError(const morvane::client::Client& client);

// "<product word>.<region>.<service domain>", the product word aliased and
// lower-cased. An empty product or region, or a region that is not one
// host-name label, is a usage error.
base::Result<std::string> DeriveEndpoint(const std::string& product, const std::string& region);

// A throw-away configuration to test keys with before they are saved: never
// warns, never traces. With both keys given they replace the configured
// credential.
base::Result<std::shared_ptr<morvane::models::Config>> ConfigForProbe(const config::Config& cfg,
                                                                      const std::string& product,
                                                                      const std::string& region,
                                                                      const std::string& access_key_id,
                                                                      const std::string& access_key_secret);

// Calls any operation of a service through one initialised generic client.
class Invoker {
 public:
  // `query` and `body` may be null (absent); `body` is a JSON object. The
  // result is the answer's body when that is an object, else the whole
  // answer map ({"body", "headers", "statusCode"}).
  base::Result<json::Value> Call(const std::map<std::string, std::string>* query, const json::Value* body,
                                 const std::string& product, const std::string& action, const std::string& version,
                                 const std::string& method, const std::string& pathname);
  // Call with a body that the caller gives up (null: none): it is moved
  // into the request and written out once, so a large body is not copied.
  base::Result<json::Value> Call(const std::map<std::string, std::string>* query, json::Value&& body,
                                 const std::string& product, const std::string& action, const std::string& version,
                                 const std::string& method, const std::string& pathname);

  std::shared_ptr<morvane::client::Client> client;

 private:
  base::Result<json::Value> call(const std::map<std::string, std::string>* query, json::Value body,
                                 const std::string& action, const std::string& version, const std::string& method,
                                 const std::string& pathname);
};

// With a non-empty `endpoint_override` the endpoint becomes that text and
// neither the warning nor the trace is written (the endpoint is still
// resolved, so a missing region still fails). The override is held to the
// form of ConfigForProduct's endpoint before anything else.
base::Result<std::unique_ptr<Invoker>> NewInvoker(const config::Config& cfg, const std::string& product,
                                                  const std::string& endpoint_override, std::ostream* w);

}  // namespace vok::openapi
