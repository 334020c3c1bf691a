// The loopback HTTP/1.1 server: the listener, the serving loop that accepts
// connections, watches them on epoll and parks those that rest, the thread
// pool, the session that reads a connection's requests with their limits,
// the reply writer, and shutdown.
#include "platform/net/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/text/text.h"

namespace net {
namespace http = boost::beast::http;
namespace {

using Clock = std::chrono::steady_clock;

// How long, and how much, a refused request may still be read and dropped
// after its reply (see Session::Linger).
constexpr Millis kLingerTime{5000};
constexpr size_t kLingerBytes = 64u << 20;

// A burst of clients connecting at once must not overflow the accept queue:
// the kernel drops the SYNs that do not fit and the clients retry only after
// one, three, seven seconds. The kernel caps it at net.core.somaxconn.
constexpr int kBacklog = 4096;

// How long a connection with nothing to read keeps its thread before it is
// parked: a busy client's next request comes well within it, and is served
// without a handover; an idle one holds no thread.
constexpr Millis kIdleHold{100};

// The threads kept however long they rest (ServerOptions::worker_rest).
constexpr size_t kWorkersKept = 8;

// How long the listener rests when accept finds no descriptor free: the
// pending connection stays readable, so retrying at once would spin.
constexpr Millis kAcceptPause{100};

// Running out of descriptors or memory for a new connection, as against a
// client that left before it was accepted.
bool OutOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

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

// Phrases for the codes this program's servers answer with themselves.
std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string StatusLine(int version, int status, std::string_view reason) {
  // The blank stays when the phrase is empty: the status line's syntax has it.
  std::string r = reason.empty() ? Reason(status) : std::string(reason);
  return fmt::format("HTTP/{}.{} {} {}\r\n", version / 10, version % 10, status, r);
}

// "5s", or "300ms" for a limit that is no whole number of seconds.
std::string DurationText(Millis d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// One connection of the server.
struct Connection {
  int fd = -1;
  std::atomic<bool> idle{true};        // between requests: shutdown may end it at once
  std::atomic<bool> streaming{false};  // writing a marked stream: shutdown ends it at once
  std::atomic<bool> done{false};
  // The client hung up; seen by the serving loop, which polls every
  // connection for it. With the request's canceller published under `mu`
  // (both sides sequentially consistent) whichever side comes second cancels.
  std::atomic<bool> hung{false};
  Clock::time_point accepted;  // the first request's head limit counts from here
  // What a session keeps between the turns it is served in.
  std::string pending;  // read, not yet parsed
  bool first = true;    // no request read yet
  // Waiting, with no thread, for its next request (under the server's lock).
  bool parked = false;

  // The canceller of the request being served, if any.
  void SetCancel(std::shared_ptr<Canceller> c) {
    std::lock_guard<std::mutex> l(mu);
    cancel = std::move(c);
  }
  void CancelRequest() {
    std::shared_ptr<Canceller> c;
    {
      std::lock_guard<std::mutex> l(mu);
      c = cancel;
    }
    if (c) c->Cancel();
  }

 private:
  std::mutex mu;
  std::shared_ptr<Canceller> cancel;
};

class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(Connection& conn, const StopSignal& stop, int version, bool keep)
      : c_(conn), stop_(stop), version_(version), keep_(keep) {}

  void AddHeader(std::string_view name, std::string_view value) override {
    if (head_written_) return;
    fields_ += fmt::format("{}: {}\r\n", name, value);
    if (text::EqualFold(name, "Content-Length")) has_length_ = true;
  }

  void WriteHead(int status) override {
    if (head_written_) return;
    head_written_ = true;
    chunked_ = !has_length_ && version_ == 11;
    if (!has_length_ && version_ == 10) keep_ = false;
    out_ = StatusLine(version_, status, "") + fields_;
    if (chunked_) out_ += "Transfer-Encoding: chunked\r\n";
    if (!keep_) out_ += "Connection: close\r\n";
    out_ += "\r\n";
  }

  void Write(std::string_view piece) override {
    WriteHead(200);
    if (!chunked_) {
      out_ += piece;
    } else if (!piece.empty()) {  // an empty chunk would end the body
      out_ += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    }
  }

  bool Flush() override {
    if (!ok_ || out_.empty()) return ok_;
    ok_ = WriteAll(c_.fd, out_);
    out_.clear();
    return ok_;
  }

  bool End() override {
    WriteHead(200);
    if (chunked_ && !ended_) out_ += "0\r\n\r\n";
    ended_ = Flush();
    if (ended_) c_.streaming = false;
    return ended_;
  }

  bool Text(int status, std::string_view message) override {
    std::string body = std::string(message) + "\n";
    AddHeader("Content-Type", "text/plain; charset=utf-8");
    AddHeader("Content-Length", std::to_string(body.size()));
    WriteHead(status);
    Write(body);
    return End();
  }

  bool MarkStream() override {
    c_.streaming = true;
    return !stop_.stopped();
  }

  bool ShuttingDown() const override { return stop_.stopped(); }

  // Whether the connection may serve the next request.
  bool Reusable() const { return ended_ && keep_; }

 private:
  Connection& c_;
  const StopSignal& stop_;
  int version_;
  bool keep_;
  std::string fields_;
  std::string out_;
  bool has_length_ = false;
  bool head_written_ = false;
  bool chunked_ = false;
  bool ok_ = true;
  bool ended_ = false;
};

class Session {
 public:
  Session(Handler& handler, const ServerOptions& options, Connection& conn, StopSignal& stop)
      : h_(handler), o_(options), c_(conn), stop_(stop), pending_(conn.pending), first_(conn.first) {}

