#include <sys/utsname.h>

#include <string>

#include <fmt/format.h>

#include "sdk/vessalink/credentials/internal/http/request.h"

namespace vessalink::credentials::internal::http {

namespace {

// The processor names as the services know them.
std::string arch() {
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64") return "arm64";
  return m;
}

// The language runtime: the C++ toolchain the library was built with.
std::string runtimeText() {
#if defined(__clang__)
  return "clang/" + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "gcc/" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "c++/" + std::to_string(__cplusplus);
#endif
}

}  // namespace

const std::string& UserAgent() {
  static const std::string ua =
      fmt::format("ZentaCloud (linux; {}) {} Credentials/1.4.9 KilnDSL/1", arch(), runtimeText());
  return ua;
}

}  // namespace vessalink::credentials::internal::http
