// The proxy benchmark's programs (bench/proxy runs them):
//
//   proxy_main serve UPSTREAM CA_FILE
//       the local proxy server on a free loopback port, forwarding over
//       https to UPSTREAM ("host:port") with CA_FILE as its only root and a
//       fixed gateway token; prints the port, serves until stdin ends
//   proxy_main open PORT TARGET CONNECTIONS
//       opens CONNECTIONS connections to 127.0.0.1:PORT at once from one
//       thread, sends a GET of TARGET on each and prints
//       {"open_seconds"}: the time until every one had its whole answer (a
//       burst the server cannot queue shows here)
//
// Exits 1 on the first failed exchange or non-200 answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/proxy/proxy.h"
#include "platform/net/http.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FixedToken : public vok::dataplane::AuthProvider {
 public:
  base::Result<vok::dataplane::HeaderMap> Headers() override {
    return vok::dataplane::HeaderMap{{vok::dataplane::kGatewayHeader, "bench-token"}};
  }
  base::Result<std::string> Refresh() override { return std::string("bench-token"); }
  std::optional<vok::dataplane::HeaderMap> HeadersAtHand() override { return *Headers(); }
};

int Serve(const std::string& upstream, const char* ca_file) {
  auto listener = vok::proxy::Listen(0);
  if (!listener.ok()) {
    std::fprintf(stderr, "%s\n", base::Msg(listener.error()).c_str());
    return 1;
  }
  FixedToken auth;
  net::TlsSettings tls;
  tls.ca_pem = ReadFile(ca_file);
  vok::proxy::Server server(
      [upstream](const std::string& target) -> base::Result<vok::proxy::Upstream> {
        return vok::proxy::Upstream{"https", upstream, target};
      },
      &auth, /*log_fd=*/2, vok::proxy::Limits{}, tls);
  net::server::StopSignal stop;
  std::thread watcher([&stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop.Stop();
  });
  std::printf("%d\n", (*listener)->port());
  std::fflush(stdout);
  base::Error err = vok::proxy::Serve(stop, **listener, server);
  watcher.join();
  if (err) {
    std::fprintf(stderr, "%s\n", base::Msg(err).c_str());
    return 1;
  }
  return 0;
}

// One connection of the opener: connected, asked once, answered.
struct Opening {
  int fd = -1;
  bool sent = false;
  std::string got;
};

// Whether `got` holds a whole answer: its head and Content-Length bytes.
bool Whole(const std::string& got) {
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t at = got.find("Content-Length: ");
  if (at == std::string::npos || at > end) return true;
  return got.size() - end - 4 >= std::stoul(got.substr(at + 16));
}

// Opens `connections` connections at once to 127.0.0.1:port, sends one GET
// of `target` on each as soon as it is connected, and prints how long it
// took until every one had its whole answer. One thread, so the figure is
// the server's, not the client's threads'.
int Open(int port, const std::string& target, int connections) {
  const std::string get = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Opening> conns(static_cast<size_t>(connections));
  const auto start = Clock::now();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto& c : conns) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0 || (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
      std::perror("connect");
      return 1;
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT;
    e.data.ptr = &c;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
  }
  int left = connections;
  std::vector<epoll_event> events(1024);
  char buf[65536];
  while (left > 0) {
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 10000);
    if (n <= 0) {
      std::fprintf(stderr, "open: %d answers missing after 10 s\n", left);
      return 1;
    }
    for (int i = 0; i < n; ++i) {
      auto& c = *static_cast<Opening*>(events[i].data.ptr);
      if ((events[i].events & EPOLLOUT) && !c.sent) {
        c.sent = ::send(c.fd, get.data(), get.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get.size());
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = &c;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
      }
      if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got <= 0) {
        std::fprintf(stderr, "open: a connection ended before its answer\n");
        return 1;
      }
      c.got.append(buf, static_cast<size_t>(got));
      if (!Whole(c.got)) continue;
      if (c.got.rfind("HTTP/1.1 200", 0) != 0) {
        std::fprintf(stderr, "open: %s\n", c.got.substr(0, c.got.find("\r\n")).c_str());
        return 1;
      }
      ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      --left;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& c : conns) ::close(c.fd);
  ::close(ep);
  std::printf("{\"open_seconds\": %.6f}\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 4) return Serve(argv[2], argv[3]);
  if (mode == "open" && argc == 5) {
    int connections = std::atoi(argv[4]);
    if (connections < 1) return 2;
    return Open(std::atoi(argv[2]), argv[3], connections);
  }
  std::fprintf(stderr, "usage: proxy_main serve UPSTREAM CA_FILE | open PORT TARGET CONNECTIONS\n");
  return 2;
}
