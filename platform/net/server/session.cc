// A connection of the loopback server on its loop: its requests read as
// they come within their limits, each forwarded by the loop or handed to a
// serving thread, its replies framed and written as the client takes them.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <exception>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "platform/net/server/server_internal.h"
#include "platform/text/text.h"

namespace net::server::internal {
namespace http = boost::beast::http;

namespace {

using Clock = LoopClock;

// How long, and how much, a refused request may still be read and dropped
// after its reply (see Session::Refuse).
constexpr Millis kLingerTime{5000};
constexpr size_t kLingerBytes = 64u << 20;
// How long a reply may take to leave when its connection closes after it.
constexpr Millis kLastWordsTime{5000};

// Buffers a resting connection keeps; larger ones are given back.
constexpr size_t kKeptBuffer = 16384;

// The longest field a request may carry, name and value, in its head or
// its trailers; and the most the parser may hold of a body's framing while
// it waits for a line to end: a chunk-size line with its extensions, or the
// trailer section as a whole.
constexpr size_t kFieldLimit = 64u << 10;

// The most room a body's declared length makes at once.
constexpr size_t kBodyReserve = 4u << 20;

// Room made at once for the fields of a head, which would otherwise be
// grown several times in every request and reply: a request's usual few
// fields, and the bytes of a reply's.
constexpr size_t kFieldsHeld = 8;
constexpr size_t kFieldsRoom = 256;

// A request as Beast's parser reads it, into fields of our own: Beast's own
// message throws on a field of 64 KiB, and would add the trailers to the
// fields the head was judged by. Trailers are read and dropped.
class RequestParser : public http::basic_parser<true> {
 public:
  std::string method, target;
  int version = 11;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  size_t oversized = 0;  // the size of a field over kFieldLimit

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(http::verb, string_view m, string_view t, int v, error_code&) override {
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(http::field, string_view name, string_view value, error_code& ec) override {
    if (name.size() + value.size() > kFieldLimit) {
      oversized = name.size() + value.size();
      ec = http::error::header_limit;
      return;
    }
    if (!is_header_done()) {
      if (fields.empty()) fields.reserve(kFieldsHeld);
      fields.emplace_back(std::string(name), std::string(value));
    }
  }
  void on_header_impl(error_code&) override {}
  // A body of a declared length is held whole: made room for once, not
  // copied again each time it outgrows its buffer. A length declared past
  // kBodyReserve grows as the bytes come, so that a declaration alone
  // makes no connection hold much.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, kBodyReserve)));
  }
  size_t on_body_impl(string_view piece, error_code&) override {
    body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code&) override {
    body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(error_code&) override {}
};

// Writes everything on a non-blocking socket, waiting while it is full;
// never raises SIGPIPE.
bool writeAllWaiting(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

// A phrase only for the codes this server answers with itself: a relayed
// status keeps the bare blank it always had, whatever the gateway meant by it.
std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
    case 400:
    case 401:
    case 403:
    case 404:
    case 405:
    case 431:
    case 501:
    case 502:
    case 504:
      return std::string(ReasonPhrase(status));
    default:
      return "";
  }
}

// Appended where it is sent: a reply's head is made for every request.
void appendStatusLine(std::string& out, int version, int status, std::string_view reason) {
  // The blank stays when the phrase is empty: the status line's syntax has it.
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  fmt::format_to(std::back_inserter(out), "{} ", status);
  if (reason.empty()) {
    out += reasonPhrase(status);
  } else {
    out += reason;
  }
  out += "\r\n";
}

// The bytes of one reply, framed by its fields and version, appended to a
// buffer its writer sends.
class ReplyFramer {
 public:
  ReplyFramer(std::string& out, int version, bool keep) : out_(out), version_(version), keep_(keep) {}

  void AddHeader(std::string_view name, std::string_view value) {
    if (head_written_) return;
    if (fields_.empty()) fields_.reserve(kFieldsRoom);  // grown once for most replies, not four times
    fields_.append(name).append(": ").append(value).append("\r\n");
    if (text::EqualFold(name, "Content-Length")) has_length_ = true;
  }

