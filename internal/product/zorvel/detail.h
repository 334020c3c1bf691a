// The pieces the three command groups share: the frame of their lists, the
// column names, and rows and whole records for the printer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/list_flags.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"
#include "sdk/services/zorvel-20210204/client/client.h"

namespace vok::product::zorvel {

namespace zc = ::zorvel_20210204::client;

// ---- lists.cc
inline constexpr char kWorkspaceIdHelp[] = "Workspace ID (default: from config).";

struct ZorvelListFlags : cmdargs::ListFlags {
  std::string workspace_id;
  std::string type;
};

// The --columns help the lists share.
inline constexpr char kColumnsHelp[] =
    "Comma-separated table columns to show (default: the identifying ones). Ignored unless --output table.";

// What the lists check before their client: --columns, then the paging
// (the range of the 32-bit fields `paging_32` names), then the environment.
base::Result<cmdargs::ListRun> startList(const cmdline::Command& cmd, const ZorvelListFlags& flags,
                                         const std::vector<std::string>& defaults, const std::set<std::string>& known,
                                         cmdargs::Paging32 paging_32);

// --workspace-id, or the configured workspace when it is not given.
std::string configuredWorkspace(const appctx::Env& env, const std::string& flag);

// `get <id>`: exactly one argument, handed to `run`.
std::unique_ptr<cmdline::Command> getCmd(const std::string& use, const std::string& short_desc,
                                         std::function<base::Error(cmdline::Command&, const std::string&)> run);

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
