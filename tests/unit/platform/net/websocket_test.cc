// The WebSocket client against the fake WebSocket server (its script is the
// URL path, see tests/fakes/websocket.py), directly, over TLS with the test
// CA and through the fake HTTP proxy.
#include "platform/net/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/support/certs.h"
#include "tests/support/files.h"
#include "tests/unit/platform/net/net_test_util.h"

namespace {

using namespace nettest;
using std::chrono::milliseconds;

// Every URL carries this query: no error may repeat it.
const char kSecretQuery[] = "?token=s3cr3t-query";

struct Frame {
  int opcode = 0;
  bool fin = false, masked = false;
  std::string mask, payload;
  int close_code = 0;
};

class WebSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("vok-net-ws-");
    std::string err;
    ASSERT_TRUE(testsupport::MakeCerts(dir_->path(), &certs_, &err)) << err;
    ws_ = StartFake("websocket", {"--certs", certs_.dir, "--ipv6"}).release();
    wrong_name_ = StartFake("websocket", {"--certs", certs_.dir, "--tls", "wrong-name"}).release();
    proxy_ = StartFake("proxy", {"--user", "u", "--password", "p"}).release();
    socks_ = StartFake("socks5", {"--user", "su", "--password", "sp"}).release();
    silent_ = StartFake("server", {}).release();
    auto tls = net::NewTlsContext(net::TlsSettings{true, testsupport::Slurp(certs_.ca), "", ""});
    ASSERT_TRUE(tls.ok()) << Text(tls.error());
    tls_ = new std::shared_ptr<const net::TlsContext>(*tls);
  }
  static void TearDownTestSuite() {
    for (auto** f : {&ws_, &wrong_name_, &proxy_, &socks_, &silent_}) {
      delete *f;
      *f = nullptr;
    }
    delete tls_;
    delete dir_;
  }
  void SetUp() override {
    for (auto* f : {ws_, wrong_name_, proxy_, socks_, silent_}) {
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(f->Reset());
    }
  }

  static std::string WsUrl(const std::string& script) {
    return "ws://127.0.0.1:" + std::to_string(ws_->port()) + "/ws/" + script + kSecretQuery;
  }
  static std::string WssUrl(const std::string& script, testsupport::Fake* f = ws_) {
    return "wss://localhost:" + std::to_string(f->tls_port()) + "/ws/" + script + kSecretQuery;
  }

  static base::Result<std::unique_ptr<net::WebSocket>> Dial(const std::string& url, net::WsDialOptions opts = {},
                                                            const net::Transport& t = net::Transport{}) {
    if (!opts.deadline.IsSet()) opts.deadline = net::Deadline::After(milliseconds(10000), "handshake time-out");
    return net::DialWebSocket(url, t, tls_->get(), opts);
  }

  // The client frames the fake received on its only (or last) connection.
  static std::vector<Frame> ClientFrames(testsupport::Fake* f = ws_) {
    std::vector<Frame> out;
    auto recs = f->Requests();
    while (!recs.empty() && recs.back().kind != "websocket") recs.pop_back();
    if (recs.empty()) return out;
    const json::Value* frames = recs.back().raw.find("frames");
    if (frames == nullptr) return out;
    for (const auto& v : frames->items()) {
      Frame fr;
      fr.opcode = static_cast<int>(v.find("opcode")->as_int64().value_or(-1));
      fr.fin = v.find("fin")->as_bool();
      fr.masked = v.find("masked")->as_bool();
      fr.mask = testsupport::FromBase64(v.find("mask_b64")->text());
      fr.payload = testsupport::FromBase64(v.find("payload_b64")->text());
      if (!v.find("close_code")->is_null()) fr.close_code = static_cast<int>(*v.find("close_code")->as_int64());
      out.push_back(fr);
    }
    return out;
  }

  // Waits until the fake saw the client's close frame (or gave up).
  static std::vector<Frame> FramesAfterClose(testsupport::Fake* f = ws_) {
    for (int i = 0; i < 100; ++i) {
      auto frames = ClientFrames(f);
      if (!frames.empty() && frames.back().opcode == 8) return frames;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return ClientFrames(f);
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline testsupport::TestCerts certs_;
  static inline testsupport::Fake *ws_ = nullptr, *wrong_name_ = nullptr, *proxy_ = nullptr, *socks_ = nullptr,
                                  *silent_ = nullptr;
  static inline std::shared_ptr<const net::TlsContext>* tls_ = nullptr;
};

const net::WsCloseError* CloseOf(const base::Error& e) { return base::As<net::WsCloseError>(e); }

TEST_F(WebSocketTest, HandshakeSendsExactlyItsHeadersAndTheExtraOnes) {
  net::WsDialOptions opts;
  opts.headers = {{"X-Zmx-Signed", "v1"}, {"Sec-WebSocket-Protocol", "quib"}};
  auto ws = Dial(WsUrl("protocol/echo"), opts);
  ASSERT_TRUE(ws.ok()) << Text(ws.error());
  EXPECT_EQ((*ws)->handshake().status, 101);
  EXPECT_EQ((*ws)->handshake().status_text, "101 Switching Protocols");
  EXPECT_EQ((*ws)->remote_address(), "127.0.0.1:" + std::to_string(ws_->port()));
  EXPECT_EQ((*ws)->local_address().rfind("127.0.0.1:", 0), 0u) << (*ws)->local_address();
  EXPECT_NE((*ws)->local_address(), (*ws)->remote_address());
  ASSERT_EQ((*ws)->SendClose(net::kCloseNormal), nullptr);
  auto recs = ws_->Requests();
  ASSERT_EQ(recs.size(), 1u);
  const auto& r = recs[0];
  // The target goes as given, query and all.
  EXPECT_EQ(r.request_line, "GET /ws/protocol/echo" + std::string(kSecretQuery) + " HTTP/1.1");
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version", "X-Zmx-Signed", "Sec-WebSocket-Protocol"}));
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(ws_->port()));
  EXPECT_EQ(r.Header("Upgrade"), "websocket");
  EXPECT_EQ(r.Header("Connection"), "Upgrade");
  EXPECT_EQ(r.Header("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(testsupport::FromBase64(r.Header("Sec-WebSocket-Key").value_or("")).size(), 16u);

  // A fresh key each time.
  auto again = Dial(WsUrl("ok"));
  ASSERT_TRUE(again.ok()) << Text(again.error());
  auto both = ws_->Requests();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].Header("Sec-WebSocket-Key"), both[1].Header("Sec-WebSocket-Key"));
}