  void WriteHead(int status) {
    if (head_written_) return;
    head_written_ = true;
    chunked_ = !has_length_ && version_ == 11;
    if (!has_length_ && version_ == 10) keep_ = false;
    appendStatusLine(out_, version_, status, "");
    out_ += fields_;
    if (chunked_) out_ += "Transfer-Encoding: chunked\r\n";
    // HTTP/1.0 closes unless the reply says otherwise.
    if (!keep_) {
      out_ += "Connection: close\r\n";
    } else if (version_ == 10) {
      out_ += "Connection: keep-alive\r\n";
    }
    out_ += "\r\n";
  }

  void Write(std::string_view piece) {
    WriteHead(200);
    if (!chunked_) {
      out_ += piece;
    } else if (!piece.empty()) {  // an empty chunk would end the body
      out_ += fmt::format("{:x}\r\n", piece.size());
      out_ += piece;
      out_ += "\r\n";
    }
  }

  void End() {
    WriteHead(200);
    if (chunked_ && !ended_) out_ += "0\r\n\r\n";
    ended_ = true;
  }

  void Text(int status, std::string_view message) {
    std::string body = std::string(message) + "\n";
    AddHeader("Content-Type", "text/plain; charset=utf-8");
    AddHeader("Content-Length", std::to_string(body.size()));
    WriteHead(status);
    Write(body);
    End();
  }

  bool ended() const { return ended_; }
  bool keep() const { return keep_; }

 private:
  std::string& out_;
  int version_;
  bool keep_;
  std::string fields_;
  bool has_length_ = false;
  bool head_written_ = false;
  bool chunked_ = false;
  bool ended_ = false;
};

// The writer of a reply given on a serving thread, which owns the
// connection's descriptor meanwhile: every flush is sent whole.
class ThreadWriter : public ResponseWriter {
 public:
  ThreadWriter(int fd, const StopSignal& stop, std::atomic<bool>& streaming, int version, bool keep)
      : fd_(fd), stop_(stop), streaming_(streaming), framer_(out_, version, keep) {}

  void AddHeader(std::string_view name, std::string_view value) override { framer_.AddHeader(name, value); }
  void WriteHead(int status) override { framer_.WriteHead(status); }
  void Write(std::string_view piece) override { framer_.Write(piece); }

  bool Flush() override {
    if (!ok_ || out_.empty()) return ok_;
    ok_ = writeAllWaiting(fd_, out_);
    out_.clear();
    return ok_;
  }

  bool End() override {
    framer_.End();
    ended_ = Flush();
    if (ended_) streaming_ = false;
    return ended_;
  }

  bool Text(int status, std::string_view message) override {
    framer_.Text(status, message);
    ended_ = Flush();
    return ended_;
  }

  bool MarkStream() override {
    streaming_ = true;
    return !stop_.stopped();
  }

  bool ShuttingDown() const override { return stop_.stopped(); }

  // Whether the connection may serve the next request.
  bool Reusable() const { return ended_ && framer_.keep(); }

