// What the local proxy lets through to the gateway: the screening of a local
// request before anything is sent upstream, apart from how the server reads
// requests and writes replies.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vok::proxy {

// The parts of a local request that decide whether it may go upstream.
struct LocalRequest {
  std::string_view method;
  std::vector<std::string_view> hosts;  // every Host field, in order
  std::optional<std::string_view> origin;
  std::vector<std::string_view> transfer_encodings;  // every Transfer-Encoding field, in order
  std::string_view target;                           // as received
};

// A request answered here: the status and the plain-text message.
struct Refusal {
  int status;
  std::string_view message;
};

// The first reason to answer the request here, or none when it may go on.
std::optional<Refusal> Screen(const LocalRequest& req, int listen_port);

// Whether the target names the tool endpoint: "/mcp" with any query, or a
// path under "/mcp/" that no spelling of "." or ".." leads out of, with no
// encoded "?" or "#" that a decoding reader would end the path at. The rest
// of the gateway (its admin endpoints hand out and rotate a credential) is
// not what the proxy is for.
bool McpTarget(std::string_view target);

}  // namespace vok::proxy