TEST_F(WebSocketTest, AcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(net::WsAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(WebSocketTest, HostLineLeavesOutOnlyTheDefaultPort) {
  struct Case {
    std::string url, host_line;
  } cases[] = {
      {"ws://127.0.0.1:" + std::to_string(ws_->port()) + "/ws/ok", "127.0.0.1:" + std::to_string(ws_->port())},
      {"ws://[::1]:" + std::to_string(ws_->port()) + "/ws/ok", "[::1]:" + std::to_string(ws_->port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.url.find("::1") != std::string::npos && !ws_->ipv6()) continue;
    ASSERT_TRUE(ws_->Reset());
    auto ws = Dial(c.url);
    ASSERT_TRUE(ws.ok()) << Text(ws.error());
    auto recs = ws_->Requests();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Header("Host"), c.host_line);
  }
}

TEST_F(WebSocketTest, MessagesBothWaysAreMaskedAndFramedBySize) {
  auto ws = Dial(WsUrl("ok/echo"));
  ASSERT_TRUE(ws.ok()) << Text(ws.error());
  // 7-bit, 16-bit and 64-bit lengths, text and binary.
  struct Case {
    std::string data;
    bool binary;
  } cases[] = {{"", false},
               {"hello", false},
               {std::string(300, 'x'), true},
               {std::string(70000, 'y'), true},
               {std::string("\0\xff\x80", 3), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    ASSERT_EQ(c.binary ? (*ws)->WriteBinary(c.data) : (*ws)->WriteText(c.data), nullptr);
    auto got = (*ws)->Read();
    ASSERT_TRUE(got.ok()) << Text(got.error());
    EXPECT_EQ(got->type, c.binary ? net::WsMessageType::kBinary : net::WsMessageType::kText);
    EXPECT_EQ(got->data, c.data);
  }
  ASSERT_EQ((*ws)->SendClose(net::kCloseNormal, "bye"), nullptr);
  auto end = (*ws)->Read();
  ASSERT_FALSE(end.ok());
  ASSERT_NE(CloseOf(end.error()), nullptr) << Text(end.error());
  EXPECT_EQ(CloseOf(end.error())->code(), 1000);  // the server's answering close
  // A second close sends nothing, and nothing else goes after a close.
  EXPECT_EQ((*ws)->SendClose(net::kCloseGoingAway), nullptr);
  EXPECT_NE((*ws)->WriteText("late"), nullptr);

  auto frames = FramesAfterClose();
  ASSERT_EQ(frames.size(), std::size(cases) + 1);
  std::set<std::string> masks;
  for (const auto& f : frames) {
    EXPECT_TRUE(f.masked);
    EXPECT_TRUE(f.fin);
    masks.insert(f.mask);
  }
  EXPECT_GE(masks.size(), frames.size() - 1);  // a fresh key per frame (a repeat is a 2^-32 chance)
  EXPECT_EQ(frames.back().opcode, 8);
  EXPECT_EQ(frames.back().close_code, 1000);
  EXPECT_EQ(frames.back().payload.substr(2), "bye");
}

TEST_F(WebSocketTest, ServerFrames) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> messages;  // read in order ("b:" prefix: binary)
    int close_code;                     // of the WsCloseError that follows; 0: another error
    std::string error;                  // part of that error's text
    int answered_close = 0;             // the client's own close frame, 0: none
    std::string pong = "";              // a pong the client must have sent, "" none
    size_t max_message = 0;
  } cases[] = {
      {"frames arriving with the 101 are kept", "glued/text:first/close:1000", {"first"}, 1000, "close 1000", 1000},
      {"fragments joined, a ping answered between them",
       "ok/frag:1:0:hel/ping:p1/frag:0:0:lo/frag:0:1:%21/close:1000",
       {"hello!"},
       1000,
       "",
       1000,
       "p1"},
      {"binary fragments", "ok/frag:2:0:ab/frag:0:1:cd/drop", {"b:abcd"}, 1006, "without a close frame"},
      {"going away", "ok/text:a/close:1001", {"a"}, 1001, "close 1001 (going away)", 1001},
      {"a code with its reason", "ok/close:4000:custom%20why", {}, 4000, "close 4000: custom why", 4000},
      {"internal error", "ok/close:1011", {}, 1011, "internal server error", 1011},
      {"no code is 1005, answered with 1000", "ok/close", {}, 1005, "close 1005 (no status)", 1000},
      {"a drop is 1006", "ok/text:x/drop", {"x"}, 1006, "close 1006 (abnormal closure)"},
      {"a reset is 1006 too", "ok/text:x/reset", {"x"}, 1006, "close 1006 (abnormal closure): the link was reset"},
      // Codes no endpoint may send are a protocol error, answered with 1002.
      {"1005 on the wire", "ok/close:1005", {}, 0, "a close frame with the code 1005, which", 1002},
      {"1006 on the wire", "ok/text:x/close:1006", {"x"}, 0, "a close frame with the code 1006, which", 1002},
      {"1015 on the wire", "ok/close:1015", {}, 0, "a close frame with the code 1015, which", 1002},
      {"below 1000", "ok/close:999", {}, 0, "a close frame with the code 999, which", 1002},
      {"code 0", "ok/close:0", {}, 0, "a close frame with the code 0, which", 1002},
      {"an unassigned protocol code", "ok/close:1004", {}, 0, "the code 1004, which", 1002},
      {"past the protocol's codes", "ok/close:1016", {}, 0, "the code 1016, which", 1002},
      {"the last protocol code", "ok/close:2999", {}, 0, "the code 2999, which", 1002},
      {"above 4999", "ok/close:5000", {}, 0, "the code 5000, which", 1002},
      {"the top of the range", "ok/close:65535", {}, 0, "the code 65535, which", 1002},
      {"a registered code", "ok/close:1012", {}, 1012, "close 1012", 1012},
      {"the first registered library code", "ok/close:3000", {}, 3000, "close 3000", 3000},
      // The reason may hold any bytes: those that are not UTF-8 show escaped.
      {"a reason that is not UTF-8", "ok/raw:88080fa0626164ff781b", {}, 4000, "websocket: close 4000: bad\\xffx", 4000},
      {"a 1-byte close payload", "ok/raw:880103", {}, 0, "1-byte payload", 1002},
      {"a masked server frame", "ok/raw:818101020304", {}, 0, "the server masked a frame", 1002},
      {"reserved bits", "ok/raw:c100", {}, 0, "reserved bits", 1002},
      {"unknown opcode", "ok/raw:8300", {}, 0, "unknown opcode 3", 1002},
      {"continuation outside a message", "ok/raw:8001a0", {}, 0, "continuation frame outside a message", 1002},
      {"a new message inside a fragmented one", "ok/frag:1:0:a/text:b", {}, 0, "new message inside", 1002},
      {"a fragmented ping", "ok/raw:0900", {}, 0, "invalid control frame", 1002},
      {"a long control frame", "ok/raw:897e0080" + std::string(256, 'a'), {}, 0, "invalid control frame", 1002},
      {"a 64-bit length with its top bit set", "ok/raw:827f8000000000000000", {}, 0, "invalid frame length", 1002},
      {"one frame over the limit", "ok/text:0123456789abcdefg", {}, 0, "over the 16-byte limit", 1009, "", 16},
      {"fragments over the limit together",
       "ok/frag:1:0:0123456789/frag:0:1:abcdefg",
       {},
       0,
       "over the 16-byte limit",
       1009,
       "",
       16},
      {"exactly the limit", "ok/text:0123456789abcdef/close:1000", {"0123456789abcdef"}, 1000, "", 1000, "", 16},
  };
  // TLS too: a link that ends without close_notify is still 1006.
  for (const auto& c : cases)
    for (bool tls : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tls ? " (wss)" : " (ws)"));
      ASSERT_TRUE(ws_->Reset());
      net::WsDialOptions opts;
      if (c.max_message) opts.max_message_bytes = c.max_message;
      auto ws = Dial(tls ? WssUrl(c.script) : WsUrl(c.script), opts);
      ASSERT_TRUE(ws.ok()) << Text(ws.error());
      for (const auto& want : c.messages) {
        auto got = (*ws)->Read();
        ASSERT_TRUE(got.ok()) << Text(got.error());
        bool binary = want.rfind("b:", 0) == 0;
        EXPECT_EQ(got->type, binary ? net::WsMessageType::kBinary : net::WsMessageType::kText);
        EXPECT_EQ(got->data, binary ? want.substr(2) : want);
      }
      auto end = (*ws)->Read();
      ASSERT_FALSE(end.ok());
      EXPECT_TRUE(Has(Text(end.error()), c.error)) << Text(end.error());
      if (c.close_code) {
        ASSERT_NE(CloseOf(end.error()), nullptr) << Text(end.error());
        EXPECT_EQ(CloseOf(end.error())->code(), c.close_code);
        EXPECT_TRUE(CloseOf(end.error())->received());
      } else {
        EXPECT_EQ(CloseOf(end.error()), nullptr) << Text(end.error());
      }
      // The failure stays.
      auto again = (*ws)->Read();
      EXPECT_EQ(Text(again.error()), Text(end.error()));
      auto frames = c.answered_close ? FramesAfterClose() : ClientFrames();
      int closed = 0;
      std::string pong;
      for (const auto& f : frames) {
        if (f.opcode == 8) closed = f.close_code;
        if (f.opcode == 10) pong = f.payload;
      }
      EXPECT_EQ(closed, c.answered_close);
      EXPECT_EQ(pong, c.pong);
    }
}

