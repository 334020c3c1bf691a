/*
 * Checks that DEBUG is matched as a comma-separated list of exact, case-sensitive names, and that
 * a disabled printer neither writes nor formats its arguments. Both tests change process-wide
 * state, the environment variable and the shared output stream, and reset it before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "sdk/kiln/debug/debug.h"

namespace {

TEST(KilnDebugInit, ExactItemsOfDebug) {
  struct Case {
    const char* debug;  // nullptr: unset
    const char* name;
    bool enabled;
  } cases[] = {
      {nullptr, "morv", false},
      {"morv", "morv", true},
      {"morv,credential", "morv", true},
      {"morv,credential", "credential", true},
      {"kiln,morv", "kiln", true},
      {"MORV", "morv", false},
      {"morv, kiln", "kiln", false},
      {" morv", "morv", false},
      {"morvx", "morv", false},
      {"mo", "morv", false},
      {"", "morv", false},
      {"a,,morv", "morv", true},
  };
  const char* old = std::getenv("DEBUG");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; afterwards old only
  // tells unset from empty.
  std::string saved = old ? old : "";
  for (const auto& c : cases) {
    if (c.debug) {
      setenv("DEBUG", c.debug, 1);
    } else {
      unsetenv("DEBUG");
    }
    EXPECT_EQ(kiln::debug::Init(c.name).enabled(), c.enabled) << (c.debug ? c.debug : "(unset)") << " " << c.name;
  }
  if (old) {
    setenv("DEBUG", saved.c_str(), 1);
  } else {
    unsetenv("DEBUG");
  }
}

// Counts through a pointer, so formatting a const or copied argument still reaches the test's own
// counter.
struct Counted {
  int* formats;
};

}  // namespace

// A specialization must stand in a namespace enclosing fmt, so the unnamed namespace is closed
// around it.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, format_context& ctx) const {
    ++*c.formats;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

TEST(KilnDebugPrinter, WritesLinesToTheSharedStream) {
  std::ostringstream out;
  kiln::debug::SetOutput(&out);
  int formats = 0;
  kiln::debug::Printer on(true), off(false);
  on("> {} {}", "GET", Counted{&formats});
  off("> {} {}", "GET", Counted{&formats});
  on("< HTTP/1.1 {}", "200 OK");
  kiln::debug::Flush();
  // Detaches out before it is destroyed; null selects std::cout again.
  kiln::debug::SetOutput(nullptr);
  EXPECT_EQ(out.str(), "> GET counted\n< HTTP/1.1 200 OK\n");
  EXPECT_EQ(formats, 1);  // the disabled printer formatted nothing
  EXPECT_EQ(&kiln::debug::Output(), &std::cout);
}

}  // namespace
