// The WebSocket client (RFC 6455) over the shared connect step: the opening
// handshake through the same dial, proxy tunnel and TLS as every HTTP call,
// then framing written here over net::Conn (masked client frames, fragments
// joined, pings answered, close codes both ways, a cap on message size).
//
// Threads: one reader at a time (Read) and any number of writers; every
// frame goes out whole under one lock, control frames included, so frames
// never interleave. A blocked Read never holds that lock while it waits for
// bytes, and Disconnect from another thread wakes it without closing the
// descriptor under it. A write that waits for the peer to take its bytes
// does hold the lock (TLS allows one call at a time), so a read waits for it
// too, at most until the write deadline; so does a TLS read that found only
// part of a record, until the rest arrives or the read deadline passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/connect.h"
#include "platform/net/http.h"

namespace net {

// Close codes this program sends or looks at.
constexpr int kCloseNormal = 1000;
constexpr int kCloseGoingAway = 1001;
constexpr int kCloseProtocolError = 1002;
constexpr int kCloseNoStatus = 1005;  // a close frame without a code (never sent)
constexpr int kCloseAbnormal = 1006;  // the link ended without a close frame (never sent)
constexpr int kCloseTooBig = 1009;
constexpr int kCloseInternalError = 1011;

enum class WsMessageType { kText = 1, kBinary = 2 };

struct WsMessage {
  WsMessageType type = WsMessageType::kText;
  std::string data;
};

// The server's answer to the opening handshake: the status line and the
// headers as received.
struct WsResponse {
  int status = 0;
  std::string status_text;  // "101 Switching Protocols"
  std::vector<std::pair<std::string, std::string>> headers;
};

// The handshake got an HTTP answer other than 101. Found in a chain with
// base::As<net::WsHandshakeError>.
class WsHandshakeError : public base::SimpleError {
 public:
  WsHandshakeError(std::string msg, WsResponse response)
      : SimpleError(std::move(msg)), response_(std::move(response)) {}
  int status() const { return response_.status; }
  const WsResponse& response() const { return response_; }

 private:
  WsResponse response_;
};

// The connection is closed: the peer's close frame (its code, or 1005 when
// it had none), or 1006 when the link ended without one. `received`: the
// peer ended it, not this side's Disconnect. The message shows the reason
// with its broken UTF-8 escaped ("\xff"); reason() is as received.
class WsCloseError : public base::SimpleError {
 public:
  WsCloseError(int code, std::string reason, bool received);
  int code() const { return code_; }
  const std::string& reason() const { return reason_; }
  bool received() const { return received_; }

 private:
  int code_;
  std::string reason_;
  bool received_;
};

struct WsDialOptions {
  // Sent after the handshake's own headers, in order, exactly as written.
  // The handshake's own names (Host, Upgrade, Connection, Sec-WebSocket-Key,
  // Sec-WebSocket-Version) are refused here.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds the whole opening: dial, SOCKS5, tunnel, TLS and the upgrade.
  Deadline deadline;
  // A message (all its fragments together) longer than this ends the
  // connection with 1009.
  size_t max_message_bytes = 32u << 20;
};

class WebSocket {
 public:
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  const WsResponse& handshake() const { return handshake_; }
  // The two ends of the link as "ip:port" (through a proxy, the proxy's).
  const std::string& local_address() const { return local_address_; }
  const std::string& remote_address() const { return remote_address_; }

  // Reads and writes after these points fail with a TimeoutError; the
  // read deadline never ends a write, nor the write deadline a read.
  void SetReadDeadline(SteadyClock::time_point at);
  void SetWriteDeadline(SteadyClock::time_point at);

  // Called on the reader's thread for every pong that arrives; set it
  // before the first Read.
  void SetPongHandler(std::function<void(std::string_view payload)> handler);

  // The next text or binary message, fragments joined. Pings are answered
  // and pongs handed to the pong handler on the way. A close from the peer
  // is answered with the same code (waiting at most 1 s for the write) and
  // comes back as WsCloseError; so does the end of the link (1006). A close
  // code that no endpoint may send (1005, 1006, 1015, an unassigned one) is
  // a protocol error, answered with 1002. Once it failed, every later call
  // fails alike.
  base::Result<WsMessage> Read();

  base::Error WriteText(std::string_view data);
  base::Error WriteBinary(std::string_view data);
  base::Error Ping(std::string_view payload = "");
  // A close frame with `code` (1000-4999, not 1005 or 1006) and `reason`
  // (at most 123 bytes). The first close wins; later ones do nothing.
  base::Error SendClose(int code, std::string_view reason = "");
  // Ends the link at once (TLS sends close_notify when no Read is under
  // way); safe from any thread and idempotent. Reads and writes fail after.
  void Disconnect();

 private:
  friend base::Result<std::unique_ptr<WebSocket>> DialWebSocket(const std::string&, const Transport&, const TlsContext*,
                                                                const WsDialOptions&);
  WebSocket(std::unique_ptr<Conn> conn, std::string pending, WsResponse handshake, size_t max_message);

  struct Frame {
    bool fin = false;
    int opcode = 0;
    std::string payload;
  };
  base::Result<Frame> ReadFrame();
  base::Error Fill(size_t want);
  // `cap` shortens the write deadline for this frame.
  base::Error WriteFrame(int opcode, std::string_view payload,
                         SteadyClock::time_point cap = SteadyClock::time_point::max());
  base::Error SendCloseBy(int code, std::string_view reason, SteadyClock::time_point cap);
  base::Error Fail(base::Error err, int close_code);

  std::unique_ptr<Conn> conn_;
  WsResponse handshake_;
  const std::string local_address_, remote_address_;
  const size_t max_message_;

  // Reader side: touched by the one reader only.
  std::string in_;  // bytes read and not yet taken
  base::Error read_err_;
  std::function<void(std::string_view)> on_pong_;

  // Guards every call into conn_ and the fields below it.
  std::mutex io_mu_;
  SteadyClock::time_point read_deadline_ = SteadyClock::time_point::max();
  SteadyClock::time_point write_deadline_ = SteadyClock::time_point::max();
  bool reading_ = false;  // a Read waits outside io_mu_
  bool close_sent_ = false;
  bool disconnected_ = false;
};

// Opens a "ws" or "wss" URL. The connection goes through `transport` as an
// HTTP call would (its proxy always as a CONNECT tunnel, whose credentials
// come from the proxy URL's user info when proxy_authorization is empty);
// `tls` is required for wss. Errors name the scheme, host and port only:
// the path and query may carry a token. A non-101 answer is a
// WsHandshakeError.
base::Result<std::unique_ptr<WebSocket>> DialWebSocket(const std::string& url, const Transport& transport,
                                                       const TlsContext* tls, const WsDialOptions& options);

// base64(SHA-1(key + the protocol's GUID)): the Sec-WebSocket-Accept value
// for a Sec-WebSocket-Key.
std::string WsAcceptKey(std::string_view key);

}  // namespace net
