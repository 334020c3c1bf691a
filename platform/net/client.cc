// The HTTP/1.1 client: the request head written by hand (exactly the
// headers asked for), the answer parsed by Beast from our own buffer, the
// body streamed to the caller, connections pooled per transport, scheme and
// host.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/net/conn_internal.h"
#include "platform/net/connect.h"
#include "platform/net/exchange_internal.h"
#include "platform/net/http.h"
#include "platform/text/text.h"

namespace net {

using internal::AnswerReader;
using internal::BodyPlan;
using internal::BufferedConn;
using internal::Framing;
using internal::Phase;

namespace {

constexpr size_t kWriteChunk = 64 * 1024;
constexpr size_t kDefaultMaxIdle = 100;
constexpr size_t kDefaultMaxIdlePerHost = 2;

// ---- the pool -----------------------------------------------------------------

struct Pool {
  struct Idle {
    std::unique_ptr<Conn> conn;
    SteadyClock::time_point since;
    // Held so that the transport's address, part of the key, is not reused
    // while a connection made under it waits here.
    std::shared_ptr<const Transport> transport;
  };

  std::mutex mu;
  std::map<std::string, std::deque<Idle>> idle;  // newest at the back
  size_t total = 0;

  std::unique_ptr<Conn> Take(const std::string& key, Millis idle_timeout) {
    std::vector<Idle> dead;  // closed outside the lock
    std::unique_ptr<Conn> out;
    std::lock_guard<std::mutex> lk(mu);
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto& q = it->second;
    const auto now = SteadyClock::now();
    while (!q.empty() && !out) {
      Idle e = std::move(q.back());
      q.pop_back();
      --total;
      bool expired = idle_timeout.count() > 0 && now - e.since > idle_timeout;
      if (expired || !e.conn->IdleAlive()) {
        dead.push_back(std::move(e));
      } else {
        out = std::move(e.conn);
      }
    }
    if (q.empty()) idle.erase(it);
    return out;
  }

  void Put(const std::string& key, std::unique_ptr<Conn> conn, std::shared_ptr<const Transport> transport) {
    const size_t limit = transport->max_idle_conns > 0 ? static_cast<size_t>(transport->max_idle_conns) : 0;
    const size_t per_host = limit ? limit : kDefaultMaxIdlePerHost;
    const size_t max_total = limit ? limit : kDefaultMaxIdle;
    std::vector<Idle> evicted;
    std::lock_guard<std::mutex> lk(mu);
    auto& q = idle[key];
    while (q.size() >= per_host) {
      evicted.push_back(std::move(q.front()));
      q.pop_front();
      --total;
    }
    q.push_back(Idle{std::move(conn), SteadyClock::now(), std::move(transport)});
    ++total;
    while (total > max_total) {
      // The connection idle the longest goes first.
      auto oldest = idle.end();
      for (auto i = idle.begin(); i != idle.end(); ++i) {
        if (!i->second.empty() && (oldest == idle.end() || i->second.front().since < oldest->second.front().since)) {
          oldest = i;
        }
      }
      if (oldest == idle.end()) break;
      evicted.push_back(std::move(oldest->second.front()));
      oldest->second.pop_front();
      --total;
      if (oldest->second.empty()) idle.erase(oldest);
    }
  }
};

// ---- reading the answer -----------------------------------------------------

// Reads up to the final answer's head.
base::Error readHead(BufferedConn& w, AnswerReader& answer, const Deadline& deadline) {
  for (;;) {
    ASSIGN_OR_RETURN(bool done, answer.HeadStep(w));
    if (done) return nullptr;
    auto got = w.Fill();
    if (!got.ok()) return Phase(got.error(), deadline, "awaiting response headers");
    if (*got == 0) return answer.HeadCut();
  }
}

class BodyReader : public io::ReadCloser {
 public:
  BodyReader(BufferedConn buffered, std::unique_ptr<AnswerReader> answer, Deadline overall, std::string what,
             std::shared_ptr<Pool> pool, std::string key, std::shared_ptr<const Transport> transport, bool reusable,
             std::shared_ptr<Canceller> cancel)
      : buffered_(std::move(buffered)),
        answer_(std::move(answer)),
        overall_(overall),
        what_(std::move(what)),
        pool_(std::move(pool)),
        key_(std::move(key)),
        transport_(std::move(transport)),
        reusable_(reusable),
        cancel_(std::move(cancel)) {
    buffered_.conn->SetDeadline(overall_.at);
    if (answer_->Done()) Finish();
  }
  // This reader's Close never fails: it only drops the connection.
  ~BodyReader() override { (void)Close(); }

