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

}  // namespace
