// DoRequest against the loopback fakes: what goes on the wire, proxies,
// pooling, TLS set-up per tag, the access log and progress events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/io/io.h"
#include "platform/json/json.h"
#include "sdk/kiln/morv/client_cache.h"
#include "sdk/kiln/morv/exchange.h"
#include "tests/support/certs.h"
#include "tests/support/gtest_fakes.h"

namespace {

using testsupport::FakePtr;
using testsupport::ScriptJson;
using testsupport::StartFake;

const char* const kProxyVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVars) unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : kProxyVars) unsetenv(v);
  }

  // Each test gets tags of its own: the cache outlives tests, and a shared
  // tag would reuse another test's pool.
  static morv::RuntimeObject Fresh() {
    static int n = 0;
    morv::RuntimeObject r;
    r.LocalAddr = "127.0.0.1";
    r.ConnectTimeout = 5000 + (++n);
    r.ReadTimeout = 10000;
    return r;
  }

  static morv::Request Get(int port, const std::string& path) {
    morv::Request req;
    req.Pathname = path;
    req.Headers["host"] = "127.0.0.1:" + std::to_string(port);
    return req;
  }
};

std::string CaPath(const FakePtr& fake) {
  const json::Value* certs = fake->info().find("certs");
  const json::Value* ca = certs ? certs->find("ca") : nullptr;
  return ca ? ca->text() : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST_F(Exchange, WithoutHostFailsAndDialsNothing) {
  morv::Request req;
  req.Pathname = "/path";
  morv::RuntimeObject r = Fresh();
  auto resp = morv::DoRequest(req, &r);
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(base::Msg(resp.error()).find("no host"), std::string::npos) << base::Msg(resp.error());
  EXPECT_EQ(req.Method, "GET");
  EXPECT_EQ(req.Protocol, "http");
  EXPECT_FALSE(req.Domain.has_value());
}

TEST_F(Exchange, WireFormOfTheRequest) {
  FakePtr fake = StartFake("server", {});
  ASSERT_TRUE(fake);
  ScriptJson(fake, R"({"default":{"status":200,"body":"ok"}})");

  struct Case {
    const char* name;
    const char* pathname;
    morv::TextMap query;
    const char* target;
  } cases[] = {
      {"query sorted and escaped", "/p", {{"b", "x y"}, {"a", "1+1"}, {"k", std::nullopt}}, "/p?a=1%2B1&b=x+y&k="},
      {"path holding ? gets &", "/p?x=1", {{"y", "2"}}, "/p?x=1&y=2"},
      {"empty query adds nothing", "/p", {}, "/p"},
      {"leading // and dot segments kept", "//a/../b", {}, "//a/../b"},
      {"no path is /", "", {}, "/"},
  };
  morv::RuntimeObject r = Fresh();
  for (const auto& c : cases) {
    fake->Reset();
    ScriptJson(fake, R"({"default":{"status":200,"body":"ok"}})");
    morv::Request req;
    req.Protocol = "HTTP";
    req.Port = fake->port();
    req.Pathname = c.pathname;
    req.Query = c.query;
    req.Headers["host"] = "127.0.0.1";
    auto resp = morv::DoRequest(req, &r);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << base::Msg(resp.error());
    EXPECT_EQ(req.Protocol, "http");
    EXPECT_EQ(req.Domain, "127.0.0.1:" + std::to_string(fake->port()));
    auto records = fake->Requests();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].target, c.target) << c.name;
    EXPECT_EQ(records[0].Header("Host").value_or(""), "127.0.0.1:" + std::to_string(fake->port()));
  }
  EXPECT_EQ(morv::getClientTag(r, "127.0.0.1:" + std::to_string(fake->port())).substr(0, 5), "false");
}

