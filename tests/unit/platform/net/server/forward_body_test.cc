// Forwarded bodies too large to go in one write (forward.cc): a request body
// over 64 KiB goes after the head, an answer over 64 KiB waits for the client
// to take it, and a write to a TLS upstream that is not reading must wait and
// go on where it stopped; and a TLS connection dialled for a request that
// another one served, kept with its session tickets unread. The upstreams
// here live in the test, so that they read and write exactly when the case
// needs them to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/net/server/server.h"
#include "platform/text/text.h"
#include "tests/support/raw_client.h"

namespace {

using namespace std::chrono_literals;

// A receive buffer that does not grow, large enough for no silly-window
// stalls.
constexpr int kNarrow = 65536;
// More than the writer's socket may hold (net.ipv4.tcp_wmem allows 4 MiB)
// and the reader's: its write must stop short while the reader waits.
constexpr size_t kLarge = (5u << 20) + 7;

void Narrow(int fd) { ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kNarrow, sizeof kNarrow), 0); }

// Reads nothing until the bytes waiting on `fd` have stopped growing for a
// while: the writer then waits for this reader (when it has more to send).
void AwaitFull(int fd) {
  int last = -1, same = 0;
  while (same < 10) {
    std::this_thread::sleep_for(5ms);
    int now = 0;
    if (::ioctl(fd, FIONREAD, &now) != 0) return;
    same = now > 0 && now == last ? same + 1 : 0;
    last = now;
  }
}

// Bytes that show any loss, repeat or reordering.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

// One stream, plain or TLS, as the upstreams below read and write it.
struct Io {
  std::function<ssize_t(char*, size_t)> read;
  std::function<bool(std::string_view)> write;
};

// A request read whole: its head and its Content-Length body.
struct Got {
  std::string head, body;
};

std::optional<Got> ReadRequest(Io& io) {
  Got g;
  std::string in;
  char buf[65536];
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = io.read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    in.append(buf, static_cast<size_t>(n));
  }
  g.head = in.substr(0, end + 4);
  g.body = in.substr(end + 4);
  std::string lower = text::ToLower(g.head);
  size_t at = lower.find("\r\ncontent-length: ");
  if (at == std::string::npos) return std::nullopt;
  size_t want = std::stoul(lower.substr(at + 18));
  while (g.body.size() < want) {
    ssize_t n = io.read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    g.body.append(buf, static_cast<size_t>(n));
  }
  return g;
}

// A loopback listener whose connections take a little at a time.
class NarrowListener {
 public:
  NarrowListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Narrow(fd_);  // inherited by the accepted connection
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~NarrowListener() { ::close(fd_); }
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  int fd() const { return fd_; }
  std::string Authority() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

Io PlainIo(int fd) {
  return {[fd](char* b, size_t n) { return ::recv(fd, b, n, 0); },
          [fd](std::string_view s) {
            while (!s.empty()) {
              ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
              if (n <= 0) return false;
              s.remove_prefix(static_cast<size_t>(n));
            }
            return true;
          }};
}

// A TLS server context with a new P-256 key and a certificate of its own.
SSL_CTX* SelfSignedServer() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = ctx != nullptr && key != nullptr && cert != nullptr;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    ok = X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
         X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
         SSL_CTX_use_PrivateKey(ctx, key) == 1;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Relays the status and the length, when there is one.
class LengthForward : public net::server::Forward {
 public:
  std::optional<net::server::Relay> OnHead(const net::Response& head) override {
    net::server::Relay relay;
    for (const auto& [k, v] : head.headers)
      if (text::EqualFold(k, "Content-Length")) relay.fields.emplace_back(k, v);
    return relay;
  }
  net::server::TextReply OnFailure(const base::Error& err) override { return {502, base::Msg(err)}; }
  void OnCut(const base::Error&) override {}
};

// Forwards every request to the upstream of the case in hand.
class ToUpstream : public net::server::Handler {
 public:
  std::unique_ptr<net::server::Forward> Route(const net::server::ServerRequest& req) override {
    auto f = std::make_unique<LengthForward>();
    std::lock_guard<std::mutex> l(mu_);
    f->request.method = req.method;
    f->request.scheme = scheme_;
    f->request.host = host_;
    f->request.target = req.target;
    f->request.body = io::StringReader::Borrow(req.body);
    f->request.cancel = req.cancel;
    f->transport = transport_;
    return f;
  }
  void Serve(const net::server::ServerRequest&, net::server::ResponseWriter& w) override {
    (void)w.Text(500, "not forwarded");
  }
  void To(std::string scheme, std::string host, std::shared_ptr<const net::Transport> t) {
    std::lock_guard<std::mutex> l(mu_);
    scheme_ = std::move(scheme);
    host_ = std::move(host);
    transport_ = std::move(t);
  }

