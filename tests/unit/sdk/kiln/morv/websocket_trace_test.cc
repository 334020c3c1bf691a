// Tests of sdk/kiln/morv/websocket_client.cc: the "[WebSocket]" DEBUG lines
// of the runtime's WebSocket client, read from a probe process, the handshake
// headers with their secrets masked, and the answer of a refused handshake.
#include <gtest/gtest.h>

#include "tests/support/gtest_fakes.h"
#include "tests/unit/sdk/kiln/morv/trace_probe.h"

namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// The probe prints its own first and last line around the trace, so those two lines show that the
// trace was captured whole and in order. The three runs cover an accepted handshake, a refused
// one, and one with the trace off.
TEST(WebSocketTrace, HandshakeLinesAndMasking) {
  testsupport::FakePtr ws = testsupport::StartFake("websocket");
  ASSERT_NE(ws, nullptr);
  const std::string port = std::to_string(ws->port());

  // "morv" is what turns the trace on here; the last run passes nullptr instead and gets silence
  // from the client.
  auto [traced, rc] = testsupport::RunTraceProbe(VOK_WS_TRACE_PROBE, "morv", {port, "/ws/ok/text:hi"});
  ASSERT_EQ(rc, 0) << traced;
  std::vector<std::string> lines = testsupport::Lines(traced);
  EXPECT_EQ(lines.front(), "program: before");
  EXPECT_EQ(lines.back(), "program: after");
  // The probe sets these names in lower case, and the trace prints them capitalised. The action
  // stays readable, which shows that masking picks out particular headers.
  for (const char* want : {"[WebSocket] Handshake headers:", "  Authorization: [***]", "  X-Zmx-Action: [Stream]",
                           "  X-Zmx-Security-Token: [***]"}) {
    EXPECT_TRUE(HasLine(lines, want)) << want << " in\n" << traced;
  }
  // Both secrets in the probe start with "sekrit", so one search covers the entire output.
  EXPECT_EQ(traced.find("sekrit"), std::string::npos) << traced;

  // The probe exits with 0 on a refusal too, so only its last line tells the two outcomes apart.
  auto [refused, rc2] = testsupport::RunTraceProbe(VOK_WS_TRACE_PROBE, "morv", {port, "/ws/403"});
  ASSERT_EQ(rc2, 0) << refused;
  lines = testsupport::Lines(refused);
  EXPECT_TRUE(HasLine(lines, "[WebSocket] Handshake failed. Response status: 403 Forbidden")) << refused;
  EXPECT_TRUE(HasLine(lines, "[WebSocket] Response headers:")) << refused;
  EXPECT_EQ(lines.back(), "program: refused");

  auto [quiet, rc3] = testsupport::RunTraceProbe(VOK_WS_TRACE_PROBE, nullptr, {port, "/ws/ok"});
  ASSERT_EQ(rc3, 0) << quiet;
  EXPECT_EQ(testsupport::Lines(quiet), (std::vector<std::string>{"program: before", "program: after"}));
}

}  // namespace
