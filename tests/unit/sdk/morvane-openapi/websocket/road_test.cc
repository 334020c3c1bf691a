// Tests of sdk/morvane-openapi/websocket/client.cc and quib.cc: the API
// client's WebSocket road end to end against the fake WebSocket server, a
// signed handshake with the sub-protocol, a request answered by its
// acknowledgement, then the server's RECONNECT, which comes back as a
// handshake carrying the old session's id.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/websocket/client.h"
#include "tests/support/gtest_fakes.h"

namespace {

using morvane::client::ApiRequest;
using morvane::client::CallOptions;
using morvane::client::Client;
using std::chrono::milliseconds;

// A handler that reports success from each callback and records what the test needs: how many
// connections were established and which message types were delivered. mu guards both records, as
// callbacks may run on another thread than the test's.
class Quiet : public morvane::websocket::QuibWebSocketHandler {
 public:
  base::Error AfterConnectionClosed(const morv::WebSocketSession&, int, const std::string&) override { return nullptr; }
  base::Error AfterConnectionEstablished(const morv::WebSocketSession&) override {
    {
      // The inner block releases mu before the notify, so a woken waiter does not at once block on
      // it.
      std::lock_guard<std::mutex> l(mu);
      ++established;
    }
    cv.notify_all();
    return nullptr;
  }
  base::Error HandleError(const morv::WebSocketSession&, const base::Error& err) override { return nullptr; }
  base::Error HandleRawMessage(const morv::WebSocketSession&, const morv::WebSocketMessage&) override {
    return nullptr;
  }
  base::Error HandleQuibMessage(const morv::WebSocketSession&, const morvane::websocket::QuibMessage& m) override {
    std::lock_guard<std::mutex> l(mu);
    seen.push_back(m.Type);
    return nullptr;
  }
  // The predicate covers a count reached before the wait began as well as spurious wakeups.
  // Returns false if n connections are not reached within five seconds.
  bool WaitEstablished(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, milliseconds(5000), [&] { return established >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int established = 0;
  std::vector<std::string> seen;
};

std::shared_ptr<Client> NewClient(const std::string& endpoint) {
  auto config = std::make_shared<morvane::models::Config>();
  config->SetProtocol("HTTP").SetEndpoint(endpoint).SetConnectTimeout(5000);
  vessalink::credentials::Config cc;
  cc.SetType("access_key").SetAccessKeyId("AKID").SetAccessKeySecret("SECRET");
  auto cred = vessalink::credentials::NewCredential(cc);
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns one.
  EXPECT_TRUE(cred.ok());
  if (cred.ok()) config->SetCredential(*cred);
  auto client = std::make_shared<Client>();
  EXPECT_EQ(client->Init(config), nullptr);
  return client;
}

std::shared_ptr<morvane::models::Params> Op(const std::string& path) {
  auto p = std::make_shared<morvane::models::Params>();
  p->SetAction("Stream")
      .SetVersion("2021-02-04")
      .SetProtocol("WS")
      .SetPathname(path)
      .SetMethod("GET")
      .SetAuthType("AK")
      .SetStyle("ROA")
      .SetReqBodyType("json")
      .SetBodyType("json");
  // Both handshakes must offer this name in Sec-WebSocket-Protocol, the reconnecting one included.
  p->WebsocketSubProtocol = "quib";
  return p;
}

TEST(WebSocketRoad, AckThenReconnectKeepsTheStreamHandler) {
  auto fake = testsupport::StartFake("websocket");
  ASSERT_NE(fake, nullptr);
  auto client = NewClient(fake->Authority());
  auto user = std::make_shared<Quiet>();
  CallOptions options;
  // The test keeps its own pointer to the handler so that it can read the records after the
  // connection is closed.
  options.WebSocketHandler = user;
  options.WebSocketEnableReconnect = true;
  options.WebSocketReconnectInterval = 20;
  // First connection: acknowledge one request, then ask for a reconnection;
  // the next one only holds.
  auto result = client->CallApi(Op("/ws/ok+sid=S-9+later=hold/ack/text:type%3ARECONNECT%0A%0A"), ApiRequest{}, options);
  // In the path above, %3A and %0A decode to a colon and line feeds, so the pushed frame is
  // type:RECONNECT with an empty header end and no payload. S-9 is the session id the second
  // handshake must carry.
  ASSERT_TRUE(result.ok()) << base::Msg(result.error());
  ASSERT_EQ(result->map.size(), 1u);
  EXPECT_NE(result->map.find("webSocketClient"), nullptr);
  ASSERT_NE(result->webSocketClient, nullptr);
  auto& ws = *result->webSocketClient;
  // 101 is the HTTP status for a completed switch to the WebSocket protocol.
  EXPECT_EQ(ws.GetResponse()->StatusCode, 101);
  EXPECT_EQ(ws.Validate(), nullptr);

  morvane::websocket::QuibMessage m =
      morvane::websocket::NewQuibMessage(json::Value("ping"), {morvane::websocket::WithType("AckRequiredTextEvent")});
  // Blocks until the acknowledgement arrives or five seconds pass. The two are matched by id: the
  // ack-id header must equal the id NewQuibMessage generated for m.
  auto ack = ws.SendQuibRequestWithAck(m, milliseconds(5000));
  ASSERT_TRUE(ack.ok()) << base::Msg(ack.error());
  EXPECT_EQ(ack->Headers.at("ack-id"), m.ID);

  // The second callback shows that the reconnection went through; reading the fake's records
  // earlier could miss the second handshake.
  ASSERT_TRUE(user->WaitEstablished(2));
  std::vector<testsupport::RecordedRequest> hs;
  for (auto& r : fake->Requests()) {
    if (r.kind == "websocket") hs.push_back(r);
  }
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[0].HeaderValues("Sec-WebSocket-Protocol"), std::vector<std::string>{"quib"});
  EXPECT_EQ(hs[0].Header("X-Zmx-Action"), "Stream");
  // The signature itself differs between runs, so just the start is compared. rfind with position
  // 0 can match at the beginning alone and thus acts as a prefix test.
  EXPECT_EQ(hs[0].Header("Authorization").value_or("").rfind("ZMX3-HMAC-SHA256 Credential=AKID,", 0), 0u);
  // A first handshake has no earlier session to name, so the header must be absent, not empty.
  EXPECT_EQ(hs[0].Header("X-Zmx-Ws-Session-Id"), std::nullopt);
  EXPECT_EQ(hs[1].Header("X-Zmx-Ws-Session-Id"), "S-9");
  EXPECT_EQ(hs[1].HeaderValues("Sec-WebSocket-Protocol"), std::vector<std::string>{"quib"});
  // IsConnected may turn true slightly after the established callback, so it is polled for up to
  // 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && !ws.IsConnected(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(ws.IsConnected());
  // Close comes before mu is locked, because a callback waiting for mu could otherwise hold up the
  // shutdown.
  ASSERT_EQ(ws.Close(), nullptr);
  // Neither the acknowledgement nor RECONNECT reached the caller.
  std::lock_guard<std::mutex> l(user->mu);
  EXPECT_TRUE(user->seen.empty());
}

TEST(WebSocketRoad, AFailedHandshakeFailsTheCall) {
  auto fake = testsupport::StartFake("websocket");
  ASSERT_NE(fake, nullptr);
  auto client = NewClient(fake->Authority());
  CallOptions options;
  options.WebSocketHandler = std::make_shared<Quiet>();
  // The refused upgrade must surface as the error of CallApi itself, with the HTTP status in its
  // text, rather than as a client that is not connected.
  auto result = client->CallApi(Op("/ws/403"), ApiRequest{}, options);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(base::Msg(result.error()).find("403"), std::string::npos) << base::Msg(result.error());
}

}  // namespace
