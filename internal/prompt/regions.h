// The regions offered by the setup dialogue and by the completion of
// --region. Any other region id is still accepted wherever a region is asked
// for: this is a list of suggestions, not a check.
#pragma once

#include <vector>

#include "internal/prompt/option.h"

namespace vok::prompt {

// The 20 regions in the order they are offered, each with its Chinese label
// (full-width parentheses, shown exactly so). Fixed at build time; reads
// nothing.
const std::vector<Option>& RegionTable();

}  // namespace vok::prompt
