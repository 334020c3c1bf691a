// The sanity-check and fault-tolerance options: one option per documented
// argument of each component, merged into the argument strings of the job's
// settings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"

namespace vok_trn_20201203::client {
struct CreateJobRequest;
}  // namespace vok_trn_20201203::client

namespace vok::product::trn {

struct submitFlags;

struct sanityCheckFlags {
  bool enabled = false;
  std::string args;
  std::string timing;
  int64_t max_time = 0;
  std::string timeout_ops;
  std::string envs;
  int64_t timeout_per_test = 0;
  std::string micro_bench;
  std::string model_bench;
  int64_t max_restart = 0;
};

struct quorvexFlags {
  bool enabled = false;
  std::string args;
  std::string execution_mode;
  bool enable_job_restart = false;
  int64_t max_job_restart = 0;
  bool enable_hang_detection = false;
  int64_t hang_interval = 0;
  bool enable_k7q_hang = false;
  bool enable_exit_hang = false;
  int64_t exit_hang_interval = 0;
  std::string policy;
  int64_t max_same_error = 0;
  double max_tolerated_fail_rate = 0;
  std::string k7q_log_level;
  std::string k7q_common_envs;
};

void bindSanityCheckFlags(cmdline::FlagSet& flags, sanityCheckFlags& f);
void bindQuorvexFlags(cmdline::FlagSet& flags, quorvexFlags& f);

// "--a=1 x --b --a=2" -> {a: 2, b: ""}: tokens that begin with "--" only.
std::map<std::string, std::string> argTokens(std::string_view args);

// Merges both sets into the Settings of a request map built from options,
// or of a request read from a body; the first refusal wins.
base::Error applySettingsFlagsToBody(const submitFlags& f, json::Value& request);
base::Error applySettingsFlagsToRequest(const submitFlags& f, vok_trn_20201203::client::CreateJobRequest& request);

}  // namespace vok::product::trn
