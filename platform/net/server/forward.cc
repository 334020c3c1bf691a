// The upstream exchanges a loop runs for the requests it forwards: a kept
// connection taken from the loop's pool or one dialled on a serving thread,
// the request written and the answer read as the descriptor allows, and the
// answer relayed to the client piece by piece, never faster than the client
// takes it.
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/net/conn_internal.h"
#include "platform/net/server/server_internal.h"
#include "platform/text/text.h"

namespace net::server::internal {

using net::internal::BodyPlan;
using net::internal::ExchangeName;
using net::internal::Phase;
using net::internal::PlanBody;
using net::internal::PoolKey;
using net::internal::RequestHead;
using net::internal::SafeToRepeat;
using net::internal::Validate;

namespace {

// What a relay reads from upstream at a time, and what it lets wait for a
// slow client before it stops reading.
constexpr size_t kPiece = 32768;
constexpr size_t kHeldForClient = 65536;
// A small body rides with the head.
constexpr size_t kBodyWithHead = 65536;
// The idle bound of a transport that sets none.
constexpr size_t kDefaultIdle = 100;
// How long the pool may hold more than its bound: a burst of answers puts
// back more connections than the bound, and the burst of requests that
// follows takes them again; given up at once, each would be dialled anew.
constexpr Millis kOverBoundGrace{1000};
// What an answer whose client left may still cost to keep its connection:
// the body bytes still to come, and the time until it ends.
constexpr size_t kDrainBytes = 65536;
constexpr Millis kDrainTime{1000};

// An answer that goes on for as long as its server has events to send: no
// drain waits for its end.
bool eventStream(const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    if (text::EqualFold(name, "Content-Type") &&
        text::EqualFold(std::string_view(value).substr(0, 17), "text/event-stream"))
      return true;
  }
  return false;
}

const std::shared_ptr<const Transport>& defaultTransport() {
  static const std::shared_ptr<const Transport> t = std::make_shared<const Transport>();
  return t;
}

}  // namespace

// ---- upstream connections -----------------------------------------------------

UpstreamConn::~UpstreamConn() { Close(); }

bool UpstreamConn::Watch() {
  fd_ = buffered_.conn ? buffered_.conn->LoopFd() : -1;
  if (fd_ < 0) return false;
  if (loop_.Watch(fd_, this)) return true;
  fd_ = -1;
  return false;
}

void UpstreamConn::OnReady(uint32_t events) {
  // An end told while the connection was in use is told only once: a read
  // that took the answer's last bytes leaves it unread, and no event comes
  // for it again.
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ended_ = true;
  if (user_ != nullptr) return user_->OnUpstream();
  if (pool == nullptr) return;
  // Idle, a connection is told of its end, or of bytes nobody asked for;
  // an edge can also come late for bytes already read, so it is asked.
  bool ended = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
  if (ended || ((events & EPOLLIN) && !(buffered_.conn && IdleUsable(/*told=*/true)))) pool->Drop(this);
}

// Readable while idle is the end of the connection or bytes nobody asked
// for, and either makes it unusable. But TLS sends records of its own after
// a handshake (session tickets), which only a read takes in, and a
// connection dialled for a request that another connection then served has
// made no read yet: a crowd's spare connections were all given up, and
// dialled again. A read tells them apart: it gives nothing, and leaves
// nothing to read.
bool UpstreamConn::IdleUsable(bool told) {
  Conn& conn = *buffered_.conn;
  if (told ? conn.IdleAlive() : conn.IdleAliveWatched()) return true;
  char byte;
  Want want = Want::kNothing;
  base::Result<size_t> got = conn.TryRead(&byte, 1, &want);
  return got.ok() && *got == 0 && want == Want::kRead && conn.IdleAlive();
}

void UpstreamConn::Close() {
  if (fd_ >= 0) loop_.Unwatch(fd_);
  fd_ = -1;
  if (buffered_.conn) buffered_.conn->Close();
  buffered_.conn.reset();
}

UpstreamPool::~UpstreamPool() {
  loop_.Cancel(&timer_);
  loop_.Cancel(&trim_);
  draining_.clear();
  for (auto& [key, conns] : idle_)
    for (auto& c : conns) c->Close();
}

