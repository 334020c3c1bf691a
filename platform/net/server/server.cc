// The loopback HTTP/1.1 server: the listener, the acceptor that deals
// connections out to a few event loops, made as they are needed, and the
// graceful shutdown. The sessions on the loops are session.cc's.
#include "platform/net/server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/net/server/server_internal.h"
#include "platform/text/text.h"

namespace net::server {
using internal::Loop;
using internal::LoopClock;
using internal::LoopThread;
using internal::ServeState;

namespace {

using Clock = LoopClock;

// A burst of clients connecting at once must not overflow the accept queue:
// the kernel drops the SYNs that do not fit and the clients retry only after
// one, three, seven seconds. The kernel caps it at net.core.somaxconn.
constexpr int kBacklog = 4096;

// How long the listener rests when accept finds no descriptor free: the
// pending connection stays readable, so retrying at once would spin.
constexpr Millis kAcceptPause{100};

// Running out of descriptors or memory for a new connection, as against a
// client that left before it was accepted.
bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// "5s", or "300ms" for a limit that is no whole number of seconds.
std::string durationText(Millis d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The loops of one Serve, made as the connections they take come. A
// connection goes to the first loop that holds fewer than kFill, else to
// the one that holds fewest: a few clients share a loop or two, each of
// whose wake-ups then serves several of them, instead of each client
// waking a loop of its own for every request (which cost 1.4 to 1.7 times
// nginx's CPU per request at 16 to 128 connections); a crowd is spread
// over every loop.
class LoopThreads {
 public:
  LoopThreads(ServeState& state, size_t count) : state_(state), threads_(count) {}

  // A loop for a new connection, or null when none can be made.
  LoopThread* Next() {
    size_t pick = 0, least = SIZE_MAX;
    for (size_t i = 0; i < threads_.size(); ++i) {
      const size_t held = threads_[i] ? threads_[i]->Held() : 0;
      if (held < kFill) {
        pick = i;
        break;
      }
      if (held < least) {
        least = held;
        pick = i;
      }
    }
    if (!threads_[pick]) threads_[pick] = Make();
    LoopThread* out = threads_[pick].get();
    // Short of descriptors or threads: the loops there are take it.
    for (size_t i = 0; out == nullptr && i < threads_.size(); ++i) out = threads_[i].get();
    if (out != nullptr) out->Dealt();
    return out;
  }

  template <typename F>
  void Each(F f) {
    for (auto& t : threads_)
      if (t) f(*t);
  }

 private:
  std::unique_ptr<LoopThread> Make() {
    auto loop = Loop::Make();
    if (!loop.ok()) return nullptr;
    auto thread = std::make_unique<LoopThread>(state_, std::move(*loop));
    try {
      thread->Start();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return thread;
  }

  // How many connections a loop takes before the next is used.
  static constexpr size_t kFill = 4;

  ServeState& state_;
  std::vector<std::unique_ptr<LoopThread>> threads_;
};

// The memory a crowd of connections left free in the allocator's arenas,
// given back once the server rests.
void releaseMemory(const ServerOptions& options) {
  if (options.release_memory) return options.release_memory();
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

// One loop per core this process may run on: more would only take turns on
// the same cores (a proxy started under taskset or in a container's CPU set
// sees fewer than the machine has).
size_t loopCount(const ServerOptions& options) {
  if (options.loops > 0) return options.loops;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return static_cast<size_t>(CPU_COUNT(&cpus));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Accepts until `stop` fires or accepting fails for good; every connection
// accepted is handed to a loop.
base::Error acceptConnections(StopSignal& stop, Listener& listener, ServeState& state, LoopThreads& threads) {
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return base::Errorf("serve: {}", std::strerror(errno));
  struct CloseEpoll {
    int fd;
    ~CloseEpoll() { ::close(fd); }
  } close_ep{ep};
  auto watch = [ep](int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0;
  };
  if (!watch(listener.fd()) || !watch(stop.wake_fd())) return base::Errorf("serve: {}", std::strerror(errno));
  bool listening = true;
  Clock::time_point paused_until{};  // the listener rests until then
  auto rest = [&] {
    paused_until = Clock::now() + kAcceptPause;
    (void)::epoll_ctl(ep, EPOLL_CTL_DEL, listener.fd(), nullptr);
    listening = false;
  };
  epoll_event events[2];
  for (;;) {
    int wait = -1;
    Millis until_rested = state.UntilRested(state.options.worker_rest);
    if (until_rested.count() == 0) {
      releaseMemory(state.options);
    } else if (until_rested.count() > 0) {
      wait = static_cast<int>(std::min<long long>(until_rested.count(), 1 << 30));
    }
    if (!listening) {
      if (Clock::now() >= paused_until && watch(listener.fd())) {
        listening = true;
      } else {
        int paused = static_cast<int>(
            std::clamp<long long>(std::chrono::ceil<Millis>(paused_until - Clock::now()).count(), 1, 1000));
        wait = wait < 0 ? paused : std::min(wait, paused);
      }
    }
    int r = ::epoll_wait(ep, events, 2, wait);
    if (stop.stopped()) return nullptr;
    if (r < 0 && errno != EINTR) return base::Errorf("serve: {}", std::strerror(errno));
    if (!listening) continue;
    // Every pending connection, not one a round: a burst would otherwise
    // wait in the queue behind a round per connection.
    for (;;) {
      int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;  // a client that left before accept
        // The connections it has are served on; new ones wait in the
        // queue until a descriptor is free again.
        if (outOfResources(errno)) rest();
        break;
      }
      int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      LoopThread* thread = threads.Next();
      if (thread == nullptr) {
        ::close(fd);
        rest();
        break;
      }
      state.Opened();
      const auto accepted = Clock::now();
      thread->loop().Post([thread, fd, accepted] { thread->Adopt(fd, accepted); });
    }
  }
}

}  // namespace

std::optional<std::string_view> ServerRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::EqualFold(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> ServerRequest::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers)
    if (text::EqualFold(k, name)) out.emplace_back(v);
  return out;
}

base::Result<std::unique_ptr<Listener>> Listener::Listen(int port) {
  auto fail = [port](int err) { return base::Errorf("listen tcp 127.0.0.1:{}: {}", port, std::strerror(err)); };
  // Non-blocking, so that each round accepts every pending connection and
  // stops at the first EAGAIN.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno);
  // A restart right after a stop must not meet TIME_WAIT; never SO_REUSEPORT,
  // which would let two servers share one port.
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  return std::unique_ptr<Listener>(new Listener(fd, ntohs(addr.sin_port)));
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

StopSignal::StopSignal() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}
StopSignal::~StopSignal() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}
void StopSignal::Stop() {
  if (stopped_.exchange(true)) return;
  char c = 1;
  (void)!::write(pipe_[1], &c, 1);  // a full pipe already wakes the reader
}

base::Error Serve(StopSignal& stop, Listener& listener, Handler& handler, const ServerOptions& options) {
  ServeState state(handler, options, stop);
  const size_t loops = loopCount(options);
  state.upstreams.loops = loops;
  LoopThreads threads(state, loops);
  base::Error err = acceptConnections(stop, listener, state, threads);
  if (err) stop.Stop();
  if (options.shutting_down) options.shutting_down();
  threads.Each([](LoopThread& t) { t.loop().Post([&t] { t.BeginShutdown(); }); });
  if (!state.AllEnded(options.grace)) {
    if (!err) err = base::Errorf("shutdown: requests still open after {}", durationText(options.grace));
    threads.Each([](LoopThread& t) { t.loop().Post([&t] { t.Expire(); }); });
  }
  // Bounded: every cancellable wait was cancelled above; what a handler
  // cannot cancel (a dial) ends within its own limit. The loops run on
  // meanwhile, to take back the connections the threads give back.
  state.workers.Close();
  state.dialers.Close();
  threads.Each([](LoopThread& t) { t.QuitAndJoin(); });
  return err;
}

}  // namespace net::server