 private:
  std::mutex mu_;
  std::string scheme_, host_;
  std::shared_ptr<const net::Transport> transport_;
};

class ForwardBody : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = net::server::Listener::Listen(0);
    ASSERT_TRUE(l.ok());
    listener_ = std::move(*l);
    options_.loops = 1;
    thread_ = std::thread([this] { serve_err_ = net::server::Serve(stop_, *listener_, handler_, options_); });
  }
  void TearDown() override {
    stop_.Stop();
    thread_.join();
    EXPECT_EQ(serve_err_, nullptr);
  }
  // POSTs `body` from a client that takes the answer a little at a time,
  // and gives the whole answer once the server closed the connection.
  std::string Post(const std::string& body) {
    testsupport::RawClient c(listener_->port());
    Narrow(c.fd());
    c.Send(fmt::format("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", body.size()));
    c.Send(body);
    AwaitFull(c.fd());
    std::string got = c.ReadUntil("", 60s);
    EXPECT_TRUE(c.closed());
    return got;
  }

  ToUpstream handler_;
  net::server::ServerOptions options_;
  std::unique_ptr<net::server::Listener> listener_;
  net::server::StopSignal stop_;
  std::thread thread_;
  base::Error serve_err_;
};

// The body of a reply as the client got it, its chunks joined.
std::string BodyOf(const std::string& reply, bool chunked) {
  size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return "";
  std::string rest = reply.substr(end + 4);
  if (!chunked) return rest;
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t line = rest.find("\r\n", at);
    if (line == std::string::npos) return out + "<no chunk line>";
    size_t size = std::stoul(rest.substr(at, line - at), nullptr, 16);
    if (size == 0) return out;
    out += rest.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
}

TEST_F(ForwardBody, LargeBodiesBothWaysArriveWhole) {
  struct Case {
    const char* name;
    size_t size;
    bool chunked;  // the upstream's answer: chunked, or with its length
  } cases[] = {
      {"64 KiB ride with the head", 65536, false},
      {"one byte more goes after it", 65537, true},
      {"MiBs each way", kLarge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Pattern(c.size);
    NarrowListener upstream;
    handler_.To("http", upstream.Authority(), nullptr);
    std::optional<Got> seen;
    std::thread up([&] {
      int fd = upstream.Accept();
      Io io = PlainIo(fd);
      AwaitFull(fd);
      seen = ReadRequest(io);
      if (seen) {
        std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (!c.chunked) {
          answer += fmt::format("Content-Length: {}\r\n\r\n{}", seen->body.size(), seen->body);
        } else {
          answer += "Transfer-Encoding: chunked\r\n\r\n";
          for (size_t at = 0; at < seen->body.size(); at += 40000) {
            std::string_view piece = std::string_view(seen->body).substr(at, 40000);
            answer += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
          }
          answer += "0\r\n\r\n";
        }
        (void)io.write(answer);
      }
      ::close(fd);
    });
    std::string reply = Post(body);
    up.join();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->body == body) << seen->body.size();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
    EXPECT_EQ(text::ToLower(reply).find("transfer-encoding: chunked") != std::string::npos, c.chunked);
    std::string got = BodyOf(reply, c.chunked);
    EXPECT_TRUE(got == body) << got.size();
  }
}

// A TLS upstream that answers first and reads the request only once its
// answer is out: the request's write must stop short on the full socket,
// wait, and go on with the bytes TLS had framed, and the answer that came
// in the meantime is still read.
TEST_F(ForwardBody, ATlsWriteWaitsForThePeerToReadAndGoesOn) {
  // What is checked here is the write, not the certificate: a key made
  // here at once, and a client that takes any certificate.
  auto transport = std::make_shared<net::Transport>();
  transport->tls.verify = false;
  transport->connect_timeout = 10000ms;
  SSL_CTX* ctx = SelfSignedServer();
  ASSERT_NE(ctx, nullptr);
  NarrowListener upstream;
  handler_.To("https", upstream.Authority(), transport);
  const std::string body = Pattern(kLarge);
  std::optional<Got> seen;
  std::thread up([&] {
    int fd = upstream.Accept();
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      Io io{[ssl](char* b, size_t n) { return static_cast<ssize_t>(SSL_read(ssl, b, static_cast<int>(n))); },
            [ssl](std::string_view s) { return SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0; }};
      if (io.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nanswered")) {
        AwaitFull(fd);
        seen = ReadRequest(io);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
    ::close(fd);
  });
  std::string reply = Post(body);
  up.join();
  SSL_CTX_free(ctx);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->body == body) << seen->body.size();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
  EXPECT_EQ(BodyOf(reply, false), "answered");
}