TEST_F(Exchange, ExactlyTheHeadersGiven) {
  FakePtr fake = StartFake("server", {});
  ASSERT_TRUE(fake);
  ScriptJson(fake, R"({"default":{"status":200,"body":"ok"}})");
  morv::Request req = Get(fake->port(), "/h");
  req.Method = "POST";
  req.Headers["Content-Length"] = "3";
  req.Headers["content-length"] = "99";  // skipped: never sent
  req.Headers["user-agent"] = "probe/1";
  req.Headers["x-Mixed-Case"] = "v";
  req.Headers["x-absent"] = std::nullopt;
  req.Headers["HOST"] = "evil.example";  // the Host line is the request's host alone
  req.Body = std::make_shared<io::StringReader>("abc");
  morv::RuntimeObject r = Fresh();
  auto resp = morv::DoRequest(req, &r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  auto records = fake->Requests();
  ASSERT_EQ(records.size(), 1u);
  const testsupport::RecordedRequest& rec = records[0];
  std::vector<std::string> names = rec.HeaderNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Host", "User-Agent", "x-Mixed-Case"}));
  EXPECT_EQ(rec.Header("Content-Length").value_or(""), "3");
  EXPECT_EQ(rec.Header("User-Agent").value_or(""), "probe/1");
  EXPECT_EQ(rec.body, "abc");
  EXPECT_EQ(rec.Header("Host").value_or(""), "127.0.0.1:" + std::to_string(fake->port()));
}

TEST_F(Exchange, AnswerStatusAndHeaders) {
  FakePtr fake = StartFake("server", {});
  ASSERT_TRUE(fake);
  ScriptJson(fake, R"({"scripts":[
      {"route":"/plain","answers":[{"status":201,"body":"made","headers":[["X-A","a"],["x-a","b"]]}]},
      {"route":"/noreason","answers":[{"status":200,"reason":null,"body":"x"}]},
      {"route":"/moved","answers":[{"status":302,"headers":[["Location","/elsewhere"]]}]},
      {"route":"/early","answers":[{"status":200,"body":"late","informational":[{"status":100}]}]}]})");
  morv::RuntimeObject r = Fresh();

  morv::Request a = Get(fake->port(), "/plain");
  auto resp = morv::DoRequest(a, &r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  EXPECT_EQ((*resp)->StatusCode, 201);
  EXPECT_EQ((*resp)->StatusMessage, "201 Created");
  EXPECT_EQ((*resp)->Headers["x-a"], "a");
  EXPECT_FALSE((*resp)->Headers.count("X-A"));
  EXPECT_EQ((*resp)->ReadBody().value_or("?"), "made");

  morv::Request b = Get(fake->port(), "/noreason");
  resp = morv::DoRequest(b, &r);
  ASSERT_TRUE(resp);
  EXPECT_EQ((*resp)->StatusMessage, "200");
  (void)(*resp)->ReadBody();

  morv::Request c = Get(fake->port(), "/moved");  // never followed
  resp = morv::DoRequest(c, &r);
  ASSERT_TRUE(resp);
  EXPECT_EQ((*resp)->StatusCode, 302);
  EXPECT_EQ((*resp)->Headers["location"], "/elsewhere");
  (void)(*resp)->ReadBody();

  morv::Request d = Get(fake->port(), "/early");  // the 1xx is no answer
  resp = morv::DoRequest(d, &r);
  ASSERT_TRUE(resp);
  EXPECT_EQ((*resp)->StatusMessage, "200 OK");
  EXPECT_EQ((*resp)->ReadBody().value_or("?"), "late");
  EXPECT_EQ(fake->Requests().size(), 4u);
}

TEST_F(Exchange, CallsToOneHostShareOneConnection) {
  FakePtr fake = StartFake("server", {});
  ASSERT_TRUE(fake);
  ScriptJson(fake, R"({"default":{"status":200,"body_size":1024}})");
  morv::RuntimeObject r = Fresh();
  for (int i = 0; i < 10; ++i) {
    morv::Request req = Get(fake->port(), "/k");
    auto resp = morv::DoRequest(req, &r);
    ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
    EXPECT_EQ((*resp)->ReadBody().value_or("").size(), 1024u);
  }
  EXPECT_EQ(fake->Accepted(), 1);
}

TEST_F(Exchange, ThreadsOnOneTag) {
  FakePtr fake = StartFake("server", {});
  ASSERT_TRUE(fake);
  ScriptJson(fake, R"({"default":{"status":200,"body":"t"}})");
  morv::RuntimeObject r = Fresh();
  r.MaxIdleConns = 6;  // room for every thread's connection in the pool
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        morv::Request req = Get(fake->port(), "/t");
        auto resp = morv::DoRequest(req, &r);
        if (resp.ok() && (*resp)->ReadBody().value_or("") == "t") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 30);
  EXPECT_EQ(fake->Requests().size(), 30u);
  EXPECT_LE(fake->Accepted(), 6);
}

