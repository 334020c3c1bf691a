// What every request road of the client shares: the attempt loop under the
// retry policy, and the fixed refusal of a client without a credential.
#pragma once

#include <functional>
#include <memory>

#include "sdk/morvane-openapi/client/client.h"

namespace morvane::client::attempts {

struct Attempt {
  std::shared_ptr<morv::Request> request = std::make_shared<morv::Request>();
  std::shared_ptr<morv::Response> response;
  bool final = false;  // no further attempt, whatever the retry policy says
};

// Fills and sends one attempt's request; `retries` is how many came before,
// `delay_ms` the back-off just waited.
using AttemptFn = std::function<base::Result<CallResult>(Attempt& attempt, int retries, int64_t delay_ms)>;

// Attempts until one succeeds or the retry policy says stop; the last error
// is converted to the runtime's SDK error unless the client disables that.
base::Result<CallResult> Run(const Client& client, const morv::RuntimeObject& runtime, const AttemptFn& attempt);

// A value that is there and not empty.
inline bool NonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Later maps win; entries without a value leave what was there.
inline void Merge(TextMap& out, const TextMap& in) {
  for (const auto& [k, v] : in) {
    if (v) out[k] = v;
  }
}

// "InvalidCredentials" with its fixed advice.
base::Error InvalidCredentials();

}  // namespace morvane::client::attempts
