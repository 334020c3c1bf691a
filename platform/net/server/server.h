// A small HTTP/1.1 server on a loopback listener: connections served by a
// few event loops, requests read whole within limits, each either forwarded
// upstream by the loop itself, its answer relayed piece by piece as it
// streams, or answered by a handler on a pooled thread; and a graceful
// shutdown. It knows nothing of what it serves; Boost.Beast reads the
// requests inside this folder's .cc files.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/http.h"

namespace net::server {

// A listening, close-on-exec socket on 127.0.0.1:port (0: any free port).
// A failure reads "listen tcp 127.0.0.1:<port>: <reason>".
class Listener {
 public:
  static base::Result<std::unique_ptr<Listener>> Listen(int port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  Listener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

// Ends a Serve from any thread (a signal-waiting thread, a test).
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void Stop();
  bool stopped() const { return stopped_.load(); }
  int wake_fd() const { return pipe_[0]; }

 private:
  std::atomic<bool> stopped_{false};
  int pipe_[2] = {-1, -1};
};

// One request as the server read it.
struct ServerRequest {
  std::string method;
  std::string target;                                        // as received
  int version = 11;                                          // 10 or 11: the version of the reply
  std::vector<std::pair<std::string, std::string>> headers;  // as received, repeats kept
  std::string body;                                          // whole; still empty when the head is judged
  // Cancelled when the client hangs up and when shutdown ends the request
  // or gives up on it: for the exchanges made on the request's behalf.
  std::shared_ptr<Canceller> cancel;

  // The first value of a field (any case), or none.
  std::optional<std::string_view> Header(std::string_view name) const;
  // Every value of a field, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
};

// A whole reply in plain text: the status and a message.
struct TextReply {
  int status;
  std::string message;
};

// Writes one reply. Nothing reaches the client before Flush or End.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // A field of the head, written as given, in the order added.
  virtual void AddHeader(std::string_view name, std::string_view value) = 0;
  // The status line and the head. The body is as long as a Content-Length
  // among the fields says; without one it is chunked for HTTP/1.1 and ends
  // with the connection for HTTP/1.0. "Connection: close" is added when the
  // connection serves no further request.
  virtual void WriteHead(int status) = 0;
  // A piece of the body, framed as a chunk when the body is chunked.
  virtual void Write(std::string_view piece) = 0;
  // Sends what is written so far; false once the client is gone.
  virtual bool Flush() = 0;
  // Completes the body (the last chunk) and sends the rest. A reply never
  // ended closes its connection as it stands, so a cut stream never looks
  // complete; only an ended one lets the connection serve another request.
  virtual bool End() = 0;
  // A whole reply: "<message>\n" as UTF-8 plain text, with its length.
  virtual bool Text(int status, std::string_view message) = 0;
  // Marks the reply as a stream that may last without end: shutdown ends
  // it at once, cancelling the request, instead of granting it the grace
  // period. False when shutdown has begun already.
  virtual bool MarkStream() = 0;
  virtual bool ShuttingDown() const = 0;
};

// How the head of an upstream answer is relayed: the reply's fields, and
// whether the body is a stream that may last without end (shutdown ends it
// at once instead of granting it the grace period).
struct Relay {
  std::vector<std::pair<std::string, std::string>> fields;
  bool stream = false;
};

// An upstream exchange that the server runs for one request on the loop of
// its connection, relaying the answer as it comes. Every call is made on
// that loop and must not wait. None is made once the request is cancelled
// (the client left, or shutdown gave up on it).
class Forward {
 public:
  virtual ~Forward() = default;
  // The answer's head: how to relay it, or none to drop the answer unread
  // and hand the request to Handler::Resume on a serving thread.
  virtual std::optional<Relay> OnHead(const Response& head) = 0;
  // No answer came: the reply to give instead.
  virtual TextReply OnFailure(const base::Error& err) = 0;
  // The answer broke off after its head was relayed; the reply is left
  // unfinished. Not called for a stream that shutdown ended.
  virtual void OnCut(const base::Error& err) = 0;

  // Sent as the client would send it. Its body, if any, is an
  // io::StringReader over bytes that outlive the exchange (the request's).
  Request request;
  std::shared_ptr<const Transport> transport;  // null: the default one
};

class Handler {
 public:
  virtual ~Handler() = default;
  // The head, before any of the body is read or "100 Continue" is sent: a
  // reply here refuses the request. Its body is then dropped, and a body
  // that is slow to come closes the connection after the reply; a request
  // that waits for "100 Continue" has the reply at once, and the connection
  // closes after it. A request whose body has no end the parser can find (a
  // Transfer-Encoding not framed as chunked) never gets here: it is
  // answered 400 and the connection closed.
  virtual std::optional<TextReply> Admit(const ServerRequest& head) { return std::nullopt; }
  // The whole request, on the loop that read it, which must not wait: an
  // upstream exchange for the loop to run, or none to have Serve answer it
  // on a serving thread. A request whose client hung up before it was
  // read whole is cancelled, and neither routed nor served.
  virtual std::unique_ptr<Forward> Route(const ServerRequest& req) { return nullptr; }
  // The whole request. Called from many serving threads at once.
  virtual void Serve(const ServerRequest& req, ResponseWriter& w) = 0;
  // A forwarded request whose answer's head (of `status`) the Forward
  // declined, on a serving thread.
  virtual void Resume(const ServerRequest& req, int status, ResponseWriter& w) { Serve(req, w); }
};

// For code a loop runs (Handler::Route) that keeps a descriptor of its own
// on each loop's thread, such as a watch of a folder: the loop running the
// thread watches it for input, so that asking whether any came costs no
// system call. Input is told in the order it came among the loop's other
// descriptors: input that came before a client's next bytes is told before
// them, in an earlier round of the loop or, within the same round, to a
// Came made before its turn.
class ReadyNotice {
 public:
  // None off a loop's thread, or when the loop cannot watch `fd`. Ends on
  // the thread that made it, before `fd` is closed.
  static std::unique_ptr<ReadyNotice> OnThisLoop(int fd);
  virtual ~ReadyNotice() = default;
  // Whether input may have come since the last call: whoever asks then
  // reads `fd` to know. Always true once the loop has ended.
  virtual bool Came() = 0;
};

struct ServerOptions {
  // To the end of a request's head: from the accept for a connection's
  // first request, from its first byte for a later one.
  Millis header_read{20000};
  Millis grace{5000};  // for requests still open at shutdown
  // A serving thread with nothing to do this long ends, beyond a few kept.
  Millis worker_rest{30000};
  // Event loops, each a thread, made as connections come; 0: one per core
  // this process may run on.
  size_t loops = 0;
  size_t header_limit = 1u << 20;
  size_t body_limit = 16u << 20;        // the body with its framing
  std::function<void()> shutting_down;  // may be empty; called as shutdown begins
  // May be empty: where a line goes for what the server does on its own
  // (a field too large refused, a connection ended by an internal error).
  std::function<void(const std::string&)> log;
  // Called once the server has rested for `worker_rest` after its last
  // connection ended; empty: what the allocator holds free goes back to
  // the system (malloc_trim), so a long-lived server returns near its size
  // at rest after a crowd has come and gone.
  std::function<void()> release_memory;
};

// Serves connections until `stop` fires or serving fails, then shuts down:
// idle connections and marked streams end at once, other requests get the
// grace period and are cancelled after it ("shutdown: requests still open
// after 5s"). Every loop and serving thread is joined before it returns.
base::Error Serve(StopSignal& stop, Listener& listener, Handler& handler, const ServerOptions& options = {});

}  // namespace net::server
