/*
 * Sends data-plane requests over HTTP and reads their answers within a size limit. Both senders
 * take the proxy from the environment. Connections::Send keeps one transport per scheme and host
 * for later calls, while sendOneShot decides on each call whether the request needs a transport of
 * its own. A response comes back with its body still to be read, which readAnswer then reads and
 * closes.
 */
#include "internal/dataplane/dataplane.h"
#include "platform/io/io.h"
#include "platform/net/connect.h"
#include "platform/net/proxy_env.h"

namespace vok::dataplane {

namespace {

// The proxy the environment names for the request's host (never for loopback).
base::Result<std::optional<net::Url>> proxyFor(const net::Request& req) {
  net::HostPort hp = net::SplitHostPort(req.host);
  return net::ProxyFromEnvironment(req.scheme, hp.host, hp.port);
}

}  // namespace

base::Result<net::Response> Connections::Send(const net::Request& req, std::chrono::milliseconds timeout) {
  // A reference to the map's own slot, so assigning it below is what keeps the transport. If the
  // proxy lookup fails the slot stays null, and the next call for the same scheme and host looks
  // again.
  std::shared_ptr<const net::Transport>& road = roads_[req.scheme + "://" + req.host];
  if (!road) {
    ASSIGN_OR_RETURN(std::optional<net::Url> proxy, proxyFor(req));
    auto t = std::make_shared<net::Transport>();
    t->proxy = std::move(proxy);
    road = std::move(t);
  }
  client_.SetTimeout(timeout);
  return client_.Do(req, road);
}

base::Result<net::Response> sendOneShot(const std::shared_ptr<net::Client>& client, const net::Request& req,
                                        std::chrono::milliseconds timeout, bool verify_tls) {
  ASSIGN_OR_RETURN(std::optional<net::Url> proxy, proxyFor(req));
  std::shared_ptr<net::Client> use = client;
  if (!use) {
    use = std::make_shared<net::Client>();
    // Applies only to the client made here; a caller's client keeps the timeout it already has.
    use->SetTimeout(timeout);
  }
  std::shared_ptr<net::Transport> transport;
  if (proxy || !verify_tls || !use->HasTransport()) {
    transport = std::make_shared<net::Transport>();
    transport->proxy = proxy;
    transport->tls.verify = verify_tls;
    // A client made for one request has no second one to reuse a connection for.
    transport->pooled = client != nullptr;
  }
  base::Result<net::Response> resp = use->Do(req, transport);
  if (resp.ok() && !client && resp->body) {
    // The one-shot client must outlive the body it hands back.
    struct Holder : io::ReadCloser {
      std::unique_ptr<io::ReadCloser> inner;
      std::shared_ptr<net::Client> owner;
      base::Result<size_t> Read(char* buf, size_t n) override { return inner->Read(buf, n); }
      base::Error Close() override { return inner->Close(); }
    };
    auto holder = std::make_unique<Holder>();
    holder->inner = std::move(resp->body);
    holder->owner = use;
    resp->body = std::move(holder);
  }
  return resp;
}

base::Result<std::string> readAnswer(io::ReadCloser& body, std::string_view source) {
  base::Result<std::string> text = io::ReadAll(body, kAnswerCap);
  (void)body.Close();  // read whole, or given up at the cap
  // Only the size error is reworded to name the source; other read errors pass through unchanged.
  // The shift turns bytes into MiB: 8388608 would print as 8.
  if (!text.ok() && base::As<io::TooLargeError>(text.error())) {
    return base::WrapMsg(text.error(),
                         fmt::format("{} returned an answer larger than {} MiB", source, kAnswerCap >> 20));
  }
  return text;
}

bool answerTooLarge(const base::Error& err) { return base::As<io::TooLargeError>(err) != nullptr; }

}  // namespace vok::dataplane
