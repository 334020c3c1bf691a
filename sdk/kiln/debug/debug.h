// Switchable trace printers. A printer is enabled when its switch is one of
// the comma-separated items of the DEBUG variable at the moment it is made;
// packages make theirs once at start, so changing DEBUG later changes nothing.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace kiln::debug {

// The stream every printer writes to. It is std::cout unless the program
// hands over its own output stream, so trace lines and the program's output
// go through one buffer and keep their order in a pipe.
std::ostream& Output();
// Makes `out` the printers' stream; nullptr restores std::cout. The stream
// must outlive every later trace line.
void SetOutput(std::ostream* out);
// Flushes the printers' stream.
void Flush();

class Printer {
 public:
  Printer() = default;  // disabled
  explicit Printer(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }

  // Writes the formatted text and a newline as one line. A disabled printer
  // returns at once: nothing is formatted.
  template <typename... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) const {
    if (!enabled_) return;
    WriteLine(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  static void WriteLine(const std::string& text);
  bool enabled_ = false;
};

// Reads DEBUG now, splits it at every ",", and enables the printer when one
// item equals `name` exactly (no trimming, case-sensitive).
Printer Init(std::string_view name);

}  // namespace kiln::debug