TEST_F(WebSocketTest, PongsReachTheHandlerAndPingsCarryTheirPayload) {
  auto ws = Dial(WsUrl("ok/pong:unasked/expect/pong:second/text:done"));
  ASSERT_TRUE(ws.ok()) << Text(ws.error());
  std::vector<std::string> pongs;
  (*ws)->SetPongHandler([&](std::string_view p) { pongs.emplace_back(p); });
  ASSERT_EQ((*ws)->Ping("are you there"), nullptr);
  ASSERT_EQ((*ws)->WriteText("go"), nullptr);
  auto got = (*ws)->Read();
  ASSERT_TRUE(got.ok()) << Text(got.error());
  EXPECT_EQ(got->data, "done");
  EXPECT_EQ(pongs, (std::vector<std::string>{"unasked", "second"}));
  EXPECT_NE((*ws)->Ping(std::string(126, 'p')), nullptr);  // a control frame holds 125 bytes at most
  auto frames = ClientFrames();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 9);
  EXPECT_EQ(frames[0].payload, "are you there");
}

TEST_F(WebSocketTest, CloseCodesAndReasonsThatMayNotBeSent) {
  auto ws = Dial(WsUrl("ok"));
  ASSERT_TRUE(ws.ok()) << Text(ws.error());
  for (int code : {0, 999, 1005, 1006, 1015, 5000}) {
    SCOPED_TRACE(code);
    EXPECT_NE((*ws)->SendClose(code), nullptr);
  }
  EXPECT_NE((*ws)->SendClose(1000, std::string(124, 'r')), nullptr);
  // None of them went out: a valid close still can.
  ASSERT_EQ((*ws)->SendClose(4999, std::string(123, 'r')), nullptr);
  auto frames = FramesAfterClose();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].close_code, 4999);
}

