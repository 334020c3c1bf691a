// The gateway stand-in of bench/proxy: an HTTPS server fast enough not to be
// what a proxy in front of it is measured by, and strict about what reaches
// it.
//
//   bench_gateway PORT CERT KEY TOKEN THREADS PERIOD_MS
//
// Listens on 127.0.0.1:PORT with THREADS event loops (one listening socket
// each, SO_REUSEPORT). Every request must carry the gateway header with
// TOKEN and no Authorization or Cookie; a POST's body, whether framed by
// Content-Length or chunked, must be byte for byte bench::RequestBody of its
// length. A refused request is answered 403 or 400 and its connection
// closed. A GET of a session (with an Mcp-Session-Id) opens its event stream,
// as an MCP server's does: event 0 at once, then one more every PERIOD_MS,
// chunked, until the client leaves;
// every other request is answered bench::AnswerBody(). When standard input
// ends, prints {"requests", "refused", "body_bytes", "events", "handshakes", "resumed", "tls13"} and exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/proxy_shapes.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> stopping{false};
std::atomic<int64_t> served{0}, refused{0}, body_bytes{0}, events_sent{0}, handshakes{0}, resumed{0}, tls13{0};

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  bool handshaken = false;
  bool closing = false;  // close once `out` is written
  std::string in;
  std::string out;
  size_t out_at = 0;
  // The request being read.
  enum class Phase { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailers, kStream } phase = Phase::kHead;
  bool post = false;
  bool stream = false;
  bool token_ok = false;
  size_t length = 0;  // the body's length when known
  size_t left = 0;    // of the body, or of the chunk
  size_t at = 0;      // of the body checked so far
  bool body_ok = true;
  const std::string* expected = nullptr;  // what a body framed by its length must be
  std::string chunked;                    // a chunked body, judged when its length shows at the end
  bool writing = false;                   // whether EPOLLOUT is asked for
  int64_t seq = 0;                        // the next event
};

