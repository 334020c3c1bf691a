#include "platform/base/out_of_memory.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>

namespace base {

namespace {

constexpr size_t kNameRoom = 256;

struct Note {
  std::mutex mu;
  char what[kNameRoom] = {};
  size_t size = 0;
  bool reading = false;
};

// Made before anything runs, with nothing to undo at exit, so that naming an
// input allocates nothing and a thread that fails as the program exits
// still finds it.
constinit Note the_note;
static_assert(std::is_trivially_destructible_v<Note>);

Note& note() { return the_note; }

}  // namespace

ReadingInput::ReadingInput(std::string_view what) noexcept : exceptions_(std::uncaught_exceptions()) {
  Note& n = note();
  std::lock_guard<std::mutex> lock(n.mu);
  n.size = std::min(what.size(), kNameRoom);
  std::memcpy(n.what, what.data(), n.size);
  n.reading = true;
}

ReadingInput::~ReadingInput() {
  if (std::uncaught_exceptions() > exceptions_) return;
  Note& n = note();
  std::lock_guard<std::mutex> lock(n.mu);
  n.reading = false;
}

std::string_view OutOfMemoryMessage(char (&buf)[kOutOfMemoryMessageSize]) noexcept {
  constexpr std::string_view kBare = "out of memory";
  std::memcpy(buf, kBare.data(), kBare.size());
  size_t size = kBare.size();
  Note& n = note();
  std::unique_lock<std::mutex> lock(n.mu, std::try_to_lock);
  if (lock.owns_lock() && n.size > 0) {
    const std::string_view verb = n.reading ? " reading " : " handling ";
    std::memcpy(buf + size, verb.data(), verb.size());
    size += verb.size();
    std::memcpy(buf + size, n.what, n.size);
    size += n.size;
  }
  return std::string_view(buf, size);
}

}  // namespace base
