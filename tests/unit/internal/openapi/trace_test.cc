// The --debug tracer: its text forms, and whole exchanges through the request
// runtime against the loopback server, checking what the trace shows, what the
// server received and what the caller gets back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/openapi/trace.h"
#include "platform/json/json.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/runtime_object.h"
#include "tests/support/gtest_fakes.h"

namespace {

using testsupport::FakePtr;
using testsupport::ScriptJson;
using testsupport::StartFake;
using vok::openapi::debugClient;

// ---- text forms ---------------------------------------------------------------

TEST(DebugTraceText, RedactBody) {
  // RedactBody turns a body into one trace line: parsable JSON is written back compact with sorted
  // keys and secrets masked, and other input becomes a byte count. The table fixes both halves, so
  // a change to the wording or to which key names count as secret shows up here.
  struct Case {
    const char* name;
    std::string in;
    // True means the text filled the trace's read buffer, so more may follow. The count then gets
    // a plus sign, as in "4096+ bytes", and text that still parses gets the "(truncated)" mark.
    bool full;
    // Key names match by part and without regard to case: "MySecretX" and "ImageAuthToken" are
    // masked. The whole value is replaced whatever its type, even null, a number or an object.
    // Numbers pass through double, so 9007199254740993, which is 2^53 + 1, prints as
    // 9007199254740992, and 1e999, which overflows double, makes the text count as not JSON.
    std::string want;
  } cases[] = {
      {"keys sorted, compact", R"({"b": 1, "a": [true, null, "x"]})", false, R"({"a":[true,null,"x"],"b":1})"},
      {"html characters stay raw", R"({"t": "<a&b>"})", false, R"({"t":"<a&b>"})"},
      {"numbers go through double", R"({"big": 9007199254740993, "one": 1.0, "f": 2.50, "e": 1e3})", false,
       R"({"big":9007199254740992,"e":1000,"f":2.5,"one":1})"},
      {"secret at any depth, in arrays too",
       R"({"a": [{"Password": {"x": 1}}, {"n": {"ImageAuthToken": "t", "accessKeyId": 5}}], "MySecretX": null})", false,
       R"j({"MySecretX":"(redacted)","a":[{"Password":"(redacted)"},{"n":{"ImageAuthToken":"(redacted)","accessKeyId":"(redacted)"}}]})j"},
      {"a top-level scalar", "42.0", false, "42"},
      {"not JSON", "<html>x</html>", false, "(14 bytes, not JSON)"},
      {"empty", "", false, "(0 bytes, not JSON)"},
      {"full head not JSON", std::string(4096, 'x'), true, "(4096+ bytes, not JSON)"},
      {"full head that parses", R"({"k":"v"})", true, "{\"k\":\"v\"} \u2026(truncated)"},
      {"number beyond double", R"({"n": 1e999})", false, "(12 bytes, not JSON)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vok::openapi::RedactBody(c.in, c.full), c.want) << c.name;
  }
}

// DescribeBody is the brief form, used for successful answers: it gives the size and the top-level
// keys but no values. In the first case "z" is missing because it is nested, and "B" comes before
// "a" because keys sort by byte value.
TEST(DebugTraceText, DescribeBody) {
  struct Case {
    std::string in;
    // As for RedactBody, true adds the plus sign to the count. It does not stop the parse: 8 bytes
    // of complete JSON still list their key, while the 7-byte cut text gets the hint about
    // --output json.
    bool full;
    std::string want;
  } cases[] = {
      {R"({"b": 1, "a": {"z": 2}, "B": 0})", false, "(31 bytes) keys: B, a, b"},
      {"{}", false, "(2 bytes) keys: "},
      {"[1, 2]", false, "(6 bytes; add --output json to see it)"},
      {"plain", false, "(5 bytes; add --output json to see it)"},
      {R"({"a": 1)", true, "(7+ bytes; add --output json to see it)"},
      {R"({"a": 1})", true, "(8+ bytes) keys: a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vok::openapi::DescribeBody(c.in, c.full), c.want) << c.in;
  }
}

// RedactUrl replaces only the values of secret parameters and leaves the rest of the URL byte for
// byte, including order and escapes. The name is decoded just for the test: "Security%54oken"
// reads as SecurityToken and is masked, yet is printed still escaped. A name without "=" has no
// value to mask, and a value such as "token" does not make its parameter secret.
TEST(DebugTraceText, RedactUrl) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://h/p", "https://h/p"},
      {"https://h/p?Token=abc&PageSize=20", "https://h/p?Token=(redacted)&PageSize=20"},
      {"https://h/p?a=1&SecurityToken=x%2By&b=x+y", "https://h/p?a=1&SecurityToken=(redacted)&b=x+y"},
      {"https://h/p?Security%54oken=zz&my+password=p", "https://h/p?Security%54oken=(redacted)&my+password=(redacted)"},
      {"https://h/p?AccessKeyId=A&Token", "https://h/p?AccessKeyId=(redacted)&Token"},
      {"https://h/p?name=token", "https://h/p?name=token"},
      {"https://h/p?", "https://h/p?"},
  };
  for (const auto& c : cases) EXPECT_EQ(vok::openapi::RedactUrl(c.in), c.want) << c.in;
}

TEST(DebugTraceText, StatusText) {
  EXPECT_EQ(vok::openapi::StatusText(200), "200 OK");
  EXPECT_EQ(vok::openapi::StatusText(404), "404 Not Found");
  EXPECT_EQ(vok::openapi::StatusText(429), "429 Too Many Requests");
  EXPECT_EQ(vok::openapi::StatusText(504), "504 Gateway Timeout");
  // A code without a known reason phrase gives the bare number, with no trailing space.
  EXPECT_EQ(vok::openapi::StatusText(299), "299");
}

// The header test ignores case and compares more than a prefix: "authorization2" stays visible.
// "x-zmx-accesskey-id" is also shown, although an accessKeyId in a body or an AccessKeyId in a
// query is masked.
TEST(DebugTraceText, SecretNames) {
  for (const char* n : {"Authorization", "Proxy-Authorization", "X-Zmx-Security-Token", "vok-cirrova-com-authorization",
                        "x-zmx-bearer-token", "x-zmx-zero-trust-idtoken"}) {
    EXPECT_TRUE(vok::openapi::IsSecretHeaderName(n)) << n;
  }
  for (const char* n : {"x-zmx-date", "x-zmx-accesskey-id", "authorization2", "host"}) {
    EXPECT_FALSE(vok::openapi::IsSecretHeaderName(n)) << n;
  }
}

// ---- exchanges ----------------------------------------------------------------

// A reader that fails at once.
class FailingReader : public io::Reader {
 public:
  // The error text is checked word for word in the trace and in the caller's result by
  // UnreadableRequestBodyIsNotSent.
  base::Result<size_t> Read(char*, size_t) override { return base::New("disk on fire"); }
};

class DebugTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings inherited from the shell could send the loopback requests elsewhere or add
    // headers to the trace, so they are cleared before a test runs. The one test that wants a
    // proxy sets it on the runtime object.
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(v);
    }
    fake_ = StartFake("server", {});
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use fake_ without
    // checking it.
    ASSERT_TRUE(fake_);
  }

  // The two limits add up to the time allowed for a whole exchange, 15 seconds by default, which
  // is ample for loopback. The client writes into trace_, so the returned object must not be used
  // after the fixture is gone.
  morv::RuntimeObject Runtime(int64_t connect_ms = 5000, int64_t read_ms = 10000) {
    morv::RuntimeObject r;
    r.ConnectTimeout = connect_ms;
    r.ReadTimeout = read_ms;
    r.HttpClient = std::make_shared<debugClient>(trace_);
    return r;
  }

  morv::Request Get(const std::string& path) {
    morv::Request req;
    req.Protocol = "http";
    req.Method = "GET";
    req.Pathname = path;
    // The host header is the only place where the request names the fake server's address and
    // port; without it the runtime would not know where to connect.
    req.Headers["host"] = fake_->Authority();
    return req;
  }

  // Splits what has been traced so far. The newline that ends the last line adds no empty entry,
  // so tests can compare exact line counts.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(trace_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  FakePtr fake_;
  std::ostringstream trace_;
};

