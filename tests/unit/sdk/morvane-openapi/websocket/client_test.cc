// The message client and the stream handler over a stand-in runtime client
// that captures what is sent and lets the test inject frames: waiting for
// acknowledgements (also from several threads at once), the dispatch roads
// by sub-protocol and handler kind, RECONNECT, and the duration text.
#include "sdk/morvane-openapi/websocket/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/morvane-openapi/websocket/duration.h"

namespace {

using morvane::websocket::ErrUseHandleRawMessage;
using morvane::websocket::GeneralMessage;
using morvane::websocket::QuibMessage;
using morvane::websocket::StreamHandler;
using morvane::websocket::WebSocketClient;
using std::chrono::milliseconds;

// Captures frames; SendText fails while `fail` is set.
class FakeRuntime : public morv::WebSocketClient {
 public:
  base::Error Close() override { return nullptr; }
  base::Result<std::shared_ptr<morv::Response>> Connect(morv::Request*, const morv::RuntimeObject*) override {
    return base::New("unused");
  }
  base::Error Disconnect() override { return nullptr; }
  morv::WebSocketSession GetSessionInfo() override { return nullptr; }
  bool IsConnected() override { return true; }
  base::Result<std::shared_ptr<morv::Response>> Reconnect() override { return base::New("unused"); }
  base::Result<std::shared_ptr<morv::Response>> ReconnectGracefully() override {
    {
      std::lock_guard<std::mutex> l(mu);
      ++graceful;
    }
    cv.notify_all();
    return std::make_shared<morv::Response>();
  }
  base::Error SendBinary(std::string_view data) override {
    std::lock_guard<std::mutex> l(mu);
    binary.emplace_back(data);
    return nullptr;
  }
  base::Error SendText(std::string_view data) override {
    {
      std::lock_guard<std::mutex> l(mu);
      if (fail) return base::New("boom");
      text.emplace_back(data);
    }
    cv.notify_all();
    return nullptr;
  }