 private:
  int fd_;
  const StopSignal& stop_;
  std::atomic<bool>& streaming_;
  std::string out_;
  ReplyFramer framer_;
  bool ok_ = true;
  bool ended_ = false;
};

}  // namespace

// One connection, served on the loop of its LoopThread: its requests read
// as they come, each forwarded by the loop or answered on a serving thread,
// its replies written as the client takes them.
//
// Its phases, and what each event does in them ("refuse": the server's own
// reply, then the write side closed and kLinger):
//
// | phase        | event                                  | what happens                                          |
// |--------------|----------------------------------------|-------------------------------------------------------|
// | kHead        | a whole head, admitted                 | "100 Continue" if asked and no body came; kBody       |
// | kHead        | a whole head, refused, its body whole  | the refusal; kHead again if kept alive                |
// | kHead        | refused, its body to come after        | refuse at once ("100 Continue" awaited); else         |
// |              |   "100 Continue", or still to come     |   kRefusedBody                                        |
// | kHead        | Transfer-Encoding not framed chunked   | refuse 400 "malformed request"                        |
// | kHead        | a field over kFieldLimit               | refuse 431, with a log line                           |
// | kHead        | head over its limit, malformed         | refuse 400                                            |
// | kHead        | the client's end, the head's limit     | kDone, nothing written                                |
// | kHead        | shutdown, no byte of a request yet     | kDone                                                 |
// | kBody        | the body whole, the client hung up     | kDone: the request is cancelled, nothing sent for it  |
// | kBody        | the body whole                         | Route: kForward; no Forward: kThread                  |
// | kBody        | framing or trailers past their bounds, | refuse 400 "failed to read request body" (a trailer   |
// |              |   body over its limit, malformed, cut  |   over kFieldLimit: 431, with a log line)             |
// | kRefusedBody | the body whole                         | the refusal; kHead again if kept alive                |
// | kRefusedBody | anything else, the head's limit        | refuse with the head's refusal                        |
// | kForward     | the exchange replied                   | kHead if kept alive and the reply ended; kLastWords   |
// | kForward     | the exchange cut the reply             | kLastWords                                            |
// | kForward     | the exchange handed the request off    | kThread (Handler::Resume)                             |
// | kForward     | the client hung up or takes nothing    | kDone: the exchange released (a small answer still to |
// |              |                                        |   come is read and its upstream connection kept)      |
// | kForward     | shutdown                               | a marked stream: kDone; else the grace, then kDone    |
// | kThread      | the thread gives the connection back   | kHead if the reply ended and kept alive; kLastWords   |
// | kThread      | the client hung up                     | the request cancelled; the thread goes on             |
// | kThread      | shutdown                               | a marked stream: both sides shut and the request      |
// |              |                                        |   cancelled; else the grace, then the same            |
// | kLinger      | bytes                                  | dropped, up to kLingerBytes                           |
// | kLinger      | the end, kLingerBytes, kLingerTime,    | kDone                                                 |
// |              |   shutdown                             |                                                       |
// | kLastWords   | all written, the client gone,          | kDone                                                 |
// |              |   kLastWordsTime, shutdown             |                                                       |
// | any          | an exception                           | kDone, with a log line; the loop serves on            |
class Session : public Watcher, public Retirable, public ReplySink {
 public:
  Session(LoopThread& thread, int fd, Clock::time_point accepted)
      : loop_thread_(thread), state_(thread.state()), loop_(thread.loop()), fd_(fd), accepted_(accepted) {}
  ~Session() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Begin() {
    if (!loop_.Watch(fd_, this)) return false;
    // A connection that never sends a byte would otherwise hold its
    // descriptor for good: the first head is due within the limit of the
    // accept.
    ArmTimer(accepted_ + state_.options.header_read, [this] { Close(); });
    Guarded([this] { Advance(); });
    return true;
  }

  void OnReady(uint32_t events) override {
    Guarded([this, events] { Ready(events); });
  }

  // Whatever escapes a step of this connection (the parser, a handler, a
  // relay, an allocation) ends this connection alone, with a log line; the
  // others on the loop are served on.
  void Fault(std::string_view what) override {
    advancing_ = false;
    Log(fmt::format("connection closed after an internal error: {}", what));
    // A serving thread owns the descriptor: it closes once given back.
    if (phase_ == Phase::kThread) return Expire();
    Close();
  }

 private:
  void Ready(uint32_t events) {
    if (phase_ == Phase::kDone) return;
    if (events & EPOLLIN) readable_ = true;
    if (events & EPOLLOUT) writable_ = true;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      readable_ = true;
      hung_ = true;
    }
    // A pipelined request is no hang-up; an end of the client's side is.
    if (hung_ && phase_ == Phase::kThread) return req_.cancel->Cancel();
    if (hung_ && phase_ == Phase::kForward) return ClientLeft();
    Advance();
  }

