// The request head written by hand (exactly the headers asked for) and the
// answer parsed by Beast from our own buffer, step by step, for the blocking
// client and the loop alike.
#include "platform/net/exchange_internal.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/text/text.h"

namespace net::internal {

namespace beast_http = boost::beast::http;

namespace {

// Far above Beast's 8 KiB; a head this large is no answer we can use.
constexpr std::uint32_t kHeaderLimit = 10 * 1024 * 1024;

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
    if (!is_header_done()) {
      if (fields.empty()) fields.reserve(8);  // room made once for an answer's usual few fields
      fields.emplace_back(std::string(name), std::string(value));
    }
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

std::unique_ptr<Parser> newParser(bool no_body, size_t head_bytes) {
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

bool iContains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (text::EqualFold(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// No byte that would end a line or the request line early.
bool isLineSafe(std::string_view s, bool allow_blank) {
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == 0 || c == 0x7f) return false;
    if (c < 0x20 && c != '\t') return false;
    if (!allow_blank && (c == ' ' || c == '\t')) return false;
  }
  return true;
}

}  // namespace

base::Result<std::shared_ptr<const TlsContext>> TlsContexts::For(const std::shared_ptr<const Transport>& t) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.owner.expired() ? entries_.erase(it) : std::next(it);
  }
  auto it = entries_.find(t.get());
  if (it != entries_.end() && it->second.owner.lock() == t) return it->second.ctx;
  ASSIGN_OR_RETURN(auto ctx, NewTlsContext(t->tls));
  entries_[t.get()] = Entry{t, ctx};
  return ctx;
}

// ---- the buffered connection ----------------------------------------------------

