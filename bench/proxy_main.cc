// The proxy benchmark's programs (bench/proxy runs them):
//
//   bench_proxy serve UPSTREAM CA_FILE TOKEN
//       the local proxy server on a free loopback port, forwarding over
//       https to UPSTREAM ("host:port") with CA_FILE as its only root and
//       TOKEN as a fixed gateway token; prints the port, serves until stdin
//       ends. The proxy's code without the command around it, to compare
//       the shipped command with.
//   bench_proxy open PORT TARGET CONNECTIONS
//       opens CONNECTIONS connections to 127.0.0.1:PORT at once from one
//       thread, sends a GET of TARGET on each and prints
//       {"open_seconds"}: the time until every one had its whole answer (a
//       burst the server cannot queue shows here), and "failed": the
//       connections that ended before their answer or had one not 200
//   bench_proxy load PORT KIND CONNECTIONS THREADS SECONDS
//       CONNECTIONS kept-alive connections to 127.0.0.1:PORT on THREADS
//       threads, each sending one request after another for SECONDS: KIND
//       "get" (GET /mcp), or "post:N" (POST /mcp with bench::RequestBody(N));
//       every answer must be 200 with bench::AnswerBody(), byte for byte.
//       Prints {"requests", "rate", "p50_us", "p99_us"} of the answers that
//       were whole within SECONDS, and "failed": the answers that were not
//       200 and the connections the proxy closed (each counted, its
//       connection opened again, the load going on); a 200 with other bytes
//       ends the run.
//   bench_proxy streams PORT COUNT EVENTS
//       opens COUNT event streams (GET /mcp of a session: accepting
//       text/event-stream, with an Mcp-Session-Id) at
//       once; when every one has its first event prints {"open_seconds"},
//       then waits for a line on stdin (the harness measures the proxy while
//       they are open), then until every stream has EVENTS events, each byte
//       for byte bench::Event of its number in turn, and prints
//       {"events"}.
//
// Exits 1 on the first failed exchange, non-200 answer or wrong byte.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/proxy_shapes.h"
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
  explicit FixedToken(std::string token)
      : token_(std::move(token)),
        headers_(std::make_shared<const vok::dataplane::HeaderMap>(
            vok::dataplane::HeaderMap{{vok::dataplane::kGatewayHeader, token_}})) {}
  base::Result<vok::dataplane::HeaderMap> Headers() override { return *headers_; }
  base::Result<std::string> Refresh() override { return token_; }
  std::shared_ptr<const vok::dataplane::HeaderMap> HeadersAtHand() override { return headers_; }

 private:
  std::string token_;
  std::shared_ptr<const vok::dataplane::HeaderMap> headers_;
};

int Serve(const std::string& upstream, const char* ca_file, const std::string& token) {
  auto listener = vok::proxy::Listen(0);
  if (!listener.ok()) {
    std::fprintf(stderr, "%s\n", base::Msg(listener.error()).c_str());
    return 1;
  }
  FixedToken auth(token);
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
  int failed = 0;
  std::string first_failure;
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
      if (got > 0) c.got.append(buf, static_cast<size_t>(got));
      if (got > 0 && !Whole(c.got)) continue;
      // A connection ended before its answer, or an answer not 200: counted,
      // so that a fault in a burst shows beside the time the burst took.
      if (got <= 0 || c.got.rfind("HTTP/1.1 200", 0) != 0) {
        if (failed++ == 0)
          first_failure = got <= 0 ? "a connection ended before its answer" : c.got.substr(0, c.got.find("\r\n"));
      }
      ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      --left;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& c : conns) ::close(c.fd);
  ::close(ep);
  std::printf("{\"open_seconds\": %.6f, \"failed\": %d}\n", seconds, failed);
  if (failed > 0) std::fprintf(stderr, "open: %d exchanges failed, the first: %s\n", failed, first_failure.c_str());
  return 0;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A connected blocking socket to 127.0.0.1:port, made non-blocking.