  enum class End { kClosed, kPark };

  // Serves requests until the connection ends, or until it has rested
  // kIdleHold with nothing to read: then it is parked, and its thread goes
  // back to the pool.
  End Run() {
    while (!stop_.stopped()) {
      c_.idle = true;
      if (pending_.empty()) {
        const auto deadline = first_ ? c_.accepted + o_.header_read : Clock::time_point::max();
        const auto hold = std::min(deadline, Clock::now() + kIdleHold);
        if (!Readable(hold)) {
          if (Clock::now() < deadline) return End::kPark;
          return End::kClosed;  // the first head's limit passed
        }
      }
      if (!ServeOne()) break;
    }
    return End::kClosed;
  }

 private:
  enum class ReadResult { kOk, kClosed, kTimeout, kError };
  using Parser = http::request_parser<http::string_body>;

  // Whether there is something to read (a hang-up counts) before `until`.
  bool Readable(Clock::time_point until) {
    for (;;) {
      auto left = std::chrono::ceil<Millis>(until - Clock::now()).count();
      pollfd p{c_.fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      return r != 0;
    }
  }

  // Reads more bytes, waiting at most until `deadline` (none when max()).
  ReadResult Fill(Clock::time_point deadline) {
    for (;;) {
      int wait = -1;
      if (deadline != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        if (left <= 0) return ReadResult::kTimeout;
        wait = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      // What has come already is read without a wait first: a busy
      // client's request is usually there, and a poll would be one more
      // call for each read.
      char buf[16384];
      ssize_t n = ::recv(c_.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{c_.fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r == 0) return ReadResult::kTimeout;
        continue;  // readable, or interrupted: the deadline is checked again
      }
      if (n < 0) return ReadResult::kError;
      if (n == 0) return ReadResult::kClosed;
      pending_.append(buf, static_cast<size_t>(n));
      return ReadResult::kOk;
    }
  }

  // Feeds the parser until `until` holds; false on a read or parse failure.
  template <typename Pred>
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

  // A plain-text reply of the server's own; true when the connection goes on.
  bool Reply(int version, bool keep, const TextReply& reply) {
    ConnWriter w(c_, stop_, version, keep);
    (void)w.Text(reply.status, reply.message);
    return w.Reusable();
  }

  // A close with request bytes still unread makes the kernel reset the
  // connection, and a reset can take the reply with it before the client,
  // which may still be writing its request, reads it. So the reply goes
  // first, then the write side closes, and what still comes is read and
  // dropped until the client closes, for a bounded time and amount.
  void Linger() {
    (void)::shutdown(c_.fd, SHUT_WR);
    c_.idle = true;  // shutdown ends the wait at once
    if (stop_.stopped()) return;
    const auto until = Clock::now() + kLingerTime;
    size_t dropped = pending_.size();
    pending_.clear();
    while (dropped < kLingerBytes && Fill(until) == ReadResult::kOk) {
      dropped += pending_.size();
      pending_.clear();
    }
  }

  // The server's own refusal of a request that ends the connection.
  bool Refuse(int version, const TextReply& reply) {
    (void)Reply(version, false, reply);
    Linger();
    return false;
  }

  // One request and its reply; false when the connection ends.
  bool ServeOne() {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(o_.header_limit));
    parser.body_limit(o_.body_limit);
    boost::beast::error_code ec;
    // A connection that never sends a byte would otherwise hold its
    // descriptor for good: the first head is due within the limit of the
    // accept. A kept-alive connection may rest between requests, so later
    // heads count from their first byte.
    const bool first = first_;
    first_ = false;
    auto head_deadline = first ? c_.accepted + o_.header_read : Clock::time_point::max();
    if (pending_.empty() && Fill(head_deadline) != ReadResult::kOk) return false;
    c_.idle = false;
    if (!first) head_deadline = Clock::now() + o_.header_read;
    if (!Feed(
            parser, [&] { return parser.is_header_done(); }, head_deadline, &ec)) {
      // A declared length over the limit is a body failure, found early.
      if (ec == http::error::body_limit) return Refuse(11, {400, "failed to read request body"});
      if (ec == http::error::header_limit) return Refuse(11, {400, "request header block too large"});
      if (ec != http::error::partial_message) return Refuse(11, {400, "malformed request"});
      return false;
    }
    auto& msg = parser.get();
    ServerRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version() == 10 ? 10 : 11;
    for (const auto& field : msg)
      req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    bool keep = msg.keep_alive();

    req.cancel = std::make_shared<Canceller>();
    c_.SetCancel(req.cancel);
    if (c_.hung) req.cancel->Cancel();
    struct Unpublish {
      Connection& c;
      ~Unpublish() { c.SetCancel(nullptr); }
    } unpublish{c_};

    // A Transfer-Encoding that the parser does not frame as chunked (one
    // not ending in chunked, or naming it twice) leaves the end of the body
    // unknown: the parser takes the request for one without a body, and its
    // body would be read as the next request.
    if (!req.Values("Transfer-Encoding").empty() && !parser.chunked())
      return Refuse(req.version, {400, "malformed request"});
    if (auto refused = h_.Admit(req)) {
      // A body that did not come is never read, so the connection closes
      // unless the request had none.
      bool whole =
          parser.is_done() || Feed(
                                  parser, [&] { return parser.is_done(); }, Clock::now() + o_.header_read, &ec);
      if (!whole) return Refuse(req.version, *refused);
      return Reply(req.version, keep, *refused);
    }
    auto expect = req.Header("Expect");
    if (expect && text::EqualFold(*expect, "100-continue") && !parser.is_done() && pending_.empty()) {
      if (!WriteAll(c_.fd, StatusLine(req.version, 100, "Continue") + "\r\n")) return false;
    }
    if (!Feed(
            parser, [&] { return parser.is_done(); }, Clock::time_point::max(), &ec)) {
      return Refuse(req.version, {400, "failed to read request body"});
    }
    req.body = std::move(msg.body());
    ConnWriter w(c_, stop_, req.version, keep);
    h_.Serve(req, w);
    return w.Reusable();
  }

  Handler& h_;
  const ServerOptions& o_;
  Connection& c_;
  StopSignal& stop_;
  std::string& pending_;
  bool& first_;
};

// Threads for the connections that have something to do: one per busy
// connection, so a slow client or a stream held for hours stalls nobody
// else, and none for a connection that rests. Grows on demand; a thread
// idle for `rest` ends, beyond the kWorkersKept kept.
class Pool {
 public:
  explicit Pool(Millis rest) : rest_(rest) {}
  ~Pool() { Close(); }

