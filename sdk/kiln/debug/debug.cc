#include "sdk/kiln/debug/debug.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace kiln::debug {

namespace {

// Trace lines may come from several exchanges at once; a line is written
// whole under this lock.
std::mutex& outputMutex() {
  static std::mutex mu;
  return mu;
}

std::ostream*& outputSlot() {
  static std::ostream* out = nullptr;
  return out;
}

}  // namespace

std::ostream& Output() {
  std::ostream* out = outputSlot();
  return out ? *out : std::cout;
}

void SetOutput(std::ostream* out) {
  std::lock_guard<std::mutex> lock(outputMutex());
  outputSlot() = out;
}

void Flush() {
  std::lock_guard<std::mutex> lock(outputMutex());
  Output().flush();
}

void Printer::WriteLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(outputMutex());
  std::ostream& out = Output();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.put('\n');
}

Printer Init(std::string_view name) {
  // Read directly: printers are made during static initialisation, before
  // any seam of the program could be set up.
  const char* raw = std::getenv("DEBUG");
  if (raw == nullptr) return Printer(false);
  std::string_view items(raw);
  while (true) {
    size_t comma = items.find(',');
    if (items.substr(0, comma) == name) return Printer(true);
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  return Printer(false);
}

}  // namespace kiln::debug