int Connect(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    Fail("connect: " + std::string(std::strerror(errno)));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Answers read off one connection, one after another: the head, then the
// body as it is decoded (framed by Content-Length or chunked) to `body`.
class AnswerReader {
 public:
  // Takes what arrived; gives the number of answers it made whole.
  template <typename Body>
  int Feed(const char* data, size_t n, Body&& body) {
    buf_.append(data, n);
    int whole = 0;
    size_t pos = 0;
    for (;;) {
      std::string_view rest(buf_.data() + pos, buf_.size() - pos);
      if (phase_ == Phase::kHead) {
        size_t end = rest.find("\r\n\r\n");
        if (end == std::string_view::npos) break;
        Head(rest.substr(0, end + 2));
        pos += end + 4;
        if (phase_ == Phase::kLength && left_ == 0) {
          phase_ = Phase::kHead;
          ++whole;
        }
        continue;
      }
      if (phase_ == Phase::kLength || phase_ == Phase::kChunkData) {
        size_t take = std::min(left_, rest.size());
        if (take == 0) break;
        body(rest.data(), take);
        left_ -= take;
        pos += take;
        if (left_ > 0) break;
        if (phase_ == Phase::kLength) {
          phase_ = Phase::kHead;
          ++whole;
        } else {
          phase_ = Phase::kChunkEnd;
        }
        continue;
      }
      size_t eol = rest.find("\r\n");
      if (eol == std::string_view::npos) break;
      std::string_view line = rest.substr(0, eol);
      pos += eol + 2;
      if (phase_ == Phase::kChunkEnd) {
        if (!line.empty()) Fail("a chunk without its line end");
        phase_ = Phase::kChunkSize;
      } else if (phase_ == Phase::kChunkSize) {
        left_ = std::strtoul(std::string(line.substr(0, line.find(';'))).c_str(), nullptr, 16);
        phase_ = left_ == 0 ? Phase::kTrailers : Phase::kChunkData;
      } else if (line.empty()) {
        phase_ = Phase::kHead;
        ++whole;
      }
    }
    buf_.erase(0, pos);
    return whole;
  }

  // The status line of the answer being read, or of the last one.
  const std::string& status() const { return status_; }
  bool ok() const { return status_.rfind("HTTP/1.1 200 ", 0) == 0; }

 private:
  void Head(std::string_view head) {
    status_ = std::string(head.substr(0, head.find("\r\n")));
    bool chunked = false, length = false;
    bench::ForEachField(head, [&](std::string_view name, std::string_view value) {
      if (EqualFold(name, "content-length")) {
        length = true;
        left_ = std::strtoul(std::string(value).c_str(), nullptr, 10);
      }
      if (EqualFold(name, "transfer-encoding")) chunked = true;
    });
    if (chunked) {
      phase_ = Phase::kChunkSize;
    } else if (length) {
      phase_ = Phase::kLength;
    } else {
      Fail("an answer framed by the connection's end");
    }
  }

  enum class Phase { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailers } phase_ = Phase::kHead;
  size_t left_ = 0;
  std::string buf_;
  std::string status_;
};

struct LoadConn {
  int fd = -1;
  int failed = 0;  // answers not 200, and connections the proxy closed
  size_t sent = 0;
  bool writing = false;  // EPOLLOUT asked for
  Clock::time_point start;
  size_t body_at = 0;
  AnswerReader reader;
};

struct LoadResult {
  std::vector<int64_t> latencies_ns;
  int64_t failed = 0;
  std::string first_failure;
};

// One thread of the load: its connections, one request at a time on each.
void LoadThread(std::vector<int> fds, const std::string* request, const std::atomic<int64_t>* deadline_ns,
                LoadResult* out, int port) {
  const std::string& expected = bench::AnswerBody();
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<LoadConn> conns(fds.size());
  out->latencies_ns.reserve(1 << 20);
  auto send_more = [&](LoadConn& c) {
    while (c.sent < request->size()) {
      ssize_t n = ::send(c.fd, request->data() + c.sent, request->size() - c.sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) Fail("send: " + std::string(std::strerror(errno)));
      c.sent += static_cast<size_t>(n);
    }
    bool want = c.sent < request->size();
    if (want != c.writing) {
      c.writing = want;
      epoll_event e{};
      e.events = EPOLLIN | (want ? static_cast<uint32_t>(EPOLLOUT) : 0u);
      e.data.ptr = &c;
      ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
    }
  };
  auto begin = [&](LoadConn& c) {
    c.sent = 0;
    c.body_at = 0;
    c.start = Clock::now();
    send_more(c);
  };
  auto open = [&](LoadConn& c, int fd) {
    c.fd = fd;
    c.writing = false;
    c.reader = AnswerReader();
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = &c;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
  };
  // A refused exchange is counted, and the load goes on on a new connection:
  // one fault must show in the figures, not end the run that finds it.
  auto failed = [&](LoadConn& c, const std::string& why) {
    if (out->failed++ == 0) out->first_failure = why;
    ::close(c.fd);
    open(c, Connect(port));
    begin(c);
  };
  for (size_t i = 0; i < conns.size(); ++i) open(conns[i], fds[i]);
  // The clock starts once every thread has its connections.
  while (deadline_ns->load() == 0) std::this_thread::yield();
  const Clock::time_point deadline{Clock::duration(deadline_ns->load())};
  for (auto& c : conns) begin(c);
  std::vector<epoll_event> events(512);
  char buf[65536];
  while (Clock::now() < deadline) {
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int i = 0; i < n; ++i) {
      auto& c = *static_cast<LoadConn*>(events[i].data.ptr);
      if (events[i].events & EPOLLOUT) send_more(c);
      if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        failed(c, "the proxy closed a kept-alive connection");
        continue;
      }
      int whole = c.reader.Feed(buf, static_cast<size_t>(got), [&](const char* data, size_t len) {
        if (!c.reader.ok()) return;  // a refusal's text
        if (c.body_at + len > expected.size() || std::memcmp(expected.data() + c.body_at, data, len) != 0)
          Fail("load: an answer's body is not the one the gateway sent");
        c.body_at += len;
      });
      if (whole == 0) continue;
      if (!c.reader.ok()) {
        failed(c, "answer: " + c.reader.status());
        continue;
      }
      if (whole > 1 || c.body_at != expected.size()) Fail("load: an answer's body is not the one the gateway sent");
      auto end = Clock::now();
      if (end <= deadline)
        out->latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - c.start).count());
      if (c.sent < request->size()) Fail("load: answered before the request was whole");
      begin(c);
    }
  }
  for (auto& c : conns) ::close(c.fd);
  ::close(ep);
}