TEST_F(WebSocketTest, HandshakeFailures) {
  struct Case {
    const char* name;
    std::string script;
    int status;  // of a WsHandshakeError; 0: a plain error
    std::string error;
  } cases[] = {
      {"not 101", "403", 403, "the server answered HTTP 403 Forbidden"},
      {"a wrong accept key", "badaccept", 0, "Sec-WebSocket-Accept does not match"},
      {"no Upgrade header", "noupgrade", 0, "does not upgrade to websocket"},
      {"an extension nobody offered", "extension", 0, "extension that was not offered"},
      {"a sub-protocol nobody offered", "protocol", 0, "sub-protocol that was not offered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool tls : {false, true}) {
      auto ws = Dial(tls ? WssUrl(c.script) : WsUrl(c.script));
      ASSERT_FALSE(ws.ok());
      const std::string text = Text(ws.error());
      EXPECT_TRUE(Has(text, c.error)) << text;
      EXPECT_FALSE(Has(text, "s3cr3t")) << text;
      EXPECT_FALSE(Has(text, "/ws/")) << text;
      auto* hs = base::As<net::WsHandshakeError>(ws.error());
      if (c.status) {
        ASSERT_NE(hs, nullptr) << text;
        EXPECT_EQ(hs->status(), c.status);
        EXPECT_EQ(hs->response().status_text, "403 Forbidden");
        EXPECT_FALSE(hs->response().headers.empty());
      } else {
        EXPECT_EQ(hs, nullptr) << text;
      }
    }
  }
}

