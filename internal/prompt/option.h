// One choice of a numbered question.
#pragma once

#include <string>

namespace vok::prompt {

struct Option {
  std::string Value;  // what choosing it returns
  std::string Label;  // shown beside the value; may be empty
};

}  // namespace vok::prompt
