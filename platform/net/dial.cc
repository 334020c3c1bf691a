// Name resolution and the TCP dial (Asio), SOCKS5, the CONNECT tunnel, and
// the connect step that strings them together.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net/conn_internal.h"

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using internal::LowerFirst;
using internal::Phase;

namespace {

// The family that did not answer first gets its turn after this long.
constexpr auto kFallbackDelay = std::chrono::milliseconds(300);
// One address of several never gets less than this of the dial's time,
// unless less is left.
constexpr auto kMinPerAddress = std::chrono::seconds(2);

std::optional<asio::ip::address> parseIp(const std::string& text) {
  boost::system::error_code ec;
  asio::ip::address a = asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<asio::ip::address> addrs;
  std::string err;
};

// The addresses a name had a moment ago. A burst of dials to one host (a
// proxy's crowd of new clients, each needing an upstream connection) would
// otherwise pay a thread and a lookup each, and wait for the thread to be
// scheduled on a busy machine. Only answers are kept, never a failure, for
// far less than any record lives.
class RecentLookups {
 public:
  static constexpr auto kKept = std::chrono::seconds(1);
  static constexpr size_t kMostNames = 64;

  std::optional<std::vector<asio::ip::address>> Find(const std::string& host) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = by_host_.find(host);
    if (it == by_host_.end() || std::chrono::steady_clock::now() - it->second.at > kKept) return std::nullopt;
    return it->second.addrs;
  }

  void Keep(const std::string& host, const std::vector<asio::ip::address>& addrs) {
    std::lock_guard<std::mutex> lk(mu_);
    if (by_host_.size() >= kMostNames && !by_host_.contains(host)) by_host_.clear();
    by_host_[host] = Entry{std::chrono::steady_clock::now(), addrs};
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    std::vector<asio::ip::address> addrs;
  };
  std::mutex mu_;
  std::map<std::string, Entry> by_host_;
};

RecentLookups& recentLookups() {
  static RecentLookups* r = new RecentLookups();  // never destroyed: a dial may run on as the program exits
  return *r;
}

