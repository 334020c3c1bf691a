/*
 * Fetches an instance's event lines, either once or in a loop that prints what is new. runLogs
 * checks the flags and then either calls listEvents or blocks the stop signals and hands
 * followLoop two callbacks, one to poll and one to wait. The loop therefore knows nothing of the
 * client or of signals. Each poll asks for a window that overlaps the one before, and TailCursor
 * drops the lines already printed. The two depend on each other: without the cursor the overlap
 * would print lines twice.
 */
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/output/write.h"
#include "internal/product/nbk/insight.h"
#include "platform/sys/duration.h"
#include "platform/sys/rfc3339.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

// Used after a failed poll as well as after a good one. The help text in newLogsCmd states this
// number too, so change both together.
constexpr std::chrono::seconds kPollInterval{3};
// How far the next window reaches back before the start of the last good poll. A poll begun at
// 12:00:30 makes the next one ask from 12:00:20.
constexpr std::chrono::seconds kWindowOverlap{10};
constexpr int kFailureLimit = 5;
// The request field is an int32, so a larger count would not survive the cast in eventsRequest.
constexpr int64_t kMaxEventsNum = std::numeric_limits<int32_t>::max();

// Compiled once, on the first call. The anchor ties the match to the start of the line, and widths
// are fixed: "2024-05-01 09:30:00: up" matches, "2024-05-01 9:30:00: up" does not.
const re2::RE2& eventTimePattern() {
  static const re2::RE2 pattern(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}):)");
  return pattern;
}

// Nanoseconds in each unit, so 2h is 2 x 3600 x 1000000000. The LL suffix makes the products
// 64-bit; in a 32-bit int even the minute would overflow. A day is a flat 86400 seconds.
constexpr sys::SpanUnit kSinceUnits[] = {
    {"s", 1000000000}, {"m", 60LL * 1000000000}, {"h", 3600LL * 1000000000}, {"d", 86400LL * 1000000000}};

// Follow mode gave up: the last poll's error inside, so the report still
// classifies by the service's answer, with this one's hint and type.
class pollFailedError : public base::ErrorBase, public errs::Hinter, public errs::TypedError {
 public:
  pollFailedError(std::string instance_id, int attempts, base::Error err)
      : instance_id_(std::move(instance_id)), attempts_(attempts), err_(std::move(err)) {}
  std::string Message() const override {
    return fmt::format("giving up after {} consecutive errors following events for {}: {}", attempts_, instance_id_,
                       base::Msg(err_));
  }
  std::vector<base::Error> Unwrap() const override { return {err_}; }
  std::string ErrorType() const override { return "PollFailed"; }
  std::string Hint() const override {
    return fmt::format("Check the instance with 'vok nbk instance get {}'.", instance_id_);
  }

 private:
  std::string instance_id_;
  int attempts_;
  base::Error err_;
};

// A field left unset leaves the choice to the service: no start without has_start, and no count
// when max_events is 0.
std::shared_ptr<nc::GetInstanceEventsRequest> eventsRequest(bool has_start, sys::TimePoint start, int64_t max_events) {
  auto req = std::make_shared<nc::GetInstanceEventsRequest>();
  if (has_start) req->StartTime = apiTimestamp(start);
  // Range checked before any request.
  if (max_events > 0) req->MaxEventsNum = static_cast<int32_t>(max_events);
  return req;
}

// A missing response, body or list gives an empty batch, not an error. A null entry becomes an
// empty line, so the number of lines stays that of the answer.
std::vector<std::string> eventLines(const std::shared_ptr<nc::GetInstanceEventsResponse>& resp) {
  std::vector<std::string> lines;
  if (!resp || !resp->Body || !resp->Body->Events) return lines;
  for (const auto& line : *resp->Body->Events) lines.push_back(line.value_or(""));
  return lines;
}

// `t` minus `d`, held at the clock's first instant rather than wrapping.
sys::TimePoint before(sys::TimePoint t, std::chrono::nanoseconds d) {
  int64_t base = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t out = 0;
  // The builtin reports the overflow, where a plain signed subtraction would be undefined.
  if (__builtin_sub_overflow(base, d.count(), &out)) out = std::numeric_limits<int64_t>::min();
  return sys::TimePoint(std::chrono::duration_cast<sys::TimePoint::duration>(std::chrono::nanoseconds(out)));
}

