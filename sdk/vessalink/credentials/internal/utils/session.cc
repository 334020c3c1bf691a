/*
 * Turns a service answer into a cacheable session and decides when that session must be replaced.
 * NewSession parses the expiry text once, so later staleness checks only compare integers with the
 * clock.
 */
#include "sdk/vessalink/credentials/internal/utils/session.h"

#include <chrono>

#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"

namespace vessalink::credentials::internal::utils {

int64_t NowSeconds() { return std::chrono::duration_cast<std::chrono::seconds>(sys::Now().time_since_epoch()).count(); }

bool needUpdateCredential(int64_t expiration_unix) {
  if (expiration_unix == 0) return true;
  // With 181 seconds left this is false, with 180 it is true; an expiry already past gives a
  // negative difference and counts as stale too.
  return expiration_unix - NowSeconds() <= kStaleSeconds;
}

bool SessionIsStale(const Session& s) { return needUpdateCredential(s.expiration); }

base::Result<Session> NewSession(sessionCredentials fresh) {
  base::Result<int64_t> expiration = ParseTimeISO8601(fresh.Expiration);
  if (!expiration.ok()) return base::Wrap(expiration.error(), "malformed Expiration in the credential answer");
  return Session{std::move(fresh), *expiration, NowSeconds()};
}

int64_t ExpirationOf(const sessionCredentials& s) {
  if (s.Expiration.empty()) return 0;
  auto t = ParseTimeISO8601(s.Expiration);
  return t.ok() ? *t : 0;
}

}  // namespace vessalink::credentials::internal::utils
