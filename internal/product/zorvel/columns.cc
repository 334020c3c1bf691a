/*
 * Supplies the known column names and the default columns for the workspace, dataset and image
 * lists, which pass both to startList. The known names follow the row serializers, while the
 * defaults are written out by hand.
 */
#include "internal/output/output.h"
#include "internal/product/zorvel/detail.h"

namespace vok::product::zorvel {

// The names are the keys of a row built from an empty record, so a key added
// to a row is a column at once.
const std::set<std::string>& workspaceColumnNames() {
  // Built on the first call and then kept, so the returned reference stays valid for later
  // callers.
  static const std::set<std::string> names =
      output::ColumnSet(serializeWorkspace(zc::ListWorkspacesResponseBodyWorkspaces{}));
  return names;
}

const std::set<std::string>& datasetColumnNames() {
  static const std::set<std::string> names = output::ColumnSet(serializeDataset(zc::Dataset{}));
  return names;
}

const std::set<std::string>& imageColumnNames() {
  static const std::set<std::string> names = output::ColumnSet(serializeImage(zc::ListImagesResponseBodyImages{}));
  return names;
}

const std::vector<std::string>& workspaceDefaultColumns() {
  // A new key in a workspace row does not appear here by itself. A key renamed in
  // serializeWorkspace has to be renamed here too, or the default no longer matches a known name.
  static const std::vector<std::string> cols = {"workspace_id",    "workspace_name",   "display_name",
                                                "status",          "is_default",       "env_types",
                                                "gmt_create_time", "gmt_modified_time"};
  return cols;
}

const std::vector<std::string>& datasetDefaultColumns() {
  static const std::vector<std::string> cols = {"dataset_id",    "dataset_name", "data_type", "data_source_type",
                                                "accessibility", "workspace_id", "uri",       "gmt_create_time"};
  return cols;
}

const std::vector<std::string>& imageDefaultColumns() {
  static const std::vector<std::string> cols = {"image_id",    "image_name",   "chip_type", "accessibility",
                                                "source_type", "workspace_id", "image_uri", "gmt_create_time"};
  return cols;
}

}  // namespace vok::product::zorvel
