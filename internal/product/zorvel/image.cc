#include "internal/product/zorvel/zorvel.h"

namespace vok::product::zorvel {

std::unique_ptr<cmdline::Command> NewImageCmd() {
  return std::make_unique<cmdline::Command>("image", "Manage images.");
}

}  // namespace vok::product::zorvel
