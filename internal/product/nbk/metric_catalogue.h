// The metrics that `nbk instance metrics` knows: its --list-metrics table,
// the unit of a result, the nearest-name hint, and the shell completion of
// --metric values.
#pragma once

#include <string>
#include <vector>

namespace vok::product::nbk {

struct MetricSpec {
  std::string Name;         // what the monitoring service accepts
  std::string Unit;         // never empty
  std::string Description;  // one line
  bool PerCard = false;     // one series per accelerator card
};

// The 76 metrics, in the fixed order: CARD_GPU_*, CONTAINER_*, INSTANCE_*.
const std::vector<MetricSpec>& MetricCatalogue();

}  // namespace vok::product::nbk
