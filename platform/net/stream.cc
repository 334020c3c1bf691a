// Deadlines and the plain socket stream. Sockets stay in whatever blocking
// mode the dial left them: every call here asks for a non-blocking
// operation and waits with poll() until the deadline, so one deadline covers
// any number of partial reads or writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "platform/net/conn_internal.h"

namespace net {

// Every deadline is made here, so that no budget, whatever a flag or a
// setting gave, can wrap the clock into one that has already passed or ends
// too soon: one past the clock's end is none.
Deadline Deadline::After(Millis budget, const char* name) {
  Deadline d;
  d.name = name;
  if (budget.count() > 0) {
    d.budget = budget;
    const SteadyClock::time_point now = SteadyClock::now();
    const auto room = std::chrono::duration_cast<Millis>(SteadyClock::time_point::max() - now);
    d.at = budget < room ? now + budget : SteadyClock::time_point::max();
  }
  return d;
}

Deadline Deadline::After(std::chrono::seconds budget, const char* name) {
  constexpr int64_t kMaxSeconds = Millis::max().count() / 1000;
  return After(budget.count() >= kMaxSeconds ? Millis::max() : Millis(budget), name);
}

std::string Deadline::Exceeded() const { return fmt::format("{} of {} ms exceeded", name, budget.count()); }

const Deadline& Earliest(const Deadline& a, const Deadline& b) { return b.at < a.at ? b : a; }

// A stream that cannot be driven by a loop never gets these calls.
base::Result<size_t> Conn::TryRead(char*, size_t, Want*) { return base::New("read: not a stream a loop can drive"); }
base::Result<size_t> Conn::TryWrite(std::string_view, Want*) {
  return base::New("write: not a stream a loop can drive");
}

namespace internal {

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

base::Error Phase(const base::Error& err, const Deadline& deadline, const std::string& during) {
  if (base::As<TimeoutError>(err)) {
    return std::make_shared<TimeoutError>(during + ": " + deadline.Exceeded(), std::vector<base::Error>{err});
  }
  return base::Wrap(err, during);
}

namespace {

// "ip:port" of a socket's own or its peer's address.
std::string socketAddress(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if (fd < 0 || (peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return "";
  char ip[INET6_ADDRSTRLEN] = {0};
  unsigned port = 0;
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    port = ntohs(in6->sin6_port);
  } else {
    return "";
  }
  return JoinHostPort(ip, std::to_string(port));
}

class FdConn : public Conn {
 public:
  explicit FdConn(int fd) : fd_(fd) {}
  ~FdConn() override { Close(); }

  void SetDeadline(SteadyClock::time_point at) override { deadline_ = at; }

  base::Result<size_t> ReadSome(char* buf, size_t n) override {
    if (fd_ < 0) return base::New("read on a closed connection");
    for (;;) {
      // A peer that never stops sending never makes a read wait, so the
      // deadline is checked before every read, not only while waiting.
      RETURN_IF_ERROR(CheckDeadline());
      ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) return base::Error(std::make_shared<ResetError>("read: " + ErrnoText(errno)));
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::New("read: " + ErrnoText(errno));
      RETURN_IF_ERROR(Wait(POLLIN));
    }
  }

  base::Error WriteAll(std::string_view data) override {
    if (fd_ < 0) return base::New("write on a closed connection");
    while (!data.empty()) {
      RETURN_IF_ERROR(CheckDeadline());
      // MSG_NOSIGNAL: a peer that went away is an error here, not SIGPIPE.
      ssize_t put = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put >= 0) {
        data.remove_prefix(static_cast<size_t>(put));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::New("write: " + ErrnoText(errno));
      RETURN_IF_ERROR(Wait(POLLOUT));
    }
    return nullptr;
  }

  bool IdleAlive() override {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    // Readable while idle is either the end of the stream or bytes nobody
    // asked for; both make the connection unusable.
    return r == 0;
  }

  bool IdleAliveWatched() override { return drained_ ? fd_ >= 0 : IdleAlive(); }

  base::Error WaitReadable(SteadyClock::time_point at) override {
    if (fd_ < 0) return base::New("read on a closed connection");
    return Wait(POLLIN, at);
  }

  void Shutdown() override {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  std::string LocalAddress() const override { return socketAddress(fd_, false); }
  std::string RemoteAddress() const override { return socketAddress(fd_, true); }

  int LoopFd() const override { return fd_; }

  base::Result<size_t> TryRead(char* buf, size_t n, Want* want) override {
    *want = Want::kNothing;
    if (fd_ < 0) return base::New("read on a closed connection");
    for (;;) {
      ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
      // Less than asked for: the socket held no more.
      drained_ = got > 0 && static_cast<size_t>(got) < n;
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        drained_ = true;
        *want = Want::kRead;
        return size_t{0};
      }
      if (errno == ECONNRESET) return base::Error(std::make_shared<ResetError>("read: " + ErrnoText(errno)));
      return base::New("read: " + ErrnoText(errno));
    }
  }

  base::Result<size_t> TryWrite(std::string_view data, Want* want) override {
    *want = Want::kNothing;
    if (fd_ < 0) return base::New("write on a closed connection");
    for (;;) {
      ssize_t put = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put >= 0) return static_cast<size_t>(put);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        *want = Want::kWrite;
        return size_t{0};
      }
      return base::New("write: " + ErrnoText(errno));
    }
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  base::Error CheckDeadline() const {
    if (deadline_ != SteadyClock::time_point::max() && SteadyClock::now() >= deadline_) {
      return std::make_shared<TimeoutError>("i/o timeout");
    }
    return nullptr;
  }

