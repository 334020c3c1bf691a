#include "sdk/kiln/morv/websocket_client.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/net/websocket.h"
#include "platform/text/text.h"
#include "sdk/kiln/debug/debug.h"
#include "sdk/kiln/morv/exchange_text.h"
#include "sdk/kiln/morv/tasks.h"
#include "sdk/kiln/morv/transport.h"

namespace morv {

namespace {

const kiln::debug::Printer wsLog = kiln::debug::Init("morv");

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr int kDisconnected = 0, kConnecting = 1, kConnected = 2, kClosing = 3;
constexpr Millis kTaskWait{5000};
constexpr Millis kCloseWrite{1000};

Millis orDefault(const std::optional<int64_t>& ms, Millis fallback) { return ms && *ms > 0 ? Millis(*ms) : fallback; }

bool nonEmpty(const std::optional<std::string>& v) { return v && !v->empty(); }

bool enabled(const RuntimeObject& r) { return r.WebSocketEnableReconnect.value_or(false); }

base::Error contextCanceled() { return base::New("context canceled"); }

const std::string* answerHeader(const net::WsResponse& answer, std::string_view name) {
  for (const auto& [n, v] : answer.headers) {
    if (text::EqualFold(n, name)) return &v;
  }
  return nullptr;
}

// One connection's stop signal and pong slot. The read loop and the
// keep-alive task hold the generation they were started for, so a stale
// task never mistakes a newer connection's signals for its own.
class Generation {
 public:
  enum class Pong { kReceived, kStopped, kMissed };

  void Stop() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool Stopped() {
    std::lock_guard<std::mutex> l(mu_);
    return stopped_;
  }
  // True when stopped before `until`.
  bool WaitStop(Clock::time_point until) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_until(l, until, [&] { return stopped_; });
  }
  // One token: a pong while one already waits changes nothing.
  void PutPong() {
    {
      std::lock_guard<std::mutex> l(mu_);
      pong_ = true;
    }
    cv_.notify_all();
  }
  Pong WaitPong(Clock::time_point until) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_until(l, until, [&] { return stopped_ || pong_; });
    if (stopped_) return Pong::kStopped;
    if (!pong_) return Pong::kMissed;
    pong_ = false;
    return Pong::kReceived;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool pong_ = false;
};

// The options of the last opening, defaults applied.
struct Timing {
  Millis ping_interval{30000};
  Millis pong_timeout{5000};
  Millis reconnect_interval{5000};
  Millis write_timeout{30000};
  Millis read_timeout{0};  // none
  Millis handshake_timeout{30000};
  Millis connect_timeout{10000};
  int64_t max_reconnect = 5;

