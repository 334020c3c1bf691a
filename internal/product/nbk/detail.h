// What the commands of the instance group share: the run's environment,
// client and state store, the instance a command acts on, and the pieces of
// output they build. Internal to the package.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/cmdargs.h"
#include "internal/serialize/serialize.h"
#include "internal/state/interrupts.h"
#include "internal/state/state.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"
#include "platform/record/record.h"
#include "platform/sys/sys.h"
#include "sdk/services/vok-nbk-20220101/client/client.h"

namespace vok::product::nbk {

namespace nc = ::vok_nbk_20220101::client;

// ---- context.cc

// The state files in the configuration directory; a damaged file's warning
// goes to the run's error stream.
state::Store stateStore(const appctx::Env& env);
// The first argument when given and not empty, else the current instance,
// else a usage error.
base::Result<std::string> instanceIDFromArgs(const appctx::Env& env, const std::vector<std::string>& args);
// The gateway proxy id of an instance: the URL's first "instance" value,
// else the digits of "nbk-<digits>" in the proxy path; "" when neither.
std::string extractProxyID(const nc::GetInstanceResponseBody* body);

// What the long help of a command with an optional id ends with.
extern const char kOptionalIdSentence[];
// The short help, a blank line and that sentence.
std::string optionalIdLong(const std::string& short_desc);

// A printed map, filled a key at a time, and its value with the keys in
// byte order.
using serialize::Row;
using serialize::ToValue;

// ---- serialize.cc: the printed shapes of the service's records.
// The UserCommand that runs `script` on every start of the instance, as
// --startup-script gives it to create and update alike.
json::Value startupCommand(const std::string& script);

json::Value serializeInstanceSummary(const nc::ListInstancesResponseBodyInstances& instance);
json::Value serializeInstanceDetail(const nc::GetInstanceResponseBody& body);
// The table keys of a detail that are not blank, then `extra` likewise; a
// new map.
json::Value summariseInstanceDetail(const json::Value& detail, const std::vector<std::string>& extra);
// The secrets of `body` back into `detail` in the clear.
json::Value& revealSecrets(json::Value& detail, const nc::GetInstanceResponseBody& body);
json::Value serializeServiceConfig(const nc::ServiceConfig& config);
json::Value serializeRequestedResource(const nc::GetInstanceResponseBodyRequestedResource& resource);
json::Value serializeDatasets(const record::RecList<nc::GetInstanceResponseBodyDatasets>& list);
json::Value serializeTags(const record::RecList<nc::GetInstanceResponseBodyTags>& list);
json::Value serializeLabels(const record::RecList<nc::GetInstanceResponseBodyLabels>& list);
json::Value serializeHvxSpec(const nc::ListHvxSpecsResponseBodyHvxSpecs& spec);
json::Value serializeSanityCheck(const nc::GetSanityCheckTaskResponseBody& body);
json::Value serializeCheckDetails(const record::RecList<nc::GetSanityCheckTaskResponseBodyCheckDetails>& list);
// A free-form map copied with the service's own keys; null stays null.
json::Value jsonRoundTripKeepingKeys(const json::Value& value);

// ---- columns.cc
const std::set<std::string>& instanceColumnNames();
const std::set<std::string>& hvxSpecColumnNames();
const std::vector<std::string>& instanceDefaultColumns();
const std::vector<std::string>& hvxSpecDefaultColumns();
std::string columnsFlagUsage(const std::vector<std::string>& defaults);

// ---- list_get_list_hvx_specs_cmds.cc
std::unique_ptr<cmdline::Command> newListCmd();
std::unique_ptr<cmdline::Command> newGetCmd();
std::unique_ptr<cmdline::Command> newListHvxSpecsCmd();

// ---- create_cmd.cc
std::unique_ptr<cmdline::Command> newCreateCmd();
// The end of a create once its answer is read and the instance `id`
// printed (`shown`, the printer's result; `interrupts` held since before the
// create was sent): a print that failed is the write error naming the
// instance; else an interrupt that came meanwhile ends the run, said on
// standard error.
base::Error endCreate(const appctx::Env& env, state::InterruptsDeferred& interrupts, const std::string& id,
                      base::Error shown);
// The value parsers of the flags; every error is a usage error.
// KEY=VALUE items as a map (cut at the first "=", the last repeat wins).
base::Result<json::Value> parseKV(const std::vector<std::string>& items, const std::string& flag);
// KEY=VALUE items as a list of {Key, Value}, repeats kept in order.
base::Result<json::Value> parseKVList(const std::vector<std::string>& items, const std::string& flag);
// id:mount_path[:version] items as dataset groups.
base::Result<json::Value> parseDatasets(const std::vector<std::string>& items);
// One JSON value of any kind given inline (a file reference is refused).
base::Result<json::Value> loadJSON(const std::string& value, const std::string& flag);
// The text jsonarg::Read gave for --body-json as a JSON object.
base::Result<json::Value> decodeBodyJSON(const std::string& text);
// A whole body of the user's as the text it is sent as: compact, keys in
// byte order at every depth, as the typed calls write their maps.
std::string bodyText(const json::Value& body);
// Comma-separated pieces, trimmed, empty ones dropped.
json::Value splitCSV(const std::string& value);
// One --service value as a forwarding entry.
base::Result<json::Value> parseService(const std::string& value);

// ---- update_cmd.cc
std::unique_ptr<cmdline::Command> newUpdateCmd();

// ---- start_stop_delete_wait_cmds.cc
std::unique_ptr<cmdline::Command> newStartCmd();
std::unique_ptr<cmdline::Command> newStopCmd();
std::unique_ptr<cmdline::Command> newDeleteCmd();
std::unique_ptr<cmdline::Command> newWaitCmd();

// One look at an instance for `wait`: its status, or that it is gone.
struct PollResult {
  std::string status;
  bool gone = false;
};
// A usage error when `now` plus the time-out leaves the clock's range, or the
// interval's milliseconds leave 64 bits.
base::Error checkWaitRange(int64_t timeout_seconds, int64_t interval_seconds, sys::TimePoint now);
// Polls until the status equals `target` (case folded; the service's spelling
// comes back), the instance is gone, or a poll after the deadline; the range
// must have been checked.
base::Result<std::string> waitUntil(const std::function<base::Result<PollResult>()>& poll, const std::string& id,
                                    const std::string& target, int64_t timeout_seconds, int64_t interval_seconds);

// ---- use_current_cmds.cc
std::unique_ptr<cmdline::Command> newUseCmd();
std::unique_ptr<cmdline::Command> newCurrentCmd();

}  // namespace vok::product::nbk
