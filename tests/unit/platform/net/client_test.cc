// The HTTP/1.1 client against the loopback fake server: what goes on the
// wire, what comes back, keep-alive and the deadlines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <thread>

#include "tests/unit/platform/net/net_test_util.h"

namespace {

using namespace nettest;
using std::chrono::milliseconds;

// One fake server serves the whole suite, and SetUp resets it before each test, so the recorded
// requests and the count of accepted connections start from nothing. Tests that loop over cases
// with exact counts call Reset again themselves.
class HttpClient : public ::testing::Test {
 protected:
  // release() gives the server to the raw static pointer, so TearDownTestSuite must delete it. If
  // the start fails, the pointer is null, and SetUp reports that in each test.
  static void SetUpTestSuite() { fake_ = StartFake("server", {}).release(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  // A fatal failure here makes gtest skip the test body, so no test goes on to dereference a null
  // fake_ or to count on top of old records.
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
  }
  std::string Host() const { return fake_->Authority(); }
  // A script the fake rejects is recorded as a test failure with the fake's own message, but the
  // test runs on. Callers may therefore ignore the result.
  bool Script(const std::string& route, const std::string& answers) {
    std::string err;
    bool ok = fake_->Script(route, answers, &err);
    EXPECT_TRUE(ok) << err;
    return ok;
  }

  // Static because SetUpTestSuite runs before any fixture object exists and each test gets a new
  // object.
  static inline testsupport::Fake* fake_ = nullptr;
};

// Each case compares the raw request line, the full list of header names and the body with what
// the server recorded. The list is compared whole, so a header the client adds on its own account
// fails the case.
TEST_F(HttpClient, SendsExactlyTheRequestAskedFor) {
  struct Case {
    std::string name, method, target;
    Headers headers;
    // A factory rather than a reader, so that each body is made just before it is sent. Null means
    // the request has no body at all, which is a different case from a reader over an empty
    // string.
    std::function<std::shared_ptr<io::Reader>()> body;
    // Header names the server must see, in order, after Host.
    std::vector<std::string> names;
    // Compared with the last header received, so a case that sets this must also have the framing
    // header last in `names`.
    std::string framing_value;  // of Content-Length / Transfer-Encoding, "" = none expected
    std::string body_seen;
  };
  const std::string text = "a body of some forty-odd bytes, sent as is";
  Case cases[] = {
      {"GET, headers in their case and order, target untouched",
       "GET",
       "//a/../b/./c?x=%2F&y=+&",
       {{"X-Custom", "1"}, {"x-lower", "2"}, {"Authorization", "Bearer t"}, {"X-A", "a"}, {"X-A", "b"}},
       nullptr,
       {"X-Custom", "x-lower", "Authorization", "X-A", "X-A"},
       "",
       ""},
      {"a trailing question mark stays", "GET", "/p?", {}, nullptr, {}, "", ""},
      {"POST of a known length",
       "POST",
       "/post",
       {{"Content-Type", "text/plain"}},
       [&] { return std::make_shared<io::StringReader>(text); },
       {"Content-Type", "Content-Length"},
       std::to_string(text.size()),
       text},
      {"the caller's Content-Length, in its case, once",
       "PUT",
       "/put",
       {{"content-length", "42"}},
       [&] { return std::make_shared<OpaqueReader>(text); },
       {"content-length"},
       "42",
       text},
      {"a body of unknown length goes chunked",
       "POST",
       "/chunked",
       {},
       [&] { return std::make_shared<OpaqueReader>(text); },
       {"Transfer-Encoding"},
       "chunked",
       text},
      {"POST without body", "POST", "/empty", {}, nullptr, {"Content-Length"}, "0", ""},
      {"an empty known body is no body",
       "PATCH",
       "/empty",
       {},
       [] { return std::make_shared<io::StringReader>(""); },
       {"Content-Length"},
       "0",
       ""},
  };
  // The case with the caller's own Content-Length has 42 written by hand, so an edit to the text
  // that changes its length must stop here and not show up as a framing failure.
  ASSERT_EQ(text.size(), 42u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    // A new client per case starts with an empty pool, so no case runs on a connection left by the
    // one before.
    net::Client client;
    auto req = Req("http", Host(), c.target, c.method, c.headers);
    if (c.body) req.body = c.body();
    Got g = Fetch(client, req);
    ASSERT_TRUE(g.answered) << Text(g.error);
    auto recs = fake_->Requests();
    ASSERT_EQ(recs.size(), 1u);
    const auto& r = recs[0];
    EXPECT_EQ(r.request_line, c.method + " " + c.target + " HTTP/1.1");
    // Host must come first, then the caller's headers, then any framing header. For the POST of
    // known length the list is Host, Content-Type, Content-Length.
    std::vector<std::string> want = {"Host"};
    want.insert(want.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(r.HeaderNames(), want);
    EXPECT_EQ(r.HeaderValues("Host"), std::vector<std::string>{Host()});
    if (!c.framing_value.empty()) {
      EXPECT_EQ(r.headers.back().second, c.framing_value);
    }
    EXPECT_EQ(r.body, c.body_seen);
  }
}

// Each request is wrong in a single field and must fail with a message naming that field. All
// cases share the count checked at the end, which SetUp has set to zero.
TEST_F(HttpClient, RefusesRequestsThatWouldBreakTheHead) {
  struct Case {
    const char* name;
    net::Request req;
    const char* says;
  } cases[] = {
      {"no host", Req("http", "", "/"), "no host in the request"},
      {"other scheme", Req("ftp", Host(), "/"), "unsupported protocol scheme \"ftp\""},
      {"CRLF in a value", Req("http", Host(), "/", "GET", {{"X", "a\r\nInjected: 1"}}),
       "invalid header field value for \"X\""},
      {"blank in a name", Req("http", Host(), "/", "GET", {{"X Y", "1"}}), "invalid header field name"},
      {"blank in the target", Req("http", Host(), "/a b"), "invalid request target"},
      {"bad method", Req("http", Host(), "/", "G T"), "invalid method"},
      {"bad Content-Length", Req("http", Host(), "/", "POST", {{"Content-Length", "12x"}}), "invalid Content-Length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Client client;
    Got g = Fetch(client, c.req);
    EXPECT_FALSE(g.answered);
    EXPECT_TRUE(Has(Text(g.error), c.says)) << Text(g.error);
  }
  EXPECT_EQ(fake_->Accepted(), 0);  // nothing was dialled
}

// One client goes through all the cases in turn, so an answer whose end is misjudged can also
// spoil the one after it on a kept connection.
TEST_F(HttpClient, AnswerAsReceived) {
  Script("/plain", R"({"status": 200, "body": "ok"})");
  Script("/reason", R"({"status": 201, "reason": "Made It", "body": ""})");
  Script("/blank", R"({"status": 200, "reason": ""})");
  Script("/bare", R"({"status": 200, "reason": null})");
  Script("/odd", R"({"status": 599, "reason": "Custom Thing"})");
  Script("/redirect", R"({"status": 302, "headers": [["Location", "/elsewhere"]]})");
  Script("/repeat", R"({"status": 200, "headers": [["X-A", "a"], ["x-b", "1"], ["X-A", "b"]], "body": "r"})");
  // The 19 bytes do not divide by 3, so the body takes six full chunks and a last one of a single
  // byte. The trailers follow it and must not end up in the body.
  Script("/chunked", R"({"status": 200, "framing": "chunked", "chunk_size": 3, "body": "hello chunked world",
                        "trailers": [["X-T", "t"]]})");
  // Two interim heads come before the real one. The client must skip both and report 200, and the
  // Link header of the 103 must not be mixed into the final headers.
  Script("/interim", R"({"status": 200, "body": "final", "informational": [
                          {"status": 100}, {"status": 103, "headers": [["Link", "</x>"]]}]})");
  Script("/eof", R"({"status": 200, "framing": "close", "body": "until the end"})");
  struct Case {
    std::string target;
    int status;
    std::string status_text;
    std::string body;
    Headers headers_sub;  // these, in this order, among the answer's headers
  } cases[] = {
      {"/plain", 200, "200 OK", "ok", {}},
      {"/reason", 201, "201 Made It", "", {}},
      {"/blank", 200, "200", "", {}},  // "HTTP/1.1 200 "
      {"/bare", 200, "200", "", {}},   // "HTTP/1.1 200"
      {"/odd", 599, "599 Custom Thing", "", {}},
      {"/redirect", 302, "302 Found", "", {{"Location", "/elsewhere"}}},
      {"/repeat", 200, "200 OK", "r", {{"X-A", "a"}, {"x-b", "1"}, {"X-A", "b"}}},
      {"/chunked", 200, "200 OK", "hello chunked world", {}},
      {"/interim", 200, "200 OK", "final", {}},
      {"/eof", 200, "200 OK", "until the end", {}},
  };
  net::Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Got g = Fetch(client, Req("http", Host(), c.target));
    ASSERT_TRUE(g.answered) << Text(g.error);
    EXPECT_EQ(g.error, nullptr) << Text(g.error);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.status_text, c.status_text);
    EXPECT_EQ(g.body, c.body);
    // Collects the received headers whose names the case lists, in order of arrival, so that other
    // headers such as Content-Length do not matter.
    Headers sub;
    for (const auto& h : g.headers) {
      for (const auto& w : c.headers_sub) {
        if (h.first == w.first) {
          sub.push_back(h);
          // Without the break a name listed twice would match twice: in /repeat each X-A would be
          // added two times, giving five entries where three are expected.
          break;
        }
      }
    }
    EXPECT_EQ(sub, c.headers_sub);
    for (const auto& h : g.headers) EXPECT_NE(h.first, "Link") << "a 1xx header leaked";
  }
  // A 3xx is the answer: nothing else was asked for.
  int redirects = 0;
  // The comparison adds 1 for a match and 0 otherwise, so this counts the requests that followed
  // the Location header.
  for (const auto& r : fake_->Requests()) redirects += r.target == "/elsewhere";
  EXPECT_EQ(redirects, 0);
}

