/*
 * Turns an instance id and a channel name into a data-plane client that is ready to use. The
 * channel is settled first, from the argument, the stored default or "gateway", and then the
 * instance's region and proxy id are resolved, with a remote lookup only when the stored state has
 * no proxy id. The gateway channel needs nothing more than a URL built from those two names. The
 * direct channels also need an endpoint, taken from the state store when it still fits and
 * otherwise looked up, probed and saved. The state store is thus shared by all these steps, and
 * what one run saves there spares the next one requests.
 */
#include "internal/product/nbk/remote.h"
#include "internal/openapi/openapi.h"

#include <algorithm>
#include <tuple>

#include "internal/config/config.h"
#include "internal/errs/errs.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

// The match is exact, so "VPC" and the empty string are both refused; channelFor therefore puts in
// its default before it calls checkVia.
bool knownVia(const std::string& via) { return via == "gateway" || via == "vpc" || via == "internet"; }

std::string textOf(const std::optional<std::string>& v) { return v.value_or(""); }

// The cached or freshly resolved direct endpoint of the channel.
base::Result<std::tuple<std::string, std::string, std::string>> resolveDirectEndpoint(const appctx::Env& env,
                                                                                      const state::Store& store,
                                                                                      const instanceContext& ctx,
                                                                                      const std::string& via) {
  // The same list limits both paths below: a cached scheme must be in it, and a fresh probe tries
  // nothing outside it.
  std::vector<std::string> schemes = dataplane::probeSchemes(via);
  std::optional<state::MCPEndpoint> cached = store.MCPEndpointFor(ctx.InstanceID, via);
  // An address an older run cached without the check is resolved again.
  if (cached && !dataplane::AddressFault(cached->Endpoint, cached->Port).empty()) cached.reset();
  if (cached) {
    // An entry saved without a scheme counts as http, so it is used as it stands only where the
    // channel accepts http.
    std::string scheme = cached->Scheme.empty() ? "http" : cached->Scheme;
    if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
      return std::make_tuple(cached->Endpoint, cached->Port, scheme);
    }
    // A scheme this channel refuses was cached by an older run: the address
    // is likely still right, so only the scheme is checked again.
    dataplane::ProbeResult again = dataplane::ProbeSchemes(schemes, cached->Endpoint, cached->Port, kProbeTimeout);
    // A probe error ends the run here, while an empty scheme without an error means that nothing
    // answered and falls through to a full lookup, since the address may have changed.
    if (again.error) return again.error;
    if (!again.scheme.empty()) {
      // An endpoint that could not be cached is probed again next run.
      (void)store.SaveMCPEndpoint(ctx.InstanceID, via, cached->Endpoint, cached->Port, again.scheme);
      return std::make_tuple(cached->Endpoint, cached->Port, again.scheme);
    }
  }
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponseBody> body, describeInstance(env, ctx.InstanceID));
  dataplane::EndpointResolution r = dataplane::ResolveEndpoint(forwardInfosOf(body.get()), via);
  if (r.Status != "ok") return dataplane::FailEndpoint(via, true, r);
  dataplane::ProbeResult probe = dataplane::ProbeSchemes(schemes, r.Host, r.Port, kProbeTimeout);
  if (probe.error) return probe.error;
  std::string scheme = probe.scheme;
  if (scheme.empty()) {
    // The public address is used over https only.
    if (via == "internet") return dataplane::FailEndpoint(via, true, {"unreachable", r.Host, r.Port, r.Phase, ""});
    // On the other channels a silent endpoint is no failure at this point: http is assumed, saved
    // and returned, so an endpoint that is really down shows up only at the first request.
    scheme = "http";
  }
  // An endpoint that could not be cached is resolved again next run.
  (void)store.SaveMCPEndpoint(ctx.InstanceID, via, r.Host, r.Port, scheme);
  return std::make_tuple(r.Host, r.Port, scheme);
}

}  // namespace

