/*
 * Runs waitForListener against real shell children and checks how its errors, and the one for a
 * proxy that is not found, are printed as JSON with an exit code. Shell starts a child, the wait
 * watches a port and that child together, and ReportOf wraps a failure the way a start reports it.
 * The wait can end because something listens, because the child ended, or because the limit
 * passed. A child that ended is already reaped by the wait, while a live one is left for the test
 * to kill and reap.
 */
#include "internal/product/nbk/proxy_cmd.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

#include <gtest/gtest.h>

#include "internal/proxy/proxy.h"

// POSIX leaves it to the program to declare this variable; it passes the test's environment on to
// the child.
extern char** environ;

namespace vok::product::nbk {
namespace {

using std::chrono::milliseconds;

// `argv` owns the strings and `args` merely points into them, so `argv` must not change once the
// pointers are taken. posix_spawn needs the closing null pointer to find the end of the list.
pid_t Shell(const std::string& script) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

// What the run reports for a start that failed with `failure`.
struct Report {
  int code;
  std::string text;
};
Report ReportOf(const base::Error& failure) {
  base::Error err = std::make_shared<proxyStartFailedError>("nbk-1", "/logs/proxy-nbk-1.log", failure);
  std::ostringstream out;
  int code = errs::ReportFormat(out, "json", err);
  return {code, out.str()};
}

TEST(ProxyStart, AChildThatEndsBeforeListeningIsReportedByHowItEnded) {
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The second Listen
  // below runs while the first listener is still open, so it gets another port.
  auto port_holder = proxy::Listener::Listen(0);
  ASSERT_TRUE(port_holder.ok());
  int64_t unused_port = (*port_holder)->port();
  port_holder = proxy::Listener::Listen(0);  // the first port is closed again: nothing listens there
  struct Case {
    const char* script;
    const char* message;
    int code;
    const char* report;  // "" when nothing is printed
  };
  // An exit status other than 0 becomes the command's own exit code and nothing is printed. A
  // clean exit or a death by signal has no such code to pass on, so both give 4 and a JSON report.
  const Case cases[] = {
      {"exit 0", "the proxy process exited before accepting connections", 4,
       R"({"error":"ProxyStartFailed","message":"the background proxy for nbk-1 failed to start: the proxy process )"
       R"(exited before accepting connections","hint":"Check the log at /logs/proxy-nbk-1.log"})"
       "\n"},
      {"exit 3", "the proxy process exited before accepting connections: exit status 3", 3, ""},
      {"kill -9 $$", "the proxy process exited before accepting connections: signal: Killed", 4,
       R"({"error":"ProxyStartFailed","message":"the background proxy for nbk-1 failed to start: the proxy process )"
       R"(exited before accepting connections: signal: Killed","hint":"Check the log at /logs/proxy-nbk-1.log"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    pid_t pid = Shell(c.script);
    // The first duration is the limit; five seconds leave these children ample time to end before
    // it.
    base::Error err = waitForListener(unused_port, pid, {milliseconds(5000), milliseconds(10), milliseconds(50)});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), c.message);
    // A child still running would give 0 here and an unreaped one its pid; -1 means there is no
    // such child left to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child is reaped";
    Report r = ReportOf(err);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.report);
  }
}

TEST(ProxyStart, WaitEndsWhenTheChildListensOrTheLimitPasses) {
  auto listening = proxy::Listener::Listen(0);
  ASSERT_TRUE(listening.ok());
  // exec replaces the shell with sleep, so the SIGKILL at the end hits the sleeping process itself
  // and leaves no orphan.
  pid_t pid = Shell("exec sleep 30");
  EXPECT_FALSE(waitForListener((*listening)->port(), pid, {milliseconds(5000), milliseconds(10), milliseconds(50)}));

  // The port is read before the listener is replaced, because the replacement closes it. The same
  // child is still alive, so the limit alone can end the second wait.
  int64_t port = (*listening)->port();
  listening = proxy::Listener::Listen(0);
  base::Error err = waitForListener(port, pid, {milliseconds(300), milliseconds(10), milliseconds(50)});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "the proxy did not start listening on port " + std::to_string(port) + " within 300ms");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A missing proxy gives exit code 1, unlike the 4 of a failed start, and its hint names the
// command that lists proxies.
TEST(ProxyStop, NotFoundIsExitOneWithTheListHint) {
  std::ostringstream out;
  int code = errs::ReportFormat(out, "json", std::make_shared<proxyNotFoundError>("nbk-1"));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.str(),
            R"({"error":"ResourceNotFound","message":"no running proxy found for instance nbk-1",)"
            R"("hint":"List proxies with 'vok nbk instance proxy list'."})"
            "\n");
}

}  // namespace
}  // namespace vok::product::nbk
