// The loopback HTTP/1.1 server with a handler of the test's own: what it
// reads of a request, the replies' bytes and framing, streaming, a client
// that hangs up, shutdown, fields and framing past their bounds, what a
// handler throws, the memory given back at rest, and each phase of a
// connection.
#include "platform/net/server/server.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/raw_client.h"
#include "tests/support/watch.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::RawClient;
using testsupport::ThreadCount;
using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;

class TestHandler : public net::server::Handler {
 public:
  std::optional<net::server::TextReply> Admit(const net::server::ServerRequest& head) override {
    return admit ? admit(head) : std::nullopt;
  }
  std::unique_ptr<net::server::Forward> Route(const net::server::ServerRequest& req) override {
    if (route) route(req);
    return nullptr;
  }
  void Serve(const net::server::ServerRequest& req, net::server::ResponseWriter& w) override {
    ++served;
    serve(req, w);
  }
  std::function<std::optional<net::server::TextReply>(const net::server::ServerRequest&)> admit;
  std::function<void(const net::server::ServerRequest&)> route;
  std::function<void(const net::server::ServerRequest&, net::server::ResponseWriter&)> serve;
  std::atomic<int> served{0};
};

// A whole reply of the server's own, as it frames one.
std::string TextAnswer(const std::string& status, const std::string& message, bool closes = true) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(message.size() + 1) +
         "\r\n" + (closes ? "Connection: close\r\n" : "") + "\r\n" + message + "\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void Start(net::server::ServerOptions options = {}) {
    auto l = net::server::Listener::Listen(0);
    ASSERT_TRUE(l.ok()) << l.error()->Message();
    listener_ = std::move(*l);
    options.shutting_down = [this] { ++shutting_down_; };
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> held(log_mu_);
      log_.push_back(line);
    };
    options_ = std::move(options);
    thread_ = std::thread([this] { serve_err_ = net::server::Serve(stop_, *listener_, handler_, options_); });
  }
  void TearDown() override { Stop(); }
  void Stop() {
    stop_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_->port(); }
  std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> l(log_mu_);
    return log_;
  }

  TestHandler handler_;
  net::server::ServerOptions options_;
  std::unique_ptr<net::server::Listener> listener_;
  net::server::StopSignal stop_;
  std::thread thread_;
  base::Error serve_err_;
  std::atomic<int> shutting_down_{0};
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(ServerTest, HandsOnTheRequestAsReceived) {
  std::mutex mu;
  std::vector<net::server::ServerRequest> admitted, served;
  handler_.admit = [&](const net::server::ServerRequest& head) -> std::optional<net::server::TextReply> {
    std::lock_guard<std::mutex> l(mu);
    admitted.push_back(head);
    return std::nullopt;
  };
  handler_.serve = [&](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    {
      std::lock_guard<std::mutex> l(mu);
      served.push_back(req);
    }
    (void)w.Text(200, "ok");
  };
  Start();
  RawClient c(port());
  c.Send("POST /a/../b?x=%2F HTTP/1.1\r\nHost: h\r\nx-Dup: 1\r\nX-DUP: 2\r\nContent-Length: 4\r\n\r\nbody");
  c.ReadUntil("ok\n");
  c.Send("GET /two HTTP/1.0\r\nConnection: close\r\n\r\n");
  c.ReadUntil("");
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(served.size(), 2u);
  ASSERT_EQ(admitted.size(), 2u);
  EXPECT_EQ(admitted[0].body, "");  // the head is judged before the body is read
  const net::server::ServerRequest& r = served[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a/../b?x=%2F");
  EXPECT_EQ(r.version, 11);
  EXPECT_EQ(r.body, "body");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.headers, (Headers{{"Host", "h"}, {"x-Dup", "1"}, {"X-DUP", "2"}, {"Content-Length", "4"}}));
  EXPECT_EQ(r.Header("x-dup"), "1");
  EXPECT_EQ(r.Values("X-Dup"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_FALSE(r.Header("Origin").has_value());
  ASSERT_NE(r.cancel, nullptr);
  EXPECT_FALSE(r.cancel->cancelled());
  EXPECT_EQ(served[1].version, 10);
  EXPECT_NE(served[1].cancel, r.cancel);  // one per request
}

// The bytes of a reply: the status line with its phrase (or the blank
// before an empty one), the fields as given, then the framing the fields
// and the version call for.
TEST_F(ServerTest, RepliesAreFramedByTheirFieldsAndVersion) {
  handler_.serve = [](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    if (req.target == "/text") {
      (void)w.Text(404, "not found");
      return;
    }
    int status = req.target == "/202" ? 202 : 200;
    if (req.target == "/length") w.AddHeader("Content-Length", "6");
    w.AddHeader("Content-Type", "text/event-stream");
    w.WriteHead(status);
    w.Write("abc");
    w.Write("");  // no empty chunk: it would end the body
    w.Write("def");
    (void)w.End();
  };
  Start();
  struct Case {
    std::string name, request, reply;
    bool closes;
  } cases[] = {
      {"length", "GET /length HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Type: text/event-stream\r\n\r\nabcdef", false},
      {"chunked", "GET /chunked HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n",
       false},
      {"no phrase", "GET /202 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 202 \r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n",
       false},
      {"HTTP/1.0 without length ends with the connection", "GET /chunked HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nabcdef", true},
      {"HTTP/1.0 with length", "GET /length HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nabcdef",
       true},
      // An HTTP/1.0 client closes unless the reply says it is kept.
      {"HTTP/1.0 kept alive", "GET /length HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nContent-Type: text/event-stream\r\nConnection: keep-alive\r\n\r\n"
       "abcdef",
       false},
      {"text", "GET /text HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n\r\nnot found\n",
       false},
      {"text, the client closing", "GET /text HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n"
       "Connection: close\r\n\r\nnot found\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient r(port());
    r.Send(c.request);
    EXPECT_EQ(r.ReadUntil(c.reply, 3000ms), c.reply);
    // A connection that goes on serves the next request; one that closes ends.
    r.Send("GET /text HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string rest = r.ReadUntil("");
    EXPECT_TRUE(r.closed());
    EXPECT_EQ(rest.size() > c.reply.size(), !c.closes) << rest;
  }
}

// A reply left unfinished closes the connection as it stands: a cut stream
// has no last chunk, and the connection serves nothing more.
TEST_F(ServerTest, AReplyNeverEndedClosesTheConnection) {
  handler_.serve = [](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    if (req.target == "/nothing") return;
    w.WriteHead(200);
    w.Write("part");
    (void)w.Flush();
  };
  Start();
  for (std::string target : {"/nothing", "/cut"}) {
    SCOPED_TRACE(target);
    RawClient r(port());
    r.Send("GET " + target + " HTTP/1.1\r\n\r\nGET " + target + " HTTP/1.1\r\n\r\n");
    std::string got = r.ReadUntil("");
    EXPECT_TRUE(r.closed());
    EXPECT_EQ(got, target == "/cut" ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npart\r\n" : "");
  }
  EXPECT_EQ(handler_.served, 2);
}

TEST_F(ServerTest, EachFlushReachesTheClientAtOnce) {
  std::atomic<bool> go_on{false};
  handler_.serve = [&](const net::server::ServerRequest&, net::server::ResponseWriter& w) {
    w.WriteHead(200);
    w.Write("data: one\n\n");
    if (!w.Flush()) return;
    WaitFor([&] { return go_on.load(); });
    w.Write("data: two\n\n");
    (void)w.End();
  };
  Start();
  RawClient r(port());
  r.Send("GET /sse HTTP/1.1\r\n\r\n");
  EXPECT_NE(r.ReadUntil("data: one\n\n", 3000ms).find("b\r\ndata: one\n\n\r\n"), std::string::npos);
  go_on = true;
  EXPECT_NE(r.ReadUntil("0\r\n\r\n").find("b\r\ndata: two\n\n\r\n0\r\n\r\n"), std::string::npos);
}

TEST_F(ServerTest, ExpectContinueAndBodyLimit) {
  net::server::ServerOptions options;
  options.body_limit = 1000;
  handler_.serve = [](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    (void)w.Text(200, req.body);
  };
  Start(options);
  RawClient r(port());
  r.Send("POST /in HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(r.ReadUntil("\r\n\r\n", 2000ms), "HTTP/1.1 100 Continue\r\n\r\n");
  r.Send("abc");
  EXPECT_NE(r.ReadUntil("abc\n").find("HTTP/1.1 200 OK\r\n"), std::string::npos);

  for (std::string framing : {"Content-Length: 1001\r\n", "Transfer-Encoding: chunked\r\n"}) {
    SCOPED_TRACE(framing);
    RawClient big(port());
    std::string body =
        framing[0] == 'C' ? std::string(1001, 'x') : "3e9\r\n" + std::string(1001, 'x') + "\r\n0\r\n\r\n";
    big.Send("POST /in HTTP/1.1\r\n" + framing + "\r\n" + body);
    std::string got = big.ReadUntil("");
    EXPECT_EQ(got,
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 28\r\n"
              "Connection: close\r\n\r\nfailed to read request body\n");
  }
  EXPECT_EQ(handler_.served, 1);
}

// A request refused by its head never gets "100 Continue"; its body is
// dropped when it comes at once, and a body that does not come closes the
// connection after the reply.
TEST_F(ServerTest, ARefusedRequestKeepsTheConnectionOnlyWhenItsBodyCame) {
  net::server::ServerOptions options;
  options.header_read = 300ms;
  handler_.admit = [](const net::server::ServerRequest& head) -> std::optional<net::server::TextReply> {
    if (head.target == "/no") return net::server::TextReply{403, "forbidden"};
    return std::nullopt;
  };
  handler_.serve = [](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    (void)w.Text(200, "yes");
  };
  Start(options);
  const std::string refused =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n\r\nforbidden\n";
  {
    RawClient r(port());
    r.Send("POST /no HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /yes HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.ReadUntil("yes\n"), refused +
                                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                        "Content-Length: 4\r\n\r\nyes\n");
  }
  RawClient r(port());
  r.Send("POST /no HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  auto t0 = Clock::now();
  std::string got = r.ReadUntil("");
  EXPECT_TRUE(r.closed());
  EXPECT_LT(Clock::now() - t0, 2000ms);
  EXPECT_EQ(got,
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n"
            "Connection: close\r\n\r\nforbidden\n");
  EXPECT_EQ(handler_.served, 1);
}

TEST_F(ServerTest, AHeadItCannotReadIsAnsweredOrDropped) {
  net::server::ServerOptions options;
  options.header_limit = 1024;
  options.header_read = 300ms;
  handler_.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
  Start(options);
  auto answer = [](std::string msg) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(msg.size() + 1) + "\r\nConnection: close\r\n\r\n" + msg + "\n";
  };
  struct Case {
    std::string name, request, reply;  // "": closed without a word
  } cases[] = {
      {"malformed", "NOT HTTP\r\n\r\n", answer("malformed request")},
      {"head too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(2000, 'x') + "\r\n\r\n",
       answer("request header block too large")},
      {"head too slow", "GET / HTTP/1.1\r\nHost: h\r\n", ""},
      {"nothing sent", "", ""},  // the limit counts from the accept
      // A kept-alive connection's next head counts from its first byte.
      {"later head too slow", "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\nok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient r(port());
    if (!c.request.empty()) r.Send(c.request);
    auto t0 = Clock::now();
    EXPECT_EQ(r.ReadUntil(""), c.reply);
    EXPECT_TRUE(r.closed());
    EXPECT_LT(Clock::now() - t0, 2000ms);
  }
  EXPECT_EQ(handler_.served, 1);
}

// A client that hangs up cancels its request at once, also while the
// handler waits on something that never writes to the client.
TEST_F(ServerTest, AClientHangingUpCancelsItsRequest) {
  std::atomic<int> cancelled{0};
  handler_.serve = [&](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    if (WaitFor([&] { return req.cancel->cancelled(); })) ++cancelled;
  };
  Start();
  {
    RawClient r(port());
    r.Send("GET /wait HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(WaitFor([&] { return handler_.served == 1; }));
  }
  auto t0 = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return cancelled == 1; }, 3000ms));
  EXPECT_LT(Clock::now() - t0, 2500ms);
}

TEST(ServerListen, ALoopbackPortOfItsOwn) {
  auto first = net::server::Listener::Listen(0);
  ASSERT_TRUE(first.ok()) << first.error()->Message();
  EXPECT_GT((*first)->port(), 0);
  EXPECT_TRUE(::fcntl((*first)->fd(), F_GETFD) & FD_CLOEXEC);
  int port = (*first)->port();
  auto second = net::server::Listener::Listen(port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error()->Message(), "listen tcp 127.0.0.1:" + std::to_string(port) + ": Address already in use");
}

// A connection that waits for its next request holds its buffers and no
// thread, so a crowd of idle keep-alive clients costs no thread each; and a
// client that comes back is served again.
TEST_F(ServerTest, IdleConnectionsHoldNoThread) {
  net::server::ServerOptions options;
  options.worker_rest = 100ms;
  options.loops = 2;  // a thread each, whatever the number of cores
  handler_.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
  Start(options);
  const size_t before = ThreadCount();
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> idle;
  std::vector<std::string> first;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    idle.back()->Send(get);
  }
  for (auto& c : idle) {
    first.push_back(c->ReadUntil("ok\n"));
    ASSERT_NE(first.back().find("200 OK"), std::string::npos) << first.back();
  }
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before + 9; }, 10000ms))
      << ThreadCount() << " threads, " << before << " before";
  for (auto& c : idle) c->Send(get);
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_EQ(idle[i]->ReadUntil(first[i] + first[i]), first[i] + first[i]);
}

// A few clients share one loop, so that each of its wake-ups serves
// several; a crowd is spread over every loop. The loop a request is read
// on is the thread its Route is called on.
TEST_F(ServerTest, AFewClientsShareALoopAndACrowdIsSpreadOverEvery) {
  net::server::ServerOptions options;
  options.loops = 4;
  std::mutex mu;
  std::map<std::thread::id, int> per_loop;
  handler_.route = [&](const net::server::ServerRequest&) {
    std::lock_guard<std::mutex> l(mu);
    ++per_loop[std::this_thread::get_id()];
  };
  handler_.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
  Start(options);
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<std::string> one;  // each client's answer, the same every round
  auto serveEach = [&](size_t count) {
    while (clients.size() < count) clients.push_back(std::make_unique<RawClient>(port()));
    for (auto& c : clients) c->Send(get);
    for (size_t i = 0; i < clients.size(); ++i) {
      if (i == one.size()) {
        one.push_back(clients[i]->ReadUntil("ok\n"));
        ASSERT_NE(one[i].find("200 OK"), std::string::npos) << one[i];
      } else {
        EXPECT_EQ(clients[i]->ReadUntil(one[i] + one[i]), one[i] + one[i]);
      }
    }
  };
  serveEach(4);
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(per_loop.size(), 1u);
    per_loop.clear();
  }
  serveEach(100);
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(per_loop.size(), 4u);
  for (const auto& [loop, requests] : per_loop) EXPECT_EQ(requests, 25);
}

