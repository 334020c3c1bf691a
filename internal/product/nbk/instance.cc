#include "internal/product/nbk/nbk.h"

namespace vok::product::nbk {

std::unique_ptr<cmdline::Command> NewInstanceCmd() {
  return std::make_unique<cmdline::Command>("instance", "Manage NBK instances.");
}

}  // namespace vok::product::nbk
