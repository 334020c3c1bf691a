// The two halves of one HTTP/1.1 exchange, shared by the blocking client
// and the loopback server's loops (platform/net/server, the one package
// outside this folder that includes it), which run upstream exchanges
// without waiting: the request head as it is written, and the answer read
// step by step from the bytes that have come. Beast stays inside
// exchange.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/connect.h"
#include "platform/net/http.h"

namespace net::internal {

inline constexpr size_t kReadSize = 64 * 1024;

// TLS contexts made once per transport, for as long as it lives: loading
// the roots is the costly part of TLS set-up. Thread-safe.
class TlsContexts {
 public:
  base::Result<std::shared_ptr<const TlsContext>> For(const std::shared_ptr<const Transport>& t);

 private:
  struct Entry {
    std::weak_ptr<const Transport> owner;
    std::shared_ptr<const TlsContext> ctx;
  };
  std::mutex mu_;
  std::map<const Transport*, Entry> entries_;
};

// The connection and the bytes read from it but not yet parsed.
struct BufferedConn {
  BufferedConn() = default;
  // One that starts with a buffer of `size` bytes; it grows as needed.
  explicit BufferedConn(size_t size) : buf(std::make_unique_for_overwrite<char[]>(size)), cap(size) {}

  std::unique_ptr<Conn> conn;
  std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kReadSize);
  size_t cap = kReadSize, start = 0, end = 0;
  size_t received = 0;  // every byte the connection gave, parsed or not

  std::string_view Pending() const { return std::string_view(buf.get() + start, end - start); }
  void Consume(size_t n) { start += n; }
  void Reserve(size_t extra);
  // More bytes from the connection, waiting for them; 0 at the end.
  base::Result<size_t> Fill();
  // More bytes if they have come; 0 at the end, or 0 with *want set.
  base::Result<size_t> TryFill(Want* want);
  // "HTTP/1.1 200" without the blank before an absent reason phrase gets
  // one, so that the parser takes it as "200" with an empty reason.
  void FixStatusLine(size_t eol);
};

enum class Framing { kNone, kFixed, kChunked };

struct BodyPlan {
  Framing framing = Framing::kNone;
  uint64_t length = 0;
  std::string header;  // the framing line we add, if any
  io::Reader* body = nullptr;
  // The whole body of a fixed length, sent straight from the caller's
  // memory: the reader is left as it is, so the request can go again.
  std::optional<std::string_view> bytes;
  bool close = false;  // the caller asked for "Connection: close"
  // Whether the request may be written a second time.
  bool Replayable() const { return body == nullptr || bytes.has_value(); }
};

// The request's checks and its body's framing.
base::Error Validate(const Request& req);
base::Result<BodyPlan> PlanBody(const Request& req);
// The request line and the head, ending with the blank line.
// `room_after`: bytes the caller appends to it (a small body sent with the
// head), made room for with the head.
std::string RequestHead(const Request& req, const BodyPlan& plan, bool through_proxy, size_t room_after = 0);
// The methods that by their meaning change nothing on the server.
bool SafeToRepeat(std::string_view method);
// The pool's key of a request's connection under a transport.
std::string PoolKey(const Transport* tr, const Request& req);
// "METHOD scheme://host", the prefix of every error of an exchange.
std::string ExchangeName(const Request& req);

// An answer read from the bytes of a buffered connection as they come: first the final
// head (interim answers dropped, their bytes counted against the header
// cap), then the body into the caller's buffer. Errors carry the words of
// the phase they happened in.
class AnswerReader {
 public:
  explicit AnswerReader(bool no_body);
  ~AnswerReader();
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // Parses what the connection holds: true once the final head is read, false
  // when it needs more bytes.
  base::Result<bool> HeadStep(BufferedConn& w);
  // The error of a stream that ended before the head did.
  base::Error HeadCut() const;
  int status() const;
  std::string status_text() const;  // "200 OK", or "200" without a phrase
  std::vector<std::pair<std::string, std::string>> TakeFields();
  bool KeepAlive() const;

  // Body bytes from what the connection holds into buf: how many; 0 with Done()
  // false means more bytes are needed.
  base::Result<size_t> BodyStep(BufferedConn& w, char* buf, size_t n);
  // The stream ended: the body is whole (Done() becomes true), or cut.
  base::Error BodyCut(bool unannounced);
  bool Done() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net::internal
