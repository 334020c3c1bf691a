// Pieces of the loopback server shared between this folder's .cc files: the
// pool of serving threads, the side of a connection that an upstream
// exchange relays its answer to, the exchange itself and the upstream
// connections each loop keeps, what one Serve shares with its loops, and a
// loop with its sessions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/net/exchange_internal.h"
#include "platform/net/server/loop_internal.h"
#include "platform/net/server/server.h"

namespace net::server::internal {

// The client's pieces an upstream exchange is made of.
using net::internal::AnswerReader;
using net::internal::BufferedConn;
using net::internal::TlsContexts;

// Threads for the work a loop must not wait on: the handlers that answer on
// a thread, and the dials of upstream connections. Grows on demand up to
// `limit` threads (0: none), beyond which tasks wait their turn; a thread
// idle for `rest` ends, beyond the few kept.
class Workers {
 public:
  // `nice`: the priority each thread runs at, above 0 to yield the cores
  // to the loops when they have work.
  explicit Workers(Millis rest, size_t limit = 0, int nice = 0) : rest_(rest), limit_(limit), nice_(nice) {}
  ~Workers() { Close(); }
  void Submit(std::function<void()> task);
  // Runs what is queued, then joins every thread.
  void Close();

 private:
  using Slot = std::list<std::thread>::iterator;
  void Work(Slot self);
  void JoinEnded();

  const Millis rest_;
  const size_t limit_;
  const int nice_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::thread> threads_;
  std::vector<Slot> ended_;
  size_t waiting_ = 0;  // threads waiting for a task
  bool closing_ = false;
};

// The client side of a connection, as an exchange relaying an answer sees
// it. Writes are buffered; Flush sends what the client can take now.
class ReplySink {
 public:
  virtual void AddHeader(std::string_view name, std::string_view value) = 0;
  virtual void WriteHead(int status) = 0;
  virtual void Write(std::string_view piece) = 0;
  virtual void End() = 0;
  // A whole plain-text reply, as ResponseWriter::Text.
  virtual void Text(int status, std::string_view message) = 0;
  // False once the client is gone.
  virtual bool Flush() = 0;
  // Bytes written and not yet taken by the client.
  virtual size_t Unsent() const = 0;
  // As ResponseWriter::MarkStream and ShuttingDown.
  virtual bool MarkStream() = 0;
  virtual bool ShuttingDown() const = 0;
  // How the exchange ended, each called once and last: the reply is ended
  // (or a text reply given), cut short (the connection closes once what was
  // written is sent), or handed to Handler::Resume.
  virtual void Replied() = 0;
  virtual void Cut() = 0;
  virtual void HandOff(int status) = 0;
  // Something the exchange did threw: the connection ends, with a log line.
  virtual void Fault(std::string_view what) = 0;

 protected:
  ~ReplySink() = default;
};

class UpstreamPool;
class UpstreamDrain;

// The buffer an upstream connection starts with: a relay passes the answer
// on in pieces, so most never need more.
inline constexpr size_t kUpstreamBuffer = 16384;

// One upstream connection of a loop, watched for as long as it is open:
// by the exchange that uses it, or, idle in the pool, for its end.
class UpstreamConn : public Watcher, public Retirable {
 public:
  class User {
   public:
    virtual void OnUpstream() = 0;

   protected:
    ~User() = default;
  };
  UpstreamConn(Loop& loop, std::unique_ptr<Conn> conn) : loop_(loop), buffered_(kUpstreamBuffer) {
    buffered_.conn = std::move(conn);
  }
  ~UpstreamConn() override;
  // Registers the descriptor with the loop; false when it cannot be.
  bool Watch();
  void OnReady(uint32_t events) override;
  // The connection with its buffer, kept for its whole life: a buffer made
  // and freed for each exchange costs more than the exchange.
  BufferedConn& buffered() { return buffered_; }
  void SetUser(User* u) { user_ = u; }
  // The loop told of the peer's end (or an error) at some time.
  bool Ended() const { return ended_; }
  // Whether an idle connection can take a request: alive, and nothing come
  // on it but what TLS sends of its own. `told`: the loop has told of input
  // that the last read may not have taken.
  bool IdleUsable(bool told);
  // Closes and unwatches the connection; the object is retired by its owner.
  void Close();

  // Idle in the pool: since when, until when, under which key.
  LoopClock::time_point since, expires;
  std::string key;
  UpstreamPool* pool = nullptr;

