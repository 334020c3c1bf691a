/*
 * Turns extra headers and queries into JSON text, and computes the default user agent and the
 * start time once each, in function-local statics that the first call fills, even when several
 * threads arrive together.
 */
#include "sdk/kiln/service/service.h"

#include <sys/utsname.h>

#include <chrono>

#include <fmt/format.h>

#include "platform/json/json.h"
#include "platform/json/value.h"
#include "platform/text/text.h"

namespace kiln::service {

namespace {

// An entry without a value is kept as a JSON null, so it stays distinct from one set to an empty
// text.
json::Value textMap(const std::map<std::string, std::optional<std::string>>& m) {
  json::Value obj = json::Value::MakeObject();
  for (const auto& [k, v] : m) obj.set(k, v ? json::Value(*v) : json::Value());
  return obj;
}

}  // namespace

std::string ExtendsParameters::String() const {
  json::Value obj = json::Value::MakeObject();
  if (!Headers.empty()) obj.set("headers", textMap(Headers));
  if (!Queries.empty()) obj.set("queries", textMap(Queries));
  json::WriteOptions opts;
  opts.indent = 3;
  opts.escape_html = true;
  opts.sort_keys = true;
  return json::Write(obj, opts);
}

const std::string& DefaultUserAgent() {
  static const std::string agent = [] {
    // Both stay "unknown" if uname fails.
    std::string os = "unknown", arch = "unknown";
    struct utsname u;
    if (uname(&u) == 0) {
      os = text::ToLower(u.sysname);
      arch = u.machine;
    }
#if defined(__clang__)
    // Clang also defines __GNUC__, so it has to be tested first or it would be reported as gcc.
    const char* compiler = "clang";
#elif defined(__GNUC__)
    const char* compiler = "gcc";
#else
    const char* compiler = "c++";
#endif
    return fmt::format("ZentaCloud ({}; {}) {}/{} Core/0.01 KilnDSL/1", os, arch, compiler, __VERSION__);
  }();
  return agent;
}

// Read when first asked, not while statics are made: a run that never signs
// a request then never maps the clock's pages.
int64_t StartTimeMillis() {
  static const int64_t start =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return start;
}

}  // namespace kiln::service