TEST_F(WebSocketTest, BadUrlsAndHeadersFailBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;
  } cases[] = {
      {"another scheme", "https://127.0.0.1:1/x" + std::string(kSecretQuery), {}, "unsupported scheme \"https\""},
      {"unparsable", "ws://bad host/" + std::string(kSecretQuery), {}, "websocket: invalid URL"},
      {"a header of the handshake's own", WsUrl("ok"), {{"sec-websocket-key", "x"}}, "is the handshake's own"},
      {"a bad header name", WsUrl("ok"), {{"Bad Name", "x"}}, "invalid header field name"},
      {"a value that would split the head", WsUrl("ok"), {{"X-Token", "a\r\nX-Evil: 1"}}, "invalid header field value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::WsDialOptions opts;
    opts.headers = c.headers;
    auto ws = Dial(c.url, opts);
    ASSERT_FALSE(ws.ok());
    EXPECT_TRUE(Has(Text(ws.error()), c.error)) << Text(ws.error());
    EXPECT_FALSE(Has(Text(ws.error()), "s3cr3t")) << Text(ws.error());
    EXPECT_FALSE(Has(Text(ws.error()), "X-Evil: 1")) << Text(ws.error());
  }
  EXPECT_EQ(ws_->Accepted(), 0);
}

TEST_F(WebSocketTest, Deadlines) {
  // The opening: an HTTP server that takes its time before answering.
  ASSERT_TRUE(silent_->Script("*", R"({"status": 101, "delay_ms": 5000})"));
  net::WsDialOptions opts;
  opts.deadline = net::Deadline::After(milliseconds(300), "handshake time-out");
  auto start = Clock::now();
  auto slow = Dial("ws://" + silent_->Authority() + "/x" + kSecretQuery, opts);
  ASSERT_FALSE(slow.ok());
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_NE(base::As<net::TimeoutError>(slow.error()), nullptr) << Text(slow.error());
  EXPECT_TRUE(Has(Text(slow.error()), "handshake time-out of 300 ms exceeded")) << Text(slow.error());

  // A read: the deadline ends it, and it does not end writes.
  auto ws = Dial(WsUrl("ok/hold"));
  ASSERT_TRUE(ws.ok()) << Text(ws.error());
  start = Clock::now();
  (*ws)->SetReadDeadline(Clock::now() + milliseconds(300));
  auto got = (*ws)->Read();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(base::As<net::TimeoutError>(got.error()), nullptr) << Text(got.error());
  EXPECT_GE(Seconds(start), 0.25);
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_EQ((*ws)->WriteText("still writable"), nullptr);
  // A write deadline gone by ends writes, and the opening's deadline left no trace.
  (*ws)->SetWriteDeadline(Clock::now() - milliseconds(1));
  EXPECT_NE(base::As<net::TimeoutError>((*ws)->WriteText("late")), nullptr);
}