// Descriptors of this process.
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// However a client leaves, before its answer, after it or in the middle of
// pipelined requests, its connection ends on the server too.
TEST_F(ServerTest, EveryClientThatLeavesIsClosed) {
  handler_.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
  net::server::ServerOptions options;
  options.loops = 1;  // made with the first connection, which is counted before
  Start(options);
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
    bool read_first;  // read an answer before leaving
    bool half_close;  // end the sending side at once
  } cases[] = {
      {"after its answer", get, true, false},
      {"before its answer", get, false, false},
      {"ending its side with the request", get, false, true},
      {"in the middle of pipelined requests", get + get + "GET / HT", true, false},
  };
  {
    RawClient warm(port());
    warm.Send(get);
    ASSERT_NE(warm.ReadUntil("ok\n").find("200 OK"), std::string::npos);
  }
  std::this_thread::sleep_for(200ms);
  const size_t before = OpenDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 10; ++i) {
      RawClient r(port());
      r.Send(c.sent);
      if (c.half_close) (void)::shutdown(r.fd(), SHUT_WR);
      if (c.read_first) r.ReadUntil("ok\n");
    }
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= before; }))
        << OpenDescriptors() << " open, " << before << " before";
  }
}

// The accept queue holds a burst of clients: one that overflows makes the
// kernel drop their SYNs, and they retry only seconds later.
TEST(ServerListen, QueuesABurstOfConnections) {
  auto l = net::server::Listener::Listen(0);
  ASSERT_TRUE(l.ok()) << l.error()->Message();
  int somaxconn = 4096;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    EXPECT_EQ(std::fscanf(f, "%d", &somaxconn), 1);
    std::fclose(f);
  }
  // For a listening socket the kernel reports the queue's bound here.
  tcp_info info{};
  socklen_t len = sizeof info;
  ASSERT_EQ(::getsockopt((*l)->fd(), IPPROTO_TCP, TCP_INFO, &info, &len), 0);
  EXPECT_EQ(static_cast<int>(info.tcpi_sacked), std::min(somaxconn, 4096));
}