// Both gateway URLs in buildDataPlaneClient go through this pointer, so replacing it redirects the
// "/mcp" base and the admin base together.
base::Result<std::string> (*gatewayURL)(const std::string&, const std::string&,
                                        const std::string&) = dataplane::GatewayURL;

base::Result<std::shared_ptr<nc::GetInstanceResponseBody>> describeInstance(const appctx::Env& env,
                                                                            const std::string& instance_id) {
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponse> got,
                   client->GetInstance(instance_id, std::make_shared<nc::GetInstanceRequest>()));
  // An empty answer becomes an empty body, not null or an error, so callers see unset fields:
  // forwardInfosOf then gives an empty list.
  if (!got || !got->Body) return std::make_shared<nc::GetInstanceResponseBody>();
  return got->Body;
}

// Flattens the optional fields of the response: absent strings become empty, and null entries are
// dropped. An entry without connect info is kept with its port alone, so the result can hold
// entries with no address.
std::vector<dataplane::ForwardInfo> forwardInfosOf(const nc::GetInstanceResponseBody* body) {
  std::vector<dataplane::ForwardInfo> out;
  if (body == nullptr || !body->UserVpc || !body->UserVpc->ForwardInfos) return out;
  for (const auto& fi : *body->UserVpc->ForwardInfos) {
    if (!fi) continue;
    dataplane::ForwardInfo info;
    info.ForwardPort = textOf(fi->ForwardPort);
    if (const auto& ci = fi->ConnectInfo) {
      info.Phase = textOf(ci->Phase);
      if (ci->Intranet) info.Intranet = dataplane::HostPort{textOf(ci->Intranet->Endpoint), textOf(ci->Intranet->Port)};
      if (ci->Internet) info.Internet = dataplane::HostPort{textOf(ci->Internet->Endpoint), textOf(ci->Internet->Port)};
    }
    out.push_back(std::move(info));
  }
  return out;
}

dataplane::TokenFetcher gatewayTokenFetcher(const appctx::Env& env) {
  // The fetcher holds its own share of the configuration, because it is stored in the auth object
  // and may run after `env` is gone; capturing `env` by reference could dangle.
  std::shared_ptr<config::Config> config = env.Config;
  return [config](const std::string& id, int64_t seconds) -> base::Result<std::string> {
    // No writer: a token fetch prints no trace and no endpoint warning.
    ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*config, nullptr));
    auto req = std::make_shared<nc::GetTokenRequest>();
    req->InstanceId = id;
    req->ExpireTime = static_cast<int32_t>(seconds);
    ASSIGN_OR_RETURN(std::shared_ptr<nc::GetTokenResponse> got, client->GetToken(req));
    if (!got || !got->Body) return base::Errorf("GetToken returned an empty body for {}", id);
    // Only a missing body is an error; a body without a token yields an empty string as a success.
    return got->Body->Token.value_or("");
  };
}

base::Result<instanceContext> resolveInstance(const appctx::Env& env, const std::string& instance_id) {
  state::Store store = stateStore(env);
  // One snapshot serves the whole function, and `entry` below is an iterator into it, so `now`
  // must stay alive and unchanged until the last use of `entry`.
  state::State now = store.Read();
  instanceContext ctx;
  ctx.InstanceID = instance_id.empty() ? now.CurrentInstanceID : instance_id;
  if (ctx.InstanceID.empty()) {
    return errs::Usage("no instance specified; pass an instance id or run 'vok nbk instance use <id>' first");
  }
  auto entry = now.Instances.find(ctx.InstanceID);
  // Before anything is sent: the region names the gateway's host. One the
  // user gave is named by where it came from, so it can be mended there.
  ctx.Region = env.Config->Region();
  RETURN_IF_ERROR(config::CheckRegion(ctx.Region, env.Config->RegionOrigin()));
  // The configured region wins over the stored one: with "a" configured and "b" stored, "a" is
  // used, and "b" counts only when the configuration gives none.
  if (ctx.Region.empty() && entry != now.Instances.end()) ctx.Region = entry->second.Region;
  if (ctx.Region.empty()) return errs::Usage("region not set; run 'vok config set region <REGION>' or pass --region");
  // The stored region did not go through CheckRegion above, so this check is the one that covers
  // both sources.
  RETURN_IF_ERROR(dataplane::CheckGatewayName("region", ctx.Region));
  if (entry != now.Instances.end()) ctx.ProxyID = entry->second.ProxyID;
  // Only an instance without a stored proxy id costs a request. The id found is not saved here, so
  // that alone does not spare the next run the lookup.
  if (ctx.ProxyID.empty()) {
    ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponseBody> body, describeInstance(env, ctx.InstanceID));
    ctx.ProxyID = extractProxyID(body.get());
    if (ctx.ProxyID.empty()) {
      return base::Errorf(
          "could not determine the gateway proxy id for {}; run 'vok nbk instance get {}' to inspect the instance",
          ctx.InstanceID, ctx.InstanceID);
    }
  }
  RETURN_IF_ERROR(dataplane::CheckGatewayName("proxy id", ctx.ProxyID));
  return ctx;
}