// The second request's dial is under way while the first connection comes
// back and serves it; the dialled connection, kept with the session tickets
// TLS sent after its handshake still unread, then serves a later request
// beside the first connection: no third connection is dialled.
TEST_F(ForwardBody, ATlsConnectionDialledForNothingServesALaterRequest) {
  // A connection the server gives up must fail the upstream's write, not
  // end the test.
  ::signal(SIGPIPE, SIG_IGN);
  auto transport = std::make_shared<net::Transport>();
  transport->tls.verify = false;
  transport->connect_timeout = 10000ms;
  SSL_CTX* ctx = SelfSignedServer();
  ASSERT_NE(ctx, nullptr);
  NarrowListener upstream;
  handler_.To("https", upstream.Authority(), transport);

  std::mutex mu;
  std::condition_variable cv;
  int accepted = 0, late_read = 0;
  bool first_read = false, second_answered = false, spare_made = false, stop = false;
  std::vector<int> fds;
  auto await = [&](const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 10s, done);
  };
  auto tell = [&](const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> l(mu);
      change();
    }
    cv.notify_all();
  };
  // Each connection answers "ok <target>" to request after request. The
  // first holds its first answer until the second connection is being
  // dialled, whose handshake waits until the first has answered twice;
  // the later requests are answered once both have come.
  std::vector<std::thread> serving;
  auto serve = [&](int fd, int index) {
    if (index == 1) await([&] { return second_answered; });
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string in;
    char buf[4096];
    const bool made = SSL_accept(ssl) == 1;
    if (index == 1) tell([&] { spare_made = true; });
    for (int n = 0; made; ++n) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        int got = SSL_read(ssl, buf, sizeof buf);
        if (got <= 0) break;
        in.append(buf, static_cast<size_t>(got));
      }
      if (end == std::string::npos) break;
      std::string target = in.substr(in.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      in.erase(0, end + 4);
      if (index == 0 && n == 0) {
        tell([&] { first_read = true; });
        await([&] { return accepted == 2; });
      }
      if (target == "/3" || target == "/4") {
        tell([&] { ++late_read; });
        await([&] { return late_read == 2; });
      }
      std::string body = "ok " + target;
      std::string answer = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
      if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) break;
      if (index == 0 && n == 1) tell([&] { second_answered = true; });
    }
    SSL_free(ssl);
    ERR_clear_error();
  };
  std::thread acceptor([&] {
    for (;;) {
      pollfd p{upstream.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        std::lock_guard<std::mutex> l(mu);
        if (stop) return;
        continue;
      }
      int fd = upstream.Accept();
      if (fd < 0) return;
      int index;
      {
        std::lock_guard<std::mutex> l(mu);
        index = accepted++;
        fds.push_back(fd);
      }
      cv.notify_all();
      serving.emplace_back(serve, fd, index);
    }
  });

  testsupport::RawClient a(listener_->port()), b(listener_->port());
  a.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(await([&] { return first_read; }));
  b.Send("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(a.ReadUntil("ok /1").find("ok /1"), std::string::npos);
  EXPECT_NE(b.ReadUntil("ok /2").find("ok /2"), std::string::npos);
  // Its handshake done, the dial's connection reaches the pool, and its
  // tickets come.
  EXPECT_TRUE(await([&] { return spare_made; }));
  std::this_thread::sleep_for(200ms);
  testsupport::RawClient c(listener_->port()), d(listener_->port());
  c.Send("GET /3 HTTP/1.1\r\nHost: h\r\n\r\n");
  d.Send("GET /4 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(c.ReadUntil("ok /3").find("ok /3"), std::string::npos);
  EXPECT_NE(d.ReadUntil("ok /4").find("ok /4"), std::string::npos);
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(accepted, 2);
    stop = true;
  }
  acceptor.join();
  for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : serving) t.join();
  for (int fd : fds) ::close(fd);
  SSL_CTX_free(ctx);
}

}  // namespace
