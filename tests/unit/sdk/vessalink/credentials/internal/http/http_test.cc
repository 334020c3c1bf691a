// Tests of sdk/vessalink/credentials/internal/http/request.cc and
// user_agent.cc: the credential HTTP helper against the loopback fakes, what
// goes on the wire (target, body, headers), limits, proxies, the answer, the
// trace.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/io/io.h"
#include "platform/net/connect.h"
#include "sdk/vessalink/credentials/internal/http/options.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"

namespace {

namespace h = vessalink::credentials::internal::http;
using namespace std::chrono_literals;
using FakePtr = std::unique_ptr<testsupport::Fake>;

FakePtr StartFake(const std::string& kind) {
  std::string err;
  FakePtr f = testsupport::Fake::Start(kind, {}, &err);
  EXPECT_NE(f, nullptr) << kind << ": " << err;
  return f;
}

class CredHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = StartFake("server");
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->SetDefault(R"({"status": 200, "body": "ok"})"));
  }
  h::Request Base(const std::string& method = "GET") const {
    h::Request r;
    r.Method = method;
    r.Protocol = "http";
    r.Host = server_->Authority();
    return r;
  }
  // Sends the request and returns the one record the server made of it.
  testsupport::RecordedRequest SendOne(const h::Request& r) {
    EXPECT_TRUE(server_->Reset());
    EXPECT_TRUE(server_->SetDefault(R"({"status": 200, "body": "ok"})"));
    auto resp = h::Do(r);
    EXPECT_TRUE(resp.ok()) << base::Msg(resp.error());
    auto reqs = server_->Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? testsupport::RecordedRequest{} : reqs[0];
  }

  testsupport::ScopedTestEnv env_;
  FakePtr server_;
};

TEST_F(CredHttp, TargetForms) {
  const std::string url = "http://" + server_->Authority();
  struct Case {
    std::string path, url;
    std::map<std::string, std::string> queries;
    std::string want_target;
  };
  const std::vector<Case> cases = {
      {"/cloud-credentials", "", {}, "/cloud-credentials?"},
      {"", "", {{"Action", "AssumeRole"}, {"Format", "JSON"}}, "/?Action=AssumeRole&Format=JSON"},
      {"/a", "", {{"b", "x y"}, {"a", "1*"}}, "/a?a=1%2A&b=x+y"},
      // A whole URL goes out as it is: no "?" added, no queries.
      {"/ignored", url + "/u/v?z=1", {{"q", "1"}}, "/u/v?z=1"},
      {"", url + "/plain", {}, "/plain"},
  };
  for (const auto& c : cases) {
    h::Request r = Base();
    r.Path = c.path;
    r.URL = c.url;
    r.Queries = c.queries;
    if (!c.url.empty()) r.Host = "elsewhere.invalid";
    EXPECT_EQ(SendOne(r).target, c.want_target) << c.path << " " << c.url;
  }
}

TEST(CredHttpUrl, BuildRequestURL) {
  h::Request r;
  r.Method = "GET";
  r.URL = "http://169.254.0.9/latest/meta-data/ram/security-credentials/";
  EXPECT_EQ(r.BuildRequestURL(), "GET http://169.254.0.9/latest/meta-data/ram/security-credentials/");
  r.Queries = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(r.BuildRequestURL(), "GET http://169.254.0.9/latest/meta-data/ram/security-credentials/?a=1&b=2");
  h::Request p;
  p.Method = "POST";
  p.Protocol = "https";
  p.Host = "sts.example.com";
  EXPECT_EQ(p.BuildRequestURL(), "POST https://sts.example.com");
  p.Queries = {{"Action", "AssumeRole"}};
  EXPECT_EQ(p.BuildRequestURL(), "POST https://sts.example.com?Action=AssumeRole");
}

