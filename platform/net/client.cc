// The HTTP/1.1 client: the request head written by hand (exactly the
// headers asked for), the answer parsed by Beast from our own buffer, the
// body streamed to the caller, connections pooled per transport, scheme and
// host.
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/net/conn_internal.h"
#include "platform/net/connect.h"
#include "platform/net/http.h"
#include "platform/text/text.h"

namespace net {

namespace beast_http = boost::beast::http;
using internal::Phase;

namespace {

constexpr size_t kReadSize = 64 * 1024;
constexpr size_t kWriteChunk = 64 * 1024;
// Far above Beast's 8 KiB; a head this large is no answer we can use.
constexpr std::uint32_t kHeaderLimit = 10 * 1024 * 1024;
constexpr size_t kDefaultMaxIdle = 100;
constexpr size_t kDefaultMaxIdlePerHost = 2;

// Beast's own response parser groups repeated fields and makes up a reason
// phrase where the line has none; this one keeps the answer as received and
// hands the body straight into the caller's buffer.
class Parser : public beast_http::basic_parser<false> {
 public:
  int status = 0;
  std::string reason;
  // Bytes of the head, with the interim answers before it: trailers share
  // the same cap.
  size_t head_bytes = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  // Where body bytes go; a full buffer stops the parser with need_buffer.
  char* out = nullptr;
  size_t room = 0;

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(beast_http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view r, int, error_code&) override {
    status = code;
    reason.assign(r.data(), r.size());
  }
  void on_field_impl(beast_http::field, string_view name, string_view value, error_code&) override {
    if (!is_header_done()) fields.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(string_view body, error_code& ec) override { return Take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override { return Take(body, ec); }
  void on_finish_impl(error_code&) override {}

  size_t Take(string_view body, error_code& ec) {
    size_t n = std::min(room, body.size());
    if (n > 0) std::memcpy(out, body.data(), n);
    out += n;
    room -= n;
    if (n < body.size()) ec = beast_http::error::need_buffer;
    return n;
  }
};

bool IContains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (text::EqualFold(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// No byte that would end a line or the request line early.
bool IsLineSafe(std::string_view s, bool allow_blank) {
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == 0 || c == 0x7f) return false;
    if (c < 0x20 && c != '\t') return false;
    if (!allow_blank && (c == ' ' || c == '\t')) return false;
  }
  return true;
}

base::Error Validate(const Request& req) {
  if (req.scheme != "http" && req.scheme != "https") {
    return base::Errorf("unsupported protocol scheme \"{}\"", req.scheme);
  }
  if (req.host.empty()) return base::New("no host in the request");
  if (!IsLineSafe(req.host, false)) return base::New("invalid host");
  if (!IsToken(req.method)) return base::New("invalid method");
  if (!IsLineSafe(req.target, false)) return base::New("invalid request target");
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return base::Errorf("invalid header field name \"{}\"", name);
    // The value is not quoted back: it may be a credential.
    if (!IsLineSafe(value, true)) return base::Errorf("invalid header field value for \"{}\"", name);
  }
  return nullptr;
}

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

// The connection and the bytes read from it but not yet parsed.
struct Wire {
  std::unique_ptr<Conn> conn;
  std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kReadSize);
  size_t cap = kReadSize, start = 0, end = 0;
  size_t received = 0;  // every byte the connection gave, parsed or not

  std::string_view Pending() const { return std::string_view(buf.get() + start, end - start); }
  void Consume(size_t n) { start += n; }

  void Reserve(size_t extra) {
    if (start == end) start = end = 0;
    if (cap - end >= extra) return;
    if (start > 0) {
      std::memmove(buf.get(), buf.get() + start, end - start);
      end -= start;
      start = 0;
      if (cap - end >= extra) return;
    }
    size_t grown = std::max(cap * 2, end + extra);
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    std::memcpy(bigger.get(), buf.get(), end);
    buf = std::move(bigger);
    cap = grown;
  }

  // More bytes from the connection; 0 at the end of the stream.
  base::Result<size_t> Fill() {
    Reserve(kReadSize / 4);
    auto got = conn->ReadSome(buf.get() + end, cap - end);
    if (got.ok()) {
      end += *got;
      received += *got;
    }
    return got;
  }