TEST_F(Exchange, HttpProxyGetsCredentialsOnce) {
  FakePtr server = StartFake("server", {});
  FakePtr proxy = StartFake("proxy", {"--user", "u", "--password", "s3cr3t-proxy"});
  ASSERT_TRUE(server && proxy);
  ScriptJson(server, R"({"default":{"status":200,"body":"via"}})");
  morv::RuntimeObject r = Fresh();
  r.HttpProxy = "http://u:s3cr3t-proxy@127.0.0.1:" + std::to_string(proxy->port());
  morv::Request req = Get(server->port(), "/via");
  auto resp = morv::DoRequest(req, &r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  EXPECT_EQ((*resp)->ReadBody().value_or(""), "via");
  EXPECT_EQ(req.Headers["Proxy-Authorization"], "Basic dTpzM2NyM3QtcHJveHk=");
  auto seen = proxy->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "forward");
  EXPECT_EQ(seen[0].target, "http://127.0.0.1:" + std::to_string(server->port()) + "/via");
  EXPECT_TRUE(seen[0].raw.find("authorized")->as_bool());
  EXPECT_NE(seen[0].raw_head.find("Proxy-Authorization: Basic dTpzM2NyM3QtcHJveHk=\r\n"), std::string::npos);
  size_t first = seen[0].raw_head.find("Proxy-Authorization");
  EXPECT_EQ(seen[0].raw_head.find("Proxy-Authorization", first + 1), std::string::npos);
}

TEST_F(Exchange, NoProxyBypassesByExactHostAndPort) {
  FakePtr server = StartFake("server", {});
  FakePtr proxy = StartFake("proxy", {});
  ASSERT_TRUE(server && proxy);
  ScriptJson(server, R"({"default":{"status":200,"body":"direct"}})");
  const std::string hostport = "127.0.0.1:" + std::to_string(server->port());
  struct Case {
    const char* no_proxy;
    bool through_proxy;
  } cases[] = {{"127.0.0.1", true}, {"", true}, {nullptr, false}, {" 127.0.0.1:PORT", true}};
  for (const auto& c : cases) {
    proxy->Reset();
    std::string list = c.no_proxy ? c.no_proxy : "other.example," + hostport;
    if (auto at = list.find("PORT"); at != std::string::npos) {
      list.replace(at, 4, std::to_string(server->port()));
    }
    setenv("NO_PROXY", list.c_str(), 1);
    setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(proxy->port())).c_str(), 1);
    morv::RuntimeObject r = Fresh();
    morv::Request req = Get(server->port(), "/np");
    auto resp = morv::DoRequest(req, &r);
    ASSERT_TRUE(resp.ok()) << list << ": " << base::Msg(resp.error());
    EXPECT_EQ((*resp)->ReadBody().value_or(""), "direct");
    EXPECT_EQ(proxy->Requests().size(), c.through_proxy ? 1u : 0u) << "NO_PROXY=" << list;
  }
}

TEST_F(Exchange, Socks5CarriesTheHttpProxyConnection) {
  FakePtr server = StartFake("server");
  FakePtr proxy = StartFake("proxy");
  FakePtr socks = StartFake("socks5", {"--user", "su", "--password", "sp"});
  ASSERT_TRUE(server && proxy && socks);
  ScriptJson(server, R"({"default":{"status":200,"body":"socks"}})");
  morv::RuntimeObject r = Fresh();
  r.Socks5Proxy = "socks5://su:sp@127.0.0.1:" + std::to_string(socks->port());
  r.Socks5NetWork = "TCP4";
  morv::Request direct = Get(server->port(), "/s");
  auto resp = morv::DoRequest(direct, &r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  EXPECT_EQ((*resp)->ReadBody().value_or(""), "socks");

  // With an HTTP proxy too, the proxy is what SOCKS5 dials.
  morv::RuntimeObject both = r;
  both.HttpProxy = "http://127.0.0.1:" + std::to_string(proxy->port());
  morv::Request via = Get(server->port(), "/s");
  resp = morv::DoRequest(via, &both);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  EXPECT_EQ((*resp)->ReadBody().value_or(""), "socks");
  EXPECT_EQ(proxy->Requests().size(), 1u);

  auto seen = socks->Requests();
  ASSERT_EQ(seen.size(), 2u);
  const json::Value* auth = seen[0].raw.find("auth");
  ASSERT_TRUE(auth && auth->is_object());
  EXPECT_EQ(auth->find("user")->text(), "su");
  EXPECT_EQ(seen[1].raw.find("request")->find("port")->as_int64(), proxy->port());
}

class ExchangeTls : public Exchange {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/morv-exchange-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }
  static std::string dir_;
};
std::string ExchangeTls::dir_;

