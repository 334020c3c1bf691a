/*
 * Runs waitForListener against shell children that hold the write end of a readiness pipe, and
 * checks how start and stop errors are printed. Shell makes the pipe and starts the child, the
 * wait watches the read end and the child's pid, and ReportOf turns a failure into printed text
 * and an exit code. The wait succeeds when the child writes to the pipe, and fails when the child
 * ends or the limit passes. The wait reaps a child that ended; one that still runs has to be
 * killed and reaped by the test.
 */
#include "internal/product/nbk/proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/proxy/proxy.h"

// posix_spawn takes the environment as an argument, and POSIX has the program declare this
// variable itself.
extern char** environ;

namespace vok::product::nbk {
namespace {

using std::chrono::milliseconds;

// A shell child holding the write end of a readiness pipe as the background
// start hands it over; the read end is `ready`.
struct Child {
  pid_t pid = -1;
  int ready = -1;
  // This closes the pipe and nothing more. The process is not killed or reaped here, so a test
  // that leaves it running must do both.
  ~Child() {
    if (ready >= 0) ::close(ready);
  }
};
// The result goes through `child` because a failing ASSERT returns from the function without a
// value, which gtest allows in void functions alone.
void Shell(const std::string& script, Child* child) {
  int fds[2];
  // With O_CLOEXEC both original ends close when the shell is executed, so the child does not keep
  // a read end or a second write end open.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry the close-on-exec flag, so it survives into the shell and
  // whatever the shell executes.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReadyFd);
  std::vector<std::string> argv = {"/bin/sh", "-c", script};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  EXPECT_EQ(::posix_spawn(&child->pid, "/bin/sh", &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's write end is closed by now. The child's side holds the remaining one, so its exit
  // or its own close shows up as end of file on `ready`.
  child->ready = fds[0];
}

// What the run reports for a start that failed with `failure`.
struct Report {
  int code;
  std::string text;
};
// It wraps the failure as a failed start does, so the cases can compare the whole printed line and
// the exit code.
Report ReportOf(const base::Error& failure) {
  base::Error err = std::make_shared<proxyStartFailedError>("nbk-1", "/logs/proxy-nbk-1.log", failure);
  std::ostringstream out;
  int code = errs::ReportFormat(out, "json", err);
  return {code, out.str()};
}

TEST(ProxyStart, AChildThatEndsBeforeListeningIsReportedByHowItEnded) {
  auto port_holder = proxy::Listen(0);
  ASSERT_TRUE(port_holder.ok());
  int64_t unused_port = (*port_holder)->port();
  port_holder = proxy::Listen(0);  // the first port is closed again: nothing listens there
  struct Case {
    const char* script;
    const char* message;
    int code;
    const char* report;  // "" when nothing is printed
  };
  // Exit status 3 is passed on as the command's own code without any output, while a clean exit
  // and a signal both end in code 4 with a JSON report.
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
    Child child;
    Shell(c.script, &child);
    // The pipe closes when the child ends, yet the error must tell how it ended, so the wait has
    // to collect the exit status and not stop at the closed pipe.
    base::Error err = waitForListener(unused_port, child.ready, child.pid, {milliseconds(5000), milliseconds(10)});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), c.message);
    // waitpid gives -1 when no such child is left, which shows that the wait itself collected it.
    EXPECT_EQ(::waitpid(child.pid, nullptr, WNOHANG), -1) << "the child is reaped";
    Report r = ReportOf(err);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.report);
  }
}

// Only the child's own report ends the wait: whoever else accepts on the
// port, or a child that closes the pipe without a word, waits out the limit.
TEST(ProxyStart, WaitEndsWhenTheChildReportsOrTheLimitPasses) {
  // This listener belongs to the test and stays open through all three cases, so the port accepts
  // connections even where the wait is expected to fail.
  auto other = proxy::Listen(0);
  ASSERT_TRUE(other.ok());
  int64_t port = (*other)->port();
  // The scripts write descriptor 3 out by hand, so they depend on kReadyFd having that value. The
  // first sends one byte, the second stays silent with the pipe open, and the third closes it and
  // lives on.
  struct Case {
    const char* script;
    bool listens;
  } cases[] = {
      {"printf x >&3; exec sleep 30", true},
      {"exec sleep 30", false},
      {"exec 3>&-; exec sleep 30", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Child child;
    Shell(c.script, &child);
    auto t0 = std::chrono::steady_clock::now();
    base::Error err = waitForListener(port, child.ready, child.pid, {milliseconds(300), milliseconds(10)});
    if (c.listens) {
      EXPECT_FALSE(err) << err->Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Message(), "the proxy did not start listening on port " + std::to_string(port) + " within 300ms");
      // The elapsed time matters most for the third script: end of file on the pipe must not cut
      // the wait short while the child still runs.
      EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(300));
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
  }
}

// The printed text is compared byte for byte, including the newline that ends the JSON line.
TEST(ProxyStop, NotFoundIsExitOneWithTheListHint) {
  std::ostringstream out;
  int code = errs::ReportFormat(out, "json", std::make_shared<proxyNotFoundError>("nbk-1"));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.str(), R"({"error":"ResourceNotFound","message":"no running proxy found for instance nbk-1",)"
                       R"("hint":"List proxies with 'vok nbk instance proxy list'."})"
                       "\n");
}

}  // namespace
}  // namespace vok::product::nbk