// The answer announces 1000 bytes that a HEAD exchange does not carry. A client that waited for
// them would hang, and one that gave up the connection would need a second one, so the single
// accept after two rounds rules out both.
TEST_F(HttpClient, HeadAnswerHasNoBody) {
  Script("/h", R"({"status": 200, "body_size": 1000, "times": 0})");
  net::Client client;
  for (int i = 0; i < 2; ++i) {
    Got g = Fetch(client, Req("http", Host(), "/h", "HEAD"));
    ASSERT_TRUE(g.answered) << Text(g.error);
    EXPECT_EQ(g.body, "");
    EXPECT_EQ(g.headers, (Headers{{"Content-Length", "1000"}}));
  }
  EXPECT_EQ(fake_->Accepted(), 1);
}

// Checks reuse in two ways: the server accepted once, and all ten requests carry the same
// connection mark in its records.
TEST_F(HttpClient, KeepAliveReusesOneConnection) {
  Script("*", R"({"status": 200, "body": "0123456789", "times": 0})");
  net::Client client;
  constexpr int kCalls = 10;
  for (int i = 0; i < kCalls; ++i) {
    Got g = Fetch(client, Req("http", Host(), "/k" + std::to_string(i)));
    ASSERT_EQ(g.error, nullptr) << Text(g.error);
  }
  EXPECT_EQ(fake_->Accepted(), 1);
  auto recs = fake_->Requests();
  ASSERT_EQ(recs.size(), static_cast<size_t>(kCalls));
  for (const auto& r : recs) EXPECT_EQ(r.conn, recs[0].conn);
}

