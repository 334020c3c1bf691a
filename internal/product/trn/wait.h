// Waiting on a job, choosing a job's pod and following a pod's logs: the
// loops and choices that wait, logs, events, submit and exec share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"
#include "platform/base/error.h"

namespace vok::product::trn {

// ---- wait.cc

// "Creating|Deleted|...|WaitingConfig".
const std::string& waitTargetList();
// The canonical target for a --for value (trimmed, any case), or the usage error.
base::Result<std::string> validateWaitTarget(std::string_view value);
// 3600 s -> "1h0m0s", 90 -> "1m30s", 45 -> "45s".
std::string waitDuration(int64_t seconds);

struct PollResult {
  std::string status;  // "" when the answer carries none
  bool gone = false;   // the job no longer exists
  base::Error error;
};

using Poller = std::function<PollResult()>;
// Polls at once and then after each pause of `interval`, until the status is
// the target (any case), another terminal status, or the deadline has passed
// after a poll. Returns the status as the service wrote it.
base::Result<std::string> waitForJob(const Poller& poll, const std::string& job_id, std::string_view target,
                                     int64_t timeout_seconds, int64_t interval_seconds);

class WaitTimeoutError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  WaitTimeoutError(std::string job, std::string target, std::string last, int64_t timeout)
      : job_(std::move(job)), target_(std::move(target)), last_(std::move(last)), timeout_(timeout) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "WaitTimeout"; }
  std::string Hint() const override;

 private:
  std::string job_, target_, last_;
  int64_t timeout_;
};

class WaitFailedError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  WaitFailedError(std::string job, std::string target, std::string status)
      : job_(std::move(job)), target_(std::move(target)), status_(std::move(status)) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "WaitFailed"; }
  std::string Hint() const override;

 private:
  std::string job_, target_, status_;
};

class PollFailedError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  PollFailedError(std::string job, std::string pod, int attempts, base::Error last)
      : job_(std::move(job)), pod_(std::move(pod)), attempts_(attempts), last_(std::move(last)) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "PollFailed"; }
  std::string Hint() const override;
  std::vector<base::Error> Unwrap() const override { return {last_}; }

 private:
  std::string job_, pod_;
  int attempts_;
  base::Error last_;
};

// ---- pods.cc

struct PodInfo {
  std::string id;
  std::string type;
  std::string status;
  std::string uid;  // PodUid; exec sends the chosen pod's own
};
// The decimal ordinal after the last "-" of a pod id, ASCII digits only.
std::optional<uint64_t> podOrdinal(std::string_view id);
bool podIDLess(std::string_view a, std::string_view b);
// The main pod's index, by role preference, then ordinal, then id; the
// first listed among equals.
std::optional<size_t> pickPod(const std::vector<PodInfo>& pods);
// "\n  <id>  <type>  <status>" per pod, "-" for what is empty.
std::string podLines(const std::vector<PodInfo>& pods);
// "[info] <verb> <id> (<type>)[; other pods: a, b (use --pod to choose)]\n".
std::string podAnnouncement(std::string_view verb, const std::vector<PodInfo>& pods, size_t chosen);
// The usage error of logs when no role is a main one.
base::Error podChoiceError(const std::string& job_id, const std::vector<PodInfo>& pods);
// The usage error of a job with no pods.
base::Error noPodsError(const std::string& job_id);

// ---- follow.cc

// A pause between polls that a signal can cut short: true when interrupted.
using Pause = std::function<bool(std::chrono::milliseconds)>;
// Whether an interrupt has come, asked as a batch's lines are written.
using Interrupted = std::function<bool()>;
// The number of lines at the start of `next` that repeat the end of `prev`.
size_t overlap(const std::vector<std::string>& prev, const std::vector<std::string>& next);

using LogFetch = std::function<base::Result<std::vector<std::string>>(const std::string& start)>;
struct FollowOptions {
  std::string job_id;
  std::string pod_id;
  std::string since;  // the --since window; "" = now less 5 s
  int64_t tail = 2000;
  // Standard output is a terminal: the lines' controls are escaped there;
  // a file or a pipe gets them as the service sent them.
  bool terminal = true;
};
// Polls until `pause` is interrupted (success) or six polls in a row fail.
// Each batch is cut to the newest `tail` lines before it is compared or
// written; an interrupt that comes while its lines are written (not one
// that came during the poll) stops the writing.
base::Error followLogs(const LogFetch& fetch, const FollowOptions& options, std::ostream& out, std::ostream& err,
                       const Pause& pause, const Interrupted& interrupted = nullptr);

// The pause of a real run: interrupt and terminate end it, and are watched
// from construction to destruction, when the old handlers come back.
class SignalPause {
 public:
  SignalPause();
  ~SignalPause();
  SignalPause(const SignalPause&) = delete;
  SignalPause& operator=(const SignalPause&) = delete;
  bool operator()(std::chrono::milliseconds d);
  bool Interrupted() const;
};

}  // namespace vok::product::trn