  // "HTTP/1.1 200" without the blank before an absent reason phrase gets
  // one, so that the parser takes it as "200" with an empty reason.
  void FixStatusLine(size_t eol) {
    std::string_view line = Pending().substr(0, eol);
    if (line.size() != 12 || line.substr(0, 5) != "HTTP/" || line[8] != ' ') return;
    for (size_t i = 9; i < 12; ++i) {
      if (line[i] < '0' || line[i] > '9') return;
    }
    Reserve(1);
    char* at = buf.get() + start + eol;
    std::memmove(at + 1, at, end - (start + eol));
    *at = ' ';
    ++end;
  }
};

std::unique_ptr<Parser> NewParser(bool no_body, size_t head_bytes) {
  auto p = std::make_unique<Parser>();
  p->head_bytes = head_bytes;
  p->header_limit(static_cast<std::uint32_t>(kHeaderLimit - head_bytes));
  // The body streams through the caller's buffer, so its size needs no cap
  // here; whoever reads it whole applies one. (Not boost::none: this Beast
  // compares a length against the empty optional and refuses every body.)
  p->body_limit(std::numeric_limits<std::uint64_t>::max());
  if (no_body) p->skip(true);
  return p;
}

// Reads up to the final answer's head; interim (1xx) answers are dropped,
// but their bytes count against the header cap, so an endless stream of them
// ends.
base::Error ReadHead(Wire& w, std::unique_ptr<Parser>* out, bool no_body, const Deadline& deadline) {
  const std::string during = "awaiting response headers";
  size_t head_bytes = 0;
  for (;;) {
    if (head_bytes >= kHeaderLimit) return base::New(during + ": malformed response: header limit exceeded");
    auto p = NewParser(no_body, head_bytes);
    bool checked = false;
    bool any = !w.Pending().empty();
    while (!p->is_header_done()) {
      if (!checked) {
        size_t eol = w.Pending().find("\r\n");
        if (eol != std::string_view::npos) {
          w.FixStatusLine(eol);
          checked = true;
        }
      }
      if (checked && !w.Pending().empty()) {
        boost::beast::error_code ec;
        std::string_view pending = w.Pending();
        size_t used = p->put(boost::asio::buffer(pending.data(), pending.size()), ec);
        w.Consume(used);
        head_bytes += used;
        p->head_bytes = head_bytes;
        if (ec == beast_http::error::need_more) ec = {};
        if (ec) return base::New(during + ": malformed response: " + ec.message());
        if (p->is_header_done()) break;
        if (used > 0) continue;
      }
      auto got = w.Fill();
      if (!got.ok()) return Phase(got.error(), deadline, during);
      if (*got == 0) {
        return base::New(during + (any ? ": the connection closed in the middle of the response headers"
                                       : ": the server closed the connection without answering"));
      }
      any = true;
    }
    int status = p->status;
    // Three digits parse as a status, but only 1xx to 5xx mean anything: a
    // "600" or "000" taken for success would hide whatever went wrong.
    if (status < 100 || status > 599) {
      return base::Errorf("{}: malformed response: invalid status code {:03d}", during, status);
    }
    if (status >= 100 && status < 200 && status != 101) continue;
    *out = std::move(p);
    return nullptr;
  }
}

class BodyReader : public io::ReadCloser {
 public:
  BodyReader(Wire wire, std::unique_ptr<Parser> parser, Deadline overall, std::string what, std::shared_ptr<Pool> pool,
             std::string key, std::shared_ptr<const Transport> transport, bool reusable,
             std::shared_ptr<Canceller> cancel)
      : wire_(std::move(wire)),
        parser_(std::move(parser)),
        overall_(overall),
        what_(std::move(what)),
        pool_(std::move(pool)),
        key_(std::move(key)),
        transport_(std::move(transport)),
        reusable_(reusable),
        cancel_(std::move(cancel)) {
    wire_.conn->SetDeadline(overall_.at);
    if (parser_->is_done()) Finish();
  }
  // This reader's Close never fails: it only drops the connection.
  ~BodyReader() override { (void)Close(); }