std::unique_ptr<UpstreamConn> UpstreamPool::Take(const std::string& key, Millis idle_timeout) {
  auto it = idle_.find(key);
  if (it == idle_.end()) return nullptr;
  auto& conns = it->second;
  const auto now = LoopClock::now();
  std::unique_ptr<UpstreamConn> out;
  while (!conns.empty() && !out) {
    std::unique_ptr<UpstreamConn> c = std::move(conns.back());
    conns.pop_back();
    --count_;
    bool expired = idle_timeout.count() > 0 && now - c->since > idle_timeout;
    // What came while it was idle has told the loop already, but for what
    // came in the batch of events being handled now, an end told while it
    // was in use, and what the last read may have left unread (which brings
    // no event of its own).
    if (expired || c->Ended() || !c->IdleUsable(loop_.Told(c.get()))) {
      c->Close();
      loop_.Retire(std::move(c));
      continue;
    }
    c->pool = nullptr;
    out = std::move(c);
  }
  return out;
}

void UpstreamPool::Put(std::unique_ptr<UpstreamConn> c, size_t limit, Millis idle_timeout, bool cold) {
  // To the request that has waited longest, before any that comes later.
  if (!awaiting_.empty()) {
    auto line = awaiting_.find(c->key);
    if (line != awaiting_.end() && !line->second.empty()) {
      Waiter* first = line->second.front();
      line->second.pop_front();
      if (line->second.empty()) awaiting_.erase(line);
      c->pool = nullptr;
      return first->Handed(std::move(c));
    }
  }
  c->since = LoopClock::now();
  c->expires = idle_timeout.count() > 0 ? c->since + idle_timeout : LoopClock::time_point::max();
  c->pool = this;
  const auto expires = c->expires;
  auto& conns = idle_[c->key];
  if (cold) {
    conns.insert(conns.begin(), std::move(c));  // rare: a left client's answer drained
  } else {
    conns.push_back(std::move(c));
  }
  ++count_;
  if (expires != LoopClock::time_point::max() && (!timer_ || expires < timer_.at)) Arm(expires);
  limit_ = std::max<size_t>(1, limit);
  if (count_ > limit_ && !trim_) {
    trim_ = loop_.At(LoopClock::now() + kOverBoundGrace, [this] {
      trim_ = {};
      Trim();
    });
  }
}

UpstreamPool::WaitSlot UpstreamPool::Await(const std::string& key, Waiter* w) {
  auto& line = awaiting_[key];
  return line.insert(line.end(), w);
}

void UpstreamPool::Unawait(const std::string& key, WaitSlot slot) {
  auto line = awaiting_.find(key);
  if (line == awaiting_.end()) return;
  line->second.erase(slot);
  if (line->second.empty()) awaiting_.erase(line);
}

// Idle connections expire on time, not only when the next request would
// take one: a crowd that went quiet must not keep its descriptors for good.
// One timer, for the connection that expires first.
void UpstreamPool::Arm(LoopClock::time_point at) {
  loop_.Cancel(&timer_);
  timer_ = loop_.At(at, [this] {
    timer_ = {};
    Sweep();
  });
}

void UpstreamPool::Sweep() {
  const auto now = LoopClock::now();
  auto next = LoopClock::time_point::max();
  std::vector<UpstreamConn*> expired;
  for (auto& [key, conns] : idle_) {
    // A connection put at the bottom is not the oldest there: every one is
    // looked at (a loop holds at most its share of the idle bound).
    for (auto& c : conns) {
      if (c->expires > now) {
        next = std::min(next, c->expires);
      } else {
        expired.push_back(c.get());
      }
    }
  }
  for (UpstreamConn* c : expired) Drop(c);
  if (next != LoopClock::time_point::max()) Arm(next);
}

