/*
 * Builds the error that ReadBack returns for an answer without a record, naming `op` first.
 */
#include "internal/cmdargs/read_back.h"

#include <string>

#include "internal/errs/errs.h"

namespace vok::cmdargs {

base::Error EmptyReadBack(std::string_view op) {
  return std::make_shared<errs::APIError>("EmptyBody", 0, "", std::string(op) + " returned no body");
}

}  // namespace vok::cmdargs
