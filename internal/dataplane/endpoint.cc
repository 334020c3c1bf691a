/*
 * Finds the address at which an instance's forwarded MCP port can be reached, learns by probing
 * which URL scheme answers there, and turns a failure into an error with a hint. ResolveEndpoint
 * works only from the list it is given and reports a status string; the probes then use the
 * network. FailEndpoint and ErrorType branch on those same strings, so a new status must be added
 * in all three places, or it ends up reported as unreachable. No state is kept between calls.
 */
#include <string>

#include "internal/config/config.h"
#include "internal/dataplane/dataplane.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::dataplane {

namespace {

// Starts in lower case because it completes hints that end in "or "; kHttpsOnly ends in a space
// because another hint follows it.
constexpr const char* kUseGateway = "use --via gateway.";
constexpr const char* kHttpsOnly = "The public (internet) address is reached over HTTPS only. ";

// The readiness answer: (status 200, "status" is "ready"), or nullopt when
// the scheme gave no 200; an error only for an answer over the cap.
base::Result<std::optional<bool>> probeOnce(const std::string& scheme, const std::string& host, const std::string& port,
                                            std::chrono::milliseconds timeout,
                                            const std::shared_ptr<net::Client>& client) {
  net::Request req;
  req.scheme = scheme;
  req.host = host + ":" + port;
  req.target = "/ready";
  base::Result<net::Response> resp = sendOneShot(client, req, timeout, /*verify_tls=*/false);
  // A failed send counts as no answer, so ProbeSchemes moves on to the next scheme instead of
  // stopping.
  if (!resp.ok()) return std::nullopt;
  bool ready = false;
  if (resp->body) {
    base::Result<std::string> text = readAnswer(*resp->body, "the readiness probe of " + req.host);
    if (!text.ok() && answerTooLarge(text.error())) return text.error();
    if (text.ok()) {
      base::Result<json::Value> v = json::Parse(*text);
      if (v.ok() && v->is_object()) {
        const json::Value* status = v->find("status");
        ready = status != nullptr && status->is_string() && status->text() == "ready";
      }
    }
  }
  // Checked after the body is read, so an answer over the cap is an error whatever its status. A
  // 200 whose body is missing, unreadable or not the expected JSON yields false: reachable, but
  // not ready.
  if (resp->status != 200) return std::nullopt;
  return ready;
}

}  // namespace

std::string EndpointError::ErrorType() const {
  if (Status == "not_exposed") return "McpNotExposed";
  if (Status == "not_exposed_via") return "McpNotExposedVia";
  if (Status == "not_ready") return "McpNotReady";
  if (Status == "malformed") return "McpBadAddress";
  return "McpUnreachable";
}

std::vector<base::Error> EndpointError::Unwrap() const { return {errs::Usage(Msg)}; }

// The address is checked before the phase, so an entry with no address for this route gives
// "not_exposed_via" even while its phase is not "Ready".
EndpointResolution ResolveEndpoint(const std::vector<ForwardInfo>& infos, const std::string& via) {
  const ForwardInfo* entry = nullptr;
  for (const ForwardInfo& fi : infos) {
    // The first entry with this port decides; a later duplicate is not consulted, even if it alone
    // has the wanted address.
    if (fi.ForwardPort == kForwardPort) {
      entry = &fi;
      break;
    }
  }
  if (entry == nullptr) return {"not_exposed", "", "", "", ""};
  // Any value other than "internet" selects the intranet address.
  const std::optional<HostPort>& addr = via == "internet" ? entry->Internet : entry->Intranet;
  if (!addr || addr->Host.empty()) return {"not_exposed_via", "", "", "", ""};
  if (entry->Phase != "Ready") return {"not_ready", "", "", entry->Phase, ""};
  if (std::string fault = AddressFault(addr->Host, addr->Port); !fault.empty()) {
    // Host and port are kept here, unlike in the other failures, because FailEndpoint quotes them.
    return {"malformed", addr->Host, addr->Port, entry->Phase, fault};
  }
  return {"ok", addr->Host, addr->Port, entry->Phase, ""};
}