  static Timing From(const RuntimeObject& r) {
    Timing t;
    t.ping_interval = orDefault(r.WebSocketPingInterval, t.ping_interval);
    t.pong_timeout = orDefault(r.WebSocketPongTimeout, t.pong_timeout);
    t.reconnect_interval = orDefault(r.WebSocketReconnectInterval, t.reconnect_interval);
    t.write_timeout = orDefault(r.WebSocketWriteTimeout, t.write_timeout);
    t.read_timeout = orDefault(r.ReadTimeout, t.read_timeout);
    t.handshake_timeout = orDefault(r.WebSocketHandshakeTimeout, t.handshake_timeout);
    t.connect_timeout = orDefault(r.ConnectTimeout, t.connect_timeout);
    if (r.WebSocketMaxReconnectTimes && *r.WebSocketMaxReconnectTimes >= 1)
      t.max_reconnect = *r.WebSocketMaxReconnectTimes;
    return t;
  }
};

// The TLS context of a secure connection; null for a plain one.
base::Result<std::shared_ptr<const net::TlsContext>> tlsFor(const std::string& scheme, const RuntimeObject& r) {
  if (scheme != "wss" && scheme != "https") return std::shared_ptr<const net::TlsContext>();
  net::TlsSettings s;
  if (r.IgnoreSSL.value_or(false)) {
    s.verify = false;
  } else {
    if (nonEmpty(r.Key) && nonEmpty(r.Cert)) {
      if (base::Error e = checkKeyPair(*r.Cert, *r.Key)) return base::Wrap(e, "failed to load client certificate");
      s.cert_pem = *r.Cert;
      s.key_pem = *r.Key;
    }
    if (nonEmpty(r.Ca)) {
      if (base::Error e = checkRoots(*r.Ca)) return base::WrapMsg(e, "failed to parse root certificate");
      s.ca_pem = *r.Ca;
    }
  }
  return net::NewTlsContext(s);
}

// The way to the service: SOCKS5 when set (and then no HTTP proxy), else the
// HTTP proxy of the options alone (never the environment's proxy
// variables), unless the host without its port is on the no-proxy list.
base::Result<net::Transport> dialPath(const std::string& scheme, const std::string& domain, const RuntimeObject& r,
                                      Millis connect_timeout) {
  net::Transport t;
  t.connect_timeout = connect_timeout;
  t.pooled = false;
  if (std::optional<TcpAddr> local = getLocalAddr(r.LocalAddr.value_or(""))) t.local_addr = local->ip;
  if (nonEmpty(r.Socks5Proxy)) {
    base::Result<net::Url> url = net::ParseUrl(*r.Socks5Proxy);
    if (!url.ok()) return base::Wrap(url.error(), "failed to parse SOCKS5 proxy URL");
    t.socks5 = Socks5From(*url, r.Socks5NetWork.value_or(""));
    if (t.socks5->network.empty()) t.socks5->network = "tcp";
    return t;
  }
  const std::string host = net::SplitHostPort(domain).host;
  for (const std::string& entry : getNoProxy(scheme, r)) {
    if (entry == host) return t;
  }
  const std::optional<std::string>& proxy = (scheme == "wss" || scheme == "https") ? r.HttpsProxy : r.HttpProxy;
  if (nonEmpty(proxy)) {
    base::Result<net::Url> url = net::ParseUrl(*proxy);
    if (!url.ok()) return base::Wrap(url.error(), "failed to get HTTP proxy");
    t.proxy = std::move(url).value();
  }
  return t;
}

// Every present request header but "host" and "content-length", under its
// canonical name, one value each; the sub-protocol replaces a copied one.
std::vector<std::pair<std::string, std::string>> handshakeHeaders(const Request& request,
                                                                  const std::optional<std::string>& sub) {
  std::map<std::string, std::string> by_name;
  for (const auto& [name, value] : request.Headers) {
    if (!value || name == "host" || name == "content-length") continue;
    by_name[CanonicalHeaderKey(name)] = *value;
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [name, value] : by_name) {
    if (nonEmpty(sub) && text::EqualFold(name, "Sec-WebSocket-Protocol")) continue;
    out.emplace_back(name, std::move(value));
  }
  if (nonEmpty(sub)) out.emplace_back("Sec-WebSocket-Protocol", *sub);
  return out;
}

void traceHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) wsLog("  {}: [{}]", name, ShownHeaderValue(name, value));
}

class DefaultWebSocketClient final : public WebSocketClient {
 public:
  explicit DefaultWebSocketClient(std::shared_ptr<WebSocketHandler> handler) : handler_(std::move(handler)) {}

  ~DefaultWebSocketClient() override {
    {
      std::lock_guard<std::mutex> l(close_mu_);
      closed_ = true;
    }
    close_cv_.notify_all();
    StopGeneration();
    {
      std::unique_lock<std::shared_mutex> l(conn_mu_);
      if (conn_) conn_->Disconnect();
      conn_.reset();
    }
    tasks_.Shut();
  }

  base::Error Close() override { return disconnect(net::kCloseNormal, "Client closed"); }
  base::Error Disconnect() override { return disconnect(net::kCloseNormal, "Normal closure"); }

  base::Result<std::shared_ptr<Response>> Connect(Request* request, const RuntimeObject* runtime) override {
    if (request == nullptr) return base::New("request cannot be nil");
    if (runtime == nullptr) return base::New("runtimeObject cannot be nil");
    {
      // A caller's opening starts a new life: reconnections may follow again.
      std::lock_guard<std::mutex> l(close_mu_);
      closed_ = false;
    }
    return connect(*request, *runtime);
  }

  WebSocketSession GetSessionInfo() override {
    std::lock_guard<std::mutex> l(session_mu_);
    return session_;
  }

  bool IsConnected() override { return state_ == kConnected; }

  base::Result<std::shared_ptr<Response>> Reconnect() override { return reconnectInternal(false); }
  base::Result<std::shared_ptr<Response>> ReconnectGracefully() override { return reconnectInternal(true); }

