// The pieces the job commands share: the environment and client builder,
// time windows, the printed records of a job, and the waiting and log
// helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/cmdargs.h"
#include "internal/product/trn/wait.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"
#include "platform/sys/sys.h"
#include "sdk/services/vok-trn-20201203/client/client.h"

namespace vok_trn_20201203::client {
struct GetJobResponseBody;
struct JobItem;
}  // namespace vok_trn_20201203::client

namespace vok::product::trn {

namespace tc = ::vok_trn_20201203::client;

// ---- since.cc
// The start of a --since window in the time form of windows, "" for none.
base::Result<std::string> resolveSince(std::string_view value);
// UTC, whole seconds, "Z".
std::string apiTimestamp(sys::TimePoint t);
// 125 -> "2m5s", 3661 -> "1h1m", 100000 -> "1d3h", -5 -> "-5s".
std::string humanDuration(int64_t seconds);

// ---- serialize.cc
json::Value serializeJobItem(const tc::JobItem* item);
json::Value serializeJob(const tc::GetJobResponseBody* body);
const std::set<std::string>& listColumnNames();
const std::vector<std::string>& defaultListColumns();
// Rows or a record as the output format shows them: in tables and quiet
// lines a duration is its human form ("2m5s"); JSON and YAML keep seconds.
json::Value forFormat(json::Value value, const std::string& format);
// Non-empty registry passwords and security tokens as "***", in the printed
// (snake_case) or the API's spelling.
void maskSecrets(json::Value& value, bool api_spelling);
// A map whose keys are put in byte order, as every printed map's are.
json::Value sortedObject(std::vector<std::pair<std::string, json::Value>> members);

// ---- list_get_stop_delete_cmds.cc
std::unique_ptr<cmdline::Command> newListCmd();
std::unique_ptr<cmdline::Command> newGetCmd();
std::unique_ptr<cmdline::Command> newStopCmd();
std::unique_ptr<cmdline::Command> newDeleteCmd();

// ---- wait_logs_events_cmds.cc
PollResult pollJobStatus(tc::Client& c, const std::string& job_id);
// The job's pods in the service's order; a job without any is a usage error.
base::Result<std::vector<PodInfo>> jobPods(tc::Client& c, const std::string& job_id);
base::Result<std::vector<std::string>> allPodIDs(tc::Client& c, const std::string& job_id);
using PodChoiceError = std::function<base::Error(const std::string& job_id, const std::vector<PodInfo>& pods)>;
// The main pod, announced on the error stream with `verb`; `choice_error`
// makes the refusal when no role is a main one.
base::Result<PodInfo> autoPickPodInfo(const appctx::Env& env, tc::Client& c, const std::string& job_id,
                                      std::string_view verb, const PodChoiceError& choice_error);
std::unique_ptr<cmdline::Command> newWaitCmd();
std::unique_ptr<cmdline::Command> newLogsCmd();
std::unique_ptr<cmdline::Command> newEventsCmd();

}  // namespace vok::product::trn
