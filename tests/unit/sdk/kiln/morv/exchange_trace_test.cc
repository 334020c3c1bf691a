// Tests of sdk/kiln/morv/exchange.cc and sdk/kiln/debug/debug.cc: the DEBUG
// trace of an exchange, read from the standard output of a probe process,
// which switches enable it, its lines, and that no secret shows.
#include <gtest/gtest.h>

#include "tests/support/gtest_fakes.h"
#include "tests/unit/sdk/kiln/morv/trace_probe.h"

namespace {

using testsupport::FakePtr;
using testsupport::Lines;
using testsupport::ScriptJson;
using testsupport::StartFake;

std::pair<std::string, int> RunProbe(const char* debug, int server_port, int proxy_port) {
  return testsupport::RunTraceProbe(VOK_TRACE_PROBE, debug, {std::to_string(server_port), std::to_string(proxy_port)});
}

TEST(MorvTrace, SwitchesLinesAndMasking) {
  FakePtr server = StartFake("server", {});
  FakePtr proxy = StartFake("proxy", {"--user", "pu", "--password", "sekrit-proxy-7"});
  ASSERT_TRUE(server && proxy);
  ScriptJson(server, R"({"default":{"status":200,"body":"hi","headers":[["X-A","a"],["X-A","b"]],"times":0}})");
  const std::string host = "127.0.0.1:" + std::to_string(server->port());

  auto [traced, rc] = RunProbe("kiln,morv", server->port(), proxy->port());
  ASSERT_EQ(rc, 0) << traced;
  std::vector<std::string> lines = Lines(traced);
  ASSERT_GE(lines.size(), 12u) << traced;
  EXPECT_EQ(lines.front(), "program: before");
  EXPECT_EQ(lines.back(), "program: after 200 hi");
  const std::vector<std::string> request_lines = {
      "> GET http://" + host + "/trace?BearerToken=***&SecurityToken=***&a=1",
      "> Proxy-Authorization: ***",
      "> X-Zmx-Bearer-Token: ***",
      "> authorization: ***",
      "> host: " + host,
      "> user-agent: probe",
      "> x-zmx-security-token: ***",
      "> x-zmx-zero-trust-idtoken: ***",
      "< HTTP/1.1 200 OK",
  };
  for (size_t i = 0; i < request_lines.size(); ++i) EXPECT_EQ(lines[i + 1], request_lines[i]) << i;
  int xa = 0;
  for (const auto& l : lines) {
    if (l.rfind("< X-A: ", 0) == 0) {
      ++xa;
      EXPECT_EQ(l, "< X-A: ab");
    }
  }
  EXPECT_EQ(xa, 1);
  // Not a single secret, in clear or encoded.
  for (const char* secret : {"sekrit", "cHU6c2Vrcml0LXByb3h5LTc", "sekrit%2Fq"}) {
    EXPECT_EQ(traced.find(secret), std::string::npos) << secret << " in\n" << traced;
  }
  // The proxy did receive the credentials, once.
  auto seen = proxy->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Proxy-Authorization").value_or(""), "Basic cHU6c2Vrcml0LXByb3h5LTc=");

  struct Case {
    const char* debug;
    bool traces;
  } cases[] = {{nullptr, false}, {"MORV", false},      {" morv", false},
               {"kiln", false},  {"morv, kiln", true}, {"credential,morv", true}};
  for (const auto& c : cases) {
    auto [text, code] = RunProbe(c.debug, server->port(), proxy->port());
    ASSERT_EQ(code, 0) << text;
    EXPECT_EQ(text.find("> GET ") != std::string::npos, c.traces) << (c.debug ? c.debug : "(unset)");
    if (!c.traces) {
      EXPECT_EQ(Lines(text).size(), 2u) << text;
    }
  }
}

}  // namespace