int Load(int port, bool post, size_t body_size, int connections, int threads, int seconds) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string request;
  if (post) {
    std::string body = bench::RequestBody(body_size);
    request = "POST /mcp HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
  } else {
    request = "GET /mcp HTTP/1.1\r\n" + host + "Accept: application/json\r\n\r\n";
  }
  threads = std::max(1, std::min(threads, connections));
  std::vector<LoadResult> results(static_cast<size_t>(threads));
  std::vector<std::thread> running;
  std::atomic<int64_t> deadline_ns{0};
  // Every connection is made before the clock starts, so that the figures
  // are of requests, not of a burst of connects.
  for (int t = 0; t < threads; ++t) {
    int share = connections / threads + (t < connections % threads ? 1 : 0);
    std::vector<int> fds;
    for (int i = 0; i < share; ++i) fds.push_back(Connect(port));
    running.emplace_back(LoadThread, std::move(fds), &request, &deadline_ns, &results[static_cast<size_t>(t)], port);
  }
  deadline_ns = (Clock::now() + std::chrono::seconds(seconds)).time_since_epoch().count();
  for (auto& t : running) t.join();
  std::vector<int64_t> all;
  int64_t failures = 0;
  std::string first_failure;
  for (auto& r : results) {
    all.insert(all.end(), r.latencies_ns.begin(), r.latencies_ns.end());
    if (failures == 0) first_failure = r.first_failure;
    failures += r.failed;
  }
  auto at = [&all](double q) {
    if (all.empty()) return 0.0;  // none whole within the time: the rate says so
    size_t k = std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    return static_cast<double>(all[k]) / 1000.0;
  };
  double p50 = at(0.50), p99 = at(0.99);
  std::printf("{\"requests\": %zu, \"rate\": %.1f, \"p50_us\": %.1f, \"p99_us\": %.1f, \"failed\": %lld}\n", all.size(),
              static_cast<double>(all.size()) / seconds, p50, p99, static_cast<long long>(failures));
  if (failures > 0)
    std::fprintf(stderr, "load: %lld exchanges failed, the first: %s\n", static_cast<long long>(failures),
                 first_failure.c_str());
  return 0;
}

