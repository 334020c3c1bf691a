// The runtime's WebSocket client against the fake WebSocket server (its
// script is the URL path, see tests/fakes/websocket.py): the URL and the
// handshake, frames both ways, closing, the peer's close codes, keep-alive,
// reconnection and its limit, and the ways through proxies.
#include "sdk/kiln/morv/websocket_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/websocket.h"
#include "tests/support/fakes.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Every event the client reports, as one line each.
class Recorder : public morv::WebSocketHandler {
 public:
  base::Error AfterConnectionClosed(const morv::WebSocketSession& s, int code, const std::string& reason) override {
    // With an empty reason the line ends in a blank, so tests that don't care about the reason
    // match on a prefix.
    Add("closed " + std::to_string(code) + " " + reason);
    return nullptr;
  }
  base::Error AfterConnectionEstablished(const morv::WebSocketSession& s) override {
    // The event is recorded before the error is returned, so a refused opening still leaves its
    // "established" line.
    Add("established " + s->SessionID);
    return establish_error;
  }
  base::Error HandleError(const morv::WebSocketSession& s, const base::Error& err) override {
    Add("error " + base::Msg(err));
    return nullptr;
  }
  base::Error HandleRawMessage(const morv::WebSocketSession& s, const morv::WebSocketMessage& m) override {
    // The payload is appended as raw bytes, so a binary event may hold NULs and must be compared
    // with a string of explicit length.
    Add((m.Type == morv::WebSocketMessageType::kText ? "text " : "binary ") + m.Payload);
    // Thrown after Add, so the message that breaks the handler is itself counted.
    if (throw_on_message) throw std::runtime_error("handler broke");
    return nullptr;
  }

