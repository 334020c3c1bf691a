// An allocation that fails ends the run with exit code 4 and an error that
// names what it was reading (base::ReadingInput), never with an abort: the
// root catches what its command throws, and std::terminate, where a
// failure ends that leaves a thread, a destructor during unwinding or a
// noexcept function, reports it the same way.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/cmdline/cmdline.h"

namespace vok::cli {

// Reports the failure on `err` as `format` asks, and returns 4. Never
// throws: when the report cannot be made, a fixed line goes to the
// process's standard error instead.
int reportOutOfMemory(std::ostream& err, const std::string& format) noexcept;

// From here on a std::bad_alloc that ends in std::terminate flushes standard
// output, is reported on standard error in the format `root`'s flags ask
// for, and ends the run with exit code 4. Any other end in std::terminate
// stays the runtime's.
void endOutOfMemoryWithReport(const cmdline::Command& root);

}  // namespace vok::cli