// Gives up what the pool holds beyond its bound and has not served for the
// grace: the bottom of each stack first and, between stacks, the one whose
// bottom was put back first. What came back within the grace is in the
// rotation of a load that goes on, and waits for the next trim.
void UpstreamPool::Trim() {
  if (count_ <= limit_) return;
  using Stack = std::vector<std::unique_ptr<UpstreamConn>>;
  std::vector<std::pair<Stack*, size_t>> stacks;  // with how many go
  for (auto& [key, conns] : idle_)
    if (!conns.empty()) stacks.emplace_back(&conns, 0);
  const auto served = LoopClock::now() - kOverBoundGrace;
  auto next = LoopClock::time_point::max();  // when the next one to go has rested the grace
  for (size_t over = count_ - limit_; over > 0; --over) {
    std::pair<Stack*, size_t>* oldest = nullptr;
    for (auto& st : stacks) {
      if (st.second < st.first->size() &&
          (oldest == nullptr || (*st.first)[st.second]->since < (*oldest->first)[oldest->second]->since))
        oldest = &st;
    }
    if (oldest == nullptr) break;
    const auto since = (*oldest->first)[oldest->second]->since;
    if (since > served) {
      next = since + kOverBoundGrace;
      break;
    }
    ++oldest->second;
  }
  for (auto& [conns, gone] : stacks) {
    for (size_t i = 0; i < gone; ++i) {
      (*conns)[i]->pool = nullptr;
      (*conns)[i]->Close();
      loop_.Retire(std::move((*conns)[i]));
    }
    conns->erase(conns->begin(), conns->begin() + static_cast<std::ptrdiff_t>(gone));
    count_ -= gone;
  }
  if (count_ > limit_ && next != LoopClock::time_point::max()) {
    trim_ = loop_.At(next, [this] {
      trim_ = {};
      Trim();
    });
  }
}

char* UpstreamPool::Pieces() {
  if (!pieces_) pieces_ = std::make_unique_for_overwrite<char[]>(kPiece);
  return pieces_.get();
}

void UpstreamPool::Drop(UpstreamConn* c) {
  auto it = idle_.find(c->key);
  if (it == idle_.end()) return;
  auto& conns = it->second;
  auto at = std::find_if(conns.begin(), conns.end(), [c](const auto& owned) { return owned.get() == c; });
  if (at == conns.end()) return;
  std::unique_ptr<UpstreamConn> gone = std::move(*at);
  conns.erase(at);
  --count_;
  gone->pool = nullptr;
  gone->Close();
  loop_.Retire(std::move(gone));
}

void UpstreamPool::Drain(std::unique_ptr<UpstreamDrain> d) {
  UpstreamDrain* at = d.get();
  draining_.emplace(at, std::move(d));
  at->Start();
}

void UpstreamPool::Drained(UpstreamDrain* d) {
  auto node = draining_.extract(d);
  if (!node.empty()) loop_.Retire(std::move(node.mapped()));
}

// ---- answers whose client left -----------------------------------------------

UpstreamDrain::UpstreamDrain(Loop& loop, UpstreamPool& pool, std::unique_ptr<UpstreamConn> up,
                             std::unique_ptr<AnswerReader> answer, bool head_read, size_t idle_bound,
                             Millis idle_timeout)
    : loop_(loop),
      pool_(pool),
      up_(std::move(up)),
      answer_(std::move(answer)),
      head_read_(head_read),
      idle_bound_(idle_bound),
      idle_timeout_(idle_timeout) {}

UpstreamDrain::~UpstreamDrain() {
  loop_.Cancel(&timer_);
  if (up_) up_->SetUser(nullptr);
}

void UpstreamDrain::Start() {
  up_->SetUser(this);
  timer_ = loop_.At(LoopClock::now() + kDrainTime, [this] {
    timer_ = {};
    End(/*keep=*/false);
  });
  OnUpstream();  // what has come already brings no event of its own
}

void UpstreamDrain::OnUpstream() {
  try {
    Read();
  } catch (const std::exception&) {
    End(/*keep=*/false);  // nobody to tell: the connection goes
  }
}

