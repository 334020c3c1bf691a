// Tests of platform/net/tls.cc, under client.cc: TLS against the fake
// server's leaves, the verification rules, SNI, the roots' sources, the
// client certificate and the sessions kept for resumption.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "tests/support/certs.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/unit/platform/net/net_test_util.h"

namespace {

using namespace nettest;

class TlsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("vok-net-tls-");
    std::string err;
    ASSERT_TRUE(testsupport::MakeCerts(dir_->path(), &certs_, &err)) << err;
    auto start = [](std::vector<std::string> extra) {
      std::vector<std::string> args = {"--certs", certs_.dir, "--no-http"};
      args.insert(args.end(), extra.begin(), extra.end());
      return StartFake("server", args).release();
    };
    ca_ = start({"--tls", "ca"});
    self_signed_ = start({"--tls", "self-signed"});
    wrong_name_ = start({"--tls", "wrong-name"});
    client_auth_ = start({"--tls", "ca", "--client-auth", "required"});
  }
  static void TearDownTestSuite() {
    for (auto** f : {&ca_, &self_signed_, &wrong_name_, &client_auth_}) {
      delete *f;
      *f = nullptr;
    }
    delete dir_;
  }
  void SetUp() override {
    for (auto* f : {ca_, self_signed_, wrong_name_, client_auth_}) {
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(f->Reset());
    }
  }
  static std::string Pem(const std::string& path) { return testsupport::Slurp(path); }
  static std::string At(testsupport::Fake* f, const std::string& host) {
    return host + ":" + std::to_string(f->tls_port());
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline testsupport::TestCerts certs_;
  static inline testsupport::Fake *ca_ = nullptr, *self_signed_ = nullptr, *wrong_name_ = nullptr,
                                  *client_auth_ = nullptr;
};

TEST_F(TlsClient, Verification) {
  enum Roots { kSystem, kTestCa, kSelfSigned, kOtherCa, kNoVerify };
  struct Case {
    const char* name;
    testsupport::Fake* fake;
    const char* host;
    Roots roots;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"test CA leaf, system roots", ca_, "localhost", kSystem, "certificate verify failed"},
      {"test CA leaf, its CA, by name", ca_, "localhost", kTestCa, nullptr},
      {"test CA leaf, its CA, by IP", ca_, "127.0.0.1", kTestCa, nullptr},
      {"test CA leaf, another CA only", ca_, "localhost", kOtherCa, "certificate verify failed"},
      {"test CA leaf, no verification", ca_, "localhost", kNoVerify, nullptr},
      {"self-signed, system roots", self_signed_, "localhost", kSystem,
       "certificate verify failed: self-signed certificate"},
      {"self-signed, itself as root", self_signed_, "localhost", kSelfSigned, nullptr},
      {"self-signed, no verification", self_signed_, "127.0.0.1", kNoVerify, nullptr},
      {"wrong name, by name", wrong_name_, "localhost", kTestCa, "certificate verify failed: hostname mismatch"},
      {"wrong name, by IP", wrong_name_, "127.0.0.1", kTestCa, "certificate verify failed: IP address mismatch"},
      {"wrong name, no verification", wrong_name_, "localhost", kNoVerify, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<net::Transport>();
    switch (c.roots) {
      case kSystem:
        break;
      case kTestCa:
        t->tls.ca_pem = Pem(certs_.ca);
        break;
      case kSelfSigned:
        t->tls.ca_pem = Pem(certs_.self_signed);
        break;
      case kOtherCa:
        t->tls.ca_pem = Pem(certs_.client_ca);
        break;
      case kNoVerify:
        t->tls.verify = false;
        t->tls.ca_pem = "broken roots are not even read";
        break;
    }
    net::Client client;
    client.SetTransport(t);
    ASSERT_TRUE(c.fake->Script("*", R"({"body": "secure"})"));
    Got g = Fetch(client, Req("https", At(c.fake, c.host), "/v"));
    if (c.error == nullptr) {
      ASSERT_EQ(g.error, nullptr) << Text(g.error);
      EXPECT_EQ(g.body, "secure");
    } else {
      EXPECT_FALSE(g.answered);
      EXPECT_TRUE(Has(Text(g.error), c.error)) << Text(g.error);
      EXPECT_TRUE(Has(Text(g.error), std::string("tls handshake with ") + c.host)) << Text(g.error);
    }
    c.fake->Reset();
  }
}