// SIGINT and SIGTERM held back for the life of the loop, so that either one
// ends a wait instead of the process. A signal that comes during a request
// stays pending and ends the next wait; whatever is still pending at the end
// is taken, or unblocking would deliver it and kill the run after all.
class SignalWait {
 public:
  // sigtimedwait can only collect signals that are blocked, so the mask must be in place before
  // the first wait. The former mask is kept for the destructor.
  SignalWait() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SignalWait() {
    // With a zero timeout each call returns at once, with a signal number while one is pending and
    // -1 when none is left. It loops because SIGINT and SIGTERM can both be pending.
    const timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would restore the saved mask a second time, at the end of its own life.
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // True when the time ran out, false when a signal came first.
  bool sleep(std::chrono::milliseconds d) const {
    // A fixed deadline on the steady clock keeps the total at d however often the wait is
    // interrupted, and changes to the wall clock do not move it.
    auto deadline = std::chrono::steady_clock::now() + d;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
      // Also keeps a negative time, which sigtimedwait refuses, out of the timespec.
      if (left.count() <= 0) return true;
      // The nanosecond part must stay below one second, hence the split: 2.5 seconds left become 2
      // and 500000000.
      timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
      int got = sigtimedwait(&set_, nullptr, &ts);
      if (got > 0) return false;
      if (errno == EAGAIN) return true;
      // EINTR: another signal's handler ran; wait out the rest.
    }
  }

 private:
  sigset_t set_;
  sigset_t old_;
};

// Makes one request and renders each line as a row with the single field "event". Without
// has_since the start computed here is ignored by eventsRequest.
base::Error listEvents(const appctx::Env& env, nc::Client& client, const std::string& id, bool has_since,
                       std::chrono::nanoseconds since, int64_t max_events) {
  auto req = eventsRequest(has_since, before(sys::Now(), since), max_events);
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceEventsResponse> resp, client.GetInstanceEvents(id, req));
  json::Value list = json::Value::MakeArray();
  for (std::string& line : eventLines(resp)) list.items().push_back(ToValue({{"event", std::move(line)}}));
  return env.Printer.Render(list, "event");
}

struct LogsFlags {
  bool follow = false;
  std::string since;
  int64_t max_events = 0;
};

// Checks the flag values before the client is made, so a bad one ends the command without an
// events request.
base::Error runLogs(cmdline::Command& cmd, const LogsFlags& flags, const std::vector<std::string>& args) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::string id, instanceIDFromArgs(*env, args));
  if (flags.max_events < 0) return errs::Usage("--max-events must not be negative");
  if (flags.max_events > kMaxEventsNum) {
    return errs::Usagef("--max-events {} is out of range: at most {}", flags.max_events, kMaxEventsNum);
  }
  const bool has_since = !flags.since.empty();
  std::chrono::nanoseconds since{0};
  if (has_since) {
    ASSIGN_OR_RETURN(since, parseSince(flags.since));
  }
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  // Returns before the signals are blocked, so an interrupt during a plain listing acts as it did
  // before the call.
  if (!flags.follow) return listEvents(*env, *client, id, has_since, since, flags.max_events);

  // Declared ahead of the callbacks that refer to it, and destroyed only after followLoop has
  // returned.
  SignalWait signals;
  EventsPoll poll = [&](bool has_start, sys::TimePoint start) -> base::Result<std::vector<std::string>> {
    ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceEventsResponse> resp,
                     client->GetInstanceEvents(id, eventsRequest(has_start, start, flags.max_events)));
    return eventLines(resp);
  };
  EventsSleep sleep = [&](std::chrono::milliseconds d) { return signals.sleep(d); };
  return followLoop(id, has_since, since, poll, sleep, *env->Out, *env->Err, env->OutIsTerminal);
}

}  // namespace

base::Result<std::chrono::nanoseconds> parseSince(const std::string& value) {
  const std::string trimmed(text::TrimSpace(value));
  const sys::CountedSpan span = sys::ReadCountedSpan(trimmed, kSinceUnits);
  if (span.fault == sys::SpanFault::kForm) {
    return errs::Usagef("invalid --since {}; use a count and unit such as 30m, 2h or 3d", text::Quote(value));
  }
  if (span.fault == sys::SpanFault::kRange) return errs::Usagef("invalid --since {}", text::Quote(value));
  int64_t ns = 0;
  // The product can overflow although the count itself fits: 106751d still fits in 64-bit
  // nanoseconds, 106752d does not.
  if (__builtin_mul_overflow(span.count, span.unit_nanos, &ns)) {
    return errs::Usagef("invalid --since {}; use a count and unit such as 30m, 2h or 3d", text::Quote(value));
  }
  return std::chrono::nanoseconds(ns);
}

std::string apiTimestamp(sys::TimePoint t) { return sys::FormatRFC3339Millis(t); }

std::optional<sys::TimePoint> parseEventTimestamp(std::string_view line) {
  int y, mo, d, h, mi, s;
  if (!re2::RE2::PartialMatch(line, eventTimePattern(), &y, &mo, &d, &h, &mi, &s)) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  // The pattern checks digits only, so 2024-02-30 or an hour of 25 gets this far. A line refused
  // here is treated by TailCursor as one without a stamp.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const std::chrono::sys_seconds at =
      std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s);
  // A four-digit year reaches past the nanosecond clock at both ends; such a
  // stamp would wrap, so it is no readable time at all.
  return sys::ToTimePoint(at);
}

