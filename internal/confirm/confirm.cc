#include "internal/confirm/confirm.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "internal/output/output.h"

namespace vok::confirm {

namespace {

json::Value sortedValue(const json::Value& v) {
  if (v.is_array()) {
    json::Value out = json::Value::MakeArray();
    for (const auto& item : v.items()) out.push_back(sortedValue(item));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<json::Member> members;
  members.reserve(v.members().size());
  for (const auto& m : v.members()) members.push_back({m.key, sortedValue(m.value)});
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return json::Value::MakeObject(std::move(members));
}

}  // namespace

json::Value ToJSON(const Plan& plan) {
  json::Value out = json::Object({{"action", plan.Action}});
  if (!plan.Target.empty()) out.set("target", plan.Target);
  if (!plan.API.empty()) out.set("api", plan.API);
  if (plan.Detail.size() > 0) out.set("detail", sortedValue(plan.Detail));
  return out;
}

base::Error Require(std::ostream& out, const std::string& action, const std::string& target, const std::string& api,
                    const json::Value& detail, bool yes) {
  if (yes) return nullptr;
  Plan plan{action, target, api, detail};
  // Written in sorted key order, as every wrapper object is. A plan that
  // could not be shown asks for nothing: its write error is the answer.
  RETURN_IF_ERROR(output::EchoJSON(
      out, json::Object({{"confirmation_required", true}, {"hint", "Add --yes to execute."}, {"plan", ToJSON(plan)}})));
  return std::make_shared<ErrConfirmationRequired>();
}

base::Error PrintDryRun(std::ostream& out, const Plan& plan) {
  return output::EchoJSON(out, json::Object({{"dry_run", true}, {"plan", ToJSON(plan)}}));
}

cmdline::Flag& AddDryRunFlag(cmdline::FlagSet& flags, bool* target, std::string help) {
  return flags.BoolVar(target, "dry-run", false, std::move(help));
}

cmdline::Flag& AddYesFlag(cmdline::FlagSet& flags, bool* target, std::string help) {
  return flags.BoolVar(target, "yes", false, std::move(help)).Short('y');
}

}  // namespace vok::confirm
