// The process-wide cache of HTTP clients, one per client tag, so that calls
// with the same options to the same host share one connection pool.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/http.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/runtime_object.h"

namespace morv {

// A cached client sends with its own pooled HTTP client and ignores the
// transport argument: its transport is installed once, by DoRequest.
class morvClient : public HttpClient {
 public:
  base::Result<net::Response> Call(const net::Request& request,
                                   std::shared_ptr<const net::Transport> transport) override;

  std::mutex mu;  // guards the configuration below
  net::Client httpClient;
  bool initialised = false;
};

// The options that shape a connection, concatenated without separators, then
// the domain: "false30000300000api.example:8443".
std::string getClientTag(const RuntimeObject& runtime, const std::optional<std::string>& domain);

// The cached client of `tag`, made (not yet initialised) on first use. The
// cache is never emptied.
std::shared_ptr<morvClient> getMorvClient(const std::string& tag);

}  // namespace morv
