// The local proxy's side of its loopback server: the screening of each
// request, forwarding it upstream with the gateway token, the retry after a
// 401, relaying the answer as it streams, the error replies and log lines.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "internal/proxy/policy.h"
#include "internal/proxy/proxy.h"
#include "platform/io/io.h"
#include "platform/net/connect.h"
#include "platform/sys/rfc3339.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"

namespace vok::proxy {

struct Server::Impl {
  net::Client client;
  std::shared_ptr<const net::Transport> transport;
};

Server::Server(TargetFunc target, dataplane::AuthProvider* auth, int log_fd, Limits lim, net::TlsSettings tls)
    : TargetURL(std::move(target)), Auth(auth), LogFd(log_fd), limits(lim), impl_(std::make_unique<Impl>()) {
  // Built once and shared: the pool is keyed by transport, so one per request
  // would mean a TLS handshake per request. No proxy from the environment.
  auto t = std::make_shared<net::Transport>();
  t->connect_timeout = limits.dial;
  t->response_header_timeout = limits.response_header;
  t->idle_timeout = limits.idle;
  // With no overall time-out nothing else would bound a stalled handshake.
  t->tls_handshake_timeout = limits.dial;
  // Every concurrent local connection keeps its upstream one, up to the
  // thousand connections the server is built for: below that, the rest
  // would be dropped after each answer and the next request would pay a new
  // TLS handshake. Idle ones still expire, and the bound holds what a crowd
  // that went quiet may keep open upstream.
  t->max_idle_conns = 1024;
  t->tls = std::move(tls);
  impl_->transport = t;
  impl_->client.SetTransport(t);
  impl_->client.SetTimeout(Millis(0));
}

Server::~Server() = default;

void Server::Logf(const std::string& message) const {
  if (LogFd < 0) return;
  std::string line = sys::FormatRFC3339(sys::Now()) + " " + message + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(LogFd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed log must not end the proxy
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

PortInUseError::PortInUseError(int port, base::Error err) : Port(port), Err(std::move(err)) {}
std::string PortInUseError::Message() const {
  return fmt::format("local port {} is not available: {}", Port, Err ? Err->Message() : "");
}
std::vector<base::Error> PortInUseError::Unwrap() const { return {std::make_shared<errs::UsageError>(Message()), Err}; }

base::Result<std::unique_ptr<net::server::Listener>> Listen(int port) {
  auto listener = net::server::Listener::Listen(port);
  if (!listener.ok()) return base::Error(std::make_shared<PortInUseError>(port, listener.error()));
  return listener;
}

namespace {

// The upstream request for a local one: the gateway's headers, and of the
// client's only what the MCP transport itself needs end to end (the body's
// type, the session, the protocol revision the two ends agreed, and where a
// cut event stream resumes). Credentials of the local client never go up.
net::Request upstreamRequest(const net::server::ServerRequest& req, Upstream up, const dataplane::HeaderMap& auth) {
  net::Request out;
  out.method = req.method;
  out.scheme = std::move(up.scheme);
  out.host = std::move(up.host);
  out.target = std::move(up.target);
  out.headers.reserve(auth.size() + 5);
  for (auto& [k, v] : auth) out.headers.emplace_back(k, v);
  for (const char* name : {"Content-Type", "Mcp-Session-Id", "MCP-Protocol-Version", "Last-Event-ID"}) {
    auto value = req.Header(name);
    if (value && !value->empty()) out.headers.emplace_back(name, std::string(*value));
  }
  out.headers.emplace_back("Accept", "application/json, text/event-stream");
  // The request outlives every attempt, and each reads the body afresh.
  if (!req.body.empty()) out.body = io::StringReader::Borrow(req.body);
  // Abandoned when the client leaves or shutdown gives up on the request.
  out.cancel = req.cancel;
  return out;
}

// The fields of an answer that reach the client, and whether its body is a
// stream: an event stream, or a body that ends only when the upstream says
// so, is ended by shutdown rather than waited for.
net::server::Relay relayOf(const net::Response& res) {
  net::server::Relay relay;
  relay.fields.reserve(4);
  bool has_length = false, event_stream = false;
  for (auto& [k, v] : res.headers) {
    for (const char* name : {"Content-Type", "Mcp-Session-Id", "Cache-Control", "Content-Length"}) {
      if (!text::EqualFold(k, name)) continue;
      relay.fields.emplace_back(name, v);
      if (text::EqualFold(k, "Content-Length")) has_length = true;
      if (text::EqualFold(k, "Content-Type") && text::EqualFold(std::string_view(v).substr(0, 17), "text/event-stream"))
        event_stream = true;
    }
  }
  relay.stream = event_stream || !has_length;
  return relay;
}

// The reply to an exchange that got no answer, and its log line. One
// abandoned on purpose (the client left, or shutdown ran out of time) has
// nobody to read a reply.
std::optional<net::server::TextReply> failureReply(const Server& s, const base::Error& err) {
  if (base::As<net::CancelledError>(err)) return std::nullopt;
  if (base::As<net::TimeoutError>(err)) {
    s.Logf("gateway timeout: " + err->Message());
    return net::server::TextReply{504, "gateway timeout"};
  }
  s.Logf("gateway unreachable: " + err->Message());
  return net::server::TextReply{502, "gateway unreachable"};
}

// A request the serving loop forwards itself.
class LoopForward : public net::server::Forward {
 public:
  explicit LoopForward(const Server& server) : s_(server) {}

  // A refused token is refreshed and the request sent again on a serving
  // thread: the refresh is a call of its own.
  std::optional<net::server::Relay> OnHead(const net::Response& head) override {
    if (head.status == 401) return std::nullopt;
    return relayOf(head);
  }

  // The loop gives up a cancelled request without asking; should one come
  // here all the same, its 502 is logged as every other.
  net::server::TextReply OnFailure(const base::Error& err) override {
    if (auto reply = failureReply(s_, err)) return *reply;
    s_.Logf("gateway unreachable: " + err->Message());
    return net::server::TextReply{502, "gateway unreachable"};
  }

  void OnCut(const base::Error& err) override { s_.Logf("upstream stream ended: " + err->Message()); }

 private:
  const Server& s_;
};

// What the loopback server hands each request to.
class Forwarder : public net::server::Handler {
 public:
  Forwarder(Server& server, int listen_port) : s_(server), listen_port_(listen_port) {}

  std::optional<net::server::TextReply> Admit(const net::server::ServerRequest& req) override {
    LocalRequest local;
    local.method = req.method;
    local.hosts = req.Values("Host");
    local.origin = req.Header("Origin");
    local.transfer_encodings = req.Values("Transfer-Encoding");
    local.target = req.target;
    auto refused = Screen(local, listen_port_);
    if (!refused) return std::nullopt;
    return net::server::TextReply{refused->status, std::string(refused->message)};
  }

  // The loop forwards a request when the gateway's token is at hand; one
  // that must first be fetched is sent from a serving thread.
  std::unique_ptr<net::server::Forward> Route(const net::server::ServerRequest& req) override {
    auto up = s_.TargetURL(req.target);
    if (!up.ok()) return nullptr;
    auto auth = s_.Auth->HeadersAtHand();
    if (!auth) return nullptr;
    auto forward = std::make_unique<LoopForward>(s_);
    forward->request = upstreamRequest(req, std::move(*up), *auth);
    forward->transport = s_.impl_->transport;
    return forward;
  }

  void Serve(const net::server::ServerRequest& req, net::server::ResponseWriter& w) override {
    auto up = s_.TargetURL(req.target);
    if (!up.ok()) return UpstreamError(up.error(), w);
    auto res = Send(req, *up);
    if (!res.ok()) return UpstreamError(res.error(), w);
    if (res->status != 401) return Relay(*res, w);
    if (res->body) (void)res->body->Close();  // the refused answer is not relayed
    RetryWithAFreshToken(req, *up, w);
  }

  void Resume(const net::server::ServerRequest& req, int status, net::server::ResponseWriter& w) override {
    auto up = s_.TargetURL(req.target);
    if (!up.ok()) return UpstreamError(up.error(), w);
    if (status != 401) return Serve(req, w);
    RetryWithAFreshToken(req, *up, w);
  }

 private:
  void RetryWithAFreshToken(const net::server::ServerRequest& req, const Upstream& up, net::server::ResponseWriter& w) {
    s_.Logf("upstream 401; refreshing gateway token and retrying once");
    auto fresh = s_.Auth->Refresh();
    if (!fresh.ok()) {
      s_.Logf("token refresh failed: " + fresh.error()->Message());
      (void)w.Text(401, "gateway authentication failed");
      return;
    }
    auto res = Send(req, up);
    if (!res.ok()) return UpstreamError(res.error(), w);
    Relay(*res, w);
  }

  base::Result<net::Response> Send(const net::server::ServerRequest& req, const Upstream& up) {
    auto headers = s_.Auth->Headers();
    if (!headers.ok()) return headers.error();
    return s_.impl_->client.Do(upstreamRequest(req, up, *headers));
  }

  void UpstreamError(const base::Error& err, net::server::ResponseWriter& w) {
    if (auto reply = failureReply(s_, err)) (void)w.Text(reply->status, reply->message);
  }

  void Relay(net::Response& res, net::server::ResponseWriter& w) {
    struct Closer {
      net::Response& r;
      ~Closer() {
        if (r.body) (void)r.body->Close();  // every way out releases the upstream
      }
    } closer{res};
    net::server::Relay relay = relayOf(res);
    for (const auto& [name, value] : relay.fields) w.AddHeader(name, value);
    w.WriteHead(res.status);
    if (!w.Flush()) return;
    if (relay.stream && !w.MarkStream()) return;
    // Not zero-filled: every request would pay for clearing 32 KiB.
    auto buf = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
    for (;;) {
      if (!res.body) break;
      auto n = res.body->Read(buf.get(), kCopyBuffer);
      if (!n.ok()) {
        // A stream ended by shutdown or by the client leaving is no news.
        if (!base::As<net::CancelledError>(n.error()) && !(relay.stream && w.ShuttingDown()))
          s_.Logf("upstream stream ended: " + n.error()->Message());
        return;  // never ended: a cut stream must not look complete
      }
      if (*n == 0) break;
      w.Write(std::string_view(buf.get(), *n));
      if (!w.Flush()) return;
    }
    (void)w.End();
  }

  Server& s_;
  int listen_port_;
};

}  // namespace

base::Error Serve(net::server::StopSignal& stop, net::server::Listener& listener, Server& server) {
  Forwarder forwarder(server, listener.port());
  net::server::ServerOptions options;
  options.header_read = server.limits.header_read;
  options.grace = server.limits.grace;
  options.header_limit = kHeaderLimit;
  options.body_limit = kBodyLimit;
  options.shutting_down = [&server] { server.Logf("shutting down"); };
  options.log = [&server](const std::string& line) { server.Logf(line); };
  return net::server::Serve(stop, listener, forwarder, options);
}

}  // namespace vok::proxy