  base::Result<size_t> Read(char* buf, size_t n) override {
    if (closed_) return base::New("read from a closed response body");
    if (err_) return err_;
    if (done_ || n == 0) return size_t{0};
    for (;;) {
      auto got = answer_->BodyStep(buffered_, buf, n);
      if (!got.ok()) return Fail(got.error());
      if (answer_->Done()) Finish();
      if (*got > 0 || done_) return *got;
      auto filled = buffered_.Fill();
      if (!filled.ok()) return Fail(Phase(filled.error(), overall_, "reading the response body"));
      if (*filled == 0) {
        if (base::Error cut = answer_->BodyCut(buffered_.conn->EndedUnannounced())) return Fail(cut);
        Finish();
        return size_t{0};
      }
    }
  }

  base::Error Close() override {
    if (closed_) return nullptr;
    closed_ = true;
    // Unread bytes of this answer would be taken for the next one: a body
    // left before its end takes its connection with it.
    Release();
    return nullptr;
  }

 private:
  base::Error Fail(base::Error e) {
    if (cancel_ && cancel_->cancelled()) {
      err_ = std::make_shared<CancelledError>(what_ + ": reading the response body: cancelled",
                                              std::vector<base::Error>{std::move(e)});
    } else {
      err_ = base::Wrap(std::move(e), what_);
    }
    Release();
    return err_;
  }

  // The canceller lets go first: it must never reach a closed or pooled connection.
  void Release() {
    if (cancel_) cancel_->Detach();
    if (buffered_.conn) buffered_.conn->Close();
    buffered_.conn.reset();
  }

  void Finish() {
    done_ = true;
    if (cancel_) cancel_->Detach();
    if (reusable_ && answer_->KeepAlive() && buffered_.Pending().empty() && pool_) {
      pool_->Put(key_, std::move(buffered_.conn), transport_);
    } else if (buffered_.conn) {
      buffered_.conn->Close();
      buffered_.conn.reset();
    }
  }

  BufferedConn buffered_;
  std::unique_ptr<AnswerReader> answer_;
  Deadline overall_;
  std::string what_;
  std::shared_ptr<Pool> pool_;
  std::string key_;
  std::shared_ptr<const Transport> transport_;
  bool reusable_;
  std::shared_ptr<Canceller> cancel_;
  bool done_ = false;
  bool closed_ = false;
  base::Error err_;
};

// ---- writing the request ----------------------------------------------------

// Collects small pieces and writes them in large ones.
class Out {
 public:
  explicit Out(Conn& c) : c_(c) {}
  std::string& buf() { return buf_; }
  base::Error MaybeFlush() { return buf_.size() >= kWriteChunk ? Flush() : nullptr; }
  base::Error Flush() {
    if (buf_.empty()) return nullptr;
    base::Error e = c_.WriteAll(buf_);
    buf_.clear();
    return e;
  }