  // Hands out a copy taken under the lock, which a test may edit while the client's threads go on
  // adding events.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  // Whether an event starting with `prefix` came within `ms`.
  bool WaitFor(const std::string& prefix, int ms = 3000) {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate scans the whole list and is tested before any waiting, so an event that came
    // earlier satisfies it at once. With ms at 0 this is a plain look at what has been recorded so
    // far.
    return cv_.wait_for(l, milliseconds(ms), [&] {
      for (const auto& e : events_) {
        if (e.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  // The callbacks read these two fields without mu_, so a test must set them before it opens a
  // connection.
  base::Error establish_error;
  bool throw_on_message = false;

 private:
  void Add(std::string e) {
    {
      // The inner block releases the lock before the notification, so a woken waiter does not run
      // straight into a held mutex.
      std::lock_guard<std::mutex> l(mu_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// One frame as the fake received it from the client. The opcodes are those of the WebSocket
// protocol: 1 text, 2 binary, 8 close, 9 ping. close_code stays 0 when the fake recorded none.
struct ClientFrame {
  int opcode = 0;
  std::string payload;
  int close_code = 0;
  std::string close_reason;
};

class RuntimeWebSocketTest : public ::testing::Test {
 protected:
  // The three fakes are started once and shared by the suite's tests. release() leaves ownership
  // with the static pointers, and TearDownTestSuite deletes them. If one fails to start, the
  // assertion returns early and the pointers after it stay null.
  static void SetUpTestSuite() {
    std::string err;
    ws_ = testsupport::Fake::Start("websocket", {}, &err).release();
    ASSERT_NE(ws_, nullptr) << err;
    proxy_ = testsupport::Fake::Start("proxy", {"--user", "u", "--password", "p"}, &err).release();
    ASSERT_NE(proxy_, nullptr) << err;
    socks_ = testsupport::Fake::Start("socks5", {}, &err).release();
    ASSERT_NE(socks_, nullptr) << err;
  }
  static void TearDownTestSuite() {
    // Loops over the addresses so that the static pointers themselves can be cleared. Deleting a
    // null one, left by a failed start, does nothing.
    for (auto** f : {&ws_, &proxy_, &socks_}) {
      delete *f;
      *f = nullptr;
    }
  }
  void SetUp() override {
    for (auto* f : {ws_, proxy_, socks_}) {
      // A fatal failure here keeps the test body from running, so a fake that never started is not
      // dereferenced.
      ASSERT_NE(f, nullptr);
      // Tests index and count handshakes from zero, which holds only if the records of the test
      // before are gone.
      ASSERT_TRUE(f->Reset());
    }
    handler_ = std::make_shared<Recorder>();
    runtime_.WebSocketHandler = handler_;
    // Kept short so that a wanted reconnection arrives well within the waits below, and an
    // unwanted one shows up within a 200 ms sleep. Tests that need to catch the client waiting
    // raise it.
    runtime_.WebSocketReconnectInterval = 20;
  }

  static std::string Domain() { return "127.0.0.1:" + std::to_string(ws_->port()); }

  // The script becomes the rest of the path, one step between slashes: "ok/hold" is requested as
  // /ws/ok/hold.
  static morv::Request Req(const std::string& script) {
    morv::Request r;
    r.Protocol = "ws";
    r.Domain = Domain();
    r.Pathname = "/ws/" + script;
    return r;
  }

  // The request is a local that dies on return, while tests go on to reconnect through the client.
  // The client therefore has to keep what it needs of the request itself.
  base::Result<morv::WebSocketConnection> Open(const std::string& script) {
    morv::Request r = Req(script);
    return morv::NewWebSocketClientAndConnect(&r, &runtime_);
  }

  // The handshakes the fake saw, in order.
  static std::vector<testsupport::RecordedRequest> Handshakes(testsupport::Fake* f = ws_) {
    std::vector<testsupport::RecordedRequest> out;
    // Records of other kinds are left out, so an index into the result is the number of the
    // handshake, with 0 for the first opening.
    for (auto& r : f->Requests()) {
      if (r.kind == "websocket") out.push_back(std::move(r));
    }
    return out;
  }
  // True means at least n handshakes. A test that needs an exact number compares the size itself.
  static bool WaitHandshakes(size_t n, int ms = 3000) {
    auto until = Clock::now() + milliseconds(ms);
    while (Clock::now() < until) {
      if (Handshakes().size() >= n) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    // Looks once more after the deadline, so a handshake that came during the last sleep still
    // counts.
    return Handshakes().size() >= n;
  }
  // The fake records a handshake before the client has taken the connection
  // in: a Close in between would find no session to report closed.
  static bool WaitConnected(morv::WebSocketClient& client, int ms = 3000) {
    auto until = Clock::now() + milliseconds(ms);
    while (!client.IsConnected() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
    // Reads the state afresh, so a link that came up during the last sleep still gives true.
    return client.IsConnected();
  }
  // Turns the fake's JSON record of one connection into frames, in the recorded order. A record
  // without a "frames" entry gives an empty list.
  static std::vector<ClientFrame> Frames(const testsupport::RecordedRequest& r) {
    std::vector<ClientFrame> out;
    const json::Value* frames = r.raw.find("frames");
    if (frames == nullptr) return out;
    for (const auto& v : frames->items()) {
      ClientFrame f;
      // An opcode that is not an integer becomes -1, which matches none of the opcodes tested for.
      f.opcode = static_cast<int>(v.find("opcode")->as_int64().value_or(-1));
      f.payload = testsupport::FromBase64(v.find("payload_b64")->text());
      // Frames without a close code carry a JSON null here, and the default 0 is kept for them.
      if (!v.find("close_code")->is_null()) f.close_code = static_cast<int>(*v.find("close_code")->as_int64());
      if (!v.find("close_reason")->is_null()) f.close_reason = v.find("close_reason")->text();
      out.push_back(std::move(f));
    }
    return out;
  }
  // The close frame of the handshake at `index`, once the fake has it.
  static ClientFrame CloseFrame(size_t index) {
    // 150 rounds of 20 ms give the frame about three seconds. The handshakes are fetched anew in
    // each round because the frames of a connection keep growing after its handshake is recorded.
    for (int i = 0; i < 150; ++i) {
      auto hs = Handshakes();
      if (hs.size() > index) {
        for (const auto& f : Frames(hs[index])) {
          if (f.opcode == 8) return f;
        }
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    // On a timeout the result is an empty frame with close code 0, so the caller's comparison
    // fails instead of the test hanging.
    return {};
  }

  // The fakes are static and outlive a single test. The handler and the runtime options below are
  // members, so a test can change them without affecting the next one.
  static inline testsupport::Fake *ws_ = nullptr, *proxy_ = nullptr, *socks_ = nullptr;
  std::shared_ptr<Recorder> handler_;
  morv::RuntimeObject runtime_;
};

TEST(WebSocketUrl, SchemeHostPathAndQuery) {
  struct Case {
    const char* name;
    std::optional<std::string> protocol, domain, host_header, pathname;
    morv::TextMap query;
    std::string want, want_protocol;
  };
  // In the query rows, entries without a value are dropped and the rest are joined in key order. A
  // path that already holds "?x=1" is continued with "&", and the blank in "1 2" is written as
  // "+".
  const Case cases[] = {
      {"https, host from the header",
       "HTTPS",
       std::nullopt,
       "svc.example",
       std::nullopt,
       {},
       "wss://svc.example/",
       "wss"},
      {"no protocol", std::nullopt, "h:81", std::nullopt, "/a", {}, "ws://h:81/a", "ws"},
      {"http", "http", "h", std::nullopt, std::nullopt, {}, "ws://h/", "ws"},
      {"another scheme stays, lower-cased", "WSS", "h", std::nullopt, std::nullopt, {}, "wss://h/", "wss"},
      {"query: valued entries in key order",
       "ws",
       "h",
       std::nullopt,
       "/p",
       {{"b", "2"}, {"a", "1"}, {"c", std::nullopt}},
       "ws://h/p?a=1&b=2",
       "ws"},
      {"path already has a query", "ws", "h", std::nullopt, "/p?x=1", {{"a", "1 2"}}, "ws://h/p?x=1&a=1+2", "ws"},
      {"only absent values: no question mark", "ws", "h", std::nullopt, "/p", {{"a", std::nullopt}}, "ws://h/p", "ws"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morv::Request r;
    r.Protocol = c.protocol;
    r.Domain = c.domain;
    r.Port = 9999;  // never used
    if (c.host_header) r.Headers["host"] = c.host_header;
    r.Pathname = c.pathname;
    r.Query = c.query;
    auto url = morv::WebSocketUrl(&r);
    ASSERT_TRUE(url.ok()) << base::Msg(url.error());
    EXPECT_EQ(*url, c.want);
    // The call also writes back into the request. "HTTPS" with only a host header leaves Protocol
    // "wss" and Domain "svc.example", so later users of the request see the values the URL was
    // built from.
    EXPECT_EQ(r.Protocol, c.want_protocol);
    EXPECT_EQ(r.Domain, c.domain ? c.domain : c.host_header);
  }

  // The header is looked up by the lower-case key alone, so "Host" does not supply a domain.
  morv::Request no_host;
  no_host.Headers["Host"] = "not the exact key";
  EXPECT_EQ(base::Msg(morv::WebSocketUrl(&no_host).error()),
            "domain is required (set in request.Headers[\"host\"] or request.Domain)");
  EXPECT_EQ(base::Msg(morv::WebSocketUrl(nullptr).error()), "request cannot be nil");
}

TEST_F(RuntimeWebSocketTest, ConstructorRefusals) {
  morv::Request r = Req("ok");
  EXPECT_EQ(base::Msg(morv::NewWebSocketClientAndConnect(&r, nullptr).error()), "runtimeObject cannot be nil");
  // A runtime without a handler is refused, since the events would have nowhere to go.
  morv::RuntimeObject bare;
  EXPECT_EQ(base::Msg(morv::NewWebSocketClientAndConnect(&r, &bare).error()),
            "WebSocketHandler is required: please set it in runtimeObject.WebSocketHandler");
  EXPECT_EQ(base::Msg(morv::NewWebSocketClientAndConnect(nullptr, &runtime_).error()), "request cannot be nil");
  // The refusals above come before any connection is made.
  EXPECT_TRUE(Handshakes().empty());
}

TEST_F(RuntimeWebSocketTest, HandshakeCarriesTheRequestHeadersCanonicallyAndOneSubProtocol) {
  // The sid step makes the fake answer with a session id header, which the response and the
  // session must both show.
  morv::Request r = Req("ok+sid=S-1/hold");
  // Domain is set, so this header must not replace it. The fake has to see the domain with its
  // port.
  r.Headers["host"] = "ignored.example";
  r.Headers["content-length"] = "12";
  r.Headers["x-zmx-signature-nonce"] = "n1";
  r.Headers["authorization"] = "ZMX3 secret";
  // A header present in the map but without a value must not be sent at all, not even empty.
  r.Headers["x-absent"] = std::nullopt;
  // Must not end up beside the sub-protocol from the runtime options. The check below asks for the
  // full list of values, so a second one would fail it.
  r.Headers["sec-websocket-protocol"] = "copied";
  r.Headers["x-zmx-request-id"] = "rid";
  runtime_.WebsocketSubProtocol = "quib";
  auto opened = morv::NewWebSocketClientAndConnect(&r, &runtime_);
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  EXPECT_EQ(opened->response->StatusCode, 101);
  EXPECT_EQ(opened->response->StatusMessage, "101 Switching Protocols");
  EXPECT_EQ(opened->response->Headers["x-zmx-ws-session-id"], "S-1");
  auto session = opened->client->GetSessionInfo();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->SessionID, "S-1");
  EXPECT_EQ(session->RemoteAddr, Domain());
  EXPECT_TRUE(opened->client->IsConnected());
  EXPECT_TRUE(handler_->WaitFor("established S-1"));

  auto hs = Handshakes();
  // Fatal, because the lines below index the first element.
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].Header("Host"), Domain());  // the signed host with its port
  EXPECT_EQ(hs[0].HeaderValues("Sec-WebSocket-Protocol"), std::vector<std::string>{"quib"});
  EXPECT_EQ(hs[0].Header("Content-Length"), std::nullopt);
  std::vector<std::string> names = hs[0].HeaderNames();
  // Names are compared with exact case: x-zmx-signature-nonce must have travelled as
  // X-Zmx-Signature-Nonce.
  for (const char* want : {"X-Zmx-Signature-Nonce", "Authorization", "X-Zmx-Request-Id"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "X-Absent"), names.end());
  EXPECT_EQ(hs[0].Header("Authorization"), "ZMX3 secret");
}

TEST_F(RuntimeWebSocketTest, SessionIdWithoutTheHeaderIsMadeFromTheClock) {
  auto opened = Open("ok/hold");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  const std::string id = opened->client->GetSessionInfo()->SessionID;
  ASSERT_EQ(id.rfind("ws-session-", 0), 0u) << id;
  // 11 is the length of "ws-session-", so only the digits remain.
  const std::string digits = id.substr(11);
  // At least 16 digits. Current Unix time in milliseconds has 13, so a coarser clock than
  // microseconds would fail here.
  EXPECT_GT(digits.size(), 15u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << id;
}

TEST_F(RuntimeWebSocketTest, FramesBothWaysAndDisconnect) {
  auto opened = Open("ok/text:hello/binary:00ff/expect/hold");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  auto& client = opened->client;
  // The binary frame is the last one the script sends before it waits, so once it is in, the text
  // before it is in too and the event list can be compared in full.
  ASSERT_TRUE(handler_->WaitFor("binary "));
  ASSERT_EQ(client->SendText("from client"), nullptr);
  ASSERT_EQ(client->SendBinary(std::string("\x01\x02", 2)), nullptr);

  ASSERT_EQ(client->Disconnect(), nullptr);
  EXPECT_FALSE(client->IsConnected());
  // Waiting for the close frame also makes sure that the two data frames sent before it are in the
  // fake's record when it is read below.
  ClientFrame close = CloseFrame(0);
  EXPECT_EQ(close.close_code, 1000);
  EXPECT_EQ(close.close_reason, "Normal closure");
  auto frames = Frames(Handshakes()[0]);
  // Two data frames and the close frame.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, 1);
  EXPECT_EQ(frames[0].payload, "from client");
  EXPECT_EQ(frames[1].opcode, 2);
  EXPECT_EQ(frames[1].payload, std::string("\x01\x02", 2));
  // The read loop runs before AfterConnectionEstablished is called, so
  // frames may come first.
  std::vector<std::string> events = handler_->Events();
  auto established = std::find(events.begin(), events.end(), "established " + client->GetSessionInfo()->SessionID);
  ASSERT_NE(established, events.end());
  events.erase(established);
  // The binary event is 9 bytes long, 7 for "binary " and 2 of payload. The length must be given,
  // since the zero byte would otherwise end the literal early.
  EXPECT_EQ(events,
            (std::vector<std::string>{"text hello", std::string("binary \x00\xff", 9), "closed 1000 Normal closure"}));
  // The session stays readable after a disconnect; sends are refused.
  EXPECT_NE(client->GetSessionInfo(), nullptr);
  EXPECT_EQ(base::Msg(client->SendText("late")), "not connected");
  // A second disconnect finds nothing to do and tells nobody.
  ASSERT_EQ(client->Close(), nullptr);
  EXPECT_EQ(handler_->Count("closed"), 1);
}

TEST_F(RuntimeWebSocketTest, CloseSendsItsOwnReason) {
  auto opened = Open("ok/hold");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  ASSERT_EQ(opened->client->Close(), nullptr);
  ClientFrame close = CloseFrame(0);
  EXPECT_EQ(close.close_code, 1000);
  EXPECT_EQ(close.close_reason, "Client closed");
  // Close has the same code as Disconnect, and the reason tells the two apart. A wait of 0 ms
  // means the event must already be recorded at this point.
  EXPECT_TRUE(handler_->WaitFor("closed 1000 Client closed", 0));
}

TEST_F(RuntimeWebSocketTest, NeverConnectedDisconnectSucceedsAndSendsAreRefused) {
  // A client made this way has a handler but has opened nothing, so disconnecting it succeeds
  // without a "closed" event.
  auto client = morv::NewDefaultWebSocketClient(handler_);
  EXPECT_EQ(client->Disconnect(), nullptr);
  EXPECT_EQ(base::Msg(client->SendText("x")), "not connected");
  EXPECT_EQ(client->GetSessionInfo(), nullptr);
  EXPECT_TRUE(handler_->Events().empty());
  // Not connected and never opened: the reconnection has nothing to go on.
  EXPECT_FALSE(client->Reconnect().ok());
}

TEST_F(RuntimeWebSocketTest, PeerCloseCodesAndReconnection) {
  struct Case {
    const char* name;
    std::string script;
    bool reconnect;
    bool reported;
  };
  // "later=hold" applies to the handshakes after the first, so a reconnected link stays open
  // instead of repeating the close. The last column says whether HandleError is expected: 1001 and
  // a dropped link are not reported, 1011 is, with or without reconnection.
  const Case cases[] = {
      {"going away", "ok+later=hold/close:1001", false, false},
      {"link dropped", "ok+later=hold/drop", false, false},
      {"server error", "ok+later=hold/close:1011:boom", false, true},
      // A close without a code is the peer's close; a code that never
      // travels is a broken stream, as a masked frame would be.
      {"no code", "ok+later=hold/close", false, true},
      {"1005 on the wire", "ok+later=hold/close:1005", false, false},
      {"1006 on the wire", "ok+later=hold/close:1006", false, false},
      {"going away, reconnecting", "ok+later=hold/close:1001", true, false},
      {"server error, reconnecting", "ok+later=hold/close:1011:boom", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with an empty fake and a new recorder, since both the handshakes and the
    // errors are counted exactly.
    ASSERT_TRUE(ws_->Reset());
    handler_ = std::make_shared<Recorder>();
    runtime_.WebSocketHandler = handler_;
    runtime_.WebSocketEnableReconnect = c.reconnect;
    auto opened = Open(c.script);
    ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
    if (c.reconnect) {
      // The opening plus one automatic reconnection.
      ASSERT_TRUE(WaitHandshakes(2));
      EXPECT_TRUE(handler_->WaitFor("established", 3000));
      EXPECT_TRUE(WaitConnected(*opened->client));
    } else {
      // Long enough for a reconnection that should not come.
      std::this_thread::sleep_for(milliseconds(200));
      EXPECT_EQ(Handshakes().size(), 1u);
    }
    // An exact count, so an error reported a second time during the reconnection would fail as
    // well.
    EXPECT_EQ(handler_->Count("error"), c.reported ? 1 : 0);
    ASSERT_EQ(opened->client->Close(), nullptr);
  }
}

TEST_F(RuntimeWebSocketTest, SixthFailingReconnectionHitsTheLimit) {
  runtime_.WebSocketEnableReconnect = true;
  runtime_.WebSocketMaxReconnectTimes = 0;  // counts as absent: 5
  // The first handshake succeeds and is closed by the peer, and later ones are answered with 403,
  // so each reconnection fails.
  auto opened = Open("ok+later=403/close:1000");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  auto& client = opened->client;
  // The automatic reconnection after the peer's close is the first to fail.
  ASSERT_TRUE(WaitHandshakes(2));
  // i numbers the failed reconnections, the automatic one being the first. With the opening that
  // makes i + 1 handshakes: 3 after the second failure, 6 after the fifth.
  for (int i = 2; i <= 5; ++i) {
    auto r = client->Reconnect();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(base::Msg(r.error()).find("403"), std::string::npos) << base::Msg(r.error());
    EXPECT_EQ(Handshakes().size(), static_cast<size_t>(i + 1));
  }
  // The graceful and the normal way share one count, and both are refused once it is used up.
  auto sixth = client->ReconnectGracefully();
  EXPECT_EQ(base::Msg(sixth.error()), "max reconnect times reached: 5");
  auto seventh = client->Reconnect();
  EXPECT_EQ(base::Msg(seventh.error()), "max reconnect times reached: 5");
  // Still the 6 of the loop's last round, so the two refused calls did not dial.
  EXPECT_EQ(Handshakes().size(), 6u);
  EXPECT_FALSE(client->IsConnected());
  ASSERT_EQ(client->Close(), nullptr);
}

TEST_F(RuntimeWebSocketTest, ReconnectionRefusals) {
  auto opened = Open("ok/hold");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  auto& client = opened->client;
  EXPECT_EQ(base::Msg(client->Reconnect().error()), "already connected");
  // The link is up here too, but the graceful way does not mind that. What stops it is that the
  // fixture leaves reconnection switched off.
  EXPECT_EQ(base::Msg(client->ReconnectGracefully().error()), "reconnect is disabled");
  ASSERT_EQ(client->Disconnect(), nullptr);
  // Only a new opening brings reconnections back after a disconnect.
  EXPECT_EQ(base::Msg(client->ReconnectGracefully().error()), "context canceled");
  EXPECT_EQ(Handshakes().size(), 1u);
}

TEST_F(RuntimeWebSocketTest, GracefulReconnectionSendsTheSessionIdAndANormalOneDropsIt) {
  runtime_.WebSocketEnableReconnect = true;
  // Each connection waits for a data frame, then drops.
  auto opened = Open("ok+sid=S-7/expect/drop");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  auto& client = opened->client;
  // Called while the link is up: the first connection is closed and a second one opened in its
  // place.
  auto graceful = client->ReconnectGracefully();
  ASSERT_TRUE(graceful.ok()) << base::Msg(graceful.error());
  EXPECT_EQ(graceful->get()->StatusCode, 101);
  // The second connection drops, and the automatic reconnection is normal.
  ASSERT_EQ(client->SendText("drop now"), nullptr);
  ASSERT_TRUE(WaitHandshakes(3));
  // Without this the Close could come before the third connection is taken in, and the "closed"
  // event counted at the end would be missing.
  ASSERT_TRUE(WaitConnected(*client));
  ASSERT_EQ(client->Close(), nullptr);
  auto hs = Handshakes();
  // The three handshakes are the opening, the graceful reconnection and the automatic one. Only
  // the middle one asks to resume session S-7.
  EXPECT_EQ(hs[0].Header("X-Zmx-Ws-Session-Id"), std::nullopt);
  EXPECT_EQ(hs[1].Header("X-Zmx-Ws-Session-Id"), "S-7");
  EXPECT_EQ(hs[2].Header("X-Zmx-Ws-Session-Id"), std::nullopt);
  // Index 0 is the first connection, the one the graceful reconnection replaced.
  ClientFrame cleanup = CloseFrame(0);
  EXPECT_EQ(cleanup.close_code, 1001);
  EXPECT_EQ(cleanup.close_reason, "Reconnecting");
  // A clean-up tells the handler nothing; only the final Close does.
  EXPECT_EQ(handler_->Count("closed"), 1);
}

TEST_F(RuntimeWebSocketTest, FailingAfterConnectionEstablishedUndoesTheOpening) {
  // The handshake itself succeeds, and the refusal comes from the handler afterwards, so there is
  // a live link to take down again.
  handler_->establish_error = base::New("not today");
  auto opened = Open("ok/hold");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(base::Msg(opened.error()), "not today");
  // The fake sees the link end.
  for (int i = 0; i < 100; ++i) {
    auto hs = Handshakes();
    // "ended" stays null while the connection is open. The loop allows about two seconds for it to
    // be filled in.
    if (!hs.empty() && !hs[0].raw.find("ended")->is_null()) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_FALSE(Handshakes()[0].raw.find("ended")->is_null());

  // Open gives back no client on failure, so the state left behind is checked on a client made by
  // hand.
  auto client = morv::NewDefaultWebSocketClient(handler_);
  morv::Request r = Req("ok/hold");
  EXPECT_EQ(base::Msg(client->Connect(&r, &runtime_).error()), "not today");
  EXPECT_FALSE(client->IsConnected());
  EXPECT_EQ(base::Msg(client->SendText("x")), "not connected");
}

TEST_F(RuntimeWebSocketTest, AHandlerExceptionEndsTheReadLoop) {
  handler_->throw_on_message = true;
  auto opened = Open("ok/text:one/text:two/hold");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  // The exception has to be caught on the reading side and turned into an error event. Escaping
  // from a thread, it would end the whole process.
  ASSERT_TRUE(handler_->WaitFor("error panic in readMessages: handler broke"));
  std::this_thread::sleep_for(milliseconds(100));
  // "two" was sent as well, but the loop stopped at "one", and the pause above gave it time to
  // show up if it had not.
  EXPECT_EQ(handler_->Count("text"), 1);
  ASSERT_EQ(opened->client->Close(), nullptr);
}

TEST_F(RuntimeWebSocketTest, KeepAlive) {
  runtime_.WebSocketPingInterval = 50;
  runtime_.WebSocketPongTimeout = 50;
  runtime_.WebSocketEnableReconnect = true;
  {
    // Pongs come back: pings go on, no reconnection.
    auto opened = Open("ok/hold");
    ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
    // 400 ms leave room for about 8 pings at 50 ms apart. Asking for 3 keeps the test steady on a
    // slow machine.
    std::this_thread::sleep_for(milliseconds(400));
    ASSERT_EQ(opened->client->Close(), nullptr);
    auto hs = Handshakes();
    // With reconnection on, a wrongly missed pong would show as a second handshake.
    ASSERT_EQ(hs.size(), 1u);
    int pings = 0;
    for (const auto& f : Frames(hs[0])) pings += f.opcode == 9;
    EXPECT_GE(pings, 3);
  }
  // The first client is destroyed at the end of its block, before the fake's records are cleared,
  // so none of its traffic can slip into the second half.
  ASSERT_TRUE(ws_->Reset());
  {
    // A missed pong reconnects.
    auto opened = Open("ok+later=hold/nopong");
    ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
    EXPECT_TRUE(WaitHandshakes(2));
    ASSERT_EQ(opened->client->Close(), nullptr);
  }
}

TEST_F(RuntimeWebSocketTest, AWriteDeadlineNeverEndsARead) {
  runtime_.WebSocketWriteTimeout = 50;
  runtime_.WebSocketEnableReconnect = true;
  // After the client's frame the server stays silent for 300 ms, six times the write timeout. If
  // the deadline set for the write also covered reads, it would pass in that time and "late" would
  // be lost.
  auto opened = Open("ok/expect/wait:300/text:late/hold");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  ASSERT_EQ(opened->client->SendText("now"), nullptr);
  EXPECT_TRUE(handler_->WaitFor("text late"));
  EXPECT_EQ(handler_->Count("error"), 0);
  // Reconnection is on, so a read cut short could not hide: it would appear here as a second
  // handshake.
  EXPECT_EQ(Handshakes().size(), 1u);
  ASSERT_EQ(opened->client->Close(), nullptr);
}

TEST_F(RuntimeWebSocketTest, CloseDuringTheReconnectionIntervalEndsIt) {
  runtime_.WebSocketEnableReconnect = true;
  // Much longer than the test itself, so the client is still waiting to reconnect when Close is
  // called.
  runtime_.WebSocketReconnectInterval = 3000;
  auto opened = Open("ok+later=hold/close:1000");
  ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
  // Gives the client about a second to notice the peer's close. Only after that is it in the
  // waiting state under test.
  for (int i = 0; i < 100 && opened->client->IsConnected(); ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_FALSE(opened->client->IsConnected());
  auto start = Clock::now();
  ASSERT_EQ(opened->client->Close(), nullptr);
  // Well under the 3000 ms interval, so Close must wake the waiting thread and not sit the
  // interval out.
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  std::this_thread::sleep_for(milliseconds(100));
  // Later handshakes would be accepted, so an attempt made right after the wait was cut short
  // would be seen here.
  EXPECT_EQ(Handshakes().size(), 1u);
  EXPECT_FALSE(opened->client->IsConnected());
}

TEST_F(RuntimeWebSocketTest, DestroyingTheClientMidReconnectionJoinsEverything) {
  runtime_.WebSocketEnableReconnect = true;
  runtime_.WebSocketReconnectInterval = 3000;
  auto start = Clock::now();
  {
    auto opened = Open("ok+later=hold/close:1000");
    ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
    // The client is destroyed at the end of this block without a Close, while its reconnection is
    // still waiting.
    for (int i = 0; i < 100 && opened->client->IsConnected(); ++i) std::this_thread::sleep_for(milliseconds(10));
  }
  // The time covers the opening, up to a second of polling and the destruction. Staying under 2000
  // ms shows that the destructor did not wait out the 3000 ms interval.
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_EQ(Handshakes().size(), 1u);
}

TEST_F(RuntimeWebSocketTest, ProxiesComeFromTheOptionsOnly) {
  // The environment's proxy names a port nobody listens on: never used.
  ASSERT_EQ(setenv("HTTP_PROXY", "http://127.0.0.1:1", 1), 0);
  struct Case {
    const char* name;
    std::function<void(morv::RuntimeObject&)> set;
    bool via_proxy, via_socks;
  };
  const Case cases[] = {
      {"direct, the environment ignored", [](morv::RuntimeObject&) {}, false, false},
      {"HTTP proxy with credentials", [](morv::RuntimeObject& r) { r.HttpProxy = "http://u:p@" + proxy_->Authority(); },
       true, false},
      {"no-proxy host matched without its port",
       [](morv::RuntimeObject& r) {
         r.HttpProxy = "http://u:p@" + proxy_->Authority();
         r.NoProxy = "other,127.0.0.1";
       },
       false, false},
      {"the https proxy is not for ws",
       [](morv::RuntimeObject& r) { r.HttpsProxy = "http://u:p@" + proxy_->Authority(); }, false, false},
      {"SOCKS5 wins over the HTTP proxy",
       [](morv::RuntimeObject& r) {
         r.Socks5Proxy = "socks5://" + socks_->Authority();
         r.HttpProxy = "http://u:p@" + proxy_->Authority();
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto* f : {ws_, proxy_, socks_}) ASSERT_TRUE(f->Reset());
    // Each row changes a copy, so one row's proxy settings do not carry over into the next.
    morv::RuntimeObject runtime = runtime_;
    c.set(runtime);
    morv::Request r = Req("ok/hold");
    auto opened = morv::NewWebSocketClientAndConnect(&r, &runtime);
    ASSERT_TRUE(opened.ok()) << base::Msg(opened.error());
    ASSERT_EQ(opened->client->Close(), nullptr);
    auto hs = Handshakes();
    // Whatever the route, the server must have been reached exactly once. The counts below then
    // tell which way the connection went.
    ASSERT_EQ(hs.size(), 1u);
    // The proxy's credentials reach the proxy only.
    EXPECT_EQ(hs[0].Header("Proxy-Authorization"), std::nullopt);
    auto at_proxy = proxy_->Requests();
    EXPECT_EQ(at_proxy.size(), c.via_proxy ? 1u : 0u);
    if (c.via_proxy && !at_proxy.empty()) {
      // A proxied WebSocket goes through a CONNECT tunnel, so the proxy sees this request and not
      // the handshake inside it.
      EXPECT_EQ(at_proxy[0].kind, "connect");
      // The user and password from the proxy URL, joined by a colon and base64-encoded as the
      // Basic scheme asks.
      EXPECT_EQ(at_proxy[0].Header("Proxy-Authorization"), "Basic dTpw");
    }
    EXPECT_EQ(socks_->Requests().size(), c.via_socks ? 1u : 0u);
  }
  // The variable belongs to the whole process and would otherwise reach the tests that follow.
  unsetenv("HTTP_PROXY");

  morv::RuntimeObject bad = runtime_;
  bad.HttpProxy = "::not a url";
  morv::Request r = Req("ok/hold");
  auto refused = morv::NewWebSocketClientAndConnect(&r, &bad);
  ASSERT_FALSE(refused.ok());
  // Only the beginning is compared, since the rest is the cause in the parser's own words.
  EXPECT_EQ(base::Msg(refused.error()).rfind("failed to get HTTP proxy: ", 0), 0u) << base::Msg(refused.error());
  // Starts again from the good options. With the bad HTTP proxy left in, the error could not be
  // pinned on the SOCKS5 setting alone.
  bad = runtime_;
  bad.Socks5Proxy = "::not a url";
  refused = morv::NewWebSocketClientAndConnect(&r, &bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(base::Msg(refused.error()).rfind("failed to parse SOCKS5 proxy URL: ", 0), 0u)
      << base::Msg(refused.error());
}

TEST_F(RuntimeWebSocketTest, TlsSettingsAreCheckedBeforeDialling) {
  struct Case {
    const char* name;
    std::function<void(morv::RuntimeObject&)> set;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"bad client pair",
       [](morv::RuntimeObject& r) {
         r.Cert = "not a cert";
         r.Key = "not a key";
       },
       "failed to load client certificate: "},
      {"bad roots", [](morv::RuntimeObject& r) { r.Ca = "no PEM here"; }, "failed to parse root certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morv::RuntimeObject runtime = runtime_;
    c.set(runtime);
    morv::Request r = Req("ok/hold");
    // Makes the URL a wss one, so that the certificate settings come into play.
    r.Protocol = "https";
    auto opened = morv::NewWebSocketClientAndConnect(&r, &runtime);
    ASSERT_FALSE(opened.ok());
    // The texts name the setting at fault, so a failure from the connection itself would not pass
    // for one of these.
    EXPECT_EQ(base::Msg(opened.error()).rfind(c.want_prefix, 0), 0u) << base::Msg(opened.error());
  }
  // Checked once for both rows, since the fake is not reset between them.
  EXPECT_TRUE(Handshakes().empty());
}

}  // namespace
