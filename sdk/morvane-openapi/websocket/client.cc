/*
 * Routes incoming WebSocket frames to the caller's handler or to a waiting request, and sends
 * messages out through the runtime client. A frame enters at HandleRawMessage, is decoded by
 * sub-protocol, and a QUIB frame with an ack-id is first offered to completeRequest before the
 * handler sees it. SendRequest is the other half: it registers a slot under the message id, sends,
 * and sleeps until completeRequest fills the slot or time runs out. The handler and the client
 * share a raw pointer guarded by client_mu_, which the client must clear before it is destroyed.
 */
#include "sdk/morvane-openapi/websocket/client.h"

#include <utility>

#include "platform/text/text.h"
#include "sdk/morvane-openapi/websocket/duration.h"

namespace morvane::websocket {

const base::Error ErrUseHandleRawMessage = base::New("use HandleRawMessage");

namespace {

constexpr std::chrono::nanoseconds kDefaultRequestTimeout = std::chrono::seconds(30);

bool isUseRaw(const base::Error& err) { return err == ErrUseHandleRawMessage; }

}  // namespace

// ---- StreamHandler ----

void StreamHandler::SetClient(WebSocketClient* client) {
  // The exclusive lock waits for frames that hold client_mu_ shared, so once SetClient(nullptr)
  // returns no frame still uses the old pointer. Calling this while holding the shared lock would
  // deadlock.
  std::unique_lock<std::shared_mutex> l(client_mu_);
  client_ = client;
}

base::Error StreamHandler::AfterConnectionClosed(const morv::WebSocketSession& session, int code,
                                                 const std::string& reason) {
  return user_->AfterConnectionClosed(session, code, reason);
}

base::Error StreamHandler::AfterConnectionEstablished(const morv::WebSocketSession& session) {
  return user_->AfterConnectionEstablished(session);
}

base::Error StreamHandler::HandleError(const morv::WebSocketSession& session, const base::Error& err) {
  return user_->HandleError(session, err);
}

base::Error StreamHandler::HandleRawMessage(const morv::WebSocketSession& session,
                                            const morv::WebSocketMessage& frame) {
  // The sub-protocol is matched without regard to case; a name other than these two leaves frames
  // undecoded for the caller's handler.
  const std::string sub = text::ToLower(sub_protocol_);
  if (sub == "quib") return QuibRoad(session, frame);
  if (sub == "general") return GeneralRoad(session, frame);
  return user_->HandleRawMessage(session, frame);
}

void StreamHandler::Settle(const morv::WebSocketSession& session, const morv::WebSocketMessage& frame,
                           base::Error err) {
  // The raw handler's result replaces the sentinel, so HandleError sees only a real failure. What
  // HandleError returns is dropped, and both callers report success to the runtime client after
  // this.
  if (isUseRaw(err)) err = user_->HandleRawMessage(session, frame);
  // The caller's handler has the last word on its own errors.
  if (err) (void)user_->HandleError(session, err);
}

base::Error StreamHandler::QuibRoad(const morv::WebSocketSession& session, const morv::WebSocketMessage& frame) {
  base::Result<QuibMessage> parsed = ParseQuibMessage(frame);
  // A frame that cannot be decoded is reported to the runtime client through the return value; it
  // does not pass through Settle.
  if (!parsed.ok()) return base::Wrap(parsed.error(), "failed to parse QUIB message");
  const QuibMessage& message = *parsed;
  {
    // The lock spans both the null test and the use of client_, so the client cannot finish its
    // destructor in between. It is released before the caller's handler runs, which keeps handler
    // code free to destroy the client.
    std::shared_lock<std::shared_mutex> l(client_mu_);
    if (message.Type == "RECONNECT") {
      if (client_ != nullptr) client_->StartGracefulReconnect();
      return nullptr;
    }
    auto ack = message.Headers.find("ack-id");
    // The frame is consumed only if a request takes it. An acknowledgement that is late, repeated
    // or unknown makes completeRequest return false and goes on to the caller's handler.
    if (ack != message.Headers.end() && !ack->second.empty() && client_ != nullptr &&
        client_->completeRequest(ack->second, message)) {
      return nullptr;
    }
  }
  auto* quib = dynamic_cast<QuibWebSocketHandler*>(user_.get());
  if (quib == nullptr) return user_->HandleRawMessage(session, frame);
  Settle(session, frame, quib->HandleQuibMessage(session, message));
  return nullptr;
}

base::Error StreamHandler::GeneralRoad(const morv::WebSocketSession& session, const morv::WebSocketMessage& frame) {
  auto* general = dynamic_cast<GeneralWebSocketHandler*>(user_.get());
  if (general == nullptr) return user_->HandleRawMessage(session, frame);
  // Decoding a general message cannot fail, since text that is not JSON is kept as bytes, so there
  // is no parse error to return here.
  Settle(session, frame, general->HandleGeneralMessage(session, ParseGeneralMessage(frame)));
  return nullptr;
}

// ---- WebSocketClient ----

WebSocketClient::WebSocketClient(std::shared_ptr<morv::WebSocketClient> ws_client,
                                 std::shared_ptr<morv::Response> response, std::shared_ptr<StreamHandler> stream)
    : ws_client_(std::move(ws_client)), response_(std::move(response)), stream_(std::move(stream)) {}

WebSocketClient::~WebSocketClient() {
  // Waits for a frame that is using this client to be done with it.
  if (stream_) stream_->SetClient(nullptr);
  // Must follow the detach: from then on no RECONNECT frame can spawn another task through the
  // handler. The tasks joined here still use ws_client_, which is released after this body.
  tasks_.Shut();
}

void WebSocketClient::StartGracefulReconnect() {
  // The server asked for it; nobody waits for the outcome, and a failure
  // leaves the client disconnected, as the server's close would have. The
  // spawn is refused only while this client goes.
  (void)tasks_.Spawn([this] { (void)ReconnectGracefully(); });
}

// With no runtime client there is nothing to close, which counts as success; the reconnect calls
// report an error instead.
base::Error WebSocketClient::Close() { return ws_client_ ? ws_client_->Close() : nullptr; }

base::Error WebSocketClient::Disconnect() { return ws_client_ ? ws_client_->Disconnect() : nullptr; }

base::Result<std::shared_ptr<morv::Response>> WebSocketClient::Reconnect() {
  if (!ws_client_) return base::New("wsClient is nil");
  return ws_client_->Reconnect();
}

base::Result<std::shared_ptr<morv::Response>> WebSocketClient::ReconnectGracefully() {
  if (!ws_client_) return base::New("wsClient is nil");
  return ws_client_->ReconnectGracefully();
}

bool WebSocketClient::IsConnected() { return ws_client_ && ws_client_->IsConnected(); }

morv::WebSocketSession WebSocketClient::GetSessionInfo() { return ws_client_ ? ws_client_->GetSessionInfo() : nullptr; }

// The send methods use ws_client_ without testing it, so this is the check to make before the
// first send.
base::Error WebSocketClient::Validate() const {
  if (!ws_client_) return base::New("failed to build websocket client");
  return nullptr;
}

// `binary` picks the builder and the frame kind together; the binary builder accepts only bytes or
// no payload.
base::Error WebSocketClient::SendQuib(const QuibMessage& message, bool binary) {
  base::Result<std::string> frame = binary ? BuildQuibMessageBinary(&message) : BuildQuibMessageText(&message);
  if (!frame.ok()) return base::Wrap(frame.error(), "failed to build QUIB message");
  return binary ? ws_client_->SendBinary(*frame) : ws_client_->SendText(*frame);
}

base::Error WebSocketClient::SendQuibTextMessage(const QuibMessage& message) { return SendQuib(message, false); }

base::Error WebSocketClient::SendRawQuibTextMessage(const std::string& type, PayloadValue payload) {
  return SendQuib(NewQuibMessage(std::move(payload), {WithType(type)}), false);
}

base::Error WebSocketClient::SendRawQuibTextMessageWithId(const std::string& type, const std::string& id,
                                                          PayloadValue payload) {
  // The options run after the defaults are set, so this id replaces the generated one. An empty id
  // leaves the id line out of the frame.
  return SendQuib(NewQuibMessage(std::move(payload), {WithType(type), WithID(id)}), false);
}

base::Error WebSocketClient::SendQuibBinaryMessage(const QuibMessage& message) { return SendQuib(message, true); }

base::Error WebSocketClient::SendRawQuibBinaryMessage(const std::string& type, PayloadValue payload) {
  return SendQuib(NewQuibMessage(std::move(payload), {WithType(type)}), true);
}

base::Error WebSocketClient::SendRawQuibBinaryMessageWithId(const std::string& type, const std::string& id,
                                                            PayloadValue payload) {
  return SendQuib(NewQuibMessage(std::move(payload), {WithType(type), WithID(id)}), true);
}

base::Result<QuibMessage> WebSocketClient::SendQuibRequestWithAck(const QuibMessage& message,
                                                                  std::chrono::nanoseconds timeout) {
  // The wait does not depend on the message type, but the builder adds the "ack:required" line
  // only for type AckRequiredTextEvent.
  base::Result<std::string> frame = BuildQuibMessageText(&message);
  if (!frame.ok()) return base::Wrap(frame.error(), "failed to build QUIB message");
  return SendRequest(message.ID, *frame, timeout);
}

void WebSocketClient::Forget(const std::string& id, const std::shared_ptr<Pending>& mine) {
  std::unique_lock<std::shared_mutex> l(pending_mu_);
  auto it = pending_.find(id);
  if (it != pending_.end() && it->second == mine) pending_.erase(it);
}

base::Result<QuibMessage> WebSocketClient::SendRequest(const std::string& id, const std::string& text,
                                                       std::chrono::nanoseconds timeout) {
  if (id.empty()) return base::New("message ID cannot be empty for request-response pattern");
  if (text.empty()) return base::New("message text cannot be empty for request-response pattern");
  // Entered before the frame goes out: the answer may come back first.
  auto mine = std::make_shared<Pending>();
  {
    std::unique_lock<std::shared_mutex> l(pending_mu_);
    // Ids must be unique among waiting requests. A second request with the same id takes over the
    // entry, and the first can then no longer be reached by an answer and runs into its time-out.
    pending_[id] = mine;
  }
  if (base::Error err = ws_client_->SendText(text)) {
    Forget(id, mine);
    return base::Wrap(err, "failed to send message");
  }
  // The clock starts after the send has returned, so time spent sending is not counted against the
  // time-out.
  if (timeout.count() <= 0) timeout = kDefaultRequestTimeout;
  std::optional<QuibMessage> got;
  {
    std::unique_lock<std::mutex> l(mine->mu);
    // The predicate is tested before sleeping, so an answer that arrived during SendText returns
    // at once, and a spurious wake-up does not end the wait.
    mine->cv.wait_for(l, timeout, [&] { return mine->value.has_value(); });
    // Taking the value and shutting the slot happen under one lock. An answer is therefore either
    // returned here or refused by completeRequest, never accepted and then lost.
    got = std::move(mine->value);
    // An answer from now on finds the slot shut and goes to the handler.
    mine->shut = true;
  }
  Forget(id, mine);
  if (!got) {
    // Shows the time-out really used: a request made with 0 reports "30s".
    return base::Errorf("request timeout after {} waiting for response to message ID: {}", FormatDuration(timeout), id);
  }
  return std::move(*got);
}

bool WebSocketClient::completeRequest(const std::string& id, const QuibMessage& message) {
  std::shared_ptr<Pending> slot;
  {
    std::shared_lock<std::shared_mutex> l(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    // The copy keeps the slot alive after pending_mu_ is released, even if the waiting request
    // times out and erases its entry meanwhile. The two mutexes are not held together.
    slot = it->second;
  }
  {
    std::lock_guard<std::mutex> l(slot->mu);
    // The first answer wins; a second one for the same slot is refused and left to the caller's
    // handler.
    if (slot->value || slot->shut) return false;
    slot->value = message;
  }
  slot->cv.notify_all();
  return true;
}

base::Error WebSocketClient::SendGeneralTextMessage(const std::string& text) {
  GeneralMessage message;
  // The text becomes a JSON string inside an envelope: hi is sent as {"body":"hi"}. Text that is
  // itself JSON is quoted too, not embedded.
  message.Body = json::Value(text);
  base::Result<std::string> frame = message.ToJSON();
  if (!frame.ok()) return frame.error();
  return ws_client_->SendText(*frame);
}

// Bytes go out as they are, with no envelope around them.
base::Error WebSocketClient::SendGeneralBinaryMessage(std::string_view bytes) { return ws_client_->SendBinary(bytes); }

}  // namespace morvane::websocket