  base::Result<size_t> Read(char* buf, size_t n) override {
    if (closed_) return base::New("read from a closed response body");
    if (err_) return err_;
    if (done_ || n == 0) return size_t{0};
    for (;;) {
      parser_->out = buf;
      parser_->room = n;
      std::string_view pending = wire_.Pending();
      if (!pending.empty()) {
        boost::beast::error_code ec;
        size_t used = parser_->put(boost::asio::buffer(pending.data(), pending.size()), ec);
        wire_.Consume(used);
        size_t got = n - parser_->room;
        if (ec == beast_http::error::need_buffer || ec == beast_http::error::need_more) ec = {};
        if (ec) return Fail(base::New("reading the response body: malformed response: " + ec.message()));
        if (parser_->is_done()) Finish();
        if (got > 0) return got;
        if (done_) return size_t{0};
        if (used > 0) continue;
        // The parser waits for a whole chunk line or the whole trailer
        // section; those count against the header cap like the head did.
        if (pending.size() + parser_->head_bytes >= kHeaderLimit) {
          return Fail(base::New("reading the response body: malformed response: header limit exceeded"));
        }
      }
      auto got = wire_.Fill();
      if (!got.ok()) return Fail(Phase(got.error(), overall_, "reading the response body"));
      if (*got == 0) {
        boost::beast::error_code ec;
        parser_->put_eof(ec);
        if (ec) return Fail(base::New("reading the response body: the connection closed before the end of the body"));
        // A body that ends with the connection has only the close to say
        // it is whole; over TLS a close without close_notify says nothing.
        if (wire_.conn->EndedUnannounced()) {
          return Fail(base::New(
              "reading the response body: the TLS connection closed without close_notify, so the body may be cut "
              "short"));
        }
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
    if (wire_.conn) wire_.conn->Close();
    wire_.conn.reset();
  }

  void Finish() {
    done_ = true;
    if (cancel_) cancel_->Detach();
    if (reusable_ && parser_->keep_alive() && wire_.Pending().empty() && pool_) {
      pool_->Put(key_, std::move(wire_.conn), transport_);
    } else if (wire_.conn) {
      wire_.conn->Close();
      wire_.conn.reset();
    }
  }

  Wire wire_;
  std::unique_ptr<Parser> parser_;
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

enum class Framing { kNone, kFixed, kChunked };

struct BodyPlan {
  Framing framing = Framing::kNone;
  uint64_t length = 0;
  std::string header;  // the framing line we add, if any
  io::Reader* body = nullptr;
  // The whole body of a fixed length, sent straight from the caller's
  // memory: the reader is left as it is, so the request can go again.
  std::optional<std::string_view> bytes;
  bool close = false;  // the caller asked for "Connection: close"
  // Whether the request may be written a second time.
  bool Replayable() const { return body == nullptr || bytes.has_value(); }
};

// The methods that by their meaning change nothing on the server.
bool SafeToRepeat(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

base::Result<BodyPlan> PlanBody(const Request& req) {
  BodyPlan plan;
  plan.body = req.body.get();
  std::optional<uint64_t> caller_length;
  bool caller_chunked = false;
  for (const auto& [name, value] : req.headers) {
    if (text::EqualFold(name, "content-length") && !caller_length) {
      if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) {
        return base::Errorf("invalid Content-Length header \"{}\"", value);
      }
      caller_length = std::stoull(value);
    } else if (text::EqualFold(name, "transfer-encoding")) {
      caller_chunked = IContains(value, "chunked");
    } else if (text::EqualFold(name, "connection") && IContains(value, "close")) {
      plan.close = true;
    }
  }
  auto* known = dynamic_cast<io::StringReader*>(plan.body);
  if (caller_length) {
    plan.framing = Framing::kFixed;
    plan.length = *caller_length;
    if (!plan.body && plan.length > 0) {
      return base::Errorf("the request has a Content-Length of {} but no body", plan.length);
    }
    if (known && known->Remaining() == plan.length) plan.bytes = known->Unread();
    return plan;
  }
  if (caller_chunked) {
    plan.framing = Framing::kChunked;
    return plan;
  }
  if (plan.body) {
    if (known) {
      if (known->Remaining() == 0) {
        plan.body = nullptr;
      } else {
        plan.framing = Framing::kFixed;
        plan.length = known->Remaining();
        plan.bytes = known->Unread();
        plan.header = fmt::format("Content-Length: {}\r\n", plan.length);
        return plan;
      }
    } else {
      plan.framing = Framing::kChunked;
      plan.header = "Transfer-Encoding: chunked\r\n";
      return plan;
    }
  }
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    plan.header = "Content-Length: 0\r\n";
  }
  return plan;
}

base::Error WriteRequest(Conn& conn, const std::string& head, const BodyPlan& plan) {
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

const std::shared_ptr<const Transport>& DefaultTransport() {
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
  struct TlsEntry {
    std::weak_ptr<const Transport> owner;
    std::shared_ptr<const TlsContext> ctx;
  };
  // Built once per transport: loading the roots is the costly part of TLS set-up.
  std::map<const Transport*, TlsEntry> tls;

  base::Result<std::shared_ptr<const TlsContext>> TlsFor(const std::shared_ptr<const Transport>& t) {
    std::lock_guard<std::mutex> lk(mu);
    for (auto it = tls.begin(); it != tls.end();) {
      it = it->second.owner.expired() ? tls.erase(it) : std::next(it);
    }
    auto it = tls.find(t.get());
    if (it != tls.end() && it->second.owner.lock() == t) return it->second.ctx;
    ASSIGN_OR_RETURN(auto ctx, NewTlsContext(t->tls));
    tls[t.get()] = TlsEntry{t, ctx};
    return ctx;
  }

  // `fresh`: dial even when an idle connection waits. `*stale` is set when
  // the exchange failed on an idle connection taken from the pool before any
  // byte of an answer came back, and the request could go again.
  base::Result<Response> Exchange(const Request& req, const std::shared_ptr<const Transport>& tr,
                                  const Deadline& overall, const std::string& what, bool fresh, bool* stale);
};

base::Result<Response> Client::Impl::Exchange(const Request& req, const std::shared_ptr<const Transport>& tr,
                                              const Deadline& overall, const std::string& what, bool fresh,
                                              bool* stale) {
  RETURN_IF_ERROR(Validate(req));
  ASSIGN_OR_RETURN(BodyPlan plan, PlanBody(req));
  const bool https = req.scheme == "https";
  HostPort hp = SplitHostPort(req.host);
  if (hp.port.empty()) hp.port = https ? "443" : "80";
  const std::string key =
      fmt::format("{}|{}|{}", static_cast<const void*>(tr.get()), req.scheme, JoinHostPort(hp.host, hp.port));

  Wire wire;
  if (tr->pooled && !fresh) wire.conn = pool->Take(key, tr->idle_timeout);
  const bool reused = wire.conn != nullptr;
  if (!wire.conn) {
    std::shared_ptr<const TlsContext> tls;
    if (https) {
      ASSIGN_OR_RETURN(tls, TlsFor(tr));
    }
    ConnectTarget target{hp.host, hp.port, https, /*tunnel=*/https};
    ASSIGN_OR_RETURN(wire.conn, Connect(*tr, target, tls.get(), overall, req.cancel.get()));
  }
  // Lets go of the connection on every early way out, before `wire` closes it.
  struct Attached {
    Canceller* c;
    ~Attached() {
      if (c) c->Detach();
    }
  } attached{req.cancel.get()};
  if (req.cancel && !req.cancel->Attach(wire.conn.get())) return base::New("cancelled");

  std::string target = req.target;
  if (target.empty() || target[0] == '?') target = "/" + target;
  // Plain http through a proxy: the proxy needs the whole URL.
  if (tr->proxy && !https && target[0] == '/') target = "http://" + req.host + target;
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", req.method, target, req.host);
  for (const auto& [name, value] : req.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += plan.header;
  head += "\r\n";

  // A server may close a kept-alive connection while it is idle, and the
  // close may cross the request on the way: the request then meets a closed
  // connection and nothing of an answer comes back. From here that looks the
  // same as a server that took the request, acted on it and died, so only a
  // request that asks for nothing to change may go once more: a tool call or
  // a create sent twice could run twice. The pool's liveness check before
  // reuse already catches a close that came while the connection was idle.
  auto failed = [&](base::Error e) {
    *stale = reused && wire.received == 0 && SafeToRepeat(req.method) && plan.Replayable() &&
             !base::As<TimeoutError>(e) && !(req.cancel && req.cancel->cancelled());
    return e;
  };
  wire.conn->SetDeadline(overall.at);
  if (base::Error e = WriteRequest(*wire.conn, head, plan)) return failed(Phase(e, overall, "sending the request"));

  const Deadline header_limit =
      Earliest(Deadline::After(tr->response_header_timeout, "response-header time-out"), overall);
  wire.conn->SetDeadline(header_limit.at);
  std::unique_ptr<Parser> parser;
  if (base::Error e = ReadHead(wire, &parser, req.method == "HEAD" || req.method == "CONNECT", header_limit)) {
    return failed(std::move(e));
  }

  Response res;
  res.status = parser->status;
  res.status_text =
      parser->reason.empty() ? std::to_string(res.status) : fmt::format("{} {}", res.status, parser->reason);
  res.headers = std::move(parser->fields);
  const bool reusable = tr->pooled && !plan.close && res.status != 101;
  // The connection stays attached inside the body reader, which lets it go.
  attached.c = nullptr;
  res.body = std::make_unique<BodyReader>(std::move(wire), std::move(parser), overall, what, pool, key, tr, reusable,
                                          req.cancel);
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
  if (!tr) tr = DefaultTransport();
  const std::string what = fmt::format("{} {}://{}", req.method, req.scheme, req.host);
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
  } catch (const std::exception& e) {
    return base::New(what + ": " + e.what());
  }
}

}  // namespace net