// getaddrinfo cannot be interrupted, so it runs on a thread of its own and
// the caller waits only until its deadline; a late answer is dropped.
base::Result<std::vector<asio::ip::address>> resolveHost(const std::string& host, const Deadline& deadline) {
  if (auto ip = parseIp(host)) return std::vector<asio::ip::address>{*ip};
  if (auto recent = recentLookups().Find(host)) return *recent;
  auto st = std::make_shared<Lookup>();
  std::thread([st, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    std::vector<asio::ip::address> addrs;
    std::string err;
    if (rc != 0) {
      err = rc == EAI_SYSTEM ? internal::ErrnoText(errno) : LowerFirst(::gai_strerror(rc));
    } else {
      for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
        asio::ip::address a;
        if (p->ai_family == AF_INET) {
          auto* sa = reinterpret_cast<sockaddr_in*>(p->ai_addr);
          asio::ip::address_v4::bytes_type b;
          std::memcpy(b.data(), &sa->sin_addr, 4);
          a = asio::ip::address_v4(b);
        } else if (p->ai_family == AF_INET6) {
          auto* sa = reinterpret_cast<sockaddr_in6*>(p->ai_addr);
          asio::ip::address_v6::bytes_type b;
          std::memcpy(b.data(), &sa->sin6_addr, 16);
          a = asio::ip::address_v6(b, sa->sin6_scope_id);
        } else {
          continue;
        }
        if (std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(a);
      }
      ::freeaddrinfo(res);
      if (addrs.empty()) err = "no address found";
    }
    std::lock_guard<std::mutex> lk(st->mu);
    st->addrs = std::move(addrs);
    st->err = std::move(err);
    st->done = true;
    st->cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lk(st->mu);
  if (deadline.IsSet()) {
    if (!st->cv.wait_until(lk, deadline.at, [&] { return st->done; })) {
      return base::Error(std::make_shared<TimeoutError>("lookup " + host + ": i/o timeout"));
    }
  } else {
    st->cv.wait(lk, [&] { return st->done; });
  }
  if (!st->err.empty()) {
    return base::Error(std::make_shared<ConnectFault>(ConnectFault::Kind::kNameNotResolved, host, st->err,
                                                      fmt::format("lookup {}: {}", host, st->err)));
  }
  recentLookups().Keep(host, st->addrs);
  return st->addrs;
}

std::string endpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

// Dials the addresses, the first family in order, the other family racing
// it from kFallbackDelay on (or at once when the first family is out of
// addresses); the first connection wins.
class AddressRace {
 public:
  AddressRace(const std::vector<tcp::endpoint>& eps, const std::optional<asio::ip::address>& local,
              const Deadline& deadline)
      : local_(local), deadline_(deadline) {
    const bool v4 = eps.front().address().is_v4();
    for (const auto& ep : eps) (ep.address().is_v4() == v4 ? primary_ : fallback_).eps.push_back(ep);
  }

  base::Result<int> Run() {
    Next(primary_);
    if (!fallback_.eps.empty() && !fallback_started_) {
      fallback_timer_.expires_after(kFallbackDelay);
      fallback_timer_.async_wait([this](const boost::system::error_code& e) {
        if (!e) StartFallback();
      });
    }
    if (winner_ < 0 && !AllFinished()) {
      if (deadline_.IsSet()) {
        ioc_.run_until(deadline_.at);
      } else {
        ioc_.run();
      }
    }
    return Outcome();
  }

 private:
  // The addresses of one family, tried one after the other.
  struct Family {
    explicit Family(asio::io_context& c) : timer(c) {}
    std::vector<tcp::endpoint> eps;
    size_t next = 0;
    bool finished = false;
    asio::steady_timer timer;  // the current attempt's share of the deadline
  };

  void Record(const std::string& text, bool timed_out, const std::string& refused_by = "") {
    if (first_err_.empty()) {
      first_err_ = text;
      first_timed_out_ = timed_out;
      first_refused_by_ = refused_by;
    }
  }

  bool AllFinished() const { return primary_.finished && (fallback_.eps.empty() || fallback_.finished); }

  void StartFallback() {
    if (fallback_started_ || fallback_.eps.empty()) return;
    fallback_started_ = true;
    fallback_timer_.cancel();
    Next(fallback_);
  }

  // A socket of the endpoint's family, closed on exec and bound to the local
  // address when one is asked for.
  boost::system::error_code Open(tcp::socket& sock, const tcp::endpoint& ep) {
    boost::system::error_code ec;
    sock.open(ep.protocol(), ec);
    if (!ec) ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
    if (!ec && local_) sock.bind(tcp::endpoint(*local_, 0), ec);
    return ec;
  }

  // Shares what is left among the addresses still to try, so that one
  // silent address cannot use up the whole dial.
  void LimitAttempt(Family& f, tcp::socket* sock) {
    if (!deadline_.IsSet()) return;
    auto left = deadline_.at - SteadyClock::now();
    auto per = left / static_cast<long>(f.eps.size() - f.next + 1);
    if (per < kMinPerAddress) per = std::min<SteadyClock::duration>(left, kMinPerAddress);
    f.timer.expires_after(per);
    f.timer.async_wait([sock](const boost::system::error_code& e) {
      boost::system::error_code ignored;
      if (!e) sock->cancel(ignored);
    });
  }

  // Starts the family's next attempt; when it has none left, it is finished.
  void Next(Family& f) {
    if (winner_ >= 0) return;
    while (f.next < f.eps.size()) {
      const tcp::endpoint ep = f.eps[f.next++];
      tcp::socket* sock = &sockets_.emplace_back(ioc_);
      if (boost::system::error_code ec = Open(*sock, ep)) {
        Record(fmt::format("connect {}: {}", endpointText(ep), LowerFirst(ec.message())), false);
        continue;
      }
      LimitAttempt(f, sock);
      sock->async_connect(ep, [this, &f, ep, sock](const boost::system::error_code& e) { Connected(f, ep, sock, e); });
      return;
    }
    f.finished = true;
    if (&f == &primary_) StartFallback();
    if (AllFinished()) ioc_.stop();
  }

  void Connected(Family& f, const tcp::endpoint& ep, tcp::socket* sock, const boost::system::error_code& e) {
    f.timer.cancel();
    if (winner_ >= 0) return;
    if (!e) {
      boost::system::error_code ignored;
      sock->set_option(tcp::no_delay(true), ignored);
      winner_ = sock->release(ignored);
      ioc_.stop();
      return;
    }
    if (e == asio::error::operation_aborted) {
      Record(fmt::format("connect {}: i/o timeout", endpointText(ep)), true);
    } else {
      Record(fmt::format("connect {}: {}", endpointText(ep), LowerFirst(e.message())), false,
             e == asio::error::connection_refused ? endpointText(ep) : "");
    }
    Next(f);
  }

  base::Result<int> Outcome() const {
    if (winner_ >= 0) return winner_;
    if (AllFinished() && !first_timed_out_) {
      if (first_refused_by_.empty()) return base::New(first_err_);
      return base::Error(std::make_shared<ConnectFault>(ConnectFault::Kind::kRefused, first_refused_by_,
                                                        "connection refused", first_err_));
    }
    return base::Error(std::make_shared<TimeoutError>(first_err_.empty() ? std::string("i/o timeout") : first_err_));
  }

  const std::optional<asio::ip::address>& local_;
  const Deadline& deadline_;
  asio::io_context ioc_{1};
  Family primary_{ioc_}, fallback_{ioc_};
  asio::steady_timer fallback_timer_{ioc_};
  std::list<tcp::socket> sockets_;  // every attempt's socket lives to the end
  bool fallback_started_ = false;
  int winner_ = -1;
  std::string first_err_;
  bool first_timed_out_ = false;
  std::string first_refused_by_;  // the address whose refusal was the first error
};

base::Result<int> raceAddresses(const std::vector<tcp::endpoint>& eps, const std::optional<asio::ip::address>& local,
                                const Deadline& deadline) {
  AddressRace race(eps, local, deadline);
  return race.Run();
}

bool validPort(const std::string& port, unsigned short* out) {
  if (port.empty() || port.size() > 5) return false;
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  *out = static_cast<unsigned short>(v);
  return true;
}

// At least `min` bytes and at most `max`, in as few reads as the peer's
// writes allow; the count read.
base::Result<size_t> readAtLeast(Conn& c, char* buf, size_t min, size_t max) {
  size_t have = 0;
  while (have < min) {
    ASSIGN_OR_RETURN(size_t got, c.ReadSome(buf + have, max - have));
    if (got == 0) return base::New("unexpected end of stream");
    have += got;
  }
  return have;
}

base::Error readFull(Conn& c, char* buf, size_t n) {
  auto got = readAtLeast(c, buf, n, n);
  return got.ok() ? nullptr : got.error();
}

const char* socks5ReplyText(unsigned char code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown failure";
  }
}

// RFC 1928, with RFC 1929 user name and password when the proxy URL has
// them. Names go to the proxy as they are (address type 3): the proxy
// resolves them, so they need not resolve here.
base::Result<std::unique_ptr<Conn>> socks5Handshake(std::unique_ptr<Conn> c, const Socks5& s, const std::string& host,
                                                    const std::string& port, const Deadline& deadline) {
  const std::string during = fmt::format("socks5 connect to {} via {}", JoinHostPort(host, port),
                                         JoinHostPort(s.host, s.port.empty() ? "1080" : s.port));
  auto fail = [&](std::string why) -> base::Error { return base::New(during + ": " + why); };
  unsigned short port_num = 0;
  if (!validPort(port, &port_num)) return fail("invalid port \"" + port + "\"");
  if (s.has_user && (s.user.empty() || s.user.size() > 255 || s.password.size() > 255)) {
    return fail("invalid username/password");
  }
  std::string target;
  if (auto ip = parseIp(host)) {
    if (ip->is_v4()) {
      auto b = ip->to_v4().to_bytes();
      target += '\x01';
      target.append(reinterpret_cast<const char*>(b.data()), b.size());
    } else {
      auto b = ip->to_v6().to_bytes();
      target += '\x04';
      target.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
  } else {
    if (host.empty() || host.size() > 255) return fail("host name too long");
    target += '\x03';
    target += static_cast<char>(host.size());
    target += host;
  }
  target += static_cast<char>(port_num >> 8);
  target += static_cast<char>(port_num & 0xff);

  c->SetDeadline(deadline.at);
  auto io = [&](base::Error e) { return Phase(e, deadline, during); };
  // Method 2 (user name and password) only when there is something to send.
  std::string hello = s.has_user ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (base::Error e = c->WriteAll(hello)) return io(e);
  unsigned char reply[4];
  if (base::Error e = readFull(*c, reinterpret_cast<char*>(reply), 2)) return io(e);
  if (reply[0] != 5) return fail(fmt::format("unexpected protocol version {}", reply[0]));
  if (reply[1] == 0xff) return fail("no acceptable authentication methods");
  if (reply[1] == 2 && s.has_user) {
    // The sub-negotiation has its own version, 1.
    std::string auth;
    auth += '\x01';
    auth += static_cast<char>(s.user.size());
    auth += s.user;
    auth += static_cast<char>(s.password.size());
    auth += s.password;
    if (base::Error e = c->WriteAll(auth)) return io(e);
    if (base::Error e = readFull(*c, reinterpret_cast<char*>(reply), 2)) return io(e);
    if (reply[0] != 1 || reply[1] != 0) return fail("username/password authentication failed");
  } else if (reply[1] != 0) {
    return fail(fmt::format("unsupported authentication method {}", reply[1]));
  }

  std::string request("\x05\x01\x00", 3);
  request += target;
  if (base::Error e = c->WriteAll(request)) return io(e);
  // The reply's length is known once its fifth byte is in (the address type,
  // then the first address byte or a name's length), and no reply is shorter
  // than that: a reply written whole comes in two reads, and not one byte of
  // the tunnel's is taken with it.
  unsigned char answer[4 + 1 + 255 + 2];
  auto* at = reinterpret_cast<char*>(answer);
  auto head = readAtLeast(*c, at, 4, 5);
  if (!head.ok()) return io(head.error());
  if (answer[0] != 5) return fail(fmt::format("unexpected protocol version {}", answer[0]));
  if (answer[1] != 0) return fail(fmt::format("{} (reply {})", socks5ReplyText(answer[1]), answer[1]));
  size_t have = *head, whole = 0;
  switch (answer[3]) {
    case 1:
      whole = 4 + 4 + 2;
      break;
    case 4:
      whole = 4 + 16 + 2;
      break;
    case 3:
      if (have < 5) {
        if (base::Error e = readFull(*c, at + have, 1)) return io(e);
        have = 5;
      }
      whole = 5 + answer[4] + 2;
      break;
    default:
      return fail(fmt::format("unknown address type {}", answer[3]));
  }
  if (base::Error e = readFull(*c, at + have, whole - have)) return io(e);
  return c;
}

// An HTTP CONNECT tunnel. The request carries Host and, when given, the
// proxy's credentials, nothing else; only a 2xx answer opens the tunnel.
base::Result<std::unique_ptr<Conn>> proxyConnect(std::unique_ptr<Conn> c, const std::string& target,
                                                 const std::string& proxy_authorization, const Deadline& deadline) {
  const std::string during = "proxy CONNECT to " + target;
  std::string req = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", target);
  if (!proxy_authorization.empty()) req += fmt::format("Proxy-Authorization: {}\r\n", proxy_authorization);
  req += "\r\n";
  c->SetDeadline(deadline.at);
  if (base::Error e = c->WriteAll(req)) return Phase(e, deadline, during);
  // In blocks, never past the limit, so that a head over it is refused however
  // it arrives; what follows the head in the last block is the tunnel's.
  constexpr size_t kMaxHead = 64 * 1024;
  constexpr size_t kBlock = 4096;
  std::string head;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    if (head.size() >= kMaxHead) return base::New(during + ": the proxy's answer is too large");
    const size_t old = head.size();
    head.resize(old + std::min(kBlock, kMaxHead - old));
    auto got = c->ReadSome(head.data() + old, head.size() - old);
    if (!got.ok()) return Phase(got.error(), deadline, during);
    head.resize(old + *got);
    if (*got == 0) return base::New(during + ": the proxy closed the connection");
    // The blank line may straddle two blocks.
    end = head.find("\r\n\r\n", old < 3 ? 0 : old - 3);
  }
  std::string first = head.substr(end + 4);
  head.resize(end + 4);
  std::string_view line(head.data(), head.find("\r\n"));
  // "HTTP/1.x NNN reason"
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ' || (line.size() > 12 && line[12] != ' ')) {
    return base::New(during + ": malformed answer from the proxy");
  }
  std::string_view code = line.substr(9, 3);
  for (char ch : code) {
    if (ch < '0' || ch > '9') return base::New(during + ": malformed answer from the proxy");
  }
  if (code[0] != '2') {
    const std::string answered(line.substr(9));
    return base::Error(std::make_shared<ConnectFault>(ConnectFault::Kind::kProxyRefused, "", answered,
                                                      fmt::format("{}: the proxy answered {}", during, answered)));
  }
  if (!first.empty()) return internal::WithFirstBytes(std::move(c), std::move(first));
  return c;
}

}  // namespace

