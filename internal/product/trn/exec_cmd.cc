/*
 * Runs one command line in a job's pod and turns the status its shell prints into an exit code.
 * newExecCmd registers the flags; runExec checks the arguments, builds the API client and settles
 * the pod. execInPod then fetches the terminal's address, dials it, types the line between random
 * markers and hands the socket to streamExec, which feeds stdout frames to an ExecScanner until
 * the status is read or the stream ends. One deadline made from --timeout passes through the
 * address request, the dial and the exchange, so these steps share a single budget.
 */
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "internal/openapi/openapi.h"
#include "internal/product/trn/detail.h"
#include "internal/product/trn/exec.h"
#include "internal/shellcmd/shellcmd.h"
#include "platform/net/proxy_env.h"
#include "platform/net/websocket.h"
#include "platform/text/text.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

using Clock = net::SteadyClock;

// Filled through the pointers registered in newExecCmd and read by runExec when the command runs.
struct ExecFlags {
  std::string pod;
  std::string pod_uid;
  int64_t timeout = 120;
};

// Passed to autoPickPodInfo as the refusal for a job with no main pod. The sample command names
// the first pod in the list; the empty check keeps pods[0] from being read when there is none.
base::Error execPodChoiceError(const std::string& job_id, const std::vector<PodInfo>& pods) {
  return errs::Usage(fmt::format(
      "cannot tell which pod of job {} to run in, since none of its roles is a main one; its pods:{}\nRe-run "
      "with: vok trn job exec {} --pod {} -- <command>",
      job_id, podLines(pods), job_id, pods.empty() ? "" : pods[0].id));
}

