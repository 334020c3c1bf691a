// The pieces of the resource commands: the checks of their arguments, and
// the rows the printer shows, with their CPU, GPU and memory amounts put into
// one form.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/list_flags.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"
#include "platform/json/value.h"
#include "sdk/services/vokstudio-20220112/client/client.h"

namespace vok::product::resource {

namespace vc = ::vokstudio_20220112::client;

// ---- quota.cc, group.cc: the two sub-groups of `resource`
std::unique_ptr<cmdline::Command> newQuotaCmd();
std::unique_ptr<cmdline::Command> newGroupCmd();

// ---- args.cc
bool containsColumn(const std::vector<std::string>& columns, std::string_view name);

// What every resource list checks before its client, in this order: the
// environment, the paging (no page below the first, and the range of the
// fields `paging_32` names), `check` when given, then --columns.
inline cmdargs::ListChecks listChecks(cmdargs::Paging32 paging_32, std::function<base::Error()> check = nullptr) {
  return {.env = cmdargs::EnvStep::kFirst,
          .columns = cmdargs::ColumnsStep::kAfterPaging,
          .pages_from_one = true,
          .paging_32 = paging_32,
          .check = std::move(check)};
}

// A text flag fills its field only when it is not empty.
inline void setText(std::optional<std::string>& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// ---- amounts.cc
// A count: a plain number or one with the suffix "m" (thousandths).
std::optional<json::Value> parseCount(std::string_view text);
// A memory amount in MiB: a number with one of the ten units (bytes without).
std::optional<json::Value> parseMiB(std::string_view text);
// The 64-bit integer v when v is whole and |v| < 2^63, else v itself.
json::Value number(double v);
// Whether an object holds text under cpu, gpu or memory.
bool isAmount(const json::Value& map);
// cpu and gpu texts that parse become numbers; a memory text that parses
// gains memory_mib beside it, at its place in byte order.
void normalizeAmountFields(json::Value& map);
// Every object at every depth, children first.
json::Value normalizeAmounts(json::Value value);
// The GPU count of an amount, or null when it is absent or does not parse.
json::Value amountGPU(const std::shared_ptr<vc::ResourceAmount>& amount);

// ---- serialize.cc
// Each row holds all of its keys (null when the record leaves a field unset);
// a missing record gives an empty row.
json::Value serializeQuota(const vc::Quota* quota);
json::Value serializeQuotaBody(const vc::GetQuotaResponseBody* body);
json::Value serializeQueueInfo(const vc::QueueInfo* workload);
json::Value serializeQuotaUser(const vc::QuotaUser* user);
json::Value serializeResourceGroup(const vc::ResourceGroup* group);
json::Value serializeResourceGroupBody(const vc::GetResourceGroupResponseBody* body);

}  // namespace vok::product::resource
