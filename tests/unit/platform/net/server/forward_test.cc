// Requests the loopback server forwards on its own loops (server.cc,
// forward.cc, loop.cc): upstream connections kept, bounded and expiring on
// time, a client that does not read stalling nobody and holding no answer
// in memory, pipelined requests answered in order, many clients on two
// loops, an idle upstream connection the server ended never handed out, and
// a relay that throws, and the answer of a client that left read to its
// end when that keeps its upstream connection cheaply, that connection then
// taken last; a request waiting for its dial served by a connection put
// back meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/net/server/server.h"
#include "platform/text/text.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_client.h"
#include "tests/support/watch.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::RawClient;
using testsupport::Resident;
using testsupport::ThreadCount;
using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;

// Relays the type and the length, and says what went wrong in the reply.
class PlainForward : public net::server::Forward {
 public:
  PlainForward(std::atomic<int>& cuts, bool throws) : cuts_(cuts), throws_(throws) {}
  std::optional<net::server::Relay> OnHead(const net::Response& head) override {
    if (throws_) throw std::runtime_error("relay broke");
    net::server::Relay relay;
    relay.stream = true;
    for (const auto& [k, v] : head.headers) {
      if (text::EqualFold(k, "Content-Length")) relay.stream = false;
      if (text::EqualFold(k, "Content-Length") || text::EqualFold(k, "Content-Type")) relay.fields.emplace_back(k, v);
    }
    return relay;
  }
  net::server::TextReply OnFailure(const base::Error& err) override { return {502, err->Message()}; }
  void OnCut(const base::Error&) override { ++cuts_; }

 private:
  std::atomic<int>& cuts_;
  bool throws_;
};

class Forwarding : public net::server::Handler {
 public:
  std::unique_ptr<net::server::Forward> Route(const net::server::ServerRequest& req) override {
    auto f = std::make_unique<PlainForward>(cuts, req.target == "/throws");
    f->request.method = req.method;
    f->request.scheme = "http";
    f->request.host = upstream;
    f->request.target = req.target;
    if (!req.body.empty()) f->request.body = io::StringReader::Borrow(req.body);
    f->request.cancel = req.cancel;
    f->transport = transport;
    return f;
  }
  void Serve(const net::server::ServerRequest&, net::server::ResponseWriter& w) override {
    ++on_thread;
    (void)w.Text(500, "not forwarded");
  }
  std::string upstream;
  std::shared_ptr<const net::Transport> transport;
  std::atomic<int> cuts{0};
  std::atomic<int> on_thread{0};
};

class ForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    fake_ = testsupport::Fake::Start("server", {}, &err);
    ASSERT_NE(fake_, nullptr) << err;
    handler_.upstream = fake_->Authority();
  }
  void UseTransport(int max_idle, milliseconds idle) {
    auto t = std::make_shared<net::Transport>();
    t->max_idle_conns = max_idle;
    t->idle_timeout = idle;
    t->connect_timeout = 5000ms;
    t->socks5 = socks5_;
    handler_.transport = t;
  }
  void Start(size_t loops, int max_idle = 0, milliseconds idle = 0ms) {
    UseTransport(max_idle, idle);
    auto l = net::server::Listener::Listen(0);
    ASSERT_TRUE(l.ok()) << l.error()->Message();
    listener_ = std::move(*l);
    options_.loops = loops;
    thread_ = std::thread([this] { serve_err_ = net::server::Serve(stop_, *listener_, handler_, options_); });
  }
  void TearDown() override {
    stop_.Stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_EQ(handler_.on_thread, 0);
  }
  std::string Get(RawClient& c, const std::string& target) {
    c.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    return c.ReadUntil(target.substr(1) + "!");
  }
  int OpenUpstream() {
    json::Value conns = fake_->Connections();
    const json::Value* open = conns.find("open");
    return open ? static_cast<int>(open->as_int64().value_or(-1)) : -1;
  }

  std::unique_ptr<testsupport::Fake> fake_;
  std::optional<net::Socks5> socks5_;  // every dial through it, when set
  Forwarding handler_;
  net::server::ServerOptions options_;
  std::unique_ptr<net::server::Listener> listener_;
  net::server::StopSignal stop_;
  std::thread thread_;
  base::Error serve_err_;
};

// Each target answers with its own name and "!".
std::string Answers(const std::vector<std::string>& names, const std::string& extra = "") {
  std::string out = "{\"scripts\": [";
  for (size_t i = 0; i < names.size(); ++i) {
    out += (i ? "," : "") + std::string("{\"route\": \"/") + names[i] +
           "\", \"answers\": [{\"status\": 200, \"body\": \"" + names[i] + "!\", \"times\": 0" + extra + "}]}";
  }
  return out + "]}";
}

