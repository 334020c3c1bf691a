// The message layer over the runtime's WebSocket client: a stream handler
// that decodes frames by the operation's sub-protocol, hands acknowledgements
// to the requests waiting for them and obeys the server's RECONNECT; and the
// client an operation of the WebSocket style returns, which sends QUIB and
// general messages and can wait for a message's acknowledgement.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/tasks.h"
#include "sdk/kiln/morv/websocket_client.h"
#include "sdk/morvane-openapi/websocket/quib.h"

namespace morvane::websocket {

// Returned from HandleQuibMessage or HandleGeneralMessage to have the frame
// given to HandleRawMessage instead; recognised by identity, not by text.
extern const base::Error ErrUseHandleRawMessage;

class QuibWebSocketHandler : public morv::WebSocketHandler {
 public:
  virtual base::Error HandleQuibMessage(const morv::WebSocketSession& session, const QuibMessage& message) = 0;
};

class GeneralWebSocketHandler : public morv::WebSocketHandler {
 public:
  virtual base::Error HandleGeneralMessage(const morv::WebSocketSession& session, const GeneralMessage& message) = 0;
};

class WebSocketClient;

// Sits between the runtime client and the caller's handler.
class StreamHandler : public morv::WebSocketHandler {
 public:
  StreamHandler(std::shared_ptr<morv::WebSocketHandler> user_handler, std::string sub_protocol)
      : user_(std::move(user_handler)), sub_protocol_(std::move(sub_protocol)) {}

  // The client is set once the connection is open, while the read loop
  // already runs; until then acknowledgements go to the caller's handler
  // and RECONNECT is dropped. Null detaches it (the client does so itself
  // before it goes).
  void SetClient(WebSocketClient* client);

  base::Error AfterConnectionClosed(const morv::WebSocketSession& session, int code,
                                    const std::string& reason) override;
  base::Error AfterConnectionEstablished(const morv::WebSocketSession& session) override;
  base::Error HandleError(const morv::WebSocketSession& session, const base::Error& err) override;
  base::Error HandleRawMessage(const morv::WebSocketSession& session, const morv::WebSocketMessage& frame) override;

 private:
  base::Error QuibRoad(const morv::WebSocketSession& session, const morv::WebSocketMessage& frame);
  base::Error GeneralRoad(const morv::WebSocketSession& session, const morv::WebSocketMessage& frame);
  // The caller's verdict on a decoded message: ErrUseHandleRawMessage asks
  // for the raw frame; every error ends at HandleError.
  void Settle(const morv::WebSocketSession& session, const morv::WebSocketMessage& frame, base::Error err);

  const std::shared_ptr<morv::WebSocketHandler> user_;
  const std::string sub_protocol_;
  // Held shared for as long as a frame uses the client.
  std::shared_mutex client_mu_;
  WebSocketClient* client_ = nullptr;
};

class WebSocketClient {
 public:
  // `stream`: the handler the runtime client reports to, detached when this
  // client goes; may be null.
  WebSocketClient(std::shared_ptr<morv::WebSocketClient> ws_client, std::shared_ptr<morv::Response> response,
                  std::shared_ptr<StreamHandler> stream = nullptr);
  // Detaches the stream handler, joins the reconnections RECONNECT started,
  // then lets the runtime client go (which joins its own tasks).
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  std::shared_ptr<morv::Response> GetResponse() const { return response_; }
  base::Error Close();
  base::Error Disconnect();
  base::Result<std::shared_ptr<morv::Response>> Reconnect();
  base::Result<std::shared_ptr<morv::Response>> ReconnectGracefully();
  bool IsConnected();
  morv::WebSocketSession GetSessionInfo();
  base::Error Validate() const;

  base::Error SendQuibTextMessage(const QuibMessage& message);
  base::Error SendRawQuibTextMessage(const std::string& type, PayloadValue payload);
  base::Error SendRawQuibTextMessageWithId(const std::string& type, const std::string& id, PayloadValue payload);
  base::Error SendQuibBinaryMessage(const QuibMessage& message);
  base::Error SendRawQuibBinaryMessage(const std::string& type, PayloadValue payload);
  base::Error SendRawQuibBinaryMessageWithId(const std::string& type, const std::string& id, PayloadValue payload);
  // The message's text frame, then SendRequest with its id.
  base::Result<QuibMessage> SendQuibRequestWithAck(const QuibMessage& message, std::chrono::nanoseconds timeout);
  // Sends `text` and waits for the QUIB frame whose ack-id is `id`; a
  // time-out of 0 or less waits 30 s.
  base::Result<QuibMessage> SendRequest(const std::string& id, const std::string& text,
                                        std::chrono::nanoseconds timeout);
  base::Error SendGeneralTextMessage(const std::string& text);
  base::Error SendGeneralBinaryMessage(std::string_view bytes);

  // Hands `message` to the request waiting for `id`: false when none waits
  // or its slot is already full.
  bool completeRequest(const std::string& id, const QuibMessage& message);
  // A graceful reconnection on a task of this client's own, for a frame
  // that the read loop is still dispatching.
  void StartGracefulReconnect();

 private:
  // One waiting request's slot: one message at most.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<QuibMessage> value;
    bool shut = false;  // the request stopped waiting
  };
  // Removes the entry for `id` only when it is still `mine`: a later
  // request for the same id replaced it and owns it now.
  void Forget(const std::string& id, const std::shared_ptr<Pending>& mine);
  base::Error SendQuib(const QuibMessage& message, bool binary);

  std::shared_ptr<morv::WebSocketClient> ws_client_;
  std::shared_ptr<morv::Response> response_;
  std::shared_ptr<StreamHandler> stream_;

  std::shared_mutex pending_mu_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;

  // Last, so that it is shut before any member its tasks use goes.
  morv::TaskSet tasks_;
};

}  // namespace morvane::websocket