void UpstreamDrain::Read() {
  BufferedConn& buffered = up_->buffered();
  for (;;) {
    if (!head_read_) {
      auto done = answer_->HeadStep(buffered);
      if (!done.ok()) return End(false);
      if (*done) {
        head_read_ = true;
        if (answer_->status() == 101 || !answer_->KeepAlive() || eventStream(answer_->TakeFields())) return End(false);
        continue;
      }
    } else {
      auto got = answer_->BodyStep(buffered, pool_.Pieces(), kPiece);
      if (!got.ok()) return End(false);
      dropped_ += *got;
      if (dropped_ > kDrainBytes) return End(false);
      if (*got > 0) continue;
      if (answer_->Done()) return End(answer_->KeepAlive() && buffered.Pending().empty());
    }
    Want want = Want::kNothing;
    auto filled = buffered.TryFill(&want);
    if (!filled.ok()) return End(false);
    if (*filled > 0) continue;
    if (want != Want::kNothing) return;  // on at the connection's next event
    return End(false);                   // it ended before the answer did
  }
}

void UpstreamDrain::End(bool keep) {
  loop_.Cancel(&timer_);
  up_->SetUser(nullptr);
  if (keep) {
    // At the bottom: the answers a crowd leaves behind as it goes end last
    // on the gateway's busiest backend (a connection stays with one), and
    // on top they would all be the next load's, piled on that backend.
    pool_.Put(std::move(up_), idle_bound_, idle_timeout_, /*cold=*/true);
  } else {
    up_->Close();
    loop_.Retire(std::move(up_));
  }
  pool_.Drained(this);
}

// ---- the exchange -------------------------------------------------------------

struct UpstreamExchange::State : UpstreamPool::Waiter {
  State(Loop& l, UpstreamPool& p, Upstreams& s, ReplySink& k, std::unique_ptr<Forward> f, UpstreamConn::User* u)
      : loop(l), pool(p), upstreams(s), sink(k), fwd(std::move(f)), user(u) {}

  enum class Step { kNone, kDialling, kHanded, kWriting, kHead, kBody, kDone };

  const Request& req() const { return fwd->request; }

  void Start() {
    tr = fwd->transport ? fwd->transport : defaultTransport();
    if (base::Error e = Validate(req())) return Fail(e);
    auto planned = PlanBody(req());
    if (!planned.ok()) return Fail(planned.error());
    plan = std::move(*planned);
    if (plan.body && !plan.bytes) return Fail(base::New("a forwarded request's body must be held in memory"));
    std::string_view body = plan.bytes.value_or(std::string_view());
    request_head = RequestHead(req(), plan, tr->proxy.has_value(), body.size() <= kBodyWithHead ? body.size() : 0);
    if (body.size() <= kBodyWithHead) {
      request_head += body;
    } else {
      rest = body;
    }
    key = PoolKey(tr.get(), req());
    Connect(/*fresh=*/false);
  }

  void Connect(bool fresh) {
    if (tr->pooled && !fresh) up = pool.Take(key, tr->idle_timeout);
    reused = up != nullptr;
    if (up) return Begin();
    Dial();
    // A connection put back meanwhile serves the request sooner; one sent
    // once more after a kept connection failed it waits for its own.
    if (step == Step::kDialling && tr->pooled && !fresh) in_line = pool.Await(key, this);
  }

  // Begun on the loop after the step that put the connection back; the
  // dial, if not begun yet, is not made, and one under way leaves its
  // connection in the pool.
  void Handed(std::unique_ptr<UpstreamConn> c) override {
    in_line.reset();
    up = std::move(c);
    step = Step::kHanded;
    dial_wanted->store(false, std::memory_order_relaxed);
    loop.At(LoopClock::now(), [this, still = std::weak_ptr<int>(alive)] {
      if (!still.expired()) Guarded([this] { BeginHanded(); });
    });
  }

  void BeginHanded() {
    if (step != Step::kHanded) return;
    // Its end may have come since it was put back. Nothing else is asked:
    // it was read to the end of an answer or freshly dialled (with the
    // server's tickets still unread), and whatever else it heard is met as
    // on any kept connection.
    if (up->Ended()) {
      DropConn();
      return Connect(/*fresh=*/false);
    }
    reused = true;
    Begin();
  }