// CPU time (user and system) of a process so far.
milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Out of descriptors, the server keeps serving the connections it has and
// leaves the rest queued instead of retrying accept in a busy loop.
TEST(ServerDescriptors, RunningOutOfThemNeitherSpinsNorStopsTheHeldConnections) {
#if defined(__SANITIZE_ADDRESS__)
  // That build checks undefined behaviour too, and its check of a virtual
  // call's type, the first time it meets one, probes memory through a pipe:
  // out of descriptors the probe fails and the check stops the process. The
  // checker's limit, not the server's; the thread-checking build runs it.
  GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own";
#endif
  auto l = net::server::Listener::Listen(0);
  ASSERT_TRUE(l.ok()) << l.error()->Message();
  const int port = (*l)->port();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Room for a few connections beyond what is open now.
    int open_now = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)e;
      ++open_now;
    }
    rlimit lim{static_cast<rlim_t>(open_now + 6), static_cast<rlim_t>(open_now + 6)};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(3);
    TestHandler handler;
    handler.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
    net::server::StopSignal stop;
    (void)net::server::Serve(stop, **l, handler);
    ::_exit(0);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  RawClient held(port);
  held.Send(get);
  const std::string one = held.ReadUntil("ok\n");
  ASSERT_NE(one.find("200 OK"), std::string::npos) << one;
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 20; ++i) crowd.push_back(std::make_unique<RawClient>(port));
  std::this_thread::sleep_for(500ms);  // the descriptors run out
  auto cpu0 = CpuTime(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(3000ms);
  auto cpu = CpuTime(pid) - cpu0;
  auto wall = std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
  // A spinning loop takes the whole wall time; the margin is wide.
  EXPECT_LT(cpu.count() * 3, wall.count()) << "cpu " << cpu.count() << "ms over " << wall.count() << "ms";
  held.Send(get);
  EXPECT_EQ(held.ReadUntil(one + one), one + one);
}