 private:
  Conn& c_;
  std::string buf_;
};

base::Error writeRequest(Conn& conn, const std::string& head, const BodyPlan& plan) {
  if (plan.bytes) {
    // A small body rides with the head; a large one is written from where
    // it lies, without passing through a buffer of ours.
    if (plan.bytes->size() <= kWriteChunk) {
      std::string all;
      all.reserve(head.size() + plan.bytes->size());
      all += head;
      all += *plan.bytes;
      return conn.WriteAll(all);
    }
    RETURN_IF_ERROR(conn.WriteAll(head));
    return conn.WriteAll(*plan.bytes);
  }
  Out out(conn);
  out.buf() = head;
  std::string chunk(kWriteChunk, '\0');
  if (plan.framing == Framing::kFixed && plan.length > 0) {
    uint64_t left = plan.length;
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      auto got = plan.body->Read(chunk.data(), want);
      if (!got.ok()) return base::Wrap(got.error(), "reading the request body");
      if (*got == 0) {
        return base::Errorf("the request body ended after {} of its {} bytes (Content-Length)", plan.length - left,
                            plan.length);
      }
      out.buf().append(chunk.data(), *got);
      left -= *got;
      RETURN_IF_ERROR(out.MaybeFlush());
    }
    auto more = plan.body->Read(chunk.data(), 1);
    if (!more.ok()) return base::Wrap(more.error(), "reading the request body");
    if (*more > 0) {
      return base::Errorf("the request body is longer than its Content-Length of {} bytes", plan.length);
    }
  } else if (plan.framing == Framing::kChunked) {
    while (plan.body) {
      auto got = plan.body->Read(chunk.data(), chunk.size());
      if (!got.ok()) return base::Wrap(got.error(), "reading the request body");
      if (*got == 0) break;
      out.buf() += fmt::format("{:x}\r\n", *got);
      out.buf().append(chunk.data(), *got);
      out.buf() += "\r\n";
      RETURN_IF_ERROR(out.MaybeFlush());
    }
    out.buf() += "0\r\n\r\n";
  }
  return out.Flush();
}

const std::shared_ptr<const Transport>& defaultTransport() {
  static const std::shared_ptr<const Transport> t = std::make_shared<const Transport>();
  return t;
}

}  // namespace

// ---- Client -------------------------------------------------------------------

struct Client::Impl {
  std::mutex mu;
  std::shared_ptr<const Transport> transport;
  Millis timeout{0};
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
  internal::TlsContexts tls_contexts;

  // `fresh`: dial even when an idle connection waits. `*stale` is set when
  // the exchange failed on an idle connection taken from the pool before any
  // byte of an answer came back, and the request could go again.
  base::Result<Response> Exchange(const Request& req, const std::shared_ptr<const Transport>& tr,
                                  const Deadline& overall, const std::string& what, bool fresh, bool* stale);
};

