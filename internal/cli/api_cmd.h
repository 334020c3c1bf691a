// The `api` command: any operation of any service, by product code, action,
// version, method and path, through the generic invoker.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"

namespace vok::cli {

std::unique_ptr<cmdline::Command> newAPICmd();

// The query of the --param values: each cut at its first '=', the last of a
// repeated key winning; a value without '=' is a usage error naming it as
// typed.
base::Result<std::map<std::string, std::string>> parseParams(const std::vector<std::string>& params);

}  // namespace vok::cli
