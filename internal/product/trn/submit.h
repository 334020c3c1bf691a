// Job submission: the options of submit (and the subset resubmit shares),
// the roles and data sources built from them, the request and the report.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/jsonarg/jsonarg.h"
#include "internal/product/trn/settings_args.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"

namespace vok_trn_20201203::client {
struct CreateJobRequest;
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
base::Result<std::shared_ptr<vok_trn_20201203::client::CreateJobRequest>> buildSubmitRequest(
    const appctx::Env& env, const submitFlags& f);
base::Result<std::map<std::string, std::string>> parseKV(const std::vector<std::string>& items,
                                                         std::string_view option);

// ---- skeleton.cc
// The body template: JSON (two-space indent) or, for yaml, the commented text.
std::string skeletonText(const std::string& format);
json::Value skeletonJSON();

}  // namespace vok::product::trn