TEST_F(TlsClient, SniIsTheTargetNameAndNeverAnIp) {
  ASSERT_TRUE(ca_->Script("*", R"({"body": "x", "times": 0})"));
  auto t = std::make_shared<net::Transport>();
  t->tls.ca_pem = Pem(certs_.ca);
  net::Client client;
  client.SetTransport(t);
  ASSERT_EQ(Fetch(client, Req("https", At(ca_, "localhost"), "/n")).error, nullptr);
  ASSERT_EQ(Fetch(client, Req("https", At(ca_, "127.0.0.1"), "/i")).error, nullptr);
  auto recs = ca_->Requests();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_TRUE(recs[0].tls);
  EXPECT_EQ(recs[0].sni, "localhost");
  EXPECT_EQ(recs[1].sni, "");
}

TEST_F(TlsClient, KeepAliveOverTls) {
  ASSERT_TRUE(ca_->Script("*", R"({"body": "x", "times": 0})"));
  auto t = std::make_shared<net::Transport>();
  t->tls.ca_pem = Pem(certs_.ca);
  net::Client client;
  client.SetTransport(t);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Fetch(client, Req("https", At(ca_, "localhost"), "/k")).error, nullptr);
  EXPECT_EQ(ca_->Accepted(), 1);
}

// A new connection resumes the session its server gave the last one, so it
// skips the certificate and the server's signature; a session is offered
// only to the server ("host:port") that gave it, never to another name or
// port, which still has its certificate checked.
TEST_F(TlsClient, ANewConnectionResumesOnlyItsOwnServersSession) {
  for (auto* f : {ca_, wrong_name_}) ASSERT_TRUE(f->Script("*", R"({"body": "x", "times": 0})"));
  auto t = std::make_shared<net::Transport>();
  t->tls.ca_pem = Pem(certs_.ca);
  t->pooled = false;  // a connection of its own for every request
  net::Client client;
  client.SetTransport(t);
  for (const char* host : {"localhost", "localhost", "localhost", "127.0.0.1"}) {
    ASSERT_EQ(Fetch(client, Req("https", At(ca_, host), "/r")).error, nullptr) << host;
  }
  Got other = Fetch(client, Req("https", At(wrong_name_, "localhost"), "/r"));
  EXPECT_TRUE(Has(Text(other.error), "certificate verify failed: hostname mismatch")) << Text(other.error);
  // Another transport keeps its own sessions.
  net::Client fresh;
  fresh.SetTransport(std::make_shared<net::Transport>(*t));
  ASSERT_EQ(Fetch(fresh, Req("https", At(ca_, "localhost"), "/r")).error, nullptr);
  const json::Value conns = ca_->Connections();
  std::vector<bool> resumed;
  for (const auto& c : conns.find("connections")->items()) resumed.push_back(c.find("resumed")->as_bool());
  EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, false, false}));
}

// Connections opened at once after one that brought its server's tickets
// all resume, though none has read anything yet and so brought tickets of
// its own: the two tickets go first, one each, and the last is offered
// again rather than leave the rest a full handshake each.
TEST_F(TlsClient, ConnectionsOpenedAtOnceAllResume) {
  ASSERT_TRUE(ca_->Script("*", R"({"body": "x", "times": 0})"));
  net::TlsSettings settings;
  settings.ca_pem = Pem(certs_.ca);
  auto ctx = net::NewTlsContext(settings);
  ASSERT_TRUE(ctx.ok()) << ctx.error()->Message();
  const net::Transport transport;
  const net::ConnectTarget target{"localhost", std::to_string(ca_->tls_port()), /*tls=*/true, /*tunnel=*/true};
  auto exchange = [](net::Conn& conn) {
    ASSERT_EQ(conn.WriteAll("GET /t HTTP/1.1\r\nHost: localhost\r\n\r\n"), nullptr);
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\nx") == std::string::npos) {
      auto n = conn.ReadSome(buf, sizeof buf);
      ASSERT_TRUE(n.ok() && *n > 0);
      got.append(buf, *n);
    }
  };
  auto first = net::Connect(transport, target, ctx->get(), net::Deadline{});
  ASSERT_TRUE(first.ok()) << first.error()->Message();
  exchange(**first);
  std::vector<std::unique_ptr<net::Conn>> opened;
  for (int i = 0; i < 4; ++i) {
    auto c = net::Connect(transport, target, ctx->get(), net::Deadline{});
    ASSERT_TRUE(c.ok()) << c.error()->Message();
    opened.push_back(std::move(*c));
  }
  // The server notes a resumption when its side of the handshake ends,
  // which may be after ours; an answer on each says it has.
  for (auto& c : opened) exchange(*c);
  const json::Value conns = ca_->Connections();
  std::vector<bool> resumed;
  for (const auto& c : conns.find("connections")->items()) resumed.push_back(c.find("resumed")->as_bool());
  EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, true, true}));
}

