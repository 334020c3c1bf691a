// A provider's HTTP options applied over its own default limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sdk/vessalink/credentials/internal/http/request.h"

namespace vessalink::credentials::internal::http {

struct HttpOptions {
  std::string Proxy;
  int64_t ConnectTimeout = 0;  // ms; > 0 replaces the provider's default
  int64_t ReadTimeout = 0;     // ms; > 0 replaces the provider's default
};

// Sets the provider's defaults, then what `options` (may be null) overrides.
inline void ApplyHttpOptions(Request& req, std::chrono::nanoseconds default_connect,
                             std::chrono::nanoseconds default_read, const HttpOptions* options) {
  req.ConnectTimeout = default_connect;
  req.ReadTimeout = default_read;
  if (!options) return;
  if (options->ConnectTimeout > 0) req.ConnectTimeout = std::chrono::milliseconds(options->ConnectTimeout);
  if (options->ReadTimeout > 0) req.ReadTimeout = std::chrono::milliseconds(options->ReadTimeout);
  if (!options->Proxy.empty()) req.Proxy = options->Proxy;
}

}  // namespace vessalink::credentials::internal::http