  void Submit(std::function<void()> task) {
    std::lock_guard<std::mutex> l(mu_);
    JoinEnded();
    tasks_.push_back(std::move(task));
    // Each waiting thread takes one queued task when it wakes.
    if (waiting_ >= tasks_.size()) {
      cv_.notify_one();
      return;
    }
    auto it = threads_.emplace(threads_.end());
    *it = std::thread([this, it] { Work(it); });
  }

  // Runs what is queued, then joins every thread.
  void Close() {
    std::unique_lock<std::mutex> l(mu_);
    closing_ = true;
    cv_.notify_all();
    std::list<std::thread> all = std::move(threads_);
    l.unlock();
    for (auto& t : all)
      if (t.joinable()) t.join();
    l.lock();
    ended_.clear();  // among those just joined
  }

 private:
  using Slot = std::list<std::thread>::iterator;

  void Work(Slot self) {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      while (tasks_.empty() && !closing_) {
        ++waiting_;
        bool woken = cv_.wait_for(l, rest_, [this] { return closing_ || !tasks_.empty(); });
        --waiting_;
        if (!woken && waiting_ >= kWorkersKept) {
          ended_.push_back(self);  // joined by the next Submit or Close
          return;
        }
      }
      if (tasks_.empty()) return;  // closing, with nothing left to run
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      l.unlock();
      task();
      l.lock();
    }
  }