  base::Error SendBinary(std::string_view data) override { return send(false, data); }
  base::Error SendText(std::string_view data) override { return send(true, data); }

 private:
  // The read loop and the keep-alive task, which a clean-up waits for.
  static constexpr int kConnectionTask = 1;

  base::Result<std::shared_ptr<Response>> connect(Request& request, const RuntimeObject& runtime) {
    Timing timing = Timing::From(runtime);
    {
      std::lock_guard<std::mutex> l(reconnect_mu_);
      runtime_ = runtime;
      timing_ = timing;
    }
    reconnect_enabled_ = enabled(runtime);
    read_timeout_ms_ = timing.read_timeout.count();
    write_timeout_ms_ = timing.write_timeout.count();
    state_ = kConnecting;
    {
      std::lock_guard<std::mutex> l(close_mu_);
      has_context_ = true;
    }
    auto fail = [&](base::Error err) -> base::Error {
      state_ = kDisconnected;
      std::lock_guard<std::mutex> l(close_mu_);
      has_context_ = false;
      return err;
    };

    base::Result<std::string> url = WebSocketUrl(&request);
    if (!url.ok()) return fail(url.error());
    {
      std::lock_guard<std::mutex> l(reconnect_mu_);
      request_ = request;
    }
    has_request_ = true;
    const std::string scheme = request.Protocol.value_or("");
    base::Result<std::shared_ptr<const net::TlsContext>> tls = tlsFor(scheme, runtime);
    if (!tls.ok()) return fail(tls.error());
    base::Result<net::Transport> transport =
        dialPath(scheme, request.Domain.value_or(""), runtime, timing.connect_timeout);
    if (!transport.ok()) return fail(transport.error());

    net::WsDialOptions dial;
    dial.headers = handshakeHeaders(request, runtime.WebsocketSubProtocol);
    wsLog("[WebSocket] Handshake headers:");
    traceHeaders(dial.headers);
    net::Deadline by_connect = net::Deadline::After(timing.connect_timeout, "connect time-out");
    net::Deadline by_handshake = net::Deadline::After(timing.handshake_timeout, "handshake time-out");
    dial.deadline = net::Earliest(by_connect, by_handshake);

    base::Result<std::unique_ptr<net::WebSocket>> dialed = net::DialWebSocket(*url, *transport, tls->get(), dial);
    if (!dialed.ok()) {
      if (const auto* refused = base::As<net::WsHandshakeError>(dialed.error())) {
        wsLog("[WebSocket] Handshake failed. Response status: {}", refused->response().status_text);
        wsLog("[WebSocket] Response headers:");
        traceHeaders(refused->response().headers);
      }
      return fail(dialed.error());
    }
    std::shared_ptr<net::WebSocket> conn = std::move(dialed).value();
    auto gen = std::make_shared<Generation>();
    // The handler lives as long as the connection, and so, through it, does
    // the TLS context the connection was made with.
    conn->SetPongHandler([gen, keep = *tls](std::string_view) { gen->PutPong(); });

    auto session = std::make_shared<WebSocketSessionInfo>();
    const std::string* sid = answerHeader(conn->handshake(), "x-zmx-ws-session-id");
    if (sid != nullptr && !sid->empty()) {
      session->SessionID = *sid;
    } else {
      auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
      session->SessionID = "ws-session-" + std::to_string(ns.count());
    }
    if (const std::string* rid = answerHeader(conn->handshake(), "x-zmx-request-id")) session->RequestID = *rid;
    session->ConnectedAt = std::chrono::system_clock::now();
    session->RemoteAddr = conn->remote_address();
    session->LocalAddr = conn->local_address();

    {
      // Installed under close_mu_: a Close that came during the dial wins,
      // and one that comes after finds the connection in place.
      std::lock_guard<std::mutex> l(close_mu_);
      if (closed_) {
        conn->Disconnect();
        state_ = kDisconnected;
        has_context_ = false;
        return contextCanceled();
      }
      {
        std::unique_lock<std::shared_mutex> cl(conn_mu_);
        conn_ = conn;
      }
      {
        std::lock_guard<std::mutex> gl(gen_mu_);
        gen_ = gen;
      }
      state_ = kConnected;
      {
        std::lock_guard<std::mutex> sl(session_mu_);
        session_ = session;
      }
      // Refused only while the destructor runs, which ends this opening too.
      (void)tasks_.Spawn([this, gen] { readMessages(gen); }, kConnectionTask);
      (void)tasks_.Spawn([this, gen, timing] { keepAlive(gen, timing); }, kConnectionTask);
    }

    if (base::Error err = handler_->AfterConnectionEstablished(session)) {
      gen->Stop();
      {
        std::unique_lock<std::shared_mutex> cl(conn_mu_);
        if (conn_ == conn) conn_.reset();
      }
      conn->Disconnect();
      // An undone opening leaves no task behind for long.
      (void)tasks_.Wait(kTaskWait, kConnectionTask);
      return fail(err);
    }
    return NewWebSocketResponse(conn->handshake());
  }