TEST_F(WebSocketTest, DisconnectFromAnotherThreadWakesABlockedRead) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto ws = Dial(tls ? WssUrl("ok/hold") : WsUrl("ok/hold"));
    ASSERT_TRUE(ws.ok()) << Text(ws.error());
    auto start = Clock::now();
    std::thread closer([&] {
      std::this_thread::sleep_for(milliseconds(200));
      (*ws)->Disconnect();
      (*ws)->Disconnect();  // idempotent
    });
    auto got = (*ws)->Read();
    closer.join();
    ASSERT_FALSE(got.ok());
    ASSERT_NE(CloseOf(got.error()), nullptr) << Text(got.error());
    EXPECT_EQ(CloseOf(got.error())->code(), 1006);
    EXPECT_FALSE(CloseOf(got.error())->received());
    EXPECT_LT(Seconds(start), 3.0);
    EXPECT_NE((*ws)->WriteText("after"), nullptr);
  }
}

TEST_F(WebSocketTest, WritersFromSeveralThreadsNeverInterleaveFrames) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    ASSERT_TRUE(ws_->Reset());
    auto ws = Dial(tls ? WssUrl("ok/echo") : WsUrl("ok/echo"));
    ASSERT_TRUE(ws.ok()) << Text(ws.error());
    constexpr int kPerWriter = 50;
    std::atomic<int> pongs{0};
    (*ws)->SetPongHandler([&](std::string_view) { ++pongs; });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kPerWriter; ++i) {
          std::string body = std::to_string(w) + ":" + std::string(1000 + i * 37, static_cast<char>('a' + w));
          ASSERT_EQ((*ws)->WriteText(body), nullptr);
          if (i % 10 == 0) {
            ASSERT_EQ((*ws)->Ping("k"), nullptr);
          }
        }
      });
    }
    int seen = 0;
    for (; seen < 3 * kPerWriter; ++seen) {
      auto got = (*ws)->Read();
      ASSERT_TRUE(got.ok()) << Text(got.error());
      const char w = got->data[0];
      EXPECT_EQ(got->data.find_first_not_of(static_cast<char>('a' + (w - '0')), 2), std::string::npos);
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(seen, 3 * kPerWriter);
    ASSERT_EQ((*ws)->SendClose(net::kCloseNormal), nullptr);
    auto end = (*ws)->Read();
    ASSERT_NE(CloseOf(end.error()), nullptr) << Text(end.error());
    EXPECT_EQ(pongs.load(), 15);
  }
}

