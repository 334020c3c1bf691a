// Job submission: the options of submit (and the subset resubmit shares),
// the roles and data sources built from them, the request and the report.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/jsonarg/jsonarg.h"
#include "internal/product/trn/settings_args.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"

namespace vok_trn_20201203::client {
struct CreateJobRequest;
struct GetJobResponseBody;
class Client;
}  // namespace vok_trn_20201203::client

namespace vok::product::trn {

struct submitFlags {
  jsonarg::Overrides overrides;
  std::string name, description, job_type = "PyTorchJob", image, command;
  int64_t worker_count = 1;
  std::string worker_spec, cpu, gpu, gpu_type, memory, shared_memory;
  std::vector<std::string> roles, role_json;
  std::string allow_nodes, deny_nodes, image_username, image_password;
  bool worker_flags_changed = false;
  std::string workspace_id, resource_id;
  int32_t priority = 0;
  std::string accessibility, success_policy, scheduling_strategy;
  int64_t max_running_time_minutes = 0;
  std::vector<std::string> envs, data_sources;
  std::string code_source, code_branch, code_commit, code_mount_path;
  std::vector<std::string> thirdparty_libs;
  std::string thirdparty_lib_dir;
  sanityCheckFlags sanity;
  quorvexFlags quorvex;
  std::string settings_json, elastic_spec_json, user_vpc_json, credential_config_json;
  std::string body_json, from_file, batch;
  bool yes = false, generate_skeleton = false;
  std::function<bool(std::string_view)> changed = [](std::string_view) { return false; };
  bool dry_run = false, wait = false;
  std::string wait_for = "Succeeded";
  int64_t wait_timeout = 3600, wait_interval = 10;
};

// ---- roles.cc
// The JobSpecs entries, keyed by JobSpec field names; `role_names` gets the
// role name of each entry, for messages about its keys.
base::Result<std::vector<json::Value>> resolveRoles(const submitFlags& f, std::vector<std::string>* role_names);
base::Result<json::Value> parseDataSource(std::string_view text);
bool anyWorkerFlagChanged(const submitFlags& f);
std::string roleFlagHelp();
std::string dataSourceFlagHelp();

// ---- submit_cmd.cc
std::unique_ptr<cmdline::Command> newJobSubmitCmd();
// Every option of submit, on `cmd`.
void bindSubmitFlags(cmdline::Command& cmd, submitFlags& f);
// The options submit shares with resubmit: everything up to --wait-interval.
void bindSubmitCoreFlags(cmdline::Command& cmd, submitFlags& f);
// Whether the command line (or a job file) gave one of `cmd`'s own options.
std::function<bool(std::string_view)> givenOn(cmdline::Command& cmd);
// The first topology or list option given, refused: it cannot be laid over
// a request that already describes that field. `subject` names where the
// request came from; `hint` ends the message.
base::Error refuseStructuralOverrides(const submitFlags& f, const std::string& subject, const std::string& hint);
// The scalar options given, --priority, --max-running-time-minutes and the
// sanity-check and fault-tolerance options, laid over an existing request.
base::Error applyBodyOverrides(const submitFlags& f, vok_trn_20201203::client::CreateJobRequest& req,
                               const std::string& subject, const std::string& hint);
// --priority 0 or 1 to 9, --max-running-time-minutes not negative.
base::Error checkScalarRanges(const submitFlags& f);
// With --wait: the target and both durations, refused before any call.
base::Error checkWaitOptions(const submitFlags& f);
// CreateJob, the wait when asked, and the printed result: job_id,
// request_id, action, the extra entries, and status after a wait. An
// interrupt during the create is taken once its answer is read: the result
// is printed without the wait and the run ends by the signal. A result that
// could not be written is the write error, naming the job.
base::Error createJobAndReport(const appctx::Env& env, vok_trn_20201203::client::Client& c,
                               const std::shared_ptr<vok_trn_20201203::client::CreateJobRequest>& req,
                               const submitFlags& f, const std::string& action,
                               const std::vector<std::pair<std::string, json::Value>>& extras);
// What a lost output or an interrupt says was made: "job a was submitted",
// "jobs a, b were submitted"; "" for none.
std::string madeNote(const std::vector<std::string>& job_ids, const std::string& action);
base::Result<std::shared_ptr<vok_trn_20201203::client::CreateJobRequest>> buildSubmitRequest(const appctx::Env& env,
                                                                                             const submitFlags& f);
base::Result<std::map<std::string, std::string>> parseKV(const std::vector<std::string>& items,
                                                         std::string_view option);

// ---- resubmit_cmd.cc
std::unique_ptr<cmdline::Command> newJobResubmitCmd();
// New help for the options whose submit help would mislead here, and no
// default shown for them; an option the command lacks is skipped.
void retuneSharedFlagHelp(cmdline::Command& cmd);

// ---- resubmit_body.cc
// The request a job detail would have been created with, as far as the
// detail tells, without the zero values it reports for what was never set.
std::shared_ptr<vok_trn_20201203::client::CreateJobRequest> jobToCreateRequest(
    const vok_trn_20201203::client::GetJobResponseBody& job);
// Clears, at every depth, the fields that hold their zero value and the
// nested records left empty; list elements are pruned but never removed.
void pruneZeroValues(vok_trn_20201203::client::CreateJobRequest& req);

// ---- skeleton.cc
// The body template: JSON (two-space indent) or, for yaml, the commented text.
std::string skeletonText(const std::string& format);
json::Value skeletonJSON();

}  // namespace vok::product::trn
