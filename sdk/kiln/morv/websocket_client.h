// The runtime's long-lived WebSocket client: it opens a connection with the
// headers of a request the API client already built and signed, reads frames
// on a task of its own and hands each one to a handler, pings the peer, can
// reconnect (announcing the old session's id when asked to), and closes with
// a status code.
//
// Tasks: one read loop and one keep-alive task per connection, and the
// reconnections they start; the client owns every one of them. Close and
// Disconnect wait for them at most 5 s, the destructor joins them. A handler
// is called from these tasks and from the caller's, so it must accept calls
// from several threads; it must not destroy the client from inside a call.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/runtime_object.h"
#include "sdk/kiln/morv/websocket_message.h"

namespace net {
struct WsResponse;
}

namespace morv {

// Made anew by every successful opening; the client never fills Attributes.
struct WebSocketSessionInfo {
  std::string SessionID;
  std::string RequestID;
  std::chrono::system_clock::time_point ConnectedAt;
  std::string RemoteAddr;
  std::string LocalAddr;
  std::map<std::string, json::Value> Attributes;
};
using WebSocketSession = std::shared_ptr<WebSocketSessionInfo>;

class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  // The results of AfterConnectionClosed and HandleError are not looked at.
  virtual base::Error AfterConnectionClosed(const WebSocketSession& session, int code, const std::string& reason) = 0;
  // An error undoes the opening.
  virtual base::Error AfterConnectionEstablished(const WebSocketSession& session) = 0;
  virtual base::Error HandleError(const WebSocketSession& session, const base::Error& err) = 0;
  // An error goes on to HandleError.
  virtual base::Error HandleRawMessage(const WebSocketSession& session, const WebSocketMessage& message) = 0;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Close: code 1000 "Client closed"; Disconnect: 1000 "Normal closure".
  // Either ends every later reconnection, automatic or asked for.
  virtual base::Error Close() = 0;
  // Opens with `request` (its Protocol and Domain are completed in place)
  // and the options; the client must be disconnected.
  virtual base::Result<std::shared_ptr<Response>> Connect(Request* request, const RuntimeObject* runtime) = 0;
  virtual base::Error Disconnect() = 0;
  // Null before the first opening and after a reconnection's clean-up.
  virtual WebSocketSession GetSessionInfo() = 0;
  virtual bool IsConnected() = 0;
  virtual base::Result<std::shared_ptr<Response>> Reconnect() = 0;
  // Sends the current session's id in X-Zmx-Ws-Session-Id.
  virtual base::Result<std::shared_ptr<Response>> ReconnectGracefully() = 0;
  virtual base::Error SendBinary(std::string_view data) = 0;
  virtual base::Error SendText(std::string_view data) = 0;
};

// A disconnected client that reports to `handler`.
std::unique_ptr<WebSocketClient> NewDefaultWebSocketClient(std::shared_ptr<WebSocketHandler> handler);

struct WebSocketConnection {
  std::shared_ptr<WebSocketClient> client;
  std::shared_ptr<Response> response;  // the handshake answer
};

// A client with runtime->WebSocketHandler, connected with `request`.
base::Result<WebSocketConnection> NewWebSocketClientAndConnect(Request* request, const RuntimeObject* runtime);

// Status, status line and the first value of each header under its
// lower-cased name; an empty body.
std::shared_ptr<Response> NewWebSocketResponse(const net::WsResponse& answer);

// The connection's URL: "ws" unless the protocol says otherwise (http -> ws,
// https -> wss), the Domain or else the "host" header, the path ("/"
// without one) and the query entries that have a value, form-encoded in key
// order. Writes the scheme back into Protocol and the host into Domain.
base::Result<std::string> WebSocketUrl(Request* request);

}  // namespace morv
