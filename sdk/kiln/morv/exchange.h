// One HTTP exchange of the request runtime: the request record the API
// client fills, the answer it gets back, and the pluggable step that sends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/io/io.h"
#include "platform/net/http.h"
#include "sdk/kiln/morv/runtime_object.h"

namespace morv {

using TextMap = std::map<std::string, std::optional<std::string>>;

// A fresh one per attempt, with empty maps.
struct Request {
  std::optional<std::string> Protocol;
  std::optional<int> Port;
  std::optional<std::string> Method;
  std::optional<std::string> Pathname;
  std::optional<std::string> Domain;  // filled by DoRequest
  TextMap Headers;
  TextMap Query;
  std::shared_ptr<io::Reader> Body;  // may be absent
};

struct Response {
  std::shared_ptr<io::ReadCloser> Body;  // open; the caller reads and closes it
  std::optional<int> StatusCode;
  std::optional<std::string> StatusMessage;  // "200 OK"
  TextMap Headers;                           // lower-case name -> first value

  // Reads the body to its end in 512-byte chunks and closes it either way;
  // a read error drops what was read.
  base::Result<std::string> ReadBody();
};

// The step that sends a built request. `transport` is the connection layer
// DoRequest configured for this call.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual base::Result<net::Response> Call(const net::Request& request,
                                           std::shared_ptr<const net::Transport> transport) = 0;
};

// Sends `request` once. `runtime` may be null (every option absent). The
// request is completed in place: method, protocol, domain and, for a
// non-https request through a proxy with user information, its
// Proxy-Authorization header. On success the body is neither read nor closed.
base::Result<std::shared_ptr<Response>> DoRequest(Request& request, const RuntimeObject* runtime);

}  // namespace morv