// Shutdown ends idle connections and marked streams at once, cancelling
// the stream's request; any other request gets the grace period, is
// cancelled after it, and makes the shutdown fail.
TEST_F(ServerTest, ShutdownEndsWhatIsIdleOrStreamingAndGivesTheRestTheGrace) {
  struct Case {
    std::string name;
    std::string target;  // "": an idle kept-alive connection
    milliseconds took_at_least, took_less_than;
    std::string error;
    std::string rest;  // what the client reads after shutdown began
  } cases[] = {
      {"idle connection", "", 0ms, 1000ms, "", ""},
      {"marked stream", "/stream", 0ms, 1000ms, "", ""},
      {"request that ends within the grace", "/slow", 250ms, 1400ms, "", "late\n"},
      {"request still open after the grace", "/stuck", 1400ms, 3000ms, "shutdown: requests still open after 1500ms",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHandler handler;
    std::atomic<bool> cancelled{false};
    handler.serve = [&](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
      if (req.target == "/idle") {
        (void)w.Text(200, "idle");
      } else if (req.target == "/slow") {
        std::this_thread::sleep_for(500ms);
        (void)w.Text(200, "late");
      } else {
        w.WriteHead(200);
        w.Write("first");
        // Marked before the client can see "first": the test stops the
        // server as soon as it does.
        if (req.target == "/stream" && !w.MarkStream()) return;
        if (!w.Flush()) return;
        if (WaitFor([&] { return req.cancel->cancelled(); }, 10000ms)) cancelled = true;
      }
    };
    auto l = net::server::Listener::Listen(0);
    ASSERT_TRUE(l.ok());
    net::server::StopSignal stop;
    net::server::ServerOptions options;
    options.grace = 1500ms;
    int shutting_down = 0;
    options.shutting_down = [&] { ++shutting_down; };
    base::Error err;
    std::thread serving([&] { err = net::server::Serve(stop, **l, handler, options); });
    RawClient r((*l)->port());
    r.Send("GET " + (c.target.empty() ? std::string("/idle") : c.target) + " HTTP/1.1\r\n\r\n");
    std::string want = c.target.empty() ? "idle\n" : c.target == "/slow" ? "" : "first";
    std::string before = r.ReadUntil(want, want.empty() ? 100ms : 3000ms);
    ASSERT_NE(before.find(want), std::string::npos);
    auto t0 = Clock::now();
    stop.Stop();
    serving.join();
    auto took = Clock::now() - t0;
    EXPECT_GE(took, c.took_at_least);
    EXPECT_LT(took, c.took_less_than);
    EXPECT_EQ(shutting_down, 1);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err->Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Message(), c.error);
    }
    std::string all = r.ReadUntil("", 2000ms);
    EXPECT_TRUE(r.closed());
    EXPECT_EQ(all.substr(before.size()).find("0\r\n\r\n"), std::string::npos) << all;  // no look of completeness
    if (!c.rest.empty()) {
      EXPECT_EQ(all.substr(all.size() - c.rest.size()), c.rest);
    }
    EXPECT_EQ(cancelled.load(), c.target == "/stream" || c.target == "/stuck");
  }
}