TEST_F(ExchangeTls, SameTagKeepsTheFirstTransport) {
  std::string err;
  ASSERT_TRUE(testsupport::OwnKeys(dir_ + "/b", &err)) << err;  // not the run's shared keys
  FakePtr server = StartFake("server", {"--no-http", "--certs", dir_ + "/a", "--tls", "ca"});
  FakePtr other = StartFake("server", {"--no-http", "--certs", dir_ + "/b", "--tls", "ca"});  // another CA
  ASSERT_TRUE(server && other);
  ScriptJson(server, R"({"default":{"status":200,"body":"tls"}})");
  const std::string ca = ReadFile(CaPath(server)), other_ca = ReadFile(CaPath(other));
  ASSERT_FALSE(ca.empty());
  ASSERT_NE(ca, other_ca);

  auto call = [&](const std::string& roots, const morv::RuntimeObject& base) {
    morv::RuntimeObject r = base;
    r.Ca = roots;
    morv::Request req;
    req.Protocol = "https";
    req.Port = server->tls_port();
    req.Pathname = "/tls";
    req.Headers["host"] = "localhost";
    auto resp = morv::DoRequest(req, &r);
    if (resp.ok()) (void)(*resp)->ReadBody();
    return resp.ok() ? std::string("ok") : base::Msg(resp.error());
  };
  morv::RuntimeObject first = Fresh(), second = Fresh();
  // A fresh tag with the wrong roots is refused...
  EXPECT_NE(call(other_ca, second), "ok");
  // ...but a tag set up with the right ones keeps them whatever Ca says later.
  EXPECT_EQ(call(ca, first), "ok");
  EXPECT_EQ(call(other_ca, first), "ok");
  // The transport is still built every call, so its errors come back.
  EXPECT_EQ(call("broken", first), "Failed to parse root certificate");
}

TEST_F(ExchangeTls, HttpsProxyCredentialsOnlyInConnect) {
  FakePtr server = StartFake("server", {"--no-http", "--certs", dir_ + "/c", "--tls", "ca"});
  FakePtr proxy = StartFake("proxy", {"--user", "u", "--password", ""});
  ASSERT_TRUE(server && proxy);
  ScriptJson(server, R"({"default":{"status":200,"body":"tunnel"}})");
  morv::RuntimeObject r = Fresh();
  r.Ca = ReadFile(CaPath(server));
  r.HttpsProxy = "http://u@127.0.0.1:" + std::to_string(proxy->port());
  r.HttpProxy = "http://127.0.0.1:1";  // never used for https
  morv::Request req;
  req.Protocol = "https";
  req.Port = server->tls_port();
  req.Pathname = "/in";
  req.Headers["host"] = "localhost";
  auto resp = morv::DoRequest(req, &r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  EXPECT_EQ((*resp)->ReadBody().value_or(""), "tunnel");
  EXPECT_FALSE(req.Headers.count("Proxy-Authorization"));
  auto seen = proxy->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "connect");
  EXPECT_EQ(seen[0].target, "localhost:" + std::to_string(server->tls_port()));
  EXPECT_EQ(seen[0].Header("Proxy-Authorization").value_or(""), "Basic dTo=");
  auto inside = server->Requests();
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].Header("Proxy-Authorization").value_or(""), "");
  EXPECT_EQ(inside[0].headers.size(), 1u);  // Host alone
}

// Collects events.
struct Events : kiln::utils::ProgressListener {
  void ProgressChanged(const kiln::utils::ProgressEvent& e) override { seen.push_back(e); }
  std::vector<kiln::utils::ProgressEvent> seen;
};

