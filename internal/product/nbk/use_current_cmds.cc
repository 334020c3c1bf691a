/*
 * Picks the NBK instance that later runs work on, and shows which one is picked. The two commands
 * meet in the state store: runUse looks the instance up through the service, asks for a gateway
 * token, records the results and prints them, while runCurrent reads the store and builds no
 * client. The order in runUse matters: the flag and region are checked before a client exists, and
 * the current instance is switched only once both service calls have succeeded.
 */
#include <string>

#include "internal/cmdargs/cmdargs.h"
#include "internal/config/config.h"
#include "internal/dataplane/dataplane.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/detail.h"

namespace vok::product::nbk {

namespace {

// Goes both into the token request and, with the token, into the store, so the lifetime asked for
// and the one recorded agree.
constexpr int64_t kGatewayTokenSeconds = 3600;

struct UseFlags {
  std::string via;
  bool force = false;
};

// An empty text is not a known channel, so runUse tests for an absent flag before calling this.
bool knownChannel(const std::string& via) { return via == "gateway" || via == "vpc" || via == "internet"; }

std::string orEmpty(const std::optional<std::string>& v) { return v.value_or(""); }

std::string channelOrGateway(const std::string& via) { return via.empty() ? "gateway" : via; }

// A cache the run could not write is left behind, not fatal: the next run
// fetches again.
void warnIfFailed(const appctx::Env& env, const base::Error& err, const std::string& what) {
  if (!err) return;
  *env.Err << "[warn] could not save " << what << ": " << err->Message() << "\n";
}

base::Error runUse(cmdline::Command& cmd, const UseFlags& flags, const std::string& id) {
  if (!flags.via.empty() && !knownChannel(flags.via)) {
    return errs::Usage("--via must be one of gateway|vpc|internet");
  }
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  // Through the gateway channel the region and the proxy id stored here
  // name the gateway's host for every later run; a region may be left for a
  // later run to give. The other channels build no such name here.
  std::string region = env->Config->Region();
  // The flag wins over the stored default, and an empty default counts as gateway. With --via vpc
  // this is false whatever is stored; without the flag, a stored vpc gives false and an empty
  // default gives true.
  const bool gateway = channelOrGateway(flags.via.empty() ? stateStore(*env).DefaultVia(id) : flags.via) == "gateway";
  if (gateway) RETURN_IF_ERROR(config::CheckRegion(region, env->Config->RegionOrigin()));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env->Config, env->Err));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponse> got,
                   client->GetInstance(id, std::make_shared<nc::GetInstanceRequest>()));
  // Borrowed from got, which must stay in scope while body is used. A missing body gives empty
  // texts, not an error.
  const nc::GetInstanceResponseBody* body = got && got->Body ? got->Body.get() : nullptr;
  std::string workspace = body ? orEmpty(body->WorkspaceId) : "";
  std::string name = body ? orEmpty(body->InstanceName) : "";
  std::string proxy_id = extractProxyID(body);
  // The proxy id is known only after the lookup; failing here still comes before anything is
  // stored.
  if (gateway && !proxy_id.empty()) RETURN_IF_ERROR(dataplane::CheckGatewayName("proxy id", proxy_id));

  auto token_req = std::make_shared<nc::GetTokenRequest>();
  token_req->InstanceId = id;
  token_req->ExpireTime = static_cast<int32_t>(kGatewayTokenSeconds);
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetTokenResponse> token, client->GetToken(token_req));

  state::Store store = stateStore(*env);
  // An answer without a token skips the save, and the switch still goes on.
  if (token && token->Body && token->Body->Token && !token->Body->Token->empty()) {
    warnIfFailed(*env, store.SaveGatewayToken(id, *token->Body->Token, kGatewayTokenSeconds),
                 "the gateway token of " + id);
  }
  // A failure here ends the command, unlike the two saves around it, because this record is what
  // runCurrent reads.
  RETURN_IF_ERROR(store.SetCurrentInstance(id, name, workspace, region, proxy_id));
  if (!flags.via.empty()) {
    warnIfFailed(*env, store.SetDefaultVia(id, flags.via), "the default channel of " + id);
  }
  // Read back after the writes, so the printed channel comes from the store and not from the flag,
  // whose save may have failed with only a warning.
  state::State now = store.Read();
  auto entry = now.Instances.find(id);
  std::string via = entry == now.Instances.end() ? "" : entry->second.DefaultVia;
  return env->Printer.Render(ToValue({{"instance_id", id},
                                      {"instance_name", name},
                                      {"workspace_id", workspace},
                                      {"region", region},
                                      {"default_via", channelOrGateway(via)}}),
                             "instance_id");
}

base::Error runCurrent(cmdline::Command& cmd) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  state::Store store = stateStore(*env);
  state::State now = store.Read();
  if (now.CurrentInstanceID.empty()) {
    return env->Printer.Render(
        ToValue({{"current_instance_id", json::Value()},
                 {"hint", "No current instance set. Run 'vok nbk instance use <instance_id>' first."}}),
        "");
  }
  const std::string& id = now.CurrentInstanceID;
  Row row = {{"instance_id", id}};
  auto entry = now.Instances.find(id);
  // Without an entry for the current id, the row holds the id alone.
  if (entry != now.Instances.end()) {
    const state::Instance& e = entry->second;
    row["instance_name"] = e.Alias;
    row["workspace_id"] = e.WorkspaceID;
    row["region"] = e.Region;
    row["default_via"] = channelOrGateway(e.DefaultVia);
    row["last_used_at"] = e.LastUsedAt;
  }
  return env->Printer.Render(ToValue(std::move(row)), "instance_id");
}

}  // namespace

std::unique_ptr<cmdline::Command> newUseCmd() {
  auto cmd = std::make_unique<cmdline::Command>("use <instance-id>", "Set the current NBK instance context.");
  auto flags = std::make_shared<UseFlags>();
  cmd->Args = cmdargs::IDArgs(cmdline::ExactArgs(1));
  cmd->Flags().StringVar(&flags->via, "via", "", "Default data-plane channel: gateway|vpc|internet.");
  // No reachability check is made yet, so the switch is accepted and changes nothing.
  cmd->Flags().BoolVar(&flags->force, "force", false,
                       "With --via vpc/internet, set default even if not reachable (data-plane milestone).");
  // The captured shared pointer keeps the flags alive after this function returns, since the flag
  // set was given raw addresses into them. Reading args[0] relies on ExactArgs(1).
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) { return runUse(c, *flags, args[0]); };
  return cmd;
}

std::unique_ptr<cmdline::Command> newCurrentCmd() {
  auto cmd = std::make_unique<cmdline::Command>("current", "Show the current NBK instance context.");
  cmd->Args = cmdargs::NoArgs;
  cmd->Run = [](cmdline::Command& c, const std::vector<std::string>&) { return runCurrent(c); };
  return cmd;
}

}  // namespace vok::product::nbk
