// Tests of platform/net/dial.cc and client.cc: HTTP proxies (CONNECT tunnels
// and absolute-form) and SOCKS5, against the fake proxy, the fake SOCKS5
// server and the fake origin behind them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/text/base64.h"
#include "tests/support/certs.h"
#include "tests/support/files.h"
#include "tests/unit/platform/net/net_test_util.h"

namespace {

using namespace nettest;

const char kCredentials[] = "Basic dTpw";  // u:p

class Proxies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("vok-net-proxy-");
    std::string err;
    ASSERT_TRUE(testsupport::MakeCerts(dir_->path(), &certs_, &err)) << err;
    origin_ = StartFake("server", {"--certs", certs_.dir, "--tls", "ca"}).release();
    proxy_ = StartFake("proxy", {"--user", "u", "--password", "p"}).release();
    socks_open_ = StartFake("socks5", {}).release();
    socks_auth_ = StartFake("socks5", {"--user", "su", "--password", "sp"}).release();
  }
  static void TearDownTestSuite() {
    for (auto** f : {&origin_, &proxy_, &socks_open_, &socks_auth_}) {
      delete *f;
      *f = nullptr;
    }
    delete dir_;
  }
  void SetUp() override {
    for (auto* f : {origin_, proxy_, socks_open_, socks_auth_}) {
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(f->Reset());
    }
    ASSERT_TRUE(origin_->Script("*", R"({"body": "from the origin", "times": 0})"));
  }

  static std::shared_ptr<net::Transport> ViaProxy(const std::string& authorization = "") {
    auto t = std::make_shared<net::Transport>();
    t->proxy = *net::ParseUrl("http://" + proxy_->Authority());
    t->proxy_authorization = authorization;
    t->tls.ca_pem = testsupport::Slurp(certs_.ca);
    return t;
  }
  static net::Socks5 Socks(testsupport::Fake* f, const std::string& user = "", const std::string& password = "") {
    net::Socks5 s;
    s.host = "127.0.0.1";
    s.port = std::to_string(f->port());
    s.has_user = !user.empty();
    s.user = user;
    s.password = password;
    return s;
  }
  static std::string TlsOrigin() { return "localhost:" + std::to_string(origin_->tls_port()); }

  // A plain connection to the origin through `t` (its proxy's tunnel or its
  // SOCKS5 server).
  static base::Result<std::unique_ptr<net::Conn>> PlainTunnel(const net::Transport& t) {
    net::ConnectTarget target{"127.0.0.1", std::to_string(origin_->port()), /*tls=*/false, /*tunnel=*/true};
    return net::Connect(t, target, nullptr, net::Deadline::After(std::chrono::seconds(10), "overall time-out"));
  }
  // Everything that comes back for one request the origin closes after.
  static std::string Exchange(net::Conn& c) {
    EXPECT_EQ(c.WriteAll("GET /x HTTP/1.1\r\nHost: o\r\nConnection: close\r\n\r\n"), nullptr);
    std::string got;
    char buf[4096];
    for (;;) {
      auto n = c.ReadSome(buf, sizeof buf);
      if (!n.ok()) {
        ADD_FAILURE() << Text(n.error());
        break;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    return got;
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline testsupport::TestCerts certs_;
  static inline testsupport::Fake *origin_ = nullptr, *proxy_ = nullptr, *socks_open_ = nullptr, *socks_auth_ = nullptr;
};

TEST_F(Proxies, HttpsGoesThroughAConnectTunnel) {
  net::Client client;
  client.SetTransport(ViaProxy(kCredentials));
  for (int i = 0; i < 2; ++i) {
    Got g = Fetch(client, Req("https", TlsOrigin(), "/t", "GET", {{"X-Call", std::to_string(i)}}));
    ASSERT_EQ(g.error, nullptr) << Text(g.error);
    EXPECT_EQ(g.body, "from the origin");
  }
  auto at_proxy = proxy_->Requests();
  ASSERT_EQ(at_proxy.size(), 1u);  // one tunnel, kept alive
  EXPECT_EQ(at_proxy[0].kind, "connect");
  EXPECT_EQ(at_proxy[0].request_line, "CONNECT " + TlsOrigin() + " HTTP/1.1");
  EXPECT_EQ(at_proxy[0].headers, (Headers{{"Host", TlsOrigin()}, {"Proxy-Authorization", kCredentials}}));
  // The credentials are for the proxy alone: none inside the tunnel.
  auto at_origin = origin_->Requests();
  ASSERT_EQ(at_origin.size(), 2u);
  for (const auto& r : at_origin) {
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.sni, "localhost");  // SNI and name check for the target
    EXPECT_FALSE(r.Header("Proxy-Authorization").has_value());
    EXPECT_EQ(r.HeaderNames(), (std::vector<std::string>{"Host", "X-Call"}));
  }
}

TEST_F(Proxies, RefusedTunnelIsAnError) {
  struct Case {
    const char* name;
    std::string host;
    std::string script;  // of the proxy's CONNECT, "" for its own rules
    std::string connect_line, says;
  } cases[] = {
      {"no credentials", TlsOrigin(), "", "CONNECT " + TlsOrigin() + " HTTP/1.1",
       "proxy CONNECT to " + TlsOrigin() + ": the proxy answered 407 Proxy Authentication Required"},
      {"no port: 443", "origin.example", R"({"status": 403, "body": "no"})", "CONNECT origin.example:443 HTTP/1.1",
       "the proxy answered 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(proxy_->Reset());
    if (!c.script.empty()) {
      ASSERT_TRUE(proxy_->Script("CONNECT *", c.script));
    }
    net::Client client;
    client.SetTransport(ViaProxy(c.script.empty() ? "" : kCredentials));
    Got g = Fetch(client, Req("https", c.host, "/t"));
    EXPECT_FALSE(g.answered);  // never the proxy's answer as a response
    EXPECT_TRUE(Has(Text(g.error), c.says)) << Text(g.error);
    auto recs = proxy_->Requests();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].request_line, c.connect_line);
  }
  EXPECT_EQ(origin_->Requests().size(), 0u);
}