// A field of any size, in the head or the trailers, up to and past the
// head's limit: answered or refused, never the end of the server; a
// refusal closes the connection, and what followed the refused request is
// never read as a request of its own.
TEST_F(ServerTest, FieldsOfAnySizeAreAnsweredOrRefusedAndTheServerServesOn) {
  handler_.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
  Start();
  const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  const std::string ok = TextAnswer("200 OK", "ok", false), last = TextAnswer("200 OK", "ok");
  const std::string too_large = TextAnswer("431 Request Header Fields Too Large", "request header fields too large");
  const std::string block = TextAnswer("400 Bad Request", "request header block too large");
  enum Where { kValue, kName, kTrailer };
  const size_t kKiB = 1024, kMiB = 1024 * 1024;
  struct Case {
    Where where;
    size_t size;
    std::string reply;  // "": answered, and the request after it too
  } cases[] = {
      {kValue, 8 * kKiB, ""},           {kValue, 64 * kKiB - 1, too_large}, {kValue, 64 * kKiB, too_large},
      {kValue, kMiB - 1, block},        {kValue, 2 * kMiB, block},          {kName, 8 * kKiB, ""},
      {kName, 64 * kKiB - 1, ""},       {kName, 64 * kKiB, too_large},      {kName, kMiB - 1, block},
      {kName, 2 * kMiB, block},         {kTrailer, 8 * kKiB, ""},           {kTrailer, 64 * kKiB - 1, too_large},
      {kTrailer, 64 * kKiB, too_large}, {kTrailer, kMiB - 1, too_large},    {kTrailer, 2 * kMiB, too_large},
  };
  size_t logged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.where) + " of " + std::to_string(c.size));
    const std::string big(c.size, 'x');
    std::string request;
    if (c.where == kValue) request = "POST / HTTP/1.1\r\nHost: h\r\nX-Big: " + big + "\r\nContent-Length: 0\r\n\r\n";
    if (c.where == kName) request = "POST / HTTP/1.1\r\nHost: h\r\n" + big + ": v\r\nContent-Length: 0\r\n\r\n";
    if (c.where == kTrailer) {
      request =
          "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Big: " + big + "\r\n\r\n";
    }
    RawClient r(port());
    r.Send(request + next);
    EXPECT_EQ(r.ReadUntil(""), c.reply.empty() ? ok + last : c.reply);
    EXPECT_TRUE(r.closed());
    // One log line for each field refused as too large, without its bytes.
    auto log = Logged();
    if (c.reply == too_large) ++logged;
    ASSERT_EQ(log.size(), logged);
    if (!log.empty()) {
      EXPECT_EQ(log.back().find("xxx"), std::string::npos) << log.back().substr(0, 200);
    }
    RawClient after(port());
    after.Send(next);
    EXPECT_EQ(after.ReadUntil(""), last);
  }
}