// The total must cover at least the fixed characters around the filler, or the unsigned
// subtraction wraps. For key "k" these are 6 in front and 2 behind, so a total of 4096 holds 4088
// x's.
std::string Padded(const std::string& key, size_t total) {
  // {"<key>":"xxx..."} of exactly `total` bytes
  std::string head = "{\"" + key + "\":\"";
  return head + std::string(total - head.size() - 2, 'x') + "\"}";
}

TEST_F(DebugTrace, SignedRequestThroughAProxyMasksSecretsAndSendsTheBodyUnchanged) {
  // The script's default answer is returned whatever the path. Its body, {"ok":true}, is the 11
  // bytes the last trace line reports.
  ScriptJson(fake_, R"({"default":{"status":200,"body":"{\"ok\":true}","headers":[["x-zmx-request-id","R-1"]]}})");
  const std::string auth =
      "ZMX3-HMAC-SHA256 Credential=AKID,SignedHeaders=host;x-zmx-date,Signature=0123456789abcdef0123456789abcdef";
  // 5000 bytes of JSON with secrets at several depths and numbers a float
  // reader changes.
  std::string filler(5000, 'f');
  std::string body = R"({"n":9007199254740993,"one":1.0,"t":"<&>","deep":{"list":[{"password":"pw-SECRET-1"},)"
                     R"({"ImageAuthToken":"iat-SECRET-2"}],"accessKeyId":"AK-SECRET-3"},"pad":")";
  // The right side is computed before the append, so body.size() is still the old length: old
  // length + filler + 2 closing characters = 5000. That is more than the 4096 bytes shown of an
  // answer, which lets the test prove that a request body is not cut.
  body += filler.substr(0, 5000 - body.size() - 2) + "\"}";
  ASSERT_EQ(body.size(), 5000u);

  morv::Request req = Get("/api/v1/things");
  req.Method = "POST";
  req.Query["Token"] = "qtok-SECRET-4";
  req.Query["PageSize"] = "20";
  req.Headers["Authorization"] = auth;
  req.Headers["user-agent"] = "UA/1";
  req.Headers["x-zmx-security-token"] = "sts-SECRET-5";
  req.Headers["x-zmx-date"] = "2024-01-02T15:04:05Z";
  req.Headers["x-zmx-action"] = "DoIt";
  req.Headers["content-type"] = "application/json; charset=utf-8";
  // Neither this header nor the empty one below appears in the expected trace, and the exact line
  // count would catch them if they did.
  req.Headers["content-length"] = std::to_string(body.size());
  req.Headers["x-zmx-empty"] = "";
  req.Body = std::make_shared<io::StringReader>(body);

  morv::RuntimeObject r = Runtime();
  // Plain http through a proxy with user information: the runtime adds a
  // Proxy-Authorization header; the fake server stands in for the proxy.
  r.HttpProxy = "http://proxyuser:px-SECRET-6@" + fake_->Authority();

  std::ostringstream captured_out;
  // Standard output is captured during the exchange so that the search for leaked secrets also
  // covers text printed outside the trace.
  std::streambuf* old = std::cout.rdbuf(captured_out.rdbuf());
  auto resp = morv::DoRequest(req, &r);
  // Must come before the first ASSERT: a failing one returns from the test, and std::cout would be
  // left pointing at a destroyed buffer.
  std::cout.rdbuf(old);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  auto got = (*resp)->ReadBody();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, R"({"ok":true})");

  auto records = fake_->Requests();
  ASSERT_EQ(records.size(), 1u);
  const auto& rec = records[0];
  EXPECT_EQ(rec.body, body) << "the wire keeps the original bytes";
  const std::string wire_auth = rec.Header("Authorization").value_or("");
  const std::string wire_proxy = rec.Header("Proxy-Authorization").value_or("");
  // The expected mask lengths below are taken from the headers as the server got them, so both
  // values must be confirmed first.
  ASSERT_EQ(wire_auth, auth);
  ASSERT_FALSE(wire_proxy.empty());

  const std::string host = fake_->Authority();
  // Headers are listed in byte order, capitals first, and the query is sorted too: PageSize
  // precedes Token although Token was set first. The host and user-agent names appear capitalised
  // although the request set them in lower case. The security token "sts-SECRET-5" is 12
  // characters long.
  std::vector<std::string> want = {
      "[debug] --> POST http://" + host + "/api/v1/things?PageSize=20&Token=(redacted)",
      "[debug]     Authorization: (masked, " + std::to_string(wire_auth.size()) + " chars)",
      "[debug]     Host: " + host,
      "[debug]     Proxy-Authorization: (masked, " + std::to_string(wire_proxy.size()) + " chars)",
      "[debug]     User-Agent: UA/1",
      "[debug]     content-type: application/json; charset=utf-8",
      "[debug]     x-zmx-action: DoIt",
      "[debug]     x-zmx-date: 2024-01-02T15:04:05Z",
      "[debug]     x-zmx-security-token: (masked, 12 chars)",
  };
  std::vector<std::string> lines = Lines();
  // Nine lines come from the list above; the other three are the request body, the status line and
  // the answer's body.
  ASSERT_EQ(lines.size(), want.size() + 3) << trace_.str();
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  const std::string& b = lines[want.size()];
  // An rfind limited to position 0 tests for a prefix. The keys are sorted, so "t" follows the
  // long "pad" value, and finding it in the next check shows that the line runs to its end.
  EXPECT_EQ(
      b.rfind("[debug]     body: {\"deep\":{\"accessKeyId\":\"(redacted)\",\"list\":[{\"password\":\"(redacted)\"},"
              "{\"ImageAuthToken\":\"(redacted)\"}]},\"n\":9007199254740992,\"one\":1,\"pad\":\"fff",
              0),
      0u)
      << b;
  EXPECT_NE(b.find("\"t\":\"<&>\"}"), std::string::npos) << "shown whole, html characters raw";
  EXPECT_EQ(b.find("truncated"), std::string::npos);
  EXPECT_EQ(lines[want.size() + 1], "[debug] <-- 200 OK (RequestId: R-1)");
  EXPECT_EQ(lines[want.size() + 2], "[debug]     body: (11 bytes) keys: ok");

  const std::string all = trace_.str() + captured_out.str();
  // The planted values share the word SECRET, so one search covers them. The proxy password
  // travels base64-encoded and would not show that word, so the encoded text is searched for by
  // itself.
  for (const char* secret : {"SECRET", "Signature=", "proxyuser", wire_proxy.c_str() + 6 /* past "Basic " */}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " leaked:\n" << all;
  }
}

