#include <map>
#include <utility>

#include "internal/product/zorvel/detail.h"
#include "internal/serialize/serialize.h"

namespace vok::product::zorvel {

namespace {

// A row is a map: its keys go out in byte order, as every printed map's do.
using Row = std::map<std::string, json::Value>;

json::Value toValue(Row row) {
  json::Value out = json::Value::MakeObject();
  for (auto& [key, value] : row) out.members().push_back({key, std::move(value)});
  return out;
}

json::Value text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value flag(const std::optional<bool>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value integer(const std::optional<int64_t>& v) {
  return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}

json::Value texts(const std::optional<std::vector<std::optional<std::string>>>& v) {
  if (!v) return json::Value();
  json::Value out = json::Value::MakeArray();
  for (const auto& item : *v) out.items().push_back(text(item));
  return out;
}

}  // namespace

json::Value serializeWorkspace(const zc::ListWorkspacesResponseBodyWorkspaces& w) {
  return toValue({
      {"workspace_id", text(w.WorkspaceId)},
      {"workspace_name", text(w.WorkspaceName)},
      {"display_name", text(w.DisplayName)},
      {"status", text(w.Status)},
      {"creator", text(w.Creator)},
      {"description", text(w.Description)},
      {"env_types", texts(w.EnvTypes)},
      {"is_default", flag(w.IsDefault)},
      {"resource_group_id", text(w.ResourceGroupId)},
      {"gmt_create_time", text(w.GmtCreateTime)},
      {"gmt_modified_time", text(w.GmtModifiedTime)},
  });
}

json::Value serializeDataset(const zc::Dataset& d) {
  return toValue({
      {"dataset_id", text(d.DatasetId)},
      {"dataset_name", text(d.Name)},
      {"uri", text(d.Uri)},
      {"data_type", text(d.DataType)},
      {"data_source_type", text(d.DataSourceType)},
      {"accessibility", text(d.Accessibility)},
      {"source_type", text(d.SourceType)},
      {"workspace_id", text(d.WorkspaceId)},
      {"provider_type", text(d.ProviderType)},
      {"description", text(d.Description)},
      {"gmt_create_time", text(d.GmtCreateTime)},
      {"gmt_modified_time", text(d.GmtModifiedTime)},
  });
}

json::Value serializeImage(const zc::ListImagesResponseBodyImages& img) {
  return toValue({
      {"image_id", text(img.ImageId)},
      {"image_name", text(img.Name)},
      {"image_uri", text(img.ImageUri)},
      {"repo_namespace", text(repoNamespace(img.ImageUri))},
      {"accessibility", text(img.Accessibility)},
      {"source_type", text(img.SourceType)},
      {"workspace_id", text(img.WorkspaceId)},
      {"size", integer(img.Size)},
      {"chip_type", text(chipType(img))},
      {"gmt_create_time", text(img.GmtCreateTime)},
      {"gmt_modified_time", text(img.GmtModifiedTime)},
  });
}

json::Value jsonRoundTrip(const json::Value& value) { return serialize::Nested(value); }

std::optional<std::string> repoNamespace(const std::optional<std::string>& uri) {
  if (!uri || uri->empty()) return std::nullopt;
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t slash = uri->find('/', start);
    if (slash == std::string::npos) {
      pieces.push_back(uri->substr(start));
      break;
    }
    pieces.push_back(uri->substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  return pieces[pieces.size() - 2];
}

std::optional<std::string> chipType(const zc::ListImagesResponseBodyImages& img) {
  std::map<std::string, std::string> labels;
  if (img.Labels) {
    for (const auto& label : *img.Labels) {
      if (!label || !label->Key) continue;
      labels[*label->Key] = label->Value.value_or("");
    }
  }
  auto it = labels.find("system.chipType");
  if (it == labels.end()) return std::nullopt;
  return it->second;
}

}  // namespace vok::product::zorvel