struct StreamConn {
  int fd = -1;
  AnswerReader reader;
  int64_t seq = 0;  // the event being read
  size_t at = 0;    // of its bytes
  std::string event = bench::Event(0);
};

int Streams(int port, int count, int want_events) {
  const std::string get = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: text/event-stream\r\nMcp-Session-Id: bench-session\r\n\r\n";
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<StreamConn> conns(static_cast<size_t>(count));
  const auto start = Clock::now();
  for (auto& c : conns) {
    c.fd = Connect(port);
    if (::send(c.fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) Fail("streams: send");
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = &c;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
  }
  std::vector<epoll_event> events(512);
  char buf[65536];
  int64_t total = 0;
  // Reads until every stream has `events_each` whole events.
  auto until = [&](int64_t events_each) {
    for (;;) {
      bool all = std::all_of(conns.begin(), conns.end(), [&](const StreamConn& c) { return c.seq >= events_each; });
      if (all) return;
      int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 30000);
      if (n <= 0) Fail("streams: no event for 30 s");
      for (int i = 0; i < n; ++i) {
        auto& c = *static_cast<StreamConn*>(events[i].data.ptr);
        ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) Fail("streams: the proxy closed an open event stream");
        int whole = c.reader.Feed(buf, static_cast<size_t>(got), [&](const char* data, size_t len) {
          if (!c.reader.ok()) Fail("streams: " + c.reader.status());
          while (len > 0) {
            size_t take = std::min(len, c.event.size() - c.at);
            if (std::memcmp(c.event.data() + c.at, data, take) != 0)
              Fail("streams: event " + std::to_string(c.seq) + " is not the one the gateway sent");
            c.at += take;
            data += take;
            len -= take;
            if (c.at == c.event.size()) {
              c.event = bench::Event(++c.seq);
              c.at = 0;
              ++total;
            }
          }
        });
        if (whole > 0) Fail("streams: an event stream ended");
      }
    }
  };
  until(1);
  std::printf("{\"open_seconds\": %.6f}\n", std::chrono::duration<double>(Clock::now() - start).count());
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  until(want_events);
  std::printf("{\"events\": %lld}\n", static_cast<long long>(total));
  std::fflush(stdout);
  for (auto& c : conns) ::close(c.fd);
  ::close(ep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 5) return Serve(argv[2], argv[3], argv[4]);
  if (mode == "load" && argc == 7) {
    std::string kind = argv[3];
    size_t body = 0;
    if (kind.rfind("post:", 0) == 0) body = std::strtoul(kind.c_str() + 5, nullptr, 10);
    if (kind != "get" && body < 100) return 2;
    return Load(std::atoi(argv[2]), kind != "get", body, std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  if (mode == "streams" && argc == 5) return Streams(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "open" && argc == 5) {
    int connections = std::atoi(argv[4]);
    if (connections < 1) return 2;
    return Open(std::atoi(argv[2]), argv[3], connections);
  }
  std::fprintf(stderr,
               "usage: bench_proxy serve UPSTREAM CA_FILE TOKEN | open PORT TARGET CONNECTIONS |"
               " load PORT KIND CONNECTIONS THREADS SECONDS | streams PORT COUNT EVENTS\n");
  return 2;
}