  void StopWaiting() {
    if (in_line) pool.Unawait(key, *in_line);
    in_line.reset();
  }

  // The dial waits, so it runs on a serving thread; its connection comes
  // back to the loop.
  void Dial() {
    step = Step::kDialling;
    const bool https = req().scheme == "https";
    std::shared_ptr<const TlsContext> tls;
    if (https) {
      auto made = upstreams.tls.For(tr);
      if (!made.ok()) return Fail(made.error());
      tls = *made;
    }
    HostPort hp = SplitHostPort(req().host);
    if (hp.port.empty()) hp.port = https ? "443" : "80";
    ConnectTarget target{hp.host, hp.port, https, /*tunnel=*/https};
    std::weak_ptr<int> still = alive;
    dial_wanted = std::make_shared<std::atomic<bool>>(true);
    Spare spare{&pool, key, IdleBound(), tr->idle_timeout};
    upstreams.dialers.Submit([this, still, target, tls, transport = tr, cancel = req().cancel, loop = &loop,
                              wanted = dial_wanted, spare = std::move(spare)] {
      if (!wanted->load(std::memory_order_relaxed)) return;
      auto dialled = std::make_shared<base::Result<std::unique_ptr<Conn>>>(base::New("dial: not made"));
      try {
        *dialled = net::Connect(*transport, target, tls.get(), Deadline{}, cancel.get());
      } catch (const std::exception& e) {
        *dialled = base::Errorf("dial: {}", e.what());
      }
      loop->Post([this, still, dialled, loop, wanted, spare] {
        // Only the exchange's latest dial: an earlier one, whose request a
        // connection put back served, may end while a later one is made.
        if (!still.expired() && step == Step::kDialling && dial_wanted == wanted)
          return Guarded([&] { Dialled(std::move(*dialled)); });
        if (dialled->ok()) spare.Keep(*loop, std::move(**dialled));
      });
    });
  }

  // Where a dial whose request was served by a connection put back leaves
  // its own.
  struct Spare {
    UpstreamPool* pool;
    std::string key;
    size_t idle_bound;
    Millis idle_timeout;

    void Keep(Loop& loop, std::unique_ptr<Conn> conn) const {
      auto c = std::make_unique<UpstreamConn>(loop, std::move(conn));
      c->key = key;
      if (c->Watch()) pool->Put(std::move(c), idle_bound, idle_timeout);
    }
  };

  void Dialled(base::Result<std::unique_ptr<Conn>> conn) {
    StopWaiting();
    if (!conn.ok()) return Fail(conn.error());
    up = std::make_unique<UpstreamConn>(loop, std::move(*conn));
    up->key = key;
    if (!up->Watch()) return Failed(base::New("the connection cannot be watched"));
    Begin();
  }

  void Begin() {
    BufferedConn& buffered = up->buffered();
    buffered.start = buffered.end = 0;
    buffered.received = 0;
    up->SetUser(user);
    step = Step::kWriting;
    written = 0;
    Write(/*told=*/false);
  }

  // `told`: called for an event of the connection, which may have brought
  // the answer's first bytes already; otherwise the answer, still to come,
  // brings an event of its own.
  void Write(bool told) {
    while (written < request_head.size() + rest.size()) {
      std::string_view left = written < request_head.size() ? std::string_view(request_head).substr(written)
                                                            : rest.substr(written - request_head.size());
      Want want = Want::kNothing;
      auto put = up->buffered().conn->TryWrite(left, &want);
      if (!put.ok()) return Failed(base::Wrap(put.error(), "sending the request"));
      if (*put == 0) return;  // on when the connection is ready
      written += *put;
    }
    step = Step::kHead;
    answer = std::make_unique<AnswerReader>(req().method == "HEAD" || req().method == "CONNECT");
    if (tr->response_header_timeout.count() > 0) {
      head_due.Set(LoopClock::now() + tr->response_header_timeout);
    }
    if (told) ReadHead();
  }

