// Sends one request full of secrets to 127.0.0.1:PORT, between two lines of
// its own, so a test can read the DEBUG trace from a pipe.
//
//   trace_probe PORT
#include <iostream>
#include <string>

#include "sdk/vessalink/credentials/internal/http/request.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace h = vessalink::credentials::internal::http;
  std::cout << "probe: before" << std::endl;
  h::Request req;
  req.Method = "PUT";
  req.Protocol = "http";
  req.Host = std::string("127.0.0.1:") + argv[1];
  req.Path = "/latest/api/token";
  req.Headers["Authorization"] = "sekrit-auth-1";
  req.Headers["X-CIRROVA-HVX-METADATA-TOKEN"] = "sekrit-md-2";
  req.Headers["x-cirrova-hvx-metadata-token-ttl-seconds"] = "21600";
  req.Headers["x-empty"] = "";
  auto resp = h::Do(req);
  if (!resp.ok()) {
    std::cout << "probe: error " << base::Msg(resp.error()) << std::endl;
    return 1;
  }
  std::cout << "probe: after " << resp->StatusCode << std::endl;
  return 0;
}