// A body that runs until the connection closes is whole only when the close
// is TLS's own; a bare end of the link may have cut it anywhere. Bodies
// framed by a length or by chunks know their end either way.
TEST_F(TlsClient, ABodyReadUntilTheCloseNeedsCloseNotify) {
  auto t = std::make_shared<net::Transport>();
  t->tls.ca_pem = Pem(certs_.ca);
  struct Case {
    const char* answer;
    bool whole;
  } cases[] = {
      {R"({"framing": "close", "body": "until the end"})", true},
      {R"({"framing": "close", "body": "until the end", "close_notify": false})", false},
      {R"({"framing": "close", "body": "", "close_notify": false})", false},
      {R"({"body": "until the end", "headers": [["Connection", "close"]], "close_notify": false})", true},
      {R"({"framing": "chunked", "body": "until the end", "close_notify": false,
           "headers": [["Connection", "close"]]})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(ca_->Reset());
    ASSERT_TRUE(ca_->Script("*", c.answer));
    net::Client client;
    client.SetTransport(t);
    Got got = Fetch(client, Req("https", At(ca_, "localhost"), "/close"));
    ASSERT_TRUE(got.answered) << Text(got.error);
    if (c.whole) {
      EXPECT_EQ(got.error, nullptr) << Text(got.error);
      EXPECT_EQ(got.body, "until the end");
    } else {
      ASSERT_NE(got.error, nullptr) << got.body;
      EXPECT_TRUE(Has(Text(got.error),
                      "reading the response body: the TLS connection closed without close_notify, "
                      "so the body may be cut short"))
          << Text(got.error);
    }
  }
}

// Records read ahead of the one just returned wait inside the session, not in
// the socket: a reader that waits for more must be told they are there.
TEST_F(TlsClient, WaitReadableSeesRecordsAlreadyRead) {
  // The head and the first half of the body go out as two records, then the
  // server stalls with the connection open.
  ASSERT_TRUE(ca_->Script("*", R"({"body": "0123456789", "stall_body_ms": 3000, "stall_at": 5})"));
  net::TlsSettings settings;
  settings.ca_pem = Pem(certs_.ca);
  auto tls = net::NewTlsContext(settings);
  ASSERT_TRUE(tls.ok()) << Text(tls.error());
  net::Transport t;
  net::ConnectTarget target{"localhost", std::to_string(ca_->tls_port()), /*tls=*/true};
  auto conn = net::Connect(t, target, tls->get(), net::Deadline::After(std::chrono::seconds(10), "overall time-out"));
  ASSERT_TRUE(conn.ok()) << Text(conn.error());
  net::Conn& c = **conn;
  ASSERT_EQ(c.WriteAll("GET /r HTTP/1.1\r\nHost: localhost\r\n\r\n"), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both records in
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ASSERT_EQ(c.WaitReadable(Clock::now() + std::chrono::seconds(2)), nullptr);
    auto n = c.ReadSome(buf, sizeof buf);
    ASSERT_TRUE(n.ok() && *n > 0);
    got.append(buf, *n);
  }
  // The first read returned the head's record alone.
  while (!got.ends_with("01234")) {
    const auto start = Clock::now();
    ASSERT_EQ(c.WaitReadable(start + std::chrono::seconds(2)), nullptr) << got;
    EXPECT_LT(Seconds(start), 1.0);
    auto n = c.ReadSome(buf, sizeof buf);
    ASSERT_TRUE(n.ok() && *n > 0);
    got.append(buf, *n);
  }
}

