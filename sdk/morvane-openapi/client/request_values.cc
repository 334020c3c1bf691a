// The per-request values of the road: user agent, nonce, date, retry headers.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/sys/rfc3339.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/kiln/service/service.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::client {

namespace {

// The platform names are pinned at build time, in the naming the services
// know (x86-64 is "amd64").
#if defined(__linux__)
constexpr const char* kOs = "linux";
#elif defined(__APPLE__)
constexpr const char* kOs = "darwin";
#else
constexpr const char* kOs = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__i386__)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

std::atomic<uint64_t> nonce_counter{0};

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys::Now().time_since_epoch()).count();
}

std::string md5Hex(const std::string& text) { return text::HexEncode(crypto::Md5(text)); }

}  // namespace

const std::string& DefaultUserAgent() {
  static const std::string ua = fmt::format("ZentaCloud ({}; {}) gcc/{}.{}.{} Core/0.01 KilnDSL/2", kOs, kArch,
                                            __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  return ua;
}

std::string GetUserAgent(const std::optional<std::string>& user_agent) {
  if (!user_agent || user_agent->empty()) return DefaultUserAgent();
  return DefaultUserAgent() + " " + *user_agent;
}

std::string GetNonce() {
  // On the heap: as thread-local storage its 2.5 KB would be zeroed, a page
  // or two, at the start of every run and every thread.
  thread_local std::unique_ptr<std::mt19937_64> random;
  if (!random) random = std::make_unique<std::mt19937_64>(std::random_device{}());
  const uint64_t thread_id = static_cast<uint64_t>(pthread_self());
  const uint64_t counter = nonce_counter.fetch_add(1) + 1;
  const uint64_t r = (*random)() >> 1;  // a non-negative 63-bit number
  return md5Hex(fmt::format("{}-{}-{}-{}-{}", kiln::service::StartTimeMillis(), thread_id, nowMillis(), counter, r));
}

std::string GetTimestamp() { return sys::FormatRFC3339(sys::Now()); }

void ApplyRetryHeaders(TextMap* headers, int attempts, int64_t delay_ms) {
  if (headers == nullptr || attempts <= 0) return;
  (*headers)["x-zmx-retry-attempts"] = std::to_string(attempts);
  (*headers)["x-zmx-retry-delay"] = std::to_string(delay_ms);
}

}  // namespace morvane::client