 public:
  // Shutdown began: what is idle or streams ends now; the rest gets the grace.
  void BeginShutdown() {
    switch (phase_) {
      case Phase::kHead:
        if (!started_) Close();
        break;
      case Phase::kLinger:
      case Phase::kLastWords:
        Close();
        break;
      case Phase::kForward:
        if (streaming_) Close();
        break;
      case Phase::kThread:
        if (thread_streaming_) {
          (void)::shutdown(fd_, SHUT_RDWR);
          req_.cancel->Cancel();
        }
        break;
      default:
        break;
    }
  }

  // The grace ran out.
  void Expire() {
    if (phase_ == Phase::kThread) {
      // Closed when its thread gives it back.
      (void)::shutdown(fd_, SHUT_RDWR);
      req_.cancel->Cancel();
      return;
    }
    Close();
  }

  // ---- the side an upstream exchange relays to

  void AddHeader(std::string_view name, std::string_view value) override { reply_->AddHeader(name, value); }
  void WriteHead(int status) override { reply_->WriteHead(status); }
  void Write(std::string_view piece) override { reply_->Write(piece); }
  void End() override { reply_->End(); }
  void Text(int status, std::string_view message) override { reply_->Text(status, message); }
  bool Flush() override { return FlushOut(); }
  size_t Unsent() const override { return out_.size() - sent_; }
  bool MarkStream() override {
    streaming_ = true;
    return !state_.stop.stopped();
  }
  bool ShuttingDown() const override { return state_.stop.stopped(); }
  void Replied() override {
    RetireExchange();
    NextRequest(reply_->ended() && reply_->keep() && !gone_);
  }
  void Cut() override {
    RetireExchange();
    LastWords();
  }
  void HandOff(int status) override {
    RetireExchange();
    ServeOnThread(status);
  }

 private:
  enum class Phase { kHead, kBody, kRefusedBody, kForward, kThread, kLinger, kLastWords, kDone };
  enum class Got { kBytes, kWait, kEnd, kError };
  enum class Fed { kDone, kMore, kFailed };
  using Parser = RequestParser;

  template <typename F>
  void Guarded(F&& f) noexcept {
    try {
      f();
    } catch (const std::exception& e) {
      Fault(e.what());
    } catch (...) {
      Fault("unknown exception");
    }
  }

  void Log(const std::string& line) {
    if (!state_.options.log) return;
    try {
      state_.options.log(line);
    } catch (...) {  // a log that fails must not take the connection's end with it
    }
  }

  void Advance() {
    if (advancing_) return;  // the loop below goes on with the new phase
    advancing_ = true;
    for (;;) {
      const Phase before = phase_;
      bool more = Step();
      if (!more && phase_ == before) break;
    }
    advancing_ = false;
  }

  bool Step() {
    if (phase_ == Phase::kDone || phase_ == Phase::kThread) return false;
    if (Unsent() > 0 && writable_) {
      if (!FlushOut() && phase_ != Phase::kForward) {
        Close();
        return false;
      }
      if (Unsent() == 0 && phase_ == Phase::kForward) exchange_->Drained();
      if (phase_ == Phase::kDone) return false;
    }
    if (gone_ && phase_ == Phase::kForward) {
      ClientLeft();
      return false;
    }
    switch (phase_) {
      case Phase::kHead:
        return StepHead();
      case Phase::kBody:
      case Phase::kRefusedBody:
        return StepBody();
      case Phase::kLinger:
        return StepLinger();
      case Phase::kLastWords:
        if (Unsent() == 0 || gone_) Close();
        return false;
      default:
        return false;
    }
  }

  // ---- reading

