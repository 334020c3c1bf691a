// The connect step shared by everything that opens a connection (the HTTP
// client, the WebSocket client): name resolution and dial with a deadline,
// an optional local address, dual-stack fast fallback, SOCKS5, an HTTP
// CONNECT tunnel and TLS. Callers see a connected byte stream; Asio and
// OpenSSL stay inside this folder's .cc files.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/net/http.h"

namespace net {

using SteadyClock = std::chrono::steady_clock;

// A point in time by which an operation must end, with the limit it comes
// from, so that a time-out can say what timed out.
struct Deadline {
  SteadyClock::time_point at = SteadyClock::time_point::max();
  Millis budget{0};
  const char* name = "";  // "connect time-out", "overall time-out", ...

  // `budget` from now; none when `budget` is 0 or less, or ends past the
  // clock's end (centuries away): the sum never wraps.
  static Deadline After(Millis budget, const char* name);
  // The same for a budget in whole seconds, which cannot wrap in the
  // conversion either.
  static Deadline After(std::chrono::seconds budget, const char* name);
  bool IsSet() const { return at != SteadyClock::time_point::max(); }
  // "<name> of <budget> ms exceeded"
  std::string Exceeded() const;
};
// The one that ends first (`a` on a tie).
const Deadline& Earliest(const Deadline& a, const Deadline& b);

// What a stream operation returns once its deadline passed. Found in a chain
// with base::As<net::TimeoutError>.
class TimeoutError : public base::SimpleError {
 public:
  using SimpleError::SimpleError;
};

// What a read returns when the peer reset the link (ECONNRESET): the link
// is lost, with whatever the peer meant to say after the bytes that came.
class ResetError : public base::SimpleError {
 public:
  using SimpleError::SimpleError;
};

// Why the connect step did not reach the server, beside its message: what a
// caller names for the user to mend. Found in a chain with
// base::As<net::ConnectFault>.
class ConnectFault : public base::SimpleError {
 public:
  enum class Kind {
    kNameNotResolved,  // address: the name looked up; detail: the resolver's reason
    kRefused,          // address: the "ip:port" that refused the dial
    kProxyRefused,     // detail: the proxy's status and reason ("407 Proxy Authentication Required")
    kCertificate,      // address: the server; detail: the verifier's reason
    kHandshake,        // address: the server; detail: why the TLS handshake failed otherwise
  };
  ConnectFault(Kind k, std::string where, std::string why, std::string message)
      : SimpleError(std::move(message)), kind(k), address(std::move(where)), detail(std::move(why)) {}
  Kind kind;
  std::string address;
  std::string detail;
};

// What a step that would not wait needs before it can go on: the
// descriptor readable, or writable (TLS may want either for a read or a
// write).
enum class Want { kNothing, kRead, kWrite };

// A connected byte stream, plain or TLS. One thread at a time.
class Conn {
 public:
  virtual ~Conn() = default;
  // Every later read and write fails with a TimeoutError after `at`.
  virtual void SetDeadline(SteadyClock::time_point at) = 0;
  // Up to `n` bytes; 0 means the peer closed the stream.
  virtual base::Result<size_t> ReadSome(char* buf, size_t n) = 0;
  virtual base::Error WriteAll(std::string_view data) = 0;
  // For a connection that sat idle: false once the peer closed it or sent
  // something nobody asked for. Never blocks.
  virtual bool IdleAlive() = 0;
  // The same for a connection whose descriptor a loop watches, which hears
  // of whatever comes after the connection's last read: only what that read
  // may have left is asked about, so a read that emptied the socket leaves
  // nothing to ask the kernel.
  virtual bool IdleAliveWatched() { return IdleAlive(); }
  // Idempotent; reads and writes fail afterwards.
  virtual void Close() = 0;
  // Once a read gave 0: whether the stream ended without its own closing
  // word (TLS: the link closed with no close_notify), so what came last may
  // be cut short. A plain stream has no such word: its end is the end.
  virtual bool EndedUnannounced() const { return false; }
  // Waits until a read would not block (bytes, the end of the stream or an
  // error), at most until `at`: a TimeoutError then. Touches no deadline.
  // A stream that cannot tell returns at once.
  virtual base::Error WaitReadable(SteadyClock::time_point) { return nullptr; }
  // Ends the stream both ways without releasing it: safe while another
  // thread waits in WaitReadable or ReadSome, which then return.
  virtual void Shutdown() {}
  // The two ends of the link below ("ip:port", "[v6]:port"); "" when unknown.
  // Through a proxy the remote end is the proxy.
  virtual std::string LocalAddress() const { return ""; }
  virtual std::string RemoteAddress() const { return ""; }