base::Error checkVia(const std::string& via) {
  if (knownVia(via)) return nullptr;
  return errs::Usage("invalid --via " + text::Quote(via) + "; expected gateway|vpc|internet");
}

base::Result<std::string> channelFor(const appctx::Env& env, const std::string& instance_id, const std::string& via) {
  std::string channel = via;
  if (channel.empty()) {
    state::Store store = stateStore(env);
    // With neither an argument nor a current instance, this does not fail but ends at "gateway";
    // resolveInstance is what reports the missing instance.
    std::string id = instance_id.empty() ? store.CurrentInstanceID() : instance_id;
    channel = id.empty() ? "" : store.DefaultVia(id);
  }
  if (channel.empty()) channel = "gateway";
  RETURN_IF_ERROR(checkVia(channel));
  return channel;
}

base::Result<std::shared_ptr<dataplane::Client>> buildDataPlaneClient(const appctx::Env& env,
                                                                      const std::string& instance_id,
                                                                      const std::string& via) {
  // The channel is checked first, since a refused command sends nothing.
  ASSIGN_OR_RETURN(std::string channel, channelFor(env, instance_id, via));
  ASSIGN_OR_RETURN(instanceContext ctx, resolveInstance(env, instance_id));
  state::Store store = stateStore(env);
  // Built for either kind of channel: it is the client's own auth on the gateway, and on a direct
  // channel it is handed to the bearer auth.
  auto gateway = std::make_shared<dataplane::GatewayAuth>(ctx.InstanceID, store, gatewayTokenFetcher(env));
  auto client = std::make_shared<dataplane::Client>();
  client->InstanceID = ctx.InstanceID;
  client->Store = store;
  if (channel == "gateway") {
    ASSIGN_OR_RETURN(client->BaseURL, gatewayURL(ctx.ProxyID, ctx.Region, "/mcp"));
    client->Auth = gateway;
    client->EnforceTransferLimit = true;
    return client;
  }
  ASSIGN_OR_RETURN(auto endpoint, resolveDirectEndpoint(env, store, ctx, channel));
  // These names refer into `endpoint`, which must outlive their last use in DirectURL.
  auto& [host, port, scheme] = endpoint;
  auto bearer = std::make_shared<dataplane::BearerAuth>();
  bearer->InstanceID = ctx.InstanceID;
  bearer->Store = store;
  bearer->Gateway = gateway;
  // A direct channel still needs the gateway's address for its auth, which is why the proxy id and
  // region are resolved for every channel.
  ASSIGN_OR_RETURN(bearer->AdminBase, gatewayURL(ctx.ProxyID, ctx.Region, ""));
  bearer->Warn = env.Err;
  client->BaseURL = dataplane::DirectURL(scheme, host, port);
  client->Auth = bearer;
  client->Via = channel;
  return client;
}

}  // namespace vok::product::nbk