TEST_F(WebSocketTest, SecureSocketsCheckTheCertificate) {
  auto ws = Dial(WssUrl("ok/echo"));
  ASSERT_TRUE(ws.ok()) << Text(ws.error());
  ASSERT_EQ((*ws)->WriteText("over tls"), nullptr);
  auto got = (*ws)->Read();
  ASSERT_TRUE(got.ok()) << Text(got.error());
  EXPECT_EQ(got->data, "over tls");
  auto recs = ws_->Requests();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].tls);
  EXPECT_EQ(recs[0].sni, "localhost");
  EXPECT_EQ(recs[0].Header("Host"), "localhost:" + std::to_string(ws_->tls_port()));

  auto wrong = Dial(WssUrl("ok", wrong_name_));
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(Has(Text(wrong.error()), "certificate verify failed")) << Text(wrong.error());
  EXPECT_FALSE(Has(Text(wrong.error()), "s3cr3t")) << Text(wrong.error());

  EXPECT_FALSE(net::DialWebSocket(WssUrl("ok"), net::Transport{}, nullptr, net::WsDialOptions{}).ok());
}

TEST_F(WebSocketTest, ThroughAnHttpProxyTunnel) {
  struct Case {
    const char* name;
    bool tls;
    std::string proxy_url;
    std::string error;  // "" for a working tunnel
  } cases[] = {
      {"ws, credentials from the proxy URL", false, "http://u:p@" + proxy_->Authority(), ""},
      {"wss, credentials from the proxy URL", true, "http://u:p@" + proxy_->Authority(), ""},
      {"refused credentials", true, "http://u:wrong@" + proxy_->Authority(),
       "the proxy answered 407 Proxy Authentication Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(proxy_->Reset());
    ASSERT_TRUE(ws_->Reset());
    net::Transport t;
    t.proxy = *net::ParseUrl(c.proxy_url);
    auto ws = Dial(c.tls ? WssUrl("ok/echo") : WsUrl("ok/echo"), {}, t);
    auto at_proxy = proxy_->Requests();
    ASSERT_EQ(at_proxy.size(), 1u);
    EXPECT_EQ(at_proxy[0].kind, "connect");  // a tunnel for ws too
    if (!c.error.empty()) {
      ASSERT_FALSE(ws.ok());
      EXPECT_TRUE(Has(Text(ws.error()), c.error)) << Text(ws.error());
      EXPECT_EQ(base::As<net::WsHandshakeError>(ws.error()), nullptr);
      continue;
    }
    ASSERT_TRUE(ws.ok()) << Text(ws.error());
    EXPECT_EQ(at_proxy[0].Header("Proxy-Authorization"), "Basic dTpw");
    EXPECT_EQ((*ws)->remote_address(), proxy_->Authority());  // the link's own end
    ASSERT_EQ((*ws)->WriteText("tunnelled"), nullptr);
    auto got = (*ws)->Read();
    ASSERT_TRUE(got.ok()) << Text(got.error());
    EXPECT_EQ(got->data, "tunnelled");
    auto at_server = ws_->Requests();
    ASSERT_EQ(at_server.size(), 1u);
    EXPECT_EQ(at_server[0].tls, c.tls);
    // The proxy's credentials stay with the proxy.
    EXPECT_FALSE(at_server[0].Header("Proxy-Authorization").has_value());
  }
}

TEST_F(WebSocketTest, ThroughSocks5) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    ASSERT_TRUE(socks_->Reset());
    ASSERT_TRUE(ws_->Reset());
    net::Transport t;
    t.socks5 = net::Socks5{"127.0.0.1", std::to_string(socks_->port()), "su", "sp", true, ""};
    auto ws = Dial(tls ? WssUrl("ok/echo") : WsUrl("ok/echo"), {}, t);
    ASSERT_TRUE(ws.ok()) << Text(ws.error());
    ASSERT_EQ((*ws)->WriteText("via socks"), nullptr);
    auto got = (*ws)->Read();
    ASSERT_TRUE(got.ok()) << Text(got.error());
    EXPECT_EQ(got->data, "via socks");
    EXPECT_EQ(socks_->Requests().size(), 1u);
    EXPECT_EQ(ws_->Requests().size(), 1u);
  }
}

}  // namespace
