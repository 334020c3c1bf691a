// A typed operation's answer body as the text it was, for a caller that reads
// a large body straight into what it prints instead of into a tree, and the
// typed reading of that text afterwards.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/record/record.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/services/common/service_client.h"

namespace services::common {

// One call of `op` as CallErased makes it (no headers, default runtime
// options), whose 2xx body comes back in the answer map's "body" as the text
// it was, read whole within the answer cap; the error answers are the typed
// call's.
base::Result<morvane::client::CallResult> CallForText(ServiceClient& client, const Operation& op, const char* version,
                                                      std::initializer_list<std::optional<std::string>> ids,
                                                      const void* request);

// Reads such an answer into `response` as CallErased would have read it,
// with the same checks and errors.
base::Error TakeAnswerText(ServiceClient& client, morvane::client::CallResult&& answer, void* response,
                           const record::Descriptor& response_d);

}  // namespace services::common