// A line of a body's framing that never ends is refused once it passes its
// bound, not held whole while it grows.
TEST_F(ServerTest, AnEndlessFramingLineIsRefusedNotHeld) {
  handler_.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
  Start();
  struct Case {
    const char* name;
    std::string start;  // the line that never ends begins here
    std::string reply;
  } cases[] = {
      {"a chunk-size line's extension", "1;x=", TextAnswer("400 Bad Request", "failed to read request body")},
      {"a trailer line",
       "1\r\na\r\n0\r\nX-T: ", TextAnswer("431 Request Header Fields Too Large", "request header fields too large")},
  };
  const std::string piece(1u << 20, 'e');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = testsupport::Resident();
    RawClient r(port());
    r.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start);
    for (int i = 0; i < 40; ++i) {
      if (::send(r.fd(), piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    }
    EXPECT_EQ(r.ReadUntil(c.reply, 3000ms), c.reply);
    EXPECT_LT(testsupport::Resident(), before + (20u << 20));
  }
  EXPECT_EQ(handler_.served, 0);
}

// The body counts with its framing toward its limit: a body of small
// chunks is mostly framing.
TEST_F(ServerTest, TheBodysFramingCountsTowardItsLimit) {
  net::server::ServerOptions options;
  options.body_limit = 1000;
  handler_.serve = [](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    (void)w.Text(200, req.body);
  };
  Start(options);
  std::string small_chunks;
  for (int i = 0; i < 300; ++i) small_chunks += "1\r\nx\r\n";
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"one chunk within the limit", "384\r\n" + std::string(900, 'y') + "\r\n0\r\n\r\n",
       TextAnswer("200 OK", std::string(900, 'y'))},
      {"300 bytes in chunks of one", small_chunks + "0\r\n\r\n",
       TextAnswer("400 Bad Request", "failed to read request body")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient r(port());
    r.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + c.body);
    EXPECT_EQ(r.ReadUntil(""), c.reply);
  }
}