TEST_F(CredHttp, BodiesAndContentType) {
  using Map = std::map<std::string, std::string>;
  const std::string form_ct = "application/x-www-form-urlencoded";
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::optional<Map> form;
    Map headers;
    std::string want_body;
    std::vector<std::string> want_ct;
  };
  const std::vector<Case> cases = {
      {"GET", "raw", std::nullopt, {}, "", {}},
      {"GET", std::nullopt, Map{{"a", "1"}}, {}, "", {form_ct}},
      {"POST", std::nullopt, std::nullopt, {}, "", {}},
      {"POST", std::nullopt, std::nullopt, {{"Content-Type", "application/json"}}, "", {"application/json"}},
      {"POST", std::nullopt, Map{{"b", "x y"}, {"a", "1*"}}, {}, "a=1%2A&b=x+y", {form_ct}},
      {"POST", std::nullopt, Map{}, {}, "", {form_ct}},
      {"POST", "raw", Map{{"a", "1"}}, {}, "raw", {form_ct}},
      {"POST", std::nullopt, Map{{"a", "1"}}, {{"content-type", "application/json"}}, "a=1", {"application/json"}},
      {"PUT", "payload", std::nullopt, {}, "payload", {}},
  };
  for (const auto& c : cases) {
    h::Request r = Base(c.method);
    r.Path = "/b";
    r.Body = c.body;
    r.Form = c.form;
    r.Headers = c.headers;
    testsupport::RecordedRequest got = SendOne(r);
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.want_body) << c.method << " " << c.want_body;
    EXPECT_EQ(got.HeaderValues("Content-Type"), c.want_ct) << c.method << " " << c.want_body;
  }
}

TEST_F(CredHttp, HeaderNamesOnTheWire) {
  h::Request r = Base("PUT");
  r.Path = "/latest/api/token";
  r.Headers = {{"x-cirrova-hvx-metadata-token-ttl-seconds", "21600"},
               {"X-ZMX-Credentials-Provider", "gkp_role_arn/static_ak"},
               {"x-empty", ""}};
  testsupport::RecordedRequest got = SendOne(r);
  std::vector<std::string> names = got.HeaderNames();
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("X-Cirrova-Hvx-Metadata-Token-Ttl-Seconds")) << got.raw_head;
  EXPECT_TRUE(has("X-Zmx-Credentials-Provider")) << got.raw_head;
  EXPECT_FALSE(got.Header("x-empty").has_value()) << got.raw_head;
  EXPECT_EQ(got.HeaderValues("User-Agent").size(), 1u);
  std::string ua = got.Header("User-Agent").value_or("");
  EXPECT_EQ(ua, h::UserAgent());
  EXPECT_TRUE(std::regex_match(
      ua, std::regex(R"(ZentaCloud \(linux; [a-z0-9_]+\) [a-z+]+/[0-9.]+ Credentials/1\.4\.9 KilnDSL/1)")))
      << ua;
  EXPECT_EQ(ua.find("x86_64"), std::string::npos);
  EXPECT_EQ(ua.find("aarch64"), std::string::npos);
  EXPECT_EQ(h::CanonicalHeaderName("x-CIRROVA--hvx"), "X-Cirrova--Hvx");
}

TEST_F(CredHttp, AnswerWhole) {
  ASSERT_TRUE(server_->Script("GET /r", R"({"status": 404, "body": "nope",
      "headers": [["x-request-id", "first"], ["X-Request-Id", "second"], ["content-type", "text/plain"]]})"));
  h::Request r = Base();
  r.Path = "/r";
  auto resp = h::Do(r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());  // no status is an error
  EXPECT_EQ(resp->StatusCode, 404);
  EXPECT_EQ(resp->Body, "nope");
  EXPECT_EQ(resp->Headers["X-Request-Id"], "first");
  EXPECT_EQ(resp->Headers["Content-Type"], "text/plain");
}

TEST_F(CredHttp, BodyCap) {
  ASSERT_TRUE(server_->Script("GET /exact", R"({"body_size": 1048576})"));
  ASSERT_TRUE(server_->Script("GET /big", R"({"body_size": 1048577})"));
  h::Request r = Base();
  r.Path = "/exact";
  auto ok = h::Do(r);
  ASSERT_TRUE(ok.ok()) << base::Msg(ok.error());
  EXPECT_EQ(ok->Body.size(), 1048576u);
  r.Path = "/big";
  auto big = h::Do(r);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(base::Msg(big.error()).find("larger than 1048576 bytes"), std::string::npos) << base::Msg(big.error());
}

TEST_F(CredHttp, TimeLimits) {
  ASSERT_TRUE(server_->Script("GET /slow", R"({"delay_ms": 3000, "times": 0})"));
  ASSERT_TRUE(server_->Script("GET /stall", R"({"body_size": 1000, "stall_body_ms": 3000, "times": 0})"));
  ASSERT_TRUE(server_->Script("GET /late", R"({"delay_ms": 400, "times": 0})"));
  for (std::string path : {"/slow", "/stall"}) {
    h::Request r = Base();
    r.Path = path;
    r.ReadTimeout = 200ms;
    r.ConnectTimeout = 100ms;
    auto start = std::chrono::steady_clock::now();
    auto resp = h::Do(r);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(resp.ok()) << path;
    EXPECT_NE(base::As<net::TimeoutError>(resp.error()), nullptr) << base::Msg(resp.error());
    EXPECT_GE(took, 250ms) << path;  // read + connect, not read alone
    EXPECT_LT(took, 1500ms) << path;
  }
  // No read limit: the connect limit alone does not bound the exchange.
  h::Request r = Base();
  r.Path = "/late";
  r.ConnectTimeout = 100ms;
  auto resp = h::Do(r);
  EXPECT_TRUE(resp.ok()) << base::Msg(resp.error());
}

