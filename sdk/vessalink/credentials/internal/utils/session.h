// What every caching provider keeps between fetches, and when it is stale.
#pragma once

#include <cstdint>
#include <string>

namespace vessalink::credentials::internal::utils {

// The temporary credentials a caching provider fetched last. Expiration is
// the service's expiry in UTC, "2025-03-04T05:06:07Z".
struct sessionCredentials {
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string SecurityToken;
  std::string Expiration;
};

// Seconds left at which cached credentials are refreshed (inclusive).
inline constexpr int64_t kStaleSeconds = 180;

// Stale when there is no expiry (0) or kStaleSeconds or less remain, in
// whole seconds since the epoch against the clock seam (sys::Now).
bool needUpdateCredential(int64_t expiration_unix);

// The expiry of a session as seconds since the epoch; 0 when it is empty or
// does not parse, which needUpdateCredential counts as stale.
int64_t ExpirationOf(const sessionCredentials& s);

}  // namespace vessalink::credentials::internal::utils
