// The one record a command reads back and prints or acts on (a get, a save):
// an answer without one must not pass for a record with nothing set.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/base/error.h"
#include "sdk/services/common/service_client.h"

namespace vok::cmdargs {

// The APIError "EmptyBody" with the message "<op> returned no body" (exit 4).
base::Error EmptyReadBack(std::string_view op);

// The body of `response`, or EmptyReadBack(op) when it has none or holds
// nothing but the envelope every answer of these services carries.
template <class Response>
auto ReadBack(std::string_view op, const std::shared_ptr<Response>& response)
    -> base::Result<std::remove_cvref_t<decltype(response->Body)>> {
  if (!response || !response->Body || services::common::EnvelopeOnly(*response->Body)) return EmptyReadBack(op);
  return response->Body;
}

}  // namespace vok::cmdargs
