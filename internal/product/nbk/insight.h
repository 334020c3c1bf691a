// The commands that look into an instance: its events (`logs`), sanity
// checks and metric series, and the pieces of them that are tested on their
// own. Internal to the package.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/product/nbk/detail.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/sys/sys.h"

namespace vok::product::nbk {

// ---- logs_cmd.cc
std::unique_ptr<cmdline::Command> newLogsCmd();

// The window length of --since: a count and one of s, m, h, d.
base::Result<std::chrono::nanoseconds> parseSince(const std::string& value);
// UTC with exactly three digits of milliseconds (truncated) and "Z".
std::string apiTimestamp(sys::TimePoint t);
// The time of the "YYYY-MM-DD hh:mm:ss:" prefix, when it is a real one that
// the clock can hold (1677-09-21 00:12:44 to 2262-04-11 23:47:16 UTC).
std::optional<sys::TimePoint> parseEventTimestamp(std::string_view line);

// What follow mode has printed: the latest stamp, how many printed lines
// carry it, and the untimestamped lines of the last batch that had any.
class TailCursor {
 public:
  // The lines of the batch not printed before, in batch order; advances.
  std::vector<std::string> unprinted(const std::vector<std::string>& lines);

 private:
  std::optional<sys::TimePoint> latest_;  // none yet: earlier than any time
  int64_t count_ = 0;
  std::set<std::string> untimed_;
};

// One poll of follow mode: the lines, or the error of the request.
using EventsPoll = std::function<base::Result<std::vector<std::string>>(bool has_start, sys::TimePoint start)>;
// Waits the duration; false when the wait was cut short (an interrupt).
using EventsSleep = std::function<bool(std::chrono::milliseconds)>;
// The follow loop: prints new lines to `out`, warns of a failed poll on
// `err`, retries up to five failures in a row and gives up on the sixth.
// Ends without error when `sleep` is cut short. On a terminal (`terminal`)
// the lines' controls are escaped; elsewhere they are written as sent.
base::Error followLoop(const std::string& instance_id, bool has_since, std::chrono::nanoseconds since,
                       const EventsPoll& poll, const EventsSleep& sleep, std::ostream& out, std::ostream& err,
                       bool terminal = true);

// ---- sanity_check_cmd.cc
std::unique_ptr<cmdline::Command> newSanityCheckCmd();

// (terminal, recognised) of a task status, blanks and case ignored.
struct TaskStatus {
  bool terminal = false;
  bool recognised = false;
};
TaskStatus isTerminalStatus(std::string_view status);
// The type the service receives for a --type value.
base::Result<std::string> resolveCheckType(const std::string& value);
// Which task a poll reads, for the messages.
struct SanityTask {
  std::string instance_id;
  std::string check_type;
  std::string task_id;
};
// Reads the task until its status is terminal and returns that answer. An
// unrecognised status is warned of once on `err`; a failed read ends the
// poll; the deadline is tested after each read that did not end it. The
// range of both numbers must have been checked (checkWaitRange).
base::Result<nc::GetSanityCheckTaskResponseBody> pollSanityTask(
    const std::function<base::Result<nc::GetSanityCheckTaskResponseBody>()>& get, const SanityTask& task,
    int64_t timeout_seconds, int64_t interval_seconds, std::ostream& err);

// ---- metrics_cmd.cc
std::unique_ptr<cmdline::Command> newMetricsCmd();

base::Result<sys::TimePoint> parseMetricTime(const std::string& value, sys::TimePoint now, const std::string& flag);
std::string buildDimensions(const std::string& instance_id, const std::string& tenant_id, const std::string& region);

struct MetricPoint {
  int64_t Timestamp = 0;  // ms since 1970; 0 when the point has none
  double Value = 0;
  std::map<std::string, json::Value> Extra;
};
base::Result<std::vector<MetricPoint>> parseDatapoints(std::string_view text);
std::string msToRFC3339(int64_t ms);
// Rows in time order; within one time, each run of rows whose gpu is a text
// by card number, while a row whose gpu is not a text keeps its place.
void sortMetricRows(std::vector<Row>& rows);
// The distinct non-empty gpu texts of the rows, by card number.
std::vector<std::string> cardsIn(const std::vector<Row>& rows);
// The names sharing the longest prefixes with the metric, at least 4 bytes.
std::vector<std::string> nearestMetrics(const std::string& metric, size_t limit);
// What a failed answer's message is followed by; "" for a known name.
std::string unknownMetricHint(const std::string& metric);

}  // namespace vok::product::nbk
