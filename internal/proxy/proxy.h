// The local reverse proxy lets tools on this machine reach an instance's
// tool service without credentials of their own: the gateway token is
// added on the way out (and refreshed once after a 401), so it is never
// handed to them. Only the forwarding policy lives here; reading requests
// and framing replies belong to the loopback server of platform/net, which
// keeps the HTTP parser and its library inside that one folder.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/dataplane/dataplane.h"
#include "platform/base/error.h"
#include "platform/net/http.h"
#include "platform/net/server/server.h"

namespace vok::proxy {

using Millis = std::chrono::milliseconds;

// Where one local request goes: the parts of the upstream request, built
// from validated pieces and never by re-parsing a joined URL text.
struct Upstream {
  std::string scheme = "https";
  std::string host;    // "name" or "name:port"
  std::string target;  // the local request target, byte for byte
};
// Local request target ("/mcp?x=1") -> upstream.
using TargetFunc = std::function<base::Result<Upstream>(const std::string& target)>;

inline constexpr size_t kBodyLimit = 16u << 20;
inline constexpr size_t kHeaderLimit = 1u << 20;
inline constexpr size_t kCopyBuffer = 32768;

// Time limits; tests shorten them.
struct Limits {
  Millis header_read{20000};      // a local request's header block
  Millis grace{5000};             // open requests at shutdown
  Millis dial{10000};             // upstream connect, TLS included
  Millis response_header{60000};  // upstream status line
  Millis idle{90000};             // pooled upstream connection
};

class Server {
 public:
  // `log_fd` < 0: no log. `auth` must outlive the server.
  Server(TargetFunc target, dataplane::AuthProvider* auth, int log_fd, Limits limits = {}, net::TlsSettings tls = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One whole line (UTC time, blank, message, newline) in a single write, so
  // lines of concurrent requests never interleave.
  void Logf(const std::string& message) const;

  TargetFunc TargetURL;
  dataplane::AuthProvider* Auth;
  int LogFd;
  Limits limits;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "local port %d is not available: %v"; reported as a usage error.
class PortInUseError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  PortInUseError(int port, base::Error err);
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;
  std::string ErrorType() const override { return "PortInUse"; }
  std::string Hint() const override { return "Choose another port with --port."; }
  int Port;
  base::Error Err;
};

// A listener on 127.0.0.1:port (0: any free port), or a PortInUseError.
base::Result<std::unique_ptr<net::server::Listener>> Listen(int port);

// Serves connections until `stop` fires, then shuts down: idle connections
// and event streams end at once, other requests get the grace period. Every
// serving thread is joined before it returns.
base::Error Serve(net::server::StopSignal& stop, net::server::Listener& listener, Server& server);

}  // namespace vok::proxy
