/*
 * Turns service records into the JSON rows the list commands print, and derives the two image
 * values that the service does not give as plain fields. Each serialize function maps one record
 * to an object with fixed keys, passing optional fields through the OrNull helpers so that a key
 * is present in the row even when its value is missing. serializeImage also calls repoNamespace
 * and chipType, which return nullopt when the image has nothing to derive from.
 */
#include <map>
#include <utility>

#include "internal/product/zorvel/detail.h"
#include "internal/serialize/serialize.h"

namespace vok::product::zorvel {

namespace {

using serialize::BoolOrNull;
using serialize::IntOrNull;
using serialize::TextOrNull;
using serialize::ToValue;

// An absent list becomes null and an empty one becomes [], so the two stay distinguishable;
// markAbsentLists relies on that. Absent entries become null elements and keep their position.
json::Value texts(const std::optional<std::vector<std::optional<std::string>>>& v) {
  if (!v) return json::Value();
  json::Value out = json::Value::MakeArray();
  for (const auto& item : *v) out.items().push_back(TextOrNull(item));
  return out;
}

}  // namespace

// Other code looks rows up by these keys: runWorkspaceList names "workspace_id" to the printer and
// markAbsentLists searches for "env_types", so a rename here has to be made there too.
json::Value serializeWorkspace(const zc::ListWorkspacesResponseBodyWorkspaces& w) {
  return ToValue({
      {"workspace_id", TextOrNull(w.WorkspaceId)},
      {"workspace_name", TextOrNull(w.WorkspaceName)},
      {"display_name", TextOrNull(w.DisplayName)},
      {"status", TextOrNull(w.Status)},
      {"creator", TextOrNull(w.Creator)},
      {"description", TextOrNull(w.Description)},
      {"env_types", texts(w.EnvTypes)},
      {"is_default", BoolOrNull(w.IsDefault)},
      {"resource_group_id", TextOrNull(w.ResourceGroupId)},
      {"gmt_create_time", TextOrNull(w.GmtCreateTime)},
      {"gmt_modified_time", TextOrNull(w.GmtModifiedTime)},
  });
}

json::Value serializeDataset(const zc::Dataset& d) {
  return ToValue({
      {"dataset_id", TextOrNull(d.DatasetId)},
      {"dataset_name", TextOrNull(d.Name)},
      {"uri", TextOrNull(d.Uri)},
      {"data_type", TextOrNull(d.DataType)},
      {"data_source_type", TextOrNull(d.DataSourceType)},
      {"accessibility", TextOrNull(d.Accessibility)},
      {"source_type", TextOrNull(d.SourceType)},
      {"workspace_id", TextOrNull(d.WorkspaceId)},
      {"provider_type", TextOrNull(d.ProviderType)},
      {"description", TextOrNull(d.Description)},
      {"gmt_create_time", TextOrNull(d.GmtCreateTime)},
      {"gmt_modified_time", TextOrNull(d.GmtModifiedTime)},
  });
}

json::Value serializeImage(const zc::ListImagesResponseBodyImages& img) {
  return ToValue({
      {"image_id", TextOrNull(img.ImageId)},
      {"image_name", TextOrNull(img.Name)},
      {"image_uri", TextOrNull(img.ImageUri)},
      {"repo_namespace", TextOrNull(repoNamespace(img.ImageUri))},
      {"accessibility", TextOrNull(img.Accessibility)},
      {"source_type", TextOrNull(img.SourceType)},
      {"workspace_id", TextOrNull(img.WorkspaceId)},
      {"size", IntOrNull(img.Size)},
      {"chip_type", TextOrNull(chipType(img))},
      {"gmt_create_time", TextOrNull(img.GmtCreateTime)},
      {"gmt_modified_time", TextOrNull(img.GmtModifiedTime)},
  });
}

json::Value jsonRoundTrip(const json::Value& value) { return serialize::Nested(value); }

// Splits the URI at every "/" and returns the piece before the last. "host/team/app:1" gives three
// pieces and yields "team"; "host/a/b/app" yields "b"; "team/app" has only two pieces and yields
// nullopt.
std::optional<std::string> repoNamespace(const std::optional<std::string>& uri) {
  if (!uri || uri->empty()) return std::nullopt;
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t slash = uri->find('/', start);
    if (slash == std::string::npos) {
      // The text after the last slash is a piece even when empty, so there is one more piece than
      // there are slashes.
      pieces.push_back(uri->substr(start));
      break;
    }
    pieces.push_back(uri->substr(start, slash - start));
    start = slash + 1;
  }
  // This check also keeps the index below from wrapping around, since size() - 2 is unsigned.
  if (pieces.size() < 3) return std::nullopt;
  return pieces[pieces.size() - 2];
}

std::optional<std::string> chipType(const zc::ListImagesResponseBodyImages& img) {
  std::map<std::string, std::string> labels;
  if (img.Labels) {
    for (const auto& label : *img.Labels) {
      if (!label || !label->Key) continue;
      // Assignment lets the last label win when a key repeats. A key without a value is stored as
      // empty text, so chipType then returns an empty string and not nullopt.
      labels[*label->Key] = label->Value.value_or("");
    }
  }
  auto it = labels.find("system.chipType");
  if (it == labels.end()) return std::nullopt;
  return it->second;
}

}  // namespace vok::product::zorvel
