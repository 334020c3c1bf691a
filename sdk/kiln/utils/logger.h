// The access log of the request runtime: one line per exchange, made from a
// template of placeholders, written through a line logger.
#pragma once

#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/base/error.h"

namespace kiln::utils {

// Writes whole lines to a stream with an optional prefix and date/time
// header. Writes are serialised.
class LineLogger {
 public:
  // Header flags.
  static constexpr int Ldate = 1;          // 2009/01/23
  static constexpr int Ltime = 2;          // 01:23:23
  static constexpr int Lmicroseconds = 4;  // 01:23:23.123123; implies Ltime
  static constexpr int LUTC = 32;          // the header in UTC instead of local time
  static constexpr int Lmsgprefix = 64;    // the prefix right before the text, not at the start
  static constexpr int LstdFlags = Ldate | Ltime;

  LineLogger() = default;
  LineLogger(std::ostream* out, std::string prefix, int flags) : out_(out), prefix_(std::move(prefix)), flags_(flags) {}

  void SetOutput(std::ostream* out);
  std::ostream* Writer() const;
  void SetFlags(int flags);
  int Flags() const;

  // Writes `text` as one line (a newline is added unless it ends in one).
  // Without an output stream nothing is written.
  void Print(const std::string& text);

 private:
  mutable std::mutex mu_;
  std::ostream* out_ = nullptr;
  std::string prefix_;
  int flags_ = LstdFlags;
};

// Placeholder ("{method}") to value.
using LogFields = std::map<std::string, std::string>;

class Logger : public LineLogger {
 public:
  Logger() = default;
  Logger(std::ostream* out, std::string prefix, int flags, std::string format_template)
      : LineLogger(out, std::move(prefix), flags), formatTemplate(std::move(format_template)) {}

  // Fills the fields known when the line is made, expands the template into
  // lastLogMsg and, while open, writes it. No lock: a logger shared by
  // exchanges on several threads is guarded by its owner.
  void PrintLog(LogFields& fields, const base::Error& err);

  void SetFormatTemplate(std::string t) { formatTemplate = std::move(t); }
  const std::string& GetFormatTemplate() const { return formatTemplate; }
  void SetLastLogMsg(std::string m) { lastLogMsg = std::move(m); }
  const std::string& GetLastLogMsg() const { return lastLogMsg; }
  void SetIsopen(bool open) { isOpen = open; }
  bool GetIsopen() const { return isOpen; }
  void OpenLogger() { isOpen = true; }
  void CloseLogger() { isOpen = false; }

 private:
  std::string formatTemplate;
  bool isOpen = false;
  std::string lastLogMsg;
};

// "{error}" (when `err` is set), "{time}", "{ts}" and "{channel}" are filled
// whether or not there is a logger; then, with one, its line is made.
void PrintLog(Logger* logger, LogFields& fields, const base::Error& err);

// Every occurrence of each field's placeholder replaced by its value, in one
// pass over the template: a value is never expanded again, and braces that
// name no field stay as they are.
std::string ExpandTemplate(const std::string& format_template, const LogFields& fields);

// The current local time as "2006-01-02 15:04:05".
std::string LocalTimeText();
// The current UTC time as "2006-01-02T15:04:05Z".
std::string getTimeInFormatISO8601();

}  // namespace kiln::utils
