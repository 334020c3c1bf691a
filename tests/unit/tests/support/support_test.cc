// Tests of tests/support/fakes.cc, env.cc, files.cc and certs.cc: the fakes
// as child processes, the scoped environment, the temporary folders and the
// test certificates.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/certs.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace testsupport {
namespace {

int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends a request and reads until `want` bytes of answer came (or EOF).
std::string Exchange(int fd, const std::string& request, size_t want) {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(SupportFakeServer, ScriptedAnswersAndRecordOverOneKeptAliveConnection) {
  std::string err;
  auto fake = Fake::Start("server", {}, &err);
  ASSERT_NE(fake, nullptr) << err;
  ASSERT_TRUE(fake->Script("GET //a", R"([{"status": 201, "reason": null, "body": "hi",
      "headers": [["X-A", "a"], ["X-A", "b"]]}])",
                           &err))
      << err;
  ASSERT_TRUE(fake->SetDefault(AnswerJson(200, "dflt"), &err)) << err;

  int fd = Dial(fake->port());
  ASSERT_GE(fd, 0);
  const std::string first = "HTTP/1.1 201\r\nX-A: a\r\nX-A: b\r\nContent-Length: 2\r\n\r\nhi";
  EXPECT_EQ(Exchange(fd, "GET //a?x=1 HTTP/1.1\r\nhost: h:1\r\nX-Case: V\r\n\r\n", first.size()), first);
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndflt";
  EXPECT_EQ(Exchange(fd, "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz", second.size()), second);
  ::close(fd);

  auto reqs = fake->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].kind, "http");
  EXPECT_EQ(reqs[0].target, "//a?x=1");
  EXPECT_EQ(reqs[0].HeaderNames(), (std::vector<std::string>{"host", "X-Case"}));
  EXPECT_EQ(reqs[0].Header("HOST"), "h:1");
  EXPECT_EQ(reqs[0].Header("Accept"), std::nullopt);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "xyz");
  EXPECT_EQ(reqs[0].conn, reqs[1].conn);
  EXPECT_EQ(fake->Accepted(), 1);

  ASSERT_TRUE(fake->Reset(&err)) << err;
  EXPECT_EQ(fake->Requests().size(), 0u);
  EXPECT_EQ(fake->Accepted(), 0);
  EXPECT_FALSE(fake->Script("*", R"([{"no_such_key": 1}])", &err));
  EXPECT_NE(err.find("no_such_key"), std::string::npos) << err;
}

TEST(SupportFakeServer, StopsWithTheObject) {
  std::string err;
  int port = 0;
  {
    auto fake = Fake::Start("server", {}, &err);
    ASSERT_NE(fake, nullptr) << err;
    port = fake->port();
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_LT(Dial(port), 0) << "nothing listens once the fake is gone";
}

TEST(SupportFakeServer, BadKindIsAnError) {
  std::string err;
  EXPECT_EQ(Fake::Start("nonsense", {}, &err), nullptr);
  EXPECT_FALSE(err.empty());
}

TEST(SupportFakeServer, TlsListenerWithTestCerts) {
  TempDir dir;
  TestCerts certs;
  std::string err;
  ASSERT_TRUE(MakeCerts(dir.Sub("certs"), &certs, &err)) << err;
  for (const std::string* p : {&certs.ca, &certs.server, &certs.server_key, &certs.self_signed, &certs.wrong_name,
                               &certs.client, &certs.client_key, &certs.client_chain}) {
    EXPECT_TRUE(Exists(*p)) << *p;
  }
  EXPECT_NE(Slurp(certs.client_rsa_key).find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  auto fake = Fake::Start("server", {"--certs", certs.dir, "--tls", "ca"}, &err);
  ASSERT_NE(fake, nullptr) << err;
  EXPECT_GT(fake->tls_port(), 0);
  EXPECT_EQ(fake->TlsUrl("/x", "localhost"), "https://localhost:" + std::to_string(fake->tls_port()) + "/x");
  const json::Value* c = fake->info().find("certs");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->find("ca")->text(), certs.ca);
}

TEST(SupportFakeProxy, StartsWithCredentialsAndAnswers407WithoutThem) {
  std::string err;
  auto proxy = Fake::Start("proxy", {"--user", "u", "--password", "p"}, &err);
  ASSERT_NE(proxy, nullptr) << err;
  int fd = Dial(proxy->port());
  ASSERT_GE(fd, 0);
  std::string got = Exchange(fd, "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 12);
  ::close(fd);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 407");
  auto reqs = proxy->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].kind, "connect");
  EXPECT_EQ(reqs[0].request_line, "CONNECT 127.0.0.1:1 HTTP/1.1");
}