  void ReadHead() {
    BufferedConn& buffered = up->buffered();
    for (;;) {
      auto done = answer->HeadStep(buffered);
      if (!done.ok()) return Failed(done.error());
      if (*done) return HeadRead();
      Want want = Want::kNothing;
      auto got = buffered.TryFill(&want);
      if (!got.ok()) return Failed(base::Wrap(got.error(), "awaiting response headers"));
      if (*got == 0 && want != Want::kNothing) return;
      if (*got == 0) return Failed(answer->HeadCut());
    }
  }

  void HeadTimedOut() {
    Deadline limit = Deadline::After(tr->response_header_timeout, "response-header time-out");
    Failed(Phase(std::make_shared<TimeoutError>("i/o timeout"), limit, "awaiting response headers"));
  }

  void HeadRead() {
    head_due.Clear();
    Response head;
    head.status = answer->status();
    head.status_text = answer->status_text();
    head.headers = answer->TakeFields();
    reusable = tr->pooled && !plan.close && head.status != 101;
    event_stream = eventStream(head.headers);
    std::optional<Relay> relay = fwd->OnHead(head);
    if (!relay) {
      Finish();
      DropConn();
      return sink.HandOff(head.status);
    }
    for (const auto& [name, value] : relay->fields) sink.AddHeader(name, value);
    sink.WriteHead(head.status);
    stream = relay->stream;
    // Shutdown has begun: a stream would be ended at once anyway.
    if (stream && !sink.MarkStream()) {
      Finish();
      DropConn();
      return sink.Cut();
    }
    step = Step::kBody;
    Pump();
  }

  // Relays what has come; each piece leaves as soon as nothing more is
  // there to go with it.
  void Pump() {
    BufferedConn& buffered = up->buffered();
    char* piece = pool.Pieces();
    for (;;) {
      if (sink.Unsent() >= kHeldForClient) {
        if (!sink.Flush()) return Gone();
        if (sink.Unsent() > 0) return;  // on when the client has taken it
      }
      auto got = answer->BodyStep(buffered, piece, kPiece);
      if (!got.ok()) return Cut(got.error());
      if (*got > 0) {
        sink.Write(std::string_view(piece, *got));
        continue;
      }
      if (answer->Done()) return Complete();
      Want want = Want::kNothing;
      auto filled = buffered.TryFill(&want);
      if (!filled.ok()) return Cut(base::Wrap(filled.error(), "reading the response body"));
      if (*filled > 0) continue;
      if (want != Want::kNothing) {
        if (!sink.Flush()) return Gone();
        return;
      }
      if (base::Error cut = answer->BodyCut(buffered.conn->EndedUnannounced())) return Cut(cut);
    }
  }

  void Complete() {
    Finish();
    sink.End();
    (void)sink.Flush();
    if (reusable && answer->KeepAlive() && up->buffered().Pending().empty()) {
      PoolConn();
    } else {
      DropConn();
    }
    sink.Replied();
  }

  // The body broke off: the reply stays unfinished.
  void Cut(const base::Error& err) {
    Finish();
    DropConn();
    if (!(stream && sink.ShuttingDown())) fwd->OnCut(base::Wrap(err, ExchangeName(req())));
    sink.Cut();
  }

  // The client takes nothing more.
  void Gone() {
    Finish();
    DropConn();
    sink.Cut();
  }

  // No answer came. A kept connection that the server closed as the
  // request crossed it looks like one that took the request and died: only
  // a request that changes nothing goes once more.
  void Failed(const base::Error& err) {
    head_due.Clear();
    const bool stale = reused && up && up->buffered().received == 0 && SafeToRepeat(req().method) &&
                       plan.Replayable() && !base::As<TimeoutError>(err);
    DropConn();
    if (stale && !retried) {
      retried = true;
      return Connect(/*fresh=*/true);
    }
    Fail(err);
  }

  void Fail(const base::Error& err) {
    Finish();
    // Cancelled on the client's behalf: nobody is there to read a reply.
    if (base::As<CancelledError>(err)) return sink.Cut();
    TextReply reply = fwd->OnFailure(base::Wrap(err, ExchangeName(req())));
    sink.Text(reply.status, reply.message);
    (void)sink.Flush();
    sink.Replied();
  }