namespace internal {

base::Result<std::unique_ptr<Conn>> DialAddresses(const std::vector<std::string>& ips, unsigned short port,
                                                  const std::string& local_addr, const Deadline& deadline) {
  std::vector<tcp::endpoint> eps;
  for (const auto& ip : ips) {
    auto a = parseIp(ip);
    if (!a) return base::Errorf("not an IP address: \"{}\"", ip);
    eps.emplace_back(*a, port);
  }
  if (eps.empty()) return base::New("no address");
  std::optional<asio::ip::address> local;
  if (std::string bind = LocalBindAddress(local_addr); !bind.empty()) local = parseIp(bind);
  ASSIGN_OR_RETURN(int fd, raceAddresses(eps, local, deadline));
  return NewFdConn(fd);
}

}  // namespace internal

std::string LocalBindAddress(std::string_view text) {
  if (text.empty()) return "";
  auto ip = parseIp(std::string(text));
  return ip ? ip->to_string() : "";
}

base::Result<std::unique_ptr<Conn>> DialTcp(const std::string& host, const std::string& port,
                                            const std::string& network, const std::string& local_addr,
                                            const Deadline& deadline) {
  const std::string during = "dial tcp " + JoinHostPort(host, port);
  try {
    bool want_v4 = true, want_v6 = true;
    if (network == "tcp4") {
      want_v6 = false;
    } else if (network == "tcp6") {
      want_v4 = false;
    } else if (!network.empty() && network != "tcp") {
      return base::Errorf("dial {} {}: unsupported network", network, JoinHostPort(host, port));
    }
    if (host.empty()) return base::New(during + ": missing host");
    unsigned short port_num = 0;
    if (!validPort(port, &port_num)) return base::Errorf("{}: invalid port \"{}\"", during, port);
    std::optional<asio::ip::address> local;
    if (std::string bind = LocalBindAddress(local_addr); !bind.empty()) local = parseIp(bind);

    auto addrs = resolveHost(host, deadline);
    if (!addrs.ok()) return Phase(addrs.error(), deadline, during);
    std::vector<tcp::endpoint> eps;
    for (const auto& a : *addrs) {
      if (a.is_v4() ? !want_v4 : !want_v6) continue;
      // A bound local address decides the family.
      if (local && local->is_v4() != a.is_v4()) continue;
      eps.emplace_back(a, port_num);
    }
    if (eps.empty()) return base::New(during + ": no suitable address found");
    auto fd = raceAddresses(eps, local, deadline);
    if (!fd.ok()) return Phase(fd.error(), deadline, during);
    return internal::NewFdConn(*fd);
  } catch (const std::bad_alloc&) {
    throw;  // the run's own end, reported as running out of memory
  } catch (const std::exception& e) {
    return base::New(during + ": " + e.what());
  }
}