void BufferedConn::Reserve(size_t extra) {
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

base::Result<size_t> BufferedConn::Fill() {
  Reserve(kReadSize / 4);
  auto got = conn->ReadSome(buf.get() + end, cap - end);
  if (got.ok()) {
    end += *got;
    received += *got;
  }
  return got;
}

base::Result<size_t> BufferedConn::TryFill(Want* want) {
  Reserve(std::min(cap, kReadSize) / 4);
  auto got = conn->TryRead(buf.get() + end, cap - end, want);
  if (got.ok()) {
    end += *got;
    received += *got;
  }
  return got;
}

void BufferedConn::FixStatusLine(size_t eol) {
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

// ---- the request ----------------------------------------------------------------

base::Error Validate(const Request& req) {
  if (req.scheme != "http" && req.scheme != "https") {
    return base::Errorf("unsupported protocol scheme \"{}\"", req.scheme);
  }
  if (req.host.empty()) return base::New("no host in the request");
  if (!isLineSafe(req.host, false)) return base::New("invalid host");
  if (!isToken(req.method)) return base::New("invalid method");
  if (!isLineSafe(req.target, false)) return base::New("invalid request target");
  for (const auto& [name, value] : req.headers) {
    if (!isToken(name)) return base::Errorf("invalid header field name \"{}\"", name);
    // The value is not quoted back: it may be a credential.
    if (!isLineSafe(value, true)) return base::Errorf("invalid header field value for \"{}\"", name);
  }
  return nullptr;
}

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
      caller_chunked = iContains(value, "chunked");
    } else if (text::EqualFold(name, "connection") && iContains(value, "close")) {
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
  if (plan.body && known && known->Remaining() == 0) plan.body = nullptr;
  if (plan.body && known) {
    plan.framing = Framing::kFixed;
    plan.length = known->Remaining();
    plan.bytes = known->Unread();
    plan.header = fmt::format("Content-Length: {}\r\n", plan.length);
  } else if (plan.body) {
    plan.framing = Framing::kChunked;
    plan.header = "Transfer-Encoding: chunked\r\n";
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    plan.header = "Content-Length: 0\r\n";
  }
  return plan;
}

std::string RequestHead(const Request& req, const BodyPlan& plan, bool through_proxy, size_t room_after) {
  std::string target = req.target;
  if (target.empty() || target[0] == '?') target = "/" + target;
  // Plain http through a proxy: the proxy needs the whole URL.
  if (through_proxy && req.scheme != "https" && target[0] == '/') target = "http://" + req.host + target;
  size_t size = req.method.size() + target.size() + req.host.size() + plan.header.size() + 32;
  for (const auto& [name, value] : req.headers) size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(size + room_after);
  head.append(req.method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(req.host).append("\r\n");
  for (const auto& [name, value] : req.headers) head.append(name).append(": ").append(value).append("\r\n");
  head += plan.header;
  head += "\r\n";
  return head;
}

// Made for every exchange the proxy forwards: built in one string.
std::string PoolKey(const Transport* tr, const Request& req) {
  HostPort hp = SplitHostPort(req.host);
  std::string_view port = hp.port;
  if (port.empty()) port = req.scheme == "https" ? "443" : "80";
  char at[2 + 2 * sizeof(void*)];
  const size_t at_size = fmt::format_to_n(at, sizeof at, "{}", static_cast<const void*>(tr)).size;
  const bool bracket = hp.host.find(':') != std::string::npos;
  std::string key;
  key.reserve(at_size + req.scheme.size() + hp.host.size() + port.size() + 5);
  key.append(at, std::min(at_size, sizeof at)).append(1, '|').append(req.scheme).append(1, '|');
  if (bracket) key += '[';
  key += hp.host;
  if (bracket) key += ']';
  key.append(1, ':').append(port);
  return key;
}

std::string ExchangeName(const Request& req) { return fmt::format("{} {}://{}", req.method, req.scheme, req.host); }

// ---- the answer -----------------------------------------------------------------

struct AnswerReader::Impl {
  bool no_body;
  size_t head_bytes = 0;
  std::unique_ptr<Parser> p;  // the answer's, or an interim one's while the head is read
  bool checked = false;       // the status line is fixed up
  bool any = false;           // a byte of the current answer has come
  bool head_done = false;
  bool done = false;
};

AnswerReader::AnswerReader(bool no_body) : impl_(std::make_unique<Impl>()) { impl_->no_body = no_body; }
AnswerReader::~AnswerReader() = default;

base::Result<bool> AnswerReader::HeadStep(BufferedConn& w) {
  // Not a std::string: the proxy's loop steps through a head for every
  // answer it forwards.
  constexpr const char* during = "awaiting response headers";
  Impl& m = *impl_;
  for (;;) {
    if (!m.p) {
      if (m.head_bytes >= kHeaderLimit)
        return base::New(std::string(during) + ": malformed response: header limit exceeded");
      m.p = newParser(m.no_body, m.head_bytes);
      m.checked = false;
      m.any = false;
    }
    if (!w.Pending().empty()) m.any = true;
    Parser& p = *m.p;
    while (!p.is_header_done()) {
      if (!m.checked) {
        size_t eol = w.Pending().find("\r\n");
        if (eol != std::string_view::npos) {
          w.FixStatusLine(eol);
          m.checked = true;
        }
      }
      if (!m.checked || w.Pending().empty()) return false;
      boost::beast::error_code ec;
      std::string_view pending = w.Pending();
      size_t used = p.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      w.Consume(used);
      m.head_bytes += used;
      p.head_bytes = m.head_bytes;
      if (ec == beast_http::error::need_more) ec = {};
      if (ec) return base::New(std::string(during) + ": malformed response: " + ec.message());
      if (!p.is_header_done() && used == 0) return false;
    }
    // Three digits parse as a status, but only 1xx to 5xx mean anything: a
    // "600" or "000" taken for success would hide whatever went wrong.
    if (p.status < 100 || p.status > 599) {
      return base::Errorf("{}: malformed response: invalid status code {:03d}", during, p.status);
    }
    if (p.status >= 100 && p.status < 200 && p.status != 101) {
      m.p.reset();  // an interim answer: the final one follows
      continue;
    }
    m.head_done = true;
    m.done = p.is_done();
    return true;
  }
}

base::Error AnswerReader::HeadCut() const {
  return base::New(std::string("awaiting response headers") +
                   (impl_->any ? ": the connection closed in the middle of the response headers"
                               : ": the server closed the connection without answering"));
}

int AnswerReader::status() const { return impl_->p->status; }

std::string AnswerReader::status_text() const {
  const Parser& p = *impl_->p;
  return p.reason.empty() ? std::to_string(p.status) : fmt::format("{} {}", p.status, p.reason);
}

std::vector<std::pair<std::string, std::string>> AnswerReader::TakeFields() { return std::move(impl_->p->fields); }

bool AnswerReader::KeepAlive() const { return impl_->p->keep_alive(); }

bool AnswerReader::Done() const { return impl_->done; }

base::Result<size_t> AnswerReader::BodyStep(BufferedConn& w, char* buf, size_t n) {
  Parser& p = *impl_->p;
  if (impl_->done || n == 0) return size_t{0};
  p.out = buf;
  p.room = n;
  for (;;) {
    std::string_view pending = w.Pending();
    if (pending.empty()) return size_t{0};
    boost::beast::error_code ec;
    size_t used = p.put(boost::asio::buffer(pending.data(), pending.size()), ec);
    w.Consume(used);
    size_t got = n - p.room;
    if (ec == beast_http::error::need_buffer || ec == beast_http::error::need_more) ec = {};
    if (ec) return base::New("reading the response body: malformed response: " + ec.message());
    if (p.is_done()) impl_->done = true;
    if (got > 0 || impl_->done) return got;
    if (used > 0) continue;
    // The parser waits for a whole chunk line or the whole trailer
    // section; those count against the header cap like the head did.
    if (pending.size() + p.head_bytes >= kHeaderLimit) {
      return base::New("reading the response body: malformed response: header limit exceeded");
    }
    return size_t{0};
  }
}

base::Error AnswerReader::BodyCut(bool unannounced) {
  boost::beast::error_code ec;
  impl_->p->put_eof(ec);
  if (ec) return base::New("reading the response body: the connection closed before the end of the body");
  // A body that ends with the connection has only the close to say it is
  // whole; over TLS a close without close_notify says nothing.
  if (unannounced) {
    return base::New(
        "reading the response body: the TLS connection closed without close_notify, so the body may be cut short");
  }
  impl_->done = true;
  return nullptr;
}

}  // namespace net::internal