TEST_F(ForwardTest, AKeptAliveClientKeepsOneUpstreamConnectionAndPipelinedAnswersComeInOrder) {
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"a1", "a2", "a3", "p1", "p2", "p3"})).status, 200);
  Start(1);
  RawClient c(listener_->port());
  for (const char* t : {"/a1", "/a2", "/a3"}) EXPECT_NE(Get(c, t).find(std::string(t + 1) + "!"), std::string::npos);
  // Three at once, read after: answered one after the other, in order.
  c.Send("GET /p3 HTTP/1.1\r\nHost: h\r\n\r\nGET /p1 HTTP/1.1\r\nHost: h\r\n\r\nGET /p2 HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string all = c.ReadUntil("p2!");
  size_t p3 = all.find("p3!"), p1 = all.find("p1!"), p2 = all.find("p2!");
  ASSERT_NE(p2, std::string::npos) << all;
  EXPECT_LT(p3, p1);
  EXPECT_LT(p1, p2);
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 6u);
  for (const auto& r : reqs) EXPECT_EQ(r.conn, reqs[0].conn) << r.target;
  EXPECT_EQ(fake_->Accepted(), 1);
}

// A client that stops reading a large answer holds a bounded part of it,
// not the whole, and the others on its loop are served meanwhile.
TEST_F(ForwardTest, AClientThatDoesNotReadStallsNobodyAndHoldsLittle) {
  const size_t size = 96u << 20;
  ASSERT_TRUE(fake_->Script("GET /big", "{\"status\": 200, \"body_size\": " + std::to_string(size) + "}"));
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"x1", "x2", "x3"})).status, 200);
  Start(1);
  const size_t resident = Resident();
  RawClient slow(listener_->port());
  slow.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_NE(slow.ReadUntil("abcdef", 5000ms).find("HTTP/1.1 200"), std::string::npos);
  RawClient quick(listener_->port());
  for (const char* t : {"/x1", "/x2", "/x3"}) {
    auto t0 = Clock::now();
    EXPECT_NE(Get(quick, t).find(std::string(t + 1) + "!"), std::string::npos);
    EXPECT_LT(Clock::now() - t0, 3000ms);
  }
  // The sockets between hold a few megabytes; what waits for the client
  // in the proxy is far less than the answer.
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(Resident(), resident + (32u << 20));
  // Read to its end: the stream was held back, never cut.
  const std::string so_far = slow.ReadUntil("abcdef");  // what came already
  size_t body = so_far.size() - (so_far.find("\r\n\r\n") + 4);
  char buf[65536];
  while (body < size) {
    ssize_t n = ::recv(slow.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    body += static_cast<size_t>(n);
  }
  EXPECT_EQ(body, size);
  EXPECT_EQ(handler_.cuts, 0);
}

// A burst of answers puts back more connections than the bound: the burst
// of requests that follows takes them again, with no dial, and only what
// then rests beyond the bound is given up.
TEST_F(ForwardTest, IdleUpstreamConnectionsStayWithinTheTransportsBound) {
  ASSERT_TRUE(fake_->Control("POST", "/script", Answers({"slow0", "slow1"}, ", \"delay_ms\": 300")).status == 200);
  Start(1, /*max_idle=*/2);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<RawClient>(listener_->port()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string name = fmt::format("slow{}", round);
    for (auto& c : clients) c->Send("GET /" + name + " HTTP/1.1\r\nHost: h\r\n\r\n");
    for (auto& c : clients) EXPECT_NE(c->ReadUntil(name + "!").find(name + "!"), std::string::npos);
    EXPECT_EQ(fake_->Accepted(), 6);
  }
  EXPECT_TRUE(WaitFor([&] { return OpenUpstream() == 2; })) << OpenUpstream();
}

