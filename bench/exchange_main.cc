// The exchange benchmark's client: GETs through the request runtime's
// DoRequest, reading each body to its end.
//
//   exchange_main URL [COUNT]   COUNT sequential GETs of URL (default 1)
//
// Exits 1 on the first failed exchange or non-200 answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/net/http.h"
#include "sdk/kiln/morv/exchange.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exchange_main URL [COUNT]\n");
    return 2;
  }
  base::Result<net::Url> url = net::ParseUrl(argv[1]);
  if (!url.ok()) {
    std::fprintf(stderr, "%s\n", base::Msg(url.error()).c_str());
    return 2;
  }
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
  std::string host = url->port.empty() ? url->host : url->host + ":" + url->port;
  morv::RuntimeObject runtime;
  runtime.ConnectTimeout = 5000;
  runtime.ReadTimeout = 10000;
  size_t bytes = 0;
  for (long i = 0; i < count; ++i) {
    morv::Request req;
    req.Protocol = url->scheme;
    req.Pathname = url->target.empty() ? "/" : url->target;
    req.Headers["host"] = host;
    auto resp = morv::DoRequest(req, &runtime);
    if (!resp.ok()) {
      std::fprintf(stderr, "exchange %ld: %s\n", i, base::Msg(resp.error()).c_str());
      return 1;
    }
    auto body = (*resp)->ReadBody();
    if (!body.ok() || (*resp)->StatusCode != 200) {
      std::fprintf(stderr, "exchange %ld: status %d %s\n", i, (*resp)->StatusCode.value_or(0),
                   body.ok() ? "" : base::Msg(body.error()).c_str());
      return 1;
    }
    bytes += body->size();
  }
  std::printf("%zu\n", bytes);
  return 0;
}
