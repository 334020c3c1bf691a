// The printer's one write, for a command that writes its own form in pieces.
#pragma once

#include <ostream>
#include <string_view>

#include "platform/base/error.h"

namespace vok::output {

// Writes `s` on `w` and flushes it, as every form of the printer does: the
// errors are "write error: no output stream" and "write error: the output
// stream failed".
base::Error WriteOut(std::ostream* w, std::string_view s);

}  // namespace vok::output
