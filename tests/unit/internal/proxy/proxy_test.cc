/*
 * Runs the local proxy over real sockets between raw clients and scripted fake upstreams, and
 * checks the bytes on both sides together with the log. The fixture starts a fake server, then a
 * proxy on a free port served by a thread of its own, with a pipe to collect log lines. Routes,
 * limits, TLS settings and the fake token provider have to be set before the proxy starts, and the
 * thread has to be joined before its result is read. The tests cover screening of requests, header
 * forwarding, streaming, upstream failures, time-outs and shutdown. One more compares the two ways
 * a request can be forwarded.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/proxy/proxy.h"
#include "tests/support/certs.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/raw_client.h"
#include "tests/unit/internal/proxy/serving.h"

namespace {

using namespace std::chrono_literals;
using vok::proxy::Millis;

// Hands out tokens numbered by the refreshes so far: "tok-0" at first, "tok-1" after one refresh.
// A test can therefore tell from the header an upstream received whether the request went out
// before or after a refresh.
class FakeAuth : public vok::dataplane::AuthProvider {
 public:
  base::Result<vok::dataplane::HeaderMap> Headers() override {
    return vok::dataplane::HeaderMap{{vok::dataplane::kGatewayHeader, "tok-" + std::to_string(refreshes.load())}};
  }
  base::Result<std::string> Refresh() override {
    // A failed refresh leaves the counter alone, so the token in the headers does not change.
    if (fail_refresh) return base::New("token service down");
    ++refreshes;
    return std::string("tok");
  }
  // At hand, the serving loop forwards the request itself.
  std::shared_ptr<const vok::dataplane::HeaderMap> HeadersAtHand() override {
    // Null means that no token is ready without waiting; the request then takes the road through a
    // serving thread.
    if (!at_hand) return nullptr;
    return std::make_shared<const vok::dataplane::HeaderMap>(*Headers());
  }
  // Atomic because the proxy's threads may raise and read it. The two flags below are plain, so
  // set them before the proxy starts.
  std::atomic<int> refreshes{0};
  bool fail_refresh = false;
  bool at_hand = true;
};

using Raw = testsupport::RawClient;

// Member order matters here: the server gets a pointer to auth_ and is declared after it, so it is
// destroyed first. The serving thread uses the listener, the server and the stop signal, and has
// to be joined before any of them goes.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    fake_ = testsupport::Fake::Start("server", {}, &err);
    ASSERT_NE(fake_, nullptr) << err;
    // Non-blocking, so that Log can empty the pipe and stop where nothing is left, instead of
    // waiting for the next line.
    ASSERT_EQ(::pipe2(log_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void StartProxy(vok::proxy::Limits limits = {}, net::TlsSettings tls = {}) {
    // Port 0 lets the system choose a free port; tests learn it from listener_->port().
    auto l = vok::proxy::Listen(0);
    ASSERT_TRUE(l.ok()) << l.error()->Message();
    listener_ = std::move(*l);
    std::string authority = fake_->Authority();
    // The resolver gets copies of the routes and the fake's authority, so a change to routes_
    // after this call has no effect on the running proxy.
    auto routes = routes_;
    server_ = std::make_unique<vok::proxy::Server>(
        [authority, routes](const std::string& target) -> base::Result<vok::proxy::Upstream> {
          // The first route whose prefix begins the target wins, so "/mcp/1" would also catch
          // "/mcp/10". The upstream keeps the scheme and host of the route but gets the whole
          // target of the request, which is why tests leave a route's own target empty.
          for (const auto& [prefix, up] : routes)
            if (target.rfind(prefix, 0) == 0) return vok::proxy::Upstream{up.scheme, up.host, target};
          return vok::proxy::Upstream{"http", authority, target};
        },
        &auth_, log_[1], limits, std::move(tls));
    // serve_err_ is written by this thread when serving ends. Read it only after StopProxy, whose
    // join makes the write visible.
    thread_ = std::thread([this] { serve_err_ = vok::proxy::Serve(stop_, *listener_, *server_); });
  }
  // Stops the proxy before the pipe is closed, since the server still holds the write end for its
  // log.
  void TearDown() override {
    StopProxy();
    ::close(log_[0]);
    ::close(log_[1]);
  }
  // May be called twice, as when a test stops the proxy itself and TearDown follows: the second
  // call finds no thread to join.
  void StopProxy() {
    stop_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  // Empties the pipe, so each call returns just what was logged since the one before. Tests that
  // count lines rely on this, and a line left unread would be counted in the next check.
  std::string Log() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(log_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::string Host() { return "127.0.0.1:" + std::to_string(listener_->port()); }
  // Sends one request on a fresh connection and returns the whole reply, head and body.
  // "Connection: close" is what lets the read run to the end of the connection. Lines in extra
  // must each end in CRLF.
  std::string Get(const std::string& target, const std::string& extra = "") {
    Raw c(listener_->port());
    c.Send("GET " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + extra + "Connection: close\r\n\r\n");
    return c.ReadUntil("");
  }

  std::unique_ptr<testsupport::Fake> fake_;
  // Target prefix -> another upstream (scheme and host); the rest go to the fake.
  std::vector<std::pair<std::string, vok::proxy::Upstream>> routes_;
  FakeAuth auth_;
  int log_[2] = {-1, -1};
  std::unique_ptr<net::server::Listener> listener_;
  std::unique_ptr<vok::proxy::Server> server_;
  net::server::StopSignal stop_;
  std::thread thread_;
  base::Error serve_err_;
};

// The method is judged before the host: "OPTIONS *" with a foreign Host gives 405, not 403. The
// host has to be a loopback name with the proxy's own port, so "localhost" without a port is
// refused as well. A target in absolute form gets 400 even when it names the proxy itself.
TEST_F(ProxyTest, RefusesWithoutContactingUpstream) {
  StartProxy();
  ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(200, "up")));
  std::string port = std::to_string(listener_->port());
  struct Case {
    std::string name, head, status, body;
  } cases[] = {
      {"put", "PUT /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n", "405", "method not allowed\n"},
      {"options before host", "OPTIONS * HTTP/1.1\r\nHost: evil.example\r\n", "405", "method not allowed\n"},
      {"foreign host", "GET /mcp HTTP/1.1\r\nHost: evil.example:" + port + "\r\n", "403", "forbidden\n"},
      {"no port", "GET /mcp HTTP/1.1\r\nHost: localhost\r\n", "403", "forbidden\n"},
      {"other port", "GET /mcp HTTP/1.1\r\nHost: localhost:1\r\n", "403", "forbidden\n"},
      {"no host", "GET /mcp HTTP/1.0\r\n", "403", "forbidden\n"},
      {"web origin", "GET /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: https://evil.example\r\n", "403",
       "forbidden\n"},
      {"null origin", "GET /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: null\r\n", "403", "forbidden\n"},
      {"lookalike origin", "GET /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: http://localhost.evil\r\n",
       "403", "forbidden\n"},
      {"absolute target", "GET http://localhost:" + port + "/mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "400",
       "invalid request target\n"},
      // IPv6 loopback only in brackets, with nothing but the port after them.
      {"unbracketed v6", "GET /mcp HTTP/1.1\r\nHost: ::1:" + port + "\r\n", "403", "forbidden\n"},
      {"text after the bracket", "GET /mcp HTTP/1.1\r\nHost: [::1]x:" + port + "\r\n", "403", "forbidden\n"},
      {"unclosed bracket", "GET /mcp HTTP/1.1\r\nHost: [::1:" + port + "\r\n", "403", "forbidden\n"},
      {"v6 origin with text after it", "GET /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: http://[::1]x\r\n",
       "403", "forbidden\n"},
      {"origin with an empty port",
       "GET /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: http://localhost:\r\n", "403", "forbidden\n"},
      {"origin of another local server",
       "GET /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: http://localhost:5173\r\n", "403", "forbidden\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(listener_->port());
    r.Send(c.head + "Connection: close\r\n\r\n");
    std::string got = r.ReadUntil("");
    // The first 12 bytes are "HTTP/1.1 405", and from offset 9 on they leave the three digits of
    // the status.
    EXPECT_EQ(got.substr(0, 12).substr(9), c.status) << got;
    EXPECT_NE(got.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.body);
  }
  // The fake would have answered 200 to anything, so an empty record shows that the refusals were
  // made by the proxy alone.
  EXPECT_TRUE(fake_->Requests().empty());

  // Loopback names in any case, and loopback origins on the proxy's port, pass.
  for (std::string extra : {std::string(), "Origin: http://LOCALHOST:" + port + "\r\n",
                            "Origin: https://[::1]:" + port + "\r\n", "Origin: http://127.0.0.1:" + port + "\r\n"}) {
    Raw r(listener_->port());
    r.Send("GET /mcp HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n" + extra + "Connection: close\r\n\r\n");
    EXPECT_EQ(r.ReadUntil("").substr(0, 12), "HTTP/1.1 200") << extra;
  }
  Raw v6(listener_->port());
  v6.Send("GET /mcp HTTP/1.1\r\nHost: [::1]:" + port + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(v6.ReadUntil("").substr(0, 12), "HTTP/1.1 200");
}

// The proxy is there for tool clients: the MCP path and what lies under it
// go through, and nothing else, in no spelling, ever reaches the gateway
// (whose admin endpoints hand out and rotate a credential).
TEST_F(ProxyTest, ForwardsOnlyTheMcpPath) {
  // A target outside the character rules gets 400 before its path is looked at:
  // "/v1/admin/auth/token%00" is 400, while the same path without the escape is 404. Dot segments
  // are found after decoding, with "%2f" and "%5c" taken as separators and anything from ";" on
  // left out, so "/mcp/sub%2f..%2f..%2fv1" is 404. An escaped slash alone does no harm:
  // "/mcp/a%2Fb" passes.
  StartProxy();
  ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(200, "up")));
  std::string port = std::to_string(listener_->port());
  struct Case {
    std::string method, target;
    int status;  // 200: reached the upstream with the target unchanged
  };
  std::vector<Case> cases = {
      {"GET", "/mcp", 200},
      {"POST", "/mcp?x=1", 200},
      {"GET", "/mcp?x=/../v1/admin/auth/token", 200},
      {"GET", "/mcp/", 200},
      {"GET", "/mcp/sub", 200},
      {"DELETE", "/mcp/sub/deeper?y=2", 200},
      {"GET", "/mcp/a%2Fb", 200},
      {"GET", "/mcp/.well", 200},
      {"GET", "/mcpx", 404},
      {"GET", "/mcp.json", 404},
      {"GET", "/", 404},
      {"GET", "/?mcp", 404},
      {"GET", "/v1/admin/auth/token", 404},
      {"POST", "/v1/admin/auth/token/rotate", 404},
      {"GET", "/MCP", 404},
      {"GET", "/Mcp/sub", 404},
      {"GET", "//mcp", 404},
      {"GET", "/%6dcp", 404},
      {"GET", "/mcp%2f..%2fv1/admin/auth/token", 404},
      {"GET", "/mcp/../v1/admin/auth/token", 404},
      {"GET", "/mcp/..", 404},
      {"GET", "/mcp/.", 404},
      {"GET", "/mcp/./sub", 404},
      {"GET", "/mcp/sub/../../v1/admin/auth/token", 404},
      {"GET", "/mcp/%2e%2e/v1/admin/auth/token", 404},
      {"GET", "/mcp/%2E%2e/v1/admin/auth/token", 404},
      {"GET", "/mcp/.%2e/v1/admin/auth/token", 404},
      {"GET", "/mcp/%2e./v1/admin/auth/token", 404},
      {"GET", "/mcp/%2e/sub", 404},
      {"GET", "/mcp/..%2fv1/admin/auth/token", 404},
      {"GET", "/mcp/sub%2f..%2f..%2fv1", 404},
      {"GET", "/mcp/..%5cv1", 404},
      {"GET", "/mcp/..\\v1", 400},
      {"GET", "/mcp/..;/v1/admin/auth/token", 404},
      {"GET", "/mcp/%2e%2e;x/v1", 404},
      {"GET", "/mcp/%zz", 400},
      {"GET", "/mcp/%2", 400},
      {"GET", "http://localhost:" + port + "/mcp", 400},
      {"GET", "http://localhost:" + port + "/v1/admin/auth/token", 400},
      // Only RFC 3986 characters and escapes; in the path no escape of a
      // control, a blank, "%" or a byte above 0x7f, which some reader along
      // the way may trim, decode again or fold into a ".".
      {"GET", "/mcp/..%00/v1/admin/auth/token", 400},
      {"GET", "/mcp/..%09/v1/admin/auth/token", 400},
      {"GET", "/mcp/..%20/v1/admin/auth/token", 400},
      {"GET", "/mcp/..%1f/v1", 400},
      {"GET", "/mcp/..%7F/v1", 400},
      {"GET", "/mcp/%252e%252e/v1/admin/auth/token", 400},
      {"GET", "/mcp/%c0%ae%c0%ae/v1/admin/auth/token", 400},
      {"GET", "/mcp/%ef%bc%8e%ef%bc%8e/v1/admin/auth/token", 400},
      {"GET", "/mcp/\xef\xbc\x8e\xef\xbc\x8e/v1/admin/auth/token", 400},
      {"GET", "/mcp/\x80", 400},
      {"GET", "/mcp/caf\xc3\xa9", 400},
      {"GET", "/mcp?x=\xff", 400},
      {"GET", "/mcp?x=%zz", 400},
      {"GET", "/mcp?x=%", 400},
      {"GET", "/mcp#top", 400},
      {"GET", "/v1/admin/auth/token%00", 400},
      // What tool clients send still goes through, the query with any escape.
      {"GET", "/mcp?x=%2F", 200},
      {"POST", "/mcp?sessionId=abc-123", 200},
      {"GET", "/mcp?x=%25%00%0a%20%c0%ae", 200},
      {"GET", "/mcp?q=a/b?c:d@e", 200},
      {"GET", "/mcp/a-._~!$&'()*+,;=:@b%7e%41", 200},
  };
  // Nine printable characters that a request target may not hold unescaped, each tried in the path
  // and in the query, which makes 18 more cases.
  for (char c : std::string_view("\"<>^`{|}\\")) {
    cases.push_back({"GET", std::string("/mcp/a") + c + "b", 400});
    cases.push_back({"GET", std::string("/mcp?x=") + c, 400});
  }
  // The fake's record grows over the whole loop. A forwarded case has to add exactly one request
  // and a refused one none, so a request that slipped through is pinned to its own case.
  size_t forwarded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Raw r(listener_->port());
    r.Send(c.method + " " + c.target + " HTTP/1.1\r\nHost: localhost:" + port +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::string got = r.ReadUntil("");
    // Stops here on a short reply, because substr with a start past the end of the string throws.
    ASSERT_GE(got.size(), 12u) << got;
    EXPECT_EQ(got.substr(9, 3), std::to_string(c.status)) << got;
    auto reqs = fake_->Requests();
    if (c.status == 200) {
      ++forwarded;
      ASSERT_EQ(reqs.size(), forwarded);
      // The target arrives byte for byte, with its escapes neither decoded nor rewritten.
      EXPECT_EQ(reqs.back().target, c.target);
      EXPECT_EQ(reqs.back().method, c.method);
    } else {
      EXPECT_EQ(reqs.size(), forwarded) << "nothing may reach the upstream";
      std::string want = c.status == 404 ? "not found\n" : "invalid request target\n";
      EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), want);
    }
  }
}

// A status the proxy has no phrase for still gets the blank before the empty
// phrase; two Host fields are refused rather than judged by the first.
TEST_F(ProxyTest, StatusLinesAndHostFieldsFollowTheMessageSyntax) {
  StartProxy();
  // The expected line for 202 is "HTTP/1.1 202 " with the blank before CRLF, even though 202 has a
  // usual phrase. The message syntax wants that blank also when no phrase follows it.
  for (int status : {202, 299, 418}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(fake_->Script("GET /mcp", testsupport::AnswerJson(status, "x")));
    std::string got = Get("/mcp");
    EXPECT_EQ(got.substr(0, got.find("\r\n") + 2), "HTTP/1.1 " + std::to_string(status) + " \r\n") << got;
  }
  ASSERT_TRUE(fake_->Script("GET /mcp", testsupport::AnswerJson(200, "x")));
  EXPECT_EQ(Get("/mcp").substr(0, 17), "HTTP/1.1 200 OK\r\n");

  std::string port = std::to_string(listener_->port());
  // Four scripted answers have been fetched by now, so the check at the end compares with this
  // count rather than with zero.
  size_t before = fake_->Requests().size();
  // Two equal Host fields are refused just as two different ones are, in either order, so no
  // reader has to choose between them.
  for (std::string hosts : {"Host: localhost:" + port + "\r\nHost: evil.example\r\n",
                            "Host: localhost:" + port + "\r\nHost: localhost:" + port + "\r\n",
                            "Host: evil.example\r\nHost: localhost:" + port + "\r\n"}) {
    SCOPED_TRACE(hosts);
    Raw r(listener_->port());
    r.Send("GET /mcp HTTP/1.1\r\n" + hosts + "Connection: close\r\n\r\n");
    std::string got = r.ReadUntil("");
    EXPECT_EQ(got.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n") << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "duplicate Host header\n");
  }
  EXPECT_EQ(fake_->Requests().size(), before);
}

// Both directions work by a list of what may pass. The client's own credentials and agent name
// stay behind and the gateway token is added, while of the upstream's headers the cookie, the
// unknown one and the content coding are dropped.
TEST_F(ProxyTest, ForwardsOnlyGatewayAndSessionHeaders) {
  StartProxy();
  ASSERT_TRUE(
      fake_->Script("GET /mcp?x=1", R"({"status":200,"body":"ok","headers":[["Set-Cookie","s=1"],["X-Other","1"],
      ["Content-Encoding","gzip"],["Cache-Control","no-cache"],["Cache-Control","no-store"],
      ["Mcp-Session-Id","sess-9"],["Content-Type","application/json"]]})"));
  std::string got = Get("/mcp?x=1",
                        "Authorization: Bearer mine\r\nCookie: c=1\r\nMcp-Session-Id: sess-9\r\n"
                        "User-Agent: tool\r\nContent-Type: application/json\r\n");
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/mcp?x=1");
  EXPECT_EQ(reqs[0].Header(vok::dataplane::kGatewayHeader), "tok-0");
  EXPECT_EQ(reqs[0].Header("Mcp-Session-Id"), "sess-9");
  // The client sent no Accept field; the proxy supplies this one, which allows a plain JSON answer
  // as well as an event stream.
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json, text/event-stream");
  // The client sent no Accept-Encoding, so its absence upstream shows that the proxy does not add
  // one by itself either.
  for (const char* gone : {"Authorization", "Cookie", "User-Agent", "Accept-Encoding"})
    EXPECT_FALSE(reqs[0].Header(gone).has_value()) << gone;

  // Keeps the CRLF of the last header line, so that a match ending in CRLF works for whichever
  // header comes last.
  std::string head = got.substr(0, got.find("\r\n\r\n") + 2);
  EXPECT_EQ(head.find("Set-Cookie"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Other"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
  // A repeated header keeps both its values, on separate lines and in the order the upstream sent
  // them.
  EXPECT_NE(head.find("Cache-Control: no-cache\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Mcp-Session-Id: sess-9\r\n"), std::string::npos) << head;
  EXPECT_EQ(got.substr(got.size() - 2), "ok");
}

// A repeated field is cut to its first value, and an empty one is left out altogether rather than
// sent on empty. With "a" then "b" as Last-Event-ID, the upstream sees one field holding "a".
TEST_F(ProxyTest, PassesTheTransportsOwnHeadersFirstValueWhenNotEmpty) {
  StartProxy();
  struct Case {
    const char* name;
    std::string sent;  // header lines of the local request
    std::optional<std::string> protocol, last_event;
  } cases[] = {
      {"both", "MCP-Protocol-Version: 2025-06-18\r\nLast-Event-ID: ev-41\r\n", "2025-06-18", "ev-41"},
      {"names in any case", "mcp-protocol-version: 2025-03-26\r\nlast-event-id: 7\r\n", "2025-03-26", "7"},
      {"first value only",
       "MCP-Protocol-Version: 2025-06-18\r\nMCP-Protocol-Version: 1999-01-01\r\nLast-Event-ID: a\r\n"
       "Last-Event-ID: b\r\n",
       "2025-06-18", "a"},
      {"empty values stay out", "MCP-Protocol-Version: \r\nLast-Event-ID:\r\n", std::nullopt, std::nullopt},
      {"absent", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record and the scripts of the last case, so the single request expected below
    // belongs to this one.
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(200, "ok")));
    // The whole request is written before anything is read.
    Raw r(listener_->port());
    r.Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Type: application/json\r\n" + c.sent +
           "Authorization: Bearer mine\r\nCookie: c=1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(r.ReadUntil("").substr(0, 12), "HTTP/1.1 200");
    auto reqs = fake_->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("MCP-Protocol-Version"), c.protocol);
    EXPECT_EQ(reqs[0].Header("Last-Event-ID"), c.last_event);
    // Header gives one value only; counting the values shows that no second copy of the field went
    // along.
    EXPECT_EQ(reqs[0].HeaderValues("MCP-Protocol-Version").size(), c.protocol ? 1u : 0u);
    EXPECT_EQ(reqs[0].HeaderValues("Last-Event-ID").size(), c.last_event ? 1u : 0u);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body, "{}");
    for (const char* gone : {"Authorization", "Cookie"}) EXPECT_FALSE(reqs[0].Header(gone).has_value()) << gone;
  }
}

TEST_F(ProxyTest, RetriesOnceAfter401) {
  StartProxy();
  // Both answers are 401, each with its own body. The client must get the second as it came, which
  // shows that the proxy gives up after one retry instead of refreshing again.
  ASSERT_TRUE(fake_->Script(
      "POST /mcp", "[" + testsupport::AnswerJson(401, "first") + "," + testsupport::AnswerJson(401, "second") + "]"));
  Raw r(listener_->port());
  r.Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
  std::string got = r.ReadUntil("");
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 401");
  EXPECT_EQ(got.substr(got.size() - 6), "second");
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The retry carries the refreshed token and the same body again.
  EXPECT_EQ(reqs[1].Header(vok::dataplane::kGatewayHeader), "tok-1");
  EXPECT_EQ(reqs[1].body, "body");
}

TEST_F(ProxyTest, FailedRefreshAnswers401AndLogsTwoLines) {
  // Set before the proxy starts, because the flag is not atomic.
  auth_.fail_refresh = true;
  StartProxy();
  ASSERT_TRUE(fake_->Script("GET /mcp", testsupport::AnswerJson(401, "no")));
  std::string got = Get("/mcp");
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 401");
  // The client gets the proxy's own text, not the upstream's "no"; the reason for the failure goes
  // to the log alone.
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "gateway authentication failed\n");
  std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find(" upstream 401; refreshing gateway token and retrying once\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" token refresh failed: token service down\n"), std::string::npos) << log;
}

// The first event, "data: one" and two line breaks, is 11 bytes long, and the fake stalls for 2 s
// right after it. Seeing it within 1.5 s proves that the proxy passes on what it has instead of
// waiting for more of the body.
TEST_F(ProxyTest, StreamsEachPieceAsItArrives) {
  StartProxy();
  std::string ev1 = "data: one\n\n", ev2 = "data: two\n\n";
  ASSERT_TRUE(fake_->Script(
      "GET /mcp/sse", R"({"status":200,"framing":"chunked","body":")" + std::string("data: one\\n\\ndata: two\\n\\n") +
                          R"(","stall_at":11,"stall_body_ms":2000,"headers":[["Content-Type","text/event-stream"]]})"));
  Raw r(listener_->port());
  r.Send("GET /mcp/sse HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  auto t0 = std::chrono::steady_clock::now();
  std::string first = r.ReadUntil(ev1, 1500ms);
  EXPECT_NE(first.find(ev1), std::string::npos) << first;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  // The final chunk marks a complete stream, so this read ends although the connection may stay
  // open.
  std::string all = r.ReadUntil("0\r\n\r\n");
  EXPECT_NE(all.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(all.find(ev2), std::string::npos) << all;
}

// HTTP/1.0 has no chunked coding, so the upstream's chunks are taken apart and sent as plain
// bytes. Closing the connection is then the one sign of the end.
TEST_F(ProxyTest, HttpOneZeroClientGetsCloseDelimitedBody) {
  StartProxy();
  ASSERT_TRUE(fake_->Script("GET /mcp/s", R"({"status":200,"framing":"chunked","body":"abc"})"));
  Raw r(listener_->port());
  r.Send("GET /mcp/s HTTP/1.0\r\nHost: " + Host() + "\r\n\r\n");
  std::string got = r.ReadUntil("");
  EXPECT_TRUE(r.closed());
  EXPECT_EQ(got.find("Transfer-Encoding"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "abc");
}

TEST_F(ProxyTest, UpstreamFailures) {
  vok::proxy::Limits limits;
  // Far below the 2 s the fake waits before its head, so the time-out comes first.
  limits.response_header = 300ms;
  StartProxy(limits);
  ASSERT_TRUE(fake_->Script("GET /mcp/slow", R"({"status":200,"delay_ms":2000,"body":"late"})"));
  std::string got = Get("/mcp/slow");
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 504") << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "gateway timeout\n");
  // This read also takes the time-out's line out of the pipe, so the count further down sees the
  // cut body alone.
  EXPECT_NE(Log().find(" gateway timeout: "), std::string::npos);

  // A body cut short: one log line, the local connection closed, no final chunk.
  ASSERT_TRUE(fake_->Script("GET /mcp/cut", R"({"status":200,"framing":"chunked","chunk_size":10,"body_size":100,
      "cut":"mid_body","cut_at":50,"reset":true})"));
  Raw r(listener_->port());
  // No "Connection: close" here: the close seen below is the proxy's own answer to the broken
  // body. The status has already been sent by then, so closing without a final chunk is the way
  // left to show the failure.
  r.Send("GET /mcp/cut HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  std::string cut = r.ReadUntil("");
  EXPECT_TRUE(r.closed());
  EXPECT_EQ(cut.find("0\r\n\r\n"), std::string::npos) << cut;
  std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find(" upstream stream ended: "), std::string::npos) << log;
}

// A dial that fails is answered 502 with one log line saying why, whether
// the TCP connect or the TLS handshake failed.
TEST_F(ProxyTest, AFailedDialAnswers502WithItsReason) {
  testsupport::TempDir dir("vok-proxy-dial-");
  testsupport::TestCerts certs;
  std::string err;
  ASSERT_TRUE(testsupport::MakeCerts(dir.path(), &certs, &err)) << err;
  auto wrong = testsupport::Fake::Start("server", {"--certs", certs.dir, "--tls", "wrong-name", "--no-http"}, &err);
  ASSERT_NE(wrong, nullptr) << err;
  std::string nobody;  // a port just freed
  {
    // Takes a free port and gives it back at the end of the block. With no listener there, a
    // connect to it is refused at once.
    auto l = vok::proxy::Listen(0);
    ASSERT_TRUE(l.ok());
    nobody = "127.0.0.1:" + std::to_string((*l)->port());
  }
  const std::string wrong_host = "localhost:" + std::to_string(wrong->tls_port());
  routes_ = {{"/mcp/wrong-name", {"https", wrong_host, ""}}, {"/mcp/nobody", {"https", nobody, ""}}};
  net::TlsSettings tls;
  // With the test CA accepted, the wrong name is the one thing left for the handshake to fail on.
  tls.ca_pem = testsupport::Slurp(certs.ca);
  StartProxy({}, tls);
  struct Case {
    const char* target;
    std::string logged;
  } cases[] = {
      {"/mcp/wrong-name",
       "GET https://" + wrong_host + ": tls handshake with localhost: certificate verify failed: hostname mismatch"},
      {"/mcp/nobody",
       "GET https://" + nobody + ": dial tcp " + nobody + ": connect " + nobody + ": connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string got = Get(c.target);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 502") << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "gateway unreachable\n");
    std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // Matches the end of the line, because what comes before the message is not fixed here.
    EXPECT_TRUE(log.ends_with(" gateway unreachable: " + c.logged + "\n")) << log;
  }
}

// The upstream's TLS as every other road's: 1.2 and 1.3 only, and the name
// in the subjectAltName alone. A refused upstream hears no request.
TEST_F(ProxyTest, TheUpstreamSpeaksTls12AndUpToAServerNamedInItsAltNames) {
  testsupport::TempDir dir("vok-proxy-tls-");
  testsupport::TestCerts certs;
  std::string err;
  ASSERT_TRUE(testsupport::MakeCerts(dir.path(), &certs, &err)) << err;
  struct Case {
    std::vector<std::string> args;
    std::string logged;  // "": forwarded
  };
  const std::vector<Case> cases = {
      {{"--tls-version", "TLSv1"}, "tlsv1 alert protocol version"},
      {{"--tls-version", "TLSv1.1"}, "tlsv1 alert protocol version"},
      {{"--tls-version", "TLSv1.2"}, ""},
      {{"--tls-version", "TLSv1.3"}, ""},
      {{"--tls", "no-san"}, "certificate verify failed: hostname mismatch"},
  };
  std::vector<std::unique_ptr<testsupport::Fake>> servers;
  // One upstream per case, reached through the prefixes "/mcp/0" to "/mcp/4". With single digits
  // no prefix is the beginning of another. They are all started before the proxy, which copies the
  // routes when it starts.
  for (size_t i = 0; i < cases.size(); ++i) {
    // The case's own arguments come after these, so the last case names --tls twice, with "no-san"
    // second.
    std::vector<std::string> args = {"--certs", certs.dir, "--tls", "ca", "--no-http"};
    args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
    servers.push_back(testsupport::Fake::Start("server", args, &err));
    ASSERT_NE(servers.back(), nullptr) << err;
    ASSERT_TRUE(servers.back()->Script("GET *", R"({"status":200,"body":"up","times":0})"));
    routes_.push_back(
        {"/mcp/" + std::to_string(i), {"https", "localhost:" + std::to_string(servers[i]->tls_port()), ""}});
  }
  net::TlsSettings tls;
  tls.ca_pem = testsupport::Slurp(certs.ca);
  StartProxy({}, tls);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].args));
    std::string got = Get("/mcp/" + std::to_string(i));
    // Read in every round, also where it goes unused, so that lines of one case cannot be taken
    // for those of the next.
    std::string log = Log();
    if (cases[i].logged.empty()) {
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got;
      EXPECT_EQ(servers[i]->Requests().size(), 1u);
    } else {
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 502") << got;
      EXPECT_TRUE(log.ends_with(": " + cases[i].logged + "\n")) << log;
      // The handshake has to fail before the request is written, or the token in its headers would
      // already have been sent.
      EXPECT_EQ(servers[i]->Requests().size(), 0u);
    }
  }
}

TEST_F(ProxyTest, ExpectContinueAndBodyLimit) {
  StartProxy();
  ASSERT_TRUE(fake_->Script("POST /mcp", testsupport::AnswerJson(200, "done")));
  Raw r(listener_->port());
  // Just the head. A client that asks for 100-continue holds its body back until told to go on, so
  // the proxy has to reply before it has read the three bytes.
  r.Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_NE(r.ReadUntil("\r\n\r\n", 2000ms).find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos);
  r.Send("abc");
  EXPECT_NE(r.ReadUntil("done").find("HTTP/1.1 200"), std::string::npos);

  Raw big(listener_->port());
  // The declared length is one byte over the limit and no body follows. The refusal has to come
  // from the header alone; waiting for the body would hang.
  big.Send("POST /mcp HTTP/1.1\r\nHost: " + Host() +
           "\r\nContent-Length: " + std::to_string(vok::proxy::kBodyLimit + 1) + "\r\n\r\n");
  std::string got = big.ReadUntil("");
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 400") << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "failed to read request body\n");
  // The one request is the small one from the first half: the oversized one never got as far as
  // the upstream.
  EXPECT_EQ(fake_->Requests().size(), 1u);
}

// A client that writes its whole request before it reads, as most do: the
// refusal must reach it, not a reset caused by the body left unread.
TEST_F(ProxyTest, OversizedRequestWrittenWholeStillReadsItsRefusal) {
  StartProxy();
  // One MiB over the limit, so much is still unread at the moment the proxy decides to refuse.
  const size_t size = vok::proxy::kBodyLimit + (1u << 20);
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\n";
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string piece(1u << 20, 'x');
  // The chunk size is hexadecimal: 100000 is 1048576, the length of piece. With no total declared,
  // the proxy can notice the excess only while reading.
  for (size_t sent = 0; sent < size; sent += piece.size()) chunked += "100000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"declared length", head + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'y')},
      {"chunked", chunked},
  };
  for (const auto& c : cases) {
    // Whether a reset overtakes the reply depends on timing, so one good run proves little and
    // each form is sent four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(attempt));
      Raw r(listener_->port());
      r.Send(c.request);
      std::string got = r.ReadUntil("");
      // The connection has to close after the refusal, since what remains of the body could not be
      // told from a next request.
      EXPECT_TRUE(r.closed());
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 400") << got.substr(0, 200);
      EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "failed to read request body\n");
    }
  }
  EXPECT_TRUE(fake_->Requests().empty());
}

// A client that writes its request and ends its side has cancelled it:
// whatever the pools hold, nothing is written back, and no 502 goes
// without a log line.
TEST_F(ProxyTest, AClientThatHangsUpWithItsRequestGetsNothingWhateverThePoolsHold) {
  StartProxy();
  ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(200, "up")));
  for (bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "a kept upstream connection" : "none kept");
    // Answered, its upstream connection is kept for the next request.
    if (warm) {
      // Also leaves the proxy with an upstream connection that it can reuse, which is the state
      // the second round is about.
      ASSERT_EQ(Get("/mcp").substr(0, 12), "HTTP/1.1 200");
    }
    for (int i = 0; i < 4; ++i) {
      Raw r(listener_->port());
      // The head is read before the body comes with the client's end.
      r.Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 2\r\n\r\n");
      // Gives the proxy time to read the head on its own, so that the body and the client's end
      // arrive together afterwards.
      std::this_thread::sleep_for(50ms);
      r.SendAndHangUp("{}");
      EXPECT_EQ(r.ReadUntil("", 3000ms), "");
      EXPECT_TRUE(r.closed());
    }
    // An empty log rules out that the hang-up was handled as a gateway failure, which would leave
    // a line.
    EXPECT_EQ(Log(), "");
  }
  // Nine requests were made in all, eight of them cancelled.
  EXPECT_EQ(fake_->Requests().size(), 1u);  // the warming request alone
}

// A request its head refuses is answered at once, also when the client
// waits for "100 Continue" before it sends the body, and the connection
// closes after it.
TEST_F(ProxyTest, ARefusedRequestAwaiting100ContinueIsAnsweredAtOnce) {
  StartProxy();
  struct Case {
    const char* name;
    std::string head;
    std::string status;
  } cases[] = {
      {"foreign host", "POST /mcp HTTP/1.1\r\nHost: evil.example\r\n", "403"},
      {"wrong method", "PUT /mcp HTTP/1.1\r\nHost: " + Host() + "\r\n", "405"},
      {"wrong target", "POST /v1/admin/auth/token HTTP/1.1\r\nHost: " + Host() + "\r\n", "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(listener_->port());
    // The ten bytes announced are never sent. A proxy that read the body before refusing would
    // wait for them, while the client waits for the proxy.
    r.Send(c.head + "Content-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    auto t0 = std::chrono::steady_clock::now();
    std::string got = r.ReadUntil("", 5000ms);
    EXPECT_TRUE(r.closed());
    // The read itself may last 5 s, so this tighter bound is what proves that the answer did not
    // wait for some time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + c.status) << got;
    // The client may still send the body it announced, so the connection cannot be used again, and
    // the header tells it so.
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  }
  EXPECT_TRUE(fake_->Requests().empty());
}

// A field too large to take is refused, with one log line that holds no
// byte of it, and the proxy serves the next client.
TEST_F(ProxyTest, AFieldTooLargeIsRefusedWithOneLogLine) {
  StartProxy();
  ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(200, "up")));
  Raw r(listener_->port());
  // The value alone is 70000 bytes, well past the limit of 65536 for one field.
  r.Send("GET /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nCookie: " + std::string(70000, 'c') + "\r\n\r\n");
  std::string got = r.ReadUntil("");
  EXPECT_TRUE(r.closed());
  // The first 48 bytes take in the whole status line and the start of the next, which shows that
  // the phrase ends where it should.
  EXPECT_EQ(got.substr(0, 48), "HTTP/1.1 431 Request Header Fields Too Large\r\nCo") << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "request header fields too large\n");
  std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // 70006 is the 6 bytes of the name "Cookie" and the 70000 of its value. The line gives sizes
  // only, as a cookie may hold a secret.
  EXPECT_NE(log.find(" request refused: a header field of 70006 bytes, over the limit of 65536\n"), std::string::npos)
      << log;
  EXPECT_EQ(Get("/mcp").substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(fake_->Requests().size(), 1u);
}

TEST_F(ProxyTest, ShutdownEndsIdleConnectionsAtOnce) {
  StartProxy();
  ASSERT_TRUE(fake_->Script("GET /mcp/a", testsupport::AnswerJson(200, "a")));
  // Sent without "Connection: close", so after the answer the connection stays open with no
  // request on it.
  Raw idle(listener_->port());
  idle.Send("GET /mcp/a HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  ASSERT_NE(idle.ReadUntil("\r\n\r\na").find("HTTP/1.1 200"), std::string::npos);
  auto t0 = std::chrono::steady_clock::now();
  StopProxy();
  // An idle connection has nothing to finish, so the shutdown must not spend its grace period on
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(serve_err_) << serve_err_->Message();
  idle.ReadUntil("", 2000ms);
  EXPECT_TRUE(idle.closed());
  EXPECT_NE(Log().find(" shutting down\n"), std::string::npos);
}

// What a client and the upstream see of one proxy, for a few kinds of
// exchange, whether the loop forwards them or, when the token is not at
// hand, a serving thread does.
struct Seen {
  // One whole reply for each request, in the order they were sent.
  std::vector<std::string> replies;
  std::vector<std::string> upstream;  // method, target, token, accept and body of each request
};

// Plays the same six exchanges against a proxy of its own. The fake is reset and the token
// provider is new, so both runs begin with "tok-0" and an empty record, and any difference comes
// from the road taken. Failed expectations here do not stop the function, because ASSERT cannot be
// used where a value is returned.
Seen SeenThrough(testsupport::Fake& fake, bool at_hand) {
  EXPECT_TRUE(fake.Reset());
  EXPECT_TRUE(fake.Script("GET /mcp", testsupport::AnswerJson(200, "up", {{"Content-Type", "application/json"}})));
  EXPECT_TRUE(fake.Script("POST /mcp", testsupport::AnswerJson(200, "posted")));
  EXPECT_TRUE(fake.Script("GET /mcp/sse", R"({"status":200,"framing":"chunked","chunk_size":5,"body":"data: one\n\n",
      "headers":[["Content-Type","text/event-stream"],["Mcp-Session-Id","s-1"]]})"));
  EXPECT_TRUE(fake.Script("POST /mcp/401",
                          "[" + testsupport::AnswerJson(401, "no") + "," + testsupport::AnswerJson(200, "yes") + "]"));
  EXPECT_TRUE(fake.Script("GET /mcp/teapot", testsupport::AnswerJson(418, "short and stout")));
  EXPECT_TRUE(fake.Script("GET /mcp/old", R"({"status":200,"framing":"chunked","body":"abc"})"));
  FakeAuth auth;
  // Set before the proxy is built, which is what chooses the road for the whole run.
  auth.at_hand = at_hand;
  ServingProxy proxy(fake.Authority(), &auth);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(proxy.port()) + "\r\n";
  Seen seen;
  // Two plain exchanges, a chunked event stream, a 401 that is retried, a status outside the usual
  // ones and an HTTP/1.0 client. The tests on the results use the positions in this list: 2 is the
  // stream and 3 is the retry.
  for (std::string request : {
           "GET /mcp HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
           "POST /mcp HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 7\r\n" +
               "Connection: close\r\n\r\n{\"a\":1}",
           "GET /mcp/sse HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
           "POST /mcp/401 HTTP/1.1\r\n" + host + "Content-Length: 2\r\nConnection: close\r\n\r\n{}",
           "GET /mcp/teapot HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
           "GET /mcp/old HTTP/1.0\r\n" + host + "\r\n",
       }) {
    Raw r(proxy.port());
    r.Send(request);
    seen.replies.push_back(r.ReadUntil(""));
  }
  proxy.Stop();
  for (const auto& q : fake.Requests()) {
    // A missing header is written as "-", so an absent token or Accept shows up as a difference
    // instead of vanishing from the line.
    seen.upstream.push_back(q.method + " " + q.target + " " + q.Header(vok::dataplane::kGatewayHeader).value_or("-") +
                            " " + q.Header("Accept").value_or("-") + " " + q.body);
  }
  return seen;
}

TEST_F(ProxyTest, TheLoopAndAServingThreadAnswerAlike) {
  Seen loop = SeenThrough(*fake_, true), thread = SeenThrough(*fake_, false);
  ASSERT_EQ(loop.replies.size(), 6u);
  // The replies are compared whole, so the two roads must agree on header order and chunk bounds
  // too, and nothing that changes from run to run may appear in them.
  EXPECT_EQ(loop.replies, thread.replies);
  EXPECT_EQ(loop.upstream, thread.upstream);
  // Six requests from the client and one retry, for the POST that got 401.
  EXPECT_EQ(loop.upstream.size(), 7u);  // the refused one sent again
  EXPECT_EQ(loop.replies[2].substr(loop.replies[2].size() - 5), "0\r\n\r\n") << loop.replies[2];
  EXPECT_NE(loop.replies[3].find("yes"), std::string::npos) << loop.replies[3];
}

TEST(ProxyListen, PortInUseIsAUsageError) {
  // Kept alive through the test: the port is taken only as long as this listener exists.
  auto first = vok::proxy::Listen(0);
  ASSERT_TRUE(first.ok());
  auto second = vok::proxy::Listen((*first)->port());
  ASSERT_FALSE(second.ok());
  const auto* e = base::As<vok::proxy::PortInUseError>(second.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Port, (*first)->port());
  // The same error answers to both types. Callers that know only usage errors still handle it,
  // while others can read the port from it.
  EXPECT_NE(base::As<vok::errs::UsageError>(second.error()), nullptr);
  EXPECT_EQ(
      second.error()->Message().rfind("local port " + std::to_string((*first)->port()) + " is not available: ", 0), 0u);
  int flags = ::fcntl((*first)->fd(), F_GETFD);
  // The listener must not be inherited by a program the process starts, or the port would stay
  // taken after the proxy ends.
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

// A loopback upstream that accepts, may write a head of its own, and then
// only watches for its connection to close: how soon the proxy lets go.
class WatchingUpstream {
 public:
  explicit WatchingUpstream(std::string send) : send_(std::move(send)), listener_(std::move(*vok::proxy::Listen(0))) {
    // Started in the body, after all the members are set, including closed_after_, which is
    // declared after the thread.
    thread_ = std::thread([this] { Run(); });
  }
  ~WatchingUpstream() {
    // Run uses the members, so it has to be over before they go. When nobody connects, this waits
    // until its poll of 8 s gives up.
    if (thread_.joinable()) thread_.join();
  }
  std::string Authority() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
  // How long after the request arrived the proxy closed; -1: not within 8 s.
  Millis ClosedAfter() {
    // Waits for Run to end. The join also makes closed_after_ safe to read without a lock, since
    // no other thread writes it afterwards.
    if (thread_.joinable()) thread_.join();
    return closed_after_;
  }

 private:
  void Run() {
    pollfd lp{listener_->fd(), POLLIN, 0};
    // Nobody came within 8 s: the result stays at -1 and the test fails with a message instead of
    // hanging.
    if (::poll(&lp, 1, 8000) <= 0) return;
    int c = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    // Reads on to the blank line that ends the head, which may arrive in several pieces. The clock
    // starts after it, so the time spent on connecting is not counted.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    auto t0 = std::chrono::steady_clock::now();
    // MSG_NOSIGNAL turns a connection already closed into an error return; without it SIGPIPE
    // would end the test program.
    if (!send_.empty()) (void)!::send(c, send_.data(), send_.size(), MSG_NOSIGNAL);
    auto end = t0 + 8s;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{c, POLLIN, 0};
      // Waits in steps of 100 ms so that the deadline is looked at again. A receive of 0 or less
      // means that the proxy closed or reset the connection; bytes that still arrive are thrown
      // away.
      if (::poll(&p, 1, 100) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) {
        closed_after_ = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - t0);
        break;
      }
    }
    ::close(c);
  }

  std::string send_;
  std::unique_ptr<net::server::Listener> listener_;
  std::thread thread_;
  Millis closed_after_{-1};
};

TEST_F(ProxyTest, ClientLeavingClosesTheUpstreamAtOnce) {
  // The first upstream never answers, and the second sends its head and one event and then falls
  // silent. In the chunk, "b" is hexadecimal for 11, the length of the event. Both are built
  // before the proxy starts, because the routes need their ports.
  WatchingUpstream held(""),
      stream(
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
          "b\r\ndata: one\n\n\r\n");
  routes_ = {{"/mcp/held", {"http", held.Authority(), ""}}, {"/mcp/stream", {"http", stream.Authority(), ""}}};
  StartProxy();
  struct Case {
    const char* name;
    const char* target;
    WatchingUpstream& up;
    std::string client_waits_for;  // "": a moment
  } cases[] = {
      {"headers held back", "/mcp/held", held, ""},
      {"an idle event stream", "/mcp/stream", stream, "data: one\n\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Raw r(listener_->port());
      r.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
      if (c.client_waits_for.empty()) {
        // There is no reply to wait for, so this pause lets the request reach the upstream before
        // the client goes.
        std::this_thread::sleep_for(300ms);
      } else {
        EXPECT_NE(r.ReadUntil(c.client_waits_for, 3000ms).find(c.client_waits_for), std::string::npos);
      }
    }  // the client leaves
    Millis after = c.up.ClosedAfter();
    // The -1 of an upstream that saw no close would pass the upper bound below, so it is ruled out
    // first.
    EXPECT_GE(after.count(), 0) << "the upstream connection stayed open";
    EXPECT_LT(after, 3000ms);
  }
  StopProxy();
  std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // "shutting down" alone
  EXPECT_NE(log.find(" shutting down\n"), std::string::npos) << log;
}

// Each case stalls at a different stage: the TCP connect, the TLS handshake, or the wait for the
// response head. The client gets the same 504 for all three, and the log says which stage ran out
// of time.
TEST_F(ProxyTest, UpstreamThatNeverAnswersTimesOut) {
  std::string err;
  auto blackhole = testsupport::Fake::Start("blackhole", {}, &err);
  ASSERT_NE(blackhole, nullptr) << err;
  // Accepts TCP (the kernel does) and never speaks TLS.
  auto silent = vok::proxy::Listen(0);
  ASSERT_TRUE(silent.ok());
  routes_ = {{"/mcp/never", {"http", blackhole->Authority(), ""}},
             {"/mcp/tls", {"https", "127.0.0.1:" + std::to_string((*silent)->port()), ""}}};
  vok::proxy::Limits limits;
  // Limits are handed over when the proxy starts, so they are set first. The slow answer takes 3
  // s, ten times as long as allowed.
  limits.dial = 300ms;
  limits.response_header = 300ms;
  StartProxy(limits);
  ASSERT_TRUE(fake_->Script("GET /mcp/slow", R"({"status":200,"delay_ms":3000,"body":"late"})"));
  struct Case {
    const char* name;
    const char* target;
    const char* logged;
  } cases[] = {
      {"headers held back", "/mcp/slow", "response-header time-out of 300 ms exceeded"},
      {"never-accepting upstream", "/mcp/never", "connect time-out of 300 ms exceeded"},
      {"stalled TLS handshake", "/mcp/tls", "TLS handshake time-out of 300 ms exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t0 = std::chrono::steady_clock::now();
    std::string got = Get(c.target);
    // Shorter than the 3 s of the slow answer, so a proxy that sat the wait out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 504") << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "gateway timeout\n");
    std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(" gateway timeout: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  StopProxy();
}

// An answer read until the connection closes is whole only when TLS said
// so: after a bare end of the link the client's reply is cut off unfinished,
// with no final chunk, as after every other cut.
TEST_F(ProxyTest, AnUpstreamBodyEndedByABareTlsCloseIsNeverCompleted) {
  testsupport::TempDir dir("vok-proxy-tls-");
  testsupport::TestCerts certs;
  std::string err;
  ASSERT_TRUE(testsupport::MakeCerts(dir.path(), &certs, &err)) << err;
  auto gateway = testsupport::Fake::Start("server", {"--certs", certs.dir, "--tls", "ca", "--no-http"}, &err);
  ASSERT_NE(gateway, nullptr) << err;
  routes_ = {{"/mcp", {"https", "localhost:" + std::to_string(gateway->tls_port()), ""}}};
  net::TlsSettings tls;
  tls.ca_pem = testsupport::Slurp(certs.ca);
  StartProxy({}, tls);
  // The upstream sends the same bytes both times; the one difference is whether TLS announces the
  // end before the connection closes.
  for (bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "close_notify" : "bare close");
    // Doubled braces are literal ones for fmt, and the bool is printed as true or false, which is
    // valid JSON as it stands.
    ASSERT_TRUE(gateway->Script("GET /mcp",
                                fmt::format(R"({{"framing":"close","body":"all of it","close_notify":{}}})", notify)));
    Raw r(listener_->port());
    r.Send("GET /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n");
    std::string got = r.ReadUntil("");
    EXPECT_TRUE(r.closed());
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got;
    // With no length known in advance, the body goes to the client chunked: 9 is the length of
    // "all of it". It arrives in both rounds, since the cut is noticed only after it.
    EXPECT_NE(got.find("\r\n9\r\nall of it\r\n"), std::string::npos) << got;
    // The final chunk has to be there in the announced case and missing in the other, so one
    // comparison covers both.
    EXPECT_EQ(got.ends_with("\r\n0\r\n\r\n"), notify) << got;
    std::string log = Log();
    if (notify) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
      EXPECT_NE(log.find(" upstream stream ended: "), std::string::npos) << log;
      EXPECT_NE(log.find("closed without close_notify"), std::string::npos) << log;
    }
  }
}

TEST_F(ProxyTest, ShutdownEndsAnIdleEventStreamAtOnce) {
  StartProxy();
  // The stall begins after the 11 bytes of the first event and would last 10 s, much longer than
  // the 2 s allowed for the stop.
  ASSERT_TRUE(fake_->Script("GET /mcp/sse", R"({"status":200,"framing":"chunked","body":"data: one\n\ndata: two\n\n",
      "stall_at":11,"stall_body_ms":10000,"headers":[["Content-Type","text/event-stream"]]})"));
  Raw r(listener_->port());
  r.Send("GET /mcp/sse HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  ASSERT_NE(r.ReadUntil("data: one", 3000ms).find("data: one"), std::string::npos);
  auto t0 = std::chrono::steady_clock::now();
  StopProxy();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // A stream cut by the shutdown is no failure of it: serving ends without an error, unlike a
  // request that outlasts the grace period.
  EXPECT_FALSE(serve_err_) << serve_err_->Message();
  std::string rest = r.ReadUntil("", 2000ms);
  EXPECT_TRUE(r.closed());
  EXPECT_EQ(rest.find("0\r\n\r\n"), std::string::npos) << rest;  // no look of a complete stream
  std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find(" shutting down\n"), std::string::npos) << log;
}

TEST_F(ProxyTest, RequestStillOpenAfterTheGraceFailsTheShutdown) {
  vok::proxy::Limits limits;
  limits.grace = 1000ms;
  StartProxy(limits);
  // The answer would take 4 s, so the request is still open when the grace period of 1 s is over.
  ASSERT_TRUE(fake_->Script("GET /mcp/slow", R"({"status":200,"delay_ms":4000,"body":"late"})"));
  Raw r(listener_->port());
  r.Send("GET /mcp/slow HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  // Time for the request to be read and sent upstream. Stopped earlier, the proxy might not count
  // it as open.
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  StopProxy();
  auto took = std::chrono::steady_clock::now() - t0;
  // Slightly under the 1000 ms of grace to allow for the clock. The lower bound shows that the
  // open request was given its time, and the upper one that the rest of the 4 s was not waited
  // for.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);  // the upstream wait is cancelled, not sat out
  ASSERT_TRUE(serve_err_);
  EXPECT_EQ(serve_err_->Message(), "shutdown: requests still open after 1s");
  std::ostringstream report;
  EXPECT_EQ(vok::errs::ReportFormat(report, "text", serve_err_), 4);
  r.ReadUntil("", 2000ms);
  EXPECT_TRUE(r.closed());
  std::string log = Log();
  // The wait was ended by the proxy itself, so it must not be logged as a gateway time-out or as
  // an unreachable gateway.
  EXPECT_EQ(log.find("gateway"), std::string::npos) << log;
}

// The proxy sends a body on as it was decoded here, and the server decodes
// only chunked: any other coding is refused at the head, and one the parser
// could not frame closes the connection, so its body is not read as a
// request of its own.
TEST_F(ProxyTest, RefusesTransferCodingsOtherThanChunked) {
  StartProxy();
  ASSERT_TRUE(fake_->SetDefault(testsupport::AnswerJson(200, "up")));
  const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
  // A complete request that would be forwarded if it were read as one, since the fake answers 200
  // to anything. It would then show up as a second reply and in the fake's record.
  const std::string next =
      "POST /mcp/smuggled HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string name, fields;
    int status;
    std::string message;  // the refusal's body
    bool unframed;        // a request the parser alone would take for one without a body
  } cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", 200, "", false},
      {"chunked in capitals, with empty elements", "Transfer-Encoding: , CHUNKED ,\r\n", 200, "", false},
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", 501, "transfer coding not supported\n", false},
      {"gzip field, chunked field", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501,
       "transfer coding not supported\n", false},
      {"identity, chunked", "Transfer-Encoding: identity,chunked\r\n", 501, "transfer coding not supported\n", false},
      {"unknown coding", "Transfer-Encoding: x-vok , Chunked\r\n", 501, "transfer coding not supported\n", false},
      {"coding with a parameter", "Transfer-Encoding: gzip;level=1, chunked\r\n", 400, "malformed request\n", true},
      {"gzip", "Transfer-Encoding: gzip\r\n", 400, "malformed request\n", true},
      {"chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n", 400, "malformed request\n", true},
      {"chunked, chunked", "Transfer-Encoding: chunked, chunked\r\n", 400, "malformed request\n", true},
      {"chunked field, gzip field", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400,
       "malformed request\n", true},
  };
  size_t forwarded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(listener_->port());
    // An unframed request carries the next request as its body: were it
    // taken for a request without one, that would be served next.
    r.Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\n" + c.fields +
           (c.unframed ? "\r\n" + next : "Connection: close\r\n\r\n" + chunked));
    std::string got = r.ReadUntil("");
    // The unframed requests do not ask for the close themselves, so there it is the proxy that
    // ends the connection.
    EXPECT_TRUE(r.closed());
    ASSERT_GE(got.size(), 12u) << got;
    EXPECT_EQ(got.substr(9, 3), std::to_string(c.status)) << got;
    auto reqs = fake_->Requests();
    if (c.status == 200) {
      ASSERT_EQ(reqs.size(), ++forwarded);
      // The upstream gets the decoded five bytes, without chunk sizes around them.
      EXPECT_EQ(reqs.back().body, "hello");
      continue;
    }
    EXPECT_EQ(reqs.size(), forwarded) << "nothing may reach the upstream";
    // Looks from offset 1 to skip the status line of the first reply. Any later match would be the
    // answer to the bytes that followed the head.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << "one reply only: " << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.message);
    if (c.status == 501) {
      EXPECT_EQ(got.substr(0, 30), "HTTP/1.1 501 Not Implemented\r\n");
    }
  }
}

// Characters are checked before the shape of the label, so an empty name gets the message about
// characters. The region comes before the proxy id: with "zn-east-" and "-px" both wrong, the
// error names the region. A name of 63 characters is accepted and one of 64 refused. A control
// character is shown escaped in the message, which keeps it from acting on the terminal that
// prints it.
TEST(ProxyGatewayNames, OnlyLettersDigitsAndDashEnterTheHostName) {
  const std::string kLabel =
      R"(a host-name label is 1 to 63 letters, digits and "-", beginning and ending with a letter or digit)";
  struct Case {
    std::string region, proxy_id, error;
  } cases[] = {
      {"zn-east-1", "px-0A9", ""},
      {"zn-east-1.evil.example", "px",
       R"(invalid region "zn-east-1.evil.example": only letters, digits and "-" are allowed)"},
      {"zn-east-1", "px/../x", R"(invalid proxy id "px/../x": only letters, digits and "-" are allowed)"},
      {"zn-east-1", "px:443@evil", R"(invalid proxy id "px:443@evil": only letters, digits and "-" are allowed)"},
      {"", "px", R"(invalid region "": only letters, digits and "-" are allowed)"},
      {"zn-east-1", "", R"(invalid proxy id "": only letters, digits and "-" are allowed)"},
      {"zn\x1b[2J", "px", R"(invalid region "zn\x1b[2J": only letters, digits and "-" are allowed)"},
      {"zn east", "p\"x", R"(invalid region "zn east": only letters, digits and "-" are allowed)"},
      // Each name is a label of the host name on its own.
      {std::string(63, 'z'), std::string(63, 'p'), ""},
      {"z", "0", ""},
      {"zn-east-1", std::string(64, 'p'), R"(invalid proxy id ")" + std::string(64, 'p') + "\": " + kLabel},
      {"zn-east-1", std::string(300, 'p'), R"(invalid proxy id ")" + std::string(300, 'p') + "\": " + kLabel},
      {"zn-east-1", "-px", R"(invalid proxy id "-px": )" + kLabel},
      {"zn-east-1", "--help", R"(invalid proxy id "--help": )" + kLabel},
      {"zn-east-1", "px-", R"(invalid proxy id "px-": )" + kLabel},
      {"zn-east-1", "-", R"(invalid proxy id "-": )" + kLabel},
      {std::string(64, 'z'), "px", R"(invalid region ")" + std::string(64, 'z') + "\": " + kLabel},
      {"-zn", "px", R"(invalid region "-zn": )" + kLabel},
      {"zn-east-", "-px", R"(invalid region "zn-east-": )" + kLabel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region + " / " + c.proxy_id);
    base::Error e = vok::dataplane::CheckGatewayNames(c.region, c.proxy_id);
    if (c.error.empty()) {
      EXPECT_FALSE(e) << e->Message();
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Message(), c.error);
    // A bad name counts as wrong usage, the same type of error as a port that is taken.
    EXPECT_NE(base::As<vok::errs::UsageError>(e), nullptr);
  }
}

}  // namespace