 private:
  Loop& loop_;
  BufferedConn buffered_;
  User* user_ = nullptr;
  int fd_ = -1;
  bool ended_ = false;
};

// The idle upstream connections of one loop, bounded in all: per key, a
// stack whose top is taken first (the last put back, whose state is warm
// at both ends) and whose bottom is given up first. A connection that
// hears anything while idle but TLS's own records is closed.
class UpstreamPool {
 public:
  // An exchange whose dial is under way. A connection put back under its
  // key goes to the one that has waited longest, which need not wait for
  // its own: a burst of new clients is served by the connections already
  // made as they come back, in the order the requests came, while the
  // dials that make more are under way.
  class Waiter {
   public:
    // Called from within Put: the waiter begins with the connection later,
    // on the loop, never from inside the call.
    virtual void Handed(std::unique_ptr<UpstreamConn> c) = 0;

   protected:
    ~Waiter() = default;
  };
  using WaitSlot = std::list<Waiter*>::iterator;

  explicit UpstreamPool(Loop& loop) : loop_(loop) {}
  ~UpstreamPool();
  std::unique_ptr<UpstreamConn> Take(const std::string& key, Millis idle_timeout);
  // Hands `c` to the first waiter under its key; with none, keeps it among
  // at most `limit` idle connections for at most `idle_timeout` (0: no
  // limit), on top of its stack, or at the bottom when `cold`, the bottom
  // going first when the pool holds more than its bound for a while.
  void Put(std::unique_ptr<UpstreamConn> c, size_t limit, Millis idle_timeout, bool cold = false);
  // `w` waits for a connection under `key`, last in line. A waiter handed
  // one leaves the line; one that stops waiting first leaves it with
  // Unawait.
  WaitSlot Await(const std::string& key, Waiter* w);
  void Unawait(const std::string& key, WaitSlot slot);
  // An idle connection ended or spoke: dropped.
  void Drop(UpstreamConn* c);
  // Reads what is left of an answer nobody waits for (UpstreamDrain); once
  // it ends, the drain is retired.
  void Drain(std::unique_ptr<UpstreamDrain> d);
  void Drained(UpstreamDrain* d);
  // The loop's buffer for the pieces a relay passes on, each copied out
  // before the next is read.
  char* Pieces();

 private:
  // The timer for the first to expire, and what it does when it fires.
  void Arm(LoopClock::time_point at);
  void Sweep();
  void Trim();

  Loop& loop_;
  Loop::Timer timer_;
  Loop::Timer trim_;  // for what is held beyond the bound
  size_t limit_ = 1;  // the bound, as the last Put gave it
  std::unique_ptr<char[]> pieces_;
  // A stack per upstream; one emptied is kept for the next Put, which
  // would otherwise make its entry and its room again on every request (a
  // loop's upstreams are the few hosts it forwards to).
  std::unordered_map<std::string, std::vector<std::unique_ptr<UpstreamConn>>> idle_;
  std::unordered_map<UpstreamDrain*, std::unique_ptr<UpstreamDrain>> draining_;
  std::unordered_map<std::string, std::list<Waiter*>> awaiting_;
  size_t count_ = 0;
};

// The rest of an answer whose client left, read and dropped so that its
// connection goes back to the pool: closing it would make the next request
// pay a new dial and TLS handshake, and a load that ends with requests in
// flight would leave one to pay for each. Only an answer framed by its
// length or chunks, not an event stream, whose body still to come is
// within kDrainBytes and which ends within kDrainTime; anything else
// closes the connection.
class UpstreamDrain : public Retirable, private UpstreamConn::User {
 public:
  // `head_read`: the answer's head was read already; `idle_bound` and
  // `idle_timeout` as UpstreamPool::Put takes them.
  UpstreamDrain(Loop& loop, UpstreamPool& pool, std::unique_ptr<UpstreamConn> up, std::unique_ptr<AnswerReader> answer,
                bool head_read, size_t idle_bound, Millis idle_timeout);
  ~UpstreamDrain() override;
  void Start();

 private:
  void OnUpstream() override;
  void Read();
  // `keep`: the answer ended whole and the connection may serve again.
  void End(bool keep);

