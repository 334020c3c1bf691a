// Tests of tests/unit/sdk/morvane-openapi/utils/zmx3_sign_tool.cc against
// sdk/morvane-openapi/utils/sign.cc: the signing tool as the fake cloud's
// verifier tests drive it, JSON lines in, one Authorization per line out, the
// same values as the library.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sdk/morvane-openapi/utils/utils.h"

namespace {

struct ToolRun {
  std::string out;
  int status = -1;
};

ToolRun RunTool(const std::string& input) {
  char path[] = "/tmp/zmx3_tool_input_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << input;
  ToolRun run;
  std::string cmd = std::string("'") + ZMX3_SIGN_TOOL + "' < " + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  int st = pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  unlink(path);
  return run;
}

TEST(MorvaneUtilsSignTool, LinesMatchTheLibrary) {
  const std::string a =
      R"({"method":"GET","path":"/api/v1/workspaces","query":[["PageSize","20"],["WorkspaceName","a b*c~"]],)"
      R"("headers":[["host","127.0.0.1:18080"],["x-zmx-date","2024-01-02T15:04:05Z"],)"
      R"(["x-zmx-signature-nonce","0123456789abcdef0123456789abcdef"],["x-zmx-version","2021-02-04"],)"
      R"(["x-zmx-action","ListWorkspaces"],["accept","application/json"],)"
      R"(["x-zmx-content-sha256","e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"]],)"
      R"("payload_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","ak":"AKID","secret":"SECRET"})";
  const std::string b =
      R"({"method":"PUT","path":null,"query":[["k",null],["e",""]],"headers":[["X-Zmx-M"," b "],["x-zmx-m","a"],["Host",null]],)"
      R"("payload_hash":"PH","ak":"A","secret":"S"})";
  morvane::utils::SignRequest rb{"PUT",
                                 std::nullopt,
                                 {{"k", std::nullopt}, {"e", ""}},
                                 {{"X-Zmx-M", " b "}, {"x-zmx-m", "a"}, {"Host", std::nullopt}}};
  std::string want_b = morvane::utils::GetAuthorization(rb, "ZMX3-HMAC-SHA256", "PH", "A", "S");

  ToolRun run = RunTool(a + "\n" + b + "\n\n" + "not read\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "ZMX3-HMAC-SHA256 Credential=AKID,SignedHeaders=host;x-zmx-action;x-zmx-content-sha256;x-zmx-date;"
            "x-zmx-signature-nonce;x-zmx-version,"
            "Signature=10788863f454ac838d9c48fa93b421f962938a85fc1990c30b5e559b4905eb36\n" +
                want_b + "\n");
}

TEST(MorvaneUtilsSignTool, BadLineExitsTwo) {
  for (const char* input : {"nope\n", R"({"query":[["k",1]]})"
                                      "\n"}) {
    ToolRun run = RunTool(input);
    EXPECT_EQ(run.status, 2) << input;
    EXPECT_EQ(run.out, "") << input;
  }
}

}  // namespace