base::Result<Response> Client::Impl::Exchange(const Request& req, const std::shared_ptr<const Transport>& tr,
                                              const Deadline& overall, const std::string& what, bool fresh,
                                              bool* stale) {
  RETURN_IF_ERROR(internal::Validate(req));
  ASSIGN_OR_RETURN(BodyPlan plan, internal::PlanBody(req));
  const bool https = req.scheme == "https";
  const std::string key = internal::PoolKey(tr.get(), req);

  BufferedConn buffered;
  if (tr->pooled && !fresh) buffered.conn = pool->Take(key, tr->idle_timeout);
  const bool reused = buffered.conn != nullptr;
  if (!buffered.conn) {
    std::shared_ptr<const TlsContext> tls;
    if (https) {
      ASSIGN_OR_RETURN(tls, tls_contexts.For(tr));
    }
    HostPort hp = SplitHostPort(req.host);
    if (hp.port.empty()) hp.port = https ? "443" : "80";
    ConnectTarget target{hp.host, hp.port, https, /*tunnel=*/https};
    ASSIGN_OR_RETURN(buffered.conn, Connect(*tr, target, tls.get(), overall, req.cancel.get()));
  }
  // Lets go of the connection on every early way out, before `buffered` closes it.
  struct Attached {
    Canceller* c;
    ~Attached() {
      if (c) c->Detach();
    }
  } attached{req.cancel.get()};
  if (req.cancel && !req.cancel->Attach(buffered.conn.get())) return base::New("cancelled");

  // Plain http through a proxy: the proxy answers the request itself, so a
  // login it asks for travels on the request.
  const Request* sent = &req;
  Request with_login;
  if (tr->proxy && !https) {
    std::string login = ProxyAuthorization(*tr);
    auto named = [](const auto& h) { return text::EqualFold(h.first, "Proxy-Authorization"); };
    if (!login.empty() && std::none_of(req.headers.begin(), req.headers.end(), named)) {
      with_login = req;
      with_login.headers.emplace_back("Proxy-Authorization", std::move(login));
      sent = &with_login;
    }
  }
  const std::string head = internal::RequestHead(*sent, plan, tr->proxy.has_value());

  // A server may close a kept-alive connection while it is idle, and the
  // close may cross the request on the way: the request then meets a closed
  // connection and nothing of an answer comes back. From here that looks the
  // same as a server that took the request, acted on it and died, so only a
  // request that asks for nothing to change may go once more: a tool call or
  // a create sent twice could run twice. The pool's liveness check before
  // reuse already catches a close that came while the connection was idle.
  auto failed = [&](base::Error e) {
    *stale = reused && buffered.received == 0 && internal::SafeToRepeat(req.method) && plan.Replayable() &&
             !base::As<TimeoutError>(e) && !(req.cancel && req.cancel->cancelled());
    return e;
  };
  buffered.conn->SetDeadline(overall.at);
  if (base::Error e = writeRequest(*buffered.conn, head, plan)) return failed(Phase(e, overall, "sending the request"));

  const Deadline header_limit =
      Earliest(Deadline::After(tr->response_header_timeout, "response-header time-out"), overall);
  buffered.conn->SetDeadline(header_limit.at);
  auto answer = std::make_unique<AnswerReader>(req.method == "HEAD" || req.method == "CONNECT");
  if (base::Error e = readHead(buffered, *answer, header_limit)) return failed(std::move(e));

  Response res;
  res.status = answer->status();
  res.status_text = answer->status_text();
  res.headers = answer->TakeFields();
  const bool reusable = tr->pooled && !plan.close && res.status != 101;
  // The connection stays attached inside the body reader, which lets it go.
  attached.c = nullptr;
  res.body = std::make_unique<BodyReader>(std::move(buffered), std::move(answer), overall, what, pool, key, tr,
                                          reusable, req.cancel);
  return res;
}

// ---- Canceller -----------------------------------------------------------------

void Canceller::Cancel() {
  std::lock_guard<std::mutex> lk(mu_);
  cancelled_ = true;
  if (conn_) conn_->Shutdown();
}

bool Canceller::cancelled() const {
  std::lock_guard<std::mutex> lk(mu_);
  return cancelled_;
}

bool Canceller::Attach(Conn* conn) {
  std::lock_guard<std::mutex> lk(mu_);
  if (cancelled_) return false;
  conn_ = conn;
  return true;
}

void Canceller::Detach() {
  std::lock_guard<std::mutex> lk(mu_);
  conn_ = nullptr;
}

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

void Client::SetTransport(std::shared_ptr<const Transport> t) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->transport = std::move(t);
}

bool Client::HasTransport() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->transport != nullptr;
}

void Client::SetTimeout(Millis overall) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->timeout = overall;
}

base::Result<Response> Client::Do(const Request& req, std::shared_ptr<const Transport> override_transport) {
  std::shared_ptr<const Transport> tr = std::move(override_transport);
  Millis timeout{0};
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (!tr) tr = impl_->transport;
    timeout = impl_->timeout;
  }
  if (!tr) tr = defaultTransport();
  const std::string what = internal::ExchangeName(req);
  const Deadline overall = Deadline::After(timeout, "overall time-out");
  try {
    bool stale = false;
    auto res = impl_->Exchange(req, tr, overall, what, false, &stale);
    if (!res.ok() && stale) res = impl_->Exchange(req, tr, overall, what, true, &stale);
    if (!res.ok()) {
      if (req.cancel && req.cancel->cancelled() && !base::As<CancelledError>(res.error())) {
        return base::Error(
            std::make_shared<CancelledError>(what + ": cancelled", std::vector<base::Error>{res.error()}));
      }
      return base::Wrap(res.error(), what);
    }
    return res;
  } catch (const std::bad_alloc&) {
    throw;  // the run's own end, reported as running out of memory
  } catch (const std::exception& e) {
    return base::New(what + ": " + e.what());
  }
}

}  // namespace net