  Loop& loop_;
  UpstreamPool& pool_;
  std::unique_ptr<UpstreamConn> up_;
  std::unique_ptr<AnswerReader> answer_;
  bool head_read_;
  const size_t idle_bound_;
  const Millis idle_timeout_;
  size_t dropped_ = 0;  // body bytes read and dropped
  Loop::Timer timer_;
};

// What every loop of one Serve shares with the exchanges it runs.
struct Upstreams {
  Workers& dialers;
  TlsContexts& tls;
  size_t loops;  // the idle bound of a transport is shared out between them
};

// Forwards one request and relays its answer to `sink`, on `loop`.
class UpstreamExchange : public Retirable, private UpstreamConn::User {
 public:
  UpstreamExchange(Loop& loop, UpstreamPool& pool, Upstreams& upstreams, ReplySink& sink, std::unique_ptr<Forward> fwd);
  ~UpstreamExchange() override;
  void Start();
  // Shutdown gave up on the request, or its connection failed: everything
  // stops, the upstream connection is closed, no hook is called and no
  // reply given.
  void Abort();
  // The client left: as Abort, but an answer the request is already
  // waiting for is read to its end and its connection kept when that is
  // safe and cheap (UpstreamDrain).
  void Release();
  // The sink sent what it held: the relay goes on.
  void Drained();

 private:
  struct State;
  void OnUpstream() override;
  std::unique_ptr<State> st_;
};

// Dials at once: a burst of new clients makes a burst of upstream
// connections, which need not make a thread each.
inline constexpr size_t kDialers = 32;
// The dials run at the lowest priority: under load the cores go to the
// loops, which serve every connection held, and the dials take what the
// loops leave. At the same priority 32 dialling threads took most of the
// cores from a few loops while a burst of new clients was connected
// upstream, and the loops served the connections already made the slower.
inline constexpr int kDialerNice = 19;
// Each loop's buffer for reads from its clients.
inline constexpr size_t kScratch = 65536;

// The state one Serve shares with all its loops: the handler, the options,
// the serving threads and the dialers, and the count of open connections.
struct ServeState {
  ServeState(Handler& h, const ServerOptions& o, StopSignal& s)
      : handler(h), options(o), stop(s), workers(o.worker_rest), dialers(o.worker_rest, kDialers, kDialerNice) {}

  // A connection is served until its session ends.
  void Opened() {
    std::lock_guard<std::mutex> l(mu);
    ++open;
    rested = false;
  }
  void Ended() {
    std::lock_guard<std::mutex> l(mu);
    if (--open == 0) last_ended = LoopClock::now();
    cv.notify_all();
  }
  // How long until the server has rested for `rest` since its last
  // connection ended; `rest` while connections are open, and none (-1)
  // once it rested, until the next connection.
  Millis UntilRested(Millis rest) {
    std::lock_guard<std::mutex> l(mu);
    if (rested) return Millis(-1);
    if (open > 0) return rest;
    auto left = std::chrono::ceil<Millis>(last_ended + rest - LoopClock::now());
    if (left.count() > 0) return left;
    rested = true;
    return Millis(0);
  }
  // Whether every connection ended within `limit`.
  bool AllEnded(Millis limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [this] { return open == 0; });
  }

  Handler& handler;
  const ServerOptions& options;
  StopSignal& stop;
  Workers workers;
  Workers dialers;
  TlsContexts tls;
  Upstreams upstreams{dialers, tls, 1};
  std::mutex mu;
  std::condition_variable cv;
  size_t open = 0;                   // sessions not ended, under `mu`
  bool rested = true;                // under `mu`
  LoopClock::time_point last_ended;  // under `mu`
};

class Session;

// One loop with its thread, its sessions and its idle upstream connections.
class LoopThread {
 public:
  LoopThread(ServeState& state, std::unique_ptr<Loop> loop);  // session.cc, which knows a session
  ~LoopThread();
  void Start() {
    thread_ = std::thread([this] { loop_->Run(); });
  }
  void QuitAndJoin() {
    loop_->Quit();
    if (thread_.joinable()) thread_.join();
  }
  // On the loop (session.cc).
  void Adopt(int fd, LoopClock::time_point accepted);
  void BeginShutdown();
  void Expire();
  void Forget(Session* s);  // its session ended

  // The connections dealt to this loop and not ended: counted by the
  // acceptor as it deals one, and by the loop as each ends.
  size_t Held() const { return held_.load(std::memory_order_relaxed); }
  void Dealt() { held_.fetch_add(1, std::memory_order_relaxed); }

  ServeState& state() { return state_; }
  Loop& loop() { return *loop_; }
  UpstreamPool& pool() { return pool_; }
  char* scratch() { return scratch_.get(); }

 private:
  ServeState& state_;
  std::unique_ptr<Loop> loop_;
  UpstreamPool pool_;
  std::unique_ptr<char[]> scratch_;
  // A connection dealt to this loop ended, or never became a session.
  void Left();

  std::unordered_map<Session*, std::unique_ptr<Session>> sessions_;
  std::atomic<size_t> held_{0};
  std::thread thread_;
};

}  // namespace net::server::internal
