// The `proxy` group: the local proxy to an instance's tool service in the
// foreground, as a detached background copy of this program, and the
// registry of background proxies. Internal to the package.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/appctx/appctx.h"
#include "internal/errs/errs.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"

namespace vok::product::nbk {

inline constexpr int64_t kDefaultProxyPort = 9806;

std::unique_ptr<cmdline::Command> newProxyCmd();

// "no running proxy found for instance <id>"; reported as not found.
class proxyNotFoundError : public base::ErrorBase, public errs::CodedError, public errs::Hinter {
 public:
  explicit proxyNotFoundError(std::string id) : InstanceID(std::move(id)) {}
  std::string Message() const override { return "no running proxy found for instance " + InstanceID; }
  std::string ErrCode() const override { return "ResourceNotFound"; }
  int HTTPStatus() const override { return 404; }
  std::string Hint() const override { return "List proxies with 'vok nbk instance proxy list'."; }
  std::string InstanceID;
};

// "the background proxy for %s failed to start: %v". The failure stays in the
// chain: when it holds the child's exit status, the run ends with that
// status and prints nothing (the child's own report is in its log).
class proxyStartFailedError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  proxyStartFailedError(std::string id, std::string log_path, base::Error err)
      : InstanceID(std::move(id)), LogPath(std::move(log_path)), Err(std::move(err)) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "ProxyStartFailed"; }
  std::string Hint() const override { return "Check the log at " + LogPath; }
  std::vector<base::Error> Unwrap() const override { return {Err}; }
  std::string InstanceID, LogPath;
  base::Error Err;
};

// A child that ended with a non-zero exit status: "exit status N", carried on
// as the run's exit code.
class ChildExitError : public base::ErrorBase, public errs::ExitCoder {
 public:
  explicit ChildExitError(int code) : Code(code) {}
  std::string Message() const override { return "exit status " + std::to_string(Code); }
  int ExitCode() const override { return Code; }
  int Code;
};

// Serves the instance's proxy until an interrupt or terminate; `foreground`
// prints the three start lines, serve mode logs one and removes its own
// registry entry on the way out.
base::Error runProxyServe(const appctx::Env& env, const std::string& instance_id, int64_t port, bool foreground);
// Starts a detached serve process, waits for it to listen, enters it in the
// registry and prints the start record.
base::Error startProxyBackground(const appctx::Env& env, const std::string& instance_id, int64_t port);

// The path of this program's executable; tests may replace it.
extern std::function<base::Result<std::string>()> selfExecutable;

// How long a background start waits for its child to listen.
struct ListenerWait {
  std::chrono::milliseconds limit{15000};
  std::chrono::milliseconds pause{100};
};
extern ListenerWait listenerWait;

// A background start hands its child one end of a socket pair as this
// descriptor, named in this variable; the serve process writes one byte to
// it once it listens. A connection to the port could come from another
// process on it, so only this report proves the child listens. The start
// answers with one byte once the child is registered; a channel closed
// without it ends the child, which nobody could list or stop. The argument
// vector stays as it is, and a serve started by hand has no such channel.
inline constexpr int kReadyFd = 3;
inline constexpr const char* kReadyFdEnv = "VOK_PROXY_READY_FD";

// Waits until the child `pid` reports on `ready_fd` that it listens, the
// child ends (its end is the error), or the limit passes ("the proxy did not
// start listening on port %d within %s"). The child is reaped when it ended.
base::Error waitForListener(int64_t port, int ready_fd, pid_t pid, const ListenerWait& wait);

}  // namespace vok::product::nbk
