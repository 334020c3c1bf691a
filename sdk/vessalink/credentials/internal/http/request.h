// The credential library's own HTTP helper: one plain request record, one
// exchange on a fresh connection with its own limits, proxy and User-Agent,
// and the whole answer back. The caller decides what a status means.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/net/http.h"

namespace vessalink::credentials::internal::http {

struct Request {
  std::string Method;
  std::string URL;  // when set: sent as it is, without Queries
  std::string Protocol;
  std::string Host;                            // "name" or "name:port"
  std::chrono::nanoseconds ReadTimeout{0};     // 0: no overall limit
  std::chrono::nanoseconds ConnectTimeout{0};  // 0: the platform's dialling
  std::string Proxy;                           // "" = the proxy the environment names (see platform/net/proxy_env.h)
  // true: always connect straight to Host, through no proxy at all; Proxy and
  // the environment's proxy settings are ignored. For services whose answers
  // must never leave the machine's own link (e.g. the instance metadata).
  bool Direct = false;
  std::optional<std::map<std::string, std::string>> Form;
  std::optional<std::string> Body;
  std::string Path;  // "/..." or ""
  std::map<std::string, std::string> Queries;
  std::map<std::string, std::string> Headers;  // names as the caller spells them

  // "METHOD address" for messages: URL, else protocol://host+path, then "?"
  // and the encoded queries only when there are any.
  std::string BuildRequestURL() const;
};

struct Response {
  int StatusCode = 0;
  std::map<std::string, std::string> Headers;  // canonical names, first value
  std::string Body;
};

// Answers are read whole into memory; a larger one is an error.
inline constexpr size_t kMaxBodyBytes = 1 << 20;

// One exchange. Errors of building the request, of the proxy URL, of the
// exchange (time-outs included) and of reading the body come back as they
// are; no status is an error.
base::Result<Response> Do(const Request& request);

// "x-abc-def" -> "X-Abc-Def".
std::string CanonicalHeaderName(const std::string& name);

// The library's User-Agent text, fixed at first use.
const std::string& UserAgent();

// ---- replaceable steps (tests) ----------------------------------------------
// Turns the method, address and body into the platform request.
extern std::function<base::Result<net::Request>(const std::string& method, const std::string& address,
                                                std::string body)>
    newRequest;
// Performs the exchange with a new client, the transport and the overall
// limit (0 = none).
extern std::function<base::Result<net::Response>(const net::Request&, std::shared_ptr<const net::Transport>,
                                                 net::Millis overall)>
    doExchange;

}  // namespace vessalink::credentials::internal::http
