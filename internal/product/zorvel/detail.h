// The pieces the three command groups share: the client builder, the column
// names, and rows and whole records for the printer.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"
#include "sdk/services/zorvel-20210204/client/client.h"

namespace vok::product::zorvel {

namespace zc = ::zorvel_20210204::client;


// ---- columns.cc
const std::set<std::string>& workspaceColumnNames();
const std::set<std::string>& datasetColumnNames();
const std::set<std::string>& imageColumnNames();
const std::vector<std::string>& workspaceDefaultColumns();
const std::vector<std::string>& datasetDefaultColumns();
const std::vector<std::string>& imageDefaultColumns();

// ---- serialize.cc
json::Value serializeWorkspace(const zc::ListWorkspacesResponseBodyWorkspaces& w);
json::Value serializeDataset(const zc::Dataset& d);
json::Value serializeImage(const zc::ListImagesResponseBodyImages& img);
json::Value jsonRoundTrip(const json::Value& value);
std::optional<std::string> repoNamespace(const std::optional<std::string>& uri);
// The label "system.chipType" of the image, gathered as the labels stand.
std::optional<std::string> chipType(const zc::ListImagesResponseBodyImages& img);

}  // namespace vok::product::zorvel
