#include "internal/proxy/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The screen of the request target alone, for spellings that a gateway
// decoding the path once could read as a way out of "/mcp/". 0: let through.
TEST(PolicyTarget, EncodedQueryOrFragmentInThePathIsRefusedAsDotDotIs) {
  struct Case {
    std::string target;
    int status;
  };
  std::vector<Case> cases = {
      // Decoded once, each is "/mcp/.." followed by a query or a fragment.
      {"/mcp/..%3F", 404},
      {"/mcp/..%3f", 404},
      {"/mcp/..%23/x", 404},
      {"/mcp/%2e%2e%3fx", 404},
      {"/mcp/%2E.%23", 404},
      {"/mcp/..;%3F", 404},
      {"/mcp/.%3f/x", 404},
      // Anywhere in a segment: what the gateway routes is cut there.
      {"/mcp/a%3Fb", 404},
      {"/mcp/sub/%23", 404},
      {"/mcp/x;p=%3F", 404},
      // The neighbours that held before still hold.
      {"/mcp/..", 404},
      {"/mcp/%2e%2e/v1", 404},
      {"/mcp/..%2fv1", 404},
      {"/mcp/..%20", 400},
      {"/mcp/%253F", 400},
      {"/mcp#x", 400},
      // A real query, and "?" or "#" escaped in it, are the tool's business.
      {"/mcp?x=..%3F", 0},
      {"/mcp/sub?x=%23&y=..", 0},
      {"/mcp/sub?..%3f", 0},
      {"/mcp/a%3Db", 0},
      {"/mcp/..x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    vok::proxy::LocalRequest req{"GET", {"localhost:9806"}, std::nullopt, {}, c.target};
    std::optional<vok::proxy::Refusal> got = vok::proxy::Screen(req, 9806);
    EXPECT_EQ(got ? got->status : 0, c.status);
  }
}

// The Origin screen as the Host screen: a loopback name with the proxy's own
// port, given or the scheme's default; a page of any other server, local
// ones included, is refused. 0: let through.
TEST(PolicyOrigin, OnlyAPageOfTheProxysOwnPortGoesThrough) {
  struct Case {
    std::string origin;
    int listen_port;
    int status;
  };
  std::vector<Case> cases = {
      {"http://localhost:9806", 9806, 0},
      {"HTTP://LocalHost:9806", 9806, 0},
      {"http://127.0.0.1:9806", 9806, 0},
      {"http://[::1]:9806", 9806, 0},
      {"https://localhost:9806", 9806, 0},
      {"http://localhost", 80, 0},
      {"https://localhost", 443, 0},
      // Another local server's page: a dev server, a notebook's UI.
      {"http://localhost:5173", 9806, 403},
      {"http://127.0.0.1:8888", 9806, 403},
      {"http://localhost", 9806, 403},
      {"https://localhost", 80, 403},
      // A port that is none, or not written as its plain digits.
      {"http://localhost:99999", 9806, 403},
      {"http://localhost:65536", 9806, 403},
      {"http://localhost:09806", 9806, 403},
      {"http://localhost:+9806", 9806, 403},
      {"http://localhost:", 9806, 403},
      // Not loopback, or no web origin at all.
      {"http://evil.example:9806", 9806, 403},
      {"http://localhost.evil:9806", 9806, 403},
      {"null", 9806, 403},
      {"file://", 9806, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " to port " + std::to_string(c.listen_port));
    const std::string host = "localhost:" + std::to_string(c.listen_port);
    vok::proxy::LocalRequest req{"POST", {host}, c.origin, {}, "/mcp"};
    std::optional<vok::proxy::Refusal> got = vok::proxy::Screen(req, c.listen_port);
    EXPECT_EQ(got ? got->status : 0, c.status);
  }
}

}  // namespace