TEST_F(CredHttp, FreshConnectionPerCall) {
  h::Request r = Base();
  r.Path = "/x";
  ASSERT_TRUE(server_->Reset());
  ASSERT_TRUE(server_->SetDefault(R"({"status": 200, "body": "ok"})"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h::Do(r).ok());
  EXPECT_EQ(server_->Accepted(), 3);
}

TEST_F(CredHttp, Proxies) {
  FakePtr proxy = StartFake("proxy");
  ASSERT_NE(proxy, nullptr);
  // An explicit proxy is used even for loopback.
  h::Request r = Base();
  r.Path = "/via";
  r.Proxy = "http://" + proxy->Authority();
  auto resp = h::Do(r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  auto seen = proxy->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "forward");

  // The environment's proxy is never used for loopback.
  ASSERT_TRUE(proxy->Reset());
  env_.Set("HTTP_PROXY", "http://" + proxy->Authority());
  r.Proxy = "";
  ASSERT_TRUE(h::Do(r).ok());
  EXPECT_TRUE(proxy->Requests().empty());

  r.Proxy = "http://bad host:x";
  EXPECT_FALSE(h::Do(r).ok());
}

// Through the exchange seam: an https request with no path, and what the
// transport and the overall limit are made of.
TEST(CredHttpSeam, HttpsEmptyPathAndTransport) {
  testsupport::ScopedTestEnv env;
  net::Request seen;
  std::shared_ptr<const net::Transport> seen_transport;
  net::Millis seen_overall{-1};
  auto saved = h::doExchange;
  h::doExchange = [&](const net::Request& req, std::shared_ptr<const net::Transport> t,
                      net::Millis overall) -> base::Result<net::Response> {
    seen = req;
    seen_transport = std::move(t);
    seen_overall = overall;
    net::Response resp;
    resp.status = 200;
    resp.body = std::make_unique<io::StringReader>("{}");
    return resp;
  };
  h::Request r;
  r.Method = "POST";
  r.Protocol = "https";
  r.Host = "sts.example.com";
  r.Queries = {{"Action", "AssumeRole"}};
  r.ConnectTimeout = 5s;
  r.ReadTimeout = 10s;
  auto resp = h::Do(r);
  h::doExchange = saved;
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  EXPECT_EQ(resp->Body, "{}");
  EXPECT_EQ(seen.scheme, "https");
  EXPECT_EQ(seen.host, "sts.example.com");
  EXPECT_EQ(seen.target, "/?Action=AssumeRole");
  ASSERT_NE(seen_transport, nullptr);
  EXPECT_FALSE(seen_transport->pooled);
  EXPECT_EQ(seen_transport->connect_timeout, 5s);
  EXPECT_FALSE(seen_transport->proxy.has_value());
  EXPECT_EQ(seen_overall, 15s);
}

// A direct request reaches the transport with no proxy and no proxy
// credentials, whatever the request or the environment names; the same
// request without the flag does take them, so the seam sees the difference.
TEST(CredHttpSeam, DirectIgnoresEveryProxy) {
  testsupport::ScopedTestEnv env;
  env.Set("HTTPS_PROXY", "http://envuser:envpass@env-proxy.example.com:3128");
  env.Set("HTTP_PROXY", "http://envuser:envpass@env-proxy.example.com:3128");
  env.Set("https_proxy", std::nullopt);
  env.Set("http_proxy", std::nullopt);
  env.Set("NO_PROXY", std::nullopt);
  env.Set("no_proxy", std::nullopt);
  struct Case {
    std::string protocol, proxy;
    bool direct;
    std::string want_proxy;  // "" = none
  };
  const std::vector<Case> cases = {
      {"http", "", true, ""},
      {"https", "", true, ""},
      {"http", "http://u:p@explicit.example.com:8080", true, ""},
      {"https", "http://u:p@explicit.example.com:8080", true, ""},
      {"http", "http://bad host:x", true, ""},  // not even parsed
      {"http", "", false, "env-proxy.example.com"},
      {"https", "", false, "env-proxy.example.com"},
      {"http", "http://u:p@explicit.example.com:8080", false, "explicit.example.com"},
  };
  struct Restore {
    decltype(h::doExchange) saved = h::doExchange;
    ~Restore() { h::doExchange = saved; }
  } restore;  // also when an assertion ends the test early
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol + " proxy=" + c.proxy + " direct=" + std::to_string(c.direct));
    net::Request seen;
    std::shared_ptr<const net::Transport> seen_transport;
    h::doExchange = [&](const net::Request& req, std::shared_ptr<const net::Transport> t,
                        net::Millis) -> base::Result<net::Response> {
      seen = req;
      seen_transport = std::move(t);
      net::Response resp;
      resp.status = 200;
      return resp;
    };
    h::Request r;
    r.Method = "GET";
    r.Protocol = c.protocol;
    r.Host = "metadata.example.com";  // nothing about it looks like loopback
    r.Path = "/latest/x";
    r.Proxy = c.proxy;
    r.Direct = c.direct;
    auto resp = h::Do(r);
    ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
    ASSERT_NE(seen_transport, nullptr);
    EXPECT_EQ(seen.host, "metadata.example.com");
    if (c.want_proxy.empty()) {
      EXPECT_FALSE(seen_transport->proxy.has_value());
      EXPECT_TRUE(seen_transport->proxy_authorization.empty());
      for (const auto& [name, value] : seen.headers) EXPECT_NE(name, "Proxy-Authorization") << value;
    } else {
      ASSERT_TRUE(seen_transport->proxy.has_value());
      EXPECT_EQ(seen_transport->proxy->host, c.want_proxy);
    }
  }
}