  base::Error send(bool text, std::string_view data) {
    if (state_ != kConnected) return base::New("not connected");
    std::shared_lock<std::shared_mutex> l(conn_mu_);
    if (!conn_) return base::New("connection is nil");
    conn_->SetWriteDeadline(Clock::now() + Millis(write_timeout_ms_.load()));
    return text ? conn_->WriteText(data) : conn_->WriteBinary(data);
  }

  // Sends the close frame, ends the link and clears the connection.
  void CloseConn(int code, std::string_view reason) {
    std::unique_lock<std::shared_mutex> l(conn_mu_);
    if (!conn_) return;
    conn_->SetWriteDeadline(Clock::now() + kCloseWrite);
    // The link is ended next whether the peer took the close frame or not.
    (void)conn_->SendClose(code, reason);
    conn_->Disconnect();
    conn_.reset();
  }

  base::Error disconnect(int code, const std::string& reason) {
    {
      std::lock_guard<std::mutex> l(close_mu_);
      closed_ = true;
      if (state_ == kDisconnected && !has_context_) {
        close_cv_.notify_all();
        return nullptr;
      }
    }
    close_cv_.notify_all();
    state_ = kClosing;
    StopGeneration();
    CloseConn(code, reason);
    if (!tasks_.Wait(kTaskWait)) {
      wsLog("[WebSocket] Warning: tasks did not finish within 5s during disconnect");
    }
    if (WebSocketSession s = GetSessionInfo()) (void)handler_->AfterConnectionClosed(s, code, reason);
    state_ = kDisconnected;
    std::lock_guard<std::mutex> l(close_mu_);
    has_context_ = false;
    return nullptr;
  }

  void cleanupResources() {
    state_ = kClosing;
    StopGeneration();
    CloseConn(net::kCloseGoingAway, "Reconnecting");
    if (!tasks_.Wait(kTaskWait, kConnectionTask)) {
      wsLog("[WebSocket] Warning: tasks did not finish within 5s during cleanup");
    }
    {
      std::lock_guard<std::mutex> l(session_mu_);
      session_.reset();
    }
    state_ = kDisconnected;
  }

  bool Closed() {
    std::lock_guard<std::mutex> l(close_mu_);
    return closed_;
  }

  // A failed opening ends its own connection context, yet later
  // reconnections must still run up to the limit: only Close, Disconnect
  // and the destructor stop them, through closed_.
  base::Result<std::shared_ptr<Response>> reconnectInternal(bool graceful) {
    std::lock_guard<std::recursive_mutex> one_at_a_time(reconnect_run_mu_);
    Request request;
    RuntimeObject runtime;
    Millis interval;
    {
      std::unique_lock<std::mutex> l(reconnect_mu_);
      if (!graceful && state_ == kConnected) {
        wsLog("[WebSocket] Already connected, skipping normal reconnect");
        return base::New("already connected");
      }
      if (Closed()) return contextCanceled();
      if (!reconnect_enabled_) return base::New("reconnect is disabled");
      if (reconnect_count_ >= timing_.max_reconnect) {
        return base::Errorf("max reconnect times reached: {}", timing_.max_reconnect);
      }
      WebSocketSession old = GetSessionInfo();
      if (graceful && (!old || old->SessionID.empty())) {
        return base::New("graceful reconnection requires existing session ID");
      }
      cleanupResources();
      ++reconnect_count_;
      if (!has_request_) return base::New("request is nil, cannot reconnect");
      if (graceful) {
        request_.Headers["X-Zmx-Ws-Session-Id"] = old->SessionID;
        wsLog("[WebSocket] Graceful reconnection with session ID: {}", old->SessionID);
      } else {
        request_.Headers.erase("X-Zmx-Ws-Session-Id");
        wsLog("[WebSocket] Normal reconnection (without session ID)");
      }
      request = request_;
      runtime = runtime_;
      interval = timing_.reconnect_interval;
    }
    {
      std::unique_lock<std::mutex> l(close_mu_);
      if (close_cv_.wait_for(l, interval, [&] { return closed_; })) return contextCanceled();
    }
    base::Result<std::shared_ptr<Response>> opened = connect(request, runtime);
    if (!opened.ok()) return opened.error();
    std::lock_guard<std::mutex> l(reconnect_mu_);
    reconnect_count_ = 0;
    return opened;
  }

