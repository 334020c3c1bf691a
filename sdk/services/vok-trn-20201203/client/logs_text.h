// GetPodLogs with the answer's body left as its text, for `trn job logs`,
// which reads the lines straight into its output.
#pragma once

#include <memory>

#include "platform/base/error.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/services/vok-trn-20201203/client/client.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok_trn_20201203::client {

// services::common::CallForText of GetPodLogs; TakeAnswerText reads the
// answer as GetPodLogs would have.
base::Result<morvane::client::CallResult> GetPodLogsText(Client& client, const Id& JobId, const Id& PodId,
                                                         const std::shared_ptr<GetPodLogsRequest>& request);

}  // namespace vok_trn_20201203::client