// Whatever a handler throws, on the loop or on a serving thread, ends that
// connection alone, with a log line; the others, on the same loop, are
// served on.
TEST_F(ServerTest, WhatAHandlerThrowsEndsItsConnectionAlone) {
  handler_.admit = [](const net::server::ServerRequest& head) -> std::optional<net::server::TextReply> {
    if (head.target == "/admit") throw std::runtime_error("admit broke");
    return std::nullopt;
  };
  handler_.route = [](const net::server::ServerRequest& req) {
    if (req.target == "/route") throw std::runtime_error("route broke");
  };
  handler_.serve = [](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    if (req.target == "/serve") throw std::runtime_error("serve broke");
    (void)w.Text(200, "ok");
  };
  net::server::ServerOptions options;
  options.loops = 1;
  Start(options);
  const std::string get = "GET /ok HTTP/1.1\r\nHost: h\r\n\r\n";
  RawClient held(port());
  held.Send(get);
  const std::string ok = held.ReadUntil("ok\n");
  ASSERT_EQ(ok, TextAnswer("200 OK", "ok", false));
  size_t logged = 0;
  for (std::string step : {"admit", "route", "serve"}) {
    SCOPED_TRACE(step);
    RawClient r(port());
    r.Send("GET /" + step + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(r.ReadUntil(""), "");
    EXPECT_TRUE(r.closed());
    auto log = Logged();
    ASSERT_EQ(log.size(), ++logged);
    EXPECT_EQ(log.back(), "connection closed after an internal error: " + step + " broke");
  }
  held.Send(get);
  EXPECT_EQ(held.ReadUntil(ok + ok), ok + ok);
}

// Once the last connection has ended and the server has rested, what the
// allocator holds free goes back; not while a connection is open.
TEST_F(ServerTest, GivesMemoryBackOnceItRestsAfterItsLastConnection) {
  std::atomic<int> released{0};
  net::server::ServerOptions options;
  options.worker_rest = 200ms;
  options.release_memory = [&] { ++released; };
  handler_.serve = [](const net::server::ServerRequest&, net::server::ResponseWriter& w) { (void)w.Text(200, "ok"); };
  Start(options);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      RawClient r(port());
      r.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      ASSERT_NE(r.ReadUntil("ok\n").find("200 OK"), std::string::npos);
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(released, round - 1);  // still open
    }
    EXPECT_TRUE(WaitFor([&] { return released == round; }, 3000ms)) << released;
  }
}

