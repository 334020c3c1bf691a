// The dial: deadlines, local address, network choice. The listeners here are
// plain loopback sockets; nothing needs a fake server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/net/conn_internal.h"
#include "platform/net/connect.h"
#include "platform/net/http.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A listener on 127.0.0.1 (or ::1); `accepting` false fills its backlog so
// that a further connect hangs until the client gives up.
class Listener {
 public:
  // Failures to bind or listen are kept in ok_ and not thrown, so a test should check ok() first.
  // Port 0 lets the kernel choose; a given port lets two listeners of different families share one
  // number.
  explicit Listener(bool accepting, int family = AF_INET, int port = 0) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // A backlog of 0 leaves the queue with next to no room, so that the 16 connections made below
    // overfill it.
    ok_ = ok_ && ::listen(fd_, accepting ? 16 : 0) == 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    // The port is read back from the socket because the kernel may have chosen it. It sits in a
    // different structure for each family, hence the two casts.
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    if (!accepting) {
      // Connections that fill the backlog: a non-blocking connect's answer
      // (in progress, or queued) is of no interest, so it is dropped.
      for (int i = 0; i < 16; ++i) {
        // Non-blocking, since a blocking connect would hang this constructor as soon as the queue
        // is full.
        int c = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (family == AF_INET) {
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(static_cast<uint16_t>(port_));
          (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
          sockaddr_in6 a{};
          a.sin6_family = AF_INET6;
          a.sin6_addr = in6addr_loopback;
          a.sin6_port = htons(static_cast<uint16_t>(port_));
          (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // The sockets stay open until the destructor runs, so that they go on occupying the queue
        // for as long as a test dials.
        fillers_.push_back(c);
      }
      ::usleep(100 * 1000);
    }
  }
  ~Listener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  int port_number() const { return port_; }
  std::string port() const { return std::to_string(port_); }

  // The peer address of the next accepted connection.
  std::string AcceptPeer() {
    // Blocks until a connection arrives, so call it only after a dial has succeeded. Connections
    // come out in the order they were made, and each is closed as soon as its address is known. An
    // empty string means that accept failed.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int c = ::accept(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    if (c < 0) return "";
    ::close(c);
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
    } else {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
    }
    return buf;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> fillers_;
};

// Tries a real bind to ::1 with a listener that is closed again on return, so that tests can skip
// on machines without IPv6 loopback.
bool CanBindV6() {
  Listener l(true, AF_INET6);
  return l.ok();
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Dials a listener whose queue is full, so that connecting gets no answer. When both limits are
// set, the shorter one must end the dial and be named in the error: with 5000 and 300 ms it is the
// overall one.
TEST(Dial, ConnectTimeoutBoundsTheDial) {
  Listener hole(false);
  ASSERT_TRUE(hole.ok());
  struct Case {
    const char* name;
    int connect_ms, overall_ms;
    const char* says;
  } cases[] = {
      {"connect time-out", 300, 0, "connect time-out of 300 ms exceeded"},
      {"overall time-out, shorter", 5000, 300, "overall time-out of 300 ms exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Client client;
    auto t = std::make_shared<net::Transport>();
    t->connect_timeout = milliseconds(c.connect_ms);
    client.SetTransport(t);
    client.SetTimeout(milliseconds(c.overall_ms));
    net::Request req;
    req.scheme = "http";
    req.host = "127.0.0.1:" + hole.port();
    req.target = "/";
    auto start = Clock::now();
    auto res = client.Do(req);
    double took = Seconds(start);
    ASSERT_FALSE(res.ok());
    EXPECT_LT(took, 3.0);
    EXPECT_NE(base::As<net::TimeoutError>(res.error()), nullptr);
    std::string msg = base::Msg(res.error());
    EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
    EXPECT_NE(msg.find("dial tcp 127.0.0.1:" + hole.port()), std::string::npos) << msg;
  }
}

TEST(Dial, RefusedFailsAtOnce) {
  int port;
  {
    // The listener is closed at the end of this block, leaving a port number that was free a
    // moment ago and on which nothing listens.
    Listener gone(true);
    port = std::stoi(gone.port());
  }
  auto start = Clock::now();
  auto c = net::DialTcp("127.0.0.1", std::to_string(port), "", "",
                        net::Deadline::After(milliseconds(5000), "connect time-out"));
  ASSERT_FALSE(c.ok());
  EXPECT_LT(Seconds(start), 2.0);
  // A refusal is an answer, so it must come back long before the 5 second deadline and must not
  // count as a time-out.
  EXPECT_EQ(base::As<net::TimeoutError>(c.error()), nullptr);
  EXPECT_NE(base::Msg(c.error()).find("connection refused"), std::string::npos) << base::Msg(c.error());
}

TEST(Dial, LocalAddress) {
  Listener l(true);
  ASSERT_TRUE(l.ok());
  const auto deadline = net::Deadline::After(milliseconds(3000), "connect time-out");
  struct Case {
    const char* local;
    const char* peer;  // what the listener sees
  } cases[] = {
      {"127.0.0.2", "127.0.0.2"}, {"", "127.0.0.1"}, {"not an address", "127.0.0.1"},  // no error: any address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    auto conn = net::DialTcp("127.0.0.1", l.port(), "", c.local, deadline);
    ASSERT_TRUE(conn.ok()) << base::Msg(conn.error());
    EXPECT_EQ(l.AcceptPeer(), c.peer);
  }
  // A bound local address decides the family.
  auto wrong = net::DialTcp("127.0.0.1", l.port(), "", "::1", deadline);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(base::Msg(wrong.error()).find("no suitable address"), std::string::npos);
}

TEST(Dial, Network) {
  Listener l(true);
  const auto deadline = net::Deadline::After(milliseconds(3000), "connect time-out");
  // All three names allow IPv4. The tcp6 dial further down must fail for the same target, which
  // has no IPv6 address.
  for (const char* network : {"", "tcp", "tcp4"}) {
    SCOPED_TRACE(network);
    auto conn = net::DialTcp("127.0.0.1", l.port(), network, "", deadline);
    EXPECT_TRUE(conn.ok()) << base::Msg(conn.error());
  }
  auto v6 = net::DialTcp("127.0.0.1", l.port(), "tcp6", "", deadline);
  ASSERT_FALSE(v6.ok());
  EXPECT_NE(base::Msg(v6.error()).find("no suitable address"), std::string::npos);
  auto udp = net::DialTcp("127.0.0.1", l.port(), "udp", "", deadline);
  ASSERT_FALSE(udp.ok());
  EXPECT_NE(base::Msg(udp.error()).find("unsupported network"), std::string::npos);
  // The port has to be a number; the service name is refused although the address is valid.
  auto bad_port = net::DialTcp("127.0.0.1", "http", "", "", deadline);
  EXPECT_FALSE(bad_port.ok());
}

TEST(Dial, Ipv6Literal) {
  if (!CanBindV6()) GTEST_SKIP() << "::1 cannot be bound here";
  Listener l(true, AF_INET6);
  auto conn = net::DialTcp("::1", l.port(), "", "::1", net::Deadline::After(milliseconds(3000), "connect time-out"));
  ASSERT_TRUE(conn.ok()) << base::Msg(conn.error());
  EXPECT_EQ(l.AcceptPeer(), "::1");
}

// The family that answered first to the lookup goes first; the other one
// starts after a short delay, or at once when the first is out of addresses.
TEST(Dial, FastFallback) {
  if (!CanBindV6()) GTEST_SKIP() << "::1 cannot be bound here";
  const auto deadline = net::Deadline::After(milliseconds(10000), "connect time-out");
  {
    Listener hole6(false, AF_INET6);
    // DialAddresses takes one port for all its addresses, so the IPv4 listener must have the same
    // number as the silent IPv6 one.
    Listener open4(true, AF_INET, hole6.port_number());
    ASSERT_TRUE(hole6.ok() && open4.ok());
    auto start = Clock::now();
    auto conn = net::internal::DialAddresses({"::1", "127.0.0.1"}, static_cast<unsigned short>(hole6.port_number()), "",
                                             deadline);
    double took = Seconds(start);
    ASSERT_TRUE(conn.ok()) << base::Msg(conn.error());
    // The IPv6 address comes first and stays silent, so IPv4 may start only after the delay. A
    // faster result would mean that both were tried together.
    EXPECT_GE(took, 0.25);  // the fallback waited its turn
    EXPECT_LT(took, 3.0);   // and did not wait for the silent address's time-out
    EXPECT_EQ(open4.AcceptPeer(), "127.0.0.1");
  }
  {
    Listener open6(true, AF_INET6);
    ASSERT_TRUE(open6.ok());
    // Nothing listens on 127.0.0.1 at this port: refused at once.
    auto start = Clock::now();
    // The first address refuses, which leaves its family with nothing more to try. The other must
    // then start at once, so the whole dial takes less than the delay demanded above.
    auto conn = net::internal::DialAddresses({"127.0.0.1", "::1"}, static_cast<unsigned short>(open6.port_number()), "",
                                             deadline);
    ASSERT_TRUE(conn.ok()) << base::Msg(conn.error());
    EXPECT_LT(Seconds(start), 0.25);
    EXPECT_EQ(open6.AcceptPeer(), "::1");
  }
}

TEST(Dial, NameResolution) {
  Listener l(true);
  // localhost may also resolve to ::1, where this listener is not bound, so the network is limited
  // to IPv4.
  auto conn =
      net::DialTcp("localhost", l.port(), "tcp4", "", net::Deadline::After(milliseconds(3000), "connect time-out"));
  ASSERT_TRUE(conn.ok()) << base::Msg(conn.error());
  // The .invalid domain is reserved and does not resolve, so the failure must come from the lookup
  // and name the host.
  auto none = net::DialTcp("no-such-host.invalid", l.port(), "", "",
                           net::Deadline::After(milliseconds(3000), "connect time-out"));
  ASSERT_FALSE(none.ok());
  EXPECT_NE(base::Msg(none.error()).find("lookup no-such-host.invalid"), std::string::npos) << base::Msg(none.error());
}

}  // namespace
