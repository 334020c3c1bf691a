#include "sdk/vessalink/credentials/internal/utils/session.h"

#include <chrono>

#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"

namespace vessalink::credentials::internal::utils {

bool needUpdateCredential(int64_t expiration_unix) {
  if (expiration_unix == 0) return true;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(sys::Now().time_since_epoch()).count();
  return expiration_unix - now <= kStaleSeconds;
}

int64_t ExpirationOf(const sessionCredentials& s) {
  if (s.Expiration.empty()) return 0;
  auto t = ParseTimeISO8601(s.Expiration);
  return t.ok() ? *t : 0;
}

}  // namespace vessalink::credentials::internal::utils