// Draws 8 random bytes and writes them as 16 lower-case hex digits. The length must stay
// kExecNonceDigits, because execCommandLine measures the typed line with a nonce of that length
// before the real one exists.
base::Result<std::string> execNonce() {
  unsigned char bytes[kExecNonceDigits / 2];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from what it already has.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::New(std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  // Two padded digits for each byte keep the length fixed: 0x0a gives "0a", not "a".
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// What is left of the run, in whole milliseconds rounded up, so that a
// time-out of that length ends at the deadline or just after it.
int64_t millisLeft(const net::Deadline& run) {
  const auto left = run.at - Clock::now();
  // Zero comes back only once the deadline is reached, since a positive remainder rounds up to at
  // least 1: 0.2 ms left gives 1. webTerminalURL relies on this to tell "expired" from "almost
  // expired".
  if (left <= Clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

// The client's own time-out, or what is left of the run when that is less.
std::optional<int64_t> shrunk(const std::optional<int64_t>& own, int64_t left) {
  // An own time-out that is unset, zero or negative sets no bound here, so what is left applies.
  // With 5000 of its own and 3000 left the result is 3000; with 2000 of its own it stays 2000.
  if (own && *own > 0 && *own <= left) return own;
  return left;
}

// Asks the service for the terminal's address. An expired run becomes an ExecTimeoutError, and an
// answer without an address becomes a NoWebTerminalError, so a caller that gets a string knows it
// is not empty.
base::Result<std::string> webTerminalURL(tc::Client& c, const std::string& job_id, const std::string& pod_id,
                                         const std::string& pod_uid, const net::Deadline& run) {
  auto req = std::make_shared<tc::GetWebTerminalRequest>();
  req->IsShared = true;
  if (!pod_uid.empty()) req->PodUid = pod_uid;
  auto expired = [&](base::Error cause) -> base::Error {
    // The false marks the command as not yet typed, which makes the error's message and hint say
    // that nothing was run in the pod.
    return std::make_shared<ExecTimeoutError>(job_id, pod_id, std::move(cause), false);
  };
  // The address request counts against --timeout: its connect and read
  // time-outs are cut to what is left of it.
  morvane::client::CallOptions options;
  if (run.IsSet()) {
    const int64_t left = millisLeft(run);
    if (left == 0) return expired(base::New(run.Exceeded()));
    options.ConnectTimeout = shrunk(c.ConnectTimeout, left);
    options.ReadTimeout = shrunk(c.ReadTimeout, left);
  }
  base::Result<std::shared_ptr<tc::GetWebTerminalResponse>> answered =
      c.GetWebTerminalWithOptions(job_id, pod_id, req, {}, options);
  // A service's own error stands; a time-out or a late answer is the run's.
  if (run.IsSet() && Clock::now() >= run.at) {
    if (answered.ok()) return expired(base::New(run.Exceeded()));
    if (base::As<net::TimeoutError>(answered.error()) != nullptr) return expired(answered.error());
  }
  ASSIGN_OR_RETURN(std::shared_ptr<tc::GetWebTerminalResponse> resp, std::move(answered));
  if (!resp || !resp->Body || !resp->Body->WebTerminalUrl || resp->Body->WebTerminalUrl->empty()) {
    return base::Error(std::make_shared<NoWebTerminalError>(job_id, pod_id));
  }
  return *resp->Body->WebTerminalUrl;
}

// Checks the address before any connection is made, and returns that refusal as it is. Later
// failures are gathered by the lambda so that they are wrapped with the same context in one place.
base::Result<std::unique_ptr<net::WebSocket>> dialWebTerminal(const std::string& address, const net::Deadline& run) {
  RETURN_IF_ERROR(checkWebTerminalURL(address));
  auto opened = [&]() -> base::Result<std::unique_ptr<net::WebSocket>> {
    ASSIGN_OR_RETURN(net::Url u, net::ParseUrl(address));
    net::Transport transport;
    // The proxy lookup is given the HTTP scheme that matches the websocket one: wss looks up
    // https, and ws looks up http.
    ASSIGN_OR_RETURN(transport.proxy, net::ProxyFromEnvironment(u.scheme == "wss" ? "https" : "http", u.host, u.port));
    std::shared_ptr<const net::TlsContext> tls;
    if (u.scheme == "wss") {
      ASSIGN_OR_RETURN(tls, net::NewTlsContext(net::TlsSettings{}));
    }
    net::WsDialOptions options;
    // The handshake gets 30 seconds or the rest of the run, whichever ends first: with --timeout
    // 10 it cannot use more than those 10 seconds.
    options.deadline = net::Earliest(net::Deadline::After(std::chrono::seconds(30), "handshake time-out"), run);
    if (run.IsSet() && Clock::now() >= run.at) return base::New(run.Exceeded());
    return net::DialWebSocket(address, transport, tls.get(), options);
  }();
  if (opened.ok()) return opened;
  if (const auto* hs = base::As<net::WsHandshakeError>(opened.error())) {
    return base::WrapMsg(opened.error(), fmt::format("opening the web terminal failed with HTTP {}: {}", hs->status(),
                                                     base::Msg(opened.error())));
  }
  return base::Wrap(opened.error(), "opening the web terminal failed");
}

// Reads frames until the scanner has the status, the peer closes or a read fails. Sets *timed_out
// only when a read failed at or after the run's deadline, so that execInPod can tell this from
// other failures; the caller must start it at false.
base::Result<int64_t> streamExec(net::WebSocket& ws, std::ostream& out, const std::string& nonce,
                                 const net::Deadline& run, bool* timed_out) {
  ExecScanner scanner(out, nonce);
  for (;;) {
    base::Result<net::WsMessage> msg = ws.Read();
    if (!msg.ok()) {
      if (run.IsSet() && Clock::now() >= run.at) {
        *timed_out = true;
        return base::New(run.Exceeded());
      }
      if (const auto* closed = base::As<net::WsCloseError>(msg.error())) {
        const int code = closed->code();
        // These closes may simply mean that the shell ended, so the scanner decides: finish
        // returns the status if it was received and an ExecIncompleteError if not. Other close
        // codes are reported as read failures.
        if (code == net::kCloseNormal || code == net::kCloseGoingAway || code == net::kCloseAbnormal) {
          return scanner.finish();
        }
      }
      return base::Wrap(msg.error(), "reading from the pod's terminal failed");
    }
    base::Result<TermFrame> frame = decodeTermFrame(msg->data);
    if (!frame.ok()) {
      return base::WrapMsg(frame.error(),
                           fmt::format("the web terminal sent a message that is not one of its own frames ({}): {}",
                                       text::Quote(execExcerpt(msg->data)), base::Msg(frame.error())));
    }
    if (frame->operation != "stdout") continue;
    ASSIGN_OR_RETURN(bool done, scanner.write(frame->data));
    // Flushed after each stdout frame so that a slow command's output shows as it arrives.
    out.flush();
    if (done) return scanner.finish();
  }
}

// Returns null for status 0, an ExitCodeError for any other status, and a different error when no
// status could be read.
base::Error execInPod(const appctx::Env& env, tc::Client& c, const std::string& job_id, const std::string& pod_id,
                      const std::string& pod_uid, const std::string& line, const net::Deadline& run) {
  ASSIGN_OR_RETURN(std::string address, webTerminalURL(c, job_id, pod_id, pod_uid, run));
  ASSIGN_OR_RETURN(std::unique_ptr<net::WebSocket> ws, dialWebTerminal(address, run));
  // Declared after ws, so it runs before the socket is destroyed, on each way out from here. It
  // sets a fresh one-second write deadline because the run's own may already have passed, which
  // would stop the close frame from being sent.
  struct Closer {
    net::WebSocket& ws;
    ~Closer() {
      ws.SetWriteDeadline(Clock::now() + std::chrono::seconds(1));
      (void)ws.SendClose(net::kCloseNormal);  // the peer may be gone already; nothing to do about it
      ws.Disconnect();
    }
  } closer{*ws};
  // The whole exchange stays under the run's deadline; the handshake's own
  // 30 s limit ended with the handshake.
  ws->SetReadDeadline(run.at);
  ws->SetWriteDeadline(run.at);
  // The size goes out before the command line, so the terminal is asked for its 512 columns before
  // it has that line to echo.
  if (base::Error err = ws->WriteText(encodeTermFrame("resize", "", 512, 24))) {
    return base::Wrap(err, "sizing the pod's terminal failed");
  }
  base::Result<std::string> nonce = execNonce();
  if (!nonce.ok()) return base::Wrap(nonce.error(), "generating an output marker failed");
  // The carriage return is the Enter key; it is the one extra byte that execCommandLine counts.
  // The zero sizes are left out of the frame.
  if (base::Error err = ws->WriteText(encodeTermFrame("stdin", execScript(line, *nonce) + "\r", 0, 0))) {
    return base::Wrap(err, "sending the command to the pod failed");
  }
  bool timed_out = false;
  // A write that failed stops the writing (the stream stays failed), not the
  // reading: the run's status is still read, for the write error to name.
  base::Result<int64_t> status = streamExec(*ws, *env.Out, *nonce, run, &timed_out);
  env.Out->flush();
  // Lost output is reported even when the command itself succeeded. When no status was read, the
  // error below takes precedence over the failed write.
  if (status.ok() && !*env.Out) return shellcmd::LostOutput(*status);
  if (!status.ok()) {
    if (timed_out) return std::make_shared<ExecTimeoutError>(job_id, pod_id, status.error());
    return status.error();
  }
  if (*status == 0) return nullptr;
  // An exit code outside 1..255 cannot pass through; it must not read as success.
  const int code = (*status >= 1 && *status <= 255) ? static_cast<int>(*status) : 255;
  return std::make_shared<shellcmd::ExitCodeError>(code);
}

// The words and flags are checked before the client is built, so a usage error costs no request.
// The deadline is created in the final call, so choosing the pod is not counted against it.
base::Error runExec(cmdline::Command& cmd, const ExecFlags& flags) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(JobAndCommand jc, splitJobAndCommand(cmd.PositionalArgs(), cmd.ArgsLenAtDash()));
  RETURN_IF_ERROR(cmdargs::CheckID("job", jc.job_id));
  RETURN_IF_ERROR(cmdargs::CheckIDFlag(cmd, "pod", "pod"));
  if (flags.timeout < 1) return errs::Usage("--timeout must be >= 1");
  RETURN_IF_ERROR(cmdargs::CheckSecondsAhead("--timeout", flags.timeout, sys::Now()));
  // Built before any request, so a line the terminal could not take is refused without contacting
  // the service.
  ASSIGN_OR_RETURN(const std::string line, execCommandLine(jc.words));
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env->Config, env->Err));
  std::string pod = flags.pod, pod_uid = flags.pod_uid;
  if (pod.empty()) {
    ASSIGN_OR_RETURN(PodInfo chosen, autoPickPodInfo(*env, *c, jc.job_id, "running in", execPodChoiceError));
    pod = chosen.id;
    // The uid comes from the same pod record as the id, so the address request names that very
    // instance of the pod.
    pod_uid = chosen.uid;
  }
  return execInPod(*env, *c, jc.job_id, pod, pod_uid, line,
                   net::Deadline::After(std::chrono::seconds(flags.timeout), "--timeout"));
}

}  // namespace