base::Result<std::unique_ptr<Conn>> Connect(const Transport& transport, const ConnectTarget& target,
                                            const TlsContext* tls, const Deadline& overall, const Canceller* cancel) {
  auto cancelled = [&] { return cancel != nullptr && cancel->cancelled(); };
  auto cancelled_error = [&] {
    return base::Error(
        std::make_shared<CancelledError>("connect to " + JoinHostPort(target.host, target.port) + ": cancelled"));
  };
  if (cancelled()) return cancelled_error();
  const Deadline dial_limit = Earliest(Deadline::After(transport.connect_timeout, "connect time-out"), overall);
  std::string host = target.host, port = target.port;
  if (transport.proxy) {
    if (transport.proxy->scheme != "http") {
      return base::Errorf("unsupported proxy scheme \"{}\"", transport.proxy->scheme);
    }
    host = transport.proxy->host;
    port = transport.proxy->port.empty() ? "80" : transport.proxy->port;
  }
  std::unique_ptr<Conn> c;
  if (transport.socks5) {
    const Socks5& s = *transport.socks5;
    ASSIGN_OR_RETURN(c, DialTcp(s.host, s.port.empty() ? "1080" : s.port, s.network, transport.local_addr, dial_limit));
    ASSIGN_OR_RETURN(c, socks5Handshake(std::move(c), s, host, port, overall));
  } else {
    ASSIGN_OR_RETURN(c, DialTcp(host, port, "", transport.local_addr, dial_limit));
  }
  if (transport.proxy && target.tunnel) {
    ASSIGN_OR_RETURN(
        c, proxyConnect(std::move(c), JoinHostPort(target.host, target.port), ProxyAuthorization(transport), overall));
  }
  if (target.tls) {
    if (tls == nullptr) return base::New("tls: no TLS context for " + target.host);
    if (cancelled()) return cancelled_error();
    // A server that accepts and then stalls the handshake must not hold the
    // caller for ever when there is no overall time-out.
    const Deadline handshake =
        Earliest(Deadline::After(transport.tls_handshake_timeout, "TLS handshake time-out"), overall);
    ASSIGN_OR_RETURN(c, internal::StartTls(std::move(c), *tls, target.host, target.port, handshake));
  }
  return c;
}

}  // namespace net