  // An automatic reconnection: on a task of its own, since the clean-up
  // waits for the task that noticed the loss.
  void StartReconnect() {
    state_ = kDisconnected;
    // Nobody waits for an automatic reconnection's outcome; a failure
    // leaves the client disconnected, where Reconnect can pick it up. The
    // spawn is refused only while the destructor runs.
    (void)tasks_.Spawn([this] { (void)reconnectInternal(false); });
  }

  // Read by the read loop and the keep-alive task without reconnect_mu_,
  // which a reconnection holds while its clean-up waits for them.
  bool ReconnectEnabled() { return reconnect_enabled_ && has_request_; }

  void readMessages(const std::shared_ptr<Generation>& gen) {
    try {
      while (!gen->Stopped()) {
        std::shared_ptr<net::WebSocket> conn;
        {
          std::shared_lock<std::shared_mutex> l(conn_mu_);
          if (!conn_) return;
          conn = conn_;
          if (int64_t ms = read_timeout_ms_; ms > 0) conn->SetReadDeadline(Clock::now() + Millis(ms));
        }
        base::Result<net::WsMessage> got = conn->Read();
        if (!got.ok()) {
          if (gen->Stopped()) return;
          const auto* closed = base::As<net::WsCloseError>(got.error());
          if (closed != nullptr && closed->received() && closed->code() != net::kCloseGoingAway &&
              closed->code() != net::kCloseAbnormal) {
            if (WebSocketSession s = GetSessionInfo()) (void)handler_->HandleError(s, got.error());
          }
          if (gen->Stopped()) return;
          if (ReconnectEnabled()) StartReconnect();
          return;
        }
        WebSocketMessage message;
        message.Type =
            got->type == net::WsMessageType::kText ? WebSocketMessageType::kText : WebSocketMessageType::kBinary;
        message.Payload = std::move(got->data);
        message.Timestamp = std::chrono::system_clock::now();
        wsLog("[WebSocket] Received message: type={}, size={} bytes", static_cast<int>(got->type),
              message.Payload.size());
        WebSocketSession s = GetSessionInfo();
        if (!s) {
          wsLog("[WebSocket] Warning: session is nil, cannot handle message");
          continue;
        }
        if (base::Error err = handler_->HandleRawMessage(s, message)) {
          wsLog("[WebSocket] HandleRawMessage error: {}", base::Msg(err));
          (void)handler_->HandleError(s, err);  // the handler's verdict on its own error is not asked for
        }
      }
    } catch (const std::bad_alloc&) {
      throw;  // the run's own end, reported as running out of memory
    } catch (const std::exception& e) {
      if (WebSocketSession s = GetSessionInfo()) {
        (void)handler_->HandleError(s, base::New(std::string("panic in readMessages: ") + e.what()));
      }
    } catch (...) {
      if (WebSocketSession s = GetSessionInfo()) {
        (void)handler_->HandleError(s, base::New("panic in readMessages: unknown exception"));
      }
    }
  }

