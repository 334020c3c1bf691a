// The loopback server of the local proxy: reading local requests with their
// checks, forwarding them upstream, streaming the answers back, shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/proxy/policy.h"
#include "internal/proxy/proxy.h"
#include "internal/state/rfc3339.h"
#include "platform/io/io.h"
#include "platform/net/connect.h"
#include "platform/sys/sys.h"

namespace vok::proxy {
namespace http = boost::beast::http;
namespace {

std::string_view SV(boost::beast::string_view v) { return std::string_view(v.data(), v.size()); }

using Clock = std::chrono::steady_clock;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Writes everything or fails; never raises SIGPIPE.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 502: return "Bad Gateway";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string StatusLine(int version, int status, std::string_view reason) {
  // The blank stays when the phrase is empty: the status line's syntax has it.
  std::string r = reason.empty() ? Reason(status) : std::string(reason);
  return fmt::format("HTTP/{}.{} {} {}\r\n", version / 10, version % 10, status, r);
}

// One connection of the local server.
struct Conn {
  int fd = -1;
  int listen_port = 0;
  std::atomic<bool> idle{true};        // between requests: shutdown may end it at once
  std::atomic<bool> streaming{false};  // copying a stream: shutdown ends it at once
  std::atomic<bool> done{false};
  // The client hung up; seen by the serving loop, which polls every
  // connection for it. With `forwarding` (the other side's flag, both
  // sequentially consistent) whichever side comes second cancels.
  std::atomic<bool> hung{false};
  std::atomic<bool> forwarding{false};
  std::thread thread;

  // The upstream exchange of the request being forwarded, if any.
  void SetCancel(std::shared_ptr<net::Canceller> c) {
    std::lock_guard<std::mutex> l(mu);
    cancel = std::move(c);
  }
  void CancelUpstream() {
    std::shared_ptr<net::Canceller> c;
    {
      std::lock_guard<std::mutex> l(mu);
      c = cancel;
    }
    if (c) c->Cancel();
  }

