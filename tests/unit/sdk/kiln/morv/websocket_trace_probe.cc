// Opens one WebSocket with credentials in its headers, between two lines of
// its own output, so a test can read the DEBUG trace from a pipe.
//
//   sdk_kiln_morv_websocket_trace_probe SERVER_PORT PATH
#include <iostream>
#include <memory>
#include <string>

#include "sdk/kiln/morv/websocket_client.h"

namespace {

class Silent : public morv::WebSocketHandler {
 public:
  base::Error AfterConnectionClosed(const morv::WebSocketSession&, int, const std::string&) override { return nullptr; }
  base::Error AfterConnectionEstablished(const morv::WebSocketSession&) override { return nullptr; }
  base::Error HandleError(const morv::WebSocketSession&, const base::Error&) override { return nullptr; }
  base::Error HandleRawMessage(const morv::WebSocketSession&, const morv::WebSocketMessage&) override {
    return nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::cout << "program: before" << std::endl;
  morv::RuntimeObject r;
  r.WebSocketHandler = std::make_shared<Silent>();
  morv::Request req;
  req.Domain = std::string("127.0.0.1:") + argv[1];
  req.Pathname = argv[2];
  req.Headers["authorization"] = "sekrit-auth-1";
  req.Headers["x-zmx-security-token"] = "sekrit-sts-2";
  req.Headers["x-zmx-action"] = "Stream";
  auto opened = morv::NewWebSocketClientAndConnect(&req, &r);
  if (!opened.ok()) {
    std::cout << "program: refused" << std::endl;
    return 0;
  }
  // The close is the one step left that reports nothing to the trace.
  if (base::Error e = opened->client->Close()) return 1;
  std::cout << "program: after" << std::endl;
  return 0;
}