// A request whose dial is slow is served by the first connection put back
// meanwhile, and the dial's own connection, once made, is kept.
TEST_F(ForwardTest, ARequestWaitingForItsDialTakesAConnectionPutBackMeanwhile) {
  std::string err;
  auto socks = testsupport::Fake::Start("socks5", {}, &err);
  ASSERT_NE(socks, nullptr) << err;
  ASSERT_TRUE(socks->Script("CONNECT *", R"([{"delay_ms": 0}, {"delay_ms": 2000}])", &err)) << err;
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"first"}, ", \"delay_ms\": 300")).status, 200);
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"second"})).status, 200);
  socks5_.emplace();
  socks5_->host = "127.0.0.1";
  socks5_->port = std::to_string(socks->port());
  Start(1);
  RawClient a(listener_->port());
  a.Send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return fake_->Requests().size() == 1; }));
  RawClient b(listener_->port());  // its dial stalls for 2 s
  b.Send("GET /second HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(a.ReadUntil("first!").find("first!"), std::string::npos);
  EXPECT_NE(b.ReadUntil("second!").find("second!"), std::string::npos);
  EXPECT_EQ(fake_->Accepted(), 1);
  auto recs = fake_->Requests();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].conn, recs[1].conn);
  EXPECT_TRUE(WaitFor([&] { return OpenUpstream() == 2; })) << OpenUpstream();
}

// An idle upstream connection expires on time, with no request to take it.
TEST_F(ForwardTest, IdleUpstreamConnectionsExpireOnTime) {
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"e1", "e2"})).status, 200);
  Start(1, /*max_idle=*/0, /*idle=*/300ms);
  RawClient c(listener_->port());
  EXPECT_NE(Get(c, "/e1").find("e1!"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return OpenUpstream() == 0; }, 3000ms)) << OpenUpstream();
  // The client's own connection stays, and the next request dials anew.
  EXPECT_NE(Get(c, "/e2").find("e2!"), std::string::npos);
  EXPECT_EQ(fake_->Accepted(), 2);
}

// A relay that throws ends its own connection, with a log line, and the
// loop serves the others on.
TEST_F(ForwardTest, ARelayThatThrowsEndsItsConnectionAlone) {
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"throws", "t1", "t2"})).status, 200);
  std::atomic<int> logged{0};
  options_.log = [&](const std::string& line) {
    if (line == "connection closed after an internal error: relay broke") ++logged;
  };
  Start(1);
  RawClient held(listener_->port());
  EXPECT_NE(Get(held, "/t1").find("t1!"), std::string::npos);
  RawClient r(listener_->port());
  r.Send("GET /throws HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.ReadUntil(""), "");
  EXPECT_TRUE(r.closed());
  EXPECT_EQ(logged, 1);
  EXPECT_NE(Get(held, "/t2").find("t2!"), std::string::npos);
}

// An upstream that ends each kept connection right after its answer: the
// next request never meets the dead one, even one that cannot be resent.
TEST_F(ForwardTest, AnIdleConnectionTheServerEndedIsNeverUsed) {
  std::string answers = "[";
  for (int i = 1; i <= 5; ++i)
    answers += (i > 1 ? "," : "") + fmt::format(R"({{"status": 200, "body": "o{}!", "close_after_ms": 0}})", i);
  ASSERT_TRUE(fake_->Script("POST /once", answers + "]"));
  Start(1);
  RawClient c(listener_->port());
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    c.Send("POST /once HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}");
    std::string want = fmt::format("o{}!", i);
    ASSERT_NE(c.ReadUntil(want).find(want), std::string::npos);
    std::this_thread::sleep_for(50ms);  // the upstream's end comes meanwhile
  }
  EXPECT_EQ(fake_->Requests().size(), 5u);
  EXPECT_EQ(fake_->Accepted(), 5);
}