  // For an event loop, which watches the descriptor and calls the two steps
  // below when it is ready; -1 when the stream cannot be driven so.
  virtual int LoopFd() const { return -1; }
  // What can be read now without waiting: bytes, 0 at the end of the
  // stream, or 0 with *want saying what must be ready first. Deadlines do
  // not apply: the loop keeps its own time.
  virtual base::Result<size_t> TryRead(char* buf, size_t n, Want* want);
  // What can be written now without waiting: the bytes taken (maybe fewer
  // than given), or 0 with *want set. After a 0, the next call must offer
  // the same bytes again (TLS sends what it had framed).
  virtual base::Result<size_t> TryWrite(std::string_view data, Want* want);
};

// TLS client settings turned into a ready context: roots loaded, the client
// certificate and key checked against each other. Shared by connections.
class TlsContext;
base::Result<std::shared_ptr<const TlsContext>> NewTlsContext(const TlsSettings& settings);

// The one reading of "host", "host:port", "[v6]" and "[v6]:port": the host
// without its brackets and the port ("" when none). A bracket opens an IPv6
// host only as the first character, and after its "]" only ":port" may
// follow; without brackets, a text with more than one ":" is a bare IPv6
// literal with no port.
struct HostPort {
  std::string host;
  std::string port;
  bool bracketed = false;  // the host was written in brackets
  bool has_port = false;   // a ":" after the host began a port, maybe an empty one
  // Why the text is no host[:port] ("missing ']' in host", "invalid
  // character after the IPv6 host"), or "".
  std::string fault;
};
HostPort SplitHostPort(std::string_view text);
// Brackets a host that holds a ":".
std::string JoinHostPort(std::string_view host, std::string_view port);
// As JoinHostPort, but an empty port leaves the ":" out: the host alone.
std::string JoinHostOptionalPort(std::string_view host, std::string_view port);

// The address outgoing connections bind to for a local-address text: the
// canonical form of an IPv4 or IPv6 literal, or "" (any address) for an
// empty or unparsable text.
std::string LocalBindAddress(std::string_view text);

// Resolves `host` and dials `port` with fast fallback between the families,
// the whole of it (resolution and every address) bounded by `deadline`.
// `network`: "" or "tcp" either family, "tcp4" or "tcp6" one.
base::Result<std::unique_ptr<Conn>> DialTcp(const std::string& host, const std::string& port,
                                            const std::string& network, const std::string& local_addr,
                                            const Deadline& deadline);

struct ConnectTarget {
  std::string host;  // no brackets
  std::string port;
  bool tls = false;
  // Through the transport's HTTP proxy: a CONNECT tunnel (true), or a plain
  // connection to the proxy itself, for absolute-form requests (false).
  bool tunnel = true;
};

// The whole connect step for `target` under `transport`: the dial (to the
// HTTP proxy when there is one, through SOCKS5 when set) bounded by the
// connect time-out and `overall`; then the SOCKS5 handshake, the CONNECT
// tunnel and the TLS handshake, bounded by `overall` (the handshake also by
// the transport's handshake time-out). `tls` is required when target.tls is
// set. Time-outs come back as TimeoutError naming the limit. A `cancel`
// already cancelled fails the step before the dial and before the handshake.
base::Result<std::unique_ptr<Conn>> Connect(const Transport& transport, const ConnectTarget& target,
                                            const TlsContext* tls, const Deadline& overall,
                                            const Canceller* cancel = nullptr);

}  // namespace net