// The default roots are OpenSSL's default verify paths, which is how a test
// (or a user) points the program at another CA.
TEST_F(TlsClient, DefaultRootsHonourSslCertFileAndDir) {
  ASSERT_TRUE(ca_->Script("*", R"({"body": "x", "times": 0})"));
  testsupport::TempDir hashed("vok-net-certdir-");
  {
    FILE* p = ::popen(("openssl x509 -hash -noout -in " + certs_.ca).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char hash[64] = {};
    ASSERT_NE(std::fgets(hash, sizeof hash, p), nullptr);
    ::pclose(p);
    std::string h(hash);
    h.erase(h.find_last_not_of("\r\n") + 1);
    testsupport::Spit(hashed.Sub(h + ".0"), Pem(certs_.ca));
  }
  struct Case {
    const char* var;
    std::string value;
  } cases[] = {{"SSL_CERT_FILE", certs_.ca}, {"SSL_CERT_DIR", hashed.path()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    testsupport::ScopedTestEnv env;
    env.Set("SSL_CERT_FILE", std::nullopt);
    env.Set("SSL_CERT_DIR", std::nullopt);
    env.Set(c.var, c.value);
    net::Client client;  // a new transport: roots are loaded once per transport
    client.SetTransport(std::make_shared<net::Transport>());
    Got g = Fetch(client, Req("https", At(ca_, "localhost"), "/d"));
    EXPECT_EQ(g.error, nullptr) << Text(g.error);
  }
}

TEST_F(TlsClient, RequiredClientCertificate) {
  ASSERT_TRUE(client_auth_->Script("*", R"({"body": "welcome", "times": 0})"));
  struct Case {
    const char* name;
    std::string cert, key;
    bool ok;
  } cases[] = {
      {"none", "", "", false},
      {"leaf and key", certs_.client, certs_.client_key, true},
      {"leaf and its CA as a chain", certs_.client_chain, certs_.client_key, true},
      {"key in RSA PRIVATE KEY form", certs_.client, certs_.client_rsa_key, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<net::Transport>();
    t->tls.ca_pem = Pem(certs_.ca);
    if (!c.cert.empty()) {
      t->tls.cert_pem = Pem(c.cert);
      t->tls.key_pem = Pem(c.key);
    }
    net::Client client;
    client.SetTransport(t);
    Got g = Fetch(client, Req("https", At(client_auth_, "localhost"), "/c"));
    if (c.ok) {
      EXPECT_EQ(g.error, nullptr) << Text(g.error);
      EXPECT_EQ(g.body, "welcome");
    } else {
      // TLS 1.3 reports the missing certificate after the handshake: the
      // failure comes with the first write or read ("certificate required",
      // or a reset when the alert races the request).
      EXPECT_NE(g.error, nullptr);
      EXPECT_FALSE(g.answered);
    }
  }
}

TEST_F(TlsClient, BrokenSettingsFailBeforeAnythingIsSent) {
  auto t = std::make_shared<net::Transport>();
  t->tls.cert_pem = Pem(certs_.client);
  t->tls.key_pem = Pem(certs_.server_key);  // not the client's key
  net::Client client;
  client.SetTransport(t);
  Got g = Fetch(client, Req("https", At(ca_, "localhost"), "/x"));
  EXPECT_TRUE(Has(Text(g.error), "tls: private key does not match public key")) << Text(g.error);
  t = std::make_shared<net::Transport>();
  t->tls.ca_pem = "no certificate here";
  client.SetTransport(t);
  g = Fetch(client, Req("https", At(ca_, "localhost"), "/x"));
  EXPECT_TRUE(Has(Text(g.error), "Failed to parse root certificate")) << Text(g.error);
  // TLS settings belong to https only.
  auto plain = StartFake("server", {});
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(plain->Script("*", R"({"body": "plain"})"));
  g = Fetch(client, Req("http", plain->Authority(), "/p"));
  EXPECT_EQ(g.error, nullptr) << Text(g.error);
  EXPECT_EQ(ca_->Accepted(), 0);
}

}  // namespace
