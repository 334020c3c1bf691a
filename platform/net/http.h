// The program's one HTTP/1.1 client. Everything that talks HTTP (service
// calls, credential services, the notebook data plane) goes through here, so
// that dialling, proxies, TLS and deadlines behave the same everywhere.
// Boost.Beast and Asio stay inside this folder's .cc files.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/io/io.h"

namespace net {

using Millis = std::chrono::milliseconds;

// A parsed absolute URL. `target` is the path and query exactly as given
// (never normalised: dot segments and a trailing "?" are kept; a fragment is
// dropped). An unparsable text is an error, its password masked.
struct Url {
  std::string scheme;  // lower case
  std::string user;    // percent-decoded user info
  std::string password;
  bool has_user = false;
  std::string host;    // without brackets for IPv6
  std::string port;    // "" when the URL has none
  std::string target;  // "/path?query", "" when the URL has no path
};
base::Result<Url> ParseUrl(const std::string& text);

// The reason phrase of a status code ("Not Found" for 404); "" for a code
// the table does not know.
std::string_view ReasonPhrase(int status);

struct Socks5 {
  std::string host;
  std::string port;  // "" = 1080
  std::string user;
  std::string password;
  bool has_user = false;
  std::string network;  // "", "tcp" (both families), "tcp4", "tcp6"
};

struct TlsSettings {
  bool verify = true;    // false: any server certificate is accepted
  std::string ca_pem;    // non-empty: these roots replace the system ones
  std::string cert_pem;  // client certificate (chain) ...
  std::string key_pem;   // ... and its key; both or neither
};

// The connection layer of one call: how to reach the server.
struct Transport {
  Millis connect_timeout{0};          // whole dial: resolution and every address; 0 = none
  Millis response_header_timeout{0};  // from the end of the request to the status line; 0 = none
  std::optional<Url> proxy;           // HTTP proxy ("http" scheme) for every request on this transport
  std::string proxy_authorization;    // sent in CONNECT only (https through a proxy)
  std::optional<Socks5> socks5;       // dial every connection through it
  std::string local_addr;             // bind outgoing connections to this IP; "" = any
  TlsSettings tls;                    // used for "https" only
  int max_idle_conns = 0;             // > 0: idle pool limit, total and per host
  Millis idle_timeout{0};             // > 0: how long an idle connection is kept
  Millis tls_handshake_timeout{0};    // > 0: bounds the TLS handshake, beside the overall time-out
  bool pooled = true;                 // false: a fresh connection per call, closed after
};

// What the transport's proxy is sent as Proxy-Authorization: the
// transport's own text, else Basic with the proxy URL's user and password,
// else "". Every connection through the proxy sends it to the proxy alone:
// on the CONNECT of a tunnel, and on a plain-http request the proxy itself
// answers, which does not already carry one.
std::string ProxyAuthorization(const Transport& t);

class Conn;

// Lets another thread end an exchange in flight. Cancel() ends the live
// connection with shutdown(2), which is safe while the owning thread is
// blocked on it (that thread still closes it); an exchange that has not
// connected yet fails before its dial and before its TLS handshake. The
// exchange then fails with a CancelledError. Once cancelled, stays so: one
// per exchange.
class Canceller {
 public:
  void Cancel();
  bool cancelled() const;
  // For the client: the connection Cancel() may shut down, until Detach().
  // False (nothing attached) when already cancelled.
  bool Attach(Conn* conn);
  void Detach();

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  Conn* conn_ = nullptr;
};

// What an exchange ended by its Canceller returns (base::As finds it).
class CancelledError : public base::SimpleError {
 public:
  using SimpleError::SimpleError;
};

struct Request {
  std::string method = "GET";
  std::string scheme;  // "http" or "https"
  std::string host;    // the Host line and the dial target: "name" or "name:port"
  std::string target;  // request target sent exactly as given ("" is sent as "/")
  // Sent in this order, exactly as written, and no other header but Host and
  // the body's framing: the caller's Content-Length when given here; else
  // Content-Length for a body of known length (an io::StringReader), else
  // chunked; "Content-Length: 0" for a POST, PUT or PATCH without body. A
  // name or value that would break the header block is an error.
  std::vector<std::pair<std::string, std::string>> headers;
  // May be null. An io::StringReader of the framed length is sent straight
  // from its memory and is not read: the bytes must stay unchanged until Do
  // returns.
  std::shared_ptr<io::Reader> body;
  std::shared_ptr<Canceller> cancel;  // may be null; covers the answer's body too
};

struct Response {
  int status = 0;
  std::string status_text;  // "200 OK": code and reason of the final status line; "200" without reason
  std::vector<std::pair<std::string, std::string>> headers;  // as received, repeats kept
  // Open; reading it to the end returns the connection to the pool, closing
  // it earlier drops the connection. Reads are bounded by the overall time-out.
  std::unique_ptr<io::ReadCloser> body;
};

// A pooled client. Thread-safe. Redirects are never followed: a 3xx is the
// answer. A request is written once, with one exception: a GET, HEAD,
// OPTIONS or TRACE that went out on a kept-alive connection the server had
// closed meanwhile (the connection failed before any byte of an answer came
// back) goes once more on a new connection, within the same time-out, when
// its body can go again (none, or an io::StringReader of the framed length).
// Any other method could change something twice, so it is never resent; an
// idle connection found closed before it is taken is simply not used. Errors name the method, scheme
// and host (never the path: it may carry tokens) and, for a time-out, which
// limit ran out (base::As<net::TimeoutError> finds it).
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetTransport(std::shared_ptr<const Transport> t);
  bool HasTransport() const;
  // Bounds dial, TLS, CONNECT, writing, the headers and reading the body to
  // its end, counted from the start of each Do; 0 = none.
  void SetTimeout(Millis overall);

  // Sends with the installed transport, or with `override_transport` when given.
  base::Result<Response> Do(const Request& req, std::shared_ptr<const Transport> override_transport = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