  base::Error Wait(short events) { return Wait(events, deadline_); }

  base::Error Wait(short events, SteadyClock::time_point deadline) {
    for (;;) {
      int timeout_ms = -1;
      if (deadline != SteadyClock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return std::make_shared<TimeoutError>("i/o timeout");
        timeout_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      }
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, timeout_ms);
      if (r > 0) return nullptr;  // ready, or an error the next call reports
      if (r < 0 && errno != EINTR) return base::New("poll: " + ErrnoText(errno));
    }
  }

  int fd_;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
  bool drained_ = false;  // the last loop-driven read emptied the socket
};

// Bytes that came in with the tunnel's opening, served before the stream's
// own. Only the reading side touches them.
class FirstBytesConn : public Conn {
 public:
  FirstBytesConn(std::unique_ptr<Conn> inner, std::string first) : inner_(std::move(inner)), first_(std::move(first)) {}

  void SetDeadline(SteadyClock::time_point at) override { inner_->SetDeadline(at); }

  base::Result<size_t> ReadSome(char* buf, size_t n) override {
    if (!Holding()) return inner_->ReadSome(buf, n);
    size_t k = std::min(n, first_.size() - taken_);
    std::memcpy(buf, first_.data() + taken_, k);
    taken_ += k;
    return k;
  }

  base::Result<size_t> TryRead(char* buf, size_t n, Want* want) override {
    *want = Want::kNothing;
    if (!Holding()) return inner_->TryRead(buf, n, want);
    return ReadSome(buf, n);
  }

  base::Error WriteAll(std::string_view data) override { return inner_->WriteAll(data); }
  base::Result<size_t> TryWrite(std::string_view data, Want* want) override { return inner_->TryWrite(data, want); }
  int LoopFd() const override { return inner_->LoopFd(); }
  bool IdleAlive() override { return !Holding() && inner_->IdleAlive(); }
  bool IdleAliveWatched() override { return !Holding() && inner_->IdleAliveWatched(); }

  base::Error WaitReadable(SteadyClock::time_point at) override {
    if (Holding()) return nullptr;
    return inner_->WaitReadable(at);
  }

  void Shutdown() override { inner_->Shutdown(); }
  std::string LocalAddress() const override { return inner_->LocalAddress(); }
  std::string RemoteAddress() const override { return inner_->RemoteAddress(); }

  void Close() override {
    first_.clear();
    taken_ = 0;
    inner_->Close();
  }

 private:
  bool Holding() const { return taken_ < first_.size(); }

  std::unique_ptr<Conn> inner_;
  std::string first_;
  size_t taken_ = 0;
};

}  // namespace

std::unique_ptr<Conn> NewFdConn(int fd) { return std::make_unique<FdConn>(fd); }

std::unique_ptr<Conn> WithFirstBytes(std::unique_ptr<Conn> inner, std::string first) {
  return std::make_unique<FirstBytesConn>(std::move(inner), std::move(first));
}

}  // namespace internal
}  // namespace net