TEST(SupportBlackhole, ConnectDoesNotComplete) {
  std::string err;
  auto hole = Fake::Start("blackhole", {}, &err);
  ASSERT_NE(hole, nullptr) << err;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(hole->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  bool connected = rc == 0;
  if (!connected) {
    pollfd p{fd, POLLOUT, 0};
    connected = ::poll(&p, 1, 300) > 0;
  }
  ::close(fd);
  EXPECT_FALSE(connected);
}

TEST(SupportScopedTestEnv, ClearsAndRestores) {
  ::setenv("VOK_PROFILE", "mine", 1);
  ::setenv("https_proxy", "http://example:1", 1);
  ::setenv("DEBUG", "kiln", 1);
  ::setenv("VOKX", "kept", 1);
  std::string home_before = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string root;
  {
    ScopedTestEnv env;
    root = env.root();
    EXPECT_EQ(std::getenv("VOK_PROFILE"), nullptr);
    EXPECT_EQ(std::getenv("https_proxy"), nullptr);
    EXPECT_EQ(std::getenv("DEBUG"), nullptr);
    EXPECT_STREQ(std::getenv("VOKX"), "kept");
    EXPECT_EQ(std::string(std::getenv("HOME")), env.home());
    EXPECT_EQ(std::string(std::getenv("VOK_CONFIG_DIR")), env.config_dir());
    EXPECT_STREQ(std::getenv("ZENTA_CLOUD_HVX_METADATA_DISABLED"), "true");
    EXPECT_TRUE(Exists(env.home()));
    EXPECT_FALSE(Exists(env.config_dir()));
    env.Set("NEW_ONE", "1");
  }
  EXPECT_STREQ(std::getenv("VOK_PROFILE"), "mine");
  EXPECT_STREQ(std::getenv("https_proxy"), "http://example:1");
  EXPECT_EQ(std::getenv("NEW_ONE"), nullptr);
  EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), home_before);
  EXPECT_FALSE(Exists(root));
  for (const char* n : {"VOK_PROFILE", "https_proxy", "DEBUG", "VOKX"}) ::unsetenv(n);
}

TEST(SupportTempDir, RemovedEvenWhenLockedUp) {
  std::string path;
  {
    TempDir d;
    path = d.path();
    ASSERT_TRUE(Exists(path));
    EXPECT_EQ(ModeOf(path), 0700u);
    ASSERT_EQ(::mkdir(d.Sub("locked").c_str(), 0700), 0);
    Spit(d.Sub("locked/f"), "x");
    EXPECT_EQ(Slurp(d.Sub("locked/f")), "x");
    ::chmod(d.Sub("locked").c_str(), 0);
  }
  EXPECT_FALSE(Exists(path));
}

TEST(SupportBase64, Decodes) {
  EXPECT_EQ(FromBase64("aGk="), "hi");
  EXPECT_EQ(FromBase64("AP8="), std::string("\x00\xff", 2));
  EXPECT_EQ(FromBase64(""), "");
  EXPECT_EQ(FromBase64("a*"), "");
}

}  // namespace
}  // namespace testsupport
