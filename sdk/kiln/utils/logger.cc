/*
 * Builds access-log lines and writes them to a stream. PrintLog adds the time fields to the
 * caller's map, expands the logger's template with it, keeps the result as the last message and
 * passes it to Print only while the logger is open. Print adds the header and writes under the
 * mutex that also guards the stream pointer and the flags; the template and the last message are
 * outside that lock.
 */
#include "sdk/kiln/utils/logger.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "platform/sys/sys.h"

namespace kiln::utils {

namespace {

struct BrokenDown {
  std::tm tm{};
  int micros = 0;
};

BrokenDown split(sys::TimePoint t, bool utc) {
  BrokenDown b;
  auto since = t.time_since_epoch();
  // Floor keeps the microseconds within 0 to 999999 even before the epoch: -0.25 s splits into
  // second -1 and 750000 microseconds.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  b.micros = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.count());
  if (utc) {
    gmtime_r(&tt, &b.tm);
  } else {
    localtime_r(&tt, &b.tm);
  }
  return b;
}

std::string dateTime(const std::tm& tm, char between) {
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     between, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void LineLogger::SetOutput(std::ostream* out) {
  std::lock_guard<std::mutex> lock(mu_);
  out_ = out;
}
std::ostream* LineLogger::Writer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}
void LineLogger::SetFlags(int flags) {
  std::lock_guard<std::mutex> lock(mu_);
  flags_ = flags;
}
int LineLogger::Flags() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flags_;
}

void LineLogger::Print(const std::string& text) {
  // Taken before the lock, so the stamp tells when the caller asked, not when its turn came; lines
  // from several threads can thus appear slightly out of time order.
  sys::TimePoint now = sys::Now();
  std::lock_guard<std::mutex> lock(mu_);
  if (out_ == nullptr) return;
  std::string line;
  if ((flags_ & Lmsgprefix) == 0) line += prefix_;
  if (flags_ & (Ldate | Ltime | Lmicroseconds)) {
    BrokenDown b = split(now, (flags_ & LUTC) != 0);
    if (flags_ & Ldate) {
      line += fmt::format("{:04d}/{:02d}/{:02d} ", b.tm.tm_year + 1900, b.tm.tm_mon + 1, b.tm.tm_mday);
    }
    if (flags_ & (Ltime | Lmicroseconds)) {
      line += fmt::format("{:02d}:{:02d}:{:02d}", b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
      if (flags_ & Lmicroseconds) line += fmt::format(".{:06d}", b.micros);
      line += ' ';
    }
  }
  if (flags_ & Lmsgprefix) line += prefix_;
  line += text;
  if (text.empty() || text.back() != '\n') line += '\n';
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

std::string LocalTimeText() { return dateTime(split(sys::Now(), false).tm, ' '); }

std::string getTimeInFormatISO8601() { return dateTime(split(sys::Now(), true).tm, 'T') + "Z"; }

std::string ExpandTemplate(const std::string& format_template, const LogFields& fields) {
  std::string out;
  out.reserve(format_template.size());
  size_t i = 0;
  while (i < format_template.size()) {
    // Of the keys that match at i the longest wins: with "ab" and "abc" as keys, the text "abcd"
    // yields the value of "abc" and then "d". An empty key is skipped, since it would match
    // everywhere without moving i forward.
    const std::pair<const std::string, std::string>* best = nullptr;
    for (const auto& entry : fields) {
      const std::string& key = entry.first;
      if (key.empty() || (best && key.size() <= best->first.size())) continue;
      if (format_template.compare(i, key.size(), key) == 0) best = &entry;
    }
    if (best) {
      out += best->second;
      i += best->first.size();
    } else {
      out += format_template[i++];
    }
  }
  return out;
}

void PrintLog(Logger* logger, LogFields& fields, const base::Error& err) {
  if (err) fields["{error}"] = err->Message();
  fields["{time}"] = LocalTimeText();
  fields["{ts}"] = getTimeInFormatISO8601();
  fields["{channel}"] = "";  // no channel is ever set
  if (logger == nullptr) return;
  std::string text = ExpandTemplate(logger->GetFormatTemplate(), fields);
  // Stored even while the logger is closed.
  logger->SetLastLogMsg(text);
  if (logger->GetIsopen()) logger->Print(text);
}

void Logger::PrintLog(LogFields& fields, const base::Error& err) { utils::PrintLog(this, fields, err); }

}  // namespace kiln::utils