TEST_F(DebugTrace, AnswersAreShownBrieflyAndReachTheCallerWhole) {
  struct Case {
    const char* name;
    std::string answer;  // JSON answer for the fake
    int status;
    std::string body;               // what the caller must receive
    std::vector<std::string> want;  // trace lines after the request lines
  };
  // The trace looks at no more than the first 4096 bytes of an answer. This body just fills that
  // head and still parses; the 5000-byte one is cut there and does not.
  const std::string exact = Padded("k", 4096);
  const std::string longer = Padded("k", 5000);
  // Builds one scripted answer. The extra text goes in right after the opening brace, ahead of the
  // existing members, so it must end with a comma.
  auto answer = [](int status, const std::string& body, const char* extra = "") {
    json::Value a = json::Value::MakeObject();
    a.set("status", status);
    a.set("body", body);
    return json::Write(a).insert(1, extra);
  };
  // Successful answers get the brief form with keys only, while error answers are printed
  // redacted, since their content explains the failure. A filled head is reported as "4096+", even
  // at exactly 4096 bytes. An empty body produces no body line, and the reason phrase comes from
  // the tracer's own table, not from the server.
  std::vector<Case> cases = {
      {"small object",
       answer(200, R"({"b":1,"a":{}})", R"("headers":[["X-Zmx-Request-Id","Q9"]],)"),
       200,
       R"({"b":1,"a":{}})",
       {"[debug] <-- 200 OK (RequestId: Q9)", "[debug]     body: (14 bytes) keys: a, b"}},
      {"empty object", answer(201, "{}"), 201, "{}", {"[debug] <-- 201 Created", "[debug]     body: (2 bytes) keys: "}},
      {"exactly 4096 bytes of JSON",
       answer(200, exact),
       200,
       exact,
       {"[debug] <-- 200 OK", "[debug]     body: (4096+ bytes) keys: k"}},
      {"longer than the head",
       answer(200, longer),
       200,
       longer,
       {"[debug] <-- 200 OK", "[debug]     body: (4096+ bytes; add --output json to see it)"}},
      {"array",
       answer(200, "[1,2]"),
       200,
       "[1,2]",
       {"[debug] <-- 200 OK", "[debug]     body: (5 bytes; add --output json to see it)"}},
      {"404 JSON error redacted",
       answer(404, R"({"RequestId":"R","Code":"NotFound","Message":"m","Detail":{"SessionToken":"s-SECRET"}})"),
       404,
       R"({"RequestId":"R","Code":"NotFound","Message":"m","Detail":{"SessionToken":"s-SECRET"}})",
       {"[debug] <-- 404 Not Found",
        R"j([debug]     body: {"Code":"NotFound","Detail":{"SessionToken":"(redacted)"},"Message":"m","RequestId":"R"})j"}},
      {"404 HTML",
       answer(404, "<html>gone</html>"),
       404,
       "<html>gone</html>",
       {"[debug] <-- 404 Not Found", "[debug]     body: (17 bytes, not JSON)"}},
      {"502 HTML",
       answer(502, "<html><body>bad</body></html>"),
       502,
       "<html><body>bad</body></html>",
       {"[debug] <-- 502 Bad Gateway", "[debug]     body: (29 bytes, not JSON)"}},
      {"500 longer JSON",
       answer(500, longer),
       500,
       longer,
       {"[debug] <-- 500 Internal Server Error", "[debug]     body: (4096+ bytes, not JSON)"}},
      {"500 exactly 4096 bytes",
       answer(500, exact),
       500,
       exact,
       {"[debug] <-- 500 Internal Server Error",
        "[debug]     body: {\"k\":\"" + std::string(4096 - 8, 'x') + "\"} \u2026(truncated)"}},
      {"no body", R"({"status":204,"framing":"none"})", 204, "", {"[debug] <-- 204 No Content"}},
      {"empty body", answer(200, ""), 200, "", {"[debug] <-- 200 OK"}},
      {"unknown code, no reason",
       R"({"status":299,"reason":null,"body":"{}"})",
       299,
       "{}",
       {"[debug] <-- 299", "[debug]     body: (2 bytes) keys: "}},
      {"server's reason ignored",
       R"({"status":200,"reason":"Fine","body":"x"})",
       200,
       "x",
       {"[debug] <-- 200 OK", "[debug]     body: (1 bytes; add --output json to see it)"}},
  };
  // One client serves the whole table, so the cases also check that nothing carries over from one
  // exchange to the next.
  morv::RuntimeObject r = Runtime();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines() reads the whole stream, so the text of the previous case has to go before the exact
    // count below can hold.
    trace_.str("");
    ASSERT_TRUE(fake_->Reset());
    // The answer is already JSON text and is pasted in unquoted.
    ScriptJson(fake_, "{\"route\":\"/x\",\"answers\":[" + c.answer + "]}");
    morv::Request req = Get("/x");
    auto resp = morv::DoRequest(req, &r);
    ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
    EXPECT_EQ((*resp)->StatusCode, c.status);
    auto got = (*resp)->ReadBody();
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    // The trace has read the head of this body before the caller does. The 5000-byte cases prove
    // that those 4096 bytes are handed back, followed by the rest.
    EXPECT_EQ(*got, c.body);
    std::vector<std::string> lines = Lines();
    // The two extra lines are the request line and its Host header; a GET without a body adds no
    // body line.
    ASSERT_EQ(lines.size(), 2 + c.want.size()) << trace_.str();
    EXPECT_EQ(lines[0], "[debug] --> GET http://" + fake_->Authority() + "/x");
    EXPECT_EQ(lines[1], "[debug]     Host: " + fake_->Authority());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(lines[2 + i], c.want[i]);
  }
}

