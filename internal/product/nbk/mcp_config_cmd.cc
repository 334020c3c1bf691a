/*
 * Prints the JSON block an MCP client needs to reach an instance's service directly. runMCPConfig
 * resolves the instance, finds its endpoint for the chosen network, probes it, obtains the bearer
 * token and only then renders. An error in any of these steps ends the run with no block printed.
 * An endpoint that merely is not ready gets a warning, and the block still follows.
 */
#include "internal/errs/errs.h"
#include "internal/product/nbk/remote.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

base::Error runMCPConfig(cmdline::Command& cmd, const std::string& via, const std::vector<std::string>& args) {
  // Tested before the environment is loaded, so a wrong value fails without any lookup.
  if (via != "vpc" && via != "internet") {
    return errs::Usage("invalid --via " + text::Quote(via) + "; mcp-config needs a direct endpoint (vpc|internet)");
  }
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(instanceContext ctx, resolveInstance(*env, args.empty() ? "" : args[0]));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponseBody> body, describeInstance(*env, ctx.InstanceID));
  dataplane::EndpointResolution r = dataplane::ResolveEndpoint(forwardInfosOf(body.get()), via);
  if (r.Status != "ok") return dataplane::FailEndpoint(via, false, r);
  dataplane::ProbeResult probe = dataplane::ProbeSchemes(dataplane::probeSchemes(via), r.Host, r.Port, kProbeTimeout);
  // An error from the probe ends the run here; a probe that is simply not ready goes on to the
  // warning further down.
  if (probe.error) return probe.error;
  // The public address is printed as https whatever the probe found: a
  // client must not send the token there in clear.
  std::string scheme = via == "internet" ? "https" : (probe.scheme.empty() ? "http" : probe.scheme);

  state::Store store = stateStore(*env);
  // The bearer and its gateway part are given the same store, and the headers are asked for only
  // once every field is filled.
  dataplane::BearerAuth bearer;
  bearer.InstanceID = ctx.InstanceID;
  bearer.Store = store;
  bearer.Gateway = std::make_shared<dataplane::GatewayAuth>(ctx.InstanceID, store, gatewayTokenFetcher(*env));
  ASSIGN_OR_RETURN(bearer.AdminBase, gatewayURL(ctx.ProxyID, ctx.Region, ""));
  bearer.Warn = env->Err;
  ASSIGN_OR_RETURN(dataplane::HeaderMap headers, bearer.Headers());
  std::string token = headers["Authorization"];
  // Drops the 7 characters of "Bearer " because the block below adds them again. Both "Bearer abc"
  // and a bare "abc" thus end up as "Bearer abc", with the prefix once.
  if (text::HasPrefix(token, "Bearer ")) token = token.substr(7);

  if (!probe.ready) {
    *env->Err << "[warn] " << via << " endpoint " << text::EscapeControls(r.Host) << ":" << text::EscapeControls(r.Port)
              << " did not report ready (or is unreachable from here); the config is still printed.\n";
  }
  json::Value server = ToValue({{"headers", ToValue({{"Authorization", "Bearer " + token}})},
                                {"transport", "streamable-http"},
                                {"url", dataplane::DirectURL(scheme, r.Host, r.Port)}});
  return env->Printer.Render(ToValue({{"mcpServers", ToValue({{"vokmcp-nbk", std::move(server)}})}}), "");
}

}  // namespace

std::unique_ptr<cmdline::Command> newMCPConfigCmd() {
  auto cmd = std::make_unique<cmdline::Command>(
      "mcp-config [instance-id]", "Print MCP client config for the instance's VPC/public custom service.");
  cmd->Long =
      "Print MCP client config for the instance's VPC/public custom service.\n\n"
      "Emits a standard mcpServers JSON block for direct MCP access: paste it into an MCP client so that it talks "
      "to the instance's MCP service over its VPC or public address. The block carries the service's bearer "
      "token.\n\n" +
      std::string(kOptionalIdSentence);
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  // The flag set writes through the raw pointer, so the closure's copy of the shared pointer keeps
  // the string alive until the command runs.
  auto via = std::make_shared<std::string>();
  cmd->Flags().StringVar(via.get(), "via", "internet", "Which custom-service address to use (vpc|internet).");
  cmd->Run = [via](cmdline::Command& c, const std::vector<std::string>& args) { return runMCPConfig(c, *via, args); };
  return cmd;
}

}  // namespace vok::product::nbk