// Whatever the proxy sends after its head, in the same write or not, is the
// start of the tunnel. A TLS server never speaks first, so the bytes here are
// records a client takes before the server's hello: a HelloRequest, which it
// skips, cut in two by the proxy's writes; an alert, which ends the handshake.
TEST_F(Proxies, TlsTunnelGetsTheBytesAfterTheHead) {
  const std::string hello_request("\x16\x03\x03\x00\x04\x00\x00\x00\x00", 9);
  const std::string alert("\x15\x03\x03\x00\x02\x02\x28", 7);  // handshake_failure
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  auto script = [](const std::string& early, const std::string& extra) {
    return fmt::format(R"({{"status": 200, "reason": "OK", "auto_headers": false, "early_b64": "{}"{}}})",
                       text::Base64Encode(early), extra);
  };
  struct Case {
    const char* name;
    std::string script;
    const char* error;  // nullptr: answered
  } cases[] = {
      {"a record with the head in one write", script(hello_request, ""), nullptr},
      {"the head and half a record in one write, the rest later",
       script(hello_request, fmt::format(R"(, "trickle_head": true, "trickle": {{"bytes": {}, "interval_ms": 100}})",
                                         head.size() + 4)),
       nullptr},
      {"the head and a record byte by byte",
       script(hello_request, R"(, "trickle_head": true, "trickle": {"bytes": 1, "interval_ms": 2})"), nullptr},
      {"an alert with the head", script(alert, ""), "alert handshake failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(proxy_->Reset());
    ASSERT_TRUE(origin_->Reset());
    ASSERT_TRUE(origin_->Script("*", R"({"body": "from the origin"})"));
    ASSERT_TRUE(proxy_->Script("CONNECT *", c.script));
    net::Client client;
    client.SetTransport(ViaProxy(kCredentials));
    Got g = Fetch(client, Req("https", TlsOrigin(), "/t"));
    if (c.error != nullptr) {
      EXPECT_FALSE(g.answered);
      EXPECT_TRUE(Has(Text(g.error), "tls handshake with localhost: ")) << Text(g.error);
      EXPECT_TRUE(Has(Text(g.error), c.error)) << Text(g.error);
      EXPECT_EQ(origin_->Requests().size(), 0u);
      continue;
    }
    EXPECT_EQ(g.error, nullptr) << Text(g.error);
    EXPECT_EQ(g.body, "from the origin");
  }
}

TEST_F(Proxies, PlainTunnelGetsTheBytesAfterTheHead) {
  const std::string early = "HTTP/1.1 100 Early\r\n\r\n";
  const std::string answer = fmt::format(R"({{"status": 200, "reason": "OK", "auto_headers": false, "early_b64": "{}")",
                                         text::Base64Encode(early));
  for (const std::string& extra :
       {std::string(), std::string(R"(, "trickle_head": true, "trickle": {"bytes": 1, "interval_ms": 2})")}) {
    SCOPED_TRACE(extra.empty() ? "in one write" : "byte by byte");
    ASSERT_TRUE(proxy_->Reset());
    ASSERT_TRUE(proxy_->Script("CONNECT *", answer + extra + "}"));
    auto conn = PlainTunnel(*ViaProxy(kCredentials));
    ASSERT_TRUE(conn.ok()) << Text(conn.error());
    std::string got = Exchange(**conn);
    EXPECT_EQ(got.substr(0, early.size() + 15), early + "HTTP/1.1 200 OK") << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nfrom the origin")) << got;
  }
}

// The answer's head is read in blocks: its limit, a close in the middle of it
// and the refusals keep their messages however the head arrives.
TEST_F(Proxies, ProxyAnswerHeadFaults) {
  // "HTTP/1.1 200 OK\r\n", "X-Pad: ", the padding, "\r\n\r\n": 28 bytes and the padding.
  auto padded = [](size_t head_size) {
    return fmt::format(R"({{"status": 200, "reason": "OK", "auto_headers": false, "headers": [["X-Pad", "{}"]]}})",
                       std::string(head_size - 28, 'p'));
  };
  const std::string during = "proxy CONNECT to " + TlsOrigin() + ": ";
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // "": answered
  } cases[] = {
      {"407 byte by byte", R"({"status": 407, "trickle_head": true, "trickle": {"bytes": 1, "interval_ms": 1}})",
       during + "the proxy answered 407 Proxy Authentication Required"},
      {"502 and its body in one write", R"({"status": 502, "body": "the upstream is down"})",
       during + "the proxy answered 502 Bad Gateway"},
      {"a head of 64 KiB", padded(64 * 1024), ""},
      {"a head one byte over 64 KiB in one write", padded(64 * 1024 + 1), during + "the proxy's answer is too large"},
      {"a head far over the limit, then bytes", padded(200 * 1024), during + "the proxy's answer is too large"},
      {"closed after part of the head", R"({"status": 200, "cut": "mid_head", "cut_at": 20})",
       during + "the proxy closed the connection"},
      {"closed after all but the last byte of the head",
       R"({"status": 200, "reason": "OK", "auto_headers": false, "cut": "mid_head", "cut_at": 18})",
       during + "the proxy closed the connection"},
      {"closed before the head", R"({"status": 200, "cut": "mid_head", "cut_at": 0})",
       during + "the proxy closed the connection"},
      {"not HTTP/1.x", R"({"status": 200, "version": "HTTP/2"})", during + "malformed answer from the proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(proxy_->Reset());
    ASSERT_TRUE(proxy_->Script("CONNECT *", c.script));
    net::Client client;
    client.SetTransport(ViaProxy(kCredentials));
    Got g = Fetch(client, Req("https", TlsOrigin(), "/h"));
    if (c.error.empty()) {
      EXPECT_EQ(g.error, nullptr) << Text(g.error);
      EXPECT_EQ(g.body, "from the origin");
      continue;
    }
    EXPECT_FALSE(g.answered);
    EXPECT_EQ(Text(g.error), "GET https://" + TlsOrigin() + ": " + c.error);
  }
}

TEST_F(Proxies, PlainHttpUsesTheAbsoluteForm) {
  struct Case {
    const char* name;
    Headers headers;
    int status;
  } cases[] = {
      // The exchange puts the proxy's credentials among the headers for http.
      {"with credentials", {{"Proxy-Authorization", kCredentials}}, 200},
      {"without: 407 is an ordinary answer", {}, 407},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(proxy_->Reset());
    net::Client client;
    client.SetTransport(ViaProxy());
    Got g = Fetch(client, Req("http", origin_->Authority(), "/f?x=1", "GET", c.headers));
    ASSERT_TRUE(g.answered) << Text(g.error);
    EXPECT_EQ(g.status, c.status);
    auto recs = proxy_->Requests();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].kind, "forward");
    EXPECT_EQ(recs[0].request_line, "GET http://" + origin_->Authority() + "/f?x=1 HTTP/1.1");
    EXPECT_EQ(recs[0].Header("Host"), origin_->Authority());
  }
}