  bool WaitGraceful(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, milliseconds(3000), [&] { return graceful >= n; });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> text;
  std::vector<std::string> binary;
  int graceful = 0;
  bool fail = false;
};

// The caller's handler in its three kinds; records what reaches it.
class Recorder {
 public:
  void Add(std::string e) {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

class PlainHandler : public morv::WebSocketHandler {
 public:
  base::Error AfterConnectionClosed(const morv::WebSocketSession&, int code, const std::string& r) override {
    rec.Add("closed " + std::to_string(code) + " " + r);
    return nullptr;
  }
  base::Error AfterConnectionEstablished(const morv::WebSocketSession&) override {
    rec.Add("established");
    return base::New("from the caller");
  }
  base::Error HandleError(const morv::WebSocketSession&, const base::Error& err) override {
    rec.Add("error " + base::Msg(err));
    return nullptr;
  }
  base::Error HandleRawMessage(const morv::WebSocketSession&, const morv::WebSocketMessage& m) override {
    rec.Add("raw " + m.Payload);
    return raw_result;
  }
  Recorder rec;
  base::Error raw_result;
};

class QuibHandler : public morvane::websocket::QuibWebSocketHandler {
 public:
  base::Error AfterConnectionClosed(const morv::WebSocketSession&, int, const std::string&) override { return nullptr; }
  base::Error AfterConnectionEstablished(const morv::WebSocketSession&) override { return nullptr; }
  base::Error HandleError(const morv::WebSocketSession&, const base::Error& err) override {
    rec.Add("error " + base::Msg(err));
    return nullptr;
  }
  base::Error HandleRawMessage(const morv::WebSocketSession&, const morv::WebSocketMessage& m) override {
    rec.Add("raw " + m.Payload);
    return raw_result;
  }
  base::Error HandleQuibMessage(const morv::WebSocketSession&, const QuibMessage& m) override {
    auto ack = m.Headers.find("ack-id");
    rec.Add("quib " + m.Type + (ack == m.Headers.end() ? "" : " ack " + ack->second));
    return quib_result;
  }
  Recorder rec;
  base::Error quib_result, raw_result;
};

class GeneralHandler : public morvane::websocket::GeneralWebSocketHandler {
 public:
  base::Error AfterConnectionClosed(const morv::WebSocketSession&, int, const std::string&) override { return nullptr; }
  base::Error AfterConnectionEstablished(const morv::WebSocketSession&) override { return nullptr; }
  base::Error HandleError(const morv::WebSocketSession&, const base::Error& err) override {
    rec.Add("error " + base::Msg(err));
    return nullptr;
  }
  base::Error HandleRawMessage(const morv::WebSocketSession&, const morv::WebSocketMessage& m) override {
    rec.Add("raw " + m.Payload);
    return nullptr;
  }
  base::Error HandleGeneralMessage(const morv::WebSocketSession&, const GeneralMessage& m) override {
    rec.Add("general " + m.Format);
    return general_result;
  }
  Recorder rec;
  base::Error general_result;
};

morv::WebSocketMessage TextFrame(const std::string& payload) {
  morv::WebSocketMessage m;
  m.Payload = payload;
  return m;
}

std::string Ack(const std::string& id, const std::string& type = "AckEvent") {
  return "type:" + type + "\nack-id:" + id + "\n\n{}";
}

// The id line of a sent QUIB text frame.
std::string IdOf(const std::string& frame) {
  size_t at = frame.find("\nid:");
  if (at == std::string::npos) return "";
  size_t end = frame.find('\n', at + 4);
  return frame.substr(at + 4, end - at - 4);
}

struct Rig {
  explicit Rig(std::shared_ptr<morv::WebSocketHandler> user, const std::string& sub = "quib")
      : runtime(std::make_shared<FakeRuntime>()),
        stream(std::make_shared<StreamHandler>(std::move(user), sub)),
        client(std::make_unique<WebSocketClient>(runtime, std::make_shared<morv::Response>(), stream)) {
    stream->SetClient(client.get());
  }
  base::Error Inject(const std::string& payload) { return stream->HandleRawMessage(session, TextFrame(payload)); }

  std::shared_ptr<FakeRuntime> runtime;
  std::shared_ptr<StreamHandler> stream;
  std::unique_ptr<WebSocketClient> client;
  morv::WebSocketSession session = std::make_shared<morv::WebSocketSessionInfo>();
};

TEST(FormatDuration, UnitLetters) {
  using std::chrono::nanoseconds;
  const std::pair<int64_t, const char*> cases[] = {
      {30'000'000'000, "30s"},
      {90'000'000'000, "1m30s"},
      {1'500'000'000, "1.5s"},
      {500'000'000, "500ms"},
      {120'000'000'000, "2m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {750'000, "750µs"},
      {999, "999ns"},
      {0, "0s"},
      {1'250'000, "1.25ms"},
      {61'001'000'000, "1m1.001s"},
      {-1'500'000'000, "-1.5s"},
  };
  for (const auto& [ns, want] : cases) EXPECT_EQ(morvane::websocket::FormatDuration(nanoseconds(ns)), want) << ns;
}

TEST(MessageClient, SendRequestRefusesEmptyArgumentsAndSendsNothing) {
  Rig rig(std::make_shared<QuibHandler>());
  EXPECT_EQ(base::Msg(rig.client->SendRequest("", "text", milliseconds(10)).error()),
            "message ID cannot be empty for request-response pattern");
  EXPECT_EQ(base::Msg(rig.client->SendRequest("m1", "", milliseconds(10)).error()),
            "message text cannot be empty for request-response pattern");
  EXPECT_TRUE(rig.runtime->text.empty());
}

TEST(MessageClient, AcknowledgedRequestReturnsTheAckAndConsumesIt) {
  auto user = std::make_shared<QuibHandler>();
  Rig rig(user);
  QuibMessage m =
      morvane::websocket::NewQuibMessage(json::Value("hi"), {morvane::websocket::WithType("AckRequiredTextEvent")});
  std::thread server([&] {
    std::unique_lock<std::mutex> l(rig.runtime->mu);
    rig.runtime->cv.wait(l, [&] { return !rig.runtime->text.empty(); });
    std::string sent = rig.runtime->text.front();
    l.unlock();
    EXPECT_EQ(rig.Inject(Ack(IdOf(sent))), nullptr);
  });
  auto got = rig.client->SendQuibRequestWithAck(m, milliseconds(3000));
  server.join();
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(got->Type, "AckEvent");
  EXPECT_EQ(got->Headers.at("ack-id"), m.ID);
  EXPECT_NE(rig.runtime->text.front().find("ack:required\n"), std::string::npos);
  EXPECT_TRUE(user->rec.Events().empty());
  // The entry left with its request: a second ack goes on to the handler.
  EXPECT_FALSE(rig.client->completeRequest(m.ID, *got));
  EXPECT_EQ(rig.Inject(Ack(m.ID)), nullptr);
  EXPECT_EQ(user->rec.Events(), std::vector<std::string>{"quib AckEvent ack " + m.ID});
}

TEST(MessageClient, TimeOutAndSendFailureLeaveNoEntry) {
  auto user = std::make_shared<QuibHandler>();
  Rig rig(user);
  auto late = rig.client->SendRequest("m1", "frame", milliseconds(50));
  EXPECT_EQ(base::Msg(late.error()), "request timeout after 50ms waiting for response to message ID: m1");
  // An ack after the requester gave up is not consumed.
  EXPECT_EQ(rig.Inject(Ack("m1")), nullptr);
  EXPECT_EQ(user->rec.Events(), std::vector<std::string>{"quib AckEvent ack m1"});

  rig.runtime->fail = true;
  auto failed = rig.client->SendRequest("m2", "frame", milliseconds(50));
  EXPECT_EQ(base::Msg(failed.error()), "failed to send message: boom");
  EXPECT_FALSE(rig.client->completeRequest("m2", QuibMessage{}));
}

TEST(MessageClient, ASecondWaiterForAnIdIsNeverRemovedByTheFirst) {
  auto user = std::make_shared<QuibHandler>();
  Rig rig(user);
  base::Result<QuibMessage> first = base::New("unset");
  std::thread t1([&] { first = rig.client->SendRequest("same", "one", milliseconds(100)); });
  {
    std::unique_lock<std::mutex> l(rig.runtime->mu);
    rig.runtime->cv.wait(l, [&] { return !rig.runtime->text.empty(); });
  }
  base::Result<QuibMessage> second = base::New("unset");
  std::thread t2([&] { second = rig.client->SendRequest("same", "two", milliseconds(5000)); });
  {
    std::unique_lock<std::mutex> l(rig.runtime->mu);
    rig.runtime->cv.wait(l, [&] { return rig.runtime->text.size() == 2; });
  }
  t1.join();  // the first times out, and must leave the second's entry alone
  EXPECT_EQ(base::Msg(first.error()), "request timeout after 100ms waiting for response to message ID: same");
  EXPECT_EQ(rig.Inject(Ack("same")), nullptr);
  t2.join();
  ASSERT_TRUE(second.ok()) << base::Msg(second.error());
  EXPECT_TRUE(user->rec.Events().empty());
}

TEST(MessageClient, ReconnectFrameStartsAGracefulReconnectionOnlyWithAClient) {
  auto user = std::make_shared<QuibHandler>();
  auto runtime = std::make_shared<FakeRuntime>();
  auto stream = std::make_shared<StreamHandler>(user, "quib");
  auto session = std::make_shared<morv::WebSocketSessionInfo>();
  // Before the client is set: RECONNECT is dropped, an ack goes to the handler.
  EXPECT_EQ(stream->HandleRawMessage(session, TextFrame("type:RECONNECT\n\n")), nullptr);
  EXPECT_EQ(stream->HandleRawMessage(session, TextFrame(Ack("x"))), nullptr);
  EXPECT_EQ(user->rec.Events(), std::vector<std::string>{"quib AckEvent ack x"});
  {
    WebSocketClient client(runtime, nullptr, stream);
    stream->SetClient(&client);
    EXPECT_EQ(stream->HandleRawMessage(session, TextFrame("type:RECONNECT\n\n")), nullptr);
    EXPECT_TRUE(runtime->WaitGraceful(1));
    // "reconnect" is another type: the caller's.
    EXPECT_EQ(stream->HandleRawMessage(session, TextFrame("type:reconnect\n\n")), nullptr);
  }
  EXPECT_EQ(runtime->graceful, 1);
  EXPECT_EQ(user->rec.Events(), (std::vector<std::string>{"quib AckEvent ack x", "quib reconnect"}));
  // The client went and detached itself: nothing is started any more.
  EXPECT_EQ(stream->HandleRawMessage(session, TextFrame("type:RECONNECT\n\n")), nullptr);
  EXPECT_EQ(runtime->graceful, 1);
}

TEST(StreamHandler, QuibRoadByHandlerKind) {
  {
    // Capitals still mean QUIB; a plain handler gets the raw frames.
    auto plain = std::make_shared<PlainHandler>();
    plain->raw_result = base::New("raw refused");
    Rig rig(plain, "QUIB");
    EXPECT_EQ(base::Msg(rig.Inject("type:Event\n\n{}")), "raw refused");
    base::Error unreadable = rig.Inject("no separator");
    EXPECT_EQ(base::Msg(unreadable),
              "failed to parse QUIB message: failed to parse QUIB message: no \n\n separator found");
    EXPECT_EQ(plain->rec.Events(), std::vector<std::string>{"raw type:Event\n\n{}"});
  }
  struct Case {
    const char* name;
    base::Error quib_result, raw_result;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"success", nullptr, nullptr, {"quib Event"}},
      {"asks for the raw frame", ErrUseHandleRawMessage, nullptr, {"quib Event", "raw type:Event\n\n1"}},
      {"raw fallback fails",
       ErrUseHandleRawMessage,
       base::New("raw bad"),
       {"quib Event", "raw type:Event\n\n1", "error raw bad"}},
      {"fails", base::New("quib bad"), nullptr, {"quib Event", "error quib bad"}},
      // Another error with the same text is not the sentinel.
      {"same text, other error",
       base::New("use HandleRawMessage"),
       nullptr,
       {"quib Event", "error use HandleRawMessage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto quib = std::make_shared<QuibHandler>();
    quib->quib_result = c.quib_result;
    quib->raw_result = c.raw_result;
    Rig rig(quib);
    EXPECT_EQ(rig.Inject("type:Event\n\n1"), nullptr);
    EXPECT_EQ(quib->rec.Events(), c.want);
  }
}

TEST(StreamHandler, GeneralAndOtherRoads) {
  {
    auto general = std::make_shared<GeneralHandler>();
    Rig rig(general, "general");
    EXPECT_EQ(rig.Inject("{\"a\":1}"), nullptr);
    morv::WebSocketMessage bin;
    bin.Type = morv::WebSocketMessageType::kBinary;
    bin.Payload = "\x01";
    EXPECT_EQ(rig.stream->HandleRawMessage(rig.session, bin), nullptr);
    general->general_result = ErrUseHandleRawMessage;
    EXPECT_EQ(rig.Inject("plain"), nullptr);
    EXPECT_EQ(general->rec.Events(),
              (std::vector<std::string>{"general text", "general binary", "general text", "raw plain"}));
  }
  for (const char* sub : {"general", "chat"}) {
    SCOPED_TRACE(sub);
    auto plain = std::make_shared<PlainHandler>();
    plain->raw_result = base::New("returned");
    Rig rig(plain, sub);
    EXPECT_EQ(base::Msg(rig.Inject("type:RECONNECT\n\n")), "returned");
    EXPECT_EQ(rig.runtime->graceful, 0);
  }
  // The connection events pass straight through.
  auto plain = std::make_shared<PlainHandler>();
  Rig rig(plain);
  EXPECT_EQ(base::Msg(rig.stream->AfterConnectionEstablished(rig.session)), "from the caller");
  EXPECT_EQ(rig.stream->AfterConnectionClosed(rig.session, 1000, "bye"), nullptr);
  EXPECT_EQ(rig.stream->HandleError(rig.session, base::New("e")), nullptr);
  EXPECT_EQ(plain->rec.Events(), (std::vector<std::string>{"established", "closed 1000 bye", "error e"}));
}

TEST(MessageClient, SendsAndTheirRefusals) {
  Rig rig(std::make_shared<QuibHandler>());
  ASSERT_EQ(rig.client->SendGeneralTextMessage("hi <b>"), nullptr);
  EXPECT_EQ(rig.runtime->text.back(), "{\"body\":\"hi \\u003cb\\u003e\"}");
  ASSERT_EQ(rig.client->SendGeneralBinaryMessage(std::string("\x00\x01", 2)), nullptr);
  EXPECT_EQ(rig.runtime->binary.back(), std::string("\x00\x01", 2));
  ASSERT_EQ(rig.client->SendRawQuibTextMessageWithId("T", "id-1", json::Value("x")), nullptr);
  EXPECT_EQ(rig.runtime->text.back().rfind("type:T\ntimestamp:", 0), 0u);
  EXPECT_EQ(IdOf(rig.runtime->text.back()), "id-1");
  ASSERT_EQ(rig.client->SendRawQuibBinaryMessage("T", morvane::websocket::Bytes{"raw"}), nullptr);
  const std::string& bin = rig.runtime->binary.back();
  EXPECT_EQ(bin.rfind("type:T\ntimestamp:", 0), 0u) << bin;
  EXPECT_EQ(bin.substr(bin.size() - 5), "\n\nraw");

  QuibMessage bad = morvane::websocket::NewQuibMessage(json::Value("x"));
  bad.WithHeader("bad\nname", "v");
  const size_t sent = rig.runtime->text.size();
  const std::string refused = "failed to build QUIB message: QUIB header name \"bad\\nname\" holds a line feed";
  EXPECT_EQ(base::Msg(rig.client->SendQuibTextMessage(bad)), refused);
  QuibMessage bad_binary = morvane::websocket::NewQuibMessage(morvane::websocket::Bytes{"raw"});
  bad_binary.WithHeader("bad\nname", "v");
  const size_t sent_binary = rig.runtime->binary.size();
  EXPECT_EQ(base::Msg(rig.client->SendQuibBinaryMessage(bad_binary)), refused);
  EXPECT_EQ(rig.runtime->binary.size(), sent_binary);
  auto acked = rig.client->SendQuibRequestWithAck(bad, milliseconds(10));
  ASSERT_FALSE(acked.ok());
  EXPECT_EQ(base::Msg(acked.error()), refused);
  EXPECT_EQ(rig.runtime->text.size(), sent);
}

TEST(MessageClient, WithoutARuntimeClient) {
  WebSocketClient client(nullptr, nullptr);
  EXPECT_EQ(client.Close(), nullptr);
  EXPECT_EQ(client.Disconnect(), nullptr);
  EXPECT_EQ(base::Msg(client.Reconnect().error()), "wsClient is nil");
  EXPECT_EQ(base::Msg(client.ReconnectGracefully().error()), "wsClient is nil");
  EXPECT_EQ(base::Msg(client.Validate()), "failed to build websocket client");
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.GetSessionInfo(), nullptr);
}

// Many requests at once, each acknowledged from a "server" thread that also
// sends late and duplicate acks and RECONNECT frames (ThreadSanitizer).
TEST(MessageClient, ConcurrentRequestsLateAcksAndReconnects) {
  auto user = std::make_shared<QuibHandler>();
  Rig rig(user);
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (true) {
      std::string sent;
      {
        std::unique_lock<std::mutex> l(rig.runtime->mu);
        rig.runtime->cv.wait_for(l, milliseconds(20), [&] { return !rig.runtime->text.empty(); });
        if (rig.runtime->text.empty()) {
          if (stop) return;
          continue;
        }
        sent = rig.runtime->text.front();
        rig.runtime->text.pop_front();
      }
      EXPECT_EQ(rig.Inject(Ack(sent)), nullptr);
      EXPECT_EQ(rig.Inject(Ack(sent)), nullptr);  // a duplicate: to the handler
      if (sent.back() == '0') {
        EXPECT_EQ(rig.Inject("type:RECONNECT\n\n"), nullptr);
      }
    }
  });
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto got = rig.client->SendRequest(id, id, milliseconds(5000));
        if (got.ok() && got->Headers.at("ack-id") == id) ++ok;
      }
    });
  }
  for (auto& c : callers) c.join();
  stop = true;
  server.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(user->rec.Events().size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(rig.runtime->WaitGraceful(1));
}

}  // namespace
