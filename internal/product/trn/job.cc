#include "internal/product/trn/trn.h"

namespace vok::product::trn {

std::unique_ptr<cmdline::Command> NewJobCmd() {
  return std::make_unique<cmdline::Command>("job", "Manage TRN jobs.");
}

}  // namespace vok::product::trn