  Got ReadMore() {
    if (!readable_) return Got::kWait;
    for (;;) {
      ssize_t n = ::recv(fd_, loop_thread_.scratch(), kScratch, MSG_DONTWAIT);
      if (n > 0) {
        in_.append(loop_thread_.scratch(), static_cast<size_t>(n));
        // Less than asked for: what had come is all read, and whatever
        // comes next brings an event of its own. The client's end, when it
        // was told already, is still to be read.
        if (static_cast<size_t>(n) < kScratch && !hung_) readable_ = false;
        return Got::kBytes;
      }
      if (n == 0) return Got::kEnd;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        readable_ = false;
        return Got::kWait;
      }
      return Got::kError;
    }
  }

  // Feeds what has come to the parser until `until` holds; what it took
  // leaves the buffer once, not after each of its steps.
  template <typename Until>
  Fed Feed(Until until, boost::beast::error_code* ec) {
    size_t at = 0;
    Fed fed = Fed::kMore;
    while (!until() && at < in_.size()) {
      boost::beast::error_code e;
      at += parser_->put(boost::asio::buffer(in_.data() + at, in_.size() - at), e);
      if (e == http::error::need_more) break;
      if (e) {
        *ec = e;
        fed = Fed::kFailed;
        break;
      }
    }
    in_.erase(0, at);
    parsed_ += at;
    if (fed == Fed::kFailed) return fed;
    return until() ? Fed::kDone : Fed::kMore;
  }

  bool StepHead() {
    if (Unsent() > 0) return false;  // the last reply leaves first
    if (!started_ && in_.empty() && state_.stop.stopped()) {
      Close();
      return false;
    }
    if (!parser_) {
      parser_ = std::make_unique<Parser>();
      parser_->header_limit(static_cast<std::uint32_t>(state_.options.header_limit));
      parser_->body_limit(state_.options.body_limit);
      parsed_ = 0;
    }
    if (!in_.empty()) {
      if (!started_) {
        started_ = true;
        // A kept-alive connection may rest between requests: later heads
        // count from their first byte. The timer is armed only for a head
        // that did not come whole with it, as good as every one does.
        if (!first_) head_due_ = Clock::now() + state_.options.header_read;
      }
      boost::beast::error_code ec;
      Fed fed = Feed([this] { return parser_->is_header_done(); }, &ec);
      if (fed == Fed::kMore && head_due_) {
        ArmTimer(*head_due_, [this] { Close(); });
        head_due_.reset();
      }
      // The parser bounds what it holds unparsed, not the head it takes
      // field by field: the head as a whole is bounded here.
      if (fed != Fed::kFailed && parsed_ + (fed == Fed::kMore ? in_.size() : 0) > state_.options.header_limit) {
        ec = http::error::header_limit;
        fed = Fed::kFailed;
      }
      if (fed == Fed::kFailed) {
        HeadFailed(ec);
        return false;
      }
      if (fed == Fed::kDone) {
        HeadRead();
        return true;
      }
    }
    Got got = ReadMore();
    if (got == Got::kBytes) return true;
    if (got == Got::kWait) {
      if (!started_) Rest();
      return false;
    }
    Close();  // the client ended, before a request or in the middle of a head
    return false;
  }

  void HeadFailed(boost::beast::error_code ec) {
    if (parser_->oversized > 0)
      return RefuseOversized(11, fmt::format("a header field of {} bytes", parser_->oversized));
    // A declared length over the limit is a body failure, found early.
    if (ec == http::error::body_limit) return Refuse(11, {400, "failed to read request body"});
    if (ec == http::error::header_limit) return Refuse(11, {400, "request header block too large"});
    Refuse(11, {400, "malformed request"});
  }

  void HeadRead() {
    loop_.Cancel(&timer_);
    head_due_.reset();
    first_ = false;
    head_bytes_ = parsed_;
    req_ = ServerRequest{};
    req_.method = std::move(parser_->method);
    req_.target = std::move(parser_->target);
    req_.version = parser_->version == 10 ? 10 : 11;
    req_.headers = std::move(parser_->fields);
    keep_ = parser_->keep_alive();
    req_.cancel = std::make_shared<Canceller>();
    if (hung_) req_.cancel->Cancel();
    // A Transfer-Encoding that the parser does not frame as chunked (one
    // not ending in chunked, or naming it twice) leaves the end of the body
    // unknown: the parser takes the request for one without a body, and its
    // body would be read as the next request.
    if (!req_.Values("Transfer-Encoding").empty() && !parser_->chunked())
      return Refuse(req_.version, {400, "malformed request"});
    auto expect = req_.Header("Expect");
    const bool expects_continue = expect && text::EqualFold(*expect, "100-continue");
    if (auto refused = state_.handler.Admit(req_)) {
      refused_ = *refused;
      if (parser_->is_done()) return Reply(req_.version, keep_, refused_);
      // A client that waits for "100 Continue" sends its body only after
      // it, or after the limit it waits for one: the head decided, so the
      // final answer goes at once, and the connection closes after it.
      if (expects_continue) return Refuse(req_.version, refused_);
      // A body that does not come in time is never read, so the
      // connection closes after the refusal.
      phase_ = Phase::kRefusedBody;
      ArmTimer(Clock::now() + state_.options.header_read, [this] { Refuse(req_.version, refused_); });
      return;
    }
    if (expects_continue && !parser_->is_done() && in_.empty()) {
      appendStatusLine(out_, req_.version, 100, "Continue");
      out_ += "\r\n";
      (void)FlushOut();
    }
    phase_ = Phase::kBody;
  }

  bool StepBody() {
    const bool refused = phase_ == Phase::kRefusedBody;
    boost::beast::error_code ec;
    Fed fed = Feed([this] { return parser_->is_done(); }, &ec);
    // The body counts with its framing toward the body's limit.
    const bool over = parsed_ - head_bytes_ + (fed == Fed::kMore ? in_.size() : 0) > state_.options.body_limit;
    if (fed == Fed::kDone && !over) {
      BodyRead();
      return true;
    }
    if (fed == Fed::kMore && !over && !refused && HeldTrailersTooLarge()) {
      RefuseOversized(req_.version, fmt::format("trailer fields of more than {} bytes", kFieldLimit));
      return false;
    }
    if (fed == Fed::kMore && !over && !HeldFramingTooLarge()) {
      Got got = ReadMore();
      if (got == Got::kBytes) return true;
      if (got == Got::kWait) return false;
      if (got == Got::kEnd) {
        parser_->put_eof(ec);
        if (!ec && parser_->is_done()) {
          BodyRead();
          return true;
        }
      }
    }
    if (fed == Fed::kFailed && !refused && parser_->oversized > 0) {
      RefuseOversized(req_.version, fmt::format("a trailer field of {} bytes", parser_->oversized));
      return false;
    }
    Refuse(req_.version, refused ? refused_ : TextReply{400, "failed to read request body"});
    return false;
  }

  // What the parser holds while it waits for a line of the body's framing
  // to end: a chunk-size line with its extensions, or the trailer section,
  // once the last chunk's line is whole.
  std::string_view HeldFraming() const {
    std::string_view held = in_;
    if (held.starts_with("\r\n")) held.remove_prefix(2);  // the end of the chunk before
    return held;
  }
  bool HeldTrailersTooLarge() const {
    if (!parser_->chunked() || in_.size() <= kFieldLimit) return false;
    return HeldFraming().find("\r\n") != std::string_view::npos;
  }
  bool HeldFramingTooLarge() const { return parser_->chunked() && HeldFraming().size() > kFieldLimit; }

  // A field too large to take, in the head or the trailers: refused as a
  // whole, and said in the log, without the field's bytes.
  void RefuseOversized(int version, const std::string& what) {
    Log(fmt::format("request refused: {}, over the limit of {}", what, kFieldLimit));
    Refuse(version, {431, "request header fields too large"});
  }

  void BodyRead() {
    if (phase_ == Phase::kRefusedBody) {
      loop_.Cancel(&timer_);
      return Reply(req_.version, keep_, refused_);
    }
    // The client hung up: the request is cancelled before anything was
    // sent for it, so nothing is, and nobody is there to read a reply.
    if (hung_) {
      req_.cancel->Cancel();
      return Close();
    }
    req_.body = std::move(parser_->body);
    parser_.reset();
    reply_.emplace(out_, req_.version, keep_);
    streaming_ = false;
    std::unique_ptr<Forward> forward = state_.handler.Route(req_);
    if (!forward) return ServeOnThread(std::nullopt);
    phase_ = Phase::kForward;
    exchange_ =
        std::make_unique<UpstreamExchange>(loop_, loop_thread_.pool(), state_.upstreams, *this, std::move(forward));
    exchange_->Start();
  }

  // ---- answering

  // The handler answers on a serving thread, which owns the descriptor
  // until it gives the connection back.
  void ServeOnThread(std::optional<int> resume) {
    phase_ = Phase::kThread;
    reply_.reset();
    if (hung_) req_.cancel->Cancel();
    state_.workers.Submit([this, resume] {
      bool written = writeAllWaiting(fd_, std::string_view(out_).substr(sent_));
      out_.clear();
      sent_ = 0;
      ThreadWriter w(fd_, state_.stop, thread_streaming_, req_.version, keep_);
      std::string fault;  // what the handler threw, if anything
      try {
        if (written && resume) {
          state_.handler.Resume(req_, *resume, w);
        } else if (written) {
          state_.handler.Serve(req_, w);
        }
      } catch (const std::exception& e) {
        fault = e.what();
      } catch (...) {
        fault = "unknown exception";
      }
      bool reusable = w.Reusable();
      loop_.Post([this, reusable, fault = std::move(fault)] {
        Guarded([&] {
          thread_streaming_ = false;
          phase_ = Phase::kHead;  // given back
          if (!fault.empty()) return Fault(fault);
          NextRequest(reusable);
        });
      });
    });
  }

  // A plain-text reply of the server's own to a request it read whole.
  void Reply(int version, bool keep, const TextReply& reply) {
    reply_.emplace(out_, version, keep);
    reply_->Text(reply.status, reply.message);
    bool sent = FlushOut();
    NextRequest(sent && reply_->keep());
  }

  // The server's own refusal of a request that ends the connection. A close
  // with request bytes still unread makes the kernel reset the connection,
  // and a reset can take the reply with it before the client, which may
  // still be writing its request, reads it. So the reply goes first, then
  // the write side closes, and what still comes is read and dropped until
  // the client closes, for a bounded time and amount.
  void Refuse(int version, const TextReply& reply) {
    reply_.emplace(out_, version, false);
    reply_->Text(reply.status, reply.message);
    (void)FlushOut();
    reply_.reset();
    parser_.reset();
    phase_ = Phase::kLinger;
    started_ = false;  // shutdown ends the wait at once
    lingered_ = in_.size();
    in_.clear();
    if (state_.stop.stopped()) return Close();
    ArmTimer(Clock::now() + kLingerTime, [this] { Close(); });
    Advance();
  }

  bool StepLinger() {
    if (gone_) {
      Close();
      return false;
    }
    if (Unsent() > 0) return false;
    if (!write_shut_) {
      (void)::shutdown(fd_, SHUT_WR);
      write_shut_ = true;
    }
    Got got = ReadMore();
    if (got == Got::kWait) return false;
    lingered_ += in_.size();
    in_.clear();
    if (got != Got::kBytes || lingered_ >= kLingerBytes) {
      Close();
      return false;
    }
    return true;
  }

  // The reply is over: the next request, or the end of the connection.
  void NextRequest(bool reusable) {
    reply_.reset();
    parser_.reset();
    started_ = false;
    streaming_ = false;
    if (!reusable || state_.stop.stopped()) return LastWords();
    phase_ = Phase::kHead;
    Advance();
  }

  // The connection ends once what is written has left, within a bound.
  void LastWords() {
    phase_ = Phase::kLastWords;
    (void)FlushOut();
    if (Unsent() == 0 || gone_) return Close();
    ArmTimer(Clock::now() + kLastWordsTime, [this] { Close(); });
  }

  // Sends what the client can take now; false once it is gone.
  bool FlushOut() {
    while (sent_ < out_.size() && !gone_) {
      ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent_ += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        writable_ = false;
        return true;
      }
      gone_ = true;
    }
    if (sent_ == out_.size()) {
      out_.clear();
      sent_ = 0;
    }
    return !gone_;
  }

  // Resting between requests: large buffers go back.
  void Rest() {
    if (in_.empty() && in_.capacity() > kKeptBuffer) std::string().swap(in_);
    if (out_.empty() && out_.capacity() > kKeptBuffer) std::string().swap(out_);
  }

  void RetireExchange() {
    if (exchange_) loop_.Retire(std::move(exchange_));
  }

  // A template, so that the task with its guard stays small enough for the
  // timer's std::function to hold it without an allocation of its own.
  template <typename F>
  void ArmTimer(Clock::time_point at, F fn) {
    loop_.Cancel(&timer_);
    timer_ = loop_.At(at, [this, fn] { Guarded(fn); });
  }

  // The client left while its request was forwarded: the exchange may
  // keep its upstream connection for the next request, unless the server
  // is shutting down.
  void ClientLeft() {
    if (exchange_ && !state_.stop.stopped()) exchange_->Release();
    Close();
  }

  void Close() {
    if (phase_ == Phase::kDone) return;
    phase_ = Phase::kDone;
    loop_.Cancel(&timer_);
    if (exchange_) {
      exchange_->Abort();
      RetireExchange();
    }
    loop_.Unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
    loop_thread_.Forget(this);
  }

  LoopThread& loop_thread_;
  ServeState& state_;
  Loop& loop_;
  int fd_;
  const Clock::time_point accepted_;
  Phase phase_ = Phase::kHead;
  bool advancing_ = false;
  bool first_ = true;     // no request read yet
  bool started_ = false;  // a byte of the current request has come
  // When a later head is due, until its timer is armed.
  std::optional<Clock::time_point> head_due_;
  bool readable_ = true, writable_ = true;
  bool hung_ = false;  // the client's side ended
  bool gone_ = false;  // the client takes nothing more
  bool write_shut_ = false;
  std::string in_;   // read, not yet parsed
  std::string out_;  // written, sent up to `sent_`
  size_t sent_ = 0;
  size_t lingered_ = 0;
  size_t parsed_ = 0;      // bytes of the current request the parser took
  size_t head_bytes_ = 0;  // of which its head
  std::unique_ptr<Parser> parser_;
  ServerRequest req_;
  bool keep_ = false;
  TextReply refused_{0, ""};
  std::optional<ReplyFramer> reply_;
  bool streaming_ = false;                     // relaying a marked stream
  std::atomic<bool> thread_streaming_{false};  // a serving thread's reply is a marked stream
  std::unique_ptr<UpstreamExchange> exchange_;
  Loop::Timer timer_;
};

