// The value readers of switches, for callers that read the same forms
// outside a command line (key=value options, files written in option names).
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace cmdline {

// 1, t, T, true, TRUE, True and 0, f, F, false, FALSE, False; anything else
// is "parsing \"x\": invalid syntax".
base::Result<bool> ParseBool(std::string_view s);

}  // namespace cmdline