// Works in two passes: the first chooses lines against the state left by earlier batches, the
// second advances that state. Advancing during the first would lose lines of an unordered batch:
// with 10:00:05 as the latest, a batch of 10:00:07 and 10:00:06 must print both, but 10:00:06
// would then count as old.
std::vector<std::string> TailCursor::unprinted(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  std::vector<std::optional<sys::TimePoint>> stamps;
  std::set<std::string> batch_untimed;
  int64_t equal_seen = 0;
  for (const std::string& line : lines) {
    std::optional<sys::TimePoint> t = parseEventTimestamp(line);
    bool take = false;
    if (!t) {
      // Records every unstamped line, printed or not, but compares with the earlier set only, so
      // two equal ones in the same batch are both printed.
      batch_untimed.insert(line);
      take = !untimed_.contains(line);
    } else if (!latest_ || *t > *latest_) {
      take = true;
    } else if (*t == *latest_) {
      // If two lines at 10:00:05 were printed and the batch holds three, the first two are skipped
      // and the third is taken. This relies on lines of one stamp coming back in the same order.
      take = ++equal_seen > count_;
    }
    if (take) {
      result.push_back(line);
      stamps.push_back(t);
    }
  }
  for (const std::optional<sys::TimePoint>& t : stamps) {
    if (!t) continue;
    // A newer stamp restarts the count at 1, and an equal one adds to it. In the case of three
    // lines at 10:00:05, the count goes from 2 to 3.
    if (!latest_ || *t > *latest_) {
      latest_ = *t;
      count_ = 1;
    } else if (*t == *latest_) {
      ++count_;
    }
  }
  // Replaced, not merged, so the set never outgrows one batch. A batch without unstamped lines
  // leaves the old set in force.
  if (!batch_untimed.empty()) untimed_ = std::move(batch_untimed);
  return result;
}

base::Error followLoop(const std::string& instance_id, bool has_since, std::chrono::nanoseconds since,
                       const EventsPoll& poll, const EventsSleep& sleep, std::ostream& out, std::ostream& err,
                       bool terminal) {
  const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval);
  // Without --since this value is not sent, because has_start stays false until a poll has
  // succeeded.
  sys::TimePoint window_start = before(sys::Now(), since);
  bool has_start = has_since;
  int failures = 0;
  TailCursor cursor;
  while (true) {
    // Taken before the request, so that events arising while it runs fall into the next window.
    const sys::TimePoint poll_start = sys::Now();
    base::Result<std::vector<std::string>> got = poll(has_start, window_start);
    if (!got.ok()) {
      // A failure leaves window_start alone, so the retry asks for the same span and no events are
      // skipped.
      if (++failures > kFailureLimit) {
        return base::Error(std::make_shared<pollFailedError>(instance_id, kFailureLimit, got.error()));
      }
      err << fmt::format("[warn] transient error polling events ({}/{}), retrying: {}\n", failures, kFailureLimit,
                         errs::OneLine(got.error()));
      err.flush();
      if (!sleep(interval)) return nullptr;
      continue;
    }
    // A file or a pipe gets the lines as sent, carriage returns and colours
    // too; a terminal never gets a control of the service's making.
    for (const std::string& line : cursor.unprinted(*got)) {
      if (terminal) {
        out << text::EscapeControls(line) << "\n";
      } else {
        out << line << "\n";
      }
    }
    // Flushed before the test, since a buffered write may show its failure only here.
    out.flush();
    // Polling on would only lose more: the first line that did not land ends it.
    if (!out) return output::WriteFailure();
    window_start = before(poll_start, kWindowOverlap);
    has_start = true;
    // Only a good poll clears the count, so the limit applies to failures in a row.
    failures = 0;
    if (!sleep(interval)) return nullptr;
  }
}

std::unique_ptr<cmdline::Command> newLogsCmd() {
  constexpr char kShort[] = "Show lifecycle events for a NBK instance.";
  auto cmd = std::make_unique<cmdline::Command>("logs [instance-id]", kShort);
  cmd->Long = std::string(kShort) +
              "\n\nWith --follow the events are tailed until interrupted, like `tail -f`: the service is polled "
              "every 3 seconds and each event line is printed once, when it first appears.\n\n" +
              kOptionalIdSentence;
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  auto flags = std::make_shared<LogsFlags>();
  cmdline::FlagSet& f = cmd->Flags();
  f.BoolVar(&flags->follow, "follow", false, "Follow the event stream (poll until interrupted).");
  f.StringVar(&flags->since, "since", "", "Only events newer than this (e.g. 30m, 2h, 3d).");
  f.Int64Var(&flags->max_events, "max-events", 0, "Max events to retrieve (API MaxEventsNum; server default 2000).");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) { return runLogs(c, *flags, args); };
  return cmd;
}

}  // namespace vok::product::nbk