  void Abort() {
    if (step == Step::kDone) return;
    Finish();
    if (req().cancel) req().cancel->Cancel();  // a dial in flight gives up
    DropConn();
  }

  // Only a request written whole (a write cut short leaves its TLS record
  // half sent), to a connection that may be kept and has not ended, whose
  // answer is still to come or framed and no event stream.
  void Release() {
    const bool waiting = step == Step::kHead && tr->pooled && !plan.close;
    const bool underway = step == Step::kBody && reusable && !event_stream && answer->KeepAlive();
    if (!(waiting || underway) || !up || up->Ended()) return Abort();
    Finish();
    if (req().cancel) req().cancel->Cancel();
    up->SetUser(nullptr);
    pool.Drain(std::make_unique<UpstreamDrain>(loop, pool, std::move(up), std::move(answer), underway, IdleBound(),
                                               tr->idle_timeout));
  }

  void Finish() {
    step = Step::kDone;
    StopWaiting();
    head_due.Clear();
  }

  void PoolConn() {
    up->SetUser(nullptr);
    pool.Put(std::move(up), IdleBound(), tr->idle_timeout);
  }

  // The loop's share of the transport's idle bound.
  size_t IdleBound() const {
    size_t bound = tr->max_idle_conns > 0 ? static_cast<size_t>(tr->max_idle_conns) : kDefaultIdle;
    return std::max<size_t>(1, (bound + upstreams.loops - 1) / upstreams.loops);
  }

  void DropConn() {
    if (!up) return;
    up->SetUser(nullptr);
    up->Close();
    loop.Retire(std::move(up));
  }

  // Whatever an exchange's step throws ends its connection, not the loop.
  template <typename F>
  void Guarded(F&& f) noexcept {
    try {
      f();
    } catch (const std::exception& e) {
      sink.Fault(e.what());
    } catch (...) {
      sink.Fault("unknown exception");
    }
  }

  void OnUpstream() {
    switch (step) {
      case Step::kWriting:
        return Write(/*told=*/true);
      case Step::kHead:
        return ReadHead();
      case Step::kBody:
        return Pump();
      default:
        return;
    }
  }

  Loop& loop;
  UpstreamPool& pool;
  Upstreams& upstreams;
  ReplySink& sink;
  std::unique_ptr<Forward> fwd;
  UpstreamConn::User* user;
  std::shared_ptr<const Transport> tr;
  std::string key;
  BodyPlan plan;
  std::string request_head;  // with a small body
  std::string_view rest;     // a large body, sent after the head
  size_t written = 0;
  Step step = Step::kNone;
  std::unique_ptr<UpstreamConn> up;
  std::unique_ptr<AnswerReader> answer;
  bool reused = false;   // the connection came from the pool
  bool retried = false;  // sent once more on a fresh connection
  bool reusable = false;
  bool stream = false;
  bool event_stream = false;  // the answer says it is one
  Alarm head_due{loop, [this] { Guarded([this] { HeadTimedOut(); }); }};
  // Outlived by a dial's answer, which then finds the exchange gone.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // In the pool's line for a connection put back, while dialling.
  std::optional<UpstreamPool::WaitSlot> in_line;
  // Cleared when a connection put back served the request first.
  std::shared_ptr<std::atomic<bool>> dial_wanted;
};

UpstreamExchange::UpstreamExchange(Loop& loop, UpstreamPool& pool, Upstreams& upstreams, ReplySink& sink,
                                   std::unique_ptr<Forward> fwd)
    : st_(std::make_unique<State>(loop, pool, upstreams, sink, std::move(fwd),
                                  static_cast<UpstreamConn::User*>(this))) {}

UpstreamExchange::~UpstreamExchange() { st_->Abort(); }

void UpstreamExchange::Start() { st_->Start(); }
void UpstreamExchange::Abort() { st_->Abort(); }
void UpstreamExchange::Release() { st_->Release(); }
void UpstreamExchange::Drained() {
  if (st_->step == State::Step::kBody) st_->Pump();
}
void UpstreamExchange::OnUpstream() {
  st_->Guarded([this] { st_->OnUpstream(); });
}

}  // namespace net::server::internal