class Loop {
 public:
  Loop(SSL_CTX* ctx, int port, const std::string& token, int period_ms) : ctx_(ctx), token_(token), period_(period_ms) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 65535) != 0) {
      std::perror("gateway: listen");
      std::exit(1);
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = nullptr;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, listener_, &e);
  }

  void Run() {
    std::vector<epoll_event> events(512);
    auto next_tick = Clock::now() + period_;
    while (!stopping) {
      int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) {
          Accept();
          continue;
        }
        Pump(*static_cast<Conn*>(events[i].data.ptr));
      }
      if (Clock::now() >= next_tick) {
        next_tick += period_;
        Tick();
      }
      for (Conn* c : dead_) delete c;
      dead_.clear();
    }
  }

 private:
  void Accept() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      auto* c = new Conn;
      c->fd = fd;
      c->ssl = SSL_new(ctx_);
      SSL_set_fd(c->ssl, fd);
      SSL_set_accept_state(c->ssl);
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.ptr = c;
      ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e);
    }
  }

  void Close(Conn& c) {
    if (c.fd < 0) return;
    if (c.stream) streams_.erase(std::find(streams_.begin(), streams_.end(), &c));
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    SSL_free(c.ssl);
    ::close(c.fd);
    c.fd = -1;
    dead_.push_back(&c);
  }

  // Reads what there is, answers what is whole, writes what is due.
  // SSL_get_error reads the thread's error queue before the call's own
  // result: an error one connection left there (a client that left without
  // close_notify leaves one) would make the next connection's "would block"
  // read as a failure, and a healthy connection of this loop would be closed
  // without its answer. So the queue is emptied before every call.
  void Pump(Conn& c) {
    if (c.fd < 0) return;
    if (!c.handshaken) {
      ERR_clear_error();
      int r = SSL_do_handshake(c.ssl);
      if (r != 1) {
        int err = SSL_get_error(c.ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return Want(c, err == SSL_ERROR_WANT_WRITE);
        return Close(c);
      }
      c.handshaken = true;
      ++handshakes;
      if (SSL_session_reused(c.ssl)) ++resumed;
      if (SSL_version(c.ssl) == TLS1_3_VERSION) ++tls13;
    }
    bool want_write = false;
    char buf[65536];
    while (!c.closing) {
      ERR_clear_error();
      int r = SSL_read(c.ssl, buf, sizeof buf);
      if (r > 0) {
        c.in.append(buf, static_cast<size_t>(r));
        if (!Consume(c)) break;
        continue;
      }
      int err = SSL_get_error(c.ssl, r);
      if (err == SSL_ERROR_WANT_READ) break;
      if (err == SSL_ERROR_WANT_WRITE) {
        want_write = true;
        break;
      }
      return Close(c);  // the client left
    }
    if (!Flush(c)) return;
    Want(c, want_write || c.out_at < c.out.size());
  }

  void Want(Conn& c, bool write) {
    if (write == c.writing) return;
    c.writing = write;
    epoll_event e{};
    e.events = EPOLLIN | (write ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    e.data.ptr = &c;
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &e);
  }

  // Writes `out` as far as the socket takes it; false when the connection is gone.
  bool Flush(Conn& c) {
    while (c.out_at < c.out.size()) {
      ERR_clear_error();
      int r = SSL_write(c.ssl, c.out.data() + c.out_at, static_cast<int>(c.out.size() - c.out_at));
      if (r <= 0) {
        int err = SSL_get_error(c.ssl, r);
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) return true;
        Close(c);
        return false;
      }
      c.out_at += static_cast<size_t>(r);
    }
    c.out.clear();
    c.out_at = 0;
    if (c.closing) {
      Close(c);
      return false;
    }
    return true;
  }

  void Refuse(Conn& c, int status, const char* why) {
    ++refused;
    std::fprintf(stderr, "gateway: refused a request: %s\n", why);
    std::string text = std::string(why) + "\n";
    c.out += "HTTP/1.1 " + std::to_string(status) + (status == 403 ? " Forbidden" : " Bad Request") +
             "\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    c.closing = true;
  }

  const std::string& Expected(size_t size) {
    auto it = bodies_.find(size);
    if (it == bodies_.end()) it = bodies_.emplace(size, bench::RequestBody(size)).first;
    return it->second;
  }

  // Checks the next `n` bytes of the body against what they must be.
  void Check(Conn& c, const char* data, size_t n) {
    if (c.expected == nullptr) {
      c.chunked.append(data, n);
    } else if (c.at + n > c.expected->size() || std::memcmp(c.expected->data() + c.at, data, n) != 0) {
      c.body_ok = false;
    }
    c.at += n;
    body_bytes += static_cast<int64_t>(n);
  }

  // Parses what `in` holds; false when the connection is to close.
  bool Consume(Conn& c) {
    size_t pos = 0;
    for (;;) {
      std::string_view rest(c.in.data() + pos, c.in.size() - pos);
      if (c.phase == Conn::Phase::kHead) {
        size_t end = rest.find("\r\n\r\n");
        if (end == std::string_view::npos) break;
        if (!Head(c, rest.substr(0, end + 2))) {
          c.in.clear();
          return false;
        }
        pos += end + 4;
        continue;
      }
      if (c.phase == Conn::Phase::kStream) {
        pos = c.in.size();  // a stream's client sends nothing more
        break;
      }
      if (c.phase == Conn::Phase::kLength || c.phase == Conn::Phase::kChunkData) {
        size_t n = std::min(c.left, rest.size());
        Check(c, rest.data(), n);
        c.left -= n;
        pos += n;
        if (c.left > 0) break;
        if (c.phase == Conn::Phase::kLength) {
          if (!Done(c)) return false;
        } else {
          c.phase = Conn::Phase::kChunkEnd;
        }
        continue;
      }
      size_t eol = rest.find("\r\n");
      if (eol == std::string_view::npos) break;
      std::string_view line = rest.substr(0, eol);
      pos += eol + 2;
      if (c.phase == Conn::Phase::kChunkEnd) {
        if (!line.empty()) return Refuse(c, 400, "chunk without its line end"), false;
        c.phase = Conn::Phase::kChunkSize;
      } else if (c.phase == Conn::Phase::kChunkSize) {
        size_t size = std::strtoul(std::string(line.substr(0, line.find(';'))).c_str(), nullptr, 16);
        c.left = size;
        c.phase = size == 0 ? Conn::Phase::kTrailers : Conn::Phase::kChunkData;
      } else if (line.empty()) {  // the end of the trailers
        c.expected = &Expected(c.chunked.size());
        c.body_ok = c.chunked == *c.expected;
        c.chunked.clear();
        if (!Done(c)) return false;
      }
    }
    c.in.erase(0, pos);
    return true;
  }

  bool Head(Conn& c, std::string_view head) {
    c.post = head.rfind("POST ", 0) == 0;
    c.stream = false;
    c.token_ok = false;
    c.body_ok = true;
    c.at = 0;
    c.expected = nullptr;
    bool chunked = false, has_length = false, session = false, foreign = false;
    bench::ForEachField(head, [&](std::string_view name, std::string_view value) {
      if (EqualFold(name, bench::kGatewayHeader)) c.token_ok = value == token_;
      if (EqualFold(name, "authorization") || EqualFold(name, "cookie")) foreign = true;
      if (EqualFold(name, "content-length")) {
        has_length = true;
        c.length = std::strtoul(std::string(value).c_str(), nullptr, 10);
      }
      if (EqualFold(name, "transfer-encoding")) chunked = true;
      if (EqualFold(name, "mcp-session-id")) session = true;
    });
    if (!c.token_ok) return Refuse(c, 403, "no gateway token, or not the one saved by use"), false;
    if (foreign) return Refuse(c, 400, "the client's own credentials reached the gateway"), false;
    if (!c.post) {
      if (session) {
        c.stream = true;
        c.phase = Conn::Phase::kStream;
        c.out +=
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Transfer-Encoding: chunked\r\n\r\n";
        streams_.push_back(&c);
        NextEvent(c);
        ++served;
        return true;
      }
      return Done(c);
    }
    if (chunked) {
      c.phase = Conn::Phase::kChunkSize;
      return true;
    }
    if (!has_length) return Refuse(c, 400, "a POST without a framed body"), false;
    c.expected = &Expected(c.length);
    c.left = c.length;
    c.phase = Conn::Phase::kLength;
    if (c.left == 0) return Done(c);
    return true;
  }

  // The request is whole: answers it.
  bool Done(Conn& c) {
    c.phase = Conn::Phase::kHead;
    if (c.post && (!c.body_ok || c.at != c.expected->size()))
      return Refuse(c, 400, "the body is not the one sent"), false;
    ++served;
    static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(bench::AnswerBody().size()) + "\r\n\r\n" + bench::AnswerBody();
    c.out += answer;
    return true;
  }

  void NextEvent(Conn& c) {
    std::string event = bench::Event(c.seq++);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    c.out += size + event + "\r\n";
    ++events_sent;
  }

  void Tick() {
    std::vector<Conn*> now = streams_;
    for (Conn* c : now) {
      if (c->fd < 0) continue;
      NextEvent(*c);
      if (Flush(*c)) Want(*c, c->out_at < c->out.size());
    }
  }

  SSL_CTX* ctx_;
  std::string token_;
  std::chrono::milliseconds period_;
  int ep_ = -1, listener_ = -1;
  std::vector<Conn*> streams_;
  std::vector<Conn*> dead_;
  std::map<size_t, std::string> bodies_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: bench_gateway PORT CERT KEY TOKEN THREADS PERIOD_MS\n");
    return 2;
  }
  // A client that leaves while its answer is written must not end the server.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, argv[2]) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, argv[3], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  int port = std::atoi(argv[1]);
  int threads = std::max(1, std::atoi(argv[5]));
  int period = std::max(1, std::atoi(argv[6]));
  std::vector<std::thread> loops;
  for (int i = 0; i < threads; ++i) {
    auto* loop = new Loop(ctx, port, argv[4], period);
    loops.emplace_back([loop] { loop->Run(); });
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  stopping = true;
  for (auto& t : loops) t.join();
  std::printf(
      "{\"requests\": %lld, \"refused\": %lld, \"body_bytes\": %lld, \"events\": %lld, \"handshakes\": %lld, "
      "\"resumed\": %lld, \"tls13\": %lld}\n",
      static_cast<long long>(served), static_cast<long long>(refused), static_cast<long long>(body_bytes),
      static_cast<long long>(events_sent), static_cast<long long>(handshakes), static_cast<long long>(resumed),
      static_cast<long long>(tls13));
  return 0;
}
