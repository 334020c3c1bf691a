// The metrics that `nbk instance metrics` knows, for the completion of its
// --metric values.
#pragma once

#include <string>
#include <vector>

namespace vok::cli {

struct MetricSpec {
  std::string Name;         // what the monitoring service accepts
  std::string Unit;         // never empty
  std::string Description;  // one line
  bool PerCard = false;     // one series per accelerator card
};

// The 76 metrics, in the fixed order: CARD_GPU_*, CONTAINER_*, INSTANCE_*.
const std::vector<MetricSpec>& MetricCatalogue();

}  // namespace vok::cli