TEST_F(DebugTrace, TransportErrorIsTracedAndReturnedUnchanged) {
  // The server closes the connection before sending any headers, so there is no status to show,
  // and the third trace line carries the same message the caller receives.
  ScriptJson(fake_, R"({"route":"/x","answers":[{"status":200,"cut":"before_headers"}]})");
  morv::RuntimeObject r = Runtime();
  morv::Request req = Get("/x");
  auto resp = morv::DoRequest(req, &r);
  ASSERT_FALSE(resp.ok());
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << trace_.str();
  EXPECT_EQ(lines[2], "[debug] <-- transport error: " + base::Msg(resp.error()));
}

TEST_F(DebugTrace, UnreadableRequestBodyIsNotSent) {
  morv::RuntimeObject r = Runtime();
  morv::Request req = Get("/x");
  req.Method = "PUT";
  req.Body = std::make_shared<FailingReader>();
  auto resp = morv::DoRequest(req, &r);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(base::Msg(resp.error()), "disk on fire");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << trace_.str();
  EXPECT_EQ(lines[2], "[debug]     (body unreadable: disk on fire)");
  // No connection was even accepted: the body is read for the trace before the client connects, so
  // a reader that fails leaves nothing half sent.
  EXPECT_EQ(fake_->Accepted(), 0);
}