// Every caller that names a proxy by a URL with a login has it sent, as
// the one Proxy-Authorization the proxy sees, whichever scheme the request
// has; a login given apart from the URL, or on the request, is the one sent.
TEST_F(Proxies, TheLoginOfTheProxyUrlGoesToTheProxyAlone) {
  struct Case {
    const char* name;
    std::string scheme, proxy_url, own;
    Headers headers;
    std::string sent;  // "" when none is
  } cases[] = {
      {"https, the URL's login", "https", "http://u:p@" + proxy_->Authority(), "", {}, kCredentials},
      {"https, a login of its own first", "https", "http://x:y@" + proxy_->Authority(), kCredentials, {}, kCredentials},
      {"https, none", "https", "http://" + proxy_->Authority(), "", {}, ""},
      {"http, the URL's login", "http", "http://u:p@" + proxy_->Authority(), "", {}, kCredentials},
      {"http, the request's own first",
       "http",
       "http://x:y@" + proxy_->Authority(),
       "",
       {{"Proxy-Authorization", kCredentials}},
       kCredentials},
      {"http, none", "http", "http://" + proxy_->Authority(), "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(proxy_->Reset());
    ASSERT_TRUE(origin_->Reset());
    ASSERT_TRUE(origin_->Script("*", R"({"body": "from the origin", "times": 0})"));
    auto t = ViaProxy(c.own);
    t->proxy = *net::ParseUrl(c.proxy_url);
    net::Client client;
    client.SetTransport(t);
    const std::string host = c.scheme == "https" ? TlsOrigin() : origin_->Authority();
    Got g = Fetch(client, Req(c.scheme, host, "/t", "GET", c.headers));
    auto at_proxy = proxy_->Requests();
    ASSERT_EQ(at_proxy.size(), 1u);
    EXPECT_EQ(at_proxy[0].HeaderValues("Proxy-Authorization"),
              c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
    EXPECT_EQ(g.error == nullptr && g.status == 200, !c.sent.empty()) << Text(g.error);
    if (c.scheme == "https") {
      for (const auto& r : origin_->Requests()) EXPECT_FALSE(r.Header("Proxy-Authorization").has_value());
    }
  }
}

TEST_F(Proxies, Socks5) {
  struct Case {
    const char* name;
    testsupport::Fake* socks;
    std::string user, password;
    std::string host;  // the target as the request names it
    std::vector<int> methods;
    int atyp;
    const char* error;  // nullptr: answered
  } cases[] = {
      {"no auth, IPv4 target", socks_open_, "", "", origin_->Authority(), {0}, 1, nullptr},
      {"no auth, name resolved at the proxy",
       socks_open_,
       "",
       "",
       "localhost:" + std::to_string(origin_->port()),
       {0},
       3,
       nullptr},
      {"password, IPv4 target", socks_auth_, "su", "sp", origin_->Authority(), {0, 2}, 1, nullptr},
      {"password, name", socks_auth_, "su", "sp", "localhost:" + std::to_string(origin_->port()), {0, 2}, 3, nullptr},
      {"wrong password",
       socks_auth_,
       "su",
       "nope",
       origin_->Authority(),
       {0, 2},
       0,
       "username/password authentication failed"},
      {"no credentials for a proxy that wants them",
       socks_auth_,
       "",
       "",
       origin_->Authority(),
       {0},
       0,
       "no acceptable authentication methods"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.socks->Reset());
    auto t = std::make_shared<net::Transport>();
    t->socks5 = Socks(c.socks, c.user, c.password);
    net::Client client;
    client.SetTransport(t);
    Got g = Fetch(client, Req("http", c.host, "/s"));
    auto recs = c.socks->Requests();
    ASSERT_EQ(recs.size(), 1u);
    const json::Value& raw = recs[0].raw;
    std::vector<int> methods;
    if (const json::Value* m = raw.find("greeting") ? raw.find("greeting")->find("methods") : nullptr) {
      for (const auto& v : m->items()) methods.push_back(static_cast<int>(v.as_int64().value_or(-1)));
    }
    EXPECT_EQ(methods, c.methods);
    if (c.error != nullptr) {
      EXPECT_FALSE(g.answered);
      EXPECT_TRUE(Has(Text(g.error), c.error)) << Text(g.error);
      continue;
    }
    ASSERT_EQ(g.error, nullptr) << Text(g.error);
    EXPECT_EQ(g.body, "from the origin");
    const json::Value* req = raw.find("request");
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->find("atyp")->as_int64().value_or(0), c.atyp);
    if (!c.user.empty()) {
      // The sub-negotiation has version 1.
      EXPECT_EQ(raw.find("auth")->find("version")->as_int64().value_or(0), 1);
    }
  }
}

TEST_F(Proxies, Socks5ReplyIsReadByItsAddressType) {
  struct Case {
    const char* name;
    std::string answer;
    const char* error;
  } cases[] = {
      {"bound IPv4", R"({"bind": {"atyp": 1, "host": "10.1.2.3", "port": 7}})", nullptr},
      {"bound name", R"({"bind": {"atyp": 3, "host": "a-rather-long-bound-name.example", "port": 7}})", nullptr},
      {"bound IPv6", R"({"bind": {"atyp": 4, "host": "2001:db8::1", "port": 7}})", nullptr},
      {"refused", R"({"reply": 5})", "connection refused (reply 5)"},
      {"not allowed", R"({"reply": 2})", "connection not allowed by ruleset (reply 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(socks_open_->Reset());
    ASSERT_TRUE(socks_open_->Script("CONNECT *", c.answer));
    auto t = std::make_shared<net::Transport>();
    t->socks5 = Socks(socks_open_);
    net::Client client;
    client.SetTransport(t);
    Got g = Fetch(client, Req("http", origin_->Authority(), "/b"));
    if (c.error == nullptr) {
      ASSERT_EQ(g.error, nullptr) << Text(g.error);
      EXPECT_EQ(g.body, "from the origin");
    } else {
      EXPECT_TRUE(Has(Text(g.error), c.error)) << Text(g.error);
    }
  }
}

// The reply is read by its length, so bytes the server sends right after it
// are the tunnel's, whatever the reply's address type and however it arrives.
TEST_F(Proxies, Socks5TunnelGetsTheBytesAfterTheReply) {
  const std::string early = "HTTP/1.1 100 Early\r\n\r\n";
  const std::string trickled = R"(, "trickle_head": true, "trickle": {"bytes": 1, "interval_ms": 2})";
  struct Case {
    const char* name;
    std::string bind, extra;
  } cases[] = {
      {"bound IPv4", R"({"atyp": 1, "host": "10.1.2.3", "port": 7})", ""},
      {"bound IPv6", R"({"atyp": 4, "host": "2001:db8::1", "port": 7})", ""},
      {"bound name", R"({"atyp": 3, "host": "a-rather-long-bound-name.example", "port": 7})", ""},
      {"bound name, byte by byte", R"({"atyp": 3, "host": "bound.example", "port": 7})", trickled},
      {"bound empty name, byte by byte", R"({"atyp": 3, "host": "", "port": 7})", trickled},
      {"bound IPv4, byte by byte", R"({"atyp": 1, "host": "10.1.2.3", "port": 7})", trickled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(socks_open_->Reset());
    ASSERT_TRUE(socks_open_->Script("CONNECT *", fmt::format(R"({{"bind": {}, "early_b64": "{}"{}}})", c.bind,
                                                             text::Base64Encode(early), c.extra)));
    net::Transport t;
    t.socks5 = Socks(socks_open_);
    auto conn = PlainTunnel(t);
    ASSERT_TRUE(conn.ok()) << Text(conn.error());
    std::string got = Exchange(**conn);
    EXPECT_EQ(got.substr(0, early.size() + 15), early + "HTTP/1.1 200 OK") << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nfrom the origin")) << got;
  }
}

TEST_F(Proxies, Socks5NetworkChoosesTheFamilyOfTheProxy) {
  auto t = std::make_shared<net::Transport>();
  t->socks5 = Socks(socks_open_);
  t->socks5->network = "tcp6";  // the proxy listens on 127.0.0.1 only
  net::Client client;
  client.SetTransport(t);
  Got g = Fetch(client, Req("http", origin_->Authority(), "/n"));
  EXPECT_TRUE(Has(Text(g.error), "no suitable address")) << Text(g.error);
  t = std::make_shared<net::Transport>(*t);
  t->socks5->network = "tcp4";
  client.SetTransport(t);
  EXPECT_EQ(Fetch(client, Req("http", origin_->Authority(), "/n")).error, nullptr);
}

// Requests go to the HTTP proxy; the connection to it is dialled through SOCKS5.
TEST_F(Proxies, HttpProxyReachedThroughSocks5) {
  auto t = ViaProxy(kCredentials);
  t->socks5 = Socks(socks_open_);
  net::Client client;
  client.SetTransport(t);
  Got g = Fetch(client, Req("https", TlsOrigin(), "/both"));
  ASSERT_EQ(g.error, nullptr) << Text(g.error);
  auto socks = socks_open_->Requests();
  ASSERT_EQ(socks.size(), 1u);
  const json::Value* req = socks[0].raw.find("request");
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->find("port")->as_int64().value_or(0), proxy_->port());
  EXPECT_EQ(proxy_->Requests().size(), 1u);
}

}  // namespace
