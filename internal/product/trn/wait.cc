/*
 * Turns a requested status into a bounded polling loop over a caller-supplied poll function. The
 * request is first resolved against one fixed table, which also supplies the list shown in usage
 * errors. The loop then ends with the matched status, the poll's own error, or a typed error for a
 * terminal status or a timeout. Those error types build their message and hint texts from values
 * captured when they are constructed.
 */
#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "internal/product/trn/wait.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

// Keys must be lower case, because the lookup lowers its input first. An entry added here is
// accepted by --for and also appears in the list that usage errors print.
const std::map<std::string, std::string>& waitTargets() {
  static const std::map<std::string, std::string> targets = {
      {"creating", "Creating"},     {"queuing", "Queuing"},
      {"dequeued", "Dequeued"},     {"running", "Running"},
      {"restarting", "Restarting"}, {"stopping", "Stopping"},
      {"succeeded", "Succeeded"},   {"failed", "Failed"},
      {"stopped", "Stopped"},       {"waitingconfig", "WaitingConfig"},
      {"deleted", "Deleted"},
  };
  return targets;
}

bool isTerminal(const std::string& status) {
  return status == "Succeeded" || status == "Failed" || status == "Stopped";
}

// now + seconds, held at the clock's last instant when it would pass it.
sys::TimePoint deadlineAfter(sys::TimePoint now, int64_t seconds) {
  using std::chrono::duration_cast;
  // Subtracting from the maximum avoids the overflow that adding a huge timeout to now could
  // cause. The cast drops any fraction of a second.
  const int64_t room = duration_cast<std::chrono::seconds>(sys::TimePoint::max() - now).count();
  if (seconds >= room) return sys::TimePoint::max();
  return now + std::chrono::seconds(seconds);
}

// Held where the clock's nanoseconds can still count it (about 292 years).
std::chrono::milliseconds pauseOf(int64_t seconds) {
  // The cap is 9223372036 s, so multiplying by 1000 stays well inside int64_t. Only large values
  // are limited; zero and negative ones pass through.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000;
  return std::chrono::milliseconds(std::min(seconds, kMax) * 1000);
}

}  // namespace

const std::string& waitTargetList() {
  static const std::string list = [] {
    std::vector<std::string> names;
    for (const auto& [key, name] : waitTargets()) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
    return out;
  }();
  return list;
}

base::Result<std::string> validateWaitTarget(std::string_view value) {
  // " RUNNING " becomes "running", which finds "Running"; blank input becomes empty and gets its
  // own error.
  std::string key = text::ToLower(text::TrimSpace(value));
  if (key.empty()) return errs::Usage("--for is required; one of " + waitTargetList());
  auto it = waitTargets().find(key);
  if (it == waitTargets().end()) {
    return errs::Usagef("unknown status {}; --for accepts {}", text::Quote(value), waitTargetList());
  }
  return it->second;
}

std::string waitDuration(int64_t s) {
  // 3725 s splits into 1, 2 and 5, giving "1h2m5s". Hours do not roll over into days, so 90000 s
  // gives "25h0m0s".
  const int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h != 0) return fmt::format("{}h{}m{}s", h, m, sec);
  if (m != 0) return fmt::format("{}m{}s", m, sec);
  return fmt::format("{}s", sec);
}

base::Result<std::string> waitForJob(const Poller& poll, const std::string& job_id, std::string_view target_value,
                                     int64_t timeout_seconds, int64_t interval_seconds) {
  ASSIGN_OR_RETURN(std::string target, validateWaitTarget(target_value));
  const sys::TimePoint deadline = deadlineAfter(sys::Now(), timeout_seconds);
  const std::string target_key = text::ToLower(target);
  while (true) {
    PollResult r = poll();
    // Tested before the error, so a poll that reports both still succeeds when the target is
    // Deleted.
    if (r.gone && target == "Deleted") return std::string("Deleted");
    if (r.error) return r.error;
    if (!r.status.empty() && text::ToLower(r.status) == target_key) return r.status;
    // Must follow the target match, or waiting for Failed would report an error on reaching it.
    if (isTerminal(r.status)) return base::Error(std::make_shared<WaitFailedError>(job_id, target, r.status));
    // Checked after the poll, so even a zero timeout gets one. With a 10 s timeout, a 4 s interval
    // and instant polls, the polls fall at 0, 4, 8 and 12 s, and a match at 12 s still succeeds.
    if (sys::Now() > deadline) {
      return base::Error(std::make_shared<WaitTimeoutError>(job_id, target, r.status, timeout_seconds));
    }
    sys::Sleep(pauseOf(interval_seconds));
  }
}

std::string WaitTimeoutError::Message() const {
  return fmt::format("timed out after {} waiting for {} to reach {} (last status: {})", waitDuration(timeout_), job_,
                     target_, last_);
}
std::string WaitTimeoutError::Hint() const {
  return fmt::format("Check progress with 'vok trn job get {}', or raise --timeout.", job_);
}

std::string WaitFailedError::Message() const {
  return fmt::format("job {} reached terminal status {} while waiting for {}", job_, status_, target_);
}
std::string WaitFailedError::Hint() const { return fmt::format("Inspect the job with 'vok trn job get {}'.", job_); }

// Includes the last failure's text, the same error that Unwrap exposes to callers.
std::string PollFailedError::Message() const {
  return fmt::format("gave up following {}/{} after {} consecutive failures: {}", job_, pod_, attempts_,
                     base::Msg(last_));
}
std::string PollFailedError::Hint() const { return fmt::format("Check the job with 'vok trn job get {}'.", job_); }

}  // namespace vok::product::trn
