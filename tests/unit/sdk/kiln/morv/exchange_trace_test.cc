// The DEBUG trace of an exchange, read from the standard output of a probe
// process: which switches enable it, its lines, and that no secret shows.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/gtest_fakes.h"

namespace {

using testsupport::FakePtr;
using testsupport::ScriptJson;
using testsupport::StartFake;


// The probe's standard output (a pipe) and exit status, run with DEBUG set
// to `debug` (nullptr: unset).
std::pair<std::string, int> RunProbe(const char* debug, int server_port, int proxy_port) {
  int out[2];
  if (pipe(out) != 0) return {"", -1};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(v);
    }
    if (debug) {
      setenv("DEBUG", debug, 1);
    } else {
      unsetenv("DEBUG");
    }
    std::string a = std::to_string(server_port), b = std::to_string(proxy_port);
    execl(VOK_TRACE_PROBE, VOK_TRACE_PROBE, a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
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
  } cases[] = {{nullptr, false}, {"MORV", false}, {" morv", false}, {"kiln", false},
               {"morv, kiln", true}, {"credential,morv", true}};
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
