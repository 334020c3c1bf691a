#include "internal/product/zorvel/zorvel.h"

namespace vok::product::zorvel {

std::unique_ptr<cmdline::Command> NewDatasetCmd() {
  return std::make_unique<cmdline::Command>("dataset", "Manage datasets.");
}

}  // namespace vok::product::zorvel
