// Writing the program's JSON files and making its directory.
#pragma once

#include <string>

#include <sys/types.h>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vok::state {

// Joins with "/" and cleans the result lexically (no "." or ".." elements,
// no doubled or trailing slashes), as paths under the configuration
// directory are spelled.
std::string JoinPath(const std::string& dir, const std::string& name);
std::string CleanPath(const std::string& path);

// Makes `dir` (and missing parents) with mode 0700. A directory that already
// exists keeps its mode: it may be a home or a shared folder that the user
// pointed the program at.
base::Error EnsureDir(const std::string& dir);

// Writes `value` as JSON (two-space indent, HTML not escaped, final newline)
// to a temporary file beside `path` (created 0600), sets `mode`, fsyncs it
// and renames it over `path`. On any failure the temporary file is removed
// and `path` keeps its old content; the first error is returned. Key order is
// the value's own: callers build objects in the order they want written.
base::Error WriteJSONAtomic(const std::string& path, const json::Value& value, mode_t mode);

}  // namespace vok::state