// The trace's own exchange is bounded like the untraced one: connect plus
// read time-out for the whole exchange, body included, whether the stall is
// inside the head the trace reads or after it.
TEST_F(DebugTrace, StalledBodyEndsAtTheOverallLimit) {
  struct Case {
    const char* name;
    int size;
    // Compared with the 4096-byte head, 1000 stalls while the trace itself is reading and 6000
    // only once the caller reads on.
    int stall_at;
  } cases[] = {{"stall inside the head", 3000, 1000}, {"stall after the head", 9000, 6000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trace_.str("");
    ASSERT_TRUE(fake_->Reset());
    ScriptJson(fake_, "{\"route\":\"/x\",\"answers\":[{\"status\":200,\"body_size\":" + std::to_string(c.size) +
                          ",\"stall_body_ms\":20000,\"stall_at\":" + std::to_string(c.stall_at) + "}]}");
    // 300 + 300 gives an overall limit of 600 ms, far below the 20-second stall.
    morv::RuntimeObject r = Runtime(300, 300);
    morv::Request req = Get("/x");
    // The clock starts before DoRequest because a stall inside the head may use up the time there,
    // and not in ReadBody.
    const auto start = std::chrono::steady_clock::now();
    auto resp = morv::DoRequest(req, &r);
    // The request succeeds even when the head stalls: the trace keeps its read error for ReadBody,
    // where a caller without tracing would meet it too.
    ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
    auto got = (*resp)->ReadBody();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.ok());
    EXPECT_NE(base::Msg(got.error()).find("overall"), std::string::npos) << base::Msg(got.error());
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // With a 600 ms limit, 500 leaves some slack for timing yet lies well above 300, so a single
    // time-out ending the exchange early would fail here.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_NE(trace_.str().find("[debug] <-- 200 OK"), std::string::npos);
  }
}

}  // namespace
