/*
 * Supplies the column names and default columns for the instance and spec tables, and the help
 * text of a columns flag. Each list is built on first use and kept in a function static, so the
 * returned references stay valid for later calls.
 */
#include "internal/output/output.h"
#include "internal/product/nbk/detail.h"

namespace vok::product::nbk {

// The names are the keys of a row built from an empty record, so a key added
// to a shape is a column at once.
const std::set<std::string>& instanceColumnNames() {
  static const std::set<std::string> names =
      output::ColumnSet(serializeInstanceSummary(nc::ListInstancesResponseBodyInstances{}));
  return names;
}

const std::set<std::string>& hvxSpecColumnNames() {
  // As with instances, the keys of an empty record are enough, because only the names are wanted
  // and not the values.
  static const std::set<std::string> names =
      output::ColumnSet(serializeHvxSpec(nc::ListHvxSpecsResponseBodyHvxSpecs{}));
  return names;
}

const std::vector<std::string>& instanceDefaultColumns() {
  static const std::vector<std::string> cols = {"instance_id",  "instance_name",   "status",
                                                "payment_type", "hvx_spec",        "image_id",
                                                "workspace_id", "gmt_create_time", "gmt_modified_time"};
  return cols;
}

const std::vector<std::string>& hvxSpecDefaultColumns() {
  static const std::vector<std::string> cols = {"instance_type", "accelerator_type", "cpu",         "memory", "gpu",
                                                "gpu_type",      "gpu_memory_size",  "is_available"};
  return cols;
}

// Joins the defaults in the order given: {"cpu", "gpu"} ends the text with "(default: cpu, gpu).".
std::string columnsFlagUsage(const std::vector<std::string>& defaults) {
  std::string joined;
  for (const std::string& c : defaults) joined += (joined.empty() ? "" : ", ") + c;
  return "Comma-separated table columns (default: " + joined + ").";
}

}  // namespace vok::product::nbk