  void keepAlive(const std::shared_ptr<Generation>& gen, const Timing& timing) {
    Clock::time_point next = Clock::now() + timing.ping_interval;
    while (true) {
      if (gen->WaitStop(next)) return;
      // Ticks missed while waiting for a pong are dropped, not caught up.
      next = std::max(next + timing.ping_interval, Clock::now());
      base::Error ping_err;
      {
        std::shared_lock<std::shared_mutex> l(conn_mu_);
        if (!conn_) return;
        conn_->SetWriteDeadline(Clock::now() + timing.write_timeout);
        ping_err = conn_->Ping("");
      }
      if (ping_err) {
        if (gen->Stopped()) return;
        if (WebSocketSession s = GetSessionInfo()) (void)handler_->HandleError(s, ping_err);
        return;
      }
      switch (gen->WaitPong(Clock::now() + timing.pong_timeout)) {
        case Generation::Pong::kReceived:
          continue;
        case Generation::Pong::kStopped:
          return;
        case Generation::Pong::kMissed:
          if (ReconnectEnabled()) StartReconnect();
          return;
      }
    }
  }

  void StopGeneration() {
    std::lock_guard<std::mutex> l(gen_mu_);
    if (gen_) gen_->Stop();
  }

  const std::shared_ptr<WebSocketHandler> handler_;
  std::atomic<int> state_{kDisconnected};

  std::shared_mutex conn_mu_;
  std::shared_ptr<net::WebSocket> conn_;

  std::mutex gen_mu_;
  std::shared_ptr<Generation> gen_;

  std::mutex session_mu_;
  WebSocketSession session_;

  // The kept request and options, the limits read from them, the count.
  std::mutex reconnect_mu_;
  Request request_;
  RuntimeObject runtime_;
  Timing timing_;
  int64_t reconnect_count_ = 0;
  std::atomic<bool> has_request_{false};
  std::atomic<bool> reconnect_enabled_{false};
  std::atomic<int64_t> read_timeout_ms_{0};
  std::atomic<int64_t> write_timeout_ms_{30000};
  // One reconnection at a time, from its checks to its opening; recursive
  // for a handler that reconnects from inside an opening.
  std::recursive_mutex reconnect_run_mu_;

  // The connection context: live from an opening until a disconnect or a
  // failed opening; closed_ is set by Close, Disconnect and the destructor.
  std::mutex close_mu_;
  std::condition_variable close_cv_;
  bool has_context_ = false;
  bool closed_ = false;

  // Last, so that it is shut before any member its tasks use goes.
  TaskSet tasks_;
};

}  // namespace

std::unique_ptr<WebSocketClient> NewDefaultWebSocketClient(std::shared_ptr<WebSocketHandler> handler) {
  return std::make_unique<DefaultWebSocketClient>(std::move(handler));
}

base::Result<WebSocketConnection> NewWebSocketClientAndConnect(Request* request, const RuntimeObject* runtime) {
  if (runtime == nullptr) return base::New("runtimeObject cannot be nil");
  if (!runtime->WebSocketHandler) {
    return base::New("WebSocketHandler is required: please set it in runtimeObject.WebSocketHandler");
  }
  WebSocketConnection out;
  out.client = NewDefaultWebSocketClient(runtime->WebSocketHandler);
  ASSIGN_OR_RETURN(out.response, out.client->Connect(request, runtime));
  return out;
}

std::shared_ptr<Response> NewWebSocketResponse(const net::WsResponse& answer) {
  auto r = std::make_shared<Response>();
  r->StatusCode = answer.status;
  r->StatusMessage = answer.status_text;
  r->Body = std::make_shared<io::StringReader>("");
  for (const auto& [name, value] : answer.headers) {
    std::string key = text::ToLower(name);
    if (!r->Headers.count(key)) r->Headers[key] = value;
  }
  return r;
}

base::Result<std::string> WebSocketUrl(Request* request) {
  if (request == nullptr) return base::New("request cannot be nil");
  std::string scheme = request->Protocol ? text::ToLower(*request->Protocol) : "ws";
  if (scheme == "http") scheme = "ws";
  if (scheme == "https") scheme = "wss";
  request->Protocol = scheme;
  if (!nonEmpty(request->Domain)) {
    auto host = request->Headers.find("host");
    if (host == request->Headers.end() || !host->second) {
      return base::New("domain is required (set in request.Headers[\"host\"] or request.Domain)");
    }
    request->Domain = *host->second;
  }
  std::string url = scheme + "://" + *request->Domain + request->Pathname.value_or("/");
  TextMap present;
  for (const auto& [k, v] : request->Query) {
    if (v) present[k] = v;
  }
  const std::string query = EncodeQuery(present);
  if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + query;
  return url;
}

}  // namespace morv
