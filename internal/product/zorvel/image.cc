/*
 * Builds the `image` command group, whose `list` subcommand prints the images the service returns.
 * NewImageCmd ties the command-line flags to one shared ZorvelListFlags, which runImageList reads
 * when the command runs. A run passes through startList, then builds a client and a paged request,
 * narrows it by type and workspace, and turns the reply into rows with serializeImage for the
 * printer. Each step that fails returns its error at once, so nothing is sent after a refused
 * flag.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/zorvel/detail.h"
#include "internal/product/zorvel/zorvel.h"
#include "internal/serialize/rows.h"
#include "platform/record/record.h"

namespace vok::product::zorvel {

namespace {

// --type of `image list` -> the label filter sent for it.
const std::map<std::string, std::string>& imageTypeLabels() {
  static const std::map<std::string, std::string> table = {
      {"preset", "system.official=true"},
      {"custom", "system.official=false"},
  };
  return table;
}

base::Error runImageList(cmdline::Command& cmd, const ZorvelListFlags& flags) {
  ASSIGN_OR_RETURN(cmdargs::ListRun run,
                   startList(cmd, flags, imageDefaultColumns(), imageColumnNames(), cmdargs::Paging32::kBoth));
  const std::shared_ptr<appctx::Env>& env = run.env;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::Client> c, openapi::NewClient<zc::Client>(*env->Config, env->Err));
  std::string workspace = configuredWorkspace(*env, flags.workspace_id);
  // startList was given kBoth, so the page number and the page size were both range-checked before
  // they go into 32-bit fields here.
  auto req = cmdargs::PagedRequest32<zc::ListImagesRequest>(flags.paging);
  req->Verbose = true;
  if (!flags.type.empty()) {
    auto it = imageTypeLabels().find(flags.type);
    if (it == imageTypeLabels().end()) {
      // The credential is only asked for when the first request is signed;
      // a run that has none at all reports that before its bad --type.
      RETURN_IF_ERROR(openapi::CredentialError(*c));
      return errs::Usage("--type must be one of preset|custom");
    }
    req->Labels = it->second;
    // Preset images belong to no workspace: a workspace filter would hide them.
    if (flags.type == "preset") workspace.clear();
  }
  // The field stays unset when no workspace is left. With `--workspace-id 12`, type custom sends
  // the label system.official=false and workspace 12, while type preset sends only
  // system.official=true.
  if (!workspace.empty()) req->WorkspaceId = workspace;
  ASSIGN_OR_RETURN(std::shared_ptr<zc::ListImagesResponse> resp, c->ListImages(req));
  // A reply without a body hands over a null pointer, so Images is not reached through a null
  // body.
  json::Value rows = serialize::RowsOf(resp && resp->Body ? &resp->Body->Images : nullptr,
                                       serialize::NullItem::kSkipped, serializeImage);
  return env->Printer.RenderColumns(rows, "image_id", run.columns);
}

}  // namespace

std::unique_ptr<cmdline::Command> NewImageCmd() {
  auto group = std::make_unique<cmdline::Command>("image", "Manage images.");
  // Held on the heap because StringVar is given addresses inside it, which must still be valid
  // when the flags are parsed, after this function has returned.
  auto flags = std::make_shared<ZorvelListFlags>();
  auto list = cmdargs::NoArgsCommand("list", "List available images.", flags, runImageList);
  list->Flags().StringVar(&flags->type, "type", "", "Filter by image type: preset|custom.");
  list->Flags().StringVar(&flags->workspace_id, "workspace-id", "", kWorkspaceIdHelp);
  cmdargs::AddListFlags(*list, *flags, kColumnsHelp);
  group->AddCommand(std::move(list));
  return group;
}

}  // namespace vok::product::zorvel
