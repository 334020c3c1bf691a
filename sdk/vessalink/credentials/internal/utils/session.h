// What every caching provider keeps between fetches, and when it is stale.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/internal/utils/cached.h"

namespace vessalink::credentials::internal::utils {

// The temporary credentials a caching provider fetched last. Expiration is
// the service's expiry in UTC, "2025-03-04T05:06:07Z".
struct sessionCredentials {
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string SecurityToken;
  std::string Expiration;
};

// The clock seam (sys::Now) in whole seconds since the epoch.
int64_t NowSeconds();

// Seconds left at which cached credentials are refreshed (inclusive).
inline constexpr int64_t kStaleSeconds = 180;

// Stale when there is no expiry (0) or kStaleSeconds or less remain, in
// whole seconds since the epoch against the clock seam (sys::Now).
bool needUpdateCredential(int64_t expiration_unix);

// The expiry of a session as seconds since the epoch; 0 when it is empty or
// does not parse, which needUpdateCredential counts as stale.
int64_t ExpirationOf(const sessionCredentials& s);

// What a session provider caches (see cached.h): the credentials, their
// expiry and when they were fetched, in seconds since the epoch; an
// expiration of 0 is none known.
struct Session {
  sessionCredentials credentials;
  int64_t expiration = 0;
  int64_t lastUpdateTimestamp = 0;
};

// needUpdateCredential of the session's expiration.
bool SessionIsStale(const Session& s);

// The session of credentials fetched just now; an Expiration that does not
// parse is the parser's error, so nothing is kept and the next call fetches
// again.
base::Result<Session> NewSession(sessionCredentials fresh);

// The session `cache` holds, or, when it is stale, the NewSession of what
// `fetch` (a callable giving base::Result<sessionCredentials>) fetches.
template <typename Fetch>
base::Result<Session> GetSession(Cached<Session>& cache, Fetch&& fetch) {
  return cache.Get([&fetch]() -> base::Result<Session> {
    ASSIGN_OR_RETURN(sessionCredentials fresh, fetch());
    return NewSession(std::move(fresh));
  });
}

}  // namespace vessalink::credentials::internal::utils