// Each case makes one request, uses up or abandons its answer in a given way, and then makes a
// second request. That one must succeed on a new connection, so two accepts are expected every
// time.
TEST_F(HttpClient, WhenAConnectionIsNotReused) {
  struct Case {
    const char* name;
    const char* answer;
    // Returns void because gtest's ASSERT macros need that. A fatal failure inside leaves only
    // this function, not the test.
    std::function<void(net::Response&)> consume;
    Headers request_headers;
  } cases[] = {
      {"body closed before its end",
       R"({"body_size": 1048576})",
       [](net::Response& r) {
         // Takes at most 10 of 1048576 bytes. Closing with the rest outstanding must report no
         // error, yet the connection cannot serve another request with those bytes still to come.
         char buf[10];
         ASSERT_TRUE(r.body->Read(buf, sizeof buf).ok());
         EXPECT_EQ(r.body->Close(), nullptr);
       },
       {}},
      {"body dropped unread", R"({"body_size": 100000})", [](net::Response&) {}, {}},
      {"server asks to close",
       R"({"body": "x", "headers": [["Connection", "close"]]})",
       [](net::Response& r) { (void)io::ReadAll(*r.body); },
       {}},
      {"caller asks to close",
       R"({"body": "x"})",
       [](net::Response& r) { (void)io::ReadAll(*r.body); },
       {{"Connection", "close"}}},
      {"HTTP/1.0 answer",
       R"({"body": "x", "version": "HTTP/1.0"})",
       [](net::Response& r) { (void)io::ReadAll(*r.body); },
       {}},
      // Closed by the server while idle, without saying so: noticed before reuse.
      {"closed while idle",
       R"({"body": "x", "close_after_ms": 0})",
       [](net::Response& r) {
         (void)io::ReadAll(*r.body);
         // Gives the server's close time to arrive, so that the next request finds a connection
         // already closed and not one closing under it.
         std::this_thread::sleep_for(milliseconds(300));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    Script("/first", c.answer);
    Script("/second", R"({"body": "second"})");
    net::Client client;
    {
      // The inner block destroys the response before the second request is made. The case that
      // consumes nothing depends on this, since the destructor alone has to give up the connection
      // there.
      auto res = client.Do(Req("http", Host(), "/first", "GET", c.request_headers));
      ASSERT_TRUE(res.ok()) << Text(res.error());
      c.consume(*res);
    }
    Got g = Fetch(client, Req("http", Host(), "/second"));
    ASSERT_EQ(g.error, nullptr) << Text(g.error);
    EXPECT_EQ(g.body, "second");
    EXPECT_EQ(fake_->Accepted(), 2);
  }
}

TEST_F(HttpClient, AKeptConnectionClosedUnderARequestIsRedialledOnceForASafeMethod) {
  // The server reads the request on the kept-alive connection and closes it
  // without a word, as one that dropped the connection while it was idle
  // would look from here.
  const std::string small = "a small body";
  const std::string large(1 << 20, 'L');  // written from its memory, past the write chunk
  // A repeat is expected only for a GET whose body can be sent again and of whose answer nothing
  // has arrived. Then `sent` is 2, and `accepted` is 2 as well: the kept connection and the new
  // one. In the other rows both stay at 1 and the call fails.
  struct Case {
    const char* name;
    const char* method;
    const std::string* payload;  // null: no body
    bool replayable;
    std::string answers;
    bool ok;
    int sent;      // requests to /b the server saw
    int accepted;  // connections
  } cases[] = {
      {"GET", "GET", nullptr, true, R"([{"cut": "before_headers"}, {"body": "second"}])", true, 2, 2},
      {"GET reset", "GET", nullptr, true, R"([{"cut": "before_headers", "reset": true}, {"body": "second"}])", true, 2,
       2},
      {"GET of a large body", "GET", &large, true, R"([{"cut": "before_headers"}, {"body": "second"}])", true, 2, 2},
      {"only once", "GET", nullptr, true,
       R"([{"cut": "before_headers"}, {"cut": "before_headers"}, {"body": "third"}])", false, 2, 2},
      {"a body that cannot go again", "GET", &small, false, R"([{"cut": "before_headers"}, {"body": "second"}])", false,
       1, 1},
      // The server may have acted on these before it went away.
      {"POST", "POST", &small, true, R"([{"cut": "before_headers"}, {"body": "second"}])", false, 1, 1},
      {"POST of a large body", "POST", &large, true,
       R"([{"cut": "before_headers", "reset": true}, {"body": "second"}])", false, 1, 1},
      {"PUT", "PUT", &small, true, R"([{"cut": "before_headers"}, {"body": "second"}])", false, 1, 1},
      {"DELETE", "DELETE", nullptr, true, R"([{"cut": "before_headers"}, {"body": "second"}])", false, 1, 1},
      {"part of an answer came back", "GET", nullptr, true, R"([{"cut": "mid_head"}, {"body": "second"}])", false, 1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    Script("/a", R"({"body": "first"})");
    Script("/b", c.answers);
    net::Client client;
    // This exchange leaves an idle connection in the pool. Without it /b would go out on a fresh
    // connection, and a cut there is not retried, as the end of the test shows.
    ASSERT_EQ(Fetch(client, Req("http", Host(), "/a")).error, nullptr);
    auto req = Req("http", Host(), "/b", c.method);
    // The type of reader decides whether a repeat is possible: a StringReader can be sent a second
    // time, while an OpaqueReader cannot, so the GET carrying one fails after a single attempt.
    // The payloads outlive the requests that borrow them.
    if (c.payload && c.replayable) req.body = io::StringReader::Borrow(*c.payload);
    if (c.payload && !c.replayable) req.body = std::make_shared<OpaqueReader>(*c.payload);
    Got g = Fetch(client, req);
    EXPECT_EQ(g.error == nullptr, c.ok) << Text(g.error);
    if (c.ok) {
      EXPECT_EQ(g.body, "second");
    }
    int sent = 0;
    for (const auto& r : fake_->Requests()) {
      if (r.target != "/b") continue;
      ++sent;
      // Applies to the repeat as well, which must carry the body again from its first byte.
      // EXPECT_TRUE with the size keeps a mismatch from printing a body of one MiB.
      EXPECT_TRUE(r.body == (c.payload ? *c.payload : "")) << r.body.size();
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(fake_->Accepted(), c.accepted);
  }
  // A fresh connection that fails so is not one the server dropped while idle.
  ASSERT_TRUE(fake_->Reset());
  Script("/b", R"([{"cut": "before_headers"}, {"body": "second"}])");
  // The new client has nothing pooled, so its first request runs on a connection just dialled. The
  // script would answer a second attempt, so the error shows that none was made.
  net::Client client;
  EXPECT_NE(Fetch(client, Req("http", Host(), "/b")).error, nullptr);
  EXPECT_EQ(fake_->Requests().size(), 1u);
}

// The counterpart of the keep-alive test: the bodies are just as short, but with pooling off three
// calls need three connections.
TEST_F(HttpClient, UnpooledTransportOpensOneConnectionPerCall) {
  Script("*", R"({"body": "x", "times": 0})");
  auto t = std::make_shared<net::Transport>();
  t->pooled = false;
  net::Client client;
  client.SetTransport(t);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Fetch(client, Req("http", Host(), "/u")).error, nullptr);
  EXPECT_EQ(fake_->Accepted(), 3);
}

// The second call must follow the first within the 100 ms limit to share its connection. The 300
// ms sleep then outlasts the limit, so the third call dials, which makes two accepts for three
// calls.
TEST_F(HttpClient, IdleTimeoutRetiresAnIdleConnection) {
  Script("*", R"({"body": "x", "times": 0})");
  auto t = std::make_shared<net::Transport>();
  t->idle_timeout = milliseconds(100);
  net::Client client;
  client.SetTransport(t);
  ASSERT_EQ(Fetch(client, Req("http", Host(), "/1")).error, nullptr);
  ASSERT_EQ(Fetch(client, Req("http", Host(), "/2")).error, nullptr);  // at once: reused
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_EQ(Fetch(client, Req("http", Host(), "/3")).error, nullptr);
  EXPECT_EQ(fake_->Accepted(), 2);
}

TEST_F(HttpClient, CutAnswers) {
  Script("/mid", R"({"body_size": 100000, "cut": "mid_body"})");
  Script("/before", R"({"cut": "before_headers"})");
  net::Client client;
  Got mid = Fetch(client, Req("http", Host(), "/mid"));
  // The head arrived whole, so the call itself succeeds and the cut shows only while the body is
  // read.
  ASSERT_TRUE(mid.answered);
  EXPECT_TRUE(Has(Text(mid.error), "reading the response body: the connection closed before the end of the body"))
      << Text(mid.error);
  // The connection cut in the middle of a body cannot be kept, so this request runs on a fresh
  // one. That is why a GET is sent only once here, although a GET on a kept connection would be
  // repeated.
  Got before = Fetch(client, Req("http", Host(), "/before"));
  EXPECT_FALSE(before.answered);
  EXPECT_TRUE(Has(Text(before.error), "the server closed the connection without answering")) << Text(before.error);
  // Written once, never again.
  int sent = 0;
  for (const auto& r : fake_->Requests()) sent += r.target == "/before";
  EXPECT_EQ(sent, 1);
}

// Returns the resident memory of this process in KiB as Linux reports it, or -1 if the line is not
// found. After the six characters of the label, std::stol skips the blanks and stops at the unit,
// so "VmRSS:   5120 kB" gives 5120.
long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(HttpClient, LargeBodyStreamsWithBoundedMemory) {
  constexpr long long kSize = 256LL << 20;
  // Doubled braces are fmt's escape for literal ones, so the script reads {"body_size": 268435456,
  // "chunk_size": 65536}.
  Script("/big", fmt::format(R"({{"body_size": {}, "chunk_size": 65536}})", kSize));
  net::Client client;
  auto res = client.Do(Req("http", Host(), "/big"));
  ASSERT_TRUE(res.ok()) << Text(res.error());
  // Measured once the head is in, so the growth seen later comes from reading the body and not
  // from setting up the client.
  const long before = RssKiB();
  long peak = before;
  std::vector<char> buf(64 * 1024);
  long long total = 0;
  bool pattern_ok = true;
  for (;;) {
    auto n = res->body->Read(buf.data(), buf.size());
    ASSERT_TRUE(n.ok()) << Text(n.error());
    // A successful read of zero bytes marks the end of the body; a body cut short would come back
    // as an error above.
    if (*n == 0) break;
    // The body is the alphabet over and over, so the byte at offset 65536 must be 'q' (65536 mod
    // 26 is 16). Sampling every 4093rd byte keeps the check cheap, and as 4093 mod 26 is 11, which
    // shares no factor with 26, the samples pass through all the letters.
    for (size_t i = 0; i < *n; i += 4093) pattern_ok &= buf[i] == "abcdefghijklmnopqrstuvwxyz"[(total + i) % 26];
    total += static_cast<long long>(*n);
    // True for the read that reaches or crosses a multiple of 16 MiB: the remainder past the
    // multiple is then smaller than the read itself. With 64 bytes read from 10 below the mark,
    // the remainder is 54. Memory is thus sampled 16 times, not on every read.
    if ((total & ((16 << 20) - 1)) < static_cast<long long>(*n)) peak = std::max(peak, RssKiB());
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(pattern_ok);
  peak = std::max(peak, RssKiB());
  // Both figures are in KiB, so the limit is 32 MiB, an eighth of the body. A client that held the
  // body in memory would go far beyond it.
  EXPECT_LT(peak - before, 32 * 1024) << "resident memory grew by " << (peak - before) << " KiB";
}

// Answers no server should send: each ends in a clear error, in bounded time
// and memory, however much the peer keeps sending.
TEST_F(HttpClient, MalformedOrEndlessAnswersEnd) {
  // These three lie just outside the range of valid codes or far from it. 599 is still accepted in
  // AnswerAsReceived, so 600 marks the upper edge.
  Script("/s000", R"({"status": 0, "reason": "Zero", "body": "{}"})");
  Script("/s600", R"({"status": 600, "body": "{\"Code\":\"Forbidden\"}"})");
  Script("/s999", R"({"status": 999, "reason": null})");
  Script("/interim", R"({"status": 200, "endless": "informational"})");
  Script("/trailers", R"({"status": 200, "framing": "chunked", "body": "{}", "endless": "trailers"})");
  struct Case {
    const char* target;
    bool answered;  // the head came through, the body read failed
    const char* says;
  } cases[] = {
      {"/s000", false, "awaiting response headers: malformed response: invalid status code 000"},
      {"/s600", false, "awaiting response headers: malformed response: invalid status code 600"},
      {"/s999", false, "awaiting response headers: malformed response: invalid status code 999"},
      {"/interim", false, "awaiting response headers: malformed response: header limit exceeded"},
      {"/trailers", true, "reading the response body: malformed response: header limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    net::Client client;
    // Only a backstop that keeps a broken client from hanging the suite. It lies above the 15
    // seconds allowed below, and a time-out error fails the case even when the message would
    // match.
    client.SetTimeout(milliseconds(20000));
    const long before = RssKiB();
    auto start = Clock::now();
    Got g = Fetch(client, Req("http", Host(), c.target));
    EXPECT_EQ(g.answered, c.answered);
    EXPECT_TRUE(Has(Text(g.error), c.says)) << Text(g.error);
    EXPECT_EQ(base::As<net::TimeoutError>(g.error), nullptr) << "the cap ends it, not the clock";
    EXPECT_LT(Seconds(start), 15.0);
    // Unbounded growth would be gigabytes; the sanitizer's quarantine of
    // freed parsers accounts for the rest.
    EXPECT_LT(RssKiB() - before, 256 * 1024) << "resident memory grew";
  }
}

// A peer that sends without pause never lets a read wait: the deadline binds
// all the same.
TEST_F(HttpClient, DeadlineBindsAPeerThatKeepsSending) {
  // The size is 64 GiB, far more than can be read in 700 ms, so the body cannot end before the
  // deadline.
  Script("/flood", R"({"status": 200, "body_size": 68719476736, "chunk_size": 65536})");
  net::Client client;
  client.SetTimeout(milliseconds(700));
  auto start = Clock::now();
  // The clock set by SetTimeout goes on running after Do has returned, so the reads below come
  // under the same 700 ms.
  auto res = client.Do(Req("http", Host(), "/flood"));
  ASSERT_TRUE(res.ok()) << Text(res.error());
  std::vector<char> buf(64 * 1024);
  base::Error err;
  for (;;) {
    auto n = res->body->Read(buf.data(), buf.size());
    if (!n.ok()) {
      err = n.error();
      break;
    }
    // Zero would mean the end of the body, and without this check the loop would go on reading
    // past it for ever.
    ASSERT_NE(*n, 0u) << "the body cannot end this soon";
  }
  EXPECT_TRUE(Has(Text(err), "reading the response body: overall time-out of 700 ms exceeded")) << Text(err);
  EXPECT_NE(base::As<net::TimeoutError>(err), nullptr);
  EXPECT_LT(Seconds(start), 3.0);
}

// The stalls last 10 seconds and each case must end within 3, so only the client's own deadline
// can end it. A limit of 0 means that there is none.
TEST_F(HttpClient, DeadlinesFireWithinBounds) {
  Script("/stall-head", R"({"delay_ms": 10000, "times": 0})");
  Script("/stall-body", R"({"body_size": 100000, "stall_body_ms": 10000, "times": 0})");
  // 400 bytes at 4 every 50 ms make 100 pieces over about 5 seconds, well past the overall 800 ms.
  Script("/trickle", R"({"body_size": 400, "trickle": {"bytes": 4, "interval_ms": 50}, "times": 0})");
  struct Case {
    const char* name;
    const char* target;
    // In the stalled body case the header limit of 300 ms is shorter than the overall 800, yet the
    // error must name the 800: once the headers are in, the header limit no longer counts.
    int header_ms, overall_ms;
    bool answered;  // headers came before the deadline
    const char* says;
  } cases[] = {
      {"header stall, response-header time-out", "/stall-head", 300, 0, false,
       "awaiting response headers: response-header time-out of 300 ms exceeded"},
      {"header stall, overall time-out", "/stall-head", 0, 400, false,
       "awaiting response headers: overall time-out of 400 ms exceeded"},
      {"body stall, overall time-out", "/stall-body", 300, 800, true,
       "reading the response body: overall time-out of 800 ms exceeded"},
      // Every read makes progress; the overall deadline still ends it.
      {"trickled body, overall time-out", "/trickle", 0, 800, true,
       "reading the response body: overall time-out of 800 ms exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<net::Transport>();
    t->response_header_timeout = milliseconds(c.header_ms);
    net::Client client;
    client.SetTransport(t);
    client.SetTimeout(milliseconds(c.overall_ms));
    auto start = Clock::now();
    Got g = Fetch(client, Req("http", Host(), c.target));
    double took = Seconds(start);
    EXPECT_EQ(g.answered, c.answered);
    EXPECT_TRUE(Has(Text(g.error), c.says)) << Text(g.error);
    // The message names the method, scheme and authority, with the colon directly after them, so
    // the target is not part of it.
    EXPECT_TRUE(Has(Text(g.error), "GET http://" + Host() + ":")) << Text(g.error);
    EXPECT_NE(base::As<net::TimeoutError>(g.error), nullptr);
    EXPECT_LT(took, 3.0);
  }
}

// The body takes six pauses of 100 ms to produce, about 600 ms against a header limit of 300. If
// the limit ran from the start of the request, the upload would fail halfway.
TEST_F(HttpClient, HeaderDeadlineStartsAfterTheBodyIsSent) {
  Script("/slow-upload", R"({"body": "ok"})");
  auto t = std::make_shared<net::Transport>();
  t->response_header_timeout = milliseconds(300);
  net::Client client;
  client.SetTransport(t);
  // A body that takes longer to produce than the header time-out.
  class SlowReader : public io::Reader {
   public:
    base::Result<size_t> Read(char* buf, size_t n) override {
      // A count of zero with no error tells the client that the body is complete; before that each
      // call yields a single byte, however large the buffer.
      if (left_ == 0) return size_t{0};
      std::this_thread::sleep_for(milliseconds(100));
      buf[0] = 'x';
      --left_;
      return size_t{1};
    }

   private:
    int left_ = 6;
  };
  auto req = Req("http", Host(), "/slow-upload", "POST");
  req.body = std::make_shared<SlowReader>();
  Got g = Fetch(client, req);
  ASSERT_EQ(g.error, nullptr) << Text(g.error);
  EXPECT_EQ(g.body, "ok");
  auto recs = fake_->Requests();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].body, "xxxxxx");
}

// A failed allocation is the run's end, not the exchange's error: it leaves
// the client as it came, for the program's report of running out of memory.
TEST_F(HttpClient, AFailedAllocationLeavesTheClientAsItCame) {
  Script("/upload", R"({"body": "ok"})");
  class FailingReader : public io::Reader {
   public:
    // Throws on the first read, while the client is in the middle of sending the request. The
    // exception must pass through Do unchanged and not be turned into an error result.
    base::Result<size_t> Read(char*, size_t) override { throw std::bad_alloc(); }
  };
  net::Client client;
  auto req = Req("http", Host(), "/upload", "POST");
  req.body = std::make_shared<FailingReader>();
  EXPECT_THROW((void)client.Do(req), std::bad_alloc);
}

TEST_F(HttpClient, ConcurrentCallsOnOneClient) {
  Script("*", R"({"body": "same", "times": 0})");
  net::Client client;
  // The threads only count their successes, and the assertions run on the main thread after the
  // join. The locals captured by reference must live until then.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        Got g = Fetch(client, Req("http", Host(), "/c"));
        if (g.error == nullptr && g.body == "same") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
  // How many connections get reused depends on timing, so only the upper limit of one per call is
  // checked.
  EXPECT_LE(fake_->Accepted(), 80);
}

// Another thread ends an exchange wherever it waits; the error says so, and a
// connection that went back to the pool is out of the canceller's reach.
TEST_F(HttpClient, CancelEndsTheExchangeWhereverItWaits) {
  struct Case {
    const char* name;
    const char* target;
    bool before;    // cancelled before Do
    bool answered;  // the headers came before the cancel
  } cases[] = {
      {"before the dial", "/stall-head", true, false},
      {"awaiting the headers", "/stall-head", false, false},
      {"reading the body", "/stall-body", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    Script("/stall-head", R"({"delay_ms": 10000, "times": 0})");
    Script("/stall-body", R"({"body_size": 100000, "stall_body_ms": 10000, "times": 0})");
    net::Client client;
    auto req = Req("http", Host(), c.target);
    req.cancel = std::make_shared<net::Canceller>();
    // Cancelling comes first here, so Do must notice it before dialling. The check that no
    // connection was accepted depends on that.
    if (c.before) req.cancel->Cancel();
    // The thread is started in every case so that the join below needs no condition; when the
    // cancel has already been made it returns at once.
    std::thread canceller([&] {
      if (c.before) return;
      // Long enough for the headers of /stall-body to arrive and far shorter than the 10 second
      // stalls, so the cancel falls into the wait the case is named for.
      std::this_thread::sleep_for(milliseconds(300));
      req.cancel->Cancel();
    });
    auto start = Clock::now();
    Got g = Fetch(client, req);
    double took = Seconds(start);
    canceller.join();
    EXPECT_EQ(g.answered, c.answered);
    EXPECT_NE(base::As<net::CancelledError>(g.error), nullptr) << Text(g.error);
    // A cancel must be told apart from a deadline, so the error may not match the time-out type as
    // well.
    EXPECT_EQ(base::As<net::TimeoutError>(g.error), nullptr) << Text(g.error);
    EXPECT_LT(took, 3.0);
    if (c.before) {
      EXPECT_EQ(fake_->Accepted(), 0);
    }
  }

  ASSERT_TRUE(fake_->Reset());
  Script("/ok", R"({"body": "fine", "times": 0})");
  net::Client client;
  auto req = Req("http", Host(), "/ok");
  req.cancel = std::make_shared<net::Canceller>();
  EXPECT_EQ(Fetch(client, req).body, "fine");
  req.cancel->Cancel();  // too late: the connection is idle in the pool
  // Uses a request without a canceller. If the late cancel had reached the pooled connection, this
  // call would fail or need a second connection, and the count below would show it.
  Got again = Fetch(client, Req("http", Host(), "/ok"));
  EXPECT_EQ(again.body, "fine") << Text(again.error);
  EXPECT_EQ(fake_->Accepted(), 1);
}

// Without an overall time-out, a server that accepts and never speaks TLS
// is bounded by the handshake time-out alone.
TEST_F(HttpClient, HandshakeTimeoutBoundsAStalledTlsServer) {
  // A bare listening socket that is never accepted from, so the client connects and then waits in
  // vain for the server's part of the TLS handshake.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);  // the kernel completes the TCP handshake; nobody answers
  socklen_t len = sizeof a;
  // The address was bound with port 0, which lets the kernel choose a free one. This reads the
  // choice back for the URL.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto t = std::make_shared<net::Transport>();
  // Neither SetTimeout nor another limit is set here, so the error must name this one.
  t->tls_handshake_timeout = milliseconds(300);
  net::Client client;
  client.SetTransport(t);
  auto start = Clock::now();
  Got g = Fetch(client, Req("https", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "/"));
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_NE(base::As<net::TimeoutError>(g.error), nullptr) << Text(g.error);
  EXPECT_TRUE(Has(Text(g.error), "TLS handshake time-out of 300 ms exceeded")) << Text(g.error);
  ::close(fd);
}

}  // namespace