std::unique_ptr<cmdline::Command> newExecCmd() {
  auto flags = std::make_shared<ExecFlags>();
  auto cmd = std::make_unique<cmdline::Command>("exec <job-id> -- <command>...", "Run a command in a TRN job's pod.");
  cmd->DisableFlagsInUseLine = true;
  cmd->Long =
      "Run a command in a TRN job's pod.\n\n"
      "The command runs in the pod's shell through its web terminal. One quoted argument keeps shell syntax "
      "working (pipes, redirections, variables); several words are quoted one by one so that blanks survive, "
      "which passes shell syntax given as a separate word literally. Each command runs in a subshell of the pod's "
      "shell, so a 'cd' or 'export' in it does not carry over to the next run. A tab, every other control byte "
      "but a line feed, DEL and bytes that are not UTF-8 are refused, since the pod's terminal acts on controls "
      "as keys instead of passing them to the shell; put such a command in a script the job can read.\n\n"
      "Without --pod the job's main pod is chosen as 'logs' chooses it, and the choice is reported on standard "
      "error. Standard output and standard error arrive interleaved, as on a terminal. The exit code is read "
      "back by asking the shell to print it, which needs a POSIX shell in the image. No input is sent, so a "
      "command that prompts hangs until --timeout. Interrupting this only stops watching: the command may go "
      "on running in the pod.";
  cmd->Example =
      "  vok trn job exec trn1abc2def3ghi -- nvidia-smi\n"
      "  vok trn job exec trn1abc2def3ghi -- \"nvidia-smi | head -20\"\n"
      "  vok trn job exec trn1abc2def3ghi --pod trn1abc2def3ghi-worker-1 -- ls -la /data";
  // The lambda's copy of the shared pointer keeps the flag values alive after this function
  // returns; the flag set below holds only raw pointers into them.
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>&) { return runExec(c, *flags); };
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->pod, "pod", "", "Pod ID to run in. Omit to use the job's main pod.");
  f.StringVar(&flags->pod_uid, "pod-uid", "", "Pod UID, to refuse a pod that has since restarted.");
  // The default is also written in ExecFlags; keep the two equal.
  f.Int64Var(&flags->timeout, "timeout", 120, "Timeout in seconds.");
  return cmd;
}

}  // namespace vok::product::trn