// A client that leaves while its request is forwarded: an answer still to
// come, small, framed and no event stream, is read to its end and its
// upstream connection serves the next client; any other is closed.
TEST_F(ForwardTest, AnAnswerWhoseClientLeftKeepsItsConnectionOnlyWhenSmallFramedAndSoon) {
  struct Case {
    const char* name;
    const char* answer;  // of GET /left
    bool leaves_after_head;
    milliseconds settle;  // until the answer has come whole, or never will
    bool kept;
  };
  const Case cases[] = {
      {"its head still to come", R"({"status": 200, "body": "w!", "delay_ms": 150})", false, 400ms, true},
      {"its body underway, by length", R"({"status": 200, "body_size": 4096, "stall_body_ms": 150, "stall_at": 100})",
       true, 400ms, true},
      {"its body underway, chunked",
       R"({"status": 200, "body_size": 4096, "framing": "chunked", "stall_body_ms": 150, "stall_at": 100})", true,
       400ms, true},
      {"a body too long to read", R"({"status": 200, "body_size": 1048576, "stall_body_ms": 150, "stall_at": 100})",
       true, 400ms, false},
      {"an event stream underway",
       R"({"status": 200, "headers": [["Content-Type", "text/event-stream"]], "framing": "chunked",
           "body_size": 4096, "stall_body_ms": 150, "stall_at": 100})",
       true, 400ms, false},
      {"an event stream still to come",
       R"({"status": 200, "headers": [["Content-Type", "text/event-stream"]], "framing": "chunked",
           "body_size": 4096, "delay_ms": 150})",
       false, 400ms, false},
      {"an answer later than the wait", R"({"status": 200, "body": "w!", "delay_ms": 1300})", false, 1600ms, false},
  };
  UseTransport(0, 0ms);
  options_.loops = 1;  // one pool, which the next client meets
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->Script("GET /left", std::string("[") + c.answer + "]"));
    ASSERT_EQ(fake_->Control("POST", "/script", Answers({"next"})).status, 200);
    // A server of its own, whose pool holds nothing yet.
    net::server::StopSignal stop;
    auto listener = net::server::Listener::Listen(0);
    ASSERT_TRUE(listener.ok()) << listener.error()->Message();
    std::thread serving([&] { (void)net::server::Serve(stop, **listener, handler_, options_); });
    {
      RawClient leaving((*listener)->port());
      leaving.Send("GET /left HTTP/1.1\r\nHost: h\r\n\r\n");
      // It leaves once the request went upstream: before, it would cancel it.
      EXPECT_TRUE(WaitFor([&] { return fake_->Requests().size() == 1; }));
      if (c.leaves_after_head) {
        EXPECT_NE(leaving.ReadUntil("\r\n\r\n").find("HTTP/1.1 200"), std::string::npos);
      }
    }
    std::this_thread::sleep_for(c.settle);
    RawClient next((*listener)->port());
    EXPECT_NE(Get(next, "/next").find("next!"), std::string::npos);
    EXPECT_EQ(fake_->Accepted(), c.kept ? 1 : 2);
    stop.Stop();
    serving.join();
  }
  EXPECT_EQ(handler_.cuts, 0);
}

// A connection kept by reading an answer whose client left goes to the
// bottom of its pool: a crowd that leaves mid-request leaves such answers
// ending last on the upstream's busiest backend, and taken first they would
// pile the next load there.
TEST_F(ForwardTest, AConnectionKeptForALeftClientIsTakenLast) {
  ASSERT_TRUE(fake_->Script("GET /stays", R"([{"status": 200, "body": "stays!", "delay_ms": 100}])"));
  ASSERT_TRUE(fake_->Script("GET /left", R"([{"status": 200, "body": "left!", "delay_ms": 300}])"));
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"next"})).status, 200);
  Start(1);
  {
    RawClient stays(listener_->port()), leaving(listener_->port());
    stays.Send("GET /stays HTTP/1.1\r\nHost: h\r\n\r\n");
    leaving.Send("GET /left HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(WaitFor([&] { return fake_->Requests().size() == 2; }));
    // The one that stays is answered and put back first; the other's answer,
    // read after its client left, comes 200 ms later.
    EXPECT_NE(stays.ReadUntil("stays!").find("stays!"), std::string::npos);
  }
  std::this_thread::sleep_for(500ms);
  RawClient next(listener_->port());
  EXPECT_NE(Get(next, "/next").find("next!"), std::string::npos);
  EXPECT_EQ(fake_->Accepted(), 2);  // both kept
  int stays_conn = -1, next_conn = -2;
  for (const auto& r : fake_->Requests()) {
    if (r.target == "/stays") stays_conn = r.conn;
    if (r.target == "/next") next_conn = r.conn;
  }
  EXPECT_EQ(next_conn, stays_conn);
}

// Hundreds of kept-alive clients at once are served on two loops: no
// thread for each, and every answer whole.
TEST_F(ForwardTest, ManyClientsOnTwoLoops) {
  ASSERT_EQ(fake_->Control("POST", "/script", Answers({"m1", "m2", "m3"})).status, 200);
  Start(2, /*max_idle=*/64);
  const size_t before = ThreadCount();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<RawClient>(listener_->port()));
  for (std::string name : {"m1", "m2", "m3"}) {
    for (auto& c : clients) c->Send("GET /" + name + " HTTP/1.1\r\nHost: h\r\n\r\n");
    for (auto& c : clients) ASSERT_NE(c->ReadUntil(name + "!").find(name + "!"), std::string::npos) << name;
  }
  // Two loops and the threads that dial, which end once idle: no thread
  // for each client.
  EXPECT_LT(ThreadCount(), before + 2 + 32 + 4);
}

}  // namespace