  void JoinEnded() {
    for (Slot it : ended_) {
      it->join();
      threads_.erase(it);
    }
    ended_.clear();
  }

  const Millis rest_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::thread> threads_;
  std::vector<Slot> ended_;
  size_t waiting_ = 0;  // threads waiting for a task
  bool closing_ = false;
};

}  // namespace

std::optional<std::string_view> ServerRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::EqualFold(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> ServerRequest::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers)
    if (text::EqualFold(k, name)) out.emplace_back(v);
  return out;
}

base::Result<std::unique_ptr<Listener>> Listener::Listen(int port) {
  auto fail = [port](int err) { return base::Errorf("listen tcp 127.0.0.1:{}: {}", port, std::strerror(err)); };
  // Non-blocking, so that each round accepts every pending connection and
  // stops at the first EAGAIN.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno);
  // A restart right after a stop must not meet TIME_WAIT; never SO_REUSEPORT,
  // which would let two servers share one port.
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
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

base::Error Serve(StopSignal& stop, Listener& listener, Handler& handler, const ServerOptions& options) {
  std::list<Connection> conns;
  std::mutex mu;
  std::condition_variable cv;
  size_t finished = 0;  // connections done since the last reaping, under `mu`
  size_t open = 0;      // connections not done, under `mu`
  // Parked connections whose first head is due, by when; under `mu`.
  std::set<std::pair<Clock::time_point, Connection*>> due;
  // Every connection is registered once. While served it is watched for its
  // client hanging up: an idle stream never writes, so a failed write would
  // never tell, and a pipelined request is no hang-up. Parked, it is
  // watched once for anything to read, which hands it to a thread again.
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return base::Errorf("serve: {}", std::strerror(errno));
  struct CloseEpoll {
    int fd;
    ~CloseEpoll() { ::close(fd); }
  } close_ep{ep};
  // The tags of the two descriptors that are no connection.
  static char listener_tag, stop_tag;
  auto control = [ep](int op, int fd, uint32_t events, void* tag) {
    epoll_event e{};
    e.events = events;
    e.data.ptr = tag;
    return ::epoll_ctl(ep, op, fd, &e) == 0;
  };
  constexpr uint32_t kServed = EPOLLRDHUP;
  constexpr uint32_t kParked = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  Pool pool(options.worker_rest);
  // One turn of a connection on a pool thread: served until it ends or
  // rests, then parked or done.
  std::function<void(Connection&)> turn = [&](Connection& c) {
    Session::End end = Session(handler, options, c, stop).Run();
    std::lock_guard<std::mutex> l(mu);
    if (end == Session::End::kPark && !stop.stopped() && !c.hung) {
      c.parked = true;
      if (c.first) due.emplace(c.accepted + options.header_read, &c);
      if (control(EPOLL_CTL_MOD, c.fd, kParked, &c)) return;
      c.parked = false;
      if (c.first) due.erase({c.accepted + options.header_read, &c});
    }
    // Ends the local side now; the descriptor is closed by the reaper.
    (void)::shutdown(c.fd, SHUT_RDWR);
    c.done = true;
    ++finished;
    --open;
    cv.notify_all();
  };
  // Hands a parked connection to a thread again; under `mu`.
  auto unpark = [&](Connection& c) {
    c.parked = false;
    if (c.first) due.erase({c.accepted + options.header_read, &c});
    (void)control(EPOLL_CTL_MOD, c.fd, kServed, &c);
    pool.Submit([&turn, &c] { turn(c); });
  };
  auto reap = [&] {
    if (finished == 0) return;
    finished = 0;
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->done) {
        (void)::epoll_ctl(ep, EPOLL_CTL_DEL, it->fd, nullptr);
        ::close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  };
  if (!control(EPOLL_CTL_ADD, listener.fd(), EPOLLIN, &listener_tag) ||
      !control(EPOLL_CTL_ADD, stop.wake_fd(), EPOLLIN, &stop_tag)) {
    return base::Errorf("serve: {}", std::strerror(errno));
  }
  base::Error serve_err;
  bool listening = true;
  Clock::time_point paused_until{};  // the listener rests until then
  auto rest = [&] {
    paused_until = Clock::now() + kAcceptPause;
    (void)::epoll_ctl(ep, EPOLL_CTL_DEL, listener.fd(), nullptr);
    listening = false;
  };
  std::vector<epoll_event> events(256);
  for (;;) {
    auto wake = Clock::now() + Millis(1000);
    if (!listening) {
      if (Clock::now() >= paused_until && control(EPOLL_CTL_ADD, listener.fd(), EPOLLIN, &listener_tag)) {
        listening = true;
      } else {
        wake = std::min(wake, std::max(paused_until, Clock::now() + Millis(1)));
      }
    }
    {
      std::lock_guard<std::mutex> l(mu);
      if (!due.empty()) wake = std::min(wake, due.begin()->first);
    }
    int wait = static_cast<int>(std::clamp<long long>(std::chrono::ceil<Millis>(wake - Clock::now()).count(), 0, 1000));
    int r = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), wait);
    if (stop.stopped()) break;
    if (r < 0 && errno != EINTR) {
      serve_err = base::Errorf("serve: {}", std::strerror(errno));
      break;
    }
    bool acceptable = false;
    {
      std::lock_guard<std::mutex> l(mu);
      for (int i = 0; i < r; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &listener_tag) {
          acceptable = true;
          continue;
        }
        if (tag == &stop_tag) continue;
        Connection& c = *static_cast<Connection*>(tag);
        if (c.done) continue;
        if (c.parked) {
          unpark(c);  // its request, or its end, is for a thread to read
          continue;
        }
        // Level-triggered, and a hang-up is reported even with no events
        // asked for: told once, it is watched no more.
        (void)::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        c.hung = true;
        c.CancelRequest();
      }
      // A first head that is due: the session finds its limit passed.
      const auto now = Clock::now();
      while (!due.empty() && due.begin()->first <= now) unpark(*due.begin()->second);
      reap();
    }
    if (!acceptable) continue;
    // Every pending connection, not one a round: a burst would otherwise
    // wait in the queue behind a round per connection.
    for (;;) {
      int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;  // a client that left before accept
        // The connections it has are served on; new ones wait in the
        // queue until a descriptor is free again.
        if (OutOfResources(errno)) rest();
        break;
      }
      int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(mu);
      Connection& c = conns.emplace_back();
      c.fd = fd;
      c.accepted = Clock::now();
      if (!control(EPOLL_CTL_ADD, fd, kServed, &c)) {
        // As short of resources as a failed accept: the client goes, and
        // the listener rests.
        ::close(fd);
        conns.pop_back();
        rest();
        break;
      }
      ++open;
      pool.Submit([&turn, &c] { turn(c); });
    }
  }
  if (serve_err) stop.Stop();
  if (options.shutting_down) options.shutting_down();
  std::unique_lock<std::mutex> lock(mu);
  // A parked connection has nobody to wake: it ends here. Wake idle
  // keep-alive readers and end streams, with what they wait on;
  // shutdown(2) is safe from here, close is left to the reaper.
  for (auto& c : conns) {
    if (c.done) continue;
    if (c.parked) {
      c.parked = false;
      (void)::shutdown(c.fd, SHUT_RDWR);
      c.done = true;
      --open;
      continue;
    }
    if (c.idle || c.streaming) (void)::shutdown(c.fd, SHUT_RDWR);
    if (c.streaming) c.CancelRequest();
  }
  due.clear();
  bool all_done = cv.wait_for(lock, options.grace, [&] { return open == 0; });
  base::Error err = serve_err;
  if (!all_done) {
    err = base::Errorf("shutdown: requests still open after {}", DurationText(options.grace));
    for (auto& c : conns) {
      if (c.done) continue;
      (void)::shutdown(c.fd, SHUT_RDWR);
      c.CancelRequest();
    }
  }
  lock.unlock();
  // Bounded: every cancellable wait was cancelled above; what a handler
  // cannot cancel (a dial) ends within its own limit.
  pool.Close();
  for (auto& c : conns) ::close(c.fd);
  return err;
}

}  // namespace net