// Each phase of a connection and what each event does in it, as the
// session's table says. The phases of a forwarded request are the
// forwarding tests'; an exception's is WhatAHandlerThrowsEndsItsConnectionAlone.
TEST_F(ServerTest, EachPhaseOfAConnectionMeetsEachEventAsItsTableSays) {
  net::server::ServerOptions options;
  options.header_read = 300ms;
  options.header_limit = 100000;
  handler_.admit = [](const net::server::ServerRequest& head) -> std::optional<net::server::TextReply> {
    if (head.target == "/no") return net::server::TextReply{403, "forbidden"};
    return std::nullopt;
  };
  handler_.serve = [](const net::server::ServerRequest& req, net::server::ResponseWriter& w) {
    if (req.target == "/cut") {
      w.WriteHead(200);
      w.Write("part");
      (void)w.Flush();
      return;  // never ended
    }
    (void)w.Text(200, "ok");
  };
  Start(options);
  const std::string head = " HTTP/1.1\r\nHost: h\r\n";
  const std::string close = "GET /ok HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  const std::string ok = TextAnswer("200 OK", "ok", false), last = TextAnswer("200 OK", "ok");
  const std::string forbidden = TextAnswer("403 Forbidden", "forbidden", false);
  const std::string refused = TextAnswer("403 Forbidden", "forbidden");
  const std::string bad_body = TextAnswer("400 Bad Request", "failed to read request body");
  const std::string too_large = TextAnswer("431 Request Header Fields Too Large", "request header fields too large");
  const std::string chunked = "POST /ok" + head + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;  // phase: event
    std::string sent;
    std::string later;  // sent a moment after, if any
    bool half_close;    // the client's side ends with the last it sent, in its segment
    std::string reply;  // everything read until the server closes
    int served;
  } cases[] = {
      {"head: admitted, then the next head", "GET /ok" + head + "\r\n" + close, "", false, ok + last, 2},
      {"head: refused with its body whole", "POST /no" + head + "Content-Length: 3\r\n\r\nabc" + close, "", false,
       forbidden + last, 1},
      {"head: refused, awaiting 100 Continue", "POST /no" + head + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n",
       "", false, refused, 0},
      {"head: a coding not framed as chunked", "POST /ok" + head + "Transfer-Encoding: gzip\r\n\r\n", "", false,
       TextAnswer("400 Bad Request", "malformed request"), 0},
      {"head: a field over its limit", "GET /ok" + head + "X-Big: " + std::string(70000, 'x') + "\r\n\r\n", "", false,
       too_large, 0},
      {"head: over the head's limit",
       "GET /ok" + head + "X-A: " + std::string(60000, 'a') + "\r\nX-B: " + std::string(60000, 'b') + "\r\n\r\n", "",
       false, TextAnswer("400 Bad Request", "request header block too large"), 0},
      {"head: malformed", "NOT HTTP\r\n\r\n" + close, "", false, TextAnswer("400 Bad Request", "malformed request"), 0},
      {"head: the client's end within a head", "GET /ok HT", "", true, "", 0},
      {"head: the head's time limit", "GET /ok" + head, "", false, "", 0},
      {"body: whole, the client hung up", "POST /ok" + head + "Content-Length: 3\r\n\r\n", "abc", true, "", 0},
      {"body: cut by the client's end", "POST /ok" + head + "Content-Length: 9\r\n\r\n", "abc", true, bad_body, 0},
      {"body: a chunk line past its bound", chunked + "1;" + std::string(70000, 'e'), "", false, bad_body, 0},
      {"body: a trailer past its bound", chunked + "1\r\na\r\n0\r\nX-T: " + std::string(70000, 't'), "", false,
       too_large, 0},
      {"body: malformed framing", chunked + "zz\r\n", "", false, bad_body, 0},
      {"refused body: whole", "POST /no" + head + "Content-Length: 3\r\n\r\n", "abc" + close, false, forbidden + last,
       1},
      {"refused body: the time limit", "POST /no" + head + "Content-Length: 3\r\n\r\n", "", false, refused, 0},
      {"thread: the reply never ended", "GET /cut" + head + "\r\n" + close, "", false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npart\r\n", 1},
      {"linger: what follows a refusal is dropped", "NOT HTTP\r\n\r\n", close, false,
       TextAnswer("400 Bad Request", "malformed request"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int served = handler_.served;
    RawClient r(port());
    if (c.half_close && c.later.empty()) {
      r.SendAndHangUp(c.sent);
    } else {
      r.Send(c.sent);
    }
    if (!c.later.empty()) {
      std::this_thread::sleep_for(50ms);  // what came first is read
      if (c.half_close) {
        r.SendAndHangUp(c.later);
      } else {
        (void)::send(r.fd(), c.later.data(), c.later.size(), MSG_NOSIGNAL);
      }
    }
    auto t0 = Clock::now();
    EXPECT_EQ(r.ReadUntil("", 3000ms), c.reply);
    EXPECT_TRUE(r.closed());
    EXPECT_LT(Clock::now() - t0, 2000ms);
    EXPECT_EQ(handler_.served - served, c.served);
  }
}

}  // namespace
