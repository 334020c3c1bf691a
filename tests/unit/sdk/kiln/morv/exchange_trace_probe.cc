// Runs one exchange full of credentials, between two lines of its own
// output, so a test can read the DEBUG trace from a pipe.
//
//   sdk_kiln_morv_trace_probe SERVER_PORT PROXY_PORT
#include <cstdlib>
#include <iostream>
#include <string>

#include "sdk/kiln/morv/exchange.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string server = std::string("127.0.0.1:") + argv[1];
  std::cout << "program: before\n";
  morv::RuntimeObject r;
  r.HttpProxy = std::string("http://pu:sekrit-proxy-7@127.0.0.1:") + argv[2];
  morv::Request req;
  req.Pathname = "/trace";
  req.Headers["host"] = server;
  req.Headers["user-agent"] = "probe";
  req.Headers["authorization"] = "sekrit-auth-1";
  req.Headers["x-zmx-security-token"] = "sekrit-sts-2";
  req.Headers["X-Zmx-Bearer-Token"] = "sekrit-bearer-3";
  req.Headers["x-zmx-zero-trust-idtoken"] = "sekrit-zt-4";
  req.Query["SecurityToken"] = "sekrit-q-5";
  req.Query["BearerToken"] = "sekrit/q 6";
  req.Query["a"] = "1";
  auto resp = morv::DoRequest(req, &r);
  if (!resp.ok()) {
    std::cout << "program: error " << base::Msg(resp.error()) << "\n";
    return 1;
  }
  auto body = (*resp)->ReadBody();
  std::cout << "program: after " << (*resp)->StatusCode.value_or(0) << " " << body.value_or("?") << "\n";
  return 0;
}