std::string AddressFault(const std::string& host, const std::string& port) {
  // An empty port leaves out the colon too, so the check sees "h" and not "h:". An empty result
  // means no fault.
  return config::HostPortFault(port.empty() ? host : host + ":" + port);
}

std::vector<std::string> probeSchemes(const std::string& via) {
  if (via == "internet") return {"https"};
  // Order matters, since ProbeSchemes stops at the first scheme that gives a 200.
  return {"http", "https"};
}

ProbeResult ProbeSchemes(const std::vector<std::string>& schemes, const std::string& host, const std::string& port,
                         std::chrono::milliseconds timeout, const std::shared_ptr<net::Client>& client) {
  for (const std::string& scheme : schemes) {
    base::Result<std::optional<bool>> ready = probeOnce(scheme, host, port, timeout, client);
    if (!ready.ok()) return {"", false, ready.error()};
    // The outer optional says whether a 200 came, the inner bool whether it reported ready. With
    // {"http", "https"}, an http 200 whose status is "starting" returns {"http", false} and https
    // is not tried.
    if (*ready) return {scheme, **ready, nullptr};
  }
  return {};
}

// Takes no route, so it tries plain HTTP first; limiting a public address to HTTPS takes the list
// from probeSchemes.
ProbeResult Probe(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
                  const std::shared_ptr<net::Client>& client) {
  return ProbeSchemes({"http", "https"}, host, port, timeout, client);
}

base::Error FailEndpoint(const std::string& via, bool gateway_fallback, const EndpointResolution& r) {
  auto err = std::make_shared<EndpointError>();
  err->Via = via;
  err->Status = r.Status;
  bool internet = via == "internet";
  if (r.Status == "not_exposed") {
    err->Msg = fmt::format("this instance does not expose an MCP custom service (forward port {})", kForwardPort);
    err->HintMsg = gateway_fallback ? std::string("Configure the MCP custom service on the instance, or ") + kUseGateway
                                    : "Configure the MCP custom service on the instance.";
  } else if (r.Status == "not_exposed_via") {
    err->Msg = fmt::format("the instance's MCP service does not expose a {} address",
                           internet ? "public (internet)" : "VPC (intranet)");
    std::string access = internet ? "internet" : "intranet";
    err->HintMsg =
        gateway_fallback
            ? fmt::format("Add {} access to the MCP custom service on the instance, or {}", access, kUseGateway)
            : fmt::format(
                  "Add {} access to the MCP custom service on the instance, or --via {} if that "
                  "address is configured.",
                  access, internet ? "vpc" : "internet");
  } else if (r.Status == "not_ready") {
    err->Phase = r.Phase;
    err->Msg = fmt::format("the instance's MCP custom service is not ready yet (phase={})", r.Phase);
    err->HintMsg = gateway_fallback ? std::string("Retry shortly, or ") + kUseGateway : "Retry shortly.";
  } else if (r.Status == "malformed") {
    const std::string shown = text::Quote(r.Port.empty() ? r.Host : r.Host + ":" + r.Port);
    err->Msg = fmt::format("the instance's MCP {} endpoint {} is refused: expected host:port{}", via, shown, r.Fault);
    err->HintMsg = gateway_fallback
                       ? std::string("Check the MCP custom service's address on the instance, or ") + kUseGateway
                       : "Check the MCP custom service's address on the instance.";
  } else {
    // Overwrites the copied status, which may be "ok" when the address resolved but no probe
    // succeeded.
    err->Status = "unreachable";
    err->Msg = fmt::format("the instance's MCP {} endpoint is unreachable", via);
    err->HintMsg = gateway_fallback ? std::string("Check network/security-group reachability, or ") + kUseGateway
                                    : "Check network/security-group reachability.";
    // The bearer token must not cross the public network in clear, so a
    // public address that answers only plain HTTP is never used: say so, or
    // the user goes looking for a firewall fault.
    if (internet) err->HintMsg = std::string(kHttpsOnly) + err->HintMsg;
  }
  return err;
}

// The colon is always written, so the port must not be empty.
std::string DirectURL(const std::string& scheme, const std::string& host, const std::string& port) {
  return scheme + "://" + host + ":" + port + "/mcp";
}

}  // namespace vok::dataplane