TEST_F(Exchange, AccessLogAndProgress) {
  FakePtr fake = StartFake("server", {});
  ASSERT_TRUE(fake);
  ScriptJson(fake, R"({"scripts":[
      {"route":"/api/jobs","answers":[{"status":200,"body":"[]","headers":[["X-Req","r1"]]}]},
      {"route":"/api/cut","answers":[{"cut":"before_headers"},{"cut":"before_headers"}]}]})");
  std::ostringstream log_out;
  auto logger = std::make_shared<kiln::utils::Logger>(&log_out, "", 0, "{method} {uri} {code}");
  logger->OpenLogger();
  auto listener = std::make_shared<Events>();
  auto tracker = std::make_shared<kiln::utils::ReaderTracker>();
  tracker->CompletedBytes = 7;

  morv::RuntimeObject r = Fresh();
  r.Logger = logger;
  r.Listener = listener;
  r.Tracker = tracker;
  morv::Request ok = Get(fake->port(), "/api/jobs");
  ok.Query["page"] = "2";
  ok.Headers["content-length"] = "12";
  ok.Headers["authorization"] = "sekrit";
  auto resp = morv::DoRequest(ok, &r);
  ASSERT_TRUE(resp.ok()) << base::Msg(resp.error());
  EXPECT_EQ(logger->GetLastLogMsg(), "GET /api/jobs?page=2 200");
  ASSERT_EQ(listener->seen.size(), 2u);
  EXPECT_EQ(listener->seen[0].EventType, kiln::utils::TransferStartedEvent);
  EXPECT_EQ(listener->seen[0].TotalBytes, 12);
  EXPECT_EQ(listener->seen[0].ConsumedBytes, 0);
  EXPECT_EQ(listener->seen[1].EventType, kiln::utils::TransferCompletedEvent);
  EXPECT_EQ(listener->seen[1].TotalBytes, 12);
  EXPECT_EQ(listener->seen[1].ConsumedBytes, 7);
  EXPECT_EQ(listener->seen[1].RwBytes, 0);
  // The completed event comes before anyone reads the body.
  EXPECT_EQ((*resp)->ReadBody().value_or(""), "[]");
  EXPECT_EQ(fake->Requests().back().headers.size(), 2u);  // content-length never sent

  logger->SetFormatTemplate("{host}|{target}|{version}|{req_headers}|{res_headers}|{res_body}|{channel}|{pid}|{error}");
  morv::Request again = Get(fake->port(), "/api/jobs");
  again.Query["page"] = "2";
  again.Query["SecurityToken"] = "sekrit-token";
  again.Headers["x-zmx-security-token"] = "sekrit";
  ScriptJson(fake, R"({"route":"/api/jobs","answers":[{"status":200,"body":"[]","headers":[["X-Req","r1"]]}]})");
  resp = morv::DoRequest(again, &r);
  ASSERT_TRUE(resp);
  (void)(*resp)->ReadBody();
  const std::string host = "127.0.0.1:" + std::to_string(fake->port());
  std::string line = logger->GetLastLogMsg();
  EXPECT_EQ(
      line.substr(0, line.find("|{\"Content-Length")),
      host + "|/api/jobsSecurityToken=***&page=2|1.1|{\"Host\":[\"" + host + "\"],\"x-zmx-security-token\":[\"***\"]}");
  EXPECT_NE(line.find("\"X-Req\":[\"r1\"]"), std::string::npos) << line;
  EXPECT_NE(line.find("||" + std::to_string(getpid()) + "|"), std::string::npos) << line;
  EXPECT_EQ(line.find("sekrit"), std::string::npos) << line;

  logger->SetFormatTemplate("{method} {uri} {code}");
  listener->seen.clear();
  // Cut on the kept connection and again on the new one it goes once more on.
  morv::Request cut = Get(fake->port(), "/api/cut");
  cut.Query["page"] = "2";
  EXPECT_FALSE(morv::DoRequest(cut, &r).ok());
  EXPECT_EQ(logger->GetLastLogMsg(), "GET /api/cut?page=2 ");
  ASSERT_EQ(listener->seen.size(), 2u);
  EXPECT_EQ(listener->seen[1].EventType, kiln::utils::TransferFailedEvent);
  EXPECT_EQ(listener->seen[1].TotalBytes, 0);

  // Refused: nothing listens on the port any more.
  int dead_port;
  {
    FakePtr gone = StartFake("server", {});
    ASSERT_TRUE(gone);
    dead_port = gone->port();
  }
  logger->SetFormatTemplate("{method} {uri} {code}|{error}");
  morv::RuntimeObject r2 = Fresh();
  r2.Logger = logger;
  morv::Request refused = Get(dead_port, "/api/jobs");
  refused.Query["page"] = "2";
  auto failed = morv::DoRequest(refused, &r2);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(logger->GetLastLogMsg(), "GET /api/jobs?page=2 |" + base::Msg(failed.error()));

  // A transport that cannot be built fails before the request fields exist.
  morv::RuntimeObject r3 = Fresh();
  r3.Logger = logger;
  r3.HttpProxy = "http://[bad";
  morv::Request early = Get(fake->port(), "/api/jobs");
  ASSERT_FALSE(morv::DoRequest(early, &r3).ok());
  EXPECT_EQ(logger->GetLastLogMsg().rfind("  |proxy from httpProxy option: invalid URL", 0), 0u)
      << logger->GetLastLogMsg();
}

}  // namespace
