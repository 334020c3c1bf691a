#include "internal/confirm/confirm.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "internal/output/output.h"

namespace vok::confirm {

namespace {

// The value with every object's members in key order, taken apart as it
// goes: a plan's detail may be a body of many megabytes, held once.
json::Value sortedValue(json::Value v) {
  if (v.is_array()) {
    for (auto& item : v.items()) item = sortedValue(std::move(item));
    return v;
  }
  if (!v.is_object()) return v;
  std::vector<json::Member>& members = v.members();
  for (auto& m : members) m.value = sortedValue(std::move(m.value));
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return v;
}

// The wrapper of a plan, its keys in sorted order as every wrapper's are,
// with the plan moved in rather than copied.
json::Value wrapped(std::initializer_list<std::pair<const char*, json::Value*>> members) {
  json::Value out = json::Value::MakeObject();
  for (const auto& [key, value] : members) out.set(key, std::move(*value));
  return out;
}

}  // namespace

json::Value ToJSON(Plan plan) {
  json::Value out = json::Object({{"action", plan.Action}});
  if (!plan.Target.empty()) out.set("target", plan.Target);
  if (!plan.API.empty()) out.set("api", plan.API);
  if (plan.Detail.size() > 0) out.set("detail", sortedValue(std::move(plan.Detail)));
  return out;
}

base::Error Require(std::ostream& out, const std::string& action, const std::string& target, const std::string& api,
                    const json::Value& detail, bool yes) {
  if (yes) return nullptr;
  json::Value required(true), hint("Add --yes to execute."), shown = ToJSON({action, target, api, detail});
  // Written in sorted key order, as every wrapper object is. A plan that
  // could not be shown asks for nothing: its write error is the answer.
  RETURN_IF_ERROR(
      output::EchoJSON(out, wrapped({{"confirmation_required", &required}, {"hint", &hint}, {"plan", &shown}})));
  return std::make_shared<ErrConfirmationRequired>();
}

base::Error PrintDryRun(std::ostream& out, Plan plan) {
  json::Value dry_run(true), shown = ToJSON(std::move(plan));
  return output::EchoJSON(out, wrapped({{"dry_run", &dry_run}, {"plan", &shown}}));
}

cmdline::Flag& AddDryRunFlag(cmdline::FlagSet& flags, bool* target, std::string help) {
  return flags.BoolVar(target, "dry-run", false, std::move(help));
}

cmdline::Flag& AddYesFlag(cmdline::FlagSet& flags, bool* target, std::string help) {
  return flags.BoolVar(target, "yes", false, std::move(help)).Short('y');
}

}  // namespace vok::confirm