 private:
  std::mutex mu;
  std::shared_ptr<net::Canceller> cancel;
};

// "5s", or "300ms" for a limit that is no whole number of seconds.
std::string DurationText(Millis d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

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
  // Every concurrent local connection keeps its upstream one: with the
  // default of two idle per host, the rest would be dropped after each
  // answer and the next request would pay a new TLS handshake.
  t->max_idle_conns = 64;
  t->tls = std::move(tls);
  impl_->transport = t;
  impl_->client.SetTransport(t);
  impl_->client.SetTimeout(Millis(0));
}

Server::~Server() = default;

void Server::Logf(const std::string& message) const {
  if (LogFd < 0) return;
  std::string line = state::FormatRFC3339(sys::Now()) + " " + message + "\n";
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
std::vector<base::Error> PortInUseError::Unwrap() const {
  return {std::make_shared<errs::UsageError>(Message()), Err};
}

base::Result<std::unique_ptr<Listener>> Listener::Listen(int port) {
  auto fail = [port](int err) -> base::Error {
    return std::make_shared<PortInUseError>(
        port, base::Errorf("listen tcp 127.0.0.1:{}: {}", port, std::strerror(err)));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  // A restart right after a stop must not meet TIME_WAIT; never SO_REUSEPORT,
  // which would let two proxies share one port.
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  return std::unique_ptr<Listener>(new Listener(fd, ntohs(addr.sin_port)));
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

StopSignal::StopSignal() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}
StopSignal::~StopSignal() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}
void StopSignal::Stop() {
  if (stopped_.exchange(true)) return;
  char c = 1;
  (void)!::write(pipe_[1], &c, 1);  // a full pipe already wakes the reader
}

namespace {

class Session {
 public:
  Session(Server& server, Conn& conn, StopSignal& stop) : s_(server), c_(conn), stop_(stop) {}

  void Run() {
    while (!stop_.stopped()) {
      c_.idle = true;
      if (!ServeOne()) break;
    }
  }

 private:
  enum class ReadResult { kOk, kClosed, kTimeout, kError };

  // Reads more bytes, waiting at most until `deadline` (none when max()).
  ReadResult Fill(Clock::time_point deadline) {
    for (;;) {
      int wait = -1;
      if (deadline != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        if (left <= 0) return ReadResult::kTimeout;
        wait = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      pollfd p{c_.fd, POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return ReadResult::kTimeout;
      char buf[16384];
      ssize_t n = ::recv(c_.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ReadResult::kError;
      if (n == 0) return ReadResult::kClosed;
      pending_.append(buf, static_cast<size_t>(n));
      return ReadResult::kOk;
    }
  }

  // Feeds the parser until `until` holds; false on a read or parse failure.
  template <typename Parser, typename Pred>
  bool Feed(Parser& parser, Pred until, Clock::time_point deadline, boost::beast::error_code* out) {
    while (!until()) {
      boost::beast::error_code ec;
      if (!pending_.empty()) {
        size_t used = parser.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
        pending_.erase(0, used);
        if (!ec) continue;
        if (ec != http::error::need_more) {
          *out = ec;
          return false;
        }
      }
      ReadResult r = Fill(deadline);
      if (r == ReadResult::kClosed) {
        parser.put_eof(ec);
        if (ec || !until()) {
          *out = ec ? ec : http::error::partial_message;
          return false;
        }
        return true;
      }
      if (r != ReadResult::kOk) {
        *out = http::error::partial_message;
        return false;
      }
    }
    return true;
  }

  // Plain text replies end in a newline; the connection stays usable.
  bool Plain(int version, int status, std::string_view msg, bool keep_alive) {
    std::string body = std::string(msg) + "\n";
    std::string out = StatusLine(version, status, "") + "Content-Type: text/plain; charset=utf-8\r\n" +
                      fmt::format("Content-Length: {}\r\n", body.size()) +
                      (keep_alive ? "" : "Connection: close\r\n") + "\r\n" + body;
    return WriteAll(c_.fd, out) && keep_alive;
  }

  // One request and its reply; false when the connection ends.
  bool ServeOne() {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    parser.body_limit(kBodyLimit);
    boost::beast::error_code ec;
    bool started = !pending_.empty();
    if (!started) {
      ReadResult r = Fill(Clock::time_point::max());
      if (r != ReadResult::kOk) return false;
    }
    c_.idle = false;
    auto head_deadline = Clock::now() + s_.limits.header_read;
    if (!Feed(parser, [&] { return parser.is_header_done(); }, head_deadline, &ec)) {
      // A declared length over the limit is a body failure, found early.
      if (ec == http::error::body_limit) (void)Plain(11, 400, "failed to read request body", false);
      else if (ec == http::error::header_limit) (void)Plain(11, 400, "request header block too large", false);
      else if (ec != http::error::partial_message) (void)Plain(11, 400, "malformed request", false);
      return false;
    }
    auto& req = parser.get();
    int version = req.version() == 10 ? 10 : 11;
    bool keep = req.keep_alive();
    LocalRequest local;
    local.method = SV(req.method_string());
    for (auto [it, end] = req.equal_range(http::field::host); it != end; ++it) local.hosts.push_back(SV(it->value()));
    if (auto origin = req.find(http::field::origin); origin != req.end()) local.origin = SV(origin->value());
    local.target = SV(req.target());
    if (auto refused = Screen(local, c_.listen_port)) return Finish(parser, version, refused->status, refused->message, keep);

    auto expect = req.find(http::field::expect);
    if (expect != req.end() && IEquals(SV(expect->value()), "100-continue") && !parser.is_done() &&
        pending_.empty()) {
      if (!WriteAll(c_.fd, StatusLine(version, 100, "Continue") + "\r\n")) return false;
    }
    if (!Feed(parser, [&] { return parser.is_done(); }, Clock::time_point::max(), &ec)) {
      (void)Plain(version, 400, "failed to read request body", false);
      return false;
    }
    return Forward(req, version, keep);
  }

  // Refuses before the body: a body that did not come is never read, so the
  // connection closes unless the request had none.
  template <typename Parser>
  bool Finish(Parser& parser, int version, int status, std::string_view msg, bool keep) {
    boost::beast::error_code ec;
    bool whole = parser.is_done() ||
                 Feed(parser, [&] { return parser.is_done(); }, Clock::now() + s_.limits.header_read, &ec);
    return Plain(version, status, msg, keep && whole);
  }

  base::Result<net::Response> Send(const http::request<http::string_body>& req, const Upstream& up,
                                   const std::shared_ptr<net::Canceller>& cancel) {
    auto headers = s_.Auth->Headers();
    if (!headers.ok()) return headers.error();
    net::Request out;
    out.method = std::string(req.method_string());
    out.scheme = up.scheme;
    out.host = up.host;
    out.target = up.target;
    for (auto& [k, v] : *headers) out.headers.emplace_back(k, v);
    for (const char* name : {"Content-Type", "Mcp-Session-Id"}) {
      auto it = req.find(name);
      if (it != req.end() && !it->value().empty()) out.headers.emplace_back(name, std::string(it->value()));
    }
    out.headers.emplace_back("Accept", "application/json, text/event-stream");
    // A fresh reader per attempt: the first send consumed the old one.
    if (!req.body().empty()) out.body = std::make_shared<io::StringReader>(req.body());
    out.cancel = cancel;
    return s_.impl_->client.Do(out);
  }

  bool UpstreamError(const base::Error& err, int version, bool keep) {
    // Abandoned on purpose (the client left, or shutdown ran out of time):
    // nobody is there to read an answer.
    if (base::As<net::CancelledError>(err)) return false;
    if (base::As<net::TimeoutError>(err)) {
      s_.Logf("gateway timeout: " + err->Message());
      return Plain(version, 504, "gateway timeout", keep);
    }
    s_.Logf("gateway unreachable: " + err->Message());
    return Plain(version, 502, "gateway unreachable", keep);
  }

  // Publishes the request's canceller for the serving loop while it is
  // forwarded; a client that hung up before that is cancelled here.
  struct Forwarding {
    Conn& c;
    std::shared_ptr<net::Canceller> cancel = std::make_shared<net::Canceller>();
    explicit Forwarding(Conn& conn) : c(conn) {
      c.SetCancel(cancel);
      c.forwarding = true;
      if (c.hung) cancel->Cancel();
    }
    ~Forwarding() {
      c.forwarding = false;
      c.SetCancel(nullptr);
    }
  };

  bool Forward(const http::request<http::string_body>& req, int version, bool keep) {
    auto up = s_.TargetURL(std::string(req.target()));
    if (!up.ok()) return UpstreamError(up.error(), version, keep);
    Forwarding fwd(c_);
    auto res = Send(req, *up, fwd.cancel);
    if (!res.ok()) return UpstreamError(res.error(), version, keep);
    if (res->status == 401) {
      if (res->body) (void)res->body->Close();  // the refused answer is not relayed
      s_.Logf("upstream 401; refreshing gateway token and retrying once");
      auto fresh = s_.Auth->Refresh();
      if (!fresh.ok()) {
        s_.Logf("token refresh failed: " + fresh.error()->Message());
        return Plain(version, 401, "gateway authentication failed", keep);
      }
      res = Send(req, *up, fwd.cancel);
      if (!res.ok()) return UpstreamError(res.error(), version, keep);
    }
    return Relay(*res, version, keep);
  }

  bool Relay(net::Response& res, int version, bool keep) {
    struct Closer {
      net::Response& r;
      ~Closer() {
        if (r.body) (void)r.body->Close();  // every way out releases the upstream
      }
    } closer{res};
    std::string head = StatusLine(version, res.status, "");
    bool has_length = false, event_stream = false;
    for (auto& [k, v] : res.headers) {
      for (const char* name : {"Content-Type", "Mcp-Session-Id", "Cache-Control", "Content-Length"}) {
        if (!IEquals(k, name)) continue;
        head += std::string(name) + ": " + v + "\r\n";
        if (IEquals(k, "Content-Length")) has_length = true;
        if (IEquals(k, "Content-Type") && Lower(v).rfind("text/event-stream", 0) == 0) event_stream = true;
      }
    }
    bool chunked = !has_length && version == 11;
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    if (!has_length && version == 10) keep = false;
    if (!keep) head += "Connection: close\r\n";
    head += "\r\n";
    if (!WriteAll(c_.fd, head)) return false;
    c_.streaming = event_stream || !has_length;
    if (c_.streaming && stop_.stopped()) return false;
    std::string buf(kCopyBuffer, '\0');
    for (;;) {
      if (!res.body) break;
      auto n = res.body->Read(buf.data(), buf.size());
      if (!n.ok()) {
        // A stream ended by shutdown or by the client leaving is no news.
        if (!base::As<net::CancelledError>(n.error()) && !(c_.streaming && stop_.stopped()))
          s_.Logf("upstream stream ended: " + n.error()->Message());
        return false;  // no final chunk: a cut stream must not look complete
      }
      if (*n == 0) break;
      std::string_view piece(buf.data(), *n);
      std::string framed = chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : std::string(piece);
      if (!WriteAll(c_.fd, framed)) return false;
    }
    if (chunked && !WriteAll(c_.fd, "0\r\n\r\n")) return false;
    c_.streaming = false;
    return keep;
  }

  Server& s_;
  Conn& c_;
  StopSignal& stop_;
  std::string pending_;
};

}  // namespace

base::Error Serve(StopSignal& stop, Listener& listener, Server& server) {
  std::list<Conn> conns;
  std::mutex mu;
  std::condition_variable cv;
  auto reap = [&] {
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->done) {
        it->thread.join();
        ::close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  };
  base::Error serve_err;
  std::vector<pollfd> fds;
  std::vector<Conn*> watched;
  for (;;) {
    // Besides the listener, every connection is watched for its client
    // hanging up: an idle event stream never writes, so a failed write
    // would never tell. Not POLLIN: a pipelined request is no hang-up.
    fds.assign({{listener.fd(), POLLIN, 0}, {stop.wake_fd(), POLLIN, 0}});
    watched.clear();
    for (auto& c : conns) {
      if (c.hung || c.done) continue;
      fds.push_back({c.fd, POLLRDHUP, 0});
      watched.push_back(&c);
    }
    int r = ::poll(fds.data(), fds.size(), 1000);
    if (stop.stopped()) break;
    if (r < 0 && errno != EINTR) {
      serve_err = base::Errorf("serve: {}", std::strerror(errno));
      break;
    }
    for (size_t i = 0; r > 0 && i < watched.size(); ++i) {
      if (!(fds[i + 2].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
      Conn& c = *watched[i];
      c.hung = true;
      if (c.forwarding) c.CancelUpstream();
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      reap();
    }
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // a client that left before accept
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mu);
    Conn& c = conns.emplace_back();
    c.fd = fd;
    c.listen_port = listener.port();
    c.thread = std::thread([&server, &c, &stop, &cv, &mu] {
      Session(server, c, stop).Run();
      // Ends the local side now; the descriptor is closed by the joiner.
      (void)::shutdown(c.fd, SHUT_RDWR);
      std::lock_guard<std::mutex> l(mu);
      c.done = true;
      cv.notify_all();
    });
  }
  if (serve_err) stop.Stop();
  server.Logf("shutting down");
  std::unique_lock<std::mutex> lock(mu);
  // Wake idle keep-alive readers and end streams, the upstream side too;
  // shutdown(2) is safe from here, close is left to the owning side.
  for (auto& c : conns) {
    if (c.idle || c.streaming) (void)::shutdown(c.fd, SHUT_RDWR);
    if (c.streaming) c.CancelUpstream();
  }
  bool all_done = cv.wait_for(lock, server.limits.grace, [&] {
    return std::all_of(conns.begin(), conns.end(), [](const Conn& c) { return c.done.load(); });
  });
  base::Error err = serve_err;
  if (!all_done) {
    err = base::Errorf("shutdown: requests still open after {}", DurationText(server.limits.grace));
    for (auto& c : conns) {
      (void)::shutdown(c.fd, SHUT_RDWR);
      c.CancelUpstream();
    }
  }
  lock.unlock();
  // Bounded: every upstream wait was cancelled above; a dial still running
  // ends within its own limit.
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
    ::close(c.fd);
  }
  return err;
}

}  // namespace vok::proxy
