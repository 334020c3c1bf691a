#include "internal/product/nbk/proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "internal/cmdargs/cmdargs.h"
#include "internal/output/write.h"
#include "internal/product/nbk/remote.h"
#include "internal/proxy/proxy.h"
#include "internal/proxy/registry.h"
#include "platform/sys/sys.h"

namespace vok::product::nbk {

namespace {

// Interrupt and terminate end the serve through its stop signal. Both are
// put back to their defaults first (a script's background job starts with
// SIGINT ignored, and an ignored signal is dropped even while blocked), then
// blocked before any thread starts, so that only the waiting thread takes
// them. A second one during shutdown stays pending and is dropped at the end.
// SIGPIPE is ignored: the log may be a pipe whose reader left.
class ServeSignals {
 public:
  ServeSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, &old_int_);
    ::sigaction(SIGTERM, &dfl, &old_term_);
    struct sigaction ign = dfl;
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old_pipe_);
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
  }
  ~ServeSignals() {
    Disarm();
    const timespec zero{0, 0};
    while (::sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  ServeSignals(const ServeSignals&) = delete;
  ServeSignals& operator=(const ServeSignals&) = delete;

  // From now on the first interrupt or terminate stops `stop`.
  // Ends the waiting thread; called before `stop` goes.
  void Disarm() {
    if (!waiter_.joinable()) return;
    done_ = true;
    waiter_.join();
  }

  void Arm(net::server::StopSignal& stop) {
    waiter_ = std::thread([this, &stop] {
      while (!done_) {
        const timespec tick{0, 100 * 1000 * 1000};
        if (::sigtimedwait(&set_, nullptr, &tick) > 0) {
          stop.Stop();
          return;
        }
      }
    });
  }

 private:
  sigset_t set_;
  sigset_t old_mask_;
  struct sigaction old_int_ {
  }, old_term_{}, old_pipe_{};
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

// A background proxy holds the gateway token, and often the access key's
// secret, for hours, unwatched: like ssh-agent, it writes no core file and
// lets no other process of its user trace it or read its memory. Before any
// credential is read.
base::Error keepMemoryPrivate() {
  const rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return base::Errorf("setrlimit RLIMIT_CORE: {}", std::strerror(errno));
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return base::Errorf("prctl PR_SET_DUMPABLE: {}", std::strerror(errno));
  return nullptr;
}

// The serve side of the readiness channel of a background start. Taken at
// once, so that nothing this process starts inherits the variable or the
// descriptor; anything but a local stream socket under the variable's number
// is left alone, as a serve started by hand has none.
class ReadyReport {
 public:
  ReadyReport() {
    std::optional<std::string> value = sys::LookupEnv(kReadyFdEnv);
    if (!value) return;
    ::unsetenv(kReadyFdEnv);
    int fd = -1;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), fd);
    if (ec != std::errc() || end != value->data() + value->size() || fd <= STDERR_FILENO) return;
    int domain = -1, type = -1;
    socklen_t len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) return;
    len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return;
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
  }
  ~ReadyReport() {
    Finish();
    Close();
  }
  ReadyReport(const ReadyReport&) = delete;
  ReadyReport& operator=(const ReadyReport&) = delete;

  // Tells the starting command that this process listens, then waits aside
  // for its answer: a starter that ended without registering this process
  // leaves it out of every list and stop, so it stops serving.
  void Listening(net::server::StopSignal& stop, const proxy::Server& server) {
    if (fd_ < 0) return;
    char byte = 1;
    if (::send(fd_, &byte, 1, MSG_NOSIGNAL) != 1) {
      Unregistered(stop, server);
      return;
    }
    waiter_ = std::thread([this, &stop, &server] {
      for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop.wake_fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (stop.stopped()) return;
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char answer = 0;
        ssize_t n = ::recv(fd_, &answer, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) Unregistered(stop, server);
        return;
      }
    });
  }

  // Ends the wait; after the serve has stopped.
  void Finish() {
    if (waiter_.joinable()) waiter_.join();
  }

 private:
  static void Unregistered(net::server::StopSignal& stop, const proxy::Server& server) {
    server.Logf("the starting command ended before registering this proxy");
    stop.Stop();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::thread waiter_;
};

base::Error runStart(cmdline::Command& cmd, const std::vector<std::string>& args, int64_t port, bool background,
                     bool serve) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  if (port < 1 || port > 65535) return errs::Usage("--port must be between 1 and 65535");
  std::string id = args.empty() ? "" : args[0];
  if (serve) return runProxyServe(*env, id, port, false);
  if (background) return startProxyBackground(*env, id, port);
  return runProxyServe(*env, id, port, true);
}

base::Error runStop(cmdline::Command& cmd, const std::vector<std::string>& args, bool all) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  proxy::Registry reg(env->Config->Paths().Dir);
  if (all) {
    ASSIGN_OR_RETURN(proxy::Registry::StopAllResult done, reg.StopAll());
    RETURN_IF_ERROR(env->Printer.Render(
        ToValue({{"action", "stopped_all"}, {"count", static_cast<long long>(done.stopped)}}), "count"));
    // A proxy that outlived the terminate signal has not stopped: saying
    // nothing would leave it serving with the credentials.
    if (!done.still_running.empty()) return std::make_shared<proxy::StillRunningError>(done.still_running);
    return nullptr;
  }
  std::string id = args.empty() ? "" : args[0];
  if (id.empty()) id = stateStore(*env).CurrentInstanceID();
  if (id.empty()) {
    return errs::Usage(
        "no instance specified; pass an instance id, run 'vok nbk instance use <id>' first, or use --all");
  }
  ASSIGN_OR_RETURN(bool found, reg.Stop(id));
  if (!found) return base::Error(std::make_shared<proxyNotFoundError>(id));
  return env->Printer.Render(ToValue({{"action", "stopped"}, {"instance_id", id}}), "instance_id");
}