TEST(CredHttpOptions, Apply) {
  h::Request r;
  h::ApplyHttpOptions(r, 5s, 10s, nullptr);
  EXPECT_EQ(r.ConnectTimeout, 5s);
  EXPECT_EQ(r.ReadTimeout, 10s);
  EXPECT_EQ(r.Proxy, "");
  h::HttpOptions o;
  o.ReadTimeout = 2500;
  h::ApplyHttpOptions(r, 5s, 10s, &o);
  EXPECT_EQ(r.ConnectTimeout, 5s);
  EXPECT_EQ(r.ReadTimeout, 2500ms);
  o.ConnectTimeout = 300;
  o.ReadTimeout = -1;
  o.Proxy = "http://p:1";
  h::ApplyHttpOptions(r, 1s, 1s, &o);
  EXPECT_EQ(r.ConnectTimeout, 300ms);
  EXPECT_EQ(r.ReadTimeout, 1s);
  EXPECT_EQ(r.Proxy, "http://p:1");
}

// The probe's standard output and exit status, run with DEBUG set to `debug`.
std::pair<std::string, int> RunProbe(const char* debug, int port) {
  int out[2];
  if (pipe(out) != 0) return {"", -1};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (debug) {
      setenv("DEBUG", debug, 1);
    } else {
      unsetenv("DEBUG");
    }
    std::string p = std::to_string(port);
    execl(VOK_CRED_TRACE_PROBE, VOK_CRED_TRACE_PROBE, p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(CredHttp, TraceMasksSecrets) {
  auto [traced, rc] = RunProbe("kiln,credential", server_->port());
  ASSERT_EQ(rc, 0) << traced;
  EXPECT_EQ(traced,
            "probe: before\n"
            "> Authorization: ***\n"
            "> X-CIRROVA-HVX-METADATA-TOKEN: ***\n"
            "> x-cirrova-hvx-metadata-token-ttl-seconds: 21600\n"
            "probe: after 200\n");
  for (const char* secret : {"sekrit-auth-1", "sekrit-md-2"}) EXPECT_EQ(traced.find(secret), std::string::npos);
  // The secrets did go out, under canonical names.
  auto reqs = server_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("X-Cirrova-Hvx-Metadata-Token").value_or(""), "sekrit-md-2");
  EXPECT_EQ(reqs[0].Header("Authorization").value_or(""), "sekrit-auth-1");

  for (const char* off : {static_cast<const char*>(nullptr), "kiln", "credential ", "Credential", "credentials"}) {
    auto [quiet, qrc] = RunProbe(off, server_->port());
    EXPECT_EQ(qrc, 0);
    EXPECT_EQ(quiet, "probe: before\nprobe: after 200\n") << (off ? off : "(unset)");
  }
}

}  // namespace