LoopThread::LoopThread(ServeState& state, std::unique_ptr<Loop> loop)
    : state_(state),
      loop_(std::move(loop)),
      pool_(*loop_),
      scratch_(std::make_unique_for_overwrite<char[]>(kScratch)) {}

// Sessions go first: theirs are the exchanges that use the pool.
LoopThread::~LoopThread() { sessions_.clear(); }

void LoopThread::Adopt(int fd, Clock::time_point accepted) {
  Session* s = nullptr;
  try {
    auto session = std::make_unique<Session>(*this, fd, accepted);
    s = session.get();
    sessions_.emplace(s, std::move(session));
  } catch (const std::exception&) {
    // No memory for one more: the connection goes, as if never accepted.
    if (s == nullptr) ::close(fd);
    Left();
    return;
  }
  // A connection that cannot be watched goes, as if never accepted.
  if (!s->Begin()) s->Expire();
}

void LoopThread::BeginShutdown() {
  std::vector<Session*> all;
  for (auto& [s, owned] : sessions_) all.push_back(s);
  for (Session* s : all) s->BeginShutdown();
}

void LoopThread::Expire() {
  std::vector<Session*> all;
  for (auto& [s, owned] : sessions_) all.push_back(s);
  for (Session* s : all) s->Expire();
}

void LoopThread::Forget(Session* s) {
  Left();
  auto node = sessions_.extract(s);
  if (!node.empty()) loop_->Retire(std::move(node.mapped()));
}

void LoopThread::Left() {
  held_.fetch_sub(1, std::memory_order_relaxed);
  state_.Ended();
}

}  // namespace net::server::internal