base::Error runProxyList(cmdline::Command& cmd) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  proxy::Registry reg(env->Config->Paths().Dir);
  ASSIGN_OR_RETURN(std::vector<proxy::Entry> live, reg.Live());
  json::Value rows = json::Value::MakeArray();
  for (const auto& e : live) {
    rows.items().push_back(ToValue({{"instance_id", e.instance_id},
                                    {"pid", static_cast<long long>(e.pid)},
                                    {"port", static_cast<long long>(e.port)},
                                    {"started_at", e.started_at},
                                    {"status", "running"}}));
  }
  return env->Printer.Render(rows, "instance_id");
}

std::unique_ptr<cmdline::Command> newProxyStartCmd() {
  auto cmd =
      std::make_unique<cmdline::Command>("start [instance-id]", "Start the local MCP proxy (foreground by default).");
  cmd->Long = optionalIdLong(cmd->Short);
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  auto port = std::make_shared<int64_t>(kDefaultProxyPort);
  auto background = std::make_shared<bool>(false);
  auto serve = std::make_shared<bool>(false);
  cmd->Flags().Int64Var(port.get(), "port", kDefaultProxyPort, "Local port to listen on.");
  cmd->Flags().BoolVar(background.get(), "background", false, "Run the proxy in the background.").Short('d');
  cmd->Flags().BoolVar(serve.get(), "__serve", false, "Internal: serve in the foreground of a spawned process.").Hide();
  cmd->Run = [port, background, serve](cmdline::Command& c, const std::vector<std::string>& args) {
    return runStart(c, args, *port, *background, *serve);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newProxyStopCmd() {
  auto cmd = std::make_unique<cmdline::Command>("stop [instance-id]", "Stop a background MCP proxy.");
  cmd->Long = optionalIdLong(cmd->Short);
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  auto all = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(all.get(), "all", false, "Stop every running proxy.");
  cmd->Run = [all](cmdline::Command& c, const std::vector<std::string>& args) { return runStop(c, args, *all); };
  return cmd;
}

std::unique_ptr<cmdline::Command> newProxyListCmd() {
  auto cmd = std::make_unique<cmdline::Command>("list", "List running MCP proxies.");
  cmd->Args = cmdargs::NoArgs;
  cmd->Run = [](cmdline::Command& c, const std::vector<std::string>&) { return runProxyList(c); };
  return cmd;
}

}  // namespace

base::Error runProxyServe(const appctx::Env& env, const std::string& instance_id, int64_t port, bool foreground) {
  if (!foreground) RETURN_IF_ERROR(keepMemoryPrivate());
  std::optional<ReadyReport> ready;
  if (!foreground) ready.emplace();  // before any thread: it changes the environment
  ServeSignals signals;              // before anything may start a thread
  ASSIGN_OR_RETURN(instanceContext ctx, resolveInstance(env, instance_id));
  dataplane::GatewayAuth auth(ctx.InstanceID, stateStore(env), gatewayTokenFetcher(env));
  // A missing credential is reported now, not on the first request.
  { ASSIGN_OR_RETURN(dataplane::HeaderMap first, auth.Headers()); }
  ASSIGN_OR_RETURN(std::unique_ptr<net::server::Listener> listener, proxy::Listen(static_cast<int>(port)));
  std::string host = dataplane::GatewayHost(ctx.ProxyID, ctx.Region);
  proxy::TargetFunc target = [host](const std::string& request_target) -> base::Result<proxy::Upstream> {
    proxy::Upstream up;
    up.host = host;
    up.target = request_target;
    return up;
  };
  proxy::Server server(std::move(target), &auth, STDERR_FILENO);
  if (foreground) {
    // Nobody would learn where the proxy listens: it does not start.
    RETURN_IF_ERROR(output::WriteOut(env.Out, fmt::format("MCP proxy listening on http://localhost:{}\n"
                                                          "Forwarding to instance {} ({})\n"
                                                          "Press Ctrl+C to stop.\n",
                                                          port, ctx.InstanceID, ctx.Region)));
  }
  net::server::StopSignal stop;
  if (!foreground) {
    server.Logf(fmt::format("proxy for {} listening on 127.0.0.1:{}", ctx.InstanceID, port));
    ready->Listening(stop, server);
  }
  signals.Arm(stop);
  base::Error served = proxy::Serve(stop, *listener, server);
  signals.Disarm();
  if (ready) ready->Finish();
  if (!foreground) {
    // Only this process's own entry: a refused second start leaving must
    // not take the running proxy's entry along. Failing here changes
    // nothing for the exit: the next registry operation drops it.
    (void)proxy::Registry(env.Config->Paths().Dir).Remove(ctx.InstanceID, ::getpid());
  }
  return served;
}

std::unique_ptr<cmdline::Command> newProxyCmd() {
  auto group = std::make_unique<cmdline::Command>("proxy", "Run a local MCP proxy to a NBK instance.");
  group->Long =
      "Run a local MCP proxy to a NBK instance.\n\n"
      "The proxy forwards MCP traffic to the instance's tool service and injects the gateway credentials, so "
      "an MCP client pointed at http://localhost:<port>/mcp needs no Zenta Cloud credentials of its own.";
  group->AddCommand(newProxyStartCmd());
  group->AddCommand(newProxyStopCmd());
  group->AddCommand(newProxyListCmd());
  return group;
}

}  // namespace vok::product::nbk
