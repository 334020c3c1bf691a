// When an allocation fails the run ends with a report that names what it
// was reading. The name is kept here, where the report takes it without
// allocating anything, whichever thread fails and however it unwinds.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// Names an input that is read whole ("--body-json body.yaml", "the answer to
// ListWorkspaces") for as long as it lives; after it, the same input is
// named as the one being handled, until the next is named. Left by an
// exception, it stays named as the one being read. Names longer than the
// room kept for them are cut.
class ReadingInput {
 public:
  explicit ReadingInput(std::string_view what) noexcept;
  ~ReadingInput();
  ReadingInput(const ReadingInput&) = delete;
  ReadingInput& operator=(const ReadingInput&) = delete;

 private:
  int exceptions_;  // uncaught exceptions when it began
};

// Room for the longest message OutOfMemoryMessage writes.
constexpr size_t kOutOfMemoryMessageSize = 320;

// "out of memory reading <what>", "out of memory handling <what>", or "out
// of memory" before anything was named; written into `buf`, without
// allocating and without waiting for a lock another thread holds.
std::string_view OutOfMemoryMessage(char (&buf)[kOutOfMemoryMessageSize]) noexcept;

}  // namespace base
